object FmDemo: TFmDemo
  Caption = 'Changed'
  object Edit1: TEdit
    Text = 'x'
    OnChange = Edit1Change
  end
end
