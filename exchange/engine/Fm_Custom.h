// TFmCustom: the base window of every document window of the exchange.
//
// It owns what the unload, archive and load windows share: the actions, the
// window list, the configuration of the window's kind and the chosen format
// (ReadIniFile), the budget filter and the user's rights, packet numbering
// and the packet document with its server jobs, the window's own script
// scope (Move_To_Arhiv, Run_Export_Event), the unload run over the
// document-group splitter (ExecuteUnLoad) and the jump to the archive
// window, progress and status reporting and the warning that the
// configuration differs from its archived working copy.
//
// A descendant builds its components in its constructor and then calls
// FormCreate(); its FormCreate override calls the base first and then binds
// the fields of the "bound by the descendant" group (FListDataSet,
// FListGrid, ...). Names of components are their objectName, so scripts and
// other windows find them by name.
//
// Every handler that the window names with a header re-raises failures with
// the location header (module "Fm_Custom", class "TFmCustom", the method).
#pragma once

#include "exchange/engine/Un_ChoiceDataDivideToGroups.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "uikit/Dialogs.h"
#include "rtl/DateUtils.h"
#include "rtl/StringList.h"
#include "script/fsScript.h"
#include "support/Un_Custom.h"
#include "xmldom/XmlDom.h"

#include <QKeySequence>
#include <QSet>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTimer;
class QVBoxLayout;

namespace cds {
class TClientDataSet;
class TField;
} // namespace cds
namespace uikit {
class TDBGridEh;
class TPropStorageEh;
} // namespace uikit

namespace exchange {

// The configuration kinds of the document windows and the shell.
namespace kinds {
extern const QString FsScriptMenu, FsScript, PlatPorUnload, PlatPorArhivScript, MainLoad, ExpSchedule, PayDetail,
    RequestOrder, ReturnOrder, PayDetailLine, CancelReqOrder, AubucashRequest, PayDetailLineAubu, TargetGrantOper,
    AubuUnspentFundsDecode;
}

// Identifiers of the window-menu commands (the platform's system-menu ids).
enum : int { SC_RESTORE_DEFAULT = 57345, SC_FILTER_PANEL = 57346, SC_ALIGN_PANELS = 57347 };

class TFmCustom : public QWidget, public zembo::IFormMaintenance_CM_REFRESHEXECUTE, public uikit::CloseQuery {
    Q_OBJECT
public:
    // className: the window's class name ("TFmPlatPorUnload"); the component
    // name is the class name without its leading "T".
    TFmCustom(QWidget* owner, const QString& className);
    ~TFmCustom() override;

    // The class name and the names of its ancestors, most derived first.
    const QString& ClassName() const { return FClassName; }
    bool InheritsFromClass(const QString& className) const;

    // ---- components ---------------------------------------------------------
    QVBoxLayout* Layout;      // descendants add their panels below PanelCheckConfig
    QLabel* PanelCheckConfig; // the configuration warning (hidden)
    uikit::TPropStorageEh* PropStorageEh;
    std::unique_ptr<fs::TfsScript> fsCustom;
    QTimer* TimerConfig;
    QMenu* SystemMenu; // the window menu with the restore and layout commands
    QAction *aClose, *aRefresh, *aCompiler, *aExecute, *aTerminate, *aWindowShow, *aWindowNext, *aEditColumns,
        *aEditConfig, *actOpenCompilerAndLoadFile;

    // ---- fields bound by the descendant ------------------------------------
    bool FCanClose = true;
    cds::TClientDataSet* FListDataSet = nullptr;
    uikit::TDBGridEh* FListGrid = nullptr;
    QString FListIDField;              // "ID"
    QString FListDocumentIDField;      // "DOCUMENT_ID": the grid's key
    QString FListDocumentClassIDField; // "DOCUMENTCLASS_ID"
    uikit::TDBGridEh* FArhivGrid = nullptr;
    // The document dataset and grid of the unload windows whose procedures
    // read marks or versions there (payment orders: ID, DOCUMENTCLASS_ID,
    // KEYDOCID, VERSION, EXPLANATION).
    cds::TClientDataSet* FDocDataSet = nullptr;
    uikit::TDBGridEh* FDocGrid = nullptr;
    QProgressBar* FProgressBarMain = nullptr;
    QProgressBar* FProgressBar = nullptr;
    QStatusBar* FStatusBar = nullptr;
    QString FArhiveFormName;
    std::function<void(int message, const QString& text)> FOnCustomMessage;
    bool FFastUnload = false;

    // ---- configuration (ReadIniFile) ---------------------------------------
    QString FKind;
    QComboBox* FFormatComboBox = nullptr;
    QDateEdit* FDateControl = nullptr;
    qimexch::TConfigList FFormats; // name and file of each configuration of the kind
    QList<QKeySequence> FConfigList;
    rtl::TStringList FConfigValues;
    rtl::TDateTime FConfigFileDate = 0;
    QString FFormatId, FScriptFile, FScriptFunction;
    int FDocLimit = 0;
    QString FTempDir, FOutDir;
    bool FGoToArchive = false;
    bool FGoToUnloadAfterRestore = false;
    QString FSortOrder;
    bool FGroupByBudget = false;
    QString FBudgetFilter, FBudgetFilterSQLParam, FBudgetFilterParams, FBudgetFilterYear;
    int FBudgetFilterOn = 0;
    bool FRightEstimatesAll = false, FRightOrgsAll = false, FRightOrgAccountsAll = false, FRightBudgetsAll = false,
         FRightDocumentsAll = false;

    // ---- numbering and run state -------------------------------------------
    int FPacketNo = 0;
    QString FPacketBudget; // the budget the packet was numbered in
    int FDocNo = 0;
    int FDocNoMin = 1;
    int FDocNoMax = 999999999;
    QStringList FNewPackets;
    QStringList FNewPacketKeys; // the same packets as "budget|number": the archive window marks them so
    bool FPacketRecorded = false;
    // The packets Move_To_Arhiv recorded from this window (name, date and
    // number): a script may send a packet twice, and the server records it once.
    QSet<QString> FArchivedPackets;
    TDocumentGroupsSplitter* FSplitter = nullptr;
    xmldom::Document FExchQueryDoc{nullptr};
    xmldom::Node FExchQueryRoot;

    // ---- virtual operations -------------------------------------------------
    virtual void DoNextExchNumber(TDocumentGroup& sender, xmldom::Node row, int& number);
    virtual void DoExecuteDocumentPacket(TDocumentGroupsSplitter& sender, xmldom::Document packet, bool& result,
                                         int packetNoInSession, QObject* window);
    virtual QString GetFormatName() const;
    virtual void DoProgressBarMainVisible(bool show);
    virtual void DoProgressBarSet(int minimum, int maximum);
    virtual void DoProgressBarPosition(int position);
    virtual void DoStatusBarText(const QString& text);
    virtual void DoExecuteArhivate(TFmCustom* form);
    virtual bool DoExecuteUnLoad(TDocumentGroupsSplitter* splitter);
    virtual void DoRefresh(QObject* sender);
    virtual void DoActionExecute(QObject* sender);
    virtual QString ArhiveFormClassName() const;
    virtual void ReadFormatParams() {}
    virtual void CheckUserRights();
    virtual void DoAdjustLayout() {}

    // ---- life cycle and handlers --------------------------------------------
    virtual void FormCreate();
    virtual void FormShow();
    bool FormCloseQuery() const;
    bool QueryClose() override { return FormCloseQuery(); }
    void aRefreshExecute(QObject* sender);
    void aExecuteExecute(QObject* sender);
    void aTerminateExecute();
    void aEditConfigExecute();
    // idle-time enabling (every 250 ms); invokable so that an automatic run
    // brings the actions up to date before it triggers one
    Q_INVOKABLE virtual void ApplicationEventsMessage();
    void TimerConfigTimer();
    void OnComboBoxChange();
    virtual void WMSysCommand(int command);
    // Ticks the window-menu items that show a state (the filter panel).
    void UpdateWindowMenu();
    void RefreshByConfigFile(const QString& fileName) override;
    void CustomMessage(int message, const QString& text);

    // ---- checks and small operations ----------------------------------------
    bool CheckDateTimeFile();
    bool MessageBoxRestore();
    virtual void DoBeforeExecute() {}
    virtual bool DoConfirmDocCount(int count);
    // The configuration file of the chosen format (empty when none).
    QString ConfigFileName() const;
    // The window's date (the date control's date; 0 without one).
    rtl::TDateTime WindowDate() const;

    // ---- configuration, budget filter and rights -----------------------------
    void ReadIniFile(const QString& kind, QComboBox* comboBox, QDateEdit* dateControl);
    QString ConfigParameter(const QString& name) const;
    void SQL_CfgFilterBudget(rtl::VariantList& params, QString& text) const;
    void QuerySQL_CfgFilterBudget(zembo::TCustomRunQuery& query, QString& text) const;
    void QuerySQL_FilterBudgetID(zembo::TCustomRunQuery& query, const QString& oldColumn, const QString& newColumn,
                                 QString& text) const;
    void QuerySQL_ExchDateName(zembo::TCustomRunQuery& query, QString& text, rtl::TDateTime date) const;
    // True when the session's user holds the right (one server query).
    static bool UserHasRight(const QString& rightName);

    // ---- numbering, packets and archive jobs ----------------------------------
    // budget: the packet's documents' (the login's when empty)
    bool GetPackedDefinite(int docCount, int& firstDocNo, int& packetNo, const QString& budget = {});
    bool DoPacketCreate(int docCount, const QString& budget = {});
    // The splitter's packet: its numbers, once for all of its documents.
    void DoPacketExecuteDataStart(TDocumentGroupsSplitter& sender, int docCount);
    bool DoPacketOut(xmldom::Node packetRoot);
    void ReadExchPacketInfo(QObject* sender);
    void ShowPacketInfo();
    void DoGetOrgPacketNumber();
    void SetWindowPacketAttributes(xmldom::Node root, bool fastMode) const;
    void CreateExchQueryDoc();
    void ClearExchQueryDoc();
    void DoExecuteDocumentPacketEx(TDocumentGroupsSplitter& splitter);
    void DoExecuteRunScriptMode(TDocumentGroupsSplitter& splitter);
    // The archive job "move" of a packet document: the root renamed to
    // "EXCHARHIV" with action="move"; the attributes and rows unchanged. In
    // UTF-8, as it is sent.
    static QByteArray MoveToArhivJobUtf8(const xmldom::Document& packet);

    // ---- script scope and script calls -----------------------------------------
    fs::Variant CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType, const QString& methodName,
                           fs::TfsParams& params);
    // Calls the configured function (or the one named) with the document;
    // the function's result as a Boolean.
    bool CallScriptFunction(const QString& functionName, const xmldom::Document& doc, bool setMainUnit);
    // Whether the last script call was stopped by the end of the session (an unattended run): its
    // False is no answer of the script's then, neither a refusal nor an unfinished recovery, and
    // the run is said as ended by the session.
    static bool ScriptStoppedBySessionEnd() { return fs::FsTerminated && fs::EndOfRunsRequested(); }
    void FormActivate();
    // The module's name as the engine's main unit (file name without folder and extension).
    QString ScriptModuleName() const;

    // ---- unload run ---------------------------------------------------------
    void ExecuteUnLoad(QObject* sender);
    // Marked documents the last run left unloaded (not taken by a group, not
    // returned by the server, or after a refused packet).
    const QStringList& UnplacedDocuments() const { return FUnplaced; }
    // Runs an unload with the application disabled. Afterwards, also after an
    // error, `restore` puts the window back and, when the run recorded
    // packets, `refresh` reloads the list. The application is enabled again
    // whatever happens, and a refresh that fails after a failed run (a lost
    // session, say) does not hide the run's own error.
    void RunUnloadDisabled(const std::function<void()>& run, const std::function<void()>& restore,
                           const std::function<void()>& refresh);

    // Loads the module and checks that it has the configured function;
    // creates the temporary and outgoing folders; finishes what an
    // interrupted run of the format left (RecoverInterrupted).
    void PrepareScriptRun();
    // What an interrupted run of the format left (a packet recorded but not
    // yet published under its final name, the outgoing folder's lock of a
    // killed run) is finished by the script: a module with a function named
    // as the configured one followed by "Recover" gets the packet attributes
    // of the format without rows and returns True when nothing is left; it
    // may set the root's attribute FINISHED to the number of packets it
    // published. Called with the module loaded: at the start of every unload
    // run, on the user's refresh of an unload window, by an unattended run
    // that finds nothing to unload. Returns that number; raises when the
    // function fails or returns False. A module without the function: 0,
    // nothing called.
    int RecoverInterrupted();
    // The same for a run that finds nothing to unload: checks and loads the
    // module first (ModuleFault). Never raises: "error" holds the located
    // text of a failure ("module" is set when the module is at fault),
    // "packets" the packets finished.
    Q_INVOKABLE QVariantMap FinishInterruptedUnload();
    // What is said when RecoverInterrupted published packets.
    QString InterruptedRunFinishedText(int packets) const;
    // What is wrong with the configured module, for a run that has nothing
    // to do with it today: not configured, not there, does not load, or has
    // no function of the configured name (the texts name the module and the
    // function). Empty when it is fine; it is then loaded.
    Q_INVOKABLE QString ModuleFault();
    // Unload windows: the user's own refresh ("Обновить") finishes what an
    // interrupted run of the format left first, so that a window with
    // nothing to unload can publish the day's last packet too.
    virtual bool FinishesInterruptedRuns() const { return false; }
    // Creates (or finds) a document window by its registered name.
    static TFmCustom* FindOrCreateWindow(const QString& componentName);

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void AddClassName(const QString& ancestor) { FClassNames.append(ancestor); }
    void ForEachGrid(const std::function<void(uikit::TDBGridEh&)>& f);

private:
    void FinishInterruptedOnRefresh();
    // Loads the module for RecoverInterrupted outside an unload run; false
    // when none is configured or it is not there (nothing to finish).
    bool LoadModuleToRecover();
    void setupScriptScope();
    void DoGetQueryUserBudget();
    void log(const QString& text, bool newBlock = false);
    QString FClassName;
    QStringList FClassNames;
    QStringList FUnplaced;
    bool FCreated = false;
    bool FPropertiesLoaded = false;
};

// Keeps a window from being closed for the life of a scope (refreshes, mark
// reactions, restores): FCanClose is cleared, then set again.
class TCanCloseGuard {
public:
    explicit TCanCloseGuard(TFmCustom& window) : FWindow(window) { FWindow.FCanClose = false; }
    ~TCanCloseGuard() { FWindow.FCanClose = true; }
    TCanCloseGuard(const TCanCloseGuard&) = delete;
    TCanCloseGuard& operator=(const TCanCloseGuard&) = delete;

private:
    TFmCustom& FWindow;
};

// The modification time of a file as a date-time (0 when it does not exist).
rtl::TDateTime ConfigFileAge(const QString& fileName);

// The developer-log line format: text, then the value in double quotes, then the tail.
QString LogValue(const QString& text, const QString& value, const QString& tail = QString());

} // namespace exchange
