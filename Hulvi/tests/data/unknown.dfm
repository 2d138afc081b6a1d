object FormKbk: TFormKbk
  Caption = 'x'
  object Mystery: TMysteryWindow
  end
end
