/*
 * Builds the unload and archive windows of the document types from their TDocType descriptions
 * instead of writing a class for each. A shared base reads the type's settings, drops the document
 * classes the user has no access to and packs the window's current state into a TDocTypeState. The
 * unload window turns description and state into a query, loads the documents, filters them by
 * account and runs the unload. The archive window lists packets with their documents and restores
 * the marked ones, then jumps to the matching unload window. The registration at the end ties both
 * windows of a type to their class names.
 */
#include "exchange/windows/Fm_DocTypes.h"

#include "exchange/windows/Fm_OrgLookups.h"
#include "exchange/windows/Un_DocTypeTables.h"

#include "QimLib/Kandri.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Un_ChoiceDataDivideToGroups.h"
#include "exchange/engine/Un_DocTypeUnload.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "rtl/Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>

namespace exchange {

namespace {

// Failures are located in the window's own unit ("Fm_" and the class name without "TFm").
template <class F> auto located(const TFmCustom& w, const char* method, F&& body) -> decltype(body()) {
    // The first three characters of the class name are cut off, so TFmPlatPorUnload is reported as
    // unit Fm_PlatPorUnload. The body's result is passed through.
    const QString cls = w.ClassName();
    return rtl::RunMethod(QStringLiteral("Fm_") + cls.mid(3), cls, QString::fromLatin1(method), std::forward<F>(body));
}

TColumnDef col(const char* field, int width = 100) { return {field, uikit::fvtNon, width}; }
TColumnDef hidden(const char* field, int width = 100) { return {field, uikit::fvtNon, width, false}; }

// Widens columns so that their titles show whole: a title's last level in
// its column, each band above it over the columns that share it.
void fitTitles(uikit::TDBGridEh& grid) {
    const QFontMetrics fm(grid.font());
    uikit::TDBGridColumnsEh& columns = grid.Columns();
    // One entry per column, picture columns included, so indexes match those of the grid.
    // Splitting an empty title still gives one empty part, which keeps last() below valid.
    QList<QStringList> parts;
    for (int i = 0; i < columns.Count(); ++i) {
        uikit::TColumnEh& c = columns.Items(i);
        QString caption = c.Title.Caption;
        if (caption.isEmpty() && c.Field()) caption = c.Field()->DisplayLabel();
        parts.append(caption.split(u'|'));
    }
    // A column lies under the same band when its title agrees down to that level and goes on below
    // it. "Пакет|Номер" and "Пакет|Документов" share level 0, while a plain "Пакет" has no second
    // level and stays outside.
    const auto shares = [&](int other, int i, int level) {
        return parts[other].size() > level + 1 && parts[other].mid(0, level + 1) == parts[i].mid(0, level + 1);
    };
    for (int i = 0; i < columns.Count(); ++i) {
        uikit::TColumnEh& c = columns.Items(i);
        if (c.ImageColumn) continue;
        int need = fm.horizontalAdvance(parts[i].last()) + 18;
        for (int level = 0; level + 1 < parts[i].size(); ++level) {
            // The search spreads out from the column and stops at the first one that differs, so
            // equal bands separated by another column are measured apart.
            int first = i, last = i; // the columns under this band
            while (first > 0 && shares(first - 1, i, level)) --first;
            while (last + 1 < columns.Count() && shares(last + 1, i, level)) ++last;
            // A band's text is spread evenly over its columns: 282 pixels over three columns ask
            // for (282 + 18) / 3 = 100 each. The column takes the largest need of all its levels.
            need = qMax(need, (fm.horizontalAdvance(parts[i][level]) + 18) / (last - first + 1));
        }
        // Widths only grow; a column defined wider than its title keeps its width.
        c.Width = qMax(c.Width, need);
    }
}

// The display texts of the coded fields the type names, on the fields the
// dataset holds.
void applyTexts(unsigned texts, cds::TClientDataSet& data) {
    // Does nothing when the type lacks the flag or the dataset lacks the field. Since the field is
    // looked up by name at once, the fields must be defined before applyTexts is called.
    const auto hook = [&](unsigned flag, const char* name, cds::TField::TGetTextEvent event) {
        if (!(texts & flag)) return;
        if (cds::TField* f = data.FindField(QString::fromLatin1(name))) f->OnGetText = std::move(event);
    };
    // Pads with zeros to three places: 7 shows as 007, null as 000, and 1234 stays as it is.
    const auto threeDigits = [](cds::TField& f, QString& text, bool) {
        text = QStringLiteral("%1").arg(f.IsNull() ? 0 : f.AsInteger(), 3, 10, QLatin1Char('0'));
    };
    hook(txtPayDocCode, "PAYDOC_CODE", [](cds::TField& f, QString& text, bool) {
        static const QHash<QString, QString> names{
            {QStringLiteral("PP"), QStringLiteral("PP - Платежное поручение")},
            {QStringLiteral("ZR"), QStringLiteral("ZR - Заявка на кассовый расход")},
            {QStringLiteral("ZS"), QStringLiteral("ZS - Заявка на получение наличных денег")},
            {QStringLiteral("UF"), QStringLiteral("UF - Уведомление об уточнении вида и принадлежности платежа")}};
        // A code that is not in the table shows as empty text, like a null.
        text = f.IsNull() ? QString() : names.value(f.AsString());
    });
    hook(txtMainKadm, "MAIN_KADM", threeDigits);
    hook(txtKesrCode, "KESR_CODE", threeDigits);
    // Texts for a field holding 0 or 1; with null or another number the text handed in is left
    // alone. The captured pointers refer to string literals, so they stay valid as long as the
    // handler does. Both hooks below set the same field, so if a type had both flags the second
    // would win.
    const auto sourceLine = [](const char* target, const char* source) {
        return [target, source](cds::TField& f, QString& text, bool) {
            if (f.IsNull()) return;
            if (f.AsInteger() == 0) text = QString::fromUtf8(target);
            if (f.AsInteger() == 1) text = QString::fromUtf8(source);
        };
    };
    hook(txtSourceLine, "IS_SOURCE_LINE", sourceLine("Целевая строка", "Строка-источник"));
    hook(txtSourceLineAubu, "IS_SOURCE_LINE", sourceLine("Уточненные реквизиты", "Уточняемые реквизиты"));
    // Here the number is parsed from the field's text: " 7 " becomes 007, while a code that is not
    // a whole number keeps the text handed in.
    hook(txtAdminCode, "ADMIN_CODE", [](cds::TField& f, QString& text, bool) {
        bool number = false;
        const int code = f.AsString().trimmed().toInt(&number);
        if (number) text = QStringLiteral("%1").arg(code, 3, 10, QLatin1Char('0'));
    });
    hook(txtPayDocCodeName, "PAYDOC_CODE_NAME", [](cds::TField& f, QString& text, bool) {
        // the code of the same row; "ZМ" is written with a Cyrillic letter
        static const QHash<QString, QString> names{
            {QStringLiteral("ZR"), QStringLiteral(" - Заявка на кассовый расход")},
            {QStringLiteral("ZS"), QStringLiteral(" - Заявка на получение наличных денег")},
            {QStringLiteral("ZМ"), QStringLiteral(" - Заявка на возврат по доходам")},
            {QStringLiteral("ZV"), QStringLiteral(" - Заявка на возврат")}};
        // The text is composed from a neighbouring field, not from this one: code ZR gives "ZR -
        // Заявка на кассовый расход". If that field is absent, null or holds an unlisted code, the
        // text is empty.
        const cds::TField* code = f.DataSet()->FindField(QStringLiteral("PAYDOC_CODE"));
        const QString value = code && !code->IsNull() ? code->AsString() : QString();
        const auto name = names.constFind(value);
        text = name == names.cend() ? QString() : value + *name;
    });
}

// The narrow picture columns in front of a grid over data; gives their count.
int addPictures(uikit::TDBGridEh& grid, const cds::TClientDataSet& data, const TDocPictures& pictures) {
    // Call this before AddColumns, since the pictures must be the leading columns: the archive
    // window freezes as many columns as this returns.
    int count = 0;
    if (pictures.classColumn) {
        uikit::TColumnEh& c = grid.Columns().AddField(data, QStringLiteral("DOCUMENTCLASS_ID"), uikit::fvtNon, 20);
        c.Title.Caption = QStringLiteral(" ");
        c.ImageColumn = true;
        ++count;
    }
    if (pictures.markField) {
        // This column is added without a field. Its empty FieldName is how the image callback
        // below tells it from the class column.
        uikit::TColumnEh& c = grid.Columns().Add();
        c.Width = 20;
        c.ImageColumn = true;
        ++count;
    }
    if (count == 0) return 0;
    grid.Images = DocImageList();
    // The dataset is captured by pointer and must outlive the callback, while the picture
    // description is copied into it.
    const cds::TClientDataSet* rows = &data;
    grid.OnGetCellImage = [rows, pictures](uint32_t rec, const uikit::TColumnEh& c) {
        if (c.FieldName.isEmpty())
            return pictures.markField && RecordInt(*rows, pictures.markField, rec) >= pictures.markFrom ? 1 : -1;
        // The first entry for the class decides; -1 is returned when none fits.
        const int64_t cls = RecordInt(*rows, "DOCUMENTCLASS_ID", rec);
        for (const auto& [docClass, image] : pictures.classImages)
            if (docClass == cls) return image;
        return -1;
    };
    return count;
}

// The panel must already have a layout and becomes the grid's parent. The object name matters
// beyond this file's layout code: the archive window passes it on when it jumps to the unload
// window's grid.
uikit::TDBGridEh* newGrid(QFrame* panel, const char* name) {
    auto* g = new uikit::TDBGridEh(panel);
    g->setObjectName(QString::fromLatin1(name));
    panel->layout()->addWidget(g);
    return g;
}

} // namespace

// -------------------------------------------------------------- TFmDocType

TFmDocType::TFmDocType(QWidget* owner, const TDocType& type, const QString& className)
    : TFmDocBase(owner, className, QString::fromUtf8(type.kind)), FType(type) {
    AddClassName(QString::fromLatin1(type.base));
    AddClassName(className);
    SetPanelMinimumHeights(type.minList, type.minDoc);
    if (type.minWidth > 0) setMinimumWidth(type.minWidth);
    if (!type.adjustLayout) // the cancellation windows keep placement only
        PropStorageEh->StoredProps = {objectName() + QStringLiteral(".Placement")};
}

void TFmDocType::ReadFormatParams() {
    ReadDocTypeParams(FType, FConfigValues, FState);
    // The fast unload setting is taken over only when the parameters name it; otherwise
    // FFastUnload keeps the value it had.
    if (FState.values.contains(QStringLiteral("Ускоренная выгрузка"))) FFastUnload = FState.yes("Ускоренная выгрузка");
}

void TFmDocType::CheckUserRights() {
    TFmCustom::CheckUserRights();
    QString lines;
    // A class that is switched on but has access mode 0 is taken out of FState, so later copies
    // made by QueryState no longer contain it. The names are gathered first, which gives one
    // warning for all of them instead of one per class.
    for (const TDocClass& c : FType.classes) {
        if (!FState.on(c.id)) continue;
        if (qimlib::DocumentAccessMode(c.id) != 0) continue;
        lines += QString::fromUtf8(c.right) + u'\r';
        FState.classesOn.remove(c.id);
    }
    if (!lines.isEmpty())
        uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"),
                                    QStringLiteral("У вас нет прав для работы с документами:\r") + lines,
                                    QMessageBox::Ok, QMessageBox::Ok);
}

void TFmDocType::DoAdjustLayout() {
    if (FType.adjustLayout) TFmDocBase::DoAdjustLayout();
}

QString TFmDocType::ArhiveFormClassName() const { return QString::fromLatin1(FType.arhivName); }

// Takes a fresh copy of the settings at each call and adds what the window and the session hold at
// that moment: rights, user, server version, budgets, format and date. Callers should ask again
// for each query rather than keep an old state.
TDocTypeState TFmDocType::QueryState() const {
    TDocTypeState st = FState;
    st.orgsAll = FRightOrgsAll;
    st.accountsAll = FRightOrgAccountsAll;
    st.budgetsAll = FRightBudgetsAll;
    st.userId = QString::number(qimlib::User_Id);
    st.serverVersion = zembo::Qim_Version;
    // The copied list is emptied so that the budget values belong to the budget text produced on
    // the next line.
    st.budgetValues.clear();
    SQL_CfgFilterBudget(st.budgetValues, st.budgetText);
    st.formatId = FFormatId;
    st.date = WindowDate();
    st.denyEmptyBoxFrom = qimlib::vExpSchedule_DenyProcWithEmptyBoxFrom;
    st.groupByBudget = FGroupByBudget;
    // The log callback may be kept longer than the window. QPointer turns null when the window is
    // destroyed, so the callback passes a null pointer then and not a dangling one.
    QPointer<const TFmDocType> self(this);
    st.log = [self](const QString& text, bool newBlock) {
        qimexch::TDebugInfoForm::AddInfo(const_cast<TFmDocType*>(self.data()), text, newBlock);
    };
    return st;
}

// -------------------------------------------------------- TFmDocTypeUnload

TFmDocTypeUnload::TFmDocTypeUnload(QWidget* owner, const TDocType& type)
    : TFmDocType(owner, type, DocTypeUnloadClass(type)) {
    setWindowTitle(QString::fromUtf8(type.unloadCaption));
    // the unload scripts reach the window's own bars
    fsCustom->AddObject(QStringLiteral("ProgressBar"), fs::WrapQObject(ProgressBar));
    fsCustom->AddObject(QStringLiteral("StatusBar"), fs::WrapQObject(StatusBar));
    aExecute->setText(QStringLiteral("Выгрузить"));
    ButtonExecute->setText(QStringLiteral("Выгрузить"));
    PanelListText->setText(type.listText ? QString::fromUtf8(type.listText) : QString());
    PanelDocText->setText(type.docText ? QString::fromUtf8(type.docText) : QString());
    // Drops what is already connected from this action to the window, so that one click does not
    // start a second handler beside execute().
    disconnect(aExecute, &QAction::triggered, this, nullptr);
    connect(aExecute, &QAction::triggered, this, [this] {
        // Exceptions are shown here because they must not travel out of a slot into Qt's event
        // loop.
        try {
            execute();
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });
    connect(Data, &QDateEdit::dateChanged, this, [this] {
        try {
            ReadExchPacketInfo(Data);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });

    // Without an account filter, none of these controls is created. Later methods test pnlFiltr or
    // FProfiles before touching them, and new code must do the same.
    if (type.accountFilter) {
        pnlFiltr = new QFrame(this);
        pnlFiltr->setObjectName(QStringLiteral("pnlFiltr"));
        pnlFiltr->setFrameStyle(QFrame::Panel | QFrame::Raised);
        auto* filters = new QHBoxLayout(pnlFiltr);
        auto* accounts = new QGroupBox(QStringLiteral("Распоряжения и документы по счетам"), pnlFiltr);
        auto* al = new QGridLayout(accounts);
        AddProfileRow(accounts, al, cmbProfiles, spbProfileSave, spbProfileDelete);
        al->addWidget(new QLabel(QStringLiteral("Счет:"), accounts), 1, 0);
        edOrgAccount = new QLineEdit(accounts);
        edOrgAccount->setObjectName(QStringLiteral("edOrgAccount"));
        edOrgAccount->setReadOnly(true);
        spbOrgAccount = new QToolButton(accounts);
        spbOrgAccount->setObjectName(QStringLiteral("spbOrgAccount"));
        spbOrgAccount->setText(QStringLiteral("…"));
        al->addWidget(edOrgAccount, 1, 1, 1, 2);
        al->addWidget(spbOrgAccount, 1, 3);
        filters->addWidget(accounts, 1);
        // Hidden at first; WMSysCommand toggles the panel, and its visibility joins the stored
        // properties below.
        pnlFiltr->hide();
        Layout->insertWidget(Layout->indexOf(PanelMain) + 1, pnlFiltr);
        FmOrgAccount = new TFmOrgAccount(this);
        // The window's name is appended so that the account pickers of different windows have
        // different object names.
        FmOrgAccount->setObjectName(FmOrgAccount->objectName() + u'_' + objectName());
        FmOrgAccount->EditResFieldName = QStringLiteral("Account_Number");
        FmOrgAccount->SetEdit(edOrgAccount);
        FmOrgAccount->SetSpeedButton(spbOrgAccount);
        FProfiles =
            std::make_unique<TAccountProfiles>(this, cmbProfiles, spbProfileSave, spbProfileDelete, edOrgAccount);
        // The key contains the window's object name, so each kind of window keeps its own
        // profiles.
        FProfiles->Key = zembo::GetDefaultRegPath(false) + u'\\' + objectName();
        FProfiles->OnChange = [this] { AppleFiltrList(); };
        // The filter is applied again both when a profile changes and when the edit's text does.
        // These handlers are in place before the grids exist, which is why AppleFiltrList checks
        // for DBGridList.
        connect(edOrgAccount, &QLineEdit::textChanged, this, [this] { AppleFiltrList(); });
        // Appended, not assigned: the base constructor may have reduced the list to the placement,
        // and that entry has to survive.
        PropStorageEh->StoredProps << QStringLiteral("pnlFiltr.Visible");
    }

    // Datasets and grids.
    CDSList.setObjectName(QStringLiteral("CDSList"));
    CDSDoc.setObjectName(QStringLiteral("CDSDoc"));
    if (type.grids == TDocGrids::OneGrid) {
        // The order matters in each branch: define the fields, attach their display texts, create
        // the dataset, add the columns, fit the titles, and connect the grid last. Texts and
        // columns look up fields by name and need them defined.
        DefineFields(CDSDoc, type.listFields);
        applyTexts(type.texts | type.listTexts, CDSDoc);
        CDSDoc.CreateDataSet();
        // In the single-grid layout the documents live in CDSDoc although they use the list's
        // fields. CDSList gets the same structure but no grid, and DBGridList stays unset, so
        // shared methods must choose by FType.grids.
        DefineFields(CDSList, type.listFields);
        CDSList.CreateDataSet();
        PanelList->hide();
        DBGridDoc = newGrid(PanelDoc, "DBGridDoc");
        DBGridDoc->FieldKey = QString::fromLatin1(type.listKey);
        AddColumns(*DBGridDoc, CDSDoc, type.listColumns);
        fitTitles(*DBGridDoc);
        DBGridDoc->SetFooterRowCount(1);
        DBGridDoc->SetDataSet(&CDSDoc);
    } else {
        DefineFields(CDSList, type.listFields);
        applyTexts(type.texts | type.listTexts, CDSList);
        CDSList.CreateDataSet();
        DBGridList = newGrid(PanelList, "DBGridList");
        DBGridList->FieldKey = QString::fromLatin1(type.listKey);
        addPictures(*DBGridList, CDSList, type.listPictures);
        AddColumns(*DBGridList, CDSList, type.listColumns);
        fitTitles(*DBGridList);
        DBGridList->SetFooterRowCount(1);
        DBGridList->SetDataSet(&CDSList);
        if (type.grids == TDocGrids::ListAndLines) {
            DefineFields(CDSDoc, type.docFields);
            applyTexts(type.texts, CDSDoc);
            CDSDoc.CreateDataSet();
            DBGridDoc = newGrid(PanelDoc, "DBGridDoc");
            DBGridDoc->FieldKey = QString::fromLatin1(type.docKey);
            addPictures(*DBGridDoc, CDSDoc, type.docPictures);
            AddColumns(*DBGridDoc, CDSDoc, type.docColumns);
            fitTitles(*DBGridDoc);
            DBGridDoc->SetFooterRowCount(1);
            if (type.navyLines) {
                DBGridDoc->OnGetCellColor = [](uint32_t, const QString&) { return QColor(Qt::darkBlue); };
                DBGridDoc->OnGetCellBackground = [](uint32_t, const QString&) {
                    return uikit::TDBGridEh::ScrollBarColor();
                };
            }
            DBGridDoc->SetDataSet(&CDSDoc);
            LinkGrids(*this, QString::fromLatin1(type.listKey), QString::fromLatin1(type.docLink),
                      QString::fromLatin1(type.docKey));
            FLink.rowText = FLink.allText = QString::fromUtf8(type.linesText);
            // Fills the lines grid. A null list asks for the lines of the current list row, a
            // given list for those of all marked rows. The values are bound to the query here and
            // the text is returned to the caller.
            FLink.query = [this](qimlib::TRunQuery& q, const QStringList* marked) {
                const QStringList keys =
                    marked ? *marked : QStringList{CDSList.FieldByName(QString::fromLatin1(FType.listKey))->AsString()};
                const TBoundSql sql = DocDetailSql(FType, QueryState(), keys);
                sql.ApplyTo(q);
                return sql.text;
            };
            // the notices of clarification keep their last status text
            FLink.keepStatusText = type.unloadKind == int(TDocUnloadKind::PayDetail);
            ConnectMarks(*DBGridList, [this](int kind) { DBGridListBookmarkChangeEvents(kind); });
            // Marks in the lines grid are followed for expense schedules alone, where MarkedGrid
            // returns that grid as the one to unload.
            if (type.unloadKind == int(TDocUnloadKind::ExpSchedule))
                ConnectMarks(*DBGridDoc, [this](int kind) { DBGridDocBookmarkChangeEvents(kind); });
        } else {
            PanelDoc->hide();
        }
    }
    // Must stay last: FormCreate binds the datasets and grids built above. As the call comes from
    // this constructor, it reaches this class's version.
    FormCreate();
}

TFmDocTypeUnload::~TFmDocTypeUnload() = default;

uikit::TDBGridEh* TFmDocTypeUnload::MarkedGrid() const {
    // expense schedules and the cancellation window unload the marks of their document grid
    if (FType.grids == TDocGrids::OneGrid || FType.unloadKind == int(TDocUnloadKind::ExpSchedule)) return DBGridDoc;
    return DBGridList;
}

void TFmDocTypeUnload::FormCreate() {
    TFmDocType::FormCreate();
    const bool oneGrid = FType.grids == TDocGrids::OneGrid;
    // In the single-grid layout CDSDoc and DBGridDoc are passed both as list and as documents. In
    // the layout without lines DBGridDoc is unset, so the document pair is passed as null.
    BindUnloadWindow(*this, oneGrid ? &CDSDoc : &CDSList, oneGrid ? DBGridDoc : DBGridList,
                     DBGridDoc ? &CDSDoc : nullptr, DBGridDoc);
    FListIDField = QStringLiteral("ID");
    FListDocumentIDField = QStringLiteral("DOCUMENT_ID");
    FListDocumentClassIDField = QStringLiteral("DOCUMENTCLASS_ID");
}

void TFmDocTypeUnload::DBGridListBookmarkChangeEvents(int kind) {
    located(*this, "DBGridListBookmarkChangeEvents", [&] { FLink.OnListMarks(kind); });
}

// Keeps the marks of the lines consistent with those of the list. FAllDocsMarked carries knowledge
// from one event to the next: it is set before an unmark-all and read once that has happened.
void TFmDocTypeUnload::DBGridDocBookmarkChangeEvents(int kind) {
    TCanCloseGuard guard(*this);
    const bool rowsMarked = !DBGridList->Bookmark().isEmpty();
    switch (kind) {
    case uikit::bkAllMarked:
        FAllDocsMarked = true;
        break;
    case uikit::bkBeforeUnmarkAll: {
        int marked = 0;
        for (int row = 0; row < CDSDoc.RecordCount(); ++row)
            if (DBGridDoc->IsRowMarked(row)) ++marked;
        // Must be counted before the marks go. With 3 of 5 lines marked the flag becomes false,
        // with 5 of 5 true; an empty dataset also gives true, as 0 equals 0.
        FAllDocsMarked = marked == CDSDoc.RecordCount();
        break;
    }
    case uikit::bkAllUnmarked:
        // While the list has marks, unmarking a partly marked set ends with all lines marked.
        // Doing it again from a fully marked set leaves them unmarked.
        if (rowsMarked && !FAllDocsMarked) DBGridDoc->BookmarkCheckAll();
        break;
    case uikit::bkRowUnmarked:
    case uikit::bkSingleUnmark:
        // a register goes out whole: its schedules share its mark
        if (kind == uikit::bkRowUnmarked && !DBGridList->isEnabled()) break;
        // The class is read from the current record of CDSDoc, so the record count is checked
        // first. Row unmarking is skipped above while the list grid is disabled; a single unmark
        // is not.
        if (rowsMarked && CDSDoc.RecordCount() > 0 && CurrentInt(CDSDoc, "DOCUMENTCLASS_ID") == 149)
            DBGridDoc->BookmarkCheck();
        break;
    default:
        break;
    }
}

void TFmDocTypeUnload::DoRefresh(QObject* sender) {
    located(*this, "aRefreshExecute", [&] {
        TCanCloseGuard guard(*this);
        TFmDocType::DoRefresh(sender);
        // Text and bound values are composed here from the state at this moment, but nothing is
        // sent until build->Run below.
        const TBoundSql sql = DocListSql(FType, QueryState());
        // the packet information asks the server on its own, before the list's query is built
        ReadExchPacketInfo(nullptr);
        cds::TClientDataSet& data = FType.grids == TDocGrids::OneGrid ? CDSDoc : CDSList;
        uikit::TDBGridEh* grid = FType.grids == TDocGrids::OneGrid ? DBGridDoc : DBGridList;
        DoStatusBarText(QStringLiteral("Выборка документов ..."));
        zembo::BusyScope busy;
        data.DisableControls();
        // The destructor brings the window back on every way out, a failed query included:
        // controls on, status text cleared, packet information shown, focus returned. It is
        // created after DisableControls so that the two calls stay paired.
        struct Restore {
            TFmDocTypeUnload& w;
            cds::TClientDataSet& d;
            uikit::TDBGridEh* g;
            ~Restore() {
                d.EnableControls();
                w.DoStatusBarText(QString());
                w.ShowPacketInfo();
                g->setFocus();
            }
        } restore{*this, data, grid};
        grid->SavePosition();
        // The account filter must not act on the rows being loaded. AppleFiltrList puts it back
        // afterwards, before the position, sums and marks are brought up to date, because these
        // depend on the rows that pass the filter.
        if (data.Filtered()) data.SetFiltered(false);
        {
            qimlib::TQueryBuild build;
            sql.ApplyTo(*build);
            build->Run(data, sql.text, true);
        }
        AppleFiltrList();
        grid->RestorePosition();
        grid->SumList().RecalcAll();
        // An empty result drops the marks altogether instead of refreshing them.
        if (data.RecordCount() > 0)
            grid->BookmarkRefresh();
        else
            grid->BookmarkUnCheckAll();
    });
}

void TFmDocTypeUnload::AppleFiltrList() {
    // Nothing to filter without the panel, and the single-grid layout has no list grid.
    if (!pnlFiltr || !DBGridList) return;
    QStringList items;
    // The account ids come from the edit's tooltip, not its text. Qt reports the panel as
    // invisible while its window is hidden too, and then no filter applies.
    if (pnlFiltr->isVisible())
        for (const QString& id : edOrgAccount->toolTip().split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 v = id.trimmed().toLongLong(&ok);
            // Only whole numbers get into the expression, printed anew from the parsed value. If
            // accountField were ACC, the tooltip "12, 15,x" would give "ACC = 12 Or ACC = 15".
            if (ok) items.append(QString::fromLatin1(FType.accountField) + QStringLiteral(" = ") + QString::number(v));
        }
    CDSList.DisableControls();
    // No usable id means no restriction: all loaded rows show, whether the panel is closed or
    // simply empty.
    if (items.isEmpty()) {
        CDSList.SetFiltered(false);
    } else {
        CDSList.SetFilter(items.join(QStringLiteral(" Or ")));
        CDSList.SetFiltered(true);
    }
    // Sums are recalculated while the controls are still disabled, so the grid does not show new
    // rows with old totals.
    DBGridList->SumList().RecalcAll();
    if (CDSList.RecordCount() > 0) DBGridList->BookmarkRefresh();
    CDSList.EnableControls();
}

void TFmDocTypeUnload::WMSysCommand(int command) {
    TFmDocType::WMSysCommand(command);
    if (command == SC_FILTER_PANEL && pnlFiltr) {
        pnlFiltr->setVisible(!pnlFiltr->isVisible());
        // Comes after the toggle because the filter depends on the panel's new visibility: closing
        // the panel lifts the filter, opening it applies the chosen accounts again.
        AppleFiltrList();
    }
}

void TFmDocTypeUnload::ApplicationEventsMessage() {
    TFmDocType::ApplicationEventsMessage();
    EnableDocGrids(*this, {DBGridList, DBGridDoc}, MarkedGrid());
    if (FProfiles) {
        edOrgAccount->setEnabled(zembo::AppEnable);
        spbOrgAccount->setEnabled(zembo::AppEnable);
        FProfiles->Enable(zembo::AppEnable);
    }
}

void TFmDocTypeUnload::showEvent(QShowEvent* e) {
    // Profiles are read once per opening, since a show event can arrive repeatedly. The flag is
    // set before Read, so a read that fails or triggers another show is not repeated; closeEvent
    // resets it for the next opening.
    if (FProfiles && !FProfilesRead) {
        FProfilesRead = true;
        FProfiles->Read();
    }
    TFmDocType::showEvent(e);
}

void TFmDocTypeUnload::closeEvent(QCloseEvent* e) {
    TFmDocType::closeEvent(e);
    // The base runs first because it may refuse the close, and profiles are written only when the
    // window really closes. A failed write is swallowed so that it cannot hold the window open.
    if (e->isAccepted() && FProfiles) {
        try {
            FProfiles->Write();
        } catch (...) {}
        FProfilesRead = false;
    }
}

bool TFmDocTypeUnload::DoExecuteUnLoad(TDocumentGroupsSplitter* splitter) {
    // The type's own grouping fills the splitter before the base runs the unload with it. Both the
    // splitter and the grouping function may be null, and then the base gets the splitter
    // untouched.
    if (splitter && FType.groups) FType.groups(QueryState(), *splitter);
    return TFmDocType::DoExecuteUnLoad(splitter);
}

void TFmDocTypeUnload::execute() {
    // A kind of zero or more selects a specific unload action; a negative one marks the types that
    // go through the grouped unload. RegisterDocTypeWindows relies on the same sign.
    if (FType.unloadKind >= 0)
        ExecuteDocTypeUnloadAction(TDocUnloadKind(FType.unloadKind));
    else
        ExecuteUnLoad(aExecute);
}

// --------------------------------------------------------- TFmDocTypeArhiv

TFmDocTypeArhiv::TFmDocTypeArhiv(QWidget* owner, const TDocType& type)
    : TFmDocType(owner, type, DocTypeArhivClass(type)) {
    using namespace cds;
    using namespace uikit;
    setWindowTitle(QString::fromUtf8(type.arhivCaption));
    aExecute->setText(QString::fromUtf8(type.restoreCaption));
    ButtonExecute->setText(aExecute->text());
    PanelListText->setText(QString::fromUtf8(type.arhivListText));
    PanelDocText->setText(QString::fromUtf8(type.arhivDocText));
    // Two exceptions do not reload when the date changes: cash requests by unload kind, and one
    // window recognised by its base class name.
    const bool dateRefreshes =
        type.unloadKind != int(TDocUnloadKind::AubucashRequest) && QByteArray(type.base) != "TFmAubuUnspentFundsDecode";
    if (dateRefreshes)
        connect(Data, &QDateEdit::dateChanged, this, [this] {
            // Date changes are ignored while FDateControl is off; the flag is tested at each
            // change, not when connecting.
            if (!FDateControl) return;
            try {
                aRefreshExecute(Data);
            } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
        });

    // Packets: number, count and amount, the plan amounts of schedules, three groups.
    CDSList.setObjectName(QStringLiteral("CDSList"));
    const QString money = QStringLiteral(",0.00;-,0.00");
    const auto field = [&](const QString& name, TFieldType t, const QString& label) {
        TField* f = CDSList.AddField(name, t);
        f->SetDisplayLabel(label);
        // packet numbers stand as they are; counts and amounts are grouped
        if (name != QLatin1String("EXCH_PACKET")) f->SetDisplayFormat(t == ftCurrency ? money : QStringLiteral(",0"));
    };
    // The chosen names serve both the dataset and the grid columns, so the two cannot diverge.
    const QString count = type.fullCount ? QStringLiteral("FULLCOUNT") : QStringLiteral("ALLCOUNT");
    const QString amount = type.fullCount ? QStringLiteral("FULLAMOUNT") : QStringLiteral("AMOUNT");
    const bool plan = type.planAmounts;
    // Names and titles run in parallel: entry i of one belongs to entry i of the other, and the
    // loops below count on six of each.
    static const char* const planFields[] = {"ASSIGN_AMT1", "ASSIGN_AMT2", "ASSIGN_AMT3",
                                             "LIMIT_AMT1",  "LIMIT_AMT2",  "LIMIT_AMT3"};
    static const char* const planTitles[] = {
        "Ассигнования|Текущий год", "Ассигнования|1-й год планового периода", "Ассигнования|2-й год планового периода",
        "Лимиты|Текущий год",       "Лимиты|1-й год планового периода",       "Лимиты|2-й год планового периода"};
    field(QStringLiteral("EXCH_PACKET"), ftLargeint, QStringLiteral("Пакет|Номер"));
    field(count, ftLargeint, QStringLiteral("Пакет|Документов"));
    field(amount, ftCurrency, QString::fromUtf8(type.amountTitle));
    // Collects the grid's columns in display order together with their footers. A field may exist
    // without a column: when packetAmounts is off, the amounts are still loaded but not shown.
    QList<std::pair<QString, TFooterValueType>> columns{{QStringLiteral("EXCH_PACKET"), fvtCount}, {count, fvtSum}};
    if (type.packetAmounts) columns.append({amount, fvtSum});
    if (plan)
        for (int i = 0; i < 6; ++i) {
            field(QString::fromLatin1(planFields[i]), ftCurrency,
                  QStringLiteral("Пакет|") + QString::fromUtf8(planTitles[i]));
            columns.append({QString::fromLatin1(planFields[i]), fvtSum});
        }
    struct Group {
        const char* prefix;
        const char* title;
    };
    const Group groups[] = {
        {"FINISH", "Обработка завершена"}, {"DECLINE", plan ? "Отказаны" : "Отказаные"}, {"RESTORE", "Востановленные"}};
    const TFooterValueType groupFooter = type.groupFooters ? fvtSum : fvtNon;
    for (const Group& g : groups) {
        // Field names are the prefix plus a suffix, for example FINISHCOUNT, FINISHAMOUNT and,
        // with plan amounts, FINISHASSIGN_AMT1. The cell colours below depend on these prefixes.
        const QString p = QString::fromLatin1(g.prefix), t = QString::fromUtf8(g.title);
        field(p + QStringLiteral("COUNT"), ftLargeint, t + QStringLiteral("|Документов"));
        field(p + QStringLiteral("AMOUNT"), ftCurrency, t + (plan ? QStringLiteral("|ПОФ") : QStringLiteral("|Сумма")));
        columns.append({p + QStringLiteral("COUNT"), groupFooter});
        if (type.packetAmounts) columns.append({p + QStringLiteral("AMOUNT"), groupFooter});
        if (plan)
            for (int i = 0; i < 6; ++i) {
                field(p + QString::fromLatin1(planFields[i]), ftCurrency, t + u'|' + QString::fromUtf8(planTitles[i]));
                // The plan amounts always have a sum in the footer, whatever groupFooters says.
                columns.append({p + QString::fromLatin1(planFields[i]), fvtSum});
            }
    }
    CDSList.AddField(QStringLiteral("BUDGET_ID"), ftLargeint);
    // A 64-bit number takes at most 20 characters with its sign, so two of them and the separator
    // fit in 20 + 1 + 20 = 41.
    CDSList.AddField(QStringLiteral("EXCH_PACKETKEY"), ftString, 41); // the mark: budget|number
    CDSList.CreateDataSet();
    DBGridList = newGrid(PanelList, "DBGridList");
    DBGridList->FieldKey = QStringLiteral("EXCH_PACKETKEY");
    for (const auto& [name, footer] : columns) {
        TColumnEh& c =
            DBGridList->Columns().AddField(CDSList, name, footer, name == QLatin1String("EXCH_PACKET") ? 80 : 95);
        if (name == QLatin1String("EXCH_PACKET")) c.Title.SortMarker = smDownEh;
    }
    fitTitles(*DBGridList);
    DBGridList->SetFooterRowCount(1);
    DBGridList->OnGetCellColor = [](uint32_t, const QString& field) {
        if (field.startsWith(QLatin1String("FINISH"))) return QColor(Qt::darkBlue);
        if (field.startsWith(QLatin1String("DECLINE"))) return QColor(Qt::blue);
        if (field.startsWith(QLatin1String("RESTORE"))) return QColor(128, 0, 0);
        return QColor();
    };
    DBGridList->SetDataSet(&CDSList);

    // Documents: the archive row, the document and the type's own fields.
    CDSDoc.setObjectName(QStringLiteral("CDSDoc"));
    // Fields shared by the archives of all types. The document mark joins three numbers with two
    // separators, hence 20 + 1 + 20 + 1 + 20 = 62 characters. The budget in the mark keeps equal
    // packet numbers of different budgets apart.
    QList<TFieldDef> common = {{"EXCH_PACKET", ftLargeint, 0, "Номер пакета"},
                          {"EXCH_NUMBER", ftLargeint, 0, "Номер ЭПД"},
                          {"EXCH_RESTORE", ftInteger},
                          {"ID", ftLargeint, 0, "Референс"},
                          {"VERSION", ftLargeint, 0, "Версия"},
                          {"DOCUMENTCLASS_ID", ftLargeint, 0, "Номер класса"},
                          {"DISPSTATUS_ID", ftLargeint, 0, "Номер статуса"},
                          {"EXTSTATUS_ID", ftLargeint, 0, "Номер внешнего статуса"},
                          {"DOC_NUMBER", ftString, 20, "Номер"},
                          {"DOC_DATE", ftDate, 0, "Дата", "dd.mm.yyyy"},
                          {"DISPSTATUS", ftString, 100, "Статус"},
                          {"EXTSTATUS", ftString, 100, "Внешний статус"},
                          {"REMARK", ftString, 2000, "Комментарий"},
                          {"CREATE_USER", ftString, 100, "Пользователь|Выгрузил"},
                          {"RESTORE_USER", ftString, 100, "Пользователь|Восстановил"},
                          {"BUDGET_ID", ftLargeint}, // a restore is sent per budget
                          {"EXCH_PACKETKEY", ftString, 41}, // its packet's: budget|number
                          {"EXCH_MARK", ftString, 62}};     // the mark: budget|packet|number
    const auto isRemark = [](const TFieldDef& f) { return QByteArray(f.name) == "REMARK"; };
    // A type that brings its own REMARK replaces the common one; defining both would put the same
    // name into the dataset twice.
    if (std::any_of(type.arhivFields.begin(), type.arhivFields.end(), isRemark))
        common.removeIf(isRemark); // the type's own, among its fields
    DefineFields(CDSDoc, common);
    DefineFields(CDSDoc, type.arhivFields);
    applyTexts(type.texts, CDSDoc);
    CDSDoc.CreateDataSet();
    DBGridDoc = newGrid(PanelDoc, "DBGridDoc");
    DBGridDoc->FieldKey = QStringLiteral("EXCH_MARK");
    // the narrow picture columns: the class, then the mark of a title document
    const int pictures = addPictures(*DBGridDoc, CDSDoc, type.arhivPictures);
    // This layout puts identifiers and statuses in front. DOCUMENT_ID and DOCUMENTCLASS are not
    // among the common fields, so they have to come from the type's arhivFields.
    if (type.idColumnsFirst) {
        AddColumns(*DBGridDoc, CDSDoc,
                   {col("ID"),
                    col("DOCUMENT_ID"),
                    col("VERSION"),
                    {"EXCH_PACKET", fvtNon, 115, true, true},
                    {"EXCH_NUMBER", fvtCount, 100, true, true},
                    col("DOCUMENTCLASS_ID"),
                    col("DOCUMENTCLASS"),
                    col("DISPSTATUS_ID"),
                    col("DISPSTATUS"),
                    col("EXTSTATUS_ID"),
                    col("EXTSTATUS"),
                    col("DOC_NUMBER"),
                    col("DOC_DATE")});
        QList<TColumnDef> own = type.arhivColumns;
        // These two columns were already placed in the leading block and would otherwise appear
        // twice.
        own.removeIf([](const TColumnDef& c) {
            const QByteArray n(c.field);
            return n == "DOCUMENT_ID" || n == "DOCUMENTCLASS";
        });
        AddColumns(*DBGridDoc, CDSDoc, own);
        if (type.arhivRemark) AddColumns(*DBGridDoc, CDSDoc, {col("REMARK")});
        AddColumns(*DBGridDoc, CDSDoc, {hidden("CREATE_USER"), hidden("RESTORE_USER")});
    } else {
        AddColumns(*DBGridDoc, CDSDoc,
                   {{"EXCH_PACKET", fvtNon, 115, true, true},
                    {"EXCH_NUMBER", fvtCount, 100, true, true},
                    hidden("DISPSTATUS", 110),
                    hidden("EXTSTATUS", 110),
                    col("DOC_NUMBER", 70),
                    col("DOC_DATE", 80)});
        AddColumns(*DBGridDoc, CDSDoc, type.arhivColumns);
        if (type.arhivRemark) AddColumns(*DBGridDoc, CDSDoc, {col("REMARK", 150)});
        AddColumns(*DBGridDoc, CDSDoc, {hidden("CREATE_USER", 110), hidden("RESTORE_USER", 110)});
    }
    fitTitles(*DBGridDoc);
    DBGridDoc->SetFooterRowCount(1);
    // Exactly the picture columns are frozen, so they stay in view during sideways scrolling; with
    // no pictures the count is 0.
    DBGridDoc->SetFrozenCols(pictures);
    DBGridDoc->OnBookmarkCheckEvents = [this](TDBGridEh&) { return DBGridDocBookmarkCheckEvents(); };
    // Reads the record being painted, not the current one. The order sets the priority: a restored
    // document gets the restore colour whatever its status, then status 10, then 7 or the type's
    // own cancel status.
    DBGridDoc->OnGetCellColor = [this](uint32_t rec, const QString&) {
        if (RecordInt(CDSDoc, "EXCH_RESTORE", rec) >= 1) return QColor(128, 0, 0);
        const int64_t status = RecordInt(CDSDoc, "DISPSTATUS_ID", rec);
        if (status == 10) return QColor(Qt::darkBlue);
        if (status == 7 || status == FType.cancelStatus7) return QColor(Qt::blue);
        return QColor();
    };
    DBGridDoc->SetDataSet(&CDSDoc);

    LinkPackets(*this, [this] { return DBGridDocBookmarkCheckEvents(); });
    // As in the unload window, null means the current row and a list means the marked ones, but
    // the keys here are packet keys of the form budget|number.
    FLink.query = [this](qimlib::TRunQuery& q, const QStringList* marked) {
        const QStringList packets =
            marked ? *marked : QStringList{CDSList.FieldByName(QStringLiteral("EXCH_PACKETKEY"))->AsString()};
        const TBoundSql sql = DocArhivSql(FType, QueryState(), packets);
        sql.ApplyTo(q);
        return sql.text;
    };
    ConnectMarks(*DBGridList, [this](int kind) { DBGridListBookmarkChangeEvents(kind); });
    // Last again, because BindArchiveWindow needs the finished datasets, grids and link.
    FormCreate();
}

void TFmDocTypeArhiv::FormCreate() {
    TFmDocType::FormCreate();
    BindArchiveWindow(*this, *this);
}

// Decides whether the current document may be marked for restoring: not restored yet, status
// neither 7 nor 10, and external status 1. A document with status 10 is refused even when its
// external status is 1. Without records there is no current row to judge, so the answer is no.
bool TFmDocTypeArhiv::DBGridDocBookmarkCheckEvents() const {
    if (CDSDoc.RecordCount() == 0) return false;
    const int64_t status = CurrentInt(CDSDoc, "DISPSTATUS_ID");
    return CurrentInt(CDSDoc, "EXCH_RESTORE") == 0 && status != 7 && status != 10 &&
           CurrentInt(CDSDoc, "EXTSTATUS_ID") == 1;
}

void TFmDocTypeArhiv::DBGridListBookmarkChangeEvents(int kind) {
    located(*this, "DBGridListBookmarkChangeEvents", [&] { FLink.OnListMarks(kind); });
}

void TFmDocTypeArhiv::DoRefresh(QObject* sender) {
    located(*this, "aRefreshExecute", [&] {
        TCanCloseGuard guard(*this);
        TFmDocType::DoRefresh(sender);
        // A new choice in the combo box or a new date asks for a different set of packets, so old
        // marks are dropped before the reload. Other refreshes keep them, including those with a
        // null sender, such as the one after a budget choice.
        if (sender && (sender == ComboBox || sender == Data)) DBGridList->BookmarkUnCheckAll();
        // The query is composed before ReloadPackets starts; the callback only binds the values
        // and runs it.
        const TBoundSql sql = DocPacketSql(FType, QueryState());
        ReloadPackets(*this, [&] {
            qimlib::TQueryBuild build;
            sql.ApplyTo(*build);
            build->Run(CDSList, sql.text, true);
        });
    });
}

QString TFmDocTypeArhiv::RestoreJob() {
    // The qualified name is needed: inside the class a plain RestoreJob would find this method and
    // hide the free function.
    return exchange::RestoreJob(CDSDoc, DBGridDoc->Bookmark(), QStringLiteral("EXCH_MARK"), ProgressBar, FFormatId,
                                WindowDate());
}

void TFmDocTypeArhiv::DoActionExecute(QObject*) {
    located(*this, "aExecuteExecute", [&] {
        TCanCloseGuard guard(*this);
        // The jump happens only when the restore reports success. The grid name has to match the
        // object name the unload window gave its main grid, which is DBGridDoc in the single-grid
        // layout and DBGridList otherwise.
        if (RunArchiveRestore(*this, CDSDoc, *DBGridDoc, *DBGridList, QStringLiteral("EXCH_MARK")))
            JumpToUnloadWindow(*this, QString::fromLatin1(FType.unloadName),
                               FType.grids == TDocGrids::OneGrid ? QStringLiteral("DBGridDoc")
                                                                 : QStringLiteral("DBGridList"));
    });
}

void TFmDocTypeArhiv::ApplicationEventsMessage() {
    TFmDocType::ApplicationEventsMessage();
    // Unlike the unload window, the documents grid is always passed as the marked one, because
    // restoring works on single documents.
    EnableDocGrids(*this, {DBGridList, DBGridDoc}, DBGridDoc);
}

// ------------------------------------------------------------ registration

void RegisterDocTypeWindows() {
    for (const TDocType* t : DocTypes()) {
        // The factories keep the pointer to the description, so the entries of DocTypes() must
        // live as long as the registrations.
        qimexch::RegisterWindowClass(DocTypeUnloadClass(*t),
                                     [t](QWidget* owner) -> QWidget* { return new TFmDocTypeUnload(owner, *t); });
        qimexch::RegisterWindowClass(DocTypeArhivClass(*t),
                                     [t](QWidget* owner) -> QWidget* { return new TFmDocTypeArhiv(owner, *t); });
        // the grouped unloads find their archive window by the registered name
        if (t->unloadKind < 0)
            RegisterArhivFormClass(QString::fromLatin1(t->arhivName), [t](QObject* owner) -> QObject* {
                // An owner that is not a widget becomes null in the cast, and the window is then
                // created without a parent.
                return new TFmDocTypeArhiv(qobject_cast<QWidget*>(owner), *t);
            });
    }
}

} // namespace exchange
