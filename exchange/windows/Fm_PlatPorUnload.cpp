/*
 * Builds the window that selects payment orders awaiting unload, lets the user mark and narrow
 * them, and hands them to the unload procedure. A refresh fills the upper list with one row per
 * transfer order and payer account; marking its rows makes the link object run the document query
 * for the lower grid. Both queries build the same text key, which ties documents to their list
 * row. Values are bound in the order their question marks appear in the statement, so SQL text and
 * bound values have to be changed together. The filter panel works on the rows already loaded and
 * counts only while it is visible. Widgets, data sets and grids are created in that order, since
 * the later ones refer to the earlier.
 */
#include "exchange/windows/Fm_PlatPorUnload.h"

#include "exchange/windows/Fm_OrgLookups.h"

#include "exchange/engine/Un_PlatPorUnload.h"
#include "registry/Registry.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "rtl/Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTime>
#include <QToolButton>

#include <cmath>

namespace exchange {

namespace {

const QString kUnit = QStringLiteral("Fm_PlatPorUnload");
const QString kClass = QStringLiteral("TFmPlatPorUnload");
// The key of a list row: payer account text followed by the transfer order id, with 0 when there
// is none. Account text of 20 characters and an id of 57 give those 20 characters and then "57".
// The list query, the document query and the marks condition share this one expression, so any
// change to it reaches all three together; 20 plus 15 characters is also the width of KEYROLLID.
const QString kKeyRoll =
    QStringLiteral("(Cast(P.Pay_Account As VarChar(20)) || Cast(CoalEsce(R.Id, 0) As VarChar(15)))");

// Runs the body under the unit, class and method names given to rtl::RunMethod and passes its
// result back, so a lambda that returns a QString and one that returns nothing can be wrapped
// alike.
template <class F> auto located(const char* method, F&& body) -> decltype(body()) {
    return rtl::RunMethod(kUnit, kClass, QString::fromLatin1(method), std::forward<F>(body));
}

// " And (" + "<column> = <id>" joined by " Or " + ")", ids checked as integers.
QString idCondition(const QString& column, const QString& hint) {
    // For the column Pay_Id and the hint "12, 15" the result is " And ( Pay_Id = 12 Or Pay_Id =
    // 15)". Callers cut the five characters of the leading " And " with mid(5) when the condition
    // opens a filter.
    QStringList items;
    for (const QString& id : hint.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 v = id.trimmed().toLongLong(&ok);
        // A piece that does not parse as a number is dropped, and a number is written back from
        // its integer value, so no raw hint text enters the filter. When nothing is left the
        // result is empty, which callers treat as no restriction.
        if (ok) items.append(QStringLiteral(" ") + column + QStringLiteral(" = ") + QString::number(v));
    }
    if (items.isEmpty()) return {};
    return QStringLiteral(" And (") + items.join(QStringLiteral(" Or")) + u')';
}

} // namespace

// The steps depend on their order: the filter widgets exist before the signals that read them, the
// data sets before the grids that show them, and the grids before FormCreate, which hands them
// over. Signals that fire in between reach AppleFiltrList or AppleFiltrDoc, which return at once
// while their grid is still null.
TFmPlatPorUnload::TFmPlatPorUnload(QWidget* owner) : TFmPlatPor(owner, QStringLiteral("TFmPlatPorUnload")) {
    AddClassName(QStringLiteral("TFmPlatPorUnload"));
    setWindowTitle(QStringLiteral("Выгрузка платёжных поручений"));
    LabelData->setText(QStringLiteral("Дата ЭПД"));
    aExecute->setText(QStringLiteral("Выгрузить"));
    ButtonExecute->setText(QStringLiteral("Выгрузить"));
    PanelListText->setText(QStringLiteral("Распоряжения на перечисление денежных средств"));
    PanelDocText->setText(QStringLiteral("Платёжные поручения"));

    // The unload procedure takes the place of the base's execute path.
    disconnect(aExecute, &QAction::triggered, this, nullptr);
    // Exceptions are caught inside the handler because Qt does not support one leaving a slot and
    // passing through its event loop.
    connect(aExecute, &QAction::triggered, this, [this] {
        try {
            TActionPlatPorUnLoad::aExecuteExecute(aExecute);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });

    // Filter panel (hidden until asked for), under the top panel.
    pnlFiltr = new QFrame(this);
    pnlFiltr->setObjectName(QStringLiteral("pnlFiltr"));
    pnlFiltr->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* filters = new QHBoxLayout(pnlFiltr);
    auto* dates = new QGroupBox(QStringLiteral("Документы за даты"), pnlFiltr);
    auto* dl = new QGridLayout(dates);
    // Makes one row of the date range. The enabled state of the edit doubles as the switch of that
    // bound: AppleFiltrDoc uses the date only while the edit is enabled, so both bounds start
    // switched off.
    const auto dateBound = [&](QDateEdit*& edit, QToolButton*& button, const char* name, const char* buttonName,
                               const QString& label, int row) {
        dl->addWidget(new QLabel(label, dates), row, 0);
        edit = new QDateEdit(dates);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        button = new QToolButton(dates);
        button->setObjectName(QString::fromLatin1(buttonName));
        button->setText(QStringLiteral("…"));
        dl->addWidget(edit, row, 1);
        dl->addWidget(button, row, 2);
        QDateEdit* e = edit;
        connect(button, &QToolButton::clicked, this, [this, e] {
            // The button switches the bound on or off and keeps the date, so switching it on again
            // brings back the same limit.
            e->setEnabled(!e->isEnabled());
            AppleFiltrDoc();
        });
        connect(edit, &QDateEdit::dateChanged, this, [this] { AppleFiltrDoc(); });
    };
    dateBound(edtDateBegin, spbDateBegin, "edtDateBegin", "spbDateBegin", QStringLiteral("C"), 0);
    dateBound(edtDateEnd, spbDateEnd, "edtDateEnd", "spbDateEnd", QStringLiteral("По"), 1);
    // The range starts as 1 January of the current year to today. Setting the dates already emits
    // dateChanged, but the document grid does not exist yet and the filter call returns.
    edtDateBegin->setDate(QDate(QDate::currentDate().year(), 1, 1));
    edtDateEnd->setDate(QDate::currentDate());
    filters->addWidget(dates);

    auto* accounts = new QGroupBox(QStringLiteral("Распоряжения и документы по счетам"), pnlFiltr);
    auto* al = new QGridLayout(accounts);
    // These edits are read-only because their text is only for display: the filters take the ids
    // from the tooltip, and a typed name would have no ids behind it.
    const auto pickerEdit = [&](QLineEdit*& edit, QToolButton*& button, const char* name, const char* buttonName) {
        edit = new QLineEdit(accounts);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setReadOnly(true);
        QLineEdit* shown = edit; // a long choice shows from its beginning
        connect(edit, &QLineEdit::textChanged, edit, [shown] { shown->setCursorPosition(0); });
        button = new QToolButton(accounts);
        button->setObjectName(QString::fromLatin1(buttonName));
        button->setText(QStringLiteral("…"));
    };
    AddProfileRow(accounts, al, cmbProfiles, spbProfileSave, spbProfileDelete);
    al->addWidget(new QLabel(QStringLiteral("Счет:"), accounts), 1, 0);
    pickerEdit(edOrgAccount, spbOrgAccount, "edOrgAccount", "spbOrgAccount");
    al->addWidget(edOrgAccount, 1, 1, 1, 2);
    al->addWidget(spbOrgAccount, 1, 3);
    al->addWidget(new QLabel(QStringLiteral("Плательщик:"), accounts), 2, 0);
    pickerEdit(edtPay, spbPay, "edtPay", "spbPay");
    al->addWidget(edtPay, 2, 1, 1, 2);
    al->addWidget(spbPay, 2, 3);
    al->addWidget(new QLabel(QStringLiteral("Родительские документы:"), accounts), 3, 0);
    pickerEdit(edtParentClass, spbParentClass, "edtParentClass", "spbParentClass");
    al->addWidget(edtParentClass, 3, 1, 1, 2);
    al->addWidget(spbParentClass, 3, 3);
    filters->addWidget(accounts, 1);
    // While the panel is hidden both filters are treated as empty, whatever choices its edits
    // still hold.
    pnlFiltr->hide();
    Layout->insertWidget(Layout->indexOf(PanelMain) + 1, pnlFiltr);
    FmOrgAccount = new TFmOrgAccount(this);
    FmOrgAccount->EditResFieldName = QStringLiteral("Account_Number");
    FmOrgAccount->SetEdit(edOrgAccount);
    FmOrgAccount->SetSpeedButton(spbOrgAccount);
    FmOrg = new TFmOrg(this);
    FmOrg->EditResFieldName = QStringLiteral("Caption");
    FmOrg->SetEdit(edtPay);
    FmOrg->SetSpeedButton(spbPay);
    FmDocumentClass = new TFmDocumentClass(this);
    FmDocumentClass->EditResFieldName = QStringLiteral("Caption");
    FmDocumentClass->SetEdit(edtParentClass);
    FmDocumentClass->SetSpeedButton(spbParentClass);
    // the configuration's parent classes narrow the class picker (ids bound)
    FDocumentClassPicker = [this](const QString& sql, const QStringList& params) {
        rtl::VariantList values;
        for (const QString& p : params) values.push_back(rtl::Variant(p.toLongLong()));
        FmDocumentClass->SQLText = sql;
        FmDocumentClass->SQLTextParams = rtl::VarArrayOf(values);
    };
    // The account choice narrows the upper list, the other two the documents. The handlers run on
    // the text change but read the ids from the tooltip, so whoever sets a choice has to set the
    // tooltip before the text.
    connect(edOrgAccount, &QLineEdit::textChanged, this, [this] { AppleFiltrList(); });
    connect(edtPay, &QLineEdit::textChanged, this, [this] { AppleFiltrDoc(); });
    connect(edtParentClass, &QLineEdit::textChanged, this, [this] { AppleFiltrDoc(); });
    // The profiles work on the account edit, and a profile change filters the upper list again.
    // The key is set before ReadProfiles at the end of the constructor needs it.
    FProfiles = std::make_unique<TAccountProfiles>(this, cmbProfiles, spbProfileSave, spbProfileDelete, edOrgAccount);
    FProfiles->Key = ProfileKey();
    FProfiles->OnChange = [this] { AppleFiltrList(); };
    connect(Data, &QDateEdit::dateChanged, this, [this] {
        try {
            ReadExchPacketInfo(Data);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });

    // The data sets get their fields first, because defineGrids builds its columns over these
    // fields and then attaches the data sets to the grids.
    defineDataSets();
    DBGridList = new uikit::TDBGridEh(PanelList);
    DBGridList->setObjectName(QStringLiteral("DBGridList"));
    PanelList->layout()->addWidget(DBGridList);
    DBGridDoc = new uikit::TDBGridEh(PanelDoc);
    DBGridDoc->setObjectName(QStringLiteral("DBGridDoc"));
    PanelDoc->layout()->addWidget(DBGridDoc);
    defineGrids();

    actExplanationSelect = new QAction(QStringLiteral("Выгружать расшифровки ко всем расчетным документам"), this);
    actExplanationSelect->setObjectName(QStringLiteral("actExplanationSelect"));
    actExplanationUnSelect = new QAction(QStringLiteral("Не выгружать расшифровки ко всем расчетным документам"), this);
    actExplanationUnSelect->setObjectName(QStringLiteral("actExplanationUnSelect"));
    connect(actExplanationSelect, &QAction::triggered, this, [this] { actExplanationExecute(true); });
    connect(actExplanationUnSelect, &QAction::triggered, this, [this] { actExplanationExecute(false); });
    // The document grid's menu: the grid's own item first, then the two
    // explanation actions, shown while explanations are on.
    QMenu* menu = DBGridDoc->PopupMenu();
    // PopupMenuPopup addresses the separator and the two actions by their positions 1 to 3, after
    // one item of the grid itself. An item inserted before them needs the same shift there.
    menu->addSeparator();
    menu->addAction(actExplanationSelect);
    menu->addAction(actExplanationUnSelect);
    connect(menu, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
    DBGridDoc->OnCellClick = [this](uikit::TDBGridEh&, uikit::TColumnEh& c) { DBGridDocCellClick(c.FieldName); };

    // The tooltips are stored along with the texts because they carry the ids. A restored text
    // without its tooltip would show a choice that filters nothing. The enabled states of the date
    // edits are stored as the on/off state of each bound.
    PropStorageEh->StoredProps << QStringLiteral("pnlFiltr.Visible") << QStringLiteral("edtDateBegin.enabled")
                               << QStringLiteral("edtDateEnd.enabled") << QStringLiteral("edtPay.toolTip")
                               << QStringLiteral("edtPay.Text") << QStringLiteral("edtParentClass.toolTip")
                               << QStringLiteral("edtParentClass.Text");
    // Runs only now because FormCreate passes the grids on, and they have to exist by then. The
    // call comes from the constructor, so it reaches this class's FormCreate even if a further
    // class overrides it.
    FormCreate();
    ReadProfiles();
}

// The profiles are written while the object is still whole. Everything thrown is swallowed, since
// an exception leaving a destructor would end the program.
TFmPlatPorUnload::~TFmPlatPorUnload() {
    try {
        WriteProfiles();
    } catch (...) {}
}

// The base prepares the window first; after that the unload procedure is given the two data sets
// and grids it works with.
void TFmPlatPorUnload::FormCreate() {
    TFmPlatPor::FormCreate();
    BindUnloadWindow(*this, &CDSList, DBGridList, &CDSDoc, DBGridDoc);
}

// Lays out the fields that the two queries fill and the display rules for them. Field names have
// to match the column aliases in DoRefresh and DoSQL_PlatPor, so a column added to a query needs
// its field here.
void TFmPlatPorUnload::defineDataSets() {
    using namespace cds;
    CDSList.setObjectName(QStringLiteral("CDSList"));
    DefineFields(CDSList, {{"KEYROLLID", ftString, 35},
                           {"ID", ftLargeint, 0, "Референс"},
                           {"DOCUMENTCLASS_ID", ftInteger},
                           {"PAY_ACC_ID", ftLargeint},
                           {"PAY_ACCOUNT", ftString, 20, "Счёт"},
                           {"DOC_DATE", ftDateTime, 0, "Дата", "dd.mm.yyyy"},
                           {"DOC_NUMBER", ftString, 20, "Распоряжения|Номер"},
                           {"DOC_COUNT", ftInteger, 0, "Распоряжения|Документов", ",0"},
                           {"DOC_SUM", ftCurrency, 0, "Распоряжения|Сумма", ",0.00;-,0.00"},
                           {"PDOC_COUNT", ftInteger, 0, "Платёжные поручения|Документов", ",0"},
                           {"PDOC_SUM", ftCurrency, 0, "Платёжные поручения|Сумма", ",0.00;-,0.00"},
                           {"KDOC_COUNT", ftInteger, 0, "Кассовые документы|Документов", ",0"},
                           {"KDOC_SUM", ftCurrency, 0, "Кассовые документы|Сумма", ",0.00;-,0.00"}});
    // The two difference fields are calculated and have no column in the query, so OnCalcFields
    // has to supply them for each record.
    CDSList.AddField(QStringLiteral("EDOC_COUNT"), ftInteger, 0, fkCalculated)
        ->SetDisplayLabel(QStringLiteral("Расхождения|Документов"));
    CDSList.AddField(QStringLiteral("EDOC_SUM"), ftCurrency, 0, fkCalculated)
        ->SetDisplayLabel(QStringLiteral("Расхождения|Сумма"));
    CDSList.FieldByName(QStringLiteral("EDOC_COUNT"))->SetDisplayFormat(QStringLiteral(",0"));
    CDSList.FieldByName(QStringLiteral("EDOC_SUM"))->SetDisplayFormat(QStringLiteral(",0.00;-,0.00"));
    // The difference is what the transfer order holds less the payment and cash documents found.
    // With 10 documents in the order, 7 payment orders and 2 cash documents, EDOC_COUNT is 1; sums
    // of 1000.00, 700.00 and 250.00 leave EDOC_SUM at 50.00. Rows without a transfer order have
    // DOC_COUNT 0 and get zeros, otherwise their documents would show as a negative difference.
    CDSList.OnCalcFields = [](TClientDataSet& ds) {
        const int docCount = ds.FieldByName(QStringLiteral("DOC_COUNT"))->AsInteger();
        if (docCount == 0) {
            ds.FieldByName(QStringLiteral("EDOC_COUNT"))->SetAsInteger(0);
            ds.FieldByName(QStringLiteral("EDOC_SUM"))->SetAsCurrency(rtl::Currency());
            return;
        }
        ds.FieldByName(QStringLiteral("EDOC_COUNT"))
            ->SetAsInteger(docCount - ds.FieldByName(QStringLiteral("PDOC_COUNT"))->AsInteger() -
                           ds.FieldByName(QStringLiteral("KDOC_COUNT"))->AsInteger());
        ds.FieldByName(QStringLiteral("EDOC_SUM"))
            ->SetAsCurrency(ds.FieldByName(QStringLiteral("DOC_SUM"))->AsCurrency() -
                            ds.FieldByName(QStringLiteral("PDOC_SUM"))->AsCurrency() -
                            ds.FieldByName(QStringLiteral("KDOC_SUM"))->AsCurrency());
    };
    // Created after the calculated fields and their handler are in place, so the set opens with
    // its full structure.
    CDSList.CreateDataSet();

    CDSDoc.setObjectName(QStringLiteral("CDSDoc"));
    // KEYDOCID joins the document id and its class id, up to 15 characters each, hence its width
    // of 30. ONERECIPIENT and CASH_INCOME have no grid column; they decide whether the EXPLANATION
    // box of the row may be ticked.
    DefineFields(CDSDoc, {
                             {"KEYROLLID", ftString, 35},
                             {"KEYDOCID", ftString, 30},
                             {"ID", ftLargeint},
                             {"VERSION", ftInteger},
                             {"DOCUMENTCLASS_ID", ftInteger},
                             {"DOC_DATE", ftDateTime, 0, "Дата", "dd.mm.yyyy"},
                             {"DOC_NUMBER", ftString, 20, "Номер"},
                             {"AMOUNT", ftCurrency, 0, "Сумма", ",0.00;-,0.00"},
                             {"PAY_CODE", ftString, 50, "Плательщик|Код организации"},
                             {"PAY_ID", ftLargeint},
                             {"PAY_ACCOUNT", ftString, 20, "Плательщик|Счёт"},
                             {"PAY_BIC", ftString, 9, "Плательщик|БИК"},
                             {"PAY_CORACCOUNT", ftString, 20, "Плательщик|Корсчёт"},
                             {"PAY_NAME", ftString, 250, "Плательщик|Наименование"},
                             {"PAY_TAXCODE", ftString, 12, "Плательщик|ИНН"},
                             {"PAY_KPP", ftString, 9, "Плательщик|КПП"},
                             {"REC_ACCOUNT", ftString, 20, "Получатель|Счёт"},
                             {"REC_BIC", ftString, 9, "Получатель|БИК"},
                             {"REC_CORACCOUNT", ftString, 20, "Получатель|Корсчёт"},
                             {"REC_NAME", ftString, 250, "Получатель|Наименование"},
                             {"REC_TAXCODE", ftString, 12, "Получатель|ИНН"},
                             {"REC_KPP", ftString, 9, "Получатель|КПП"},
                             {"DESCRIPTION", ftString, 2000, "Назначение"},
                             {"DISPSTATUS", ftString, 100, "Статус"},
                             {"CAPTION", ftString, 2000, "Бюджет"},
                             {"PARENTCLASS_ID", ftInteger},
                             {"PAYORDERLINE", ftInteger},
                             {"EXPLANATION", ftInteger, 0, "Р"},
                             {"ONERECIPIENT", ftInteger},
                             {"CASH_INCOME", ftInteger},
                         });
    // The explanation is unloaded (0, a ticked box) or not (-1, an empty
    // box); a document with several lines shows the lines mark.
    CDSDoc.FieldByName(QStringLiteral("EXPLANATION"))->OnGetText = [](cds::TField& f, QString& text, bool) {
        text = f.IsNull() ? QString() : f.AsInteger() == 0 ? QStringLiteral("☑") : QStringLiteral("☐");
    };
    // One line or none leaves the cell empty; the mark appears from two lines on.
    CDSDoc.FieldByName(QStringLiteral("PAYORDERLINE"))->OnGetText = [](cds::TField& f, QString& text, bool) {
        text = !f.IsNull() && f.AsInteger() > 1 ? QStringLiteral("≡") : QString();
    };
    CDSDoc.FieldByName(QStringLiteral("PAYORDERLINE"))->SetDisplayLabel(QStringLiteral(" "));
    CDSDoc.CreateDataSet();
}

void TFmPlatPorUnload::defineGrids() {
    using namespace uikit;
    // The key field gives a row its identity across reloads: positions and marks have to follow
    // the key, because a refresh replaces the records.
    DBGridList->FieldKey = QStringLiteral("KEYROLLID");
    AddColumns(*DBGridList, CDSList,
               {{"PAY_ACCOUNT", fvtCount, 170, true, true},
                {"DOC_DATE", fvtNon, 80, true, true},
                {"DOC_NUMBER", fvtNon, 70, true, true},
                {"DOC_COUNT", fvtSum, 95},
                {"DOC_SUM", fvtSum, 95},
                {"PDOC_COUNT", fvtSum, 95},
                {"PDOC_SUM", fvtSum, 95},
                {"KDOC_COUNT", fvtSum, 95},
                {"KDOC_SUM", fvtSum, 95},
                {"EDOC_COUNT", fvtSum, 95},
                {"EDOC_SUM", fvtSum, 95}});
    DBGridList->SetFooterRowCount(1);
    // Ties the two grids together: KEYROLLID of the list is matched with KEYROLLID of the
    // documents, and KEYDOCID identifies a single document.
    LinkGrids(*this, QStringLiteral("KEYROLLID"), QStringLiteral("KEYROLLID"), QStringLiteral("KEYDOCID"));
    // The link calls back for the SQL and, after the documents change, for the panel filter and
    // the packet totals. The callbacks are set before ConnectMarks below lets marks through, so
    // the first mark already finds them.
    FLink.query = [this](qimlib::TRunQuery& q, const QStringList* marked) { return DoSQL_PlatPor(q, marked); };
    FLink.enabled = [this] { return FParams.FOutgoingPayOrders; };
    FLink.afterChange = [this] { AppleFiltrDoc(); };
    FLink.finished = [this] { ShowPacketInfo(); };
    FLink.resetProgress = true;
    ConnectMarks(*DBGridList, [this](int kind) { DBGridListBookmarkChangeEvents(kind); });
    // A transfer order whose documents are not all ready is drawn in red.
    DBGridList->OnGetCellColor = [this](uint32_t rec, const QString&) {
        // Repeats the arithmetic of EDOC_COUNT on the stored counts. An order with 5 documents of
        // which 4 are found is red, and so is a surplus, as any nonzero difference counts. The
        // test docCount >= 1 leaves rows without a transfer order alone, where 0 - 3 would
        // otherwise colour them; an invalid QColor stands for no colour.
        const int64_t docCount = RecordInt(CDSList, "DOC_COUNT", rec);
        const int64_t pCount = RecordInt(CDSList, "PDOC_COUNT", rec);
        const int64_t kCount = RecordInt(CDSList, "KDOC_COUNT", rec);
        return docCount >= 1 && docCount - pCount - kCount != 0 ? QColor(Qt::red) : QColor();
    };
    DBGridList->SetDataSet(&CDSList); // after the designed columns: no columns of its own

    DBGridDoc->FieldKey = QStringLiteral("KEYDOCID");
    AddColumns(*DBGridDoc, CDSDoc,
               {{"PAYORDERLINE", fvtNon, 20},
                {"EXPLANATION", fvtNon, 20, false},
                {"DISPSTATUS", fvtNon, 120, false},
                {"DOC_DATE", fvtNon, 80, true, true},
                {"DOC_NUMBER", fvtNon, 70, true, true},
                {"AMOUNT", fvtSum, 100},
                {"PAY_CODE", fvtNon, 80, false},
                {"CAPTION", fvtNon, 120, false},
                {"PAY_ACCOUNT", fvtNon, 110},
                {"PAY_BIC", fvtNon, 110},
                {"PAY_CORACCOUNT", fvtNon, 110},
                {"PAY_NAME", fvtNon, 110},
                {"PAY_TAXCODE", fvtNon, 110},
                {"PAY_KPP", fvtNon, 110},
                {"REC_ACCOUNT", fvtNon, 110},
                {"REC_BIC", fvtNon, 110},
                {"REC_CORACCOUNT", fvtNon, 110},
                {"REC_NAME", fvtNon, 110},
                {"REC_TAXCODE", fvtNon, 110},
                {"REC_KPP", fvtNon, 110},
                {"DESCRIPTION", fvtNon, 300}});
    // Keeps the lines mark, the explanation box and the status in view while the long payer and
    // recipient columns scroll. The number depends on these three being added first.
    DBGridDoc->SetFrozenCols(3);
    DBGridDoc->SetFooterRowCount(1);
    DBGridDoc->SetDataSet(&CDSDoc);
}

// Takes the height of the filter panel off the window and moves it down by half of that, so its
// vertical centre stays put. A panel hint of 100 turns a height of 700 into 600 and shifts the top
// by 50. The height counts as 0 while no panel exists.
void TFmPlatPorUnload::DoAdjustLayout() {
    TFmPlatPor::DoAdjustLayout();
    const int h = pnlFiltr ? pnlFiltr->sizeHint().height() : 0;
    resize(width(), height() - h);
    move(x(), y() + int(std::lrint(h / 2.0)));
}

// Shows the explanation column only while line details are on in the parameters. The grid is laid
// out again only on a real change, so the method may be called after each command and refresh at
// little cost.
void TFmPlatPorUnload::setExplanationColumn() {
    if (uikit::TColumnEh* c = DBGridDoc->FieldColumns(QStringLiteral("EXPLANATION"))) {
        if (c->Visible != FParams.FLineDetails) {
            c->Visible = FParams.FLineDetails;
            DBGridDoc->LayoutChanged();
        }
    }
}

// The base handles the command first, and the explanation column is then matched to the parameters
// as they stand afterwards. Toggling the panel applies both filters again, because its visibility
// decides whether they count: hiding it brings all loaded rows back.
void TFmPlatPorUnload::WMSysCommand(int command) {
    TFmPlatPor::WMSysCommand(command);
    if (command == SC_FILTER_PANEL) {
        pnlFiltr->setVisible(!pnlFiltr->isVisible());
        AppleFiltrList();
        AppleFiltrDoc();
    }
    setExplanationColumn();
}

// Compares the time of day as a fraction of 24 hours: 15:00 is 54000000 / 86400000 = 0.625. Once
// the clock is past the configured fraction, only orders whose payer and recipient BIC share their
// first four characters remain; at exactly that moment there is no limit yet. The clock is read on
// each call, and the condition binds no values, so it may stand anywhere among the conditions.
QString TFmPlatPorUnload::interregionalCondition() const {
    const double now = QTime::currentTime().msecsSinceStartOfDay() / 86400000.0;
    return now > FParams.FInterregionalTime ? QStringLiteral(" And SubStr(P.Pay_Bic, 1, 4) = SubStr(P.Rec_Bic, 1, 4)")
                                            : QString();
}

// ------------------------------------------------------------------ refresh

// The payer-account and BIC filters of the configuration, their values bound.
void TFmPlatPorUnload::appendPayerFilters(QString& sql, qimlib::TRunQuery& q) const {
    // Each filter writes its placeholders and binds its values straight away, account first and
    // BIC second. The caller has to call this at the point where the text joins the statement,
    // otherwise later values land on the wrong question marks. An empty filter adds neither text
    // nor values.
    for (const auto& [filter, column] : {std::pair{&FParams.FPayerAccountFilter, QStringLiteral("P.Pay_Account")},
                                         std::pair{&FParams.FPayerBicFilter, QStringLiteral("P.Pay_Bic")}}) {
        if (filter->IsEmpty()) continue;
        sql += QStringLiteral("  And ") + filter->Sql(column);
        for (const QString& v : filter->Params()) q.addStr(v);
    }
}

// Builds the list query from the rights and the configuration, runs it into CDSList, and then puts
// the panel filter, position, totals and marks back over the new rows.
void TFmPlatPorUnload::DoRefresh(QObject* sender) {
    located("aRefreshExecute", [&] {
        TCanCloseGuard guard(*this);
        TFmPlatPor::DoRefresh(sender);
        setExplanationColumn();

        qimlib::TQueryBuild build;

        qimlib::TRunQuery& q = *build;
        // The first select fixes the names and types of the columns and asks only for the id -1.
        // The real query joins it by Union; with outgoing payment orders switched off this select
        // stands alone and still gives the data set its structure.
        QString sql = QStringLiteral(
            "Select Cast(Null As VarChar(35)) KeyRollId, Cast(Null As Numeric(15)) Id, 0 DocumentClass_Id, "
            "Cast(Null As VarChar(20)) Doc_Number, Cast(Null As Timestamp) Doc_Date, Cast(Null As Numeric(15)) "
            "Pay_Acc_Id, Cast(Null As VarChar(20)) Pay_Account, Cast(Null As Numeric(15 ,2)) Doc_Sum, Cast(Null As "
            "Numeric(15)) Doc_Count, Cast(Null As Numeric(15)) PDoc_Count, Cast(Null As Numeric(15, 2)) PDoc_Sum, "
            "Cast(Null As Numeric(15)) KDoc_Count, Cast(Null As Numeric(15, 2)) KDoc_Sum  From PayOrder P Where "
            "P.Id = -1");
        if (FParams.FOutgoingPayOrders) {
            // The cash-account filter is bound: its values go with each use.
            const auto& cash = FParams.FCashAccounts;
            const QString notCash =
                cash.IsEmpty() ? QString() : QStringLiteral(" And ") + cash.NegatedSql(QStringLiteral("P.Rec_Account"));
            const QString orCash =
                cash.IsEmpty() ? QString() : QStringLiteral(" Or ") + cash.Sql(QStringLiteral("P.Rec_Account"));
            // Has to be called once after each piece of SQL that contains notCash or orCash. With
            // two account values the four counts and sums below bind eight values, and a Having
            // clause adds two more. With an empty filter both texts and the value list are empty,
            // so the calls do nothing.
            const auto addCash = [&] {
                for (const QString& v : cash.Params()) q.addStr(v);
            };
            // DOC_COUNT comes from a subquery over all documents of the transfer order, while the
            // counts after it see only orders that pass the conditions below. The gap between them
            // is what the window shows as a difference.
            sql += QStringLiteral(" Union Select ") + kKeyRoll +
                   QStringLiteral(" KeyRollId, R.Id, 13 DocumentClass_Id, R.Doc_Number, R.Doc_Date, P.Pay_Acc_Id, "
                                  "P.Pay_Account, Coalesce(R.Amount, 0) Doc_Sum, Cast((Select Count(D.Doc_Id) From "
                                  "PayRollDoc D Where D.PayRoll_Id=R.Id) As Numeric(15)) Doc_Count");
            // The Is Null test is needed because in SQL a comparison of NULL with 3 is unknown,
            // and orders without an operation would be left out of the payment count. The cash
            // count further down uses the reverse condition: operation 3, or a recipient account
            // that matches the cash filter.
            sql += QStringLiteral(", Cast(Count(Case When (P.BankOper_Id <> 3 or P.BankOper_Id Is Null)") + notCash +
                   QStringLiteral(" Then P.Id Else Null End) As Numeric(15)) PDoc_Count");
            addCash();
            sql += QStringLiteral(", Cast(Sum(Case When (P.BankOper_Id <> 3 or P.BankOper_Id Is Null)") + notCash +
                   QStringLiteral(" Then P.Amount Else 0 End) As Numeric(15, 2)) PDoc_Sum");
            addCash();
            sql += QStringLiteral(", Cast(Count(Case When P.BankOper_Id = 3") + orCash +
                   QStringLiteral(" Then P.Id Else Null End) As Numeric(15)) KDoc_Count");
            addCash();
            sql += QStringLiteral(", Cast(Sum(Case When P.BankOper_Id = 3") + orCash +
                   QStringLiteral(" Then P.Amount Else 0 End) As Numeric(15, 2)) KDoc_Sum");
            addCash();
            sql += QStringLiteral(" From PayOrder P");
            // Without the right to all budgets the join keeps only orders of budgets where the
            // user has an entry with a nonzero access mode. The user id is bound after the cash
            // values, since its question mark comes after theirs.
            if (!FRightBudgetsAll) {
                sql += QStringLiteral(" Join UserBudget Ub On Ub.SysUser_Id = ? And Ub.Budget_Id = P.Budget_Id and "
                                      "Ub.Access_Mode <> 0");
                q.addStr(QString::number(qimlib::User_Id));
            }
            if (!FRightOrgAccountsAll) {
                sql += QStringLiteral(" Join UserOrgAccount Uoa On Uoa.SysUser_Id = ? And Uoa.OrgAccount_Id = "
                                      "P.Pay_Acc_id");
                q.addStr(QString::number(qimlib::User_Id));
            }
            // The joins to Exch_Document and Document look for reasons to leave an order out, and
            // the Where clause keeps the rows where neither was found. Their own conditions have
            // to stay in the On part: moved to Where, a test such as E.Exch_Restore = 0 would
            // reject exactly the rows without a match, which are the ones wanted.
            sql += QStringLiteral(
                " Left Join PayRollDoc Rd On Rd.Doc_Id = P.Id And Exists(Select Null From PayRoll R Where R.Id = "
                "Rd.PayRoll_Id And R.DispStatus_Id <> -1) Left Join PayRoll R On R.Id = Rd.PayRoll_Id Left Join "
                "Exch_Document E On E.Exch_DocumentRef = P.Id And E.Exch_ClassRef = P.DocumentClass_Id And "
                "E.Exch_Restore = 0 Left Join Document D On D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1  "
                "And D.DocumentClass_Id = 5");
            QString budget;
            QuerySQL_CfgFilterBudget(q, budget);
            sql += QStringLiteral(" Where ") + budget + QStringLiteral(" And ") + FParams.OutStatusSql();
            for (const QString& v : FParams.OutStatusParams()) q.addStr(v);
            sql += QStringLiteral(" And P.ExtStatus_Id = 0  And P.DocumentClass_Id =13");
            appendPayerFilters(sql, q);
            sql += QStringLiteral(" And E.Exch_Name Is Null And D.Id Is Null");
            sql += interregionalCondition();
            // One row results for each pair of transfer order and payer account, the same pair
            // that forms KeyRollId. Orders without a transfer order gather in one row per account
            // with the key ending in 0.
            sql += QStringLiteral(" Group By R.Id, R.Doc_Number, R.Doc_Date, P.Pay_Acc_Id, P.Pay_Account, R.Amount, "
                                  "R.DispStatus_Id");
            // The cash mode drops whole groups, not single documents. A group with 2 payment
            // orders and 1 cash document passes both modes and keeps all its counts; other modes
            // add no Having clause.
            if (FParams.FCashMode == TCashMode::NoCash) {
                sql += QStringLiteral(" Having CoalEsce(Count(Case When (P.BankOper_Id <> 3 or P.BankOper_Id Is "
                                      "Null)") +
                       notCash + QStringLiteral(" Then P.Id Else Null End), 0) > 0");
                addCash();
            } else if (FParams.FCashMode == TCashMode::OnlyCash) {
                sql += QStringLiteral(" Having CoalEsce(Count(Case When (P.BankOper_Id = 3") + orCash +
                       QStringLiteral(") Then P.Id Else Null End), 0) > 0");
                addCash();
            }
        }
        ReadExchPacketInfo(nullptr);
        DoStatusBarText(QStringLiteral("Выборка документов ..."));
        zembo::BusyScope busy;
        CDSList.DisableControls();
        // The destructor undoes the busy state when the query throws as well as on success, so the
        // controls are not left disabled and the status text is not left standing.
        struct Restore {
            TFmPlatPorUnload& w;
            ~Restore() {
                w.CDSList.EnableControls();
                w.DoStatusBarText(QString());
                w.ShowPacketInfo();
            }
        } restore{*this};
        // The position is saved before the records are replaced and restored after the panel
        // filter is applied, so the row is looked up among those the user will see. The old filter
        // is switched off before the load.
        DBGridList->SavePosition();
        if (CDSList.Filtered()) CDSList.SetFiltered(false);
        q.Run(CDSList, sql, true);
        AppleFiltrList();
        DBGridList->RestorePosition();
        DBGridList->SumList().RecalcAll();
        // Marks are matched against the new rows; with no rows left they are cleared, so that none
        // remains for a transfer order that is gone.
        if (CDSList.RecordCount() > 0)
            DBGridList->BookmarkRefresh();
        else
            DBGridList->BookmarkUnCheckAll();
        DBGridList->setFocus();
    });
}

// Returns the SQL for the documents of the marked list rows and binds its values to q, without
// running it. The conditions mirror those of the list, so that the documents agree with the counts
// shown there. KeyDocId puts the class after the id: id 1200 of class 13 gives "120013".
QString TFmPlatPorUnload::DoSQL_PlatPor(qimlib::TRunQuery& q, const QStringList* markedKeys) const {
    return located("DoSQL_PlatPor", [&] {
        // EXPLANATION starts at 0, a ticked box, when the recipient has role 16 or the order is
        // cash income, and the payer account is found with a type other than 2; in other cases it
        // is -1. OneRecipient looks at the role and the account without the cash income flag. A
        // recipient with the role and an account of type 1 therefore gives OneRecipient 1 and
        // EXPLANATION 0.
        QString sql =
            QStringLiteral("Select ") + kKeyRoll +
            QStringLiteral(
                " KeyRollId, (Cast(P.Id As VarChar(15)) || Cast(P.DocumentClass_Id As VarChar(15))) KeyDocId, "
                "B.Caption, (Select Count(L.PayOrder_Id) From PayOrderLine L Where L.PayOrder_Id = P.Id) "
                "PayOrderLine, P.Id, P.Version, P.DocumentClass_Id, P.Doc_Date, P.Doc_Number, P.Amount, P.Pay_Code, "
                "P.Pay_Id, P.Pay_Account, P.Pay_CorAccount, P.Pay_Bic, P.Pay_Name, P.Pay_TaxCode, P.Pay_Kpp, "
                "P.Rec_Account, P.Rec_CorAccount, P.Rec_Bic, P.Rec_Name, P.Rec_TaxCode, P.Rec_Kpp, P.Description, "
                "P.DispStatus_Id || ' - ' || DS.Caption DispStatus, Pd.DocumentClass_Id As ParentClass_Id, Case When "
                "Rs.Id Is Null Or Oa.Id Is Null Or Oa.OrgAccType_Id = 2 Then 0 Else 1 End OneRecipient, Case When "
                "(Rs.Id Is Not Null Or P.Cash_Income = 1) And (Oa.OrgAccType_Id <> 2) And (Oa.Id Is Not Null) Then 0 "
                "Else -1 End Explanation, P.Cash_Income From PayOrder P");
        if (!FRightBudgetsAll) {
            sql += QStringLiteral(" Join UserBudget Ub On Ub.SysUser_Id = ? And Ub.Budget_Id = P.Budget_Id and "
                                  "Ub.Access_Mode <> 0");
            q.addStr(QString::number(qimlib::User_Id));
        }
        sql += QStringLiteral(
            " Left Join Budget B On (B.Id = P.Budget_Id) Left Join PayRollDoc Rd On Rd.Doc_Id = P.Id And "
            "Exists(Select Null From PayRoll R Where R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1) Left Join PayRoll "
            "R On R.Id = Rd.PayRoll_Id Left Join DispStatus DS On DS.Id = P.DispStatus_Id Left Join Exch_Document E "
            "On E.Exch_DocumentRef = P.Id And E.Exch_ClassRef = P.DocumentClass_Id And E.Exch_Restore = 0 Left Join "
            "Document D On D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1 And D.DocumentClass_Id = 5 Left "
            "Join Document Dd On Dd.Id = P.Document_Id Left Join Document Pd On Pd.Id = Dd.Parent_Id Left Join "
            "OrgRoles Rs On Rs.Org_Id = P.Rec_Id And Rs.OrgRole_Id = 16 Left Join OrgAccount Oa on Oa.Id = "
            "P.Pay_Acc_Id");
        // From here each condition is followed at once by its values: budget, status, cash, payer
        // filters, then the marked keys. Moving one of them means moving its binding too.
        QString budget;
        QuerySQL_CfgFilterBudget(q, budget);
        sql += QStringLiteral(" Where ") + budget + QStringLiteral(" And ") + FParams.OutStatusSql();
        for (const QString& v : FParams.OutStatusParams()) q.addStr(v);
        sql += QStringLiteral(" And P.ExtStatus_Id = 0  And P.DocumentClass_Id =13");
        sql += FParams.CashFilterSql();
        for (const QString& v : FParams.CashFilterParams()) q.addStr(v);
        appendPayerFilters(sql, q);
        sql += QStringLiteral(" And E.Exch_Name Is Null And D.Id Is Null ");
        // The key of the current list row is passed along with the marked ones, and both are
        // compared with the key expression the list was selected by.
        const rtl::Variant current(CDSList.FieldByName(QStringLiteral("KEYROLLID"))->AsString());
        sql += q.SubSQLQueryParamBoormarkList(QStringLiteral(" And (%s)"), kKeyRoll, markedKeys, &current);
        sql += interregionalCondition();
        return sql;
    });
}

// ------------------------------------------------------------------- marks

void TFmPlatPorUnload::DBGridListBookmarkChangeEvents(int kind) {
    located("DBGridListBookmarkChangeEvents", [&] { FLink.OnListMarks(kind); });
}

// ----------------------------------------------------------------- filters

void TFmPlatPorUnload::AppleFiltrList() {
    located("AppleFiltrList", [&] {
        if (!DBGridList) return; // still being built
        CDSList.DisableControls();
        QString filter;
        // An account tooltip "101,205" becomes "( Pay_Acc_Id = 101 Or Pay_Acc_Id = 205)" once
        // mid(5) has removed the leading " And ". A hidden panel or an empty tooltip leaves the
        // text empty and switches the filter off.
        if (pnlFiltr->isVisible()) filter = idCondition(QStringLiteral("Pay_Acc_Id"), edOrgAccount->toolTip()).mid(5);
        if (filter.isEmpty()) {
            CDSList.SetFiltered(false);
        } else {
            CDSList.SetFilter(filter);
            CDSList.SetFiltered(true);
        }
        // The footer totals follow the rows that pass the filter, so they are computed again after
        // each change. If no row is left, existing marks are removed, as there is nothing on
        // screen to unmark them by.
        DBGridList->SumList().RecalcAll();
        if (CDSList.RecordCount() > 0)
            DBGridList->BookmarkRefresh();
        else if (!DBGridList->Bookmark().isEmpty())
            DBGridList->BookmarkUnCheckAll();
        CDSList.EnableControls();
    });
}

// Narrows the loaded documents by date, payer and parent class without a new query. It runs on
// each change in the panel and also after the link has loaded other documents.
void TFmPlatPorUnload::AppleFiltrDoc() {
    if (!DBGridDoc) return; // still being built
    CDSDoc.DisableControls();
    QString filter;
    if (pnlFiltr->isVisible()) {
        // Each part starts with " And ", so any combination can be strung together and the single
        // mid(5) at the end removes the first one. Both date bounds are inclusive, and a
        // switched-off edit adds nothing.
        if (edtDateBegin->isEnabled())
            filter += QStringLiteral(" And Doc_Date >= '") +
                      edtDateBegin->date().toString(QStringLiteral("dd.MM.yyyy")) + u'\'';
        if (edtDateEnd->isEnabled())
            filter += QStringLiteral(" And Doc_Date <= '") + edtDateEnd->date().toString(QStringLiteral("dd.MM.yyyy")) +
                      u'\'';
        // The payer and class choices count only while the configuration allows them. Their edits
        // may still hold ids from the stored properties, which are then ignored.
        if (FParams.FPayerFilterOn) filter += idCondition(QStringLiteral("Pay_Id"), edtPay->toolTip());
        if (!FParams.FParentClasses.isEmpty())
            filter += idCondition(QStringLiteral("ParentClass_Id"), edtParentClass->toolTip());
        filter = filter.mid(5);
    }
    // The filter is set again only when its text or its on/off state differs, which spares the
    // data set a needless pass over the rows. The totals below are computed in either case, as the
    // documents themselves may have changed.
    if (filter != CDSDoc.Filter() || CDSDoc.Filtered() != !filter.isEmpty()) {
        if (filter.isEmpty()) {
            CDSDoc.SetFiltered(false);
        } else {
            CDSDoc.SetFilter(filter);
            CDSDoc.SetFiltered(true);
        }
    }
    DBGridDoc->SumList().RecalcAll();
    // An empty result under an active filter keeps the marks, so they are still there when the
    // filter is loosened. They are cleared only when the set is empty with no filter on.
    if (CDSDoc.RecordCount() > 0)
        DBGridDoc->BookmarkRefresh();
    else if (!DBGridDoc->Bookmark().isEmpty() && !CDSDoc.Filtered())
        DBGridDoc->BookmarkUnCheckAll();
    CDSDoc.EnableControls();
}

// ------------------------------------------------------------ explanations

void TFmPlatPorUnload::DBGridDocCellClick(const QString& fieldName) {
    if (!FParams.FLineDetails || fieldName != QLatin1String("EXPLANATION") || CDSDoc.RecordCount() == 0) return;
    // The box can be changed only for a document with ONERECIPIENT or CASH_INCOME set to 1; a
    // click on another row does nothing. This is the same condition under which
    // actExplanationExecute may tick a box.
    if (CDSDoc.FieldByName(QStringLiteral("ONERECIPIENT"))->AsInteger() != 1 &&
        CDSDoc.FieldByName(QStringLiteral("CASH_INCOME"))->AsInteger() != 1)
        return;
    CDSDoc.Edit();
    cds::TField* f = CDSDoc.FieldByName(QStringLiteral("EXPLANATION"));
    // Switches between the two stored values, 0 for unloaded and -1 for not.
    f->SetAsInteger(f->AsInteger() == 0 ? -1 : 0);
    CDSDoc.Post();
}

// Runs each time the menu is about to open, so the items follow the current parameters. Position
// 0, the grid's own item, stays visible; 1 is the separator, 2 and 3 are the explanation actions.
// The size check covers a shorter menu.
void TFmPlatPorUnload::PopupMenuPopup() {
    const QList<QAction*> items = DBGridDoc->PopupMenu()->actions();
    for (int i = 1; i <= 3 && i < items.size(); ++i) items[i]->setVisible(FParams.FLineDetails);
}

// Walks the data set with its own cursor, so the controls are disabled and the current row number
// is kept for the return. Clearing sets each visited row to -1. Ticking sets 0 only where the
// document qualifies and leaves the other rows at their value.
void TFmPlatPorUnload::actExplanationExecute(bool select) {
    CDSDoc.DisableControls();
    const int row = CDSDoc.RecNo();
    for (CDSDoc.First(); !CDSDoc.Eof(); CDSDoc.Next()) {
        cds::TField* f = CDSDoc.FieldByName(QStringLiteral("EXPLANATION"));
        int value = f->AsInteger();
        if (!select)
            value = -1;
        else if (CDSDoc.FieldByName(QStringLiteral("ONERECIPIENT"))->AsInteger() == 1 ||
                 CDSDoc.FieldByName(QStringLiteral("CASH_INCOME"))->AsInteger() == 1)
            value = 0;
        // Rows that already hold the wanted value are not put into edit mode, so only real changes
        // are posted.
        if (value != f->AsInteger()) {
            CDSDoc.Edit();
            f->SetAsInteger(value);
            CDSDoc.Post();
        }
    }
    // A row number of 0 or less means there was no current row to go back to.
    if (row > 0) CDSDoc.SetRecNo(row);
    CDSDoc.EnableControls();
}

// ------------------------------------------------------------------- idle

void TFmPlatPorUnload::ApplicationEventsMessage() {
    // Brings the controls in line with the application's enabled state and the parameters, after
    // the base has done its own part.
    TFmPlatPor::ApplicationEventsMessage();
    EnableDocGrids(*this, {DBGridList, DBGridDoc}, DBGridDoc);
    // The date buttons are disabled here but not the date edits: the enabled state of an edit says
    // whether its bound is in use, and setting it here would switch the user's filter on or off.
    for (QWidget* w : std::initializer_list<QWidget*>{edOrgAccount, spbOrgAccount, spbDateBegin, spbDateEnd})
        w->setEnabled(zembo::AppEnable);
    FProfiles->Enable(zembo::AppEnable);
    // The payer and class pickers need both the application to be enabled and their filter to be
    // configured. Each button copies the state of its edit, so the pair cannot drift apart.
    edtPay->setEnabled(zembo::AppEnable && FParams.FPayerFilterOn);
    spbPay->setEnabled(edtPay->isEnabled());
    edtParentClass->setEnabled(zembo::AppEnable && !FParams.FParentClasses.isEmpty());
    spbParentClass->setEnabled(edtParentClass->isEnabled());
}

// ----------------------------------------------------------------- profiles

QString TFmPlatPorUnload::ProfileKey() const { return zembo::GetDefaultRegPath(false) + u'\\' + objectName(); }

// These methods pass straight to FProfiles, which the constructor creates. Reading is the
// constructor's last step and writing happens in the destructor. The storage key contains the
// window's object name, so renaming the object would make the window look for its profiles under
// another key.
void TFmPlatPorUnload::ReadProfiles() { FProfiles->Read(); }
void TFmPlatPorUnload::WriteProfiles() { FProfiles->Write(); }
void TFmPlatPorUnload::cmbProfilesChange() { FProfiles->Change(); }
void TFmPlatPorUnload::spbProfileSaveClick() { FProfiles->Save(); }
void TFmPlatPorUnload::spbProfileDeleteClick() { FProfiles->Delete(); }

} // namespace exchange
