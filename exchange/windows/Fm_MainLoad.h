// The payment-document load window: a load run hands the element MAIN to the
// configured load script, which reads the bank's statement files from the
// input folder and creates the documents through the server; afterwards the
// window re-reads its six grids (credit statement attachments on the left,
// outgoing payment orders on the right, each side split into reconciled, to
// reconcile and not yet processed) and the user reconciles them with the
// context-menu actions of TActionMainLoad, which send "DOCUMENT" calls and
// move each processed document to the grid where it now belongs.
#pragma once

#include "exchange/engine/Fm_Custom.h"

#include "cds/ClientDataSet.h"
#include "rtl/Variant.h"

#include <QStringList>

#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QToolButton;

namespace qimlib {
class TRunQuery;
}

namespace exchange {

class TFmOrgAccount;
class TFmMainLoad;

// One queued extra condition of the next grid query: a fragment beginning
// with " And " and its value (a date or a string).
class TQueryParamItem {
public:
    enum TKind { qkDateTime, qkString };
    static TQueryParamItem CreateDateTime(const QString& fragment, rtl::TDateTime value);
    static TQueryParamItem CreateString(const QString& fragment, const QString& value);
    // Appends " " + fragment to sql and the value to the query; an empty
    // fragment adds neither.
    void SubQueryParams(qimlib::TRunQuery& query, QString& sql) const;

    QString Fragment;
    TKind Kind = qkString;
    rtl::Variant Value;
};

// The one object of the load window's unit: the queue of extra query
// conditions, the user's organisation and account rights, the grid queries
// and the reconciliation actions.
class TActionMainLoad {
public:
    static TActionMainLoad& Instance();

    std::vector<TQueryParamItem> FQueryParams;
    bool FOrgsAll = false;
    bool FOrgAccountsAll = false;

    void QueryClear();
    void AddQueryParameterDateTime(const QString& fragment, rtl::TDateTime value);
    void AddQueryParameterString(const QString& fragment, const QString& value);
    QString DoSubQueryParams(qimlib::TRunQuery& query) const;
    // Runs the grid's query; the dataset's row count after it minus before.
    int RefreshGrid(uikit::TDBGridEh* grid, const QString& classList, bool emptyFirst);

    // The reconciliation run of one context-menu item (by its name).
    void Execute(QObject* item);
    // Re-reads one document into the grids of its side.
    void VisualMailLoad(const QString& documentClassId, const QString& id);
    void LocateBeforRefresh(const QString& documentClassId, const QString& id, TFmMainLoad* window,
                            cds::TClientDataSet* dataSet);

    // What the last reconciliation run did.
    struct TRunReport {
        int Processed = 0;
        QStringList Skipped; // rows left in place, with the reason
        QStringList Lost;    // marked keys that no longer located
    };
    TRunReport LastRun;

private:
    TActionMainLoad() = default;
    bool RowStep(TFmMainLoad& w, const QString& item, cds::TClientDataSet& source, uikit::TDBGridEh* target,
                 QString& skipReason);
};

class TFmMainLoad : public TFmCustom {
    Q_OBJECT
public:
    explicit TFmMainLoad(QWidget* owner);
    ~TFmMainLoad() override;

    // ---- components ----
    QFrame* PanelButton = nullptr;
    QDateEdit* Data = nullptr;
    QComboBox* ComboBox = nullptr;
    QPushButton* ButtonRefresh = nullptr;
    QPushButton* ButtonExecute = nullptr;
    QFrame* pnlFilter = nullptr;
    QLineEdit* edtOrgAccount = nullptr;
    QToolButton* spbOrgAccount = nullptr;
    QSplitter* SplitterSides = nullptr;
    QFrame* PanelKerdit = nullptr;
    QFrame* PanelDebet = nullptr;
    QSplitter* SplitterKerdit = nullptr;
    QSplitter* SplitterDebet = nullptr;
    QFrame *PanelKComplete = nullptr, *PanelKProcess = nullptr, *PanelKBegin = nullptr;
    QFrame *PanelDComplete = nullptr, *PanelDProcess = nullptr, *PanelDBegin = nullptr;
    uikit::TDBGridEh *DBGridKComplete = nullptr, *DBGridKProcess = nullptr, *DBGridKBegin = nullptr;
    uikit::TDBGridEh *DBGridDComplete = nullptr, *DBGridDProcess = nullptr, *DBGridDBegin = nullptr;
    cds::TClientDataSet CDSKComplete, CDSKProcess, CDSKBegin, CDSDComplete, CDSDProcess, CDSDBegin;
    QProgressBar* ProgressBar = nullptr;
    QStatusBar* StatusBar = nullptr;
    QTimer* Timer = nullptr;
    QMenu *DPopupMenuBegin = nullptr, *DPopupMenuProcess = nullptr, *DPopupMenuComplete = nullptr,
          *KPopupMenuBegin = nullptr;
    QAction *aDBeginCompleteOk = nullptr, *aDBeginCompleteCancel = nullptr, *aDBeginProcessOk = nullptr,
            *aDBeginProcessCancel = nullptr, *aDProcessComplete = nullptr, *aDProcessBegin = nullptr,
            *aDCompleteBegin = nullptr, *aKBeginDelete = nullptr;
    QAction* aBreak = nullptr;
    TFmOrgAccount* FmOrgAccount = nullptr;

    // ---- state ----
    QString FSearchDir;
    QString FArchiveDir;
    bool FDebitAllowed = false;
    bool FCreditAllowed = false;
    bool FLoadRunning = false;
    // Documents the script reported during the last load run ("class:id").
    QStringList FReportedDocuments;

    void ReadFormatParams() override;
    void CheckUserRights() override;
    void DoRefresh(QObject* sender) override;
    void DoActionExecute(QObject* sender) override; // the load run
    void FormShow() override;
    void ApplicationEventsMessage() override;
    void WMSysCommand(int command) override;

    // The input-folder poll: enables "Загрузить" while a file matches.
    Q_INVOKABLE void TimerTimer();
    // The files the search pattern finds: the regular files its mask
    // matches, or the one file it names.
    QStringList InputFiles() const;
    // What the last poll looked at and whether it found a file (for the
    // automatic load, which tells when there was nothing to load).
    Q_INVOKABLE QString SearchPattern() const { return FSearchDir; }
    Q_INVOKABLE bool FilesToLoad() const { return FLoadEnabled; }
    void aBreakExecute();
    void AppleFilter();
    void FormKeyDown(QKeyEvent* e);
    // The load element handed to the script. The script may tell what it
    // did by setting attributes of it: LOADED_FILES, the statement files it
    // loaded (else the files it was given count), and SKIPPED_LINES, their
    // lines it skipped as loaded before (else nothing is said of them).
    xmldom::Document MainDocument(bool tested) const;
    // The script procedures SetDate and VisualMainLoad.
    fs::Variant CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType, const QString& methodName,
                           fs::TfsParams& params);
    // The action ButtonExecute carries (aExecute, or aBreak during a reconciliation run).
    QAction* ButtonAction() const { return FButtonAction; }
    void SetButtonAction(QAction* action);
    // The debit panels take the heights of the credit panels.
    void LevelDebitPanels();
    // The right edge of a grid's AMOUNT column in its view (0 when not shown).
    static int AmountRight(const uikit::TDBGridEh* grid);
    // The width of the credit side that shows each credit grid's AMOUNT
    // column whole beside a vertical scroll bar.
    int CreditAmountsWidth() const;
    // The three grids of a side in the order Begin, Process, Complete.
    QList<uikit::TDBGridEh*> Grids() const;
    // The status-bar text.
    void Status(const QString& text);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void defineDataSets();
    uikit::TDBGridEh* makeGrid(QSplitter* side, QFrame*& panel, const char* panelName, const QString& title,
                               const char* gridName, cds::TClientDataSet& data, const QString& key);
    void defineColumns(uikit::TDBGridEh* grid, cds::TClientDataSet& data, bool credit);
    void routeScriptCalls();
    void runLoad(bool tested, bool reread);
    QAction* FButtonAction = nullptr;
    bool FShownOnce = false;
    bool FLoadEnabled = false;
};

} // namespace exchange
