/*
 * Shows the rows of cdsData in a grid and lets the user pick one or mark several. Marked keys come
 * in from the bound edit's Hint in FormShow and go back in actSelectExecute, while the current key
 * travels through the speed button's Hint. The first showing loads the data through
 * actRefreshExecute; later ones only refresh the marks, if FShowRefresh is on. The grid layout
 * found at the first showing is saved as the default, which WMSysCommand can bring back.
 */
#include "Hulvi/Form_CustomList.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "rtl/StringList.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"

#include <QAction>
#include <QLineEdit>
#include <QVBoxLayout>

namespace hulvi {

TFormCustomList::TFormCustomList(QWidget* owner) : TFormCustomReference(owner) {
    setObjectName(QStringLiteral("FormCustomList"));
    setWindowTitle(QStringLiteral("FormCustomList"));
    resize(568, 373);
    DBGrid = new uikit::TDBGridEh(this);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->SetDataSet(cdsData);
    SetClientControl(DBGrid);
    cdsData->SetFiltered(true);
    // Follows the cursor so that FKeyValue holds the current record's key. When the dataset is
    // closed or empty the last key is kept, which lets FormClose still write it to the speed
    // button.
    cdsData->AfterScroll = [this](cds::TClientDataSet& ds) {
        if (DBGrid->FieldKey.isEmpty() || !ds.Active() || ds.IsEmpty()) return;
        if (cds::TField* f = ds.FindField(DBGrid->FieldKey)) FKeyValue = f->Value();
    };
    // FormCreate (the grid's editor columns are always on here)
    FFirstShow = true;
    FShowRefresh = true;
    FKeyValue = rtl::Variant::Null();
}

// cdsData is a child object and is destroyed after this class's members, so the callback that
// writes FKeyValue has to be detached first.
TFormCustomList::~TFormCustomList() { cdsData->AfterScroll = nullptr; }

// The object name is read at each call, so after the base FormShow it includes the owner's prefix
// and each owner gets a layout of its own.
QString TFormCustomList::GridLayoutKey(bool Default) const { return GetDefaultRegPath(Default) + u'\\' + objectName(); }

QString TFormCustomList::BookmarkText() const {
    rtl::TStringList l;
    for (const QString& k : DBGrid->Bookmark()) l.Add(k);
    return l.CommaText();
}

void TFormCustomList::SetBookmarkText(const QString& keys) {
    rtl::TStringList l;
    l.SetCommaText(keys);
    DBGrid->Bookmark().clear();
    for (int i = 0; i < l.Count(); ++i) DBGrid->Bookmark() << l.Strings(i);
}

// The key is remembered even when the grid cannot move to it yet, because the dataset is closed or
// no key field is set.
void TFormCustomList::SetKeyValue(const rtl::Variant& Value) {
    FKeyValue = Value;
    if (cdsData->Active() && !rtl::VarToStr(Value).isEmpty() && !DBGrid->FieldKey.isEmpty())
        cdsData->Locate(DBGrid->FieldKey, rtl::Variant(rtl::VarToStr(Value)));
}

void TFormCustomList::FormShow() {
    // Read before the base call, because TFormCustom::FormShow clears FFirstShow.
    const bool first = FFirstShow;
    if (FEdit) SetBookmarkText(Hint(FEdit));
    TFormCustomReference::FormShow();
    if (!DBGrid->FieldKey.isEmpty() && EditResFieldName.isEmpty()) EditResFieldName = DBGrid->FieldKey;
    if (first) {
        // the designed layout becomes the defaults, the user's layout comes back
        DBGrid->SaveLayout(GridLayoutKey(true));
        DBGrid->RestoreLayout(GridLayoutKey(false));
        actRefreshExecute();
    } else if (FShowRefresh) {
        zembo::BusyScope busy;
        SetSimpleText(QStringLiteral("Восстановление помеченных записей ..."));
        DBGrid->BookmarkRefresh();
        SetSimpleText(QString());
    }
    FFirstShow = false;
    DBGrid->setFocus();
    // Comes last, since the record can be located only after the rows are loaded.
    if (FSpeedButton) SetKeyValue(rtl::Variant(Hint(FSpeedButton)));
}

void TFormCustomList::actRefreshExecute() {
    TFormCustomReference::actRefreshExecute();
    if (SQLText.isEmpty()) return;
    zembo::BusyScope busy;
    SetSimpleText(QStringLiteral("Обновление данных ..."));
    cdsData->DisableControls();
    DBGrid->setEnabled(false);
    DBGrid->SavePosition();
    // Both the normal and the failing exit run this, so that DisableControls is matched by
    // EnableControls and the grid does not stay disabled.
    auto cleanup = [this] {
        DBGrid->RestorePosition();
        DBGrid->setEnabled(true);
        cdsData->EnableControls();
        SetSimpleText(QString());
        DBGrid->setFocus();
    };
    try {
        // The old filter is dropped before the load; AppleFiltr sets up the narrowing again once
        // the new rows are in.
        cdsData->SetFilter(QString());
        if (OnBeforRefresh) OnBeforRefresh(this);
        qimlib::TRunQuery& q = qimlib::Query();
        if (q.Count() > 0)
            q.Run(*cdsData, SQLText, SQLTextParams, true, true, false);
        else
            qimlib::RunQuery(*cdsData, SQLText, SQLTextParams, true, true, nullptr, false);
        AppleFiltr();
        SetSimpleText(QStringLiteral("Восстановление помеченных записей ..."));
        if (cdsData->RecordCount() > 0)
            DBGrid->BookmarkRefresh();
        else
            DBGrid->BookmarkUnCheckAll();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

void TFormCustomList::actSelectExecute() {
    // Hiding leaves result() at 0, so the handler made by AddActionButton still calls done(1)
    // afterwards and FormClose runs.
    hide();
    if (QLineEdit* edit = FEdit) {
        const QString before = Hint(edit);
        // Keys of the edit that no loaded row carries (gone on the server, or outside this
        // query) cannot be unmarked here: they stay in the Hint, after the marked ones.
        QStringList keys = DBGrid->Bookmark();
        rtl::TStringList previous;
        previous.SetCommaText(before);
        for (int i = 0; i < previous.Count(); ++i) {
            const QString& key = previous.Strings(i);
            // With "3,7,9" in the Hint and only 3 still marked, a loaded row 7 counts as unmarked
            // and is dropped, while 9, found in no row, is kept: the result is "3,9".
            if (key.isEmpty() || keys.contains(key) || DBGrid->FieldKey.isEmpty()) continue;
            if (cdsData->Lookup(DBGrid->FieldKey, rtl::Variant(key), DBGrid->FieldKey).IsNull()) keys << key;
        }
        {
            const QSignalBlocker quiet(edit); // OnChange is detached for the duration
            SetSelectionResult(edit, keys, *cdsData, DBGrid->FieldKey, EditResFieldName);
        }
        // Listeners hear of the change once, after Hint and Text are both in place, and also when
        // only the keys differ and the text is the same.
        if (Hint(edit) != before) emit edit->textChanged(edit->text());
    }
    TFormCustomReference::actSelectExecute();
}

void TFormCustomList::FormClose() {
    DBGrid->SaveLayout(GridLayoutKey(false));
    TFormCustomReference::FormClose();
    if (FSpeedButton && !FKeyValue.IsNull() && !FKeyValue.IsEmpty()) SetHint(FSpeedButton, rtl::VarToStr(FKeyValue));
}

// Replaces the base pass instead of extending it: selecting also needs an open dataset with at
// least one row.
void TFormCustomList::appEventsMessage() {
    const bool idle = zembo::AppEnable;
    actClose->setEnabled(idle);
    actExecute->setEnabled(idle);
    actRefresh->setEnabled(idle);
    actSelect->setEnabled(idle && cdsData->Active() && cdsData->RecordCount() > 0);
}

void TFormCustomList::WMSysCommand(int command) {
    TFormCustomReference::WMSysCommand(command);
    if (command == SC_RESTORE_DEFAULT) DBGrid->RestoreLayout(GridLayoutKey(true));
}

} // namespace hulvi
