/*
 * Describes the reference windows as data: one table ties a class name to a window kind, captions,
 * sizes and a query function, another ties short names to windows and preset parameters.
 * FindReferenceClass picks an entry, CreateReferenceForm wraps it in the generic window of its
 * kind, and the window's Init later reaches the entry's query function through SetSQLText. That
 * function writes the SQL and adds the parameters, which must follow the order of the question
 * marks in the text. The windows keep references to the static entries, not copies.
 */
#include "Worga/Fm_References.h"

#include "Worga/Fm_KBKReferenceForm.h"

#include "cds/ClientDataSet.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"

namespace worga {

namespace {

QString value(const rtl::TStringList& values, const char* name) { return values.Values(QString::fromLatin1(name)); }

// A plain query without parameters.
TReferenceQuery plain(const char* sql) {
    // The lambda keeps the pointer and not the text, so sql has to outlive it, as the string
    // literals in the class table do.
    return [sql](TFmCustomReferenceForm&, QString& s, TSQLParams&, const rtl::TStringList&) {
        s = QString::fromLatin1(sql);
    };
}

// A query whose only parameter is the session's budget, at its end.
TReferenceQuery ofBudget(const char* sql) {
    return [sql](TFmCustomReferenceForm&, QString& s, TSQLParams& p, const rtl::TStringList&) {
        // The given text has to stop right after the equals sign: r.budget_id= becomes
        // r.budget_id=? and nothing can follow it.
        s = QString::fromLatin1(sql) + QStringLiteral("?");
        p.AddParam(SessionBudgetId());
    };
}

// BUDGET_TYPE is an optional comma list. With 1, 2 the query gains "and budget_type in (?,?)" and
// holds three parameters: the budget, 1 and 2. The budget is added first because its mark stands
// first.
void estimate(TFmCustomReferenceForm&, QString& s, TSQLParams& p, const rtl::TStringList& v) {
    s = QStringLiteral("select id, parent_id, caption from estimate where budget_id=?");
    p.AddParam(SessionBudgetId());
    const QString types = value(v, "BUDGET_TYPE");
    if (!types.trimmed().isEmpty()) {
        QStringList marks;
        for (const QString& t : types.split(u',')) {
            p.AddParam(rtl::StrToInt(t.trimmed()));
            marks << QStringLiteral("?");
        }
        s += QStringLiteral(" and budget_type in (") + marks.join(u',') + u')';
    }
    s += QStringLiteral(" order by caption");
}

void spVer(TFmCustomReferenceForm& form, QString& s, TSQLParams& p, const rtl::TStringList& v) {
    const QString owner = value(v, "OWNER");
    // A missing OWNER reads as empty too and stops the window here, before any query is built from
    // it.
    if (owner.isEmpty())
        throw rtl::Exception(QStringLiteral("Не указана принадлежность справочника версий (параметр \"OWNER\")"));
    static const QList<QPair<QString, QString>> captions{
        {QStringLiteral("INCOME"), QStringLiteral("Версии доходов")},
        {QStringLiteral("EXPENSE"), QStringLiteral("Версии расходов")},
        {QStringLiteral("SOURCE"), QStringLiteral("Версии источников")},
        {QStringLiteral("INTERBUDGET"), QStringLiteral("Версии межбюджета")},
        {QStringLiteral("BUDGET"), QStringLiteral("Версии бюджета")}};
    // An owner outside the list keeps the title the window already has and goes to sp_vertree
    // below.
    for (const auto& [name, caption] : captions)
        if (owner == name) form.setWindowTitle(caption);
    if (owner == u"INTERBUDGET") {
        s = QStringLiteral("select id, caption from ib_ver where budget_id=?");
    } else if (owner == u"BUDGET") {
        s = QStringLiteral("select id, caption from PL_BUDGVERSION where budget_id=?");
    } else {
        s = QStringLiteral("select id, caption from sp_vertree where owner=? and budget_id=?");
        // This query alone has a mark for the owner, and it stands before the budget's, so the
        // owner is added ahead of the shared AddParam below. INCOME gives two parameters, BUDGET
        // just one.
        p.AddParam(owner);
    }
    p.AddParam(SessionBudgetId());
}

// The script's table, caption and condition: names are checked, condition literals bound.
void simpleList(TFmCustomReferenceForm& form, QString& s, TSQLParams& p, const rtl::TStringList& v) {
    form.setWindowTitle(value(v, "REF_CAPTION"));
    const QString field = value(v, "REF_NAME_CAPTIONFIELD");
    // Names cannot be bound as parameters, so they enter the text through CheckIdentifier. The
    // alias brings whichever column is chosen back to CAPTION, the field the window declares, and
    // where 1=1 gives the condition something to follow.
    s = QStringLiteral("select id, ") +
        (field.isEmpty() ? QStringLiteral("caption")
                         : CheckIdentifier(field, QStringLiteral("REF_NAME_CAPTIONFIELD"))) +
        QStringLiteral(" as caption from ") + CheckIdentifier(value(v, "REF_NAME"), QStringLiteral("REF_NAME")) +
        QStringLiteral(" where 1=1 ") + BindCondition(value(v, "REF_CONDITION"), p);
}

// The table must itself have parent_id and caption columns, as this window has no parameter for
// another caption column. A missing REF_CAPTION leaves the title empty, replacing the one set at
// creation.
void simpleTree(TFmCustomReferenceForm& form, QString& s, TSQLParams& p, const rtl::TStringList& v) {
    form.setWindowTitle(value(v, "REF_CAPTION"));
    s = QStringLiteral("select id, parent_id, caption from ") +
        CheckIdentifier(value(v, "REF_NAME"), QStringLiteral("REF_NAME")) + QStringLiteral(" where 1=1 ") +
        BindCondition(value(v, "REF_CONDITION"), p);
}

// ---- classifiers

enum class TClassifierQuery { Standard, AnalKind, WideRoot, BoundCaption };

// The classifier query for table T and root caption C: one root row (code null, parent ".")
// when the classifier holds the all-zero code, and every code of the budget with an approved
// line, captioned by its line valid on the operating date or else its latest one.
void classifierQuery(TFmKBKReferenceForm& form, const QString& table, const QString& caption, TClassifierQuery kind,
                     QString& s, TSQLParams& p, const rtl::TStringList& v) {
    // Only the root row's two code casts change width; the caption cast is the same for every
    // kind.
    const QString rootCast =
        kind == TClassifierQuery::WideRoot ? QStringLiteral("VarChar(100)") : QStringLiteral("VarChar(15)");
    // A script's caption is bound, so a quote in it stays part of the text. The other kinds put
    // the caption straight into an SQL literal, so captions in the class table must contain no
    // single quote.
    const QString rootCaption = kind == TClassifierQuery::BoundCaption ? QStringLiteral("?") : u'\'' + caption + u'\'';
    // arg fills both %1 in the first piece alone, before the rest is joined. The caption subselect
    // stands for one value, so approved lines of a code must not overlap on the operating date.
    // With approved lines for days 1 to 10 and 20 to 30, day 5 takes the first and day 25 the
    // second; day 15 is covered by neither, so not exists holds and the line with the latest
    // begin, 20, is taken.
    s = QStringLiteral(" Select Cast(Null As %1) Code, Cast(? As %1) Parent_Code, Cast(").arg(rootCast) + rootCaption +
        QStringLiteral(" As VarChar(2000)) Caption") + QStringLiteral(" From ") + table +
        QStringLiteral(" K Where K.Budget_Id = ? And K.Code = ?") + QStringLiteral(" Union") +
        QStringLiteral(" Select K.Code, K.Parent_Code, ") +
        QStringLiteral("    (select Cast(d.Description As VarChar(2000)) ") + QStringLiteral("      from ") + table +
        QStringLiteral("_LINES d ") + QStringLiteral("      where d.master_id = K.id ") +
        QStringLiteral("        and ((d.begin_date <= ? and ") + QStringLiteral("            (d.end_date is null or ") +
        QStringLiteral("            d.end_date >= ?)) or ") +
        QStringLiteral("            (d.begin_date = (select max(a.begin_date) ") +
        QStringLiteral("                                from ") + table + QStringLiteral("_lines a ") +
        QStringLiteral("                               where a.master_id = K.id ") +
        QStringLiteral("                                 and a.unapproved = 0) and not exists ") +
        QStringLiteral("             (select null ") + QStringLiteral("                 from ") + table +
        QStringLiteral("_lines a ") + QStringLiteral("                where a.master_id = K.id ") +
        QStringLiteral("                  and a.begin_date <= ? ") +
        QStringLiteral("                  and (a.end_date is null or ") +
        QStringLiteral("                      a.end_date >= ?) ") +
        QStringLiteral("                  and a.unapproved = 0))) ") +
        QStringLiteral("        and d.unapproved = 0) Caption ") + QStringLiteral(" From ") + table +
        QStringLiteral(" K ") + QStringLiteral(" Where K.Budget_Id = ?") +
        QStringLiteral("   and exists (select null ") + QStringLiteral("        from ") + table +
        QStringLiteral("_lines a ") + QStringLiteral("        where a.master_id = K.id ") +
        QStringLiteral("          and a.unapproved = 0)");
    const qint64 budget = SessionBudgetId();
    // Parameters follow the marks: root parent, caption if bound, budget, zero code, four dates,
    // budget again, and the kind last. Standard and WideRoot have eight, AnalKind and BoundCaption
    // nine. A mark moved or added in the text needs the same change here.
    p.AddParam(QStringLiteral("."));
    if (kind == TClassifierQuery::BoundCaption) p.AddParam(caption);
    p.AddParam(budget);
    // Padded to the code length, so the form must already have read its mask. With length 8 the
    // root row appears only if the table holds 00000000 for this budget.
    p.AddParam(form.getZeroCode());
    // The covering test occurs twice, in the line's own condition and inside not exists, each time
    // with a begin and an end mark.
    for (int i = 0; i < 4; ++i) p.AddDateParam(qimlib::Work_Date);
    p.AddParam(budget);
    // The text ends in the where clause of the second select, so this filter does not touch the
    // root row. Codes of kind 0 appear whichever kind is asked for.
    if (kind == TClassifierQuery::AnalKind) {
        s += QStringLiteral(" and (K.anal_kind = 0 or K.anal_kind = ?)");
        p.AddParam(rtl::StrToInt(value(v, "ANAL_KIND")));
    }
}

TReferenceQuery classifier(const char* table, TClassifierQuery kind,
                           std::initializer_list<QPair<const char*, const char*>> captions) {
    // Copied because the array behind an initializer_list ends with the full expression that made
    // it, while the lambda runs later. The copied pointers still lead to string literals.
    const QList<QPair<const char*, const char*>> list(captions);
    return [table, kind, list](TFmCustomReferenceForm& form, QString& s, TSQLParams& p, const rtl::TStringList& v) {
        // Without a matching ANAL_KIND the title set at creation stays and also captions the root
        // row. TFmKESRefereneForm with ANAL_KIND=2 takes the second caption of its list.
        QString caption = form.windowTitle();
        for (const auto& [k, c] : list)
            if (value(v, "ANAL_KIND") == QLatin1String(k)) caption = QString::fromUtf8(c);
        form.setWindowTitle(caption);
        // The cast holds because entries with this query have the Classifier kind, for which
        // CreateReferenceForm makes a descendant of TFmKBKReferenceForm. An entry of another kind
        // must not use it.
        auto& kbk = static_cast<TFmKBKReferenceForm&>(form);
        // A null table means the name comes from ReferenceName, which lets one entry serve both KD
        // and KI.
        classifierQuery(kbk, table ? QString::fromLatin1(table) : kbk.ReferenceName, caption, kind, s, p, v);
    };
}

// The description is in Kdt itself, so there is no lines table and no date. Title and zero code go
// into the text as literals, which leaves three marks: the parent dot, then the budget for each
// half of the union.
void kdtQuery(TFmCustomReferenceForm& form, QString& s, TSQLParams& p, const rtl::TStringList&) {
    auto& kbk = static_cast<TFmKBKReferenceForm&>(form);
    s = QStringLiteral(" Select Cast(Null As VarChar(15)) Code, Cast(? As VarChar(15)) Parent_Code, Cast('") +
        form.windowTitle() + QStringLiteral("' As VarChar(1000)) Caption") +
        QStringLiteral(" From Kdt K Where K.Budget_Id = ? And K.Code = '") + kbk.getZeroCode() + u'\'' +
        QStringLiteral(" Union Select K.Code, K.Parent_Code, Cast(K.Description As VarChar(1000)) Caption") +
        QStringLiteral(" From Kdt K Where K.Budget_Id = ?");
    p.AddParam(QStringLiteral("."));
    p.AddParam(SessionBudgetId());
    p.AddParam(SessionBudgetId());
}

void simpleKbk(TFmCustomReferenceForm& form, QString& s, TSQLParams& p, const rtl::TStringList& v) {
    form.setWindowTitle(value(v, "REF_CAPTION"));
    auto& kbk = static_cast<TFmKBKReferenceForm&>(form);
    // The title has to be set before this call, which reads it back as the root caption.
    // ReferenceName doubles as the table name here and has already passed the check in refName.
    classifierQuery(kbk, kbk.ReferenceName, form.windowTitle(), TClassifierQuery::BoundCaption, s, p, v);
}

// The script's parameters are ignored, so the window looks up the same mask whatever is passed.
std::function<QString(const rtl::TStringList&)> fixedName(const char* name) {
    return [name](const rtl::TStringList&) { return QString::fromLatin1(name); };
}

// Runs at the start of the window's Init, so a missing or unknown kind throws before the mask is
// looked up or the rows are queried.
QString kdName(const rtl::TStringList& v) {
    const QString kind = value(v, "ANAL_KIND");
    if (kind == u"1") return QStringLiteral("KD");
    if (kind == u"3") return QStringLiteral("KI");
    throw rtl::Exception(
        QStringLiteral("Неизвестный вид классификатора (параметр \"ANAL_KIND\"): \"%1\"; ожидается 1 или 3").arg(kind));
}

QString refName(const rtl::TStringList& v) { return CheckIdentifier(value(v, "REF_NAME"), QStringLiteral("REF_NAME")); }

// The class table copies this on its first call, so ReferenceClasses must not be called from a
// static initialiser that may run before this one.
const QString kName = QStringLiteral("Название");

// ---- the generic windows of the three kinds

class TFmDataListReference : public TFmStdListReferenceForm {
public:
    // The base constructor creates the CAPTION field, so it can be labelled here. The extra fields
    // join the dataset before SetColumns lays out their columns.
    TFmDataListReference(const TReferenceClass& c, QWidget* owner)
        : TFmStdListReferenceForm(owner, c.CaptionSize), class_(c) {
        cds->FieldByName(QStringLiteral("CAPTION"))->SetDisplayLabel(c.CaptionLabel);
        QList<QPair<QString, int>> extra;
        for (const TReferenceField& f : c.Fields) {
            cds->AddField(f.Name, cds::ftString, f.Size)->SetDisplayLabel(f.Label);
            extra << qMakePair(f.Name, f.Width);
        }
        SetColumns(c.CaptionWidth, extra);
    }
    // The base call comes first because it clears the text and the parameters; after the query
    // function it would wipe the result.
    void SetSQLText(QString& SQLText, TSQLParams& Params, const rtl::TStringList& Values) override {
        TFmStdListReferenceForm::SetSQLText(SQLText, Params, Values);
        class_.Query(*this, SQLText, Params, Values);
    }

private:
    // Refers to an entry of the static class table; a temporary entry would leave this dangling
    // when the query is built.
    const TReferenceClass& class_;
};

class TFmDataTreeReference : public TFmStdTreeReferenceForm {
public:
    TFmDataTreeReference(const TReferenceClass& c, QWidget* owner)
        : TFmStdTreeReferenceForm(owner, c.CaptionSize), class_(c) {
        cds->FieldByName(QStringLiteral("CAPTION"))->SetDisplayLabel(c.CaptionLabel);
        // Width 0 keeps the field's default display width. TFmSimpleStdTreeReferenceForm is the
        // one tree entry that sets a width.
        if (c.CaptionWidth > 0) cds->FieldByName(QStringLiteral("CAPTION"))->SetDisplayWidth(c.CaptionWidth);
    }
    void SetSQLText(QString& SQLText, TSQLParams& Params, const rtl::TStringList& Values) override {
        TFmStdTreeReferenceForm::SetSQLText(SQLText, Params, Values);
        class_.Query(*this, SQLText, Params, Values);
    }

private:
    const TReferenceClass& class_;
};

class TFmDataKBKReference : public TFmKBKReferenceForm {
public:
    // The entry's caption length, width and label are not applied here: the base constructor has
    // already given CAPTION a length of 2000 and its label.
    TFmDataKBKReference(const TReferenceClass& c, QWidget* owner) : TFmKBKReferenceForm(owner), class_(c) {}
    void Init(bool MultiSelect, const QString& Params) override {
        // The name is worked out ahead of the base Init, which fails on an empty ReferenceName and
        // looks up the mask by it. With ANAL_KIND=3 the TFmKDReferenceForm entry gives KI.
        rtl::TStringList values;
        values.SetCommaText(Params);
        ReferenceName = class_.ReferenceName(values);
        TFmKBKReferenceForm::Init(MultiSelect, Params);
    }
    void SetSQLText(QString& SQLText, TSQLParams& Params, const rtl::TStringList& Values) override {
        TFmKBKReferenceForm::SetSQLText(SQLText, Params, Values);
        class_.Query(*this, SQLText, Params, Values);
    }

private:
    const TReferenceClass& class_;
};

using K = TReferenceKind;
using Q = TClassifierQuery;

} // namespace

const QList<TReferenceClass>& ReferenceClasses() {
    // Built on the first call and constant afterwards, so references and pointers to entries stay
    // valid. An entry holds the class name, kind, title, caption length, width and label, extra
    // fields, query and name function. A classifier entry needs that last function because its
    // Init calls it without a test; list and tree entries leave it empty.
    static const QList<TReferenceClass> classes{
        {QStringLiteral("TFmSpVerReferenceForm"), K::List, QStringLiteral("Версии"), 255, 253, kName, {}, spVer, {}},
        {QStringLiteral("TFmOrgReferenceForm"),
         K::List,
         QStringLiteral("Организации"),
         255,
         250,
         kName,
         {},
         plain("select id, caption from org"),
         {}},
        {QStringLiteral("TFmEstimateReferenceForm"), K::Tree, QStringLiteral("Сметы"), 255, 0, kName, {}, estimate, {}},
        {QStringLiteral("TFmFinsourceReferenceForm"),
         K::List,
         QStringLiteral("Источники финансирования"),
         255,
         256,
         kName,
         {{QStringLiteral("DESCRIPTION"), 255, QStringLiteral("Описание"), 192}},
         plain("select id, caption, description from finsource"),
         {}},
        {QStringLiteral("TFmKESRefereneForm"),
         K::Classifier,
         QString(),
         2000,
         0,
         kName,
         {},
         classifier("Kes", Q::AnalKind,
                    {{"1", "Экономический классификатор доходов"},
                     {"2", "Экономический классификатор расходов"},
                     {"3", "Экономический классификатор источников"}}),
         fixedName("KES")},
        {QStringLiteral("TFmKADMReferenceForm"),
         K::Classifier,
         QString(),
         2000,
         0,
         kName,
         {},
         classifier("Kadm", Q::Standard,
                    {{"1", "Классификатор администраторов поступлений и выбытий"},
                     {"2", "Ведомственный классификатор расходов"},
                     {"3", "Ведомственный классификатор источников"}}),
         fixedName("KADM")},
        {QStringLiteral("TFmKDReferenceForm"),
         K::Classifier,
         QStringLiteral("Классификатор видов доходов"),
         2000,
         0,
         kName,
         {},
         classifier(nullptr, Q::WideRoot,
                    {{"1", "Классификатор видов доходов"}, {"3", "Классификатор видов источников"}}),
         kdName},
        {QStringLiteral("TFmKDTReferenceForm"),
         K::Classifier,
         QStringLiteral("Код типа дохода"),
         2000,
         0,
         kName,
         {},
         kdtQuery,
         fixedName("KDT")},
        {QStringLiteral("TFmPlanInRepFormReferenceForm"),
         K::List,
         QStringLiteral("Формы отчетов"),
         255,
         191,
         kName,
         {},
         plain("select id, caption from planinrepform"),
         {}},
        {QStringLiteral("TFmPlanInRefSrcReferenceForm"),
         K::List,
         QStringLiteral("Источники справочных данных"),
         255,
         203,
         kName,
         {},
         plain("select id, caption from planinrefsrc"),
         {}},
        {QStringLiteral("TFmPlanInRefKindReferenceForm"),
         K::Tree,
         QStringLiteral("Типы справочных данных"),
         1000,
         0,
         kName,
         {},
         plain("select id, parent_id, caption from planinrefkind"),
         {}},
        {QStringLiteral("TFmReceiverReferenceForm"),
         K::List,
         QStringLiteral("Получатели"),
         255,
         222,
         kName,
         {{QStringLiteral("ORG_CAPTION"), 255, QStringLiteral("Организация"), 267}},
         ofBudget("select r.id as id, r.caption as caption, o.caption as org_caption from receiver r join org o on "
                  "o.id=r.org_id where r.budget_id="),
         {}},
        {QStringLiteral("TFmUnitReferenceForm"),
         K::List,
         QStringLiteral("Единицы измерения"),
         255,
         255,
         QStringLiteral("Наименование"),
         {},
         plain("select id, name caption from unit"),
         {}},
        {QStringLiteral("TFmFlyDataTypeReferenceForm"),
         K::List,
         QStringLiteral("Типы данных для расчетов планируемых расходов"),
         1000,
         255,
         kName,
         {},
         plain("select id, caption from PL_FLYDATATYPE"),
         {}},
        {QStringLiteral("TFmEstKindReferenceForm"),
         K::List,
         QStringLiteral("Типы бланков расходов"),
         255,
         255,
         kName,
         {},
         plain("select id, caption from ESTKIND"),
         {}},
        {QStringLiteral("TFmSimpleKBKReferenceForm"), K::Classifier, QString(), 2000, 0, kName, {}, simpleKbk, refName},
        {QStringLiteral("TFmSimpleStdListReferenceForm"), K::List, QString(), 4000, 500, kName, {}, simpleList, {}},
        {QStringLiteral("TFmSimpleStdTreeReferenceForm"), K::Tree, QString(), 1000, 1000, kName, {}, simpleTree, {}},
    };
    return classes;
}

// Whole class names are compared, so the leading T is required: tfmorgreferenceform finds its
// entry, while FmOrgReferenceForm gives null. The result points into the static table and is not
// the caller's to delete.
const TReferenceClass* FindReferenceClass(const QString& ClassName) {
    for (const TReferenceClass& c : ReferenceClasses())
        if (c.ClassName.compare(ClassName, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

TFmCustomReferenceForm* CreateReferenceForm(const TReferenceClass& Class, QWidget* Owner) {
    TFmCustomReferenceForm* form = nullptr;
    // A new kind needs its own case, since form is used right after the switch.
    switch (Class.Kind) {
    case TReferenceKind::List:
        form = new TFmDataListReference(Class, Owner);
        break;
    case TReferenceKind::Tree:
        form = new TFmDataTreeReference(Class, Owner);
        break;
    case TReferenceKind::Classifier:
        form = new TFmDataKBKReference(Class, Owner);
        break;
    }
    // TFmOrgReferenceForm becomes FmOrgReferenceForm, the spelling ReferenceRows uses. For
    // classifiers this also replaces the object name given by the base constructor.
    const QString formName = Class.ClassName.mid(1);
    form->setObjectName(formName);
    // The title must be in place before Init, because classifier queries read it for the root row.
    // No rows are loaded here; that takes a later call of Init.
    form->setWindowTitle(Class.Caption.isEmpty() ? formName : Class.Caption);
    return form;
}

// Several short names can share one window and differ in the preset parameters: KESD, KESR and
// KESI all name FmKESRefereneForm, with kinds 1, 2 and 3. The third text has the name=value form
// that Init takes. It is also empty for the SIMPLE rows, whose queries still need REF_NAME from
// the script. Form names are class names without the T, so a spelling has to change in both tables
// together.
const QList<TReferenceRow>& ReferenceRows() {
    static const QList<TReferenceRow> rows = [] {
        const char* table[][3] = {
            {"ESTIMATE", "FmEstimateReferenceForm", ""},
            {"ORG", "FmOrgReferenceForm", ""},
            {"SP_VER_INC", "FmSpVerReferenceForm", "OWNER=INCOME"},
            {"SP_VER_EXP", "FmSpVerReferenceForm", "OWNER=EXPENSE"},
            {"SP_VER_SRC", "FmSpVerReferenceForm", "OWNER=SOURCE"},
            {"SP_VER_INTERBUDGET", "FmSpVerReferenceForm", "OWNER=INTERBUDGET"},
            {"SP_VER_BUDGET", "FmSpVerReferenceForm", "OWNER=BUDGET"},
            {"FINSOURCE", "FmFinsourceReferenceForm", ""},
            {"KESD", "FmKESRefereneForm", "ANAL_KIND=1"},
            {"KESR", "FmKESRefereneForm", "ANAL_KIND=2"},
            {"KESI", "FmKESRefereneForm", "ANAL_KIND=3"},
            {"KADMD", "FmKADMReferenceForm", "ANAL_KIND=1"},
            {"KADMR", "FmKADMReferenceForm", "ANAL_KIND=2"},
            {"KADMI", "FmKADMReferenceForm", "ANAL_KIND=3"},
            {"KD", "FmKDReferenceForm", "ANAL_KIND=1"},
            {"KI", "FmKDReferenceForm", "ANAL_KIND=3"},
            {"KDT", "FmKDTReferenceForm", ""},
            {"PLANINREFKIND", "FmPlanInRefKindReferenceForm", ""},
            {"PLANINREFSRC", "FmPlanInRefSrcReferenceForm", ""},
            {"PLANINREPFORM", "FmPlanInRepFormReferenceForm", ""},
            {"RECEIVER", "FmReceiverReferenceForm", ""},
            {"UNIT", "FmUnitReferenceForm", ""},
            {"FLYDATATYPE", "FmFlyDataTypeReferenceForm", ""},
            {"ESTKIND", "FmEstKindReferenceForm", ""},
            {"SIMPLE_KBK_REFERENCE", "FmSimpleKBKReferenceForm", ""},
            {"SIMPLE_REFERENCE", "FmSimpleStdListReferenceForm", ""},
            {"SIMPLE_TREE_REFERENCE", "FmSimpleStdTreeReferenceForm", ""},
        };
        QList<TReferenceRow> out;
        for (const auto& r : table)
            out << TReferenceRow{QString::fromLatin1(r[0]), QString::fromLatin1(r[1]), QString::fromLatin1(r[2])};
        return out;
    }();
    return rows;
}

} // namespace worga
