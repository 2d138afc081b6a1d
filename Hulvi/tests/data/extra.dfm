object FormKbk: TFormKbk
  object lblExtra: TLabel
    Caption = 'Дополнительно'
  end
end
