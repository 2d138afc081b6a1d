#pragma once
// Configurations as the shell and the document windows find and read them:
// reading one configuration into name=value lines, the scan of the
// configuration folder by kind, the check and restore against the folder's
// archive, the one routine through which a configured script function is
// called, and the hooks that let the configuration editor run scripts.

#include "rtl/StringList.h"
#include "rtl/Variant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace qimexch {

// The parameters the shell reads.
extern const QString cfgKindParam;     // "Идентификатор конфигурации"
extern const QString cfgNameParam;     // "Наименование конфигурации"
extern const QString cfgShortCutParam; // "Горячая клавиша"
extern const QString cfgModuleParam;   // "Исполняемый модуль"
extern const QString cfgProcParam;     // "Процедура"

// The configuration kinds.
namespace kind {
extern const QString MainLoad, PlatPor, ExpSchedule, PayDetail, PayDetailLine, RequestOrder, ReturnOrder,
    CancelReqOrder, AubucashRequest, PayDetailLineAubu, TargetGrantOper, AubuUnspentFundsDecode, FsScript, FsScriptMenu;
}

// Empties list and appends the values of the configuration file (name=value
// lines, tree order). A missing file gives an empty list; a file that cannot
// be parsed raises under the routine's header.
void GlobalGetConfigFromFile(const QString& fileName, rtl::TStringList& list);

// One configuration found by a scan: display name and file travel together
// (a display name may hold "=").
struct TConfigEntry {
    QString Name;
    QString FileName;
    QString ShortCut; // "Горячая клавиша" trimmed, "...." when none
};
using TConfigList = std::vector<TConfigEntry>;

// The configurations of a kind under DirConfig, files of a folder before its
// subfolders. A file that cannot be read is skipped: it is written to the
// program log and its message added to warnings (when given); the scan goes on.
TConfigList GlobalGetConfigsByKind(const QString& kind, QStringList* warnings = nullptr);
// While one lives, every scan of the same folder uses one walk of it (a
// refresh asks for every kind in a row).
class TConfigScanScope {
public:
    TConfigScanScope();
    ~TConfigScanScope();
    TConfigScanScope(const TConfigScanScope&) = delete;
    TConfigScanScope& operator=(const TConfigScanScope&) = delete;
};
// Forgets the values the scans keep per file (they are read again when a
// file's time or size changes anyway).
void ClearConfigScanCache();
// How many configuration files the scans have parsed (diagnostics).
int ConfigFilesParsed();

// False when the archive of the file's folder says the file's values differ
// from the archived ones, or the archive lists the file and it is gone.
bool GlobalCheckFormatCfgArh(const QString& fileName);
void GlobalRestoreFormatCfgArh(const QString& fileName);

// Calls a function of the module loaded in the global interpreter. The
// ignore list of server errors and the server-call trace are emptied before
// and after the call, whatever happens.
rtl::Variant ProcFScriptCallFunction(const QString& functionName, const rtl::Variant& args);

// ---- configuration editor hooks --------------------------------------------

// What the shell needs of the configuration editor window (its own library
// provides it; until then tests install a double).
class IConfigEditorExch {
public:
    virtual ~IConfigEditorExch();
    virtual QWidget* Window() = 0;
    virtual void SetFullMode(bool on) = 0;
    virtual void SetDevelopMode(bool on) = 0;
    virtual void SetRunScriptByConfig(bool on) = 0;
    virtual void LoadFileAndOpen(const QString& fileName, bool modal) = 0;
    virtual void LoadFileAndOpenEx(const QString& fileName) = 0;
    virtual bool SaveFile() = 0;
    // Asks the window to close as the user would (unsaved edits asked
    // about); false when it stays.
    virtual bool Close() = 0;

    // Events the shell fills in; the editor raises OnEditorDestroy when its
    // window goes away.
    std::function<void()> OnEditorDestroy;
    std::function<rtl::Variant(const QString& functionName, const rtl::Variant& args)> OnCallScript;
    std::function<bool(const QString& moduleFile, const QString& functionName)> OnLoadScript;
    std::function<bool(const QString& configFile)> OnRunScriptByConfig;
};

// Makes an editor window owned by the application (null: no editor available).
using TConfigEditorFactory = std::function<IConfigEditorExch*()>;
void SetConfigEditorFactory(TConfigEditorFactory factory);
bool ConfigEditorAvailable();

// The one editor while it exists.
IConfigEditorExch* ConfigEditorExch();
// False when the editor exists already; otherwise makes it with the modes of
// the developer window's boxes and the four hooks below, and returns true.
// Raises when no editor is available.
bool CreateConfigEditor();

// The hooks (callable directly).
struct THookUnlinkFmEditConf {
    static rtl::Variant CallScript(const QString& functionName, const rtl::Variant& args);
    static bool LoadScript(const QString& moduleFile, const QString& functionName);
    static bool RunScriptByConfig(const QString& configFile);
    static void Unlink();
};

} // namespace qimexch
