#include <exception>
#include "rtl/Exception.h"

#include <QRegularExpression>
#include <QStringList>

#include <new>

namespace rtl {

Exception::Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}

Exception::~Exception() = default;

void Exception::SetMessage(const QString& message) {
    FMessage = message;
    FUtf8 = FMessage.toUtf8();
}

const char* Exception::what() const noexcept { return FUtf8.constData(); }

QString ExceptionText(const std::exception& e) {
    if (auto* r = dynamic_cast<const Exception*>(&e)) return r->Message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QStringLiteral("Out of memory");
    return QString::fromUtf8(e.what());
}

QString CurrentExceptionText() {
    auto p = std::current_exception();
    if (!p) return QString();
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) { return ExceptionText(e); } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

static QString quoted(const QString& s) { return QChar(u'"') + s + QChar(u'"'); }

QString MethodHeader(const QString& unit, const QString& className, const QString& method) {
    return QStringLiteral("Модуль: ") + quoted(unit) + QStringLiteral(", Класс: ") + quoted(className) +
           QStringLiteral(", Метод: ") + quoted(method) + u'.';
}

QString RoutineHeader(const QString& unit, const QString& routine) {
    return QStringLiteral("Модуль: ") + quoted(unit) + QStringLiteral(", Подпрограмма: ") + quoted(routine) + u'.';
}

QString RoutineHeader(const QString& routine) { return QStringLiteral("Подпрограмма: ") + quoted(routine) + u'.'; }

QString CompactHeader(const QString& unit, const QString& className, const QString& method) {
    return QStringLiteral("Модуль:") + quoted(unit) + QStringLiteral("; Класс:") + quoted(className) +
           QStringLiteral("; Метод:") + quoted(method);
}

QString LocatedText(const QString& header, const QString& inner) {
    return header + QStringLiteral("\r\nСбой: \r\n") + inner;
}

QString WithoutLocations(const QString& text) {
    // the three header forms, as MethodHeader, RoutineHeader and CompactHeader write them
    static const QRegularExpression header(QStringLiteral(
        R"(^(Модуль: "[^"]*", (Класс: "[^"]*", Метод: "[^"]*"|Подпрограмма: "[^"]*")\.|Подпрограмма: "[^"]*"\.|)"
        R"(Модуль:"[^"]*"; Класс:"[^"]*"; Метод:"[^"]*")$)"));
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    if (!text.contains(QStringLiteral("Сбой:"))) return text;
    const QStringList lines = text.split(lineBreak);
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size() && lines[i + 1].trimmed() == QStringLiteral("Сбой:") &&
            header.match(lines[i].trimmed()).hasMatch()) {
            ++i;
            continue;
        }
        kept << lines[i];
    }
    return kept.join(QStringLiteral("\r\n"));
}

void RaiseLocated(const QString& header) {
    if (std::current_exception()) try {
            throw;
        } catch (const Exception& e) {
            if (e.Unlocated()) throw;
        } catch (...) {}
    throw Exception(LocatedText(header, CurrentExceptionText()));
}

void RaiseMethod(const QString& unit, const QString& className, const QString& method) {
    RaiseLocated(MethodHeader(unit, className, method));
}

void RaiseRoutine(const QString& unit, const QString& routine) { RaiseLocated(RoutineHeader(unit, routine)); }

void RaiseCompact(const QString& unit, const QString& className, const QString& method) {
    RaiseLocated(CompactHeader(unit, className, method));
}

} // namespace rtl
