// Document procedures, access checks, the version gate and XML date texts.
#include "Kandri.h"

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "rtl/XmlDateTime.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlDom.h"

#include <cmath>

namespace qimlib {

// Attribute text of a variant as the DOM writes it: strings as they are,
// integers in decimal, currency and floats with ".", dates as XML date texts,
// Booleans "true"/"false", Null and Empty as "".
static QString attributeText(const rtl::Variant& v) {
    // The tests run from special kinds to the general one. What reaches the last line, such as
    // currency and floats, is written with invariant settings, so the decimal separator does not
    // follow the locale.
    if (v.IsNull() || v.IsEmpty()) return QString();
    if (v.IsString()) return v.RawString();
    if (v.IsBoolean()) return v.ToBoolean() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.VarType() == rtl::varDate) return DateTimeToXML(v.ToDate());
    if (v.IsInteger()) return QString::number(v.ToInt64());
    return rtl::VarToStr(v, rtl::InvariantFormatSettings());
}

// Sends one element named procName whose attributes come from pairs, a flat array of name, value,
// name, value. The return value is the XML of the reply's root element.
QString ExecProc(const QString& procName, const rtl::Variant& pairs, const QString& budgetId) {
    zembo::_LogQueryStartProc(QStringLiteral("Kandri.ExecProc"), true);
    QString result;
    try {
        int count = 0;
        int low = 0;
        if (pairs.IsArray()) {
            // The bounds are taken from the array, as it need not start at 0: bounds 1 and 4 give
            // a count of 4, so two pairs. A value that is no array leaves the count at 0 and the
            // element without attributes.
            low = rtl::VarArrayLowBound(pairs, 1);
            count = rtl::VarArrayHighBound(pairs, 1) - low + 1;
        }
        // An odd count means a name without a value; it is refused before anything is built or
        // sent.
        if (count % 2 != 0)
            throw rtl::Exception(QStringLiteral("Количество аттрибутов не совпадает с количеством значений"));
        xmldom::Document doc;
        xmldom::Node root = doc.createElement(procName);
        doc.appendChild(root);
        for (int i = 0; i < count / 2; ++i) {
            const rtl::Variant name = pairs.Item(low + 2 * i);
            const rtl::Variant value = pairs.Item(low + 2 * i + 1);
            // The inner handler adds the attribute's name and value to the error, which by itself
            // would not tell which pair failed.
            try {
                root.setAttribute(rtl::VarToStr(name), attributeText(value));
                zembo::_LogQueryProcParam(QStringLiteral("P%1").arg(i + 1),
                                          QStringLiteral("%1: \"%2\".").arg(rtl::VarToStr(name), attributeText(value)),
                                          true);
            } catch (const std::exception& e) {
                throw rtl::Exception(rtl::ExceptionText(e) + QStringLiteral("\nОшибка при заполнения аттрибута: ") +
                                     rtl::VarToStr(name) + QStringLiteral(" = ") + attributeText(value));
            }
        }
        zembo::_LogQueryProcParam(QStringLiteral("BudgetID"), QStringLiteral("\"%1\".").arg(budgetId), true);
        const QString reply = ExecXML(root.xml(), budgetId);
        xmldom::Document rd;
        // A reply that does not load as XML gives an empty string here, not an exception.
        result = rd.loadXML(reply) ? rd.documentElement().xml() : QString();
    } catch (...) {
        // The same closing log calls are made on failure, so the start entry written above gets
        // its end entry before the exception goes on.
        zembo::_LogQueryProcResult(result.trimmed(), false);
        zembo::_LogQueryEndProc(QStringLiteral("Kandri.ExecProc"), true);
        throw;
    }
    zembo::_LogQueryProcResult(result.trimmed(), false);
    zembo::_LogQueryEndProc(QStringLiteral("Kandri.ExecProc"), true);
    return result;
}

int DocumentAccessMode(int classId) {
    zembo::_LogQueryStartProc(QStringLiteral("Kandri.DocumentAccessMode"), true);
    // The destructor writes the end entry on every way out, also when sending or parsing the mode
    // throws.
    struct End {
        ~End() { zembo::_LogQueryEndProc(QStringLiteral("Kandri.DocumentAccessMode"), true); }
    } end;
    zembo::_LogQueryProcParam(QStringLiteral("class_id"), QStringLiteral("%1.").arg(classId), false);
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("EXCHACCESS"));
    root.setAttribute(QStringLiteral("action"), QStringLiteral("documentaccessmode"));
    root.setAttribute(QStringLiteral("DOCUMENTCLASS_ID"), QString::number(classId));
    const QString reply = ExecXML(root.xml(), QString());
    xmldom::Document rd;
    const QString text =
        rd.loadXML(reply) ? rd.documentElement().getAttribute(QStringLiteral("ACCESSMODE")) : QString();
    // Parsed before the result is logged, so a text refused by StrToInt leaves no result entry.
    const int mode = rtl::StrToInt(text);
    zembo::_LogQueryProcResult(QStringLiteral("(ACCESSMODE) = %1.").arg(text), false);
    return mode;
}

bool DocumentAction(int classId, int status, const QString& action) {
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("EXCHACCESS"));
    root.setAttribute(QStringLiteral("action"), QStringLiteral("documentaction"));
    root.setAttribute(QStringLiteral("DOCUMENTCLASS_ID"), QString::number(classId));
    root.setAttribute(QStringLiteral("ACTION"), action);
    root.setAttribute(QStringLiteral("STATUS"), QString::number(status));
    const QString reply = ExecXML(root.xml(), QString());
    xmldom::Document rd;
    // Only the exact lower-case text "true" grants the action; a missing attribute, another
    // spelling or a reply that does not load gives false.
    return rd.loadXML(reply) &&
           rd.documentElement().getAttribute(QStringLiteral("ACTIONSTATE")) == QLatin1String("true");
}

int QimCompareVersion(const QString& version) { return zembo::CompareVersionEx(zembo::Qim_Version, version); }

// ---------------------------------------------------------------- XML date texts

QString DateTimeToXML(rtl::TDateTime value) {
    rtl::Word y, m, d, h, n, s, z;
    rtl::DecodeDateTime(value, y, m, d, h, n, s, z);
    const QString date = QString::asprintf("%04u-%02u-%02u", y, m, d);
    const QString time = QString::asprintf("%02u:%02u:%02u.%03u", h, n, s, z);
    const bool midnight = time == QLatin1String("00:00:00.000");
    // 1899-12-30 is day zero of TDateTime and stands for "no date". So 5 March 2024 at midnight
    // gives "2024-03-05", at half past two in the afternoon "2024-03-05T14:30:00.000", the same
    // time on day zero "14:30:00.000", and a zero value an empty text.
    if (date != QLatin1String("1899-12-30")) return midnight ? date : date + QLatin1Char('T') + time;
    return midnight ? QString() : time;
}

rtl::TDateTime XMLToDateTime(const QString& text) { return rtl::XMLToDateTime(text); }

// Reads a date by position: D, M, Y and A in the mask mark day, month, year in century and
// century, and a question mark skips one character. Mask "DD?MM?AAYY" on "05.03.2024" reads 5, 3,
// 20 and 24.
bool ParseDateTimeFromText(const QString& value, const QString& mask, rtl::TDateTime& result, QString& error) {
    // Set before any check, so a false return leaves the current moment in result, not the
    // caller's former value.
    result = rtl::Now();
    error.clear();
    if (mask.isEmpty()) {
        error = QStringLiteral("Маска не указана");
        return false;
    }
    struct Field {
        QChar letter;
        QString name;
        int first = -1; // 1-based
        int count = 0;
        int max;
    };
    Field fields[4] = {{u'D', QStringLiteral("дня"), -1, 0, 31},
                       {u'M', QStringLiteral("месяца"), -1, 0, 12},
                       {u'Y', QStringLiteral("года"), -1, 0, 99},
                       {u'A', QStringLiteral("века"), -1, 0, 99}};
    QChar previous;
    for (int i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i].toUpper();
        if (c == u'?') {
            // Recorded as the previous character so that "D?D" is seen as a broken run and
            // refused.
            previous = c;
            continue;
        }
        Field* f = nullptr;
        for (Field& x : fields)
            if (x.letter == c) f = &x;
        if (!f) {
            error = QStringLiteral("Недопустимый символ в позиции %1").arg(i + 1);
            return false;
        }
        if (f->first < 0)
            f->first = i + 1;
        else if (previous != c) {
            error = QStringLiteral("В шаблоне имеются разрывы определения ") + f->name;
            return false;
        }
        ++f->count;
        previous = c;
    }
    rtl::Word ty, tm, td;
    rtl::DecodeDate(rtl::Date(), ty, tm, td);
    // Parts absent from the mask come from today: mask "DD" on "15" means the 15th of the current
    // month. A year such as 2024 is split into 24 and 20, to match Y and A.
    int values[4] = {td, tm, ty % 100, ty / 100};
    for (int k = 0; k < 4; ++k) {
        const Field& f = fields[k];
        if (f.first < 0) continue;
        // A field at position 4 with two letters needs a value of at least 3 + 2 = 5 characters.
        // Text beyond the mask's last field is ignored.
        if (value.size() < f.first - 1 + f.count) {
            error = QStringLiteral("Строка короче чем маска");
            return false;
        }
        bool ok = false;
        const QString part = value.mid(f.first - 1, f.count);
        bool digits = !part.isEmpty();
        // toInt alone would also take signs and blanks, and isDigit also takes digits of other
        // scripts, so only ASCII digits pass.
        for (QChar ch : part) digits = digits && ch.isDigit() && ch.unicode() < 128;
        const int n = digits ? part.toInt(&ok) : 0;
        if (!ok) {
            error = QStringLiteral("Ошибка указания %1 в строке с позиции %2").arg(f.name).arg(f.first);
            return false;
        }
        if (n > f.max) {
            error = QStringLiteral("Число с позиции %1 превышает допустимое определение %2").arg(f.first).arg(f.name);
            return false;
        }
        values[k] = n;
    }
    const int year = values[3] * 100 + values[2];
    // The month is tested first, as DaysInAMonth is called only with a month from 1 to 12.
    if (year > 3000 || values[1] < 1 || values[1] > 12 || values[0] < 1 ||
        values[0] > rtl::DaysInAMonth(year, values[1])) {
        error = QStringLiteral("Ошибка преобразования даты");
        return false;
    }
    // A local target keeps result untouched until the conversion has succeeded.
    rtl::TDateTime d;
    if (!rtl::TryEncodeDate(year, values[1], values[0], d)) {
        error = QStringLiteral("Ошибка преобразования даты");
        return false;
    }
    result = d;
    return true;
}

} // namespace qimlib
