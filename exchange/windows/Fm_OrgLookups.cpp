/*
 * Builds the modal-style pick lists for organisations, their accounts, roles, account types and
 * document classes, all on the same base list form. Each constructor describes its dataset fields
 * and grid columns through one helper and sets the select text that the list runs. Two of the
 * lists carry a filter row whose edits are bound to nested lookups; the chosen ids travel in the
 * edit's hint and the handler runs when its text changes. The organisation list answers a new
 * choice by rebuilding its query, while the account list filters the rows it already holds. Both
 * narrow their query to the user's own records on show when he lacks the matching right, before
 * the base form's show step runs.
 */
#include "exchange/windows/Fm_OrgLookups.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Fm_Custom.h"
#include "rtl/Exception.h"
#include "uikit/DBGridEh.h"
#include "uikit/PropStorage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace exchange {

namespace {

// The organisations the session's user is linked to.
const QString kOwnOrg =
    QStringLiteral("Exists(Select Null From UserOrg Uo Where Uo.SysUser_Id = ? And Uo.Org_Id = O.Id)");

struct FieldDef {
    const char* name;
    cds::TFieldType type;
    int size;
    // A null label leaves the field's display label untouched; the constructors use it for fields
    // that get no grid column.
    const char* label;
};

struct ColumnDef {
    const char* field; // empty: the filler column
    // A minimum rather than a fixed width: define widens the column when its title needs more
    // room.
    int width;
    bool footerCount;
};

// The lookup's dataset fields and grid columns (the filler column has no field and does not sort).
void define(hulvi::TFormCustomList& f, std::initializer_list<FieldDef> fields,
            std::initializer_list<ColumnDef> columns) {
    // Fields come first because the column loop takes each title from the display label of the
    // field it looks up.
    for (const FieldDef& d : fields) {
        cds::TField* field = f.cdsData->AddField(QString::fromLatin1(d.name), d.type, d.size);
        if (d.label) field->SetDisplayLabel(QString::fromUtf8(d.label));
    }
    for (const ColumnDef& d : columns) {
        uikit::TColumnEh& c = f.DBGrid->Columns().Add();
        c.FieldName = QString::fromLatin1(d.field);
        if (!c.FieldName.isEmpty()) c.Title.Caption = f.cdsData->FieldByName(c.FieldName)->DisplayLabel();
        // the designed width, or the title's when that is wider in the font in use
        c.Width = std::max(d.width, f.DBGrid->fontMetrics().horizontalAdvance(c.Title.Caption) + 14);
        if (d.footerCount) c.Footer.ValueType = uikit::fvtCount;
    }
    // The footer row is switched on only if some column counts; without this loop the grid would
    // keep its own footer setting. Setting it to 1 again for a second counting column changes
    // nothing.
    for (const ColumnDef& d : columns)
        if (d.footerCount) f.DBGrid->SetFooterRowCount(1);
    // Each dataset passed here therefore has to define an ID field, even when no column shows it.
    f.DBGrid->FieldKey = QStringLiteral("ID");
    f.DBGrid->LayoutChanged();
}

// A filter row: label, read-only edit and its picker button, bound to a nested lookup.
void filterRow(QWidget* panel, QLabel*& label, QLineEdit*& edit, QToolButton*& button, const char* labelName,
               const char* editName, const char* buttonName, const QString& caption) {
    // The cast is unchecked, so the panel must come from filterPanel, which gives it a
    // QHBoxLayout. Calling this twice on one panel puts the second filter to the right of the
    // first in the same row.
    auto* row = static_cast<QHBoxLayout*>(panel->layout());
    label = new QLabel(caption, panel);
    label->setObjectName(QString::fromLatin1(labelName));
    edit = new QLineEdit(panel);
    edit->setObjectName(QString::fromLatin1(editName));
    // Typing is blocked because the text is only the caption of a choice; the ids that the filters
    // use are read from the hint.
    edit->setReadOnly(true);
    button = new QToolButton(panel);
    button->setObjectName(QString::fromLatin1(buttonName));
    button->setText(QStringLiteral("…"));
    // a long choice shows from its beginning
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { edit->setCursorPosition(0); });
    row->addWidget(label);
    // The stretch of 1 gives the edit the spare width, while the label and the button keep their
    // natural size.
    row->addWidget(edit, 1);
    row->addWidget(button);
}

QWidget* filterPanel(QWidget* owner) {
    auto* panel = new QWidget(owner);
    panel->setObjectName(QStringLiteral("pnlFiltr"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 2, 4, 2);
    return panel;
}

// Connects a nested lookup with the edit and button that filterRow has created, so filterRow must
// run first. resField names the lookup's field meant for the edit.
void bind(hulvi::TFormCustomReference& lookup, QLineEdit* edit, QToolButton* button, const QString& resField) {
    lookup.EditResFieldName = resField;
    lookup.SetEdit(edit);
    lookup.SetSpeedButton(button);
}

// The ids of a hint (a comma list); anything that is not a whole number is left out.
QList<qint64> hintIds(const QString& hint) {
    QList<qint64> ids;
    for (const QString& item : hint.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        // ok is false for text and also for a number too large for 64 bits, so "3, x,7" yields 3
        // and 7. Duplicates are kept, and an empty hint yields an empty list, which callers treat
        // as no filter.
        const qint64 id = item.trimmed().toLongLong(&ok);
        if (ok) ids << id;
    }
    return ids;
}

} // namespace

// ---------------------------------------------------------------- roles

TFmOrgRole::TFmOrgRole(QWidget* owner) : TFormCustomList(owner) {
    setObjectName(QStringLiteral("FmOrgRole"));
    setWindowTitle(QStringLiteral("Роли организаций"));
    resize(520, 380);
    pnlTollBar->hide();
    define(*this, {{"ID", cds::ftLargeint, 0, "Код"}, {"CAPTION", cds::ftString, 100, "Наименование"}},
           {{"ID", 68, false}, {"CAPTION", 420, false}, {"", 1000, false}});
    SQLText = QStringLiteral("Select Id, Caption From OrgRole");
}

// ---------------------------------------------------------------- organisations

TFmOrg::TFmOrg(QWidget* owner) : TFormCustomList(owner) {
    setObjectName(QStringLiteral("FmOrg"));
    setWindowTitle(QStringLiteral("Организации"));
    resize(760, 480);
    define(
        *this,
        {{"ID", cds::ftLargeint, 0, nullptr},
         {"CAPTION", cds::ftString, 2000, "Наименование"},
         {"NAME", cds::ftString, 10, "Код"},
         {"TAXCODE", cds::ftString, 12, "ИНН"},
         {"KPP", cds::ftString, 9, "КПП"}},
        {{"NAME", 77, false}, {"CAPTION", 470, true}, {"TAXCODE", 92, false}, {"KPP", 76, false}, {"", 1000, false}});
    pnlFiltr = filterPanel(this);
    filterRow(pnlFiltr, lblOrgRole, edtOrgRole, spbOrgRole, "lblOrgRole", "edtOrgRole", "spbOrgRole",
              QStringLiteral("Роли организаций:"));
    Body()->insertWidget(1, pnlFiltr);
    // The strings address the edit by the object name that filterRow gave it, so a renamed edit
    // must be renamed here too.
    propStorage->StoredProps << QStringLiteral("edtOrgRole.toolTip") << QStringLiteral("edtOrgRole.Text");
    SQLText = BaseSQL();
    FmOrgRole = new TFmOrgRole(this);
    bind(*FmOrgRole, edtOrgRole, spbOrgRole, QStringLiteral("Caption"));
    connect(edtOrgRole, &QLineEdit::textChanged, this, [this] { edtOrgRoleChange(); });
    FMultiChoice = true;
}

// Ends without a Where clause because edtOrgRoleChange appends its own. The alias O is needed by
// the own-organisation condition, and the aliases must keep matching the dataset's field names.
QString TFmOrg::BaseSQL() {
    return QStringLiteral("Select O.Id, O.Name, O.Description As Caption, O.TaxCode, O.Kpp From Org O");
}

// Rebuilds the query text and its parameters together from the chosen roles and FOwnOnly. It
// starts from scratch each time, so conditions of an earlier choice never pile up.
void TFmOrg::edtOrgRoleChange() {
    // isVisibleTo also holds while the form itself is still hidden, which matters because FormShow
    // calls this before the base show step. A filter panel hidden on purpose makes the roles count
    // as not chosen.
    const QList<qint64> roles = pnlFiltr->isVisibleTo(this) ? hintIds(hulvi::Hint(edtOrgRole)) : QList<qint64>();
    if (roles.isEmpty()) {
        SQLText = BaseSQL();
        // Clears the values of an earlier role choice, as the plain select has no markers to take
        // them.
        SQLTextParams = rtl::Variant::Null();
        if (FOwnOnly) {
            SQLText += QStringLiteral(" Where ") + kOwnOrg;
            SQLTextParams = rtl::VarArrayOf({rtl::Variant(QString::number(qimlib::User_Id))});
        }
    } else {
        // every organisation with one of the roles, once; never the organisation 0
        QStringList marks;
        // The markers are positional, so values must follow their order in the text: the roles
        // first, then the user id. Roles 2 and 5 for a restricted user give "In (?,?)" and the
        // values 2, 5, user id.
        rtl::VariantList values;
        for (qint64 role : roles) {
            marks << QStringLiteral("?");
            values.push_back(rtl::Variant(static_cast<long long>(role)));
        }
        SQLText = QStringLiteral("Select O.Id, O.Name, O.Description As Caption, O.TaxCode, O.Kpp From Org O "
                                 "Join OrgRoles R On R.Org_Id = O.Id Where R.OrgRole_Id In (") +
                  marks.join(u',') + QStringLiteral(") And O.Id <> 0");
        if (FOwnOnly) {
            SQLText += QStringLiteral(" And ") + kOwnOrg;
            values.push_back(rtl::Variant(QString::number(qimlib::User_Id)));
        }
        // The join returns an organisation once per matching role, and the grouping folds those
        // rows into one. A column added to the select must be added here as well.
        SQLText += QStringLiteral(" Group By O.Id, O.Name, O.Description, O.TaxCode, O.Kpp");
        SQLTextParams = rtl::VarArrayOf(values);
    }
    // Before the dataset is open the new text is only stored; an open list is re-read at once.
    if (cdsData->Active()) actRefreshExecute();
}

// Gives the ID of the current row, or an empty string when the list is closed or has no rows.
QString TFmOrg::CurrentId() const {
    if (!cdsData->Active() || cdsData->IsEmpty()) return {};
    return cdsData->FieldByName(QStringLiteral("ID"))->AsString();
}

void TFmOrg::FormShow() {
    // Without the right to all organisations the user picks among his own.
    FOwnOnly = !TFmCustom::UserHasRight(QStringLiteral("Orgs.All"));
    // Must follow the assignment of FOwnOnly, which decides whether the user condition goes into
    // the query.
    edtOrgRoleChange();
    // FMultiChoice is true from the constructor, so an owner wanting a single choice has to reset
    // it before the form is shown. The grid then loses its key field and its first column, NAME.
    if (!FMultiChoice) {
        DBGrid->FieldKey.clear();
        DBGrid->Columns().Items(0).Visible = false;
        DBGrid->LayoutChanged();
    }
    TFormCustomList::FormShow();
}

// ---------------------------------------------------------------- account types

TFmOrgAccType::TFmOrgAccType(QWidget* owner) : TFormCustomList(owner) {
    setObjectName(QStringLiteral("FmOrgAccType"));
    setWindowTitle(QStringLiteral("Типы счетов организаций"));
    resize(400, 320);
    pnlTollBar->hide();
    define(*this, {{"ID", cds::ftLargeint, 0, nullptr}, {"CAPTION", cds::ftString, 100, "Наименование"}},
           {{"CAPTION", 338, false}, {"", 1000, false}});
    SQLText = QStringLiteral("Select Id, Caption From OrgAccType");
}

// ---------------------------------------------------------------- accounts

TFmOrgAccount::TFmOrgAccount(QWidget* owner) : TFormCustomList(owner) {
    setObjectName(QStringLiteral("FmOrgAccount"));
    setWindowTitle(QStringLiteral("Счета организаций"));
    resize(900, 480);
    // ORG_ID and ORGACCTYPE_ID have no column but must stay in the dataset, because the expression
    // built by FilterText refers to them.
    define(*this,
           {{"ID", cds::ftLargeint, 0, nullptr},
            {"ACCOUNT_NUMBER", cds::ftString, 20, "Счёт"},
            {"ORG_ID", cds::ftLargeint, 0, nullptr},
            {"ORGACCTYPE_ID", cds::ftLargeint, 0, nullptr},
            {"TAXCODE", cds::ftString, 12, "ИНН организации"},
            {"ORGNAME", cds::ftString, 2000, "Организация"},
            {"ORGACCTYPE", cds::ftString, 100, "Тип счёта"},
            {"BIC", cds::ftString, 9, "БИК"},
            {"OPEN_DATE", cds::ftDate, 0, "Дата открытия"},
            {"CLOSE_DATE", cds::ftDate, 0, "Дата закрытия"},
            {"DESCRIPTION", cds::ftString, 2000, "Название"}},
           {{"ACCOUNT_NUMBER", 155, true},
            {"TAXCODE", 107, false},
            {"ORGNAME", 483, false},
            {"ORGACCTYPE", 161, false},
            {"BIC", 78, false},
            {"OPEN_DATE", 78, false},
            {"CLOSE_DATE", 82, false},
            {"DESCRIPTION", 352, false},
            {"", 1000, false}});
    pnlFiltr = filterPanel(this);
    filterRow(pnlFiltr, lblOrg, edtOrg, spbOrg, "lblOrg", "edtOrg", "spbOrg", QStringLiteral("Организация:"));
    filterRow(pnlFiltr, lblOrgAccType, edtOrgAccType, spbOrgAccType, "lblOrgAccType", "edtOrgAccType", "spbOrgAccType",
              QStringLiteral("Тип счета:"));
    Body()->insertWidget(1, pnlFiltr);
    propStorage->StoredProps << QStringLiteral("edtOrg.toolTip") << QStringLiteral("edtOrg.Text")
                             << QStringLiteral("edtOrgAccType.toolTip") << QStringLiteral("edtOrgAccType.Text");
    // The left joins keep an account listed even when its type, bank or organisation is absent.
    SQLText = QStringLiteral(
        "Select A.Id, A.Account_Number, A.Org_Id, A.OrgAccType_Id, O.TaxCode, O.Description OrgName, T.Caption As "
        "OrgAccType, B.Bic, A.Open_Date, A.Close_Date, A.Description From OrgAccount A Left Join OrgAccType T On (T.Id "
        "= A.OrgAccType_Id) Left Join Bank B On (B.Id = A.Bank_Id) Left Join Org O On (O.Id = A.Org_id)");
    FmOrg = new TFmOrg(this);
    bind(*FmOrg, edtOrg, spbOrg, QStringLiteral("Caption"));
    FmOrgAccType = new TFmOrgAccType(this);
    bind(*FmOrgAccType, edtOrgAccType, spbOrgAccType, QStringLiteral("Caption"));
    connect(edtOrg, &QLineEdit::textChanged, this, [this] { AppleFiltr(); });
    connect(edtOrgAccType, &QLineEdit::textChanged, this, [this] { AppleFiltr(); });
}

void TFmOrgAccount::FormShow() {
    // Without the right to all accounts the user picks among his own.
    if (FBaseSQL.isEmpty()) FBaseSQL = SQLText;
    SQLText = FBaseSQL;
    SQLTextParams = rtl::Variant::Null();
    if (!TFmCustom::UserHasRight(QStringLiteral("OrgAccounts.All"))) {
        SQLText += QStringLiteral(" Where Exists(Select Null From UserOrgAccount Uoa Where Uoa.SysUser_Id = ? And "
                                  "Uoa.OrgAccount_Id = A.Id)");
        SQLTextParams = rtl::VarArrayOf({rtl::Variant(QString::number(qimlib::User_Id))});
    }
    TFormCustomList::FormShow();
}

QString TFmOrgAccount::FilterText(const QString& orgHint, const QString& accTypeHint) {
    // Joins the ids of one hint with Or inside brackets, so that the And between the two filters
    // applies to each group as a whole. Only parsed whole numbers get in, hence no quoting.
    const auto terms = [](const QString& column, const QString& hint) {
        QStringList items;
        for (qint64 id : hintIds(hint))
            items << QStringLiteral(" ") + column + QStringLiteral(" = ") + QString::number(id);
        return items.isEmpty() ? QString() : QStringLiteral(" And (") + items.join(QStringLiteral(" Or ")) + u')';
    };
    // Each group starts with " And ", and mid(5) cuts the first one. Hints "3,7" and "2" give "(
    // Org_Id = 3 Or  Org_Id = 7) And ( OrgAccType_Id = 2)"; two empty hints give an empty filter.
    return (terms(QStringLiteral("Org_Id"), orgHint) + terms(QStringLiteral("OrgAccType_Id"), accTypeHint)).mid(5);
}

void TFmOrgAccount::AppleFiltr() {
    if (!cdsData->Active()) return;
    cdsData->DisableControls();
    // Shared by the normal and the failing path, so that each DisableControls is matched by one
    // EnableControls. The grid's marks are brought up to date first: refreshed if rows remain,
    // cleared if the filter leaves none.
    const auto restore = [this] {
        if (cdsData->RecordCount() > 0)
            DBGrid->BookmarkRefresh();
        else
            DBGrid->BookmarkUnCheckAll();
        cdsData->EnableControls();
    };
    try {
        const QString filter =
            pnlFiltr->isVisibleTo(this) ? FilterText(hulvi::Hint(edtOrg), hulvi::Hint(edtOrgAccType)) : QString();
        // An unchanged expression is not set again, which spares the dataset a needless
        // refiltering.
        if (filter != cdsData->Filter()) cdsData->SetFilter(filter);
    } catch (...) {
        // Has to run before the error is raised, since the restore call after the try block is not
        // reached then.
        restore();
        rtl::RaiseMethod(QStringLiteral("Fm_OrgAccount"), QStringLiteral("TFmOrgAccount"),
                         QStringLiteral("AppleFiltr"));
    }
    restore();
}

// ---------------------------------------------------------------- document classes

TFmDocumentClass::TFmDocumentClass(QWidget* owner) : TFormCustomList(owner) {
    setObjectName(QStringLiteral("FmDocumentClass"));
    setWindowTitle(QStringLiteral("Классы документов"));
    resize(560, 380);
    define(*this, {{"ID", cds::ftLargeint, 0, "№"}, {"CAPTION", cds::ftString, 100, "Название"}},
           {{"ID", 57, false}, {"CAPTION", 461, false}, {"", 1000, false}});
    SQLText = QStringLiteral("Select C.Id, C.Caption From DocumentClass C");
}

} // namespace exchange
