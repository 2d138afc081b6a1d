// The list lookup window: a data grid over the reference window's dataset.
// The user picks one record or marks several; the chosen keys and display
// values go back into the bound edit box and speed button.
#pragma once

#include "Hulvi/Form_CustomReference.h"

#include <functional>

namespace uikit {
class TDBGridEh;
}

namespace hulvi {

class TFormCustomList : public TFormCustomReference {
    Q_OBJECT
public:
    explicit TFormCustomList(QWidget* owner = nullptr);
    ~TFormCustomList() override;

    uikit::TDBGridEh* DBGrid = nullptr;

    // The key of the current record.
    rtl::Variant KeyValue() const { return FKeyValue; }
    // Moves the grid to the record of that key (when the dataset is open and the key is not empty).
    void SetKeyValue(const rtl::Variant& Value);
    // Called before every load.
    std::function<void(QObject* sender)> OnBeforRefresh;
    bool ShowRefresh() const { return FShowRefresh; }
    void SetShowRefresh(bool on) { FShowRefresh = on; }

    // The grid's marked keys as comma text; writing replaces the list.
    QString BookmarkText() const;
    void SetBookmarkText(const QString& keys);

    // Where a descendant narrows the loaded rows; runs after every load.
    virtual void AppleFiltr() {}

    void WMSysCommand(int command) override;
    void appEventsMessage() override;
    void actRefreshExecute() override;
    void actSelectExecute() override;

protected:
    void FormShow() override;
    void FormClose() override;
    // The registry key of the grid layout under the defaults or the user key.
    QString GridLayoutKey(bool Default) const;

    bool FShowRefresh = true;
    rtl::Variant FKeyValue;
};

} // namespace hulvi
