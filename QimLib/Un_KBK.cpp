#include "Un_KBK.h"
#include "rtl/Exception.h"
#include "Kandri.h"

#include <QHash>
#include <optional>
#include <vector>

namespace qimlib {

namespace {

struct CodeType {
    int length = 0;
    QString format;
};

struct KBKState {
    TKBKQuery query;
    std::optional<QHash<QString, CodeType>> table; // absent until a load succeeds
};

KBKState& state() {
    static KBKState s;
    return s;
}

struct AttrType {
    const char* name;
    const char* type; // nullptr: no code type (AUTHOR_ID and the four *FS*_CODE names)
};

// Attribute name -> code type.
const AttrType kTypes[] = {
    {"KADMR_CODE", "KADM"},    {"KADMD_CODE", "KADM"},    {"KADMI_CODE", "KADM"},    {"SRCKADMD_CODE", "KADM"},
    {"DSTKADMD_CODE", "KADM"}, {"SRCKADMR_CODE", "KADM"}, {"DSTKADMR_CODE", "KADM"}, {"SRCKADMI_CODE", "KADM"},
    {"DSTKADMI_CODE", "KADM"}, {"KCSR_CODE", "KCSR"},     {"SRCKCSR_CODE", "KCSR"},  {"DSTKCSR_CODE", "KCSR"},
    {"KDE_CODE", "KDE"},       {"SRCKDE_CODE", "KDE"},    {"DSTKDE_CODE", "KDE"},    {"KDF_CODE", "KDF"},
    {"SRCKDF_CODE", "KDF"},    {"DSTKDF_CODE", "KDF"},    {"KD_CODE", "KD"},         {"SRCKD_CODE", "KD"},
    {"DSTKD_CODE", "KD"},      {"KDD_CODE", "KDD"},       {"SRCKDD_CODE", "KDD"},    {"DSTKDD_CODE", "KDD"},
    {"KDI_CODE", "KDI"},       {"SRCKDI_CODE", "KDI"},    {"DSTKDI_CODE", "KDI"},    {"KDT_CODE", "KDT"},
    {"KDR_CODE", "KDR"},       {"SRCKDR_CODE", "KDR"},    {"DSTKDR_CODE", "KDR"},    {"KESR_CODE", "KES"},
    {"KESD_CODE", "KES"},      {"KESI_CODE", "KES"},      {"SRCKESD_CODE", "KES"},   {"DSTKESD_CODE", "KES"},
    {"SRCKESR_CODE", "KES"},   {"DSTKESR_CODE", "KES"},   {"SRCKESI_CODE", "KES"},   {"DSTKESI_CODE", "KES"},
    {"KFSR_CODE", "KFSR"},     {"SRCKFSR_CODE", "KFSR"},  {"DSTKFSR_CODE", "KFSR"},  {"KVR_CODE", "KVR"},
    {"SRCKVR_CODE", "KVR"},    {"DSTKVR_CODE", "KVR"},    {"KI_CODE", "KI"},         {"SRCKI_CODE", "KI"},
    {"DSTKI_CODE", "KI"},
};

// The attributes an element is formatted by, in this order.
const char* const kElementOrder[] = {
    "KADMR_CODE",    "KADMD_CODE",    "KADMI_CODE",    "KCSR_CODE",     "KDE_CODE",      "KDF_CODE",
    "KD_CODE",       "KDD_CODE",      "KDI_CODE",      "KDT_CODE",      "KDR_CODE",      "KESR_CODE",
    "KESD_CODE",     "KESI_CODE",     "KFSR_CODE",     "KVR_CODE",      "KI_CODE",       "AUTHOR_ID",
    "SRCKADMD_CODE", "DSTKADMD_CODE", "SRCKESD_CODE",  "DSTKESD_CODE",  "SRCKD_CODE",    "DSTKD_CODE",
    "SRCKDD_CODE",   "DSTKDD_CODE",   "SRCKFSR_CODE",  "DSTKFSR_CODE",  "SRCKCSR_CODE",  "DSTKCSR_CODE",
    "SRCKVR_CODE",   "DSTKVR_CODE",   "SRCKESR_CODE",  "DSTKESR_CODE",  "SRCKADMR_CODE", "DSTKADMR_CODE",
    "SRCKDF_CODE",   "DSTKDF_CODE",   "SRCKDE_CODE",   "DSTKDE_CODE",   "SRCKDR_CODE",   "DSTKDR_CODE",
    "SRCFSR_CODE",   "DSTFSR_CODE",   "SRCKADMI_CODE", "DSTKADMI_CODE", "SRCKI_CODE",    "DSTKI_CODE",
    "SRCKESI_CODE",  "DSTKESI_CODE",  "SRCKDI_CODE",   "DSTKDI_CODE",   "SRCFSI_CODE",   "DSTFSI_CODE",
};

const char* codeTypeOf(const QString& name) {
    for (const AttrType& t : kTypes)
        if (name == QLatin1String(t.name)) return t.type;
    return nullptr;
}

bool isCodeAttribute(const QString& name) {
    for (const char* n : kElementOrder)
        if (name == QLatin1String(n)) return true;
    return false;
}

QString leftPad(const QString& v, int length) { return v.size() >= length ? v : QString(length - v.size(), u'0') + v; }

} // namespace

QString KBKMaskOfTreeMask(const QString& treeMask, int* length) {
    QString mask;
    int len = 0;
    for (QChar c : treeMask) {
        if (!c.isDigit() || c.unicode() > 0x7f)
            throw rtl::Exception(QStringLiteral("'%1' is not a valid integer value").arg(c));
        const int d = c.digitValue();
        if (!mask.isEmpty()) mask += u'.';
        // The number 0 written with at least d digits: a group of 0 digits still
        // takes one "0" in the mask (and none in the length).
        mask += QString(qMax(d, 1), u'0');
        len += d;
    }
    if (treeMask.size() > 1) mask += QStringLiteral(";0");
    if (length) *length = len;
    return mask;
}

QString KBKFormatMaskText(const QString& mask, const QString& value) {
    const QString body = mask.section(u';', 0, 0);
    QString out;
    qsizetype k = 0;
    for (QChar m : body) {
        if (m == u'0') {
            if (k < value.size()) out += value.at(k++);
        } else {
            out += m;
        }
    }
    return out;
}

void SetKBKQuery(TKBKQuery query) { state().query = std::move(query); }

void FreeKBK() { state().table.reset(); }

void ReadKBK() {
    KBKState& s = state();
    // The old table goes first; a failed load leaves none, so the next call asks again.
    s.table.reset();
    const QString sql = QStringLiteral("Select Name, Tree_Mask From CodeType");
    // The server query without parameters and without the result cache.
    const QString reply = s.query ? s.query(sql) : RunQuery(sql);
    xmldom::Document doc;
    if (!doc.loadXML(reply)) throw rtl::Exception(doc.parseError().reason);
    QHash<QString, CodeType> table;
    const xmldom::Node root = doc.documentElement();
    for (xmldom::Node row = root.firstChild(); row; row = row.nextSibling()) {
        if (row.nodeType() != xmldom::NODE_ELEMENT) continue;
        const QString name = row.getAttribute(QStringLiteral("NAME"));
        CodeType ct;
        ct.format = KBKMaskOfTreeMask(row.getAttribute(QStringLiteral("TREE_MASK")), &ct.length);
        if (!table.contains(name)) // the first row of a name wins
            table.insert(name, ct);
    }
    s.table = std::move(table);
}

void FormatKBKAttribute(xmldom::Node attr, bool formatPoint) {
    KBKState& s = state();
    if (!s.table) ReadKBK();
    const QString name = attr.nodeName();
    if (const char* type = codeTypeOf(name)) {
        const auto it = s.table->constFind(QLatin1String(type));
        // A code type the server does not know: an error naming it; the value
        // stays as it is.
        if (it == s.table->constEnd())
            throw rtl::Exception(QStringLiteral("Тип кода \"%1\" не найден в таблице CodeType (атрибут \"%2\").")
                                     .arg(QLatin1String(type), name));
        const QString v = leftPad(attr.text(), it->length);
        // A value longer than the code does not fit the mask and is left whole.
        attr.setText(v.size() > it->length ? v : KBKFormatMaskText(it->format, v));
    } else if (name == QLatin1String("AUTHOR_ID")) {
        const QString v = leftPad(attr.text(), 2);
        attr.setText(v.size() > 2 ? v : KBKFormatMaskText(QStringLiteral("00"), v));
    }
    // Dots go only from code attributes: any other value (an amount) is left alone.
    if (!formatPoint && isCodeAttribute(name)) {
        QString v = attr.text();
        if (v.contains(u'.')) attr.setText(v.remove(u'.'));
    }
}

void FormatKBKElement(xmldom::Node elem, bool formatPoint) {
    for (const char* n : kElementOrder) {
        xmldom::Node a = elem.getAttributeNode(QLatin1String(n));
        if (!a.isNull()) FormatKBKAttribute(a, formatPoint);
    }
}

} // namespace qimlib
