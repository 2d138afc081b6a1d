/*
 * Configures the tree lookup window for one budget classification kind at a time and shapes its
 * codes for display. Choosing a kind runs UpdateKBKCodes, which resets the tree, builds the query
 * and its parameters, and reads the code mask from CodeType. After the rows load, the
 * FOnAfterRunQuery hook pads the codes, derives parents from the mask groups and adds missing
 * group rows; node texts are then formatted with the same mask. FMask, FCodeLength and
 * FMaskSuffixLength are shared by these steps, so the kind has to be set before the data is
 * loaded. Purpose codes use their own queries, text and compare handlers.
 */
#include "Hulvi/Form_Kbk.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "rtl/Exception.h"
#include "rtl/MaskUtils.h"
#include "uikit/PropStorage.h"
#include "xmldom/XmlDom.h"

#include <QLineEdit>

namespace hulvi {

namespace {
const QString kUnit = QStringLiteral("Form_Kbk");
const QString kClass = QStringLiteral("TFormKbk");
// A control character rather than a point or space, because codes and descriptions may contain
// those; the compare and text handlers cut the node text at this mark.
const QChar kPartMark(1); // separates code and description in the node texts of the target codes

// Runs f and passes its result through, so it serves void and value-returning bodies alike.
// RaiseMethod is called while the exception is still being handled, which lets a failure leave
// with the class and method name attached.
template <class F> auto located(const char* method, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QString::fromLatin1(method)); }
}

// One row per kind. table replaces Kadm in the query template, codeType is the Name looked up in
// CodeType, and name becomes the object name and the settings section. groupingOff turns off the
// grouping by mask while the kind is chosen.
struct KindInfo {
    const char* name;
    const char* caption;
    const char* table;
    const char* codeType;
    bool groupingOff;
};

// Indexed directly by the numeric value of TKbk_Code, so the rows must stay in the order of that
// enumeration, with PURPFULGR_CODE last. A row inserted in one place alone would give the
// following kinds a wrong caption and table.
const KindInfo kKinds[] = {
    {"TFormKADMD", "Классификатор администраторов поступлений и выбытий", "Kadm", "KADM", false},
    {"TFormKD", "Классификатор видов доходов", "Kd", "KD", true},
    {"TFormKESD", "Экономический классификатор доходов", "Kes", "KES", false},
    {"TFormKFSR", "Функциональный классификатор расходов", "Kfsr", "KFSR", false},
    {"TFormKCSR", "Классификатор целевой статьи расходов", "Kcsr", "KCSR", true},
    {"TFormKVR", "Классификатор видов расходов", "Kvr", "KVR", false},
    {"TFormKESR", "Экономический классификатор расходов", "Kes", "KES", false},
    {"TFormKADMR", "Ведомственный классификатор расходов", "Kadm", "KADM", false},
    {"TFormKDF", "Дополнительный функциональный код", "Kdf", "KDF", false},
    {"TFormKDE", "Дополнительный экономический код", "Kde", "KDE", false},
    {"TFormKDR", "Дополнительный код расхода", "Kdr", "KDR", false},
    {"TFormKADMI", "Классификатор администраторов поступлений и выбытий", "Kadm", "KADM", false},
    {"TFormPURPFULGR_CODE", "Целевые назначения", "PURPOSEFULGRANT", "PURPOSEFULGRANT", false},
};

// Placeholders in order: root parent, root caption, root description, budget, code of the row that
// yields the root, budget. Code and Parent_Code carry row ids here; the code people read travels
// in Caption, which is why purpose nodes format their text and not their key.
const char* const kPurposeWithColumns =
    " Select Cast(null As varchar(15)) Code,          Cast(? As varchar(15)) Parent_Code,         cast( ? as  "
    "varchar(2000)) Caption,         cast( ? as  varchar(2000)) DESCRIPTION From PURPOSEFULGRANT K Where  "
    "K.Budget_Id =   ?   And K.Code = ? Union  Select Cast(K.id As varchar(15)) Code,         Cast(K.Parent_ID As "
    "varchar(15)) Parent_Code,      cast( K.CODE as  varchar(2000)) Caption,     cast( K.description as  "
    "varchar(1500)) DESCRIPTION From PURPOSEFULGRANT K  Where K.Budget_Id = ?";
// Four placeholders: root parent, root caption, budget, budget. The code and description arrive
// joined by a point in Caption and are taken apart again in DoNodeForRefreshData.
const char* const kPurposePlain =
    " Select Cast(null As varchar(15)) Code,          Cast(? As varchar(15)) Parent_Code,         cast( ? as  "
    "varchar(2000)) Caption From PURPOSEFULGRANT K Where  K.Budget_Id =   ?   And K.Code = '0' Union  Select "
    "Cast(K.id As varchar(15)) Code,         Cast(K.Parent_ID As varchar(15)) Parent_Code,      cast( (K.CODE || "
    "'.' || K.description) as  varchar(2000)) Caption From PURPOSEFULGRANT K  Where K.Budget_Id = ?";

// Adds leading zeros up to len: "12" with len 5 gives "00012". A value already that long, or a len
// of zero or less, comes back unchanged; nothing is ever cut.
QString leftPad(const QString& value, int len) {
    return len > 0 && value.size() < len ? QString(len - value.size(), u'0') + value : value;
}

rtl::Variant str(const QString& s) { return rtl::Variant(s); }
} // namespace

TFormKbk::TFormKbk(QWidget* owner) : TFormCustomTree(owner) {
    setObjectName(QStringLiteral("FormKbk"));
    setWindowTitle(QStringLiteral("FormKbk"));

    auto text = [this](const char* name, int size) {
        cds::TField* f = cdsData->AddField(QString::fromLatin1(name), cds::ftString, size);
        return f;
    };
    text("CODE", 15)->SetDisplayWidth(15);
    text("PARENT_CODE", 15)->SetDisplayWidth(15);
    text("CAPTION", 1500);
    cdsData->AddField(QStringLiteral("MASK_CODE"), cds::ftString, 25, cds::fkCalculated);
    text("DESCRIPTION", 2000);
    // MASK_CODE is computed from CODE with whatever FMask holds at that moment, so it follows the
    // chosen kind. The root row has a null code and gets an empty MASK_CODE.
    cdsData->OnCalcFields = [this](cds::TClientDataSet& ds) {
        located("cdsDataCalcFields", [&] {
            const QString code = ds.FieldByName(QStringLiteral("CODE"))->AsString();
            ds.FieldByName(QStringLiteral("MASK_CODE"))
                ->SetAsString(code.isEmpty() ? QString() : DoFormatValue(code, QString()));
        });
    };

    cdsData2 = new cds::TClientDataSet(this);
    cdsData2->setObjectName(QStringLiteral("cdsData2"));
    cdsData2->SetFiltered(true);
    cdsData2->AddField(QStringLiteral("CODE"), cds::ftLargeint);
    cdsData2->AddField(QStringLiteral("PARENT_CODE"), cds::ftLargeint);
    cdsData2->AddField(QStringLiteral("CAPTION"), cds::ftString, 1500);
    cdsData2->AddField(QStringLiteral("MASK_CODE"), cds::ftString, 25, cds::fkCalculated);
    cdsData2->AddField(QStringLiteral("DESCRIPTION"), cds::ftString, 2000);
    // The handler works on the dataset passed to it, not on cdsData, so both datasets can share
    // it. AsString makes the integer CODE of this dataset usable, and the padding puts back the
    // leading zeros an integer cannot hold.
    cdsData2->OnCalcFields = cdsData->OnCalcFields;

    DBTree->FieldID = QStringLiteral("CODE");
    DBTree->FieldParentID = QStringLiteral("PARENT_CODE");
    DBTree->FieldText = QStringLiteral("CAPTION");
    DBTree->OnPaintText = [this](const QTreeWidgetItem* n, QFont& f, QColor& c) { DBTreePaintText(n, f, c); };

    // FormCreate
    located("FormCreate", [&] {
        // Grouping has to happen between loading the rows and building the tree, since the tree
        // links nodes by the PARENT_CODE values this hook rewrites.
        FOnAfterRunQuery = [this](QObject* sender) { OnAfteRunQueryExecute(sender); };
        EditResFieldName = QStringLiteral("Mask_Code");
        AutoGroupByMaska = true;
        FieldMask.clear();
        FMaskSuffixLength = 0;
    });
    DBTree->OnNodeForRefreshData = [this](const QString& id, const QString& t2, QString& t) {
        DoNodeForRefreshData(id, t2, t);
    };
    // Keeps the handlers present before any purpose-code handler is installed. UpdateKBKCodes puts
    // them back on each change of kind, and the purpose text handler falls back to the saved one
    // when columns are set.
    FSavedCompareNodes = DBTree->OnCompareNodes;
    FSavedGetText = DBTree->OnGetText;
    DoUpdateControls();
}

// These callbacks capture this and use members such as FMask and FGroupSet, which are destroyed
// before the base class part and the child objects. The nodes go first, then the callbacks are
// detached, so that later teardown cannot call into a half-destroyed form.
TFormKbk::~TFormKbk() {
    DBTree->ClearNodes();
    DBTree->OnNodeForRefreshData = nullptr;
    DBTree->OnPaintText = nullptr;
    cdsData->OnCalcFields = nullptr;
    cdsData2->OnCalcFields = nullptr;
    FOnAfterRunQuery = nullptr;
}

// Rebuilds the query and mask even when Value equals the current kind. Reading the mask asks the
// server, so assigning the kind can take time and can throw.
void TFormKbk::SetKbk_Code(TKbk_Code Value) {
    located("SetKbk_Code", [&] {
        FKbk_Code = Value;
        UpdateKBKCodes(QString());
    });
}

// Decides how Tree_Mask is to be read: from version 2.32 on it is a pattern of characters, before
// that a row of digits giving the group widths. Grouping consults it as well, so both places must
// agree.
bool TFormKbk::MaskaIsChars() {
    try {
        return qimlib::QimCompareVersion(QStringLiteral("2.32")) >= 0;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("MaskaIsChars")); }
}

// Prepares SQLText, SQLTextParams, handlers and mask for the current kind. aSQL is used for
// purpose codes alone and is ignored for the other kinds; when given, it runs with the null
// parameters set here, so it has to be complete in itself.
void TFormKbk::UpdateKBKCodes(const QString& aSQL) {
    located("UpdateKBKCodes", [&] {
        const int kind = int(FKbk_Code);
        // Guards the direct indexing of kKinds below.
        if (kind < 0 || kind > int(PURPFULGR_CODE))
            throw rtl::Exception(QStringLiteral("Неизвестный вид кода БК: %1").arg(kind));
        // The old kind's nodes go before handlers and mask change, otherwise they could be drawn
        // with the new kind's rules.
        DBTree->ClearNodes();
        DoUpdateControls();
        SQLTextParams = rtl::Variant::Null();
        // The root row is the one whose parent is "."; both query families select that value as
        // Parent_Code for it, and grouping recognises the root by it.
        DBTree->ValueRoot = str(QStringLiteral("."));
        DBTree->FilterFormatStr = QStringLiteral("'%s'");
        DBTree->OnGetText = FSavedGetText;
        DBTree->OnCompareNodes = FSavedCompareNodes;

        const KindInfo& k = kKinds[kind];
        const QString caption = QString::fromUtf8(k.caption);
        const QString table = QString::fromLatin1(k.table);
        QString codeType = QString::fromLatin1(k.codeType);
        setObjectName(QString::fromLatin1(k.name));
        setWindowTitle(caption);
        // Taken from the object name just set, so each kind keeps its own stored settings. KADMD
        // and KADMI share a caption and table but still get separate sections.
        propStorage->Section = objectName();
        // each kind sets its own grouping: one without it turns it off for as long as it is
        // chosen, and the next kind has it again (unless it was off before)
        if (k.groupingOff) {
            // Example: KD turns grouping off and sets the flag; going on to KCSR finds it already
            // off and leaves the flag alone; KVR then turns grouping on and clears the flag. Had
            // it been off before KD, the flag would never be set and KVR would leave it off.
            if (AutoGroupByMaska) FGroupingOffByKind = true;
            AutoGroupByMaska = false;
        } else if (FGroupingOffByKind) {
            AutoGroupByMaska = true;
            FGroupingOffByKind = false;
        }

        if (FKbk_Code != PURPFULGR_CODE) {
            // The all-zero code as stored, padded but without points: "0000000" for a length of 7.
            // The first half of the union looks for this row to produce the root, so if the
            // classifier has no such row, no root row comes back.
            const QString zero = DoGetFormatKbk(codeType, false, QStringLiteral("0"));
            QString sql = QStringLiteral("Select Cast(Null As VarChar(20)) Code, Cast(? As VarChar(20)) Parent_Code, "
                                         "Cast(? As VarChar(1000)) Caption From Kadm K Where K.Budget_Id = ? And "
                                         "K.Code = ?");
            // Newer databases keep descriptions in a separate lines table with an end date. The
            // date condition drops lines that ended before Work_Date; lines with no end date stay.
            const bool lines = qimlib::QimCompareVersion(QStringLiteral("2.23.60.69")) >= 0;
            if (lines) {
                sql += QStringLiteral(" Union Select K.Code, K.Parent_Code, Cast(L.Description As VarChar(1000)) "
                                      "Caption From Kadm K Join Kadm_Lines L On L.Master_Id = K.Id Where "
                                      "K.Budget_Id = ? And (L.End_Date Is Null or L.End_Date>=?)");
            } else {
                sql += QStringLiteral(" Union Select K.Code, K.Parent_Code, Cast(K.Description As VarChar(1000)) "
                                      "Caption From Kadm K Where K.Budget_Id = ?");
                // KESD and KESR read the same table Kes, so Anal_Kind tells them apart here; rows
                // with 0 belong to both.
                if (FKbk_Code == KESD_CODE) sql += QStringLiteral(" And K.Anal_Kind in (0, 1)");
                if (FKbk_Code == KESR_CODE) sql += QStringLiteral(" And K.Anal_Kind in (0, 2)");
            }
            // The template is written for Kadm. For KD the join becomes "Kd_Lines L" and both
            // "From Kadm K" become "From Kd K"; the alias K stays, so the conditions need no
            // change.
            sql.replace(QStringLiteral("Kadm_Lines"), table + QStringLiteral("_Lines"));
            sql.replace(QStringLiteral("From Kadm K"), QStringLiteral("From ") + table + QStringLiteral(" K"));
            SQLText = sql;
            // The order follows the question marks in the text: root parent, root caption, budget
            // and zero code for the first half, then budget for the second. Moving a condition in
            // the SQL means moving its value here.
            rtl::VariantList params{str(QStringLiteral(".")), str(caption), str(qimlib::Budget_Id), str(zero),
                                    str(qimlib::Budget_Id)};
            // the plain variant has one placeholder less: exactly as many values as placeholders
            if (lines) params.push_back(rtl::Variant::FromDate(qimlib::Work_Date));
            SQLTextParams = rtl::VarArrayOf(params);
        } else {
            DBTree->OnGetText = [this](const QTreeWidgetItem* n, int c, QString& t) { DoDBTreeGetTextPG(n, c, t); };
            DBTree->OnCompareNodes = [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b, int c) {
                return DoDBTreeCompareNodesPG(a, b, c);
            };
            if (!aSQL.isEmpty()) {
                SQLText = aSQL;
            } else if (FColumnsSet) {
                SQLText = QString::fromLatin1(kPurposeWithColumns);
                SQLTextParams =
                    rtl::VarArrayOf({str(QStringLiteral(".")), str(QStringLiteral("'Коды цели'")), str(QString()),
                                     str(qimlib::Budget_Id), str(QStringLiteral("0")), str(qimlib::Budget_Id)});
                // The initial sort goes to the first column bound to CODE, whatever its letter
                // case, or to the first column when there is none.
                int codeColumn = 0;
                for (size_t i = 0; i < FColumnFields.size(); ++i)
                    if (FColumnFields[i]->FieldName().compare(QLatin1String("CODE"), Qt::CaseInsensitive) == 0) {
                        codeColumn = int(i);
                        break;
                    }
                FSortColumn = codeColumn;
                FSortDirection = Qt::AscendingOrder;
            } else {
                SQLText = QString::fromLatin1(kPurposePlain);
                SQLTextParams = rtl::VarArrayOf({str(QStringLiteral(".")), str(QStringLiteral("'Коды цели'")),
                                                 str(qimlib::Budget_Id), str(qimlib::Budget_Id)});
            }
        }
        // A FieldMask set from outside names another code type for the display mask. The zero code
        // above is still built from the kind's own type.
        if (!FieldMask.isEmpty()) codeType = FieldMask;
        DBTree->RootSelect = false;
        QString mask;
        // Has to be the last mask lookup in this method: the lookup also overwrites
        // FMaskSuffixLength, which must describe FMask and not the mask read earlier for the zero
        // code.
        DoGetMaskKbk(codeType, FCodeLength, mask);
        FMask = mask;
    });
}

// The quotes are removed after the base selection has finished, so a text such as "010","020" ends
// up as 010,020. Without an edit there is nothing to clean up.
void TFormKbk::actSelectExecute() {
    located("actSelectExecute", [&] {
        TFormCustomTree::actSelectExecute();
        if (QLineEdit* edit = FEdit) edit->setText(edit->text().remove(u'"'));
    });
}

// Group rows made up in OnAfteRunQueryExecute have no row in the classifier, so they are refused
// before the base class is asked; other ids get the base answer.
void TFormKbk::DoEventNodeForChecked(QObject* sender, const QString& id, const QString& text2, bool& checked) {
    located("DoEventNodeForChecked", [&] {
        if (FGroupSet.contains(id)) {
            checked = false; // a made-up group row never reaches the selection
            return;
        }
        TFormCustomTree::DoEventNodeForChecked(sender, id, text2, checked);
    });
}

void TFormKbk::DoUpdateControlTree(uikit::TVirtualDBTree* tree) { TFormCustomTree::DoUpdateControlTree(tree); }

QString TFormKbk::DoFormatValue(const QString& Value, const QString& Suffix) const {
    return located("DoFormatValue", [&] { return DoFormatCodeValue(FMask, FCodeLength, Value, Suffix, true); });
}

// An empty Value yields the suffix alone, so no row of zeros appears for the root. With Len 3, "5"
// becomes "005"; with Formatted off or no mask the padded code is returned without points, which
// is the form used in queries.
QString TFormKbk::DoFormatCodeValue(const QString& Mask, int Len, const QString& Value, const QString& Suffix,
                                    bool Formatted) {
    if (Value.isEmpty()) return Suffix;
    const QString padded = leftPad(Value, Len);
    if (!Formatted || Mask.isEmpty()) return padded + Suffix;
    return rtl::FormatMaskText(Mask, padded) + Suffix;
}

QString TFormKbk::DoGetFormatKbk(const QString& Name, bool Formatted, const QString& Value) {
    return located("DoGetFormatKbk", [&] {
        int len = 0;
        QString mask;
        DoGetMaskKbk(Name, len, mask);
        return DoFormatCodeValue(mask, len, Value, QString(), Formatted);
    });
}

// Both readers fill Len and Mask and, as a side effect, may change FMaskSuffixLength, so a call
// made merely to format one value also touches the form's state.
void TFormKbk::DoGetMaskKbk(const QString& Name, int& Len, QString& Mask) {
    located("DoGetMaskKbk", [&] {
        if (MaskaIsChars())
            DoGetMaskCharsKbk(Name, Len, Mask);
        else
            DoGetMaskNumbersKbk(Name, Len, Mask);
    });
}

// A reply that does not parse becomes an exception carrying the SQL and the parser's reason, or a
// note that the reply was empty. After a normal return Doc holds the rows under its root element.
void TFormKbk::QueryXml(const QString& SQL, const rtl::Variant& Params, xmldom::Document& Doc) {
    located("QueryXml", [&] {
        const QString reply = qimlib::RunQuery(SQL, Params);
        if (!Doc.loadXML(reply))
            throw rtl::Exception(
                QStringLiteral("Неверный ответ сервера на запрос \"%1\": %2")
                    .arg(SQL, reply.trimmed().isEmpty() ? QStringLiteral("пустой ответ") : Doc.parseError().reason));
    });
}

// Takes the attribute of the first element row, stepping over other nodes. No row and a row
// without the attribute both leave Value empty, so callers cannot tell the two apart.
void TFormKbk::QueryField(const QString& SQL, const rtl::Variant& Params, QString& Value, const QString& FieldName) {
    located("QueryField", [&] {
        xmldom::Document doc;
        QueryXml(SQL, Params, doc);
        Value.clear();
        for (xmldom::Node row = doc.documentElement().firstChild(); row; row = row.nextSibling())
            if (row.nodeType() == xmldom::NODE_ELEMENT) {
                Value = row.getAttribute(FieldName);
                if (Value.isNull()) Value = QString();
                break;
            }
    });
}

// Letters of the budget's alphabet mark code positions; other characters of the tree mask stay as
// separators. With X and Y in the alphabet, "XXX.YY" gives length 5 and the mask "AAA.AA;0;*". A
// type absent from CodeType gives length 0 and an empty mask, not an error.
void TFormKbk::DoGetMaskCharsKbk(const QString& Name, int& Len, QString& Mask) {
    located("DoGetMaskCharsKbk", [&] {
        const rtl::Variant params = rtl::VarArrayOf({str(Name), str(qimlib::Budget_Id)});
        QString treeMask, lengthText;
        QueryField(QStringLiteral("Select Tree_Mask From CodeType Where Name = ? and Budget_Id = ?"), params, treeMask,
                   QStringLiteral("TREE_MASK"));
        QueryField(QStringLiteral("Select TREE_MASK_LENGTH From CodeType Where Name = ? and Budget_Id = ?"), params,
                   lengthText, QStringLiteral("TREE_MASK_LENGTH"));
        // the alphabet of the mask, read once per call when first needed
        QString alphabet;
        bool alphabetRead = false;
        // Each budgetmask row adds its NAME to one string. The flag, not an empty string, marks it
        // as read, so an empty alphabet is not queried twice.
        auto loadAlphabet = [&]() -> const QString& {
            if (!alphabetRead) {
                try {
                    xmldom::Document doc;
                    QueryXml(QStringLiteral("select bm.name from budgetmask bm where bm.budget_id=?"),
                             rtl::VarArrayOf({str(qimlib::Budget_Id)}), doc);
                    for (xmldom::Node row = doc.documentElement().firstChild(); row; row = row.nextSibling())
                        if (row.nodeType() == xmldom::NODE_ELEMENT)
                            alphabet += row.getAttribute(QStringLiteral("NAME"));
                } catch (...) { rtl::RaiseMethod(kUnit, QString(), QStringLiteral("_DoLoadAplabet")); }
                alphabetRead = true;
            }
            return alphabet;
        };
        Len = 0;
        if (!lengthText.trimmed().isEmpty()) {
            bool ok = false;
            Len = lengthText.trimmed().toInt(&ok);
            if (!ok)
                throw rtl::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(lengthText.trimmed()));
        }
        // A stored length of 1 or more wins; when it is missing, zero or negative, the length is
        // counted from the tree mask.
        if (Len < 1) {
            Len = 0;
            const QString& a = loadAlphabet();
            for (QChar c : treeMask)
                if (a.contains(c)) ++Len;
        }
        if (Len > 0) {
            const QString& a = loadAlphabet();
            QString m = treeMask;
            for (QChar& c : m)
                if (a.contains(c)) c = u'A';
            Mask = m + QStringLiteral(";0;*");
            // The length of the ";0;*" just appended. Grouping cuts this many characters off FMask
            // before looking for points, so the two must change together.
            FMaskSuffixLength = 4;
        } else {
            Mask.clear();
        }
    });
}

// Each digit of Tree_Mask is the width of one group: "322" gives the mask "000.00.00;0" and Len 7.
// Anything but a digit raises a conversion error.
void TFormKbk::DoGetMaskNumbersKbk(const QString& Name, int& Len, QString& Mask) {
    located("DoGetMaskNumbersKbk", [&] {
        Len = 0;
        FMaskSuffixLength = 0;
        Mask.clear();
        xmldom::Document doc;
        // the mask of this budget only (another budget may lay its codes out differently)
        QueryXml(QStringLiteral("Select C.Tree_Mask From CodeType C Where C.Name =  ? and C.Budget_Id = ?"),
                 rtl::VarArrayOf({str(Name), str(qimlib::Budget_Id)}), doc);
        xmldom::Node row = doc.documentElement().firstChild();
        while (row && row.nodeType() != xmldom::NODE_ELEMENT) row = row.nextSibling();
        if (!row) {
            // Purpose codes may lack a CodeType row; they then keep an empty mask and length 0 and
            // are shown as they are. For other kinds a missing row is an error.
            if (FKbk_Code == PURPFULGR_CODE) return;
            throw rtl::Exception(QStringLiteral("Тип кода \"%1\" не найден в таблице CodeType").arg(Name));
        }
        const QString treeMask = row.getAttribute(QStringLiteral("TREE_MASK"));
        for (QChar c : treeMask) {
            if (!c.isDigit()) throw rtl::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(c));
            const int d = c.digitValue();
            if (!Mask.isEmpty()) Mask += u'.';
            Mask += QString(d, u'0');
            Len += d;
        }
        // A single group has no points to insert and gets no suffix: "5" gives "00000" with a
        // suffix length of 0.
        if (treeMask.size() > 1) {
            Mask += QStringLiteral(";0");
            FMaskSuffixLength = 2;
        }
    });
}

// Rebuilds the hierarchy from the codes themselves, replacing the parents that came from the
// server. Pass 1 brings codes to equal length so that they can be compared as text; pass 2 finds
// or creates the group above each code.
void TFormKbk::OnAfteRunQueryExecute(QObject*) {
    located("OnAfteRunQueryExecute", [&] {
        // Cleared before the early return, so group codes of an earlier load do not linger when
        // grouping is off or there is no mask.
        FGroupCodes.clear();
        FGroupSet.clear();
        if (FMask.isEmpty() || !AutoGroupByMaska) return;
        cds::TClientDataSet& ds = *DoGetDataSet();
        ds.SetFilter(QString());
        cds::TField* code = ds.FieldByName(QStringLiteral("CODE"));
        cds::TField* parent = ds.FieldByName(QStringLiteral("PARENT_CODE"));
        const bool chars = MaskaIsChars();
        const int codeField = code->Index(), parentField = parent->Index();

        // the rows of the classifier (the root row has the parent ".")
        std::vector<uint32_t> rows;
        rows.reserve(size_t(ds.RecordCount()));
        for (int r = 0; r < ds.RecordCount(); ++r) {
            const uint32_t rec = ds.RecordOfRow(r);
            if (parent->AsStringOfRecord(rec) != QLatin1String(".")) rows.push_back(rec);
        }
        // pass 1: codes to their full length
        QSet<QString> known;
        known.reserve(int(rows.size()) * 2);
        for (uint32_t rec : rows) {
            const QString c = code->AsStringOfRecord(rec);
            if (c.isEmpty()) continue; // a row without a code stays as it is
            const QString padded = leftPad(c, FCodeLength);
            if (!chars || padded != c) ds.BulkSetValue(rec, codeField, str(padded));
            // Holds padded codes, the same form as the candidates built in pass 2; unpadded ones
            // would not match and groups that exist would be made up again.
            known.insert(padded);
        }
        // the groups of the mask: first position and length, in code positions without the points
        std::vector<std::pair<int, int>> groups;
        {
            // For "000.00.00;0" the suffix of 2 is cut and the groups become (0,3), (3,2), (5,2).
            // Points end a group but are not counted as positions.
            const QString body = FMask.left(std::max<qsizetype>(0, FMask.size() - FMaskSuffixLength));
            int pos = 0, start = 0;
            for (QChar c : body) {
                if (c == u'.') {
                    groups.emplace_back(start, pos - start);
                    start = pos;
                } else {
                    ++pos;
                }
            }
            groups.emplace_back(start, pos - start);
        }
        // pass 2: parents by the mask; group codes the classifier lacks are made up
        DoTreeProgress(QStringLiteral("Подготовка кодов БК для отображения..."), 1, int(rows.size()));
        // Reports about a hundred times: 250 rows give a step of 2. The lower bound of 1 keeps the
        // remainder below from dividing by zero on short lists.
        const int step = std::max(1, int(rows.size()) / 100);
        int n = 0;
        for (uint32_t rec : rows) {
            const QString c = code->AsStringOfRecord(rec);
            QString parentCode;
            if (!c.isEmpty()) {
                try {
                    // Builds the ancestors from the top down, copying one more group into a row of
                    // zeros each time. With groups 3, 2, 2 the code "1234567" tries "1230000",
                    // then "1234500", and the latter becomes its parent. The last group is not
                    // copied, as that would give the code itself.
                    QString candidate(FCodeLength, u'0');
                    for (size_t g = 0; g + 1 < groups.size(); ++g) {
                        const auto [first, len] = groups[g];
                        // A group width of 0 in the tree mask, as in "302", leaves an empty group
                        // that adds no level.
                        if (len == 0) continue;
                        for (int i = first; i < first + len && i < c.size() && i < candidate.size(); ++i)
                            candidate[i] = c.at(i);
                        // The code is itself a group at this level, so the parent found so far
                        // stands: "1234500" stops here with "1230000", and "1230000" stops with no
                        // parent.
                        if (candidate == c) break;
                        // A missing group is appended once, linked to the level above it; entering
                        // it in known lets later codes reuse it. A zero middle group, as in
                        // "1230045", repeats the same candidate and adds nothing.
                        if (!known.contains(candidate)) {
                            const uint32_t added = ds.BulkAppend();
                            ds.BulkSetValue(added, codeField, str(candidate));
                            if (parentCode.isEmpty())
                                ds.BulkSetNull(added, parentField);
                            else
                                ds.BulkSetValue(added, parentField, str(parentCode));
                            known.insert(candidate);
                            FGroupCodes << candidate;
                            FGroupSet.insert(candidate);
                        }
                        parentCode = candidate;
                    }
                } catch (...) { rtl::RaiseLocated(rtl::RoutineHeader(QStringLiteral("DoFindParentCode_"))); }
            }
            // Top-level codes get a null parent, which matches the null code of the root row. A
            // row with an empty code also lands here and loses the parent it was loaded with.
            if (parentCode.isEmpty())
                ds.BulkSetNull(rec, parentField);
            else
                ds.BulkSetValue(rec, parentField, str(parentCode));
            if (++n % step == 0) DoTreeProgress(QString(), 2, n);
        }
        // Closes the bulk writes of both passes before the cursor is moved and the tree reads the
        // rows.
        ds.EndBulkLoad();
        DoTreeProgress(QString(), 3, 0);
        ds.First();
    });
}

// For ordinary kinds the key is the code, so it is formatted and the description follows after two
// spaces. With columns, the text is the purpose code alone. Otherwise the text is split at its
// first point: "12.Repair" becomes code "12" and description "Repair" with kPartMark between;
// without a point the description is a single space.
void TFormKbk::DoNodeForRefreshData(const QString& id, const QString&, QString& text) const {
    if (FKbk_Code != PURPFULGR_CODE) {
        text = DoFormatValue(id, QStringLiteral("  ") + text);
    } else if (FColumnsSet) {
        text = DoFormatValue(text, QString());
    } else {
        const qsizetype dot = text.indexOf(u'.');
        if (dot >= 0)
            text = DoFormatValue(text.left(dot), kPartMark + text.mid(dot + 1));
        else
            text = DoFormatValue(text, kPartMark + QStringLiteral(" "));
    }
}

// Bold marks nodes that have children. Blue marks the root, known by its "." parent, and the group
// rows made up from the mask; rows of the classifier stay black.
void TFormKbk::DBTreePaintText(const QTreeWidgetItem* node, QFont& font, QColor& color) const {
    font.setBold(node->childCount() > 0);
    const bool made = DBTree->NodeParentKey(node) == QLatin1String(".") || FGroupSet.contains(DBTree->NodeKey(node));
    color = made ? QColor(Qt::blue) : QColor(Qt::black);
}

void TFormKbk::DoDBTreeGetTextPG(const QTreeWidgetItem* node, int column, QString& text) const {
    // With columns set, each cell comes from the handler saved in the constructor; the combined
    // code and description text is used in the single-column view.
    if (FColumnsSet) {
        if (FSavedGetText) FSavedGetText(node, column, text);
        return;
    }
    const QString t = DBTree->NodeText(node);
    const qsizetype mark = t.indexOf(kPartMark);
    text = mark >= 0 ? DoFormatValue(t.left(mark), QStringLiteral("  ") + t.mid(mark + 1))
                     : DoFormatValue(t, QStringLiteral("  "));
}

// Both branches compare as text, so 9 comes before 10 only when padded, as 009 and 010; with an
// empty mask there is no padding and 10 comes first.
int TFormKbk::DoDBTreeCompareNodesPG(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const {
    if (!FColumnsSet) {
        const QString ta = DBTree->NodeText(a), tb = DBTree->NodeText(b);
        // The description takes no part in the order. When a text has no mark, indexOf gives -1
        // and left returns the whole text, so such nodes are compared in full.
        return ta.left(ta.indexOf(kPartMark)).compare(tb.left(tb.indexOf(kPartMark)), Qt::CaseSensitive);
    }
    // A negative column means none was chosen and falls back to the CODE column, or to the first.
    if (column < 0) {
        column = 0;
        for (size_t i = 0; i < FColumnFields.size(); ++i)
            if (FColumnFields[i]->FieldName().compare(QLatin1String("CODE"), Qt::CaseInsensitive) == 0) {
                column = int(i);
                break;
            }
    }
    // Also covers an empty column list, where column is 0 and there is no field to index; the
    // nodes then count as equal.
    if (column >= int(FColumnFields.size())) return 0;
    cds::TClientDataSet* ds = DBTree->DataSet();
    // Reads the cell from the stored record behind the node, not from its text. A node without a
    // valid record raises an error naming its key and whether it was the first or second operand.
    auto value = [&](const QTreeWidgetItem* n, const char* which) {
        const qint64 rec = DBTree->NodeRecord(n);
        if (rec < 0 || !ds || uint32_t(rec) >= ds->StoredRecordCount())
            throw rtl::Exception(QStringLiteral("Не удалось найти код цели %1 для %2 узла")
                                     .arg(DBTree->NodeKey(n), QString::fromUtf8(which)));
        return FColumnFields[size_t(column)]->AsStringOfRecord(uint32_t(rec));
    };
    return value(a, "первого").compare(value(b, "второго"), Qt::CaseSensitive);
}

} // namespace hulvi
