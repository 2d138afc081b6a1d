/*
 * Finds the shell's configurations, reads their values, and connects the configuration editor to
 * the script interpreter. A request by kind walks the configuration folder, takes each file's
 * parameters from a process-wide cache keyed by path, and filters the entries by their kind text;
 * inside a scan scope the walk itself is shared between requests. The editor half keeps one
 * factory and one editor pointer: the factory must be installed before an editor is made, and the
 * pointer stays set until the editor's destroy event clears it.
 */
#include "exchange/shell/Un_DorvexGlobalVar.h"

#include "QimLib/Kandri.h"
#include "config/ExchConfigClasses.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_QimExchange.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "script/fsScript.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QFileInfo>
#include <QHash>
#include <sys/stat.h>

namespace qimexch {

const QString cfgKindParam = QStringLiteral("Идентификатор конфигурации");
const QString cfgNameParam = QStringLiteral("Наименование конфигурации");
const QString cfgShortCutParam = QStringLiteral("Горячая клавиша");
const QString cfgModuleParam = QStringLiteral("Исполняемый модуль");
const QString cfgProcParam = QStringLiteral("Процедура");

namespace kind {
// A kind is matched by comparing its whole text, case included, with the value in the file.
// PayDetail is a prefix of PayDetailLine, so a prefix test would mix the two.
const QString MainLoad = QStringLiteral("Загрузка платёжных документов");
const QString PlatPor = QStringLiteral("Выгрузка платёжных поручений");
const QString ExpSchedule = QStringLiteral("Выгрузка расходных расписаний");
const QString PayDetail = QStringLiteral("Выгрузка уведомлений об уточнениях");
const QString PayDetailLine = QStringLiteral("Выгрузка уведомлений об уточнениях (строчное)");
const QString RequestOrder = QStringLiteral("Выгрузка заявок");
const QString ReturnOrder = QStringLiteral("Выгрузка заявок на возврат");
const QString CancelReqOrder = QStringLiteral("Выгрузка запросов на аннулирование заявок");
const QString AubucashRequest = QStringLiteral("Выгрузка заявок АУ/БУ");
const QString PayDetailLineAubu = QStringLiteral("Выгрузка справок-уведомлений об уточнениях АУ/БУ");
const QString TargetGrantOper = QStringLiteral("Выгрузка сведений об операциях с целевыми субсидиями");
const QString AubuUnspentFundsDecode = QStringLiteral("Выгрузка расшифровок сумм неиспользованных средств");
const QString FsScript = QStringLiteral("Дополнительные скрипты");
const QString FsScriptMenu = QStringLiteral("Дополнительные скрипты в меню");
} // namespace kind

void GlobalGetConfigFromFile(const QString& fileName, rtl::TStringList& list) {
    try {
        // Cleared before the file test, so a missing file or a failed load never leaves the
        // previous configuration's values in the caller's list.
        list.Clear();
        if (!QFileInfo(fileName).isFile()) return;
        dorvex::TConfig config;
        config.LoadFromFile(fileName);
        config.ValuesToStrings(list);
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("GlobalGetConfigFromFile"));
    }
}

// ---- the scan ----------------------------------------------------------------

namespace {

// What a scan needs of one file, kept until the file's time or size changes:
// a refresh asks for fourteen kinds and each file is parsed once.
struct TScannedFile {
    QDateTime time;
    // No real file has this size, so a fresh entry can't match in scanned() and gets parsed.
    qint64 size = -1;
    bool ok = false;
    QString error;
    QString kind, name, shortCut;
    bool hasKind = false, hasName = false;
};

// Lives as long as the process. Entries of deleted files stay until ClearConfigScanCache, which
// also sets the parse count back to zero.
struct TScanState {
    QHash<QString, TScannedFile> files;
    int parsed = 0;
};
TScanState& scanState() {
    static TScanState s;
    return s;
}

// Returns a copy, so later inserts into the hash can't disturb entries already collected by a
// walk. Failures are cached like successes: a broken file keeps its error text and isn't parsed
// again until its size or time changes.
TScannedFile scanned(const QString& path, const QFileInfo& info) {
    TScannedFile& f = scanState().files[path];
    // Size and time must both match. The last condition makes an entry with neither values nor an
    // error text, such as one whose failure gave no message, be parsed again.
    if (f.size == info.size() && f.time == info.lastModified() && (f.ok || !f.error.isEmpty())) return f;
    f = TScannedFile();
    f.time = info.lastModified();
    f.size = info.size();
    ++scanState().parsed;
    try {
        rtl::TStringList values;
        try {
            // A file removed between the listing and this read gives no values and no error; ok
            // becomes true and the missing parameters drop it quietly from each kind.
            GlobalGetConfigFromFile(path, values);
        } catch (...) { rtl::RaiseRoutine(QStringLiteral("Un_Custom"), QStringLiteral("GetConfigFromFile_")); }
        f.hasKind = values.IndexOfName(cfgKindParam) >= 0;
        f.hasName = values.IndexOfName(cfgNameParam) >= 0;
        f.kind = values.Values(cfgKindParam);
        f.name = values.Values(cfgNameParam);
        f.shortCut = values.Values(cfgShortCutParam).trimmed();
        f.ok = true;
    } catch (...) { f.error = rtl::CurrentExceptionText(); }
    return f;
}

// One file as a walk found it.
struct TWalkEntry {
    QString path;
    TScannedFile file;
};

// Each real folder is walked once, however many links lead to it: a link back up the tree
// ("sub/up -> ..") neither repeats configurations nor recurses without end.
void walk(const QString& folder, std::vector<TWalkEntry>& found, QSet<QString>& visited) {
    // The canonical path serves only to recognise a folder already seen; entries keep the path
    // they were reached by. It is empty for a folder that no longer exists, which ends this
    // branch.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || visited.contains(real)) return;
    visited.insert(real);
    QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : files) {
        // paths keep their separators as they are: a leading "//" stays
        const QString path = folder + info.fileName();
        found.push_back({path, scanned(path, info)});
    }
    const QFileInfoList dirs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // The slash is needed because paths are built by plain joining: folder "/c/" with subfolder
    // "sub" and file "b.cfg" gives "/c/sub/b.cfg".
    for (const QFileInfo& d : dirs) walk(folder + d.fileName() + u'/', found, visited);
}

void walk(const QString& folder, std::vector<TWalkEntry>& found) {
    QSet<QString> visited;
    walk(folder, found, visited);
}

// While a scan scope lives, one walk serves every kind.
struct TScanScopeState {
    int depth = 0;
    // Set after the walk even when it found nothing, so an empty folder isn't walked again for
    // every kind.
    bool taken = false;
    QString root;
    std::vector<TWalkEntry> entries;
};
TScanScopeState& scopeState() {
    static TScanScopeState s;
    return s;
}

} // namespace

TConfigScanScope::TConfigScanScope() { ++scopeState().depth; }
TConfigScanScope::~TConfigScanScope() {
    // Scopes may nest; only the end of the outermost one drops the shared walk. Its entries are
    // copies, so a file edited meanwhile still shows its old values until then.
    if (--scopeState().depth == 0) scopeState() = TScanScopeState();
}

TConfigList GlobalGetConfigsByKind(const QString& wanted, QStringList* warnings) {
    TConfigList result;
    QString folder = rtl::NormalizePath(zembo::DirConfig);
    if (folder.isEmpty()) return result;
    folder = rtl::IncludeTrailingPathDelimiter(folder);
    TScanScopeState& scope = scopeState();
    std::vector<TWalkEntry> own;
    const std::vector<TWalkEntry>* entries = &own;
    // The root is compared because DirConfig may change while a scope lives; the shared walk is
    // then replaced by one of the new folder.
    if (scope.depth > 0 && scope.taken && scope.root == folder) {
        entries = &scope.entries;
    } else {
        if (QFileInfo(folder).isDir()) walk(folder, own);
        // Outside a scope the walk stays in the local vector and ends with this call. Inside one
        // it moves into the scope, and entries must be pointed there, since own no longer holds
        // it.
        if (scope.depth > 0) {
            scope.taken = true;
            scope.root = folder;
            scope.entries = std::move(own);
            entries = &scope.entries;
        }
    }
    for (const TWalkEntry& e : *entries) {
        const TScannedFile& f = e.file;
        if (!f.ok) {
            const QString text =
                QStringLiteral("Файл конфигурации пропущен: ") + e.path + QStringLiteral("\r\n") + f.error;
            // A caller that passes one list through a series of kinds gets each broken file once,
            // in the list and in the log; without a list nothing is logged.
            if (warnings && !warnings->contains(text)) {
                try {
                    zembo::QimExchangeLog(text);
                } catch (...) {}
                warnings->append(text);
            }
            continue;
        }
        if (!f.hasKind || !f.hasName || f.kind != wanted) continue;
        result.push_back({f.name, e.path, f.shortCut.isEmpty() ? QStringLiteral("....") : f.shortCut});
    }
    return result;
}

void ClearConfigScanCache() { scanState() = TScanState(); }
int ConfigFilesParsed() { return scanState().parsed; }

bool GlobalCheckFormatCfgArh(const QString& fileName) {
    try {
        const int r = dorvex::CheckFormatCfgArh(fileName, false);
        return r != 1 && r != -3;
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("GlobalCheckFormatCfgArh"));
    }
}

void GlobalRestoreFormatCfgArh(const QString& fileName) {
    try {
        dorvex::RestoreFormatCfgArh(fileName);
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("GlobalRestoreFormatCfgArh"));
    }
}

rtl::Variant ProcFScriptCallFunction(const QString& functionName, const rtl::Variant& args) {
    try {
        zembo::_LogQueryFile(QString());
        qimlib::vIgnoreQimErrors.clear();
        // A local object, because its destructor runs on return as well as on an exception, and
        // before the catch block below adds the routine's name.
        struct Cleanup {
            ~Cleanup() {
                qimlib::vIgnoreQimErrors.clear();
                zembo::_LogQueryFile(QString());
            }
        } cleanup;
        return brisca::fsScriptCallFunction(functionName, args);
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("ProcFScriptCallFunction"));
    }
}

// ---- editor hooks ----------------------------------------------------------------

IConfigEditorExch::~IConfigEditorExch() = default;

namespace {
struct TEditorState {
    TConfigEditorFactory factory;
    // Never deleted by this unit. The editor's destroy event must lead to Unlink, or the pointer
    // would outlive the window and CreateConfigEditor would go on returning false.
    IConfigEditorExch* editor = nullptr;
};
TEditorState& editorState() {
    static TEditorState s;
    return s;
}
} // namespace

void SetConfigEditorFactory(TConfigEditorFactory factory) { editorState().factory = std::move(factory); }
bool ConfigEditorAvailable() { return bool(editorState().factory); }
IConfigEditorExch* ConfigEditorExch() { return editorState().editor; }

bool CreateConfigEditor() {
    try {
        if (editorState().editor) return false;
        if (!editorState().factory) throw rtl::Exception(QStringLiteral("Редактор настроек не установлен"));
        IConfigEditorExch* editor = editorState().factory();
        if (!editor) throw rtl::Exception(QStringLiteral("Редактор настроек не установлен"));
        editorState().editor = editor;
        editor->SetFullMode(TDebugInfoForm::CfgEditorFullMode());
        editor->SetDevelopMode(TDebugInfoForm::CfgEditorDevelopMode());
        editor->SetRunScriptByConfig(TDebugInfoForm::CfgEditorRunScriptByConfig());
        editor->OnEditorDestroy = &THookUnlinkFmEditConf::Unlink;
        editor->OnCallScript = &THookUnlinkFmEditConf::CallScript;
        editor->OnLoadScript = &THookUnlinkFmEditConf::LoadScript;
        editor->OnRunScriptByConfig = &THookUnlinkFmEditConf::RunScriptByConfig;
        return true;
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("CreateConfigEditor")); }
}

// Expects the module to be in the global interpreter already, as LoadScript leaves it. A
// configuration run started in between clears that interpreter, so the module has to be loaded
// again.
rtl::Variant THookUnlinkFmEditConf::CallScript(const QString& functionName, const rtl::Variant& args) {
    try {
        return ProcFScriptCallFunction(functionName, args);
    } catch (...) {
        rtl::RaiseMethod(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("THookUnlinkFmEditConf"),
                         QStringLiteral("CallScript"));
    }
}

bool THookUnlinkFmEditConf::LoadScript(const QString& moduleFile, const QString& functionName) {
    try {
        brisca::fsScriptLoadFromFile(moduleFile);
        return brisca::fsScript()->FindLocal(functionName);
    } catch (...) {
        rtl::RaiseMethod(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("THookUnlinkFmEditConf"),
                         QStringLiteral("LoadScript"));
    }
}

bool THookUnlinkFmEditConf::RunScriptByConfig(const QString& configFile) {
    try {
        fsExecuteByConfigFile(configFile);
        // True means only that no exception came out. A request made during another run is dropped
        // silently by fsExecuteByConfigFile and gives true as well.
        return true;
    } catch (...) {
        rtl::RaiseMethod(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("THookUnlinkFmEditConf"),
                         QStringLiteral("RunScriptByConfig"));
    }
}

void THookUnlinkFmEditConf::Unlink() { editorState().editor = nullptr; }

} // namespace qimexch
