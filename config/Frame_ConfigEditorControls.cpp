/*
 * Builds the actions, context menu and status bar of the configuration editor, and runs the new,
 * open, save and close commands with their questions to the user. Commands that replace or write
 * the configuration run inside underLock, which holds off the idle refresh and closing until they
 * end. DoSave is the centre: DoClose and Save go through it with questions, DoSaveAs sets a new
 * name and calls it back, and DoOpen goes on only if DoClose agrees. Between commands, idleUpdate
 * recomputes which actions are enabled from the current row, the pending changes and the archive
 * check. The DoUpdate methods copy the stored settings into labels, check marks and pictures.
 */
#include "Frame_ConfigEditorControls.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

#include "ConfigErrors.h"
#include "Form_CfgComparator.h"
#include "Form_ConfigEditorDesigner.h"
#include "uikit/Dialogs.h"

namespace dorvex {

namespace {
// Names passed to rtl::RunMethod along with the wrapped body. They are plain labels and need not
// match the C++ names: "DoCreate" is the constructor and "aSaveUpdate" is saveUpdate. A return
// inside a wrapped body leaves just that lambda; a method with a result has to return what
// RunMethod returns.
const char* const kUnit = "Frame_ConfigEditorControls";
const char* const kFrameClass = "TTCustomConfigEditorFrame";
const char* const kControlsClass = "TConfigEditorControlsFrame";

const QString kCfgFilter = QStringLiteral("Файлы конфигураций (*.cfg)");
} // namespace

// ImageList is filled before the body runs because the body assigns pictures from it by number.
// The numbers are keys, not positions: 11, 12, 14 and 24 do not occur. Inside the body the order
// also matters: actions first, then the menu and handlers that use them, then the status bar, and
// last the DoUpdate calls that need both.
TConfigEditorControlsFrame::TConfigEditorControlsFrame(QWidget* parent)
    : TCustomConfigEditorFrame(parent), ImageList{{5, TCfgPicture::Save},
                                                  {6, TCfgPicture::Exit},
                                                  {7, TCfgPicture::New},
                                                  {8, TCfgPicture::Open},
                                                  {9, TCfgPicture::SaveAs},
                                                  {10, TCfgPicture::Close},
                                                  {13, TCfgPicture::CopyItem},
                                                  {15, TCfgPicture::Paste},
                                                  {16, TCfgPicture::DefaultsSave},
                                                  {17, TCfgPicture::DefaultsLoad},
                                                  {18, TCfgPicture::DefaultRestore},
                                                  {19, TCfgPicture::Edit},
                                                  {20, TCfgPicture::Compare},
                                                  {21, TCfgPicture::Conflict},
                                                  {22, TCfgPicture::ListChoice},
                                                  {23, TCfgPicture::ListAutoChoice},
                                                  {25, TCfgPicture::RowSize},
                                                  {26, TCfgPicture::HighlightOff},
                                                  {27, TCfgPicture::HighlightOn},
                                                  {28, TCfgPicture::HighlightOff}} {
    rtl::RunMethod(kUnit, kFrameClass, "DoCreate", [&] {
        auto act = [this](const QString& caption, const QKeySequence& key = QKeySequence()) {
            auto* a = new QAction(caption, this);
            if (!key.isEmpty()) {
                // The shortcut works while the focus is in this frame or one of its children, so
                // keys such as Ctrl+C and Ctrl+N are not taken from the rest of the window, and
                // two editors in one window do not compete for them.
                a->setShortcut(key);
                a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            }
            // Qt needs the action attached to the widget for a shortcut of this context to fire;
            // being a child object of the frame is not enough.
            addAction(a);
            return a;
        };
        aNew = act(QStringLiteral("Новый"), QKeySequence(QStringLiteral("Ctrl+N")));
        aOpen = act(QStringLiteral("Открыть"), QKeySequence(QStringLiteral("Ctrl+O")));
        aSave = act(QStringLiteral("Сохранить"), QKeySequence(QStringLiteral("Ctrl+S")));
        aSaveAs = act(QStringLiteral("Сохранить как ..."));
        aClose = act(QStringLiteral("Закрыть"));
        aItemDefRestore = act(QStringLiteral("Восстановить значение параметра \"по умолчанию\""));
        aDefLoad = act(QStringLiteral("Восстановить все настройки \"по умолчанию\""));
        aDefSave = act(QStringLiteral("Сохранить все настройки как \"по умолчанию\""));
        aRestoreFormat = act(QStringLiteral("Восстановить рабочие параметры"));
        aValueCilpboardCopy = act(QStringLiteral("Копировать"), QKeySequence(QStringLiteral("Ctrl+C")));
        aValueClipboardPaste = act(QStringLiteral("Вставить"), QKeySequence(QStringLiteral("Ctrl+V")));
        aEdit = act(QStringLiteral("Изменить параметры"), QKeySequence(Qt::Key_F4));
        aEdit->setToolTip(QStringLiteral("\r\n  Изменить конфигурацию  \r\n"));
        aCompare = act(QStringLiteral("Сравнить"));
        aConfigPrevCompare = act(QStringLiteral("Конфликт"));
        aCompareArh = act(QStringLiteral("Сравнить архивные настройки"));
        aCopyParameterDefToClibboard = act(QStringLiteral("Скопировать описание параметра в буфер обмена"));
        aListAutoSelect = act(QStringLiteral("Режим автовыбора значений из списка"));
        aRowSize = act(QStringLiteral("Высота строк"));
        aRowSizeSmall = act(QStringLiteral("Малый размер"));
        aRowSizeMedium = act(QStringLiteral("Средний размер"));
        aLightNoDef = act(QStringLiteral("Подсвечивать значения не \"по умолчанию\""));
        aCtrlE = act(QStringLiteral("aCtrlE"));
        // Checkable here, but the marks themselves are set from the stored settings by the
        // DoUpdate calls at the end of the constructor.
        for (QAction* a : {aListAutoSelect, aRowSizeSmall, aRowSizeMedium, aLightNoDef}) a->setCheckable(true);
        // Stays off until RestoreFormatUpdate finds a difference from the archive and passes it on
        // through DoArhiveRestoreUpdate.
        aCompareArh->setEnabled(false);
        aCompare->setToolTip(QStringLiteral("Сравнить конфигурации"));
        aConfigPrevCompare->setToolTip(
            QStringLiteral("\r\n  Сравнить изменение конфликтного конфигурационного файла.  \r\n"));
        aCompareArh->setToolTip(QStringLiteral("\r\n  Сравнить текущие и архивные настройки.  \r\n"));

        aItemDefRestore->setToolTip(QStringLiteral(
            "\r\n  Восстанавливает значение только текущего параметра конфигурации \"по умолчанию\" - из заранее "
            "предустановленного значения.  \r\n  Другие параметры в конфигурации не будут изменены.\r\n"));
        aValueCilpboardCopy->setToolTip(QStringLiteral("Копировать в буфер обмена"));
        aValueClipboardPaste->setToolTip(QStringLiteral("Вставить из буфера обмена"));
        aDefLoad->setToolTip(QStringLiteral(
            "\r\n  Восстанавить все настройки \"по умолчанию\" в заранее предустановленные значения.  \r\n  Если для "
            "конфигурации предустановленных значений не выставлено, тогда ничего не будет восстановлено.  \r\n"));
        aDefSave->setToolTip(QStringLiteral(
            "\r\n  Сохранить все текущие настройки \"по умолчанию\" (предустановленные значения).  \r\n  В результате "
            "эти настройки можно полностью восстановить при нажании \"Восстановить настройки по умолчанию\").  \r\n  "
            "Это дает возможность в случае изменения значений в конфигурации, откатить значения к заранее "
            "предустановленным значениям.  \r\n"));
        aListAutoSelect->setToolTip(QStringLiteral(
            "\r\n  Этот параметр определяет, как будут выбираться значения из списка при двойном клике:  \r\n  если "
            "указан автовыбор значений из списка - при двойном клике выбор будет осуществляться \r\n     циклически "
            "без "
            "открытия списка для выбора.\r\n  если указан выбор значений из списка - для выбора будет открыто окно со "
            "списком выбора.  \r\n"));
        aRowSize->setToolTip(QStringLiteral("\r\n  Высота строк в редакторе конфигурации.  \r\n\r\n"));
        aRowSizeSmall->setToolTip(
            QStringLiteral("\r\n  Установка малого размера строк в редакторе конфигурации.  \r\n  Размер шрифта = 8, "
                           "высота строк = 20 пикселей.\r\n"));
        aRowSizeMedium->setToolTip(
            QStringLiteral("\r\n  Установка среднего размера строк в редакторе конфигурации.  \r\n  Размер шрифта = "
                           "10, высота строк = 24 пикселя.\r\n"));
        aLightNoDef->setToolTip(QStringLiteral(
            "\r\n  Если опция включена, то в редакторе будут подсвечиваться значения, которые отличаются от "
            "\"значение по умолчанию\".  \r\n  при этом значения подсвечиваются желтым цветом.\r\n  Если опция "
            "выключена, будут подсвечиваться только только измененные значения синим цветом.  \r\n"));
        aCopyParameterDefToClibboard->setToolTip(
            QStringLiteral("\r\n  Скопировать описание параметра в буфер обмена в виде:  \r\n  описание + значение + "
                           "значение по умолчанию.\r\n"));
        // Pairs an action with its key in ImageList, so a new number here needs an entry there
        // too. Both aCompare and aCompareArh use 20.
        const std::pair<QAction*, int> images[] = {{aSave, 5},
                                                   {aSaveAs, 9},
                                                   {aNew, 7},
                                                   {aOpen, 8},
                                                   {aClose, 10},
                                                   {aItemDefRestore, 18},
                                                   {aDefLoad, 17},
                                                   {aDefSave, 16},
                                                   {aValueCilpboardCopy, 13},
                                                   {aValueClipboardPaste, 15},
                                                   {aEdit, 19},
                                                   {aCompare, 20},
                                                   {aCompareArh, 20},
                                                   {aConfigPrevCompare, 21},
                                                   {aRowSize, 25}};
        // the two switches take theirs from their state (DoUpdateDblClickDropDownAutoChoice,
        // DoUpdateLightNoDefaultValues)
        for (const auto& [action, index] : images) ImageList.Assign(action, index);

        // DoClose also returns true when the user answers No, so DoNew then drops the edits;
        // Cancel returns false and leaves the configuration as it is. The lock spans the question
        // as well, so CanClose refuses while it is on screen.
        connect(aNew, &QAction::triggered, this, [this] {
            underLock([this] {
                if (DoClose()) DoNew();
            });
        });
        connect(aOpen, &QAction::triggered, this, [this] { underLock([this] { DoOpen(); }); });
        // Both flags false: DoSave skips the questions about changes and goes straight to writing,
        // or to DoSaveAs when there is no file name yet.
        connect(aSave, &QAction::triggered, this, [this] {
            underLock([this] {
                DoSave(false, false);
                Inspector()->ReDraw();
            });
        });
        connect(aSaveAs, &QAction::triggered, this, [this] {
            underLock([this] {
                DoSaveAs();
                Inspector()->ReDraw();
            });
        });
        // Settles unsaved changes and nothing more: the answer is dropped, and the configuration
        // stays loaded in the editor.
        connect(aClose, &QAction::triggered, this, [this] { underLock([this] { DoClose(); }); });
        connect(aItemDefRestore, &QAction::triggered, this, [this] {
            const int r = Inspector()->ItemIndex();
            if (r < 0) return;
            // Text still being typed is applied before the default is set; left pending, it could
            // be written back later over the restored value.
            Inspector()->EditApply();
            TCfgItem* it = DoItem(r);
            // The item can be missing or have no default even though the action was enabled, since
            // enabling is refreshed at idle and not at the moment of the click.
            if (it && it->GetDefaultValueExist()) {
                Inspector()->SetItemValue(r, it->GetDefaultValue());
                Inspector()->ReDraw();
            }
        });
        connect(aDefLoad, &QAction::triggered, this, [this] {
            DefaultValuesLoad();
            Inspector()->ReDraw();
            // Redrawing is not enough here: the cell editor keeps its own copy of the current
            // row's text and has to load the new value.
            Inspector()->UpdateEdit();
        });
        connect(aDefSave, &QAction::triggered, this, [this] { DefaultValuesSave(); });
        connect(aRestoreFormat, &QAction::triggered, this, [this] { RestoreFormatExecute(); });
        connect(aValueCilpboardCopy, &QAction::triggered, this, [this] { Inspector()->EditClipboardCopy(); });
        connect(aValueClipboardPaste, &QAction::triggered, this, [this] { Inspector()->EditClipboardPaste(); });
        // A comparison window that is already open, perhaps behind others, is brought to the front
        // and not shown a second time. The pointer is used unchecked, so the window must exist by
        // the time of the call.
        const auto showCompare = [](QWidget* w) {
            if (w->isHidden()) w->show();
            w->raise();
            w->activateWindow();
        };
        connect(aEdit, &QAction::triggered, this, [this] { EditStructure(); });
        connect(aCompare, &QAction::triggered, this, [this, showCompare] {
            rtl::RunMethod(kUnit, kControlsClass, "aCompareExecute", [&] {
                // Applied first so that the comparison takes in the text still in the cell editor.
                // DoCompare then runs before FormCompare() is asked for the window to show.
                Inspector()->EditApply();
                DoCompare();
                showCompare(FormCompare());
            });
        });
        connect(aConfigPrevCompare, &QAction::triggered, this, [this, showCompare] {
            rtl::RunMethod(kUnit, kControlsClass, "aConfigPrevCompareExecute", [&] {
                // Repeats the test that enables the action in UpdateActions, because the earlier
                // configuration may have been released since the last refresh, as DoSave and DoNew
                // do.
                if (!ConfigPrev()) return;
                Inspector()->EditApply();
                DoCompareConfigPrev();
                showCompare(FormCompareConfigPrev());
            });
        });
        connect(aCompareArh, &QAction::triggered, this, [this, showCompare] {
            rtl::RunMethod(kUnit, kControlsClass, "aCompareArhExecute", [&] {
                Inspector()->EditApply();
                DoCompareArchive(GetCfgArh(FileName()));
                // The archive comparison appears in the same window as the conflict comparison
                // above, so the two are not kept side by side.
                showCompare(FormCompareConfigPrev());
            });
        });
        connect(aCopyParameterDefToClibboard, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kControlsClass, "aCopyParameterExecute", [&] {
                const int r = Inspector()->ItemIndex();
                if (r < 0) return;
                Inspector()->EditApply();
                // The item is read after EditApply, so the copied value includes what was just
                // typed. The four strings go to a single arg call, which fills the places in one
                // pass: a value that itself contains "%1" is copied as it is, where chained arg
                // calls would replace it.
                if (TCfgItem* it = DoItem(r))
                    QGuiApplication::clipboard()->setText(
                        QStringLiteral("наименование=%1\r\nидентификатор=%2\r\nописание=%3\r\nзначение=%4\r\n")
                            .arg(it->Caption(), it->Id(), it->Note(), it->Value()));
            });
        });
        // Qt has already toggled the check mark when this runs. The new state is taken as the
        // opposite of the stored setting, not from the mark, so the two cannot drift into opposite
        // meanings.
        connect(aListAutoSelect, &QAction::triggered, this,
                [this] { SetDblClickDropDownAutoChoice(!DblClickDropDownAutoChoice()); });
        connect(aRowSizeSmall, &QAction::triggered, this, [this] { SetRowSize(rsSmall); });
        connect(aRowSizeMedium, &QAction::triggered, this, [this] { SetRowSize(rsMedium); });
        connect(aLightNoDef, &QAction::triggered, this, [this] { SetLightNoDefaultValues(!LightNoDefaultValues()); });

        PopupMenu = new QMenu(this);
        PopupMenu->addAction(aValueCilpboardCopy);
        PopupMenu->addAction(aValueClipboardPaste);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aEdit);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aItemDefRestore);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aDefSave);
        PopupMenu->addAction(aDefLoad);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aCopyParameterDefToClibboard);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aListAutoSelect);
        PopupMenu->addSeparator();
        QMenu* sizes = PopupMenu->addMenu(aRowSize->text());
        sizes->addAction(aRowSizeSmall);
        sizes->addAction(aRowSizeMedium);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aLightNoDef);
        auto popup = [this](int, QWidget* control) {
            // A right click can open the menu before the next idle pass, so the enabled states are
            // brought up to date for the row and clipboard as they are now.
            UpdateActions();
            PopupMenu->popup(control ? QCursor::pos() : QCursor::pos());
        };
        Inspector()->OnValuePopupMenu = popup;
        Inspector()->OnNamePopupMenu = popup;
        Inspector()->OnEmptyPopupMenu = [this, popup](int row, QWidget* control) {
            if (row >= 0) popup(row, control); // not when the rows just went away
        };

        StatusBar = new QStatusBar(this);
        StatusBar->setSizeGripEnabled(false);
        lbConfigVersion = new QLabel(StatusBar);
        lbEditorVersion = new QLabel(StatusBar);
        lbFileName = new QLabel(StatusBar);
        // The frame's object name is read once, here; renaming the frame later does not rename the
        // labels.
        lbConfigVersion->setObjectName(objectName() + QStringLiteral("_lb_1"));
        lbEditorVersion->setObjectName(objectName() + QStringLiteral("_lb_2"));
        for (QLabel* l : {lbConfigVersion, lbEditorVersion}) {
            l->setAlignment(Qt::AlignCenter);
            l->setAutoFillBackground(true);
        }
        lbConfigVersion->setStyleSheet(QStringLiteral("background: rgb(210,255,210)"));
        lbEditorVersion->setStyleSheet(QStringLiteral("background: rgb(255,255,204)"));
        StatusBar->addWidget(lbConfigVersion);
        StatusBar->addWidget(lbEditorVersion);
        // The stretch of 1 gives the file name the width left over by the two version labels,
        // which DoUpdateVersion keeps at a fixed size.
        StatusBar->addWidget(lbFileName, 1);
        // The unchecked cast relies on the base class having already installed a QVBoxLayout on
        // the frame. The bar goes in as its last item, below what is there.
        static_cast<QVBoxLayout*>(layout())->addWidget(StatusBar);
        SetActionCtrlEEnabled(false);
        // The enabling rules run whenever the program falls idle.
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
            connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { idleUpdate(); });
        // First fill of labels, marks and pictures. These run last because they return early or
        // use widgets that did not exist before this point.
        DoUpdateFileName();
        DoUpdateVersion();
        DoUpdateDblClickDropDownAutoChoice();
        DoUpdateRowSize();
        DoUpdateLightNoDefaultValues();
    });
}

// Runs just before the event loop blocks, which also happens in the nested loops of dialogs. It
// therefore leaves at once if a pass is already under way, if a command holds the lock, or if the
// frame is not visible.
void TConfigEditorControlsFrame::idleUpdate() {
    if (FIdleUpdating || FCloseLock > 0 || !isVisible()) return;
    FIdleUpdating = true;
    try {
        // The archive state reads files: the idle pass looks at it at most once a second, so a
        // change made outside while the editor is open shows up without a key or a click.
        if (!FArchiveChecked.isValid() || FArchiveChecked.elapsed() >= kArchiveCheckMs) {
            // The timer restarts before the check, not after it: if reading the archive state
            // throws, the next attempt waits a full interval and is not repeated at each idle
            // pass.
            FArchiveChecked.start();
            RestoreFormatUpdate();
        }
        // Follows the archive check because saveUpdate, called first in there, reads the state of
        // aRestoreFormat that the check has just set.
        UpdateActions();
    } catch (const std::exception& e) {
        // The actions keep their state; the next idle pass tries again.
        qWarning("%s", e.what());
    }
    FIdleUpdating = false;
}

// The key itself is removed along with enabling, so Ctrl+E is not bound to this action while it is
// off. The action was made without a key, so it keeps Qt's default context and, once on, answers
// in the whole window and not just in this frame.
void TConfigEditorControlsFrame::SetActionCtrlEEnabled(bool v) {
    aCtrlE->setEnabled(v);
    aCtrlE->setShortcut(v ? QKeySequence(QStringLiteral("Ctrl+E")) : QKeySequence());
}

// Runs a command between lock and unlock and releases the lock on an exception too, then passes
// the exception on. A lock left behind would make CanClose refuse from then on and stop the idle
// refresh.
void TConfigEditorControlsFrame::underLock(const std::function<void()>& work) {
    DoLockControls();
    try {
        work();
    } catch (...) {
        DoUnLockControls();
        throw;
    }
    DoUnLockControls();
}

void TConfigEditorControlsFrame::DoLockControls() {
    rtl::RunMethod(kUnit, kFrameClass, "DoLockControls", [&] {
        // Two separate brakes: the count makes CanClose refuse and idleUpdate skip, while the flag
        // makes saveUpdate and RestoreFormatUpdate do nothing even when they are called from
        // elsewhere, such as UpdateActions for the menu.
        ++FCloseLock;
        FUpdatesDetached = true;
        if (OnLockControls) OnLockControls();
    });
}

void TConfigEditorControlsFrame::DoUnLockControls() {
    rtl::RunMethod(kUnit, kFrameClass, "DoUnLockControls", [&] {
        // Cleared first, since both refreshes below return at once while it is set, and the
        // buttons would keep their state from before the command.
        FUpdatesDetached = false;
        saveUpdate();
        RestoreFormatUpdate();
        // The count drops after the refreshes and before the callback, so a handler that asks
        // CanClose is no longer refused because of this lock.
        --FCloseLock;
        if (OnUnLockControls) OnUnLockControls();
    });
}

// Tells whether the configuration differs from its archive copy. One without a file name has
// nothing to be compared by and counts as equal; of the result codes just 1 and -3 count as a
// difference, and any other code reads as none.
bool TConfigEditorControlsFrame::IsChangesByArhive() const {
    return rtl::RunMethod(kUnit, kFrameClass, "IsChangesByArhive", [&] {
        if (FileName().isEmpty()) return false;
        const int r = CheckFormatCfgArh(FileName(), false);
        return r == 1 || r == -3;
    });
}

// Passes the archive state to the owner and lets the archive comparison be started while there is
// a difference to show.
void TConfigEditorControlsFrame::DoArhiveRestoreUpdate(bool change) {
    if (OnArhiveRestoreUpdate) OnArhiveRestoreUpdate(change);
    aCompareArh->setEnabled(change);
}

void TConfigEditorControlsFrame::RestoreFormatUpdate() {
    rtl::RunMethod(kUnit, kFrameClass, "aRestoreFormatUpdate", [&] {
        if (FUpdatesDetached || QCoreApplication::closingDown()) return;
        const bool changed = IsChangesByArhive();
        if (aRestoreFormat->isEnabled() != changed) aRestoreFormat->setEnabled(changed);
        DoArhiveRestoreUpdate(changed);
        // Switches Save on but never off; saveUpdate makes the full decision. With no edits and a
        // differing archive, Save becomes available, as writing the file is one way to settle the
        // difference.
        if (changed) aSave->setEnabled(true);
    });
}

void TConfigEditorControlsFrame::saveUpdate() {
    rtl::RunMethod(kUnit, kFrameClass, "aSaveUpdate", [&] {
        if (FUpdatesDetached || QCoreApplication::closingDown()) return;
        // The decision below reads aRestoreFormat. While that action is visible, idleUpdate keeps
        // it fresh at its slower pace; once hidden, it is refreshed here.
        if (!aRestoreFormat->isVisible()) RestoreFormatUpdate();
        // A value the file cannot hold counts as a change: saving it tells why,
        // where this idle check would raise at every pass.
        bool changed = true;
        try {
            changed = IsChanges();
        } catch (...) {}
        // CanSave() overrides the rest. Given that it holds, either reason is enough: no edits but
        // a differing archive gives true && (true || false), so Save is on; no edits and an equal
        // archive leaves it off.
        aSave->setEnabled(CanSave() && (aRestoreFormat->isEnabled() || changed));
    });
}

// Sets the enabled state of the actions that depend on the current row, the clipboard or the
// configuration. The restore and archive comparison actions are not set here directly; they follow
// RestoreFormatUpdate.
void TConfigEditorControlsFrame::UpdateActions() {
    saveUpdate();
    aSaveAs->setEnabled(CanSave());
    const int r = Inspector()->ItemIndex();
    // Null when there is no current row (index below 0), which turns off the actions that work on
    // an item.
    TCfgItem* it = r >= 0 ? DoItem(r) : nullptr;
    aItemDefRestore->setEnabled(it && it->GetDefaultValueExist());
    // Loading defaults needs rows and stored defaults; saving them needs rows and the full mode.
    aDefLoad->setEnabled(Inspector()->ItemsCount() > 0 && Config()->DefaultValuesExists());
    aDefSave->setEnabled(Inspector()->ItemsCount() > 0 && FullMode());
    aValueCilpboardCopy->setEnabled(r >= 0);
    const TCellEditStyleEx st = r >= 0 ? Inspector()->ItemStyle(r) : esNotEdit;
    // Pasting is offered for the three styles whose text can be typed. A value picked from a list
    // or set by a button could otherwise receive arbitrary text. A clipboard holding, say, just a
    // picture gives empty text and also turns it off.
    aValueClipboardPaste->setEnabled(r >= 0 && !QGuiApplication::clipboard()->text().isEmpty() &&
                                     (st == esEdit || st == esEditBtn || st == esEditDropDown));
    aCopyParameterDefToClibboard->setEnabled(it != nullptr);
    aConfigPrevCompare->setEnabled(ConfigPrev() != nullptr);
}

void TConfigEditorControlsFrame::EditStructure() {
    rtl::RunMethod(kUnit, kFrameClass, "aEditExecute", [&] {
        // Typed text reaches the configuration before the designer is given it.
        Inspector()->EditApply();
        TDefineActionsForm designer(this);
        designer.SetConfig(Config());
        designer.FullMode = FullMode();
        designer.DevelopMode = DevelopMode();
        designer.SetFileName(FileName());
        if (!designer.Execute()) return;
        // Copied before SetConfig replaces the configuration. File name and version are then put
        // on the new one, so a change of structure keeps both, whatever the designer's result
        // carried.
        const QString version = Config()->Version();
        SetConfig(designer.GetConfig());
        Config()->SetFileName(FileName());
        Config()->SetVersion(version);
        DoUpdateVersion();
    });
}

void TConfigEditorControlsFrame::RestoreFormatExecute() {
    rtl::RunMethod(kUnit, kFrameClass, "aRestoreFormatExecute", [&] {
        underLock([this] {
            // A copy of the name, because it has to survive DoOpenConfig, which may load or clear
            // the configuration. The file is read again after RestoreFormatCfgArh and then saved
            // without questions about changes.
            const QString name = FileName();
            RestoreFormatCfgArh(name);
            DoOpenConfig(name);
            DoSave(false, false);
            DoUpdateMessage();
        });
    });
}

// While a command runs the answer is no, even without asking, so the editor is not closed under an
// open dialog or a half-done save. Otherwise, with ask false, it agrees without looking at unsaved
// changes.
bool TConfigEditorControlsFrame::CanClose(bool ask) {
    return rtl::RunMethod(kUnit, kFrameClass, "CanClose", [&] {
        if (FCloseLock != 0) return false;
        if (!ask) return true;
        return DoClose();
    });
}

// True means that the caller may go on, not that a file was written: it is also the result when
// nothing changed or the user chose not to save.
bool TConfigEditorControlsFrame::Save() {
    bool result = false;
    underLock([&] { result = DoSave(true, true); });
    return result;
}

// Returns false when the caller must stop (Cancel, no file chosen, refused overwrite) and true
// when it may continue, including when the user declined to save. With both flags false the block
// of questions is skipped and the configuration is written even if it has no changes.
bool TConfigEditorControlsFrame::DoSave(bool ask, bool askArchive) {
    return rtl::RunMethod(kUnit, kFrameClass, "DoSave", [&] {
        if (ask || askArchive) {
            // Nothing to ask about: with askArchive set, both the edits and the archive must show
            // no difference; without it, the archive is not consulted.
            if (!IsChanges() && !(askArchive && IsChangesByArhive())) return true;
            // A configuration of a newer format cannot be written by this editor: the user
            // closes it without saving or stays, and is never offered a save that must fail.
            if (!CanSave()) {
                const auto answer = uikit::dialogs().messageBox(
                    this, QMessageBox::Warning, QString(),
                    QStringLiteral("Конфигурация изменена, но сохранить её нельзя: её формат новее "
                                   "формата редактора.\n             Закрыть без сохранения ?"),
                    QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
                return answer == QMessageBox::Discard;
            }
            // The question says what differs and names the configuration; when only its
            // working copy differs (nothing was edited), Enter keeps everything as it is.
            const bool edited = IsChanges();
            const bool archive = IsChangesByArhive();
            const QString name = FileName().isEmpty() ? QStringLiteral("(новая)") : QFileInfo(FileName()).fileName();
            QString text;
            if (ask && edited)
                text = QStringLiteral("Конфигурация \"%1\" изменена, но не сохранена.").arg(name);
            else if (archive)
                text = QStringLiteral("Конфигурация \"%1\" отличается от предыдущих рабочих настроек.").arg(name);
            // Saving would replace the earlier working settings, so the text warns of that. With
            // both edits and a differing archive, the first sentence speaks of the edits and this
            // warning is added to it.
            if (archive)
                text += QStringLiteral("\nПри сохранении вы затрёте предыдущие рабочие настройки.") +
                        QStringLiteral("\n                      Продолжить выполнение ?");
            else
                text += QStringLiteral("\n             Сохранить конфигурацию ?");
            // With ask false and askArchive true, plain edits are saved without a question and
            // just an archive difference brings one up.
            if (ask || (askArchive && archive)) {
                const auto answer = uikit::dialogs().messageBox(
                    this, QMessageBox::Information, QString(), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    edited ? QMessageBox::Yes : QMessageBox::No);
                if (answer == QMessageBox::Cancel) return false;
                // No means go on without writing; the edits stay in memory until the caller
                // replaces them.
                if (answer == QMessageBox::No) return true;
            }
        }
        Inspector()->EditApply();
        // An unnamed configuration gets its name in DoSaveAs, which calls this method again. The
        // name is no longer empty then, so the second call goes on to write and the two do not
        // loop.
        if (FileName().isEmpty()) return DoSaveAs();
        if (!ConfirmOverwriteConflict(FileName())) return false;
        Config()->SaveToFile(FileName());
        // The steps from here on belong to a completed save. If SaveToFile throws they are not
        // reached, and the earlier configuration used for the conflict comparison is kept.
        DoFreeConfigPrev();
        Inspector()->ReDraw();
        CheckFormatCfgArh(FileName(), true);
        DoUpdateMessage();
        return true;
    });
}

bool TConfigEditorControlsFrame::DoSaveAs() {
    return rtl::RunMethod(kUnit, kFrameClass, "DoSaveAs", [&] {
        uikit::SaveFileRequest req;
        req.caption = QStringLiteral("Укажите файл конфигурации для QimExchange");
        // An empty path has no folder of its own and would resolve to the process's current
        // directory, so an unnamed configuration starts in the program's folder.
        req.folder =
            FileName().isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(FileName()).absolutePath();
        req.filter = kCfgFilter;
        req.defaultSuffix = QStringLiteral("cfg");
        req.proposedName = QFileInfo(FileName()).fileName();
        const QString chosen = uikit::dialogs().saveFileName(this, req);
        if (chosen.isEmpty()) return false;
        // Saving over the editor's own file needs no confirmation here. Absolute paths are
        // compared, so a relative and a full spelling of the same file match. Declining ends the
        // command; the file dialog is not opened again.
        if (QFileInfo::exists(chosen) &&
            QFileInfo(chosen).absoluteFilePath() != QFileInfo(FileName()).absoluteFilePath()) {
            if (uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"),
                                            QStringLiteral("Такой файл уже существует, заменить ?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return false;
        }
        // A save that fails or is refused leaves the editor on the file it had: the edits stay
        // to be saved there (or elsewhere), and the file that was not written is not taken.
        const QString before = FileName(), configBefore = Config()->FileName();
        const int conflictBefore = LoadedConflict();
        const auto stay = [&] {
            SetFileName(before);
            Config()->SetFileName(configBefore);
            SetLoadedConflict(conflictBefore);
        };
        // The conflict noted at loading belongs to the file that was loaded, so it is dropped for
        // a different target. The test must come before SetFileName, which would make both paths
        // equal.
        if (QFileInfo(chosen).absoluteFilePath() != QFileInfo(FileName()).absoluteFilePath()) ClearLoadedConflict();
        SetFileName(chosen);
        Config()->SetFileName(chosen);
        bool saved = false;
        try {
            // The name must be set by now, both in the frame and in the configuration, because
            // DoSave takes its target from FileName().
            saved = DoSave(false, false);
        } catch (...) {
            stay();
            throw;
        }
        // A refusal comes back as false and not as an exception, so it needs its own return to the
        // old names and conflict.
        if (!saved) stay();
        return saved;
    });
}

bool TConfigEditorControlsFrame::DoClose() {
    return rtl::RunMethod(kUnit, kFrameClass, "DoClose", [&] { return DoSave(true, true); });
}

bool TConfigEditorControlsFrame::DoOpen() {
    return rtl::RunMethod(kUnit, kFrameClass, "DoOpen", [&] {
        // Unsaved changes are settled before the file dialog opens. If the user then picks no
        // file, the current configuration is still loaded, with any edits that were not saved.
        if (!DoClose()) return false;
        const QString folder = FileName().isEmpty() ? QString() : QFileInfo(FileName()).absolutePath();
        const QString chosen = uikit::dialogs().openFileName(
            this, QStringLiteral("Выберите файл конфигурации для QimExchange"), folder, kCfgFilter);
        if (chosen.isEmpty()) return false;
        DoOpenConfig(chosen);
        DoUpdateMessage();
        return true;
    });
}

// A blank name or a file that does not exist gives a new, empty configuration and no error.
// Unsaved edits are not asked about; a caller that cares about them goes through DoClose first.
void TConfigEditorControlsFrame::DoOpenConfig(const QString& fileName) {
    rtl::RunMethod(kUnit, kFrameClass, "DoOpenConfig", [&] {
        if (!fileName.trimmed().isEmpty() && QFileInfo::exists(fileName))
            Load(fileName);
        else
            DoNew();
    });
}

void TConfigEditorControlsFrame::DoNew() {
    rtl::RunMethod(kUnit, kFrameClass, "DoNew", [&] {
        // The whole reset runs as one Update, with DoUpdate last, once the names, the conflict and
        // the earlier configuration are cleared. The name is held in two places, the frame and the
        // configuration, and both must be emptied.
        Update([this] {
            SetFileName(QString());
            ClearLoadedConflict();
            Config()->Clear();
            Config()->SetFileName(QString());
            DoFreeConfigPrev();
            DoUpdate();
        });
    });
}

void TConfigEditorControlsFrame::DoUpdateFileName() {
    // Before the constructor has made the label there is nothing to fill; it makes the first call
    // itself at its end. The guards in the methods below serve the same purpose.
    if (!lbFileName) return;
    lbFileName->setText(FileName());
    StatusBar->setToolTip(QStringLiteral("Имя файла конфигурации: %1").arg(FileName()));
}

void TConfigEditorControlsFrame::DoUpdateVersion() {
    if (!lbConfigVersion) return;
    const QFontMetrics fm(StatusBar->font());
    const QString v = Config()->Version();
    // The width is fixed, so it is measured again whenever the version changes. A text 30 pixels
    // wide gives max(50, 40) = 50, one of 72 gives 82.
    lbConfigVersion->setFixedWidth(std::max(50, fm.horizontalAdvance(v) + 10));
    lbEditorVersion->setFixedWidth(std::max(50, fm.horizontalAdvance(TConfig::TrueVersion()) + 10));
    lbConfigVersion->setText(v);
    lbConfigVersion->setToolTip(v.trimmed().isEmpty() ? QStringLiteral("Версия конфигурации в файле не указана")
                                                      : QStringLiteral("Версия конфигурации: %1").arg(v));
    lbEditorVersion->setText(TConfig::TrueVersion());
    lbEditorVersion->setToolTip(QStringLiteral("Версия редактора файлов конфигурации: %1").arg(TConfig::TrueVersion()));
}

void TConfigEditorControlsFrame::DoUpdateDblClickDropDownAutoChoice() {
    if (!aListAutoSelect) return;
    aListAutoSelect->setChecked(DblClickDropDownAutoChoice());
    aListAutoSelect->setText(DblClickDropDownAutoChoice() ? QStringLiteral("Автовыбор значений из списка")
                                                          : QStringLiteral("Выбор значений из списка"));
    ImageList.Assign(aListAutoSelect, DblClickDropDownAutoChoice() ? 23 : 22);
}

void TConfigEditorControlsFrame::DoUpdateRowSize() {
    if (!aRowSizeSmall) return;
    // The two actions are not in a QActionGroup, so both marks are set here from the one stored
    // size; that keeps a single one checked.
    aRowSizeSmall->setChecked(RowSize() == rsSmall);
    aRowSizeMedium->setChecked(RowSize() == rsMedium);
}

void TConfigEditorControlsFrame::DoUpdateLightNoDefaultValues() {
    if (!aLightNoDef) return;
    aLightNoDef->setChecked(LightNoDefaultValues());
    // Pictures 27 and 28 show the switch on and off. The picture follows the stored setting, the
    // same source as the check mark.
    ImageList.Assign(aLightNoDef, LightNoDefaultValues() ? 27 : 28);
}

} // namespace dorvex
