object FmComponents: TForm
  Left = 0
  Top = 0
  Width = 480
  Height = 360
  Caption = 'Components'
  object Button1: TBitBtn
    Left = 8
    Top = 8
    Width = 75
    Height = 25
    Caption = '&OK'
    Kind = bkOK
  end
  object Edit1: TDBEdit
    Left = 96
    Top = 8
    Width = 121
    Height = 21
    DataField = 'DOC_NUMBER'
    DataSource = DataSource1
    MaxLength = 20
  end
  object Memo1: TDBMemo
    Left = 8
    Top = 40
    Width = 185
    Height = 49
    Lines.Strings = (
      'one'
      'two')
  end
  object ListBox1: TCheckListBox
    Left = 200
    Top = 40
    Width = 121
    Height = 49
    Items.Strings = (
      'a'
      'b')
  end
  object ComboBox1: TDBLookupComboBox
    Left = 328
    Top = 40
    Width = 121
    Height = 21
    KeyField = 'ID'
    ListField = 'NAME'
  end
  object RadioGroup1: TRadioGroup
    Left = 8
    Top = 96
    Width = 185
    Height = 65
    Caption = 'Kind'
    Items.Strings = (
      'first'
      'second')
  end
  object ProgressBar1: TProgressBar
    Left = 200
    Top = 96
    Width = 150
    Height = 17
    Min = 0
    Max = 50
    Position = 10
  end
  object UpDown1: TUpDown
    Left = 360
    Top = 96
    Width = 16
    Height = 21
    Max = 9
    Position = 3
  end
  object PageControl1: TPageControl
    Left = 8
    Top = 168
    Width = 300
    Height = 120
    ActivePage = TabSheet1
    object TabSheet1: TTabSheet
      Caption = 'Main'
    end
    object TabSheet2: TTabSheet
      Caption = 'More'
      object MonthCalendar1: TMonthCalendar
        Left = 0
        Top = 0
        Width = 200
        Height = 100
        Date = 46000.000000000000000000
      end
    end
  end
  object TabControl1: TTabControl
    Left = 320
    Top = 168
    Width = 150
    Height = 25
    Tabs.Strings = (
      'x'
      'y'
      'z')
  end
  object DateTimePicker1: TDateTimeEh
    Left = 320
    Top = 200
    Width = 120
    Height = 21
  end
  object NumberEdit1: TDBNumberEditEh
    Left = 320
    Top = 230
    Width = 120
    Height = 21
    DecimalPlaces = 2
  end
  object Grid1: TDBGridEh
    Left = 8
    Top = 296
    Width = 300
    Height = 50
    DataSource = DataSource1
    FooterRowCount = 1
    SumList.Active = True
  end
  object StatusBar1: TStatusBar
    Left = 0
    Top = 340
    Width = 480
    Height = 19
    SimplePanel = True
  end
  object Timer1: TTimer
    Enabled = False
    Interval = 250
  end
  object Action1: TAction
    Caption = 'Run'
    Hint = 'Runs it'
  end
  object OpenDialog1: TOpenDialog
    DefaultExt = 'xml'
    Filter = 'XML|*.xml|All|*.*'
    Title = 'Open'
  end
  object DataSource1: TDataSource
    DataSet = ClientDataSet1
  end
  object ClientDataSet1: TClientDataSet
    Params = <>
    object ClientDataSet1ID: TIntegerField
      FieldName = 'ID'
    end
    object ClientDataSet1DOC_NUMBER: TStringField
      DisplayLabel = 'Number'
      FieldName = 'DOC_NUMBER'
      Size = 20
    end
    object ClientDataSet1AMOUNT: TCurrencyField
      FieldName = 'AMOUNT'
      DisplayFormat = '0.00'
    end
  end
  object Table1: TTable
    DatabaseName = 'DBDEMOS'
    TableName = 'orders.db'
  end
end
