/*
 * Settles the configuration folder, names the program's registry key, resolves paths and cycles
 * through the open document windows. The folder is kept in the shared DirConfig: CheckDirConfig
 * fills it from the registry, the command line or a chooser, so the command line must be loaded
 * before that call. The window command reads FmCustomList, which may be null.
 */
#include "support/Un_Custom.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include "registry/Registry.h"
#include "rtl/Paths.h"
#include "support/Un_Tools.h"

namespace zembo {

IFormMaintenance_CM_REFRESHEXECUTE::~IFormMaintenance_CM_REFRESHEXECUTE() = default;

QString ProgramName() {
    // Without an application object Qt cannot give the path, so the /proc link to the running
    // executable is read. The registry key is built from this name, and a renamed executable uses
    // a different key.
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return rtl::ChangeFileExt(rtl::ExtractFileName(exe), QString());
}

QString GetDefaultRegPath(bool designedDefaults) {
    return (designedDefaults ? QStringLiteral("Software\\_") : QStringLiteral("Software\\")) + ProgramName();
}

bool CheckDirConfig(bool forceChoice) {
    const QString key = QStringLiteral("\\") + GetDefaultRegPath(false);
    {
        registry::TRegistry reg;
        DirConfig =
            reg.OpenKey(key, false) ? rtl::NormalizePath(reg.ReadString(QStringLiteral("DirConfig"))) : QString();
    }
    const rtl::TStringList& cmd = CmdLine();
    // Entry 0 is the program path. The first /dir switch wins and replaces the registry value for
    // this run.
    for (int i = 1; i < cmd.Count(); ++i) {
        if (cmd.Names(i).compare(QStringLiteral("/dir"), Qt::CaseInsensitive) == 0) {
            DirConfig = rtl::NormalizePath(cmd.ValueFromIndex(i));
            break;
        }
    }
    if (!forceChoice && !DirConfig.isEmpty() && rtl::DirectoryExists(DirConfig)) return true;

    QString chosen = DirConfig;
    // Cancelling leaves DirConfig as the registry or the switch set it.
    if (!ChooseFolder(QStringLiteral("Каталог настроек"), chosen)) return false;
    DirConfig = rtl::NormalizePath(chosen);
    if (!rtl::DirectoryExists(DirConfig)) return false;
    registry::TRegistry reg;
    if (reg.OpenKey(key, true)) reg.WriteString(QStringLiteral("DirConfig"), DirConfig);
    return true;
}

QString GetFullPath(const QString& baseFile, const QString& relativePath) {
    const QString rel = rtl::NormalizePath(relativePath);
    if (rtl::HasDrivePart(rel)) return QDir::cleanPath(rel);
    // "C:/cfg/main.xml" with "../db/a.xml" gives "C:/db/a.xml".
    const QString folder = rtl::ExtractFilePath(rtl::NormalizePath(baseFile));
    const QString combined = folder + rel;
    if (combined.isEmpty()) return combined;
    return QDir::cleanPath(combined);
}

void SetConfigToComboBox(const rtl::TStringList& list, QComboBox* comboBox) {
    if (!comboBox) return;
    QStringList names;
    for (int i = 0; i < list.Count(); ++i) names << list.Names(i);
    for (const QString& name : names)
        if (comboBox->findText(name, Qt::MatchExactly) < 0) comboBox->addItem(name);
    // Runs backwards because removing an item shifts the indexes after it.
    for (int i = comboBox->count() - 1; i >= 0; --i)
        if (!names.contains(comboBox->itemText(i))) comboBox->removeItem(i);
}

namespace {
QWidget* windowAt(int index) { return static_cast<QWidget*>(FmCustomList->Objects(index)); }

bool isActive(QWidget* w, QWidget* active, QWidget* focus) {
    if (!w) return false;
    if (w == active) return true;
    // An MDI child is not a top-level window and so is never the application's active window; its
    // area is asked instead.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        if (sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub) return true;
    return focus && w->isAncestorOf(focus);
}

void showWindow(QWidget* w) {
    if (!w) return;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) {
        if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
        sub->show();
    }
    w->show();
    w->raise();
    w->activateWindow();
}
} // namespace

void WindowNextExecute(QObject* /*sender*/) {
    if (!FmCustomList || FmCustomList->Count() == 0 || !AppEnable) return;
    QWidget* active = QApplication::activeWindow();
    QWidget* focus = QApplication::focusWidget();
    int found = -1;
    for (int i = 0; i < FmCustomList->Count(); ++i) {
        if (isActive(windowAt(i), active, focus)) {
            found = i;
            break;
        }
    }
    // With three windows, index 2 wraps to 0; when none is active the cycle also starts at 0.
    const int next = (found < 0 || found + 1 >= FmCustomList->Count()) ? 0 : found + 1;
    showWindow(windowAt(next));
}

} // namespace zembo
