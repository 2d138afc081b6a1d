#pragma once
// The main window: a strip across the top of the screen with the main menu,
// an optional tool bar and an optional status bar (the owner organisation).
// One action per document window type, shown when the configuration folder
// has configurations of its kind; menus of additional scripts built from the
// folder; service actions; the automatic runs of the command line.

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;
class QToolBar;

namespace registry {
class RegistryError;
}

namespace qimexch {

// The configuration-folder chooser as the main window calls it: given the
// current folder and whether to open the new-folder page, returns whether the
// user confirmed, the chosen folder and the force flag ("Перерегистрироваться").
// The chooser's own library installs it; without one a plain folder choice is used.
using TChangeDirDialog = std::function<bool(const QString& current, bool newFolderPage, QString& chosen, bool& force)>;
void SetChangeDirDialog(TChangeDirDialog dialog);
TChangeDirDialog ChangeDirDialog();

// The bound owner organisation's id (decimal text), empty when none.
extern QString& OrgPacketNumber;

// What the automatic runs ended with: 0, or a code of ExitCodes.h after an
// error (the program exits with it).
int AutomaticExitCode();
void SetAutomaticExitCode(int code);
// True while the program runs without a person: "/platpor", "/mainload",
// "/EXECSCRIPT ... /NODLG". Questions are then not asked: errors go to the
// program log and standard error.
bool AutomaticRun();
void SetAutomaticRun(bool on);
// Reports an error of an automatic run: the program log, standard error (a
// bare CR of the text becomes a line break there) and the exit code, which
// the first error of a run sets (ExitFailed unless told; ExitCodes.h).
void ReportAutomaticError(const QString& text, int exitCode = 1);
// Moves of the run whose copy onto another file system failed while its
// script went on (RenameFile answered False, MoveFile reports nothing):
// each is a failed write of an automatic run (ExitWriteFailed) and is told
// and logged once, unless told names its failed write already; a run with a
// person has them in the program log. True when an automatic run had one.
bool ReportFailedMoves(const QString& told = QString());
// A program log that could not be written during an automatic run (its lines
// are lost): told once on standard error with the file and the reason, a
// failed write of the run (ExitWriteFailed) unless it was told already as
// the run's failure. True when it was told here.
bool ReportLostProgramLog();
// The message of a settings store that could not be saved: rtl's message of
// a failed write (kept as the last one) naming the store file, for a failure
// to write it; the store's own message otherwise.
QString SettingsNotSavedText(const registry::RegistryError& error);
// A message for a terminal: what the operator reads of it, without the
// location headers of the routines it passed through (the program log keeps
// them); every CR LF and bare CR becomes a line break.
QString TerminalText(const QString& text);
// Writes text to the program log even where the log is off (what ends or
// stops an unattended run, and its technical detail, is always kept).
void LogEvenWhenOff(const QString& text);
// Work that was asked for and is left undone (a packet the script refused,
// marked documents not unloaded): a warning in the window for a person, a
// failure (ExitFailed) of an automatic run.
void ReportUnfinishedWork(QWidget* owner, const QString& text);
// A run that found nothing to unload among the marked documents: the program
// log and a message for a person; an automatic run prints it as its notice
// (standard output and the log) instead of its summary line.
void ReportNothingToUnload(QWidget* owner, const QString& text);

// Configurations a scan skipped because they could not be read (the
// warnings GlobalGetConfigsByKind collected and logged): one warning for all
// of them, in the developer window and as a message box for a person, on
// standard error in an automatic run. The main window's refresh tells every
// one (refresh true); a window's own scan tells only those the last refresh
// did not, so a file that broke since then is told once and an old one is
// not told again. Nothing when there is nothing to tell.
void WarnSkippedConfigs(QWidget* owner, const QStringList& warnings, bool refresh = false);

// The tally of a run for its summary line: packets recorded in the archive
// and their documents (the files written are counted by rtl's file writer);
// of a load, the documents made, the statement files loaded and their lines
// skipped as loaded before (-1: the load script did not say).
struct TRunTally {
    int packets = 0;
    int documents = 0;
    int files = 0;
    int skipped = -1;
    // of an unload: the files written up to its last recorded packet; a file written after it
    // (the next packet's, whose record never came) did not go out
    int filesByLastRecord = 0;
};
TRunTally& RunTally();
// The one summary line of an automatic run that did all its work, on
// standard output and in the program log: "<what>: пакетов 3, документов
// 1200, файлов 3"; of a load "<what>: файлов 50, документов 250, пропущено
// как загруженные ранее 16". Prints nothing after a failure.
void PrintAutomaticSummary(const QString& what, bool load = false);
// A line of an automatic run that ends without work and without failure
// (nothing to load), on standard output and in the program log.
void PrintAutomaticNotice(const QString& text);
// The arguments the re-login starts the program with: the command line's
// "/dir=", "/mutex=" and "/INIROOT" (the configuration folder, the lock and
// where the settings file is looked for stay the same); a new folder chosen
// by the user replaces the value of "/dir=". The session's settings file
// (settingsFile) is named by "/ini=" with an absolute path: at every user
// switch, and at a folder change where the session named it (the command
// line's "/ini=", or settingsChosen: Ctrl+I chose it).
QStringList ReLoginArguments(const QString& newFolder = QString(), const QString& settingsFile = QString(),
                             bool settingsChosen = false);
// An automatic run that ends at once because another instance holds the lock
// of that name says so (standard error and the log) and ends with ExitBusy
// (unless an earlier failure set the code).
void ReportAnotherInstance(const QString& lockName);

class TFmQimExchange : public QMainWindow {
    Q_OBJECT
public:
    explicit TFmQimExchange(QWidget* owner = nullptr);
    ~TFmQimExchange() override;

    // ---- components ----
    QMenuBar* ActionMainMenuBar;
    QWidget* Panel;
    QToolBar* ToolBar;
    QStatusBar* StatusBar;
    QTimer* Timer;
    QMenu *mUnload, *mLoad, *mArhiv, *mAdditional, *mWindows, *mService, *mOrg, *mHelp;
    QAction *ToolButtonSeparatorLoad, *ToolButtonSeparatorArhiv, *ToolButtonSeparatorCompiler;

    // The designed actions, in order (window actions first).
    const QList<QAction*>& ActionManager() const { return FActions; }
    QAction* Action(const QString& name) const; // null when there is none

    // ---- handlers ----
    void FormShow();
    void ApplicationEventsMessage();
    void aFmExecute(QAction* sender);
    void aToolBarExecute();
    void AdjustMaximizedWindows();
    void aCompilerExecute();
    void aEditConfigExecute();
    void OpenConfigEditor(const QString& fileName, bool load);
    // Closes every window of the window list once all agreed; false when
    // one refused (every window stays open).
    bool aWindowsCloseExecute();
    void aReLoginExecute();
    // Closes every window, gives the locks up and starts the program again
    // (in folder, when given: stored first for the new program).
    void restartIn(const QString& folder);
    // The session ends (how: the signal, in words): the program ends as
    // by a close of this window, with its questions; an unattended run under
    // way ends its packet first. The program log says how the program ended.
    void EndSession(const QString& how);
    // The desktop's logout asks (its save request): every window is asked as
    // by a close, nothing closes; true when all agreed. The program then
    // waits for the session manager's Die (EndAsked), and a logout another
    // program cancels leaves it with everything it holds.
    bool AskEnd(const QString& how);
    // The session manager's Die after the windows agreed: they close without
    // a second question and the program ends.
    void EndAsked(const QString& how);
    bool RunUnderWay() const; // an unattended run is in its window's action
    // a script or an operation of the program runs, or a switch asks the windows
    bool Busy() const { return !idle() || FSwitching; }
    void ChangeConfigDir(bool newFolderPage);
    void aAboutExecute();

    // configuration folder: actions and menus
    void aRefreshConfigDirExecute();
    void AddMenuScript(const QString& name, const QString& fileName);
    void ActionEmptyExecute() {}
    void aFsScriptExecute(QAction* sender);
    void DoScriptRun(const QString& fileName);
    // Warnings of the last refresh (configuration files that were skipped).
    const QStringList& RefreshWarnings() const { return FRefreshWarnings; }

    // service actions and automatic runs
    void TimerTimer();
    void aLogFileExecute(bool fromMenu);
    void ActionMainMenuBarEnterMenuLoop();
    void aZipLogFileExecute();
    void aRestoreConfigExecute();
    void ShowOwnerOrganisation();
    void SaveOwnerOrganisation();
    void actOrgPacketNumberExecute();
    void actOrgPacketNumberClearExecute();
    void actReloginFromFileExecute();

    // The caption FormShow builds.
    QString CaptionText() const;
    // The fixed height the window keeps (menu, panel and status bar).
    int FixedHeight() const;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QAction* addAction(const QString& name, const QString& caption, const QString& shortcut = QString());
    void connectAction(QAction* a, std::function<void()> handler);
    void runAutomatic(const QString& actionName, const QString& formName, const QString& format, bool load);
    void loadStoredState();
    void saveStoredState();
    bool idle() const;
    // Asks every open window (the configuration editor, the script IDE, the
    // document windows) and closes them all, each waited for, once all
    // agreed. The first that refuses keeps every window as it is and is named
    // to the user after undone (what is not done because of it); false then.
    bool closeAllWindows(const QString& undone);
    // The asking half of closeAllWindows: every window asked, nothing closed;
    // the first that refuses is named to the user after undone, false then.
    bool askAllWindows(const QString& undone);
    // A switch (a user switch, a change of folder, a settings file chosen with
    // Ctrl+I) gives up the windows: closeAllWindows, then the session's end
    // that came while they were asked ends the program instead of the switch.
    // True when the switch may go on.
    bool closeForSwitch(const QString& undone);
    // The windows of the window list, as they are now.
    QList<QPointer<QWidget>> listedWindows() const;
    // Asks each window of the window list (nothing closes); the first that refuses, or null.
    QWidget* askListedWindows();
    // Closes the windows of the window list, asked already; the first that refuses, or null.
    QWidget* closeListedWindows();
    // Stores the configuration folder for the next start; false (the user told) when it cannot.
    bool storeConfigFolder(const QString& folder);
    // The warning in the program log and to the user.
    void warnAndLog(const QString& text);
    void setFixedHeightTo(int h);

    QList<QAction*> FActions;
    QList<QAction*> FGenerated; // actions of generated menu entries
    QStringList FRefreshWarnings;
    bool FShown = false;
    QString FEndReason;        // how the program is ending, when not by its window
    bool FSettingsChosen = false; // the session's settings file was chosen with Ctrl+I
    bool FSwitching = false;   // a switch asks the windows: the session's end waits for its answer
    bool FWindowsAsked = false; // the windows agreed already: their close asks nothing again
    void endLog(const QString& how);
};

// The window while it exists.
extern QPointer<TFmQimExchange> FmQimExchange;

} // namespace qimexch
