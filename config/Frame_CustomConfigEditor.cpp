/*
 * Shows a TConfig as rows of an inspector grid and lets the user edit, compare, load and save it.
 * DoUpdate attaches the shown TCfgItem pointers to the rows, and the callbacks wired in
 * bindInspector turn a row number back into its item. Edits made in the grid come back through
 * OnApply into the item. Whatever changes the set of shown items or replaces FConfig has to run
 * DoUpdate afterwards, normally inside Update(method), or the rows keep pointing at the wrong
 * items. Load also keeps the second side of a single GIT conflict in FConfigPrev and the conflict
 * count in FLoadedConflict, which Save consults before it overwrites the file.
 */
#include "Frame_CustomConfigEditor.h"

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QFrame>

#include "ConfigErrors.h"
#include "Form_CfgComparator.h"
#include "Form_ConfigEditValueDateDialog.h"
#include "uikit/Dialogs.h"

namespace dorvex {

namespace {
const char* const kUnit = "Frame_CustomConfigEditor";
const char* const kClass = "TCustomConfigEditorFrame";

// Drops empty lines only at the end; empty lines at the start or in the middle stay as entries.
// "A\r\nB\r\n\r\n" splits into "A", "B", "", "" and comes back as two lines, and an empty text
// gives an empty list.
QStringList listLines(const QString& text) {
    QString t = text;
    // Without this each entry of a CRLF text would keep a trailing "\r" and would not compare
    // equal to the plain value in DblClickValue.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}
} // namespace

TCustomConfigEditorFrame::TCustomConfigEditorFrame(QWidget* parent) : QWidget(parent) {
    rtl::RunMethod(kUnit, kClass, "FormCreate", [&] {
        resize(320, 240);
        // Has to exist before the first Update, which reads the row count and the version from it.
        FConfig = std::make_unique<TConfig>();
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        auto* panel = new QFrame(this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        auto* panelLay = new QVBoxLayout(panel);
        panelLay->setContentsMargins(2, 2, 2, 2);
        FInspector = new TCommonInspectorFrame(panel);
        panelLay->addWidget(FInspector);
        lay->addWidget(panel);
        bindInspector();
        // Virtual hooks called from here resolve to this class, not to a derived frame, because
        // the derived part is not constructed yet. A derived class has to bring its own labels and
        // actions up to date itself.
        Update();
    });
}

// The update is left open on purpose of order: members such as FConfig are destroyed before the
// QWidget base deletes the child inspector, whose rows still hold pointers to the items.
TCustomConfigEditorFrame::~TCustomConfigEditorFrame() { FInspector->BeginUpdate(); }

// Decides how a cell may be edited. A missing or read-only item is not editable whatever its type,
// so callers may pass null.
TCellEditStyleEx TCustomConfigEditorFrame::ItemEditStyle(const TCfgItem* item) {
    if (!item || item->ReadOnly()) return esNotEdit;
    switch (item->ItemType()) {
    case ciString:
        return esEdit;
    case ciBoolean:
        return esDropdown;
    case ciList:
        // A list needs at least two entries to offer a choice: "A\r\n" counts as one line and the
        // cell is not editable, "A\r\nB" gets a drop-down.
        return listLines(item->GetParamList()).size() >= 2 ? esDropdown : esNotEdit;
    case ciFile:
    case ciDir:
        return esEditBtn;
    case ciScript:
        return esButton;
    case ciReference:
        return item->GetParamScriptEdit() ? esEditBtn : esButton;
    case ciDate:
        // Only mode 0 holds a date the user picks; in the other modes the cell is locked.
        return item->GetModeDataValue() == 0 ? esButton : esNotEdit;
    }
    return esNotEdit;
}

// For date modes 1 and 2 the text is built from CfgDates at the moment of the call and is not the
// stored value, so it must not be written back to the item; OnApply keeps to that.
QString TCustomConfigEditorFrame::DisplayValue(const TCfgItem* item) {
    if (item->ItemType() == ciDate) {
        const int mode = item->GetModeDataValue();
        if (mode == 1) return QStringLiteral("Рабочая дата (%1)").arg(TCfgItem::FormatDateValue(CfgDates().WorkDate()));
        if (mode == 2) return QStringLiteral("Системная дата (%1)").arg(TCfgItem::FormatDateValue(CfgDates().Today()));
    }
    return item->Value();
}

// The callbacks fill output arguments prepared by the inspector. For a row without an item they
// leave the argument as it came, except OnItemStyle, which answers esNotEdit.
void TCustomConfigEditorFrame::bindInspector() {
    auto* in = FInspector;
    in->OnGetTextName = [this](int r, QString& t) {
        if (auto* it = DoItem(r)) t = it->Caption();
    };
    in->OnGetTextValue = [this](int r, QString& t) {
        if (auto* it = DoItem(r)) t = DisplayValue(it);
    };
    in->OnItemLevel = [this](int r, int& level) {
        if (auto* it = DoItem(r)) level = it->Level();
    };
    in->OnItemState = [this](int r, TInspectorItemState& s) {
        auto* it = DoItem(r);
        if (!it) return;
        s = it->Items()->Count() == 0 ? sNormal : (it->Expanded() ? sExpanded : sCollapsed);
    };
    // Expanding or collapsing changes which items have rows, so the rows are rebuilt by Update and
    // the item is then selected by looking up its pointer rather than by reusing the old row
    // number. Items without children ignore the request.
    in->OnItemSetState = [this](int r, TInspectorItemState s) {
        auto* it = DoItem(r);
        if (!it || it->Items()->Count() == 0) return;
        it->SetExpanded(s == sExpanded);
        Update();
        FInspector->SetItemIndex(DoSearchItemRow(it));
    };
    in->OnDblClickName = [this](int r) {
        auto* it = DoItem(r);
        if (!it || it->Items()->Count() == 0) return;
        FInspector->SetItemState(r, it->Expanded() ? sCollapsed : sExpanded);
    };
    in->OnDblClickValue = [this](int r) { DblClickValue(r); };
    in->OnItemBtnClick = [this](int r) { ItemBtnClick(r); };
    in->OnApply = [this](int r, const QString& v) {
        auto* it = DoItem(r);
        if (!it) return;
        // A date in a computed mode shows a caption with the date in brackets; storing that text
        // would replace the item's real value. The comparison refresh below still runs.
        if (!(it->ItemType() == ciDate && it->GetModeDataValue() != 0)) it->SetValue(v);
        DoCompareIsVisible();
    };
    in->OnItemStyle = [this](int r, TCellEditStyleEx& s) { s = ItemEditStyle(DoItem(r)); };
    // Supplies entries only for booleans and lists, the same types that ItemEditStyle gives a
    // drop-down; both sides split the list with listLines, so they agree on the entry count.
    in->OnItemDropDownList = [this](int r, QStringList& list) {
        auto* it = DoItem(r);
        if (!it || it->ReadOnly()) return;
        if (it->ItemType() == ciBoolean)
            list = listLines(TCfgItem::BooleanListText());
        else if (it->ItemType() == ciList)
            list = listLines(it->GetParamList());
    };
    // Items with children are red, childless items at the top level black and deeper ones green.
    in->OnDrawNameFont = [this](int r, QFont&, QColor& c, bool) {
        auto* it = DoItem(r);
        if (!it) return;
        if (it->Items()->Count() > 0)
            c = Qt::red;
        else
            c = it->Level() == 0 ? QColor(Qt::black) : QColor(0, 128, 0);
    };
    in->OnDrawValueFont = [this](int r, QFont& f, QColor& c, bool) {
        auto* it = DoItem(r);
        if (!it) return;
        // Read-only wins over changed: such a value is never bold, even if IsChange would be true.
        if (it->ReadOnly()) {
            c = Qt::black;
            f.setBold(false);
        } else {
            c = QColor(0, 0, 128);
            f.setBold(it->IsChange());
        }
    };
    in->OnChangesValue = [this](int r, bool& changed) {
        if (auto* it = DoItem(r)) changed = it->IsChange();
    };
    in->OnDefaultValue = [this](int r, bool& isDefault) {
        auto* it = DoItem(r);
        // The flag is only ever cleared here. With the highlight option on, a default of "10" and
        // a value of "12" clear it; with the option off, or without a default, the inspector's own
        // setting stands.
        if (it && FLightNoDefault && it->GetDefaultValueExist() && it->Value() != it->GetDefaultValue())
            isDefault = false;
    };
    // Column 1 gets an empty hint; elsewhere the hint is made of the caption, the note if there is
    // one, and the default. An empty default is spelled out in words, since a pair of empty quotes
    // is easy to overlook.
    in->OnItemHint = [this](int col, int r, QString& hint) {
        auto* it = DoItem(r);
        if (!it) return;
        if (col == 1) {
            hint.clear();
            return;
        }
        hint = QStringLiteral("\r\n  %1  \r\n").arg(it->Caption());
        if (!it->Note().isEmpty()) hint += QStringLiteral("\r\n%1\r\n").arg(it->Note().trimmed());
        if (it->GetDefaultValueExist()) {
            const QString d = it->GetDefaultValue();
            hint += d.isEmpty() ? QStringLiteral("\r\n  По умолчанию - пустое значение  \r\n")
                                : QStringLiteral("\r\n  Значение по умолчанию = \"%1\"  \r\n").arg(d);
        }
    };
}

// Only records the name and runs the hook; nothing is read or written on disk.
void TCustomConfigEditorFrame::SetFileName(const QString& v) {
    FFileName = v;
    DoUpdateFileName();
}
void TCustomConfigEditorFrame::SetFullMode(bool v) {
    FFullMode = v;
    DoUpdateMode();
}
void TCustomConfigEditorFrame::SetDevelopMode(bool v) {
    FDevelopMode = v;
    DoUpdateMode();
}
void TCustomConfigEditorFrame::SetDblClickDropDownAutoChoice(bool v) {
    FDblClickAutoChoice = v;
    DoUpdateDblClickDropDownAutoChoice();
}
void TCustomConfigEditorFrame::SetLightNoDefaultValues(bool v) {
    FLightNoDefault = v;
    DoUpdateLightNoDefaultValues();
    // The highlight is worked out in OnDefaultValue while rows are drawn, so a change of the
    // option shows only after a redraw.
    FInspector->ReDraw();
}
void TCustomConfigEditorFrame::SetRowSize(TInspectorRowSize v) {
    FInspector->SetRowSize(v);
    DoUpdateRowSize();
}

TCfgItem* TCustomConfigEditorFrame::DoItem(int row) const {
    // The cast holds because DoUpdate is the place that attaches row objects and it attaches
    // nothing but TCfgItem pointers.
    return static_cast<TCfgItem*>(FInspector->ItemObject(row));
}

TCfgItem* TCustomConfigEditorFrame::DoSearchItem(const QString& name) const { return FConfig->ItemOfCaptionOrID(name); }

// Gives a negative row for an item that has no row at present, for example one inside a collapsed
// branch; callers check for it.
int TCustomConfigEditorFrame::DoSearchItemRow(const TCfgItem* item) const { return FInspector->IndexOfObject(item); }

// Keeps BeginUpdate and EndUpdate paired even when the method throws. Without the catch an
// exception would leave the inspector stuck in its update state.
void TCustomConfigEditorFrame::Update(const std::function<void()>& method) {
    rtl::RunMethod(kUnit, kClass, "Update (method)", [&] {
        FInspector->BeginUpdate();
        try {
            method();
        } catch (...) {
            FInspector->EndUpdate();
            throw;
        }
        FInspector->EndUpdate();
    });
}

// The full refresh: rows first, then the hooks for mode, file name, version and row size.
// Update(method) alone runs none of these hooks, so callers that need them use this one or call
// them separately, as Load does.
void TCustomConfigEditorFrame::Update() {
    rtl::RunMethod(kUnit, kClass, "Update", [&] {
        Update([this] { DoUpdate(); });
        DoUpdateMode();
        DoUpdateFileName();
        DoUpdateVersion();
        DoUpdateRowSize();
        QWidget::update();
    });
}

// Created on first use and then reused; the frame is its parent and so deletes it.
TCfgComparatorForm* TCustomConfigEditorFrame::FormCompare() {
    if (!FFormCompare) {
        FFormCompare = new TCfgComparatorForm(this);
        FFormCompare->setObjectName(QStringLiteral("fFormCompare"));
    }
    return FFormCompare;
}

TCfgComparatorForm* TCustomConfigEditorFrame::FormCompareConfigPrev() {
    if (!FFormCompareConfigPrev) {
        FFormCompareConfigPrev = new TCfgComparatorForm(this);
        FFormCompareConfigPrev->setObjectName(QStringLiteral("fFormCompareConfigPrev"));
    }
    return FFormCompareConfigPrev;
}

void TCustomConfigEditorFrame::DoCompare() {
    rtl::RunMethod(kUnit, kClass, "DoCompare",
                   [&] { FormCompare()->Compare2(FConfig.get(), QStringLiteral("Текущие настройки")); });
}

void TCustomConfigEditorFrame::DoCompareConfigPrev() {
    rtl::RunMethod(kUnit, kClass, "DoCompareConfigPrev", [&] {
        if (!FConfigPrev) return;
        FormCompareConfigPrev()->Compare3(FConfig.get(), QStringLiteral("Текущие настройки"), FConfigPrev.get(),
                                          QStringLiteral("Изменившиеся настройки"));
    });
}

// Shares its window with DoCompareConfigPrev, so one comparison replaces the other. The item is
// filled from its stored XML on each call, just before it is compared.
void TCustomConfigEditorFrame::DoCompareArchive(TConfigArchiveItem* item) {
    rtl::RunMethod(kUnit, kClass, "DoCompareArchive", [&] {
        if (!item) return;
        item->SetXml(item->StoredXml());
        FormCompareConfigPrev()->Compare3(FConfig.get(), QStringLiteral("Текущие настройки"), item,
                                          QStringLiteral("Настройки в архиве"));
    });
}

// Refreshes only windows that are already open and never opens one. When FConfigPrev is gone, as
// after a save, the second window has no second side left and is hidden.
void TCustomConfigEditorFrame::DoCompareIsVisible() {
    rtl::RunMethod(kUnit, kClass, "DoCompareIsVisible", [&] {
        if (FFormCompare && FFormCompare->isVisible()) DoCompare();
        if (FFormCompareConfigPrev && FFormCompareConfigPrev->isVisible()) {
            if (FConfigPrev)
                DoCompareConfigPrev();
            else
                FFormCompareConfigPrev->hide();
        }
    });
}

// Row i gets the i-th item of ShowItems, so the row count has to be set from the same
// configuration first. Open comparison windows are refreshed last, once the rows match the
// configuration.
void TCustomConfigEditorFrame::DoUpdate() {
    rtl::RunMethod(kUnit, kClass, "DoUpdate", [&] {
        FInspector->SetItemsCount(FConfig->ShowCount());
        if (FInspector->Grid()->RowCount() > 0 && FConfig->ShowCount() > 0) {
            const std::vector<TCfgItem*> rows = FConfig->ShowItems();
            for (int i = 0; i < static_cast<int>(rows.size()); ++i)
                FInspector->SetItemObject(i, rows[static_cast<size_t>(i)]);
        }
        DoCompareIsVisible();
    });
}

void TCustomConfigEditorFrame::Load(const QString& fileName) {
    rtl::RunMethod(kUnit, kClass, "Load", [&] {
        const bool exists = QFileInfo::exists(fileName);
        // This first call only counts conflicts. More than one brings a warning but does not stop
        // the load: below, neither branch fills the new configuration, so the editor ends up with
        // a freshly constructed one under this file name, and ConfirmOverwriteConflict then
        // refuses to write over the file. A file that does not exist also gives a fresh
        // configuration, but with a count of 0, so it can be saved.
        if (exists && FileCfgIsGitConflict(fileName, nullptr, nullptr, true) > 1) {
            uikit::dialogs().messageBox(
                this, QMessageBox::Warning, QString(),
                QStringLiteral("В файле обнаружено описание конфликта GIT которое не удается разобрать.\r\n"
                               "Такой файл не может быть загружен нормально.\r\n"
                               "Требуется уладить изменение в файле и открыть файл заново."),
                QMessageBox::Ok, QMessageBox::Ok);
        }
        // The file is read aside first: one that cannot be read leaves the
        // editor with the configuration and the file name it had, so a later
        // save cannot write the old rows over the unread file.
        auto next = std::make_unique<TConfig>();
        std::unique_ptr<TConfig> nextPrev;
        int conflict = 0;
        next->SetFileName(fileName);
        if (exists) {
            QString head, other;
            conflict = FileCfgIsGitConflict(fileName, &head, &other, false);
            if (conflict == 0) {
                next->LoadFromFile(fileName);
            } else if (conflict == 1) {
                // With exactly one conflict the head side becomes the edited configuration and the
                // other side is kept for DoCompareConfigPrev.
                next->SetXml(head);
                next->SetFileName(fileName);
                nextPrev = std::make_unique<TConfig>();
                nextPrev->SetXml(other);
            }
        }
        SetFileName(fileName);
        Update([&] {
            // A swap rather than a move, so that the old configuration lives on in "next" until
            // the rows have been attached to the new items by DoUpdate. Freed here, its items
            // would still be referenced by the rows while the message box below is open.
            FConfig.swap(next);
            FConfigPrev = std::move(nextPrev);
            FLoadedConflict = conflict;
            if (exists && FConfig->CompareConfigVersion() > 0)
                uikit::dialogs().messageBox(
                    this, QMessageBox::NoIcon, QString(),
                    QStringLiteral("Версия конфигурации %1 не совместима с версиейредактора конфигурации %2.\r\n"
                                   "Сохранение будет недоступно.")
                        .arg(FConfig->Version(), TConfig::TrueVersion()),
                    QMessageBox::Ok, QMessageBox::Ok);
            DoUpdate();
        });
        DoUpdateMode();
        // SetFileName ran this hook above while FConfig was still the old configuration, so it
        // runs again now that the new one is in place.
        DoUpdateFileName();
        DoUpdateVersion();
    });
}

// A comparison result of 1 or more blocks saving; 0 and negative results allow it. Load warns
// under the same condition.
bool TCustomConfigEditorFrame::CanSave() const { return FConfig->CompareConfigVersion() < 1; }

// Also counts text typed into the open cell editor but not yet applied to an item. An inspector
// without rows is never reported as changed.
bool TCustomConfigEditorFrame::IsChanges() const {
    if (FInspector->ItemsCount() <= 0) return false;
    if (FConfig->IsChanges()) return true;
    return FInspector->IsEditorChange();
}

bool TCustomConfigEditorFrame::Save(const QString& fileName) {
    return rtl::RunMethod(kUnit, kClass, "Save", [&] {
        // The conflict check must come before SetFileName: it compares the target with FFileName,
        // the file that was loaded, and after the assignment every target would look like that
        // file. False means the version forbids saving or the overwrite was refused, and nothing
        // has been changed or written.
        if (!CanSave() || !ConfirmOverwriteConflict(fileName)) return false;
        SetFileName(fileName);
        FConfig->SaveToFile(fileName);
        // The written file holds one side only, so the second side and the conflict count no
        // longer apply; the Update below then hides the comparison with that side.
        FConfigPrev.reset();
        FLoadedConflict = 0;
        Update();
        return true;
    });
}

// Asks only when the target is the loaded file itself, comparing absolute paths so that a relative
// and a full spelling match. Saving a conflicted file under another name passes without a
// question. With several conflicts overwriting is refused outright, with one the user decides and
// the preselected answer is No.
bool TCustomConfigEditorFrame::ConfirmOverwriteConflict(const QString& target) {
    if (FLoadedConflict == 0 || QFileInfo(target).absoluteFilePath() != QFileInfo(FFileName).absoluteFilePath())
        return true;
    if (FLoadedConflict > 1) {
        uikit::dialogs().messageBox(this, QMessageBox::Warning, QString(),
                                    QStringLiteral("Файл \"%1\" содержит несколько описаний конфликта GIT и не может "
                                                   "быть перезаписан.\r\nСохраните конфигурацию в другой файл.")
                                        .arg(target),
                                    QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    const auto answer = uikit::dialogs().messageBox(
        this, QMessageBox::Warning, QString(),
        QStringLiteral("Файл \"%1\" содержит описание конфликта GIT.\r\nПри сохранении вторая сторона конфликта "
                       "будет потеряна.\r\nПерезаписать файл ?")
            .arg(target),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    FLoadedConflict = 0;
    return true;
}

// Fills the editor's own TConfig and leaves the file name alone. FLoadedConflict also stays, so
// saving over a conflicted file still asks.
void TCustomConfigEditorFrame::SetConfig(const TConfig* config) {
    rtl::RunMethod(kUnit, kClass, "SetConfig", [&] {
        FConfigPrev.reset();
        Update([&] {
            FConfig->Assign(config);
            DoUpdate();
        });
    });
}

void TCustomConfigEditorFrame::DefaultValuesLoad() {
    rtl::RunMethod(kUnit, kClass, "DefaultValuesLoad", [&] {
        // Settles the open cell editor first, so that its pending text is not applied later over a
        // default that was just loaded.
        FInspector->EditApply();
        Update([this] {
            FConfig->DefaultValuesLoad();
            DoUpdate();
        });
    });
}

void TCustomConfigEditorFrame::DefaultValuesSave() {
    rtl::RunMethod(kUnit, kClass, "DefaultValuesSave", [&] {
        // Brings a value still being typed into the configuration, so that it is included in the
        // saved defaults.
        FInspector->EditApply();
        FConfig->DefaultValuesSave();
    });
}

// Reads the text from the inspector row, not from the item. An unknown name and an item without a
// row both give an empty string.
QString TCustomConfigEditorFrame::GetValue(const QString& name) {
    return rtl::RunMethod(kUnit, kClass, "GetValue", [&] {
        auto* it = DoSearchItem(name);
        if (!it) return QString();
        const int row = DoSearchItemRow(it);
        return row < 0 ? QString() : FInspector->ItemValue(row);
    });
}

bool TCustomConfigEditorFrame::SetParamValue(const QString& name, const QString& value) {
    return rtl::RunMethod(kUnit, kClass, "SetParamValue", [&] {
        auto* it = DoSearchItem(name);
        if (!it) return false;
        const int row = DoSearchItemRow(it);
        // A shown item is changed through the inspector so that its cell follows; one without a
        // row is written directly. True means that the name was found.
        if (row >= 0)
            FInspector->SetItemValue(row, value);
        else
            it->SetValue(value);
        return true;
    });
}

bool TCustomConfigEditorFrame::DoExecuteScript(const QString& paramName, QString& value) {
    return rtl::RunMethod(kUnit, kClass, "DoExecuteScript", [&] {
        // One flag guards both script methods, so a script that leads to another script call while
        // it runs gets false instead of nesting. The flag is cleared on an exception too,
        // otherwise no script could run again.
        if (FScriptBusy) return false;
        FScriptBusy = true;
        bool result = false;
        try {
            if (OnExecuteScript) result = OnExecuteScript(paramName, value);
        } catch (...) {
            FScriptBusy = false;
            throw;
        }
        FScriptBusy = false;
        return result;
    });
}

bool TCustomConfigEditorFrame::DoExecuteScriptEx(TCfgItem* item) {
    return rtl::RunMethod(kUnit, kClass, "DoExecuteScriptEx", [&] {
        if (FScriptBusy) return false;
        FScriptBusy = true;
        bool result = false;
        try {
            if (OnExecuteScriptEx) result = OnExecuteScriptEx(item);
        } catch (...) {
            FScriptBusy = false;
            throw;
        }
        FScriptBusy = false;
        return result;
    });
}

void TCustomConfigEditorFrame::afterChange(int row, TCfgItem* item) {
    FInspector->MoveToItem(row);
    // The row is looked up again by item, because the ciReference case runs Update first and the
    // item may have moved to another row.
    FInspector->SetItemIndex(DoSearchItemRow(item));
}

// Runs the dialog or script that suits the item's type. Cancelling, or a script that returns
// false, leaves before the cell is set and before afterChange moves the selection.
void TCustomConfigEditorFrame::ItemBtnClick(int row) {
    rtl::RunMethod(kUnit, kClass, "ItemBtnClick", [&] {
        auto* item = DoItem(row);
        if (!item) return;
        const QString current = FInspector->ItemValue(row);
        switch (item->ItemType()) {
        case ciFile: {
            // The module parameter offers compiled scripts only.
            const bool modules = item->Caption().toLower().contains(QStringLiteral("модул"));
            const QString filter = modules ? QStringLiteral("Исполняемые скрипты (*.pfe)") : QString();
            // The dialog starts in the value's own folder if the value is absolute, otherwise
            // beside the configuration file, and without a file name relative to the working
            // directory. With the configuration C:/cfg/main.cfg and the value x.pfe it opens at
            // C:/cfg/x.pfe. The chosen path is stored as absolute.
            QString folder;
            const QFileInfo cur(current);
            if (QFileInfo(item->Value()).isAbsolute())
                folder = cur.path();
            else if (!FFileName.isEmpty())
                folder = QFileInfo(FFileName).absolutePath();
            else
                folder = QFileInfo(cur.path()).absoluteFilePath();
            if (!cur.fileName().isEmpty()) folder = QDir(folder).filePath(cur.fileName());
            const QString chosen = uikit::dialogs().openFileName(this, item->Caption(), folder, filter);
            if (chosen.isEmpty()) return;
            FInspector->SetItemValue(row, QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()));
            break;
        }
        case ciDir: {
            const QFileInfo cur(current);
            // A last part with a suffix is taken for a file name and kept: for D:/out/log.txt only
            // the folder is chosen and log.txt is appended again. D:/out has no suffix, so the
            // chosen folder becomes the whole value.
            const QString namePart = cur.suffix().isEmpty() ? QString() : cur.fileName();
            QString folder = item->ExtractDirPath(FFileName);
            if (!QFileInfo(folder).isDir()) folder.clear();
            // "folder" goes in as the starting point and comes back as the choice; a start that is
            // not an existing directory was cleared above.
            if (!uikit::dialogs().chooseFolder(this, item->Caption(), folder)) return;
            QString value = folder;
            if (!namePart.isEmpty()) {
                if (!value.endsWith(QLatin1Char('/')) && !value.endsWith(QLatin1Char('\\'))) value += QDir::separator();
                value += namePart;
            }
            FInspector->SetItemValue(row, value);
            break;
        }
        case ciScript: {
            // The script is called with the item's id, or with its caption when the id is empty.
            const QString key = item->Id().isEmpty() ? item->Caption() : item->Id();
            QString value = current;
            if (!DoExecuteScript(key, value)) return;
            FInspector->SetItemValue(row, value);
            break;
        }
        case ciReference:
            if (!DoExecuteScriptEx(item)) return;
            // The handler works on the item itself and hands back no text for the cell, so the
            // whole view is refreshed from the configuration.
            Update();
            break;
        case ciDate: {
            TConfigEditValueDateDialogForm dlg(this);
            dlg.SetAsString(current);
            if (!dlg.Execute()) return;
            FInspector->SetItemValue(row, dlg.GetAsString());
            break;
        }
        default:
            return;
        }
        afterChange(row, item);
    });
}

void TCustomConfigEditorFrame::DblClickValue(int row) {
    rtl::RunMethod(kUnit, kClass, "DblClickValue", [&] {
        const TCellEditStyleEx style = FInspector->ItemStyle(row);
        if (style == esEditBtn || style == esButton) {
            FInspector->DialogClick();
            return;
        }
        if (style != esDropdown && style != esEditDropDown) return;
        // DropDownList takes no row number, so the list has to be filled for this row before it is
        // read.
        FInspector->DoUpdateItemDropDownList(row);
        const QStringList list = FInspector->DropDownList();
        const QString v = FInspector->ItemValue(row);
        if (list.size() < 2) return;
        if (list.size() == 2) {
            // With two entries a double click toggles: in "A", "B" the value "A" becomes "B" and
            // "B" becomes "A"; a value outside the list becomes "A".
            FInspector->SetItemValue(row, v != list[0] ? list[0] : list[1]);
        } else if (FDblClickAutoChoice) {
            const int i = list.indexOf(v);
            // Steps to the next entry and wraps round: in "A", "B", "C" the value "A" becomes "B"
            // and "C" becomes "A". An unknown value has index -1 and also goes to the first entry.
            FInspector->SetItemValue(row, (i < 0 || i == list.size() - 1) ? list[0] : list[i + 1]);
        } else {
            FInspector->DropDown();
        }
    });
}

} // namespace dorvex
