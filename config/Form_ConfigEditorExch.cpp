/*
 * Builds the editor window around one TConfigEditorControlsFrame, which holds the configuration
 * and its commands; the window puts those commands into menus and tool bars and answers the
 * frame's callbacks. In both script protocols the values go into an XML document, loadAndCall
 * hands it to a module through the host events, and the answer is read from the same document.
 * Closing asks the frame's CanClose unless the question was put already. Placement and display
 * settings are loaded at the first showing and saved on closing, or in the destructor if no close
 * did it.
 */
#include "Form_ConfigEditorExch.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ConfigErrors.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "support/Un_Custom.h"
#include "uikit/Dialogs.h"
#include "uikit/FormPlacement.h"
#include "uikit/PropStorage.h"
#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlDom.h"

namespace dorvex {

namespace {
const QString kCaption = QStringLiteral("Редактор конфигурации");
const QString kNotice = QStringLiteral("Значение параметров расходятся с рабочими");
// EditScriptParam finds its script module in the configuration itself, as the value of the
// parameter with this name; letter case does not matter there.
const QString kModuleParam = QStringLiteral("Исполняемый модуль");
// The function a module named by that parameter has to provide. EditReferenceParam does not use
// it: there the item names both the module and the function.
const QString kEditFunction = QStringLiteral("CfgParamEdit");

void message(QWidget* parent, const QString& text) {
    uikit::dialogs().messageBox(parent, QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, QMessageBox::Ok);
}

// The flat view as the platform's comma text.
QString commaText(const QStringList& lines) {
    rtl::TStringList list;
    for (const QString& l : lines) list.Add(l);
    return list.CommaText();
}
} // namespace

// Asks each listed window for the refresh interface and passes over those without it. The list's
// objects are cast to QWidget without a check, so it must hold nothing else.
void TConfigEditorExchForm::RefreshDocumentWindows(const QString& fileName) {
    if (!zembo::FmCustomList) return; // a host without document windows
    // A refresh may open or close windows: walk a copy of the list.
    std::vector<QPointer<QWidget>> windows;
    for (int i = 0; i < zembo::FmCustomList->Count(); ++i)
        windows.push_back(static_cast<QWidget*>(zembo::FmCustomList->Objects(i)));
    // A window destroyed by an earlier refresh leaves a null QPointer; the dynamic_cast then gives
    // null too and the entry is skipped. A window opened during the walk is not in the copy and
    // gets no call from this pass.
    for (const QPointer<QWidget>& w : windows)
        if (auto* m = dynamic_cast<zembo::IFormMaintenance_CM_REFRESHEXECUTE*>(w.data()))
            m->RefreshByConfigFile(fileName);
}

TConfigEditorExchForm::TConfigEditorExchForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ConfigEditorExchForm"));
    setWindowTitle(kCaption);
    setMinimumSize(300, 250);
    // An accepted close destroys the window. The modal branch of LoadFileAndOpen waits for exactly
    // that, and a caller must not use its pointer after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    CfgFrame = new TConfigEditorControlsFrame(this);
    MenuBar = new QMenuBar(this);
    auto* controlBar = new QHBoxLayout;
    controlBar->setContentsMargins(0, 0, 0, 0);
    controlBar->setSpacing(6);
    for (QToolBar** bar : {&ToolBarItem, &ToolBarFile, &ToolBar1}) {
        *bar = new QToolBar(this);
        (*bar)->setIconSize(QSize(16, 16));
        controlBar->addWidget(*bar);
    }
    controlBar->addStretch(1);
    PanelCheckConfig = new QLabel(this);
    // The fixed height keeps the layout from jumping while the blinking text comes and goes.
    PanelCheckConfig->setFixedHeight(24);
    PanelCheckConfig->setAlignment(Qt::AlignCenter);
    PanelCheckConfig->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelCheckConfig->setStyleSheet(QStringLiteral("color: rgb(128,0,0); font-weight: bold"));
    TimerConfig = new QTimer(this);
    TimerConfig->setInterval(900);
    // Each shot is started again by onTimer, so the text changes every 900 ms and a full on-off
    // cycle takes 1800 ms.
    TimerConfig->setSingleShot(true);
    connect(TimerConfig, &QTimer::timeout, this, [this] { onTimer(); });
    lay->addWidget(MenuBar);
    lay->addLayout(controlBar);
    lay->addWidget(PanelCheckConfig);
    lay->addWidget(CfgFrame, 1);

    aExit = new QAction(QStringLiteral("Выход"), this);
    CfgFrame->ImageList.Assign(aExit, 6);
    // The question about unsaved edits is put here, before close(). FClosingChecked tells
    // closeEvent that it was answered, so the user is not asked twice.
    connect(aExit, &QAction::triggered, this, [this] {
        if (uikit::CloseAllowed(this, [this] { return CfgFrame->CanClose(true); })) {
            FClosingChecked = true;
            close();
        }
    });
    aScriptRunner = new QAction(QStringLiteral("Запуск скрипта"), this);
    // The script works from the file on disk, so the edits are saved first. A failed or refused
    // save, or a file that does not exist afterwards, means no run.
    connect(aScriptRunner, &QAction::triggered, this, [this] {
        if (OnRunScriptByConfig && CfgFrame->Save() && QFileInfo::exists(CfgFrame->FileName()))
            OnRunScriptByConfig(CfgFrame->FileName());
    });
    auto* f = CfgFrame;
    QMenu* files = MenuBar->addMenu(QStringLiteral("Файлы"));
    files->addAction(f->aNew);
    files->addSeparator();
    files->addAction(f->aClose);
    files->addSeparator();
    files->addAction(f->aSave);
    files->addAction(f->aSaveAs);
    files->addSeparator();
    files->addAction(aExit);
    QMenu* edit = MenuBar->addMenu(QStringLiteral("Редактирование"));
    edit->addAction(f->aValueCilpboardCopy);
    edit->addAction(f->aValueClipboardPaste);
    edit->addSeparator();
    edit->addAction(f->aDefLoad);
    edit->addAction(f->aDefSave);
    edit->addAction(f->aItemDefRestore);
    edit->addSeparator();
    edit->addAction(f->aCompare);
    edit->addAction(f->aConfigPrevCompare);
    edit->addSeparator();
    edit->addAction(f->aEdit);
    QMenu* restore = MenuBar->addMenu(QStringLiteral("Рабочие параметры"));
    restore->addAction(f->aRestoreFormat);
    MenuBar->addAction(aScriptRunner);
    // SetRunScriptByConfig shows the command for hosts that want it; whether it is enabled is
    // decided separately by the idle rule below.
    aScriptRunner->setVisible(false);
    aScriptRunner->setEnabled(false);
    // the window's own enabling rule, run whenever the program falls idle
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            // A locked frame is skipped because ProtocolScope has disabled this action for the
            // length of a script, and an idle pass inside that script would enable it again. An
            // unsaved configuration has an empty file name, which is no file, so the command stays
            // disabled for it.
            if (isVisible() && CfgFrame->CloseLockCount() == 0)
                aScriptRunner->setEnabled(OnRunScriptByConfig && QFileInfo(CfgFrame->FileName()).isFile());
        });
    // The states are brought up to date as a menu opens, without relying on an idle pass having
    // run since the last change. For the working-parameter menu this slot is connected first and
    // so runs before RestoreFormatUpdate.
    for (QMenu* m : {files, edit, restore}) connect(m, &QMenu::aboutToShow, f, [f] { f->UpdateActions(); });
    // the working-parameter command shows the archive state of this very moment
    connect(restore, &QMenu::aboutToShow, f, [f] { f->RestoreFormatUpdate(); });
    auto* rowSizeMenu = new QMenu(this);
    rowSizeMenu->addAction(f->aRowSizeSmall);
    rowSizeMenu->addAction(f->aRowSizeMedium);
    f->aRowSize->setMenu(rowSizeMenu);
    ToolBarItem->addAction(f->aRowSize);
    // With InstantPopup a click on the button opens the row-size menu at once; aRowSize itself
    // only carries the menu.
    if (auto* b = qobject_cast<QToolButton*>(ToolBarItem->widgetForAction(f->aRowSize)))
        b->setPopupMode(QToolButton::InstantPopup);
    // a null entry stands for a separator
    auto fill = [](QToolBar* bar, std::initializer_list<QAction*> actions) {
        for (QAction* a : actions)
            if (a)
                bar->addAction(a);
            else
                bar->addSeparator();
    };
    fill(ToolBarFile, {f->aNew, f->aOpen, nullptr, f->aSave, f->aSaveAs, nullptr, f->aClose, nullptr, aExit});
    fill(ToolBar1, {f->aDefLoad, f->aDefSave, f->aItemDefRestore, nullptr, f->aCompare, f->aCompareArh,
                    f->aConfigPrevCompare, nullptr, f->aEdit});

    // Locking hides the notice and stops its timer. Unlocking only clears the text: the panel
    // comes back when onArhiveRestoreUpdate(true) is next called, and then starts from the blank
    // phase.
    f->OnLockControls = [this] {
        PanelCheckConfig->hide();
        TimerConfig->stop();
    };
    f->OnUnLockControls = [this] { PanelCheckConfig->clear(); };
    f->OnArhiveRestoreUpdate = [this](bool change) { onArhiveRestoreUpdate(change); };
    f->OnUpdateMessage = [this] { RefreshDocumentWindows(CfgFrame->FileName()); };
    f->OnExecuteScript = [this](const QString& name, QString& value) { return EditScriptParam(name, value); };
    f->OnExecuteScriptEx = [this](TCfgItem* item) { return EditReferenceParam(item); };
    // Starts with the notice hidden and the timer stopped, until the frame reports a difference.
    onArhiveRestoreUpdate(false);
    f->SetActionCtrlEEnabled(true);
    resize(640, 520);
    PropStorageEh = new uikit::TPropStorageEh(this);
    PropStorageEh->Section = objectName();
    // Hint is stored along with the geometry because the window's tool tip carries the display
    // settings text during loading and saving; without it in this list those settings would not be
    // kept.
    PropStorageEh->StoredProps = {QStringLiteral("<P>.Height"),     QStringLiteral("<P>.Hint"),
                                  QStringLiteral("<P>.Left"),       QStringLiteral("<P>.PixelsPerInch"),
                                  QStringLiteral("<P>.Top"),        QStringLiteral("<P>.Width"),
                                  QStringLiteral("<P>.WindowState")};
}

// The frame is a child widget and still exists in this body, so its settings can be read here.
// FPlacementLoaded is still set only if no accepted close has saved the placement. An exception
// must not leave a destructor, so a failed save is logged.
TConfigEditorExchForm::~TConfigEditorExchForm() {
    TimerConfig->stop();
    if (FPlacementLoaded) {
        try {
            savePlacement(); // a window closed with the program
        } catch (const std::exception& e) { qWarning("%s", e.what()); }
    }
    if (OnUnlink) OnUnlink(this);
}

// Borrows the tool tip as the channel for the display settings and returns the text found there.
// The tip is emptied first, so a store without a saved hint yields an empty string and not the
// window's own tip, which is put back at the end.
QString TConfigEditorExchForm::loadPlacement() {
    FPlacementLoaded = true;
    const QString hint = toolTip();
    setToolTip(QString());
    PropStorageEh->LoadProperties();
    const QString settings = toolTip();
    setToolTip(hint);
    return settings;
}

// The reverse of loadPlacement: the settings text stands in the tool tip only while the properties
// are written. The real tip returns on both paths, and a failure is passed on to the caller.
void TConfigEditorExchForm::savePlacement() {
    const QString hint = toolTip();
    setToolTip(DisplaySettings());
    try {
        PropStorageEh->SaveProperties();
    } catch (...) {
        setToolTip(hint);
        throw;
    }
    setToolTip(hint);
}

// Placement is loaded before the base class shows the window, so it appears where it was left. The
// display settings wait until after the showing. Later calls, such as hiding and showing again, go
// straight to the base class.
void TConfigEditorExchForm::setVisible(bool visible) {
    const bool first = visible && !FPlacementLoaded;
    const QString settings = first ? loadPlacement() : QString();
    QWidget::setVisible(visible);
    // after the layout gave the grid its width, which bounds the delimiter
    if (first) ApplyDisplaySettings(settings);
}

void TConfigEditorExchForm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) uikit::PlaceMaximized(this);
}

void TConfigEditorExchForm::onArhiveRestoreUpdate(bool change) {
    PanelCheckConfig->setVisible(change);
    if (change) {
        // A running timer is left alone. Restarting it on each report would put off the next shot:
        // with a report every 500 ms, the 900 ms would never run out and the notice would not
        // blink.
        if (!TimerConfig->isActive()) TimerConfig->start();
    } else {
        TimerConfig->stop();
    }
}

void TConfigEditorExchForm::onTimer() {
    TimerConfig->stop();
    if (QCoreApplication::closingDown()) return;
    // The text itself is the blink state. The panel is shown empty at first, so the notice appears
    // after the first 900 ms, goes after the second, and so on.
    PanelCheckConfig->setText(PanelCheckConfig->text().isEmpty() ? kNotice : QString());
    TimerConfig->start();
}

// Loads the file before the window is shown. A modal call returns only when the window is gone; a
// plain one returns at once with the window brought to the front.
void TConfigEditorExchForm::LoadFileAndOpen(const QString& fileName, bool modal) {
    CfgFrame->Load(fileName);
    CfgFrame->RestoreFormatUpdate();
    if (modal) {
        setWindowModality(Qt::ApplicationModal);
        show();
        // The local loop ends on destroyed, which follows a close because of WA_DeleteOnClose.
        // Nothing after exec() may touch a member: the object no longer exists. Merely hiding the
        // window would leave the loop running.
        QEventLoop loop;
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        show();
        raise();
        activateWindow();
    }
}

// For a window already in use: the present configuration is saved first, and if Save returns false
// it stays loaded and the new file is not opened.
void TConfigEditorExchForm::LoadFileAndOpenEx(const QString& fileName) {
    if (CfgFrame->Save()) LoadFileAndOpen(fileName, false);
}

bool TConfigEditorExchForm::SaveFile() { return CfgFrame->CanClose(true); }

void TConfigEditorExchForm::closeEvent(QCloseEvent* e) {
    // a check that fails (a value the file cannot hold) keeps the window and its edits
    // asked already by the Exit action, or by the program's way out that asked every window
    if (!FClosingChecked && !uikit::CloseAsked() &&
        !uikit::CloseAllowed(this, [this] { return CfgFrame->CanClose(true); })) {
        e->ignore();
        return;
    }
    // The answer counts for one close only; if the window is kept and closed again, the question
    // is put anew.
    FClosingChecked = false;
    e->accept();
    if (FPlacementLoaded) {
        savePlacement();
        FPlacementLoaded = false; // saved once
    }
}

void TConfigEditorExchForm::keyPressEvent(QKeyEvent* e) {
    // Escape goes through close(), so closeEvent still asks about unsaved edits. With Shift, Ctrl
    // or Alt held the key takes the usual path.
    if (e->key() == Qt::Key_Escape && !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Reports each refusal to the user itself, so callers only return. path is meant for use only
// after a true result.
bool TConfigEditorExchForm::resolveModule(const QString& module, QString& path) {
    // A configuration names its script modules relative to its own folder; an
    // unsaved configuration, an absolute path or a way out of the folder is refused.
    const QString text = module.trimmed();
    const QString fileName = CfgFrame->FileName();
    if (fileName.isEmpty()) {
        message(this, QStringLiteral("Конфигурация не сохранена: исполняемый модуль \"%1\" не может быть найден.\r\n"
                                     "Сохраните конфигурацию и повторите действие.")
                          .arg(text));
        return false;
    }
    // Backslashes become slashes before the checks, so that "..\x" splits into ".." and "x" and is
    // refused like "../x" on a platform where the backslash is an ordinary character.
    QString rel = text;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // QDir knows only the absolute paths of the platform it runs on, so a drive letter is looked
    // for as well: "C:\m" becomes "C:/m", whose second character is a colon.
    const bool absolute = QDir::isAbsolutePath(rel) || (rel.size() > 1 && rel.at(1) == QLatin1Char(':'));
    // Whole segments are compared: "a/../b" is refused, while "a..b/c" passes, as neither of its
    // segments is exactly "..".
    if (absolute || rel.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        message(this, QStringLiteral("Исполняемый модуль \"%1\" должен находиться в папке конфигурации.").arg(text));
        return false;
    }
    // Built on the configuration's folder and not on the current directory, which need not be the
    // same.
    path = QFileInfo(fileName).absolutePath() + QLatin1Char('/') + rel;
    if (!QFileInfo::exists(path)) {
        message(this, QStringLiteral("Файл скрипта \"%1\" не найден.").arg(path));
        return false;
    }
    return true;
}

// Loads the module, calls the function with the document; true when the
// script's answer says to read the document back.
bool TConfigEditorExchForm::loadAndCall(const QString& module, const QString& function, xmldom::Document& doc) {
    // The steps run in a fixed order: find the file, check it, load it, call it. A step that fails
    // returns false, and the callers then leave the configuration's values as they were.
    QString path;
    if (!resolveModule(module, path)) return false;
    // the configuration names the module and hands it its values: both are
    // run only from files no one but this user and root can change
    try {
        // Both checks come before OnLoadScript, so a refused file is never handed to the script
        // engine. The refusal arrives as an exception and is shown as a message.
        if (!CfgFrame->FileName().isEmpty())
            rtl::CheckCodeFileTrusted(CfgFrame->FileName(), QStringLiteral("Файл конфигурации"));
        rtl::CheckCodeFileTrusted(path, QStringLiteral("Исполняемый модуль"));
    } catch (const rtl::Exception& e) {
        message(this, e.Message());
        return false;
    }
    // A host that set no loader gets the same message as a module without the function.
    if (!OnLoadScript || !OnLoadScript(path, function)) {
        message(this,
                QStringLiteral("В исполняемом модуле \"%1\" не найдена подпрограмма \"%2\".").arg(path, function));
        return false;
    }
    if (!OnCallScript) return false;
    // The callers read the answer from their own nodes of doc after this returns, so the variant
    // has to refer to the same document and not to a copy.
    const rtl::Variant r = OnCallScript(function, rtl::VarArrayOf({xmldom::DocumentToVariant(doc)}));
    // The answer is inverted: a script that returns False asks for the document to be read back,
    // and one that returns True ends the exchange with nothing applied.
    return !rtl::VarNot(r).ToBoolean();
}

namespace {
// Freezes the frame's commands and the window's own while a script runs
// (the idle updates leave a locked frame alone).
struct ProtocolScope {
    TConfigEditorControlsFrame* f;
    QList<std::pair<QAction*, bool>> frozen; // each action and whether it was enabled
    // Records every state before changing it. An action must not be given twice: its second record
    // would say "disabled", and the destructor, restoring in the same order, would leave it so.
    ProtocolScope(TConfigEditorControlsFrame* frame, std::initializer_list<QAction*> own) : f(frame) {
        f->LockControls();
        for (const QList<QAction*>& actions : {frame->actions(), QList<QAction*>(own)})
            for (QAction* a : actions) {
                frozen.append({a, a->isEnabled()});
                a->setEnabled(false);
            }
    }
    // Runs on early returns and exceptions too, so no path leaves the commands frozen. An error
    // from unlocking is swallowed because this may run while another exception is under way.
    // UpdateActions comes last, since the recorded states may no longer fit the values the script
    // has set.
    ~ProtocolScope() {
        for (const auto& [a, enabled] : frozen) a->setEnabled(enabled);
        try {
            f->UnLockControls();
        } catch (...) {}
        f->UpdateActions();
    }
};
} // namespace

// Lets the configuration's module edit one value. True means that paramValue itself changed; other
// parameters set by the script are written to the frame directly and do not affect the result.
bool TConfigEditorExchForm::EditScriptParam(const QString& paramName, QString& paramValue) {
    ProtocolScope scope(CfgFrame, {aExit, aScriptRunner});
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("EDITPARAMS"));
    doc.appendChild(root);
    QStringList flat;
    CfgFrame->Config()->ValuesToStrings(flat);
    root.setAttribute(QStringLiteral("PARAM_EDITOR"), QStringLiteral("cfg"));
    root.setAttribute(QStringLiteral("PARAM_EDIT"), paramName);
    root.setAttribute(QStringLiteral("PARAM_VALUE"), paramValue);
    root.setAttribute(QStringLiteral("INI_FILE"), CfgFrame->FileName());
    root.setAttribute(QStringLiteral("CONFIG"), commaText(flat));
    QString module;
    for (const QString& line : flat) {
        const int eq = line.indexOf(QLatin1Char('='));
        // The line is split at its first "=", so a value may contain more of them: "N=a=b" has the
        // name "N" and the value "a=b". The first line with the name decides, even when its value
        // is empty.
        if (eq >= 0 && line.left(eq).compare(kModuleParam, Qt::CaseInsensitive) == 0) {
            module = line.mid(eq + 1).trimmed();
            break;
        }
    }
    if (module.isEmpty()) return false;
    if (!loadAndCall(module, kEditFunction, doc)) return false;
    const QString newValue = root.getAttribute(QStringLiteral("PARAM_VALUE"));
    // Compared before paramValue is overwritten, as the old value is lost after that.
    const bool changed = newValue != paramValue;
    paramValue = newValue;
    bool any = false;
    for (xmldom::Node child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Children with other names are passed over, and only the first PARAM_VALUES is read.
        // Inside it each node has to be an element: a text node there raises an error instead of
        // being skipped.
        if (child.nodeName() != QLatin1String("PARAM_VALUES")) continue;
        for (xmldom::Node v = child.firstChild(); !v.isNull(); v = v.nextSibling()) {
            if (v.nodeType() != xmldom::NODE_ELEMENT)
                throw rtl::Exception(
                    QStringLiteral("Элемент \"PARAM_VALUES\" содержит узел, не являющийся элементом."));
            // |= calls SetParamValue for every pair. With || the calls would stop after the first
            // one that returned true. The grid is redrawn once, after the loop.
            any |= CfgFrame->SetParamValue(v.getAttribute(QStringLiteral("NAME")),
                                           v.getAttribute(QStringLiteral("VALUE")));
        }
        break;
    }
    if (any) CfgFrame->Inspector()->ReDraw();
    return changed;
}

// Runs the module and function named by the item. The script gets either the whole configuration
// or only this item with its sub-items.
bool TConfigEditorExchForm::EditReferenceParam(TCfgItem* item) {
    ProtocolScope scope(CfgFrame, {aExit, aScriptRunner});
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("PARAMS"));
    doc.appendChild(root);
    QStringList lines;
    if (item->GetParamScriptFullExch()) {
        CfgFrame->Config()->ValuesToStrings(lines);
    } else {
        try {
            std::function<void(const TCfgItem*)> visit = [&](const TCfgItem* it) {
                // An item without an Id goes under its caption. The walk puts a parent before its
                // children: an item "A" with value 1 and an unnamed child captioned "b" with value
                // 2 gives "A=1", "b=2".
                const QString key = it->Id().trimmed().isEmpty() ? it->Caption() : it->Id();
                lines << key + QLatin1Char('=') + StrToStrXml(it->Value());
                for (const auto& sub : *it->Items()) visit(sub.get());
            };
            visit(item);
        } catch (...) { rtl::RaiseLocated(rtl::RoutineHeader(QStringLiteral("GetConfigItem_"))); }
    }
    root.setAttribute(QStringLiteral("INI_FILE"), CfgFrame->FileName());
    root.setAttribute(QStringLiteral("CONFIG"), commaText(lines));
    const QString module = item->GetParamRefScript();
    const QString function = item->GetParamRefSubroutine();
    if (module.isEmpty() || function.isEmpty()) return false;
    if (!loadAndCall(module, function, doc)) return false;
    bool any = false;
    try {
        for (xmldom::Node child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.nodeType() != xmldom::NODE_ELEMENT)
                throw rtl::Exception(QStringLiteral("Элемент \"PARAMS\" содержит узел, не являющийся элементом."));
            // The tag is matched in any letter case, and only the first RESULT counts. Its
            // attributes are the answer: the name is the parameter, the value its new text,
            // decoded by StrXmlToStr.
            if (child.nodeName().toUpper() != QLatin1String("RESULT")) continue;
            const xmldom::NamedNodeMap attrs = child.attributes();
            // the names first: setting values may not disturb the walk
            std::vector<std::pair<QString, QString>> pairs;
            for (int i = 0; i < attrs.length(); ++i)
                pairs.emplace_back(attrs.item(i).nodeName(), StrXmlToStr(attrs.item(i).nodeValue()));
            for (const auto& [name, value] : pairs) any |= CfgFrame->SetParamValue(name, value);
            break;
        }
    } catch (...) { rtl::RaiseLocated(rtl::RoutineHeader(QStringLiteral("GetConfig_"))); }
    if (any) CfgFrame->Inspector()->ReDraw();
    // The result does not depend on the script: whatever it changed has been set through
    // SetParamValue already, and there is no single new value to hand back.
    return false;
}

QString TConfigEditorExchForm::DisplaySettings() const {
    // ApplyDisplaySettings reads these same names, so both must change together. The row size is
    // stored as the enumerator's number and read back as 0 for rsSmall, anything else for
    // rsMedium.
    return QStringLiteral("Delimiter=%1\r\nRowSize=%2\r\nLightNoDef=%3\r\n")
        .arg(CfgFrame->DelimiterSetting())
        .arg(int(CfgFrame->RowSize()))
        .arg(CfgFrame->LightNoDefaultValues() ? 1 : 0);
}

// Takes what it understands and leaves the rest at its present setting: a line without "=", with a
// value that is no integer or with an unknown name is skipped. "RowSize = 1" sets rsMedium,
// "RowSize=x" does nothing, and an empty text changes nothing.
void TConfigEditorExchForm::ApplyDisplaySettings(const QString& text) {
    const QStringList lines = text.trimmed().split(QRegularExpression(QStringLiteral("\r?\n")));
    for (const QString& line : lines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        bool ok = false;
        const int v = line.mid(eq + 1).trimmed().toInt(&ok);
        if (!ok) continue;
        const QString name = line.left(eq).trimmed();
        if (name == u"Delimiter")
            CfgFrame->SetDelimiterPos(v);
        else if (name == u"RowSize")
            CfgFrame->SetRowSize(v == 0 ? rsSmall : rsMedium);
        else if (name == u"LightNoDef")
            CfgFrame->SetLightNoDefaultValues(v != 0);
    }
}

} // namespace dorvex
