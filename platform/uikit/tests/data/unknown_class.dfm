object FmDemo: TFmDemo
  Caption = 'Changed'
  object Edit1: TEdit
    Text = 'x'
  end
  object Grid1: TMysteryGrid
    Left = 8
  end
end
