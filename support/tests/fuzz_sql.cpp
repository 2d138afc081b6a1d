// Fuzzes the IN-list builders and the error-message splitter with outside text.
// The placeholder builder must never copy input into the SQL text, and the
// inline builder must either produce integers only or refuse.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "rtl/Exception.h"
#include "support/PQueryUtilsEx.h"
#include "support/Un_Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int block = 1 + data[0] % 600;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        QString sql, values;
        zembo::DoBuild_SQL_WHERE_IN_Ex(QStringLiteral("F"), text, sql, values, block, QStringLiteral(","));
        QString stripped = sql;
        stripped.remove(QStringLiteral("F In ("));
        stripped.remove(QStringLiteral(") or "));
        for (const QChar c : stripped)
            if (c != QLatin1Char('?') && c != QLatin1Char(',') && c != QLatin1Char(')')) __builtin_trap();
    } catch (const rtl::Exception&) {}
    try {
        const QString sql = zembo::DoBuild_SQL_WHERE_IN(QStringLiteral("F"), text, block);
        QString stripped = sql;
        stripped.remove(QStringLiteral("F In ("));
        stripped.remove(QStringLiteral(") or "));
        for (const QChar c : stripped)
            if (!c.isDigit() && c != QLatin1Char('-') && c != QLatin1Char(',') && c != QLatin1Char(')'))
                __builtin_trap();
    } catch (const rtl::Exception&) {}
    try {
        rtl::Variant list = rtl::Variant::Null();
        zembo::AddStrListToVarArray(list, text, QStringLiteral(";"));
        (void)zembo::VarArrayToString(list);
    } catch (const rtl::Exception&) {}
    (void)zembo::SplitErrorMessage(text);
    return 0;
}
