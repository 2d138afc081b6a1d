object FmDemo: TFmDemo
  Left = 10
  Top = 20
  Width = 320
  Height = 200
  Caption = #1055#1088#1086#1074#1077#1088#1082#1072
  Font.Charset = DEFAULT_CHARSET
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 8
    Top = 8
    Width = 60
    Height = 13
    Caption = '&'#1048#1084#1103':'
  end
  object Edit1: TEdit
    Left = 80
    Top = 4
    Width = 121
    Height = 21
    TabOrder = 0
    Text = 'abc' +
      'def'
  end
  object GroupBox1: TGroupBox
    Left = 8
    Top = 40
    Width = 200
    Height = 100
    Caption = 'Group'
    object CheckBox1: TCheckBox
      Left = 8
      Top = 16
      Width = 97
      Height = 17
      Caption = 'Check'
      Checked = True
      State = cbChecked
      OnClick = CheckBox1Click
    end
    object ComboBox1: TComboBox
      Left = 8
      Top = 40
      Width = 145
      Height = 21
      ItemHeight = 13
      Items.Strings = (
        'one'
        'two')
    end
  end
  object Button1: TButton
    Left = 240
    Top = 40
    Width = 75
    Height = 25
    Caption = 'Go'
    OnClick = Button1Click
  end
  object Timer1: TTimer
    Interval = 500
    Left = 240
    Top = 8
  end
end
