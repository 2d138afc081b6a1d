// The exception class, the engine's last exception and raising a text, for scripts.
#include "support/FsRttiUnits.h"

#include "rtl/Exception.h"
#include "script/fsBind.h"

namespace zembo {

TFsExceptRtti::TFsExceptRtti() {
    fs::TfsScript* u = Begin();
    fs::Class<rtl::Exception>(u, QStringLiteral("Exception"), QStringLiteral("TObject"), "an exception")
        .property(QStringLiteral("Message"), QStringLiteral("String"), &rtl::Exception::Message,
                  &rtl::Exception::SetMessage);
    fs::Functions f(u, QStringLiteral("Systems"));
    f.add("function LastException: Exception", [] { return fs::LastException(); });
    f.add("procedure Raise(Message: String)", [](const QString& message) {
        fs::SetLastExceptionMessage(message);
        throw rtl::Exception(message);
    });
    End(u);
}

} // namespace zembo
