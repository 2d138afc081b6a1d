// Exceptions of the runtime and the located re-raise helper.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace rtl {

// Base of every exception the system raises on purpose. Carries the message
// text; what() gives it as UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    const QString& Message() const noexcept { return FMessage; }
    void SetMessage(const QString& message);
    const char* what() const noexcept override;
    // The platform class name ("Exception", "EConvertError", ...).
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // A failure whose text is for its reader as it stands: the location
    // headers of RunMethod and its kind do not wrap it, and it keeps its class.
    virtual bool Unlocated() const noexcept { return false; }

protected:
    // For a class whose what() makes its text itself: the UTF-8 text is not
    // made here (until SetMessage).
    struct NoUtf8 {};
    Exception(QString message, NoUtf8) : FMessage(std::move(message)) {}

private:
    QString FMessage;
    QByteArray FUtf8;
};

#define RTL_DECLARE_EXCEPTION(Name, Base)                                                                              \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        const char* ClassName() const noexcept override { return #Name; }                                              \
    };

RTL_DECLARE_EXCEPTION(EAbort, Exception)
RTL_DECLARE_EXCEPTION(EConvertError, Exception)
RTL_DECLARE_EXCEPTION(EVariantError, Exception)
RTL_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
RTL_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError)
RTL_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError)
RTL_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError)
RTL_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError)
RTL_DECLARE_EXCEPTION(EMathError, Exception)
RTL_DECLARE_EXCEPTION(EIntError, Exception)
RTL_DECLARE_EXCEPTION(EDivByZero, EIntError)
RTL_DECLARE_EXCEPTION(EIntOverflow, EIntError)
RTL_DECLARE_EXCEPTION(ERangeError, EIntError)
RTL_DECLARE_EXCEPTION(EZeroDivide, EMathError)
RTL_DECLARE_EXCEPTION(EInvalidOp, EMathError)
RTL_DECLARE_EXCEPTION(EOverflow, EMathError)
RTL_DECLARE_EXCEPTION(EListError, Exception)
RTL_DECLARE_EXCEPTION(EStringListError, EListError)
RTL_DECLARE_EXCEPTION(EStreamError, Exception)
RTL_DECLARE_EXCEPTION(EFOpenError, EStreamError)
RTL_DECLARE_EXCEPTION(EFCreateError, EStreamError)
RTL_DECLARE_EXCEPTION(EInOutError, Exception)
RTL_DECLARE_EXCEPTION(EMaskException, Exception)

// The text of the exception being handled (call inside a catch block):
// the message of an rtl::Exception, "Out of memory" for std::bad_alloc,
// what() of any other std::exception, a fixed text otherwise.
QString CurrentExceptionText();
QString ExceptionText(const std::exception& e);

// Location headers of the re-raise chain.
//   method form:   Модуль: "U", Класс: "C", Метод: "M".
//   routine form:  Модуль: "U", Подпрограмма: "R".   (no unit: Подпрограмма: "R".)
//   compact form:  Модуль:"U"; Класс:"C"; Метод:"M"
QString MethodHeader(const QString& unit, const QString& className, const QString& method);
QString RoutineHeader(const QString& unit, const QString& routine);
QString RoutineHeader(const QString& routine);
QString CompactHeader(const QString& unit, const QString& className, const QString& method);

// header + CR LF + "Сбой: " + CR LF + inner.
QString LocatedText(const QString& header, const QString& inner);

// What an operator reads of a located text: the text without the location
// headers of the routines it passed through (each header line with the
// "Сбой: " line after it); the lines of the failures themselves stay, in
// order. A text without headers comes back unchanged.
QString WithoutLocations(const QString& text);

// Raise a plain Exception whose text is LocatedText(header, text of the
// exception being handled). Call inside a catch block:
//   try { ... } catch (...) { rtl::RaiseLocated(rtl::MethodHeader("Un_Tools", "", "Foo")); }
[[noreturn]] void RaiseLocated(const QString& header);
[[noreturn]] void RaiseMethod(const QString& unit, const QString& className, const QString& method);
[[noreturn]] void RaiseRoutine(const QString& unit, const QString& routine);
[[noreturn]] void RaiseCompact(const QString& unit, const QString& className, const QString& method);

// Runs body; any failure is re-raised under the method header (RunMethod),
// the routine header (RunRoutine) or the compact one (RunCompact). The value of body is passed through:
//   return rtl::RunMethod("Frame_X", "TX", "DoSave", [&] { ...; return true; });
template <class F>
auto RunMethod(const QString& unit, const QString& className, const QString& method, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) { RaiseMethod(unit, className, method); }
}
template <class F> auto RunRoutine(const QString& unit, const QString& routine, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) { RaiseRoutine(unit, routine); }
}
template <class F>
auto RunCompact(const QString& unit, const QString& className, const QString& method, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) { RaiseCompact(unit, className, method); }
}

} // namespace rtl
