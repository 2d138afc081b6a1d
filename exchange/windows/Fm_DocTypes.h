// The windows of the document types besides payment orders, built from one
// table per type (Un_DocTypeTables.cpp): the type's configuration kind and
// parameters, its document classes with their switches and rights, the list
// and document fields and columns of its unload and archive windows, and the
// pieces of their queries. Three window classes read the tables:
//
// - TFmDocType: the type's base window: parameters, rights, layout;
// - TFmDocTypeUnload: the unload window (a list, and for five types a grid of
//   the documents or lines of the marked list rows);
// - TFmDocTypeArhiv: the archive window (packets, their documents, restore
//   and the jump back to the unload window).
//
// Every unload and archive class name of the tables is registered in the
// window registry, so the main window's actions open them by name.
//
// Queries are built as text with bound values (TBoundSql) from a plain state
// (TDocTypeState) that the base window fills from the configuration; so the
// builders run without a window in tests. Configuration values never become
// SQL text: status lists and account types are integer lists, bound.
#pragma once

#include "exchange/engine/Fm_DocBase.h"
#include "exchange/windows/Un_DocWindowKit.h"
#include "rtl/Variant.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>

class QLineEdit;
class QToolButton;

namespace exchange {

class TFmOrgAccount;

// SQL text and its values, in the order of the "?" placeholders.
struct TBoundSql {
    QString text;
    rtl::VariantList values;
    TBoundSql& operator<<(const QString& piece) {
        text += piece;
        return *this;
    }
    // Appends a piece holding one "?" and its value.
    TBoundSql& bind(const QString& piece, const rtl::Variant& value);
    // Appends "<column> In (?,?,...)" with the ids bound as integers.
    TBoundSql& inList(const QString& column, const QList<qint64>& ids);
    // Appends a block condition over keys (string values), 500 a block:
    // "(<column> In (?,...) Or <column> In (?,...))".
    TBoundSql& keys(const QString& column, const QStringList& keys);
    void Append(const TBoundSql& other);
    // Hands the values to the query in order (strings, integers, dates).
    void ApplyTo(qimlib::TRunQuery& query) const;
    int Placeholders() const; // "?" outside quoted literals
};

// What the queries of a type are built from.
struct TDocTypeState {
    QHash<QString, QString> values; // caption -> value as configured (defaults inserted), trimmed
    QSet<int> classesOn;            // classes offered by the configuration and allowed to the user
    bool orgsAll = true, accountsAll = true, budgetsAll = true;
    QString userId;
    QString serverVersion;         // the server's version ("2.52.0.8")
    QString budgetText;            // the budget condition over P.Budget_Id
    rtl::VariantList budgetValues; // its values
    QString formatId;              // the format of the archive
    rtl::TDateTime date = 0;       // the window's date
    bool denyEmptyBoxFrom = false; // expense schedules: a box that is not filled in refuses
    bool groupByBudget = false;    // packets are cut by budget too
    // The developer log (text, whether it opens a new block); none: not logged.
    std::function<void(const QString&, bool)> log;

    QString value(const char* caption) const;
    bool yes(const char* caption) const;          // "ДА" (trimmed, any case)
    int tri(const char* caption) const;           // 1 "ДА", 0 "НЕТ", -1 otherwise
    QList<qint64> ids(const char* caption) const; // integer list (throws naming the caption)
    QList<qint64> statuses(const char* caption) const; // the same, and never empty
    bool on(int documentClass) const { return classesOn.contains(documentClass); }
    bool atLeast(const char* version) const; // the server is at least this version
    // " Join UserBudget ..." with the user bound, unless all budgets.
    void budgetJoin(TBoundSql& sql, const QString& column = QStringLiteral("P.Budget_Id")) const;
    void orgJoin(TBoundSql& sql, const QString& column) const;     // " Join UserOrg ..."
    void accountJoin(TBoundSql& sql, const QString& column) const; // " Join UserOrgAccount ..."
    void budget(TBoundSql& sql) const;                             // the budget condition
};

struct TDocType;
const QList<const TDocType*>& DocTypes();
const TDocType* DocTypeByClass(const QString& className); // an unload or archive class

// The builders (pure).
TBoundSql DocListSql(const TDocType& type, const TDocTypeState& state);
// The documents of list rows: keys null = the current row's key alone.
TBoundSql DocDetailSql(const TDocType& type, const TDocTypeState& state, const QStringList& keys);
TBoundSql DocPacketSql(const TDocType& type, const TDocTypeState& state);
TBoundSql DocArhivSql(const TDocType& type, const TDocTypeState& state, const QStringList& packets);

// Every switch of a type (captions of yes/no and tri-state parameters) and its
// possible values, for the tests that build every combination.
QList<std::pair<QString, QStringList>> DocTypeSwitches(const TDocType& type);
// Unload and archive class names of a type.
QString DocTypeUnloadClass(const TDocType& type);
QString DocTypeArhivClass(const TDocType& type);
// Reads the state's values and classes from configuration lines (defaults
// inserted into them), as the base window does, without rights.
void ReadDocTypeParams(const TDocType& type, rtl::TStringList& config, TDocTypeState& state);

// ---- the windows -------------------------------------------------------------

class TFmDocType : public TFmDocBase {
    Q_OBJECT
public:
    TFmDocType(QWidget* owner, const TDocType& type, const QString& className);
    const TDocType& Type() const { return FType; }
    TDocTypeState FState;

    void ReadFormatParams() override;
    void CheckUserRights() override;
    void DoAdjustLayout() override;
    QString ArhiveFormClassName() const override;
    // The state as the queries need it now (rights, budget, date, format).
    TDocTypeState QueryState() const;

protected:
    const TDocType& FType;
};

// The grids: DBGridList is the list (none in the one-grid cancellation
// window), DBGridDoc the documents or lines (the cancellation window's list).
class TFmDocTypeUnload : public TFmDocType, public TDocWindowGrids {
    Q_OBJECT
public:
    TFmDocTypeUnload(QWidget* owner, const TDocType& type);
    ~TFmDocTypeUnload() override;
    bool FinishesInterruptedRuns() const override { return true; }

    // The account filter (requests and institution requests).
    QFrame* pnlFiltr = nullptr;
    QComboBox* cmbProfiles = nullptr;
    QToolButton *spbProfileSave = nullptr, *spbProfileDelete = nullptr, *spbOrgAccount = nullptr;
    QLineEdit* edOrgAccount = nullptr;
    TFmOrgAccount* FmOrgAccount = nullptr;
    std::unique_ptr<TAccountProfiles> FProfiles;

    void FormCreate() override;
    void DoRefresh(QObject* sender) override;
    void ApplicationEventsMessage() override;
    void WMSysCommand(int command) override;
    bool DoExecuteUnLoad(TDocumentGroupsSplitter* splitter) override;
    void DBGridListBookmarkChangeEvents(int kind);
    // Expense schedules: the schedules of a register stay marked while list
    // rows are marked; clearing every mark when some were off marks all again.
    void DBGridDocBookmarkChangeEvents(int kind);
    void AppleFiltrList();
    // The grid whose marks are unloaded.
    uikit::TDBGridEh* MarkedGrid() const;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void execute();
    bool FProfilesRead = false;
    bool FAllDocsMarked = false; // every document was marked before the marks were cleared
};

class TFmDocTypeArhiv : public TFmDocType, public TDocWindowGrids {
    Q_OBJECT
public:
    TFmDocTypeArhiv(QWidget* owner, const TDocType& type);

    void FormCreate() override;
    void DoRefresh(QObject* sender) override;
    void DoActionExecute(QObject* sender) override; // restore
    void ApplicationEventsMessage() override;
    void DBGridListBookmarkChangeEvents(int kind);
    bool DBGridDocBookmarkCheckEvents() const;
    QString RestoreJob();
};

// Registers the unload and archive windows of every type (the library does at load).
void RegisterDocTypeWindows();

} // namespace exchange
