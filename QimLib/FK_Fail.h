// Failure texts of the treasury format units.
//
// Every routine of these units catches what goes wrong inside it and raises a
// new exception whose text carries its location in front of the caught text.
// The header forms themselves live in rtl; this header only gives the units one
// short way to use them.
#pragma once

#include <QString>
#include <exception>

namespace qimlib::fkfail {

// The text of any caught exception.
QString textOf(const std::exception& e);
QString textOfCurrent(); // inside a catch block: the text of what is being handled

// Raises a plain exception with this text.
[[noreturn]] void raise(const QString& text);

// "Модуль:"unit"; Класс:"cls"; Метод:"method"" + line break + "Сбой: " + line break + caught text.
[[noreturn]] void compact(const QString& unit, const QString& cls, const QString& method, const QString& caught);

// "Модуль: "unit", Класс: "cls", Метод: "method"." + line break + "Сбой: " + line break + caught text.
[[noreturn]] void common(const QString& unit, const QString& cls, const QString& method, const QString& caught);

// "Модуль: "unit", Подпрограмма: "routine"." + line break + "Сбой: " + line break + caught text.
[[noreturn]] void routine(const QString& unit, const QString& routineName, const QString& caught);

// The line break of failure texts.
QString lineBreak();

} // namespace qimlib::fkfail

// Wraps a body in the compact header of a treasury unit:
//   FK_GUARD("FK_Classes", "TSourceFile", "LoadXmlShema", { ... });
#define FK_GUARD(unit, cls, method, ...)                                                                               \
    do {                                                                                                               \
        try {                                                                                                          \
            __VA_ARGS__                                                                                                \
        } catch (...) {                                                                                                \
            ::qimlib::fkfail::compact(QStringLiteral(unit), cls, QStringLiteral(method),                               \
                                      ::qimlib::fkfail::textOfCurrent());                                              \
        }                                                                                                              \
    } while (0)
