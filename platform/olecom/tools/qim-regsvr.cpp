// qim-regsvr [-u] [--all-users] LIBRARY
//   Registers (or, with -u, unregisters) an in-process server library in the user's registry store
//   (with --all-users in the machine's store, which every user reads), as an installer does: the library is loaded and its DllRegisterServer (DllUnregisterServer)
//   writes (removes) the ProgIDs and class ids of its classes under "Software\Classes", with the
//   library's absolute path. With -u, a library that is gone (removed with its install) is
//   unregistered by that path: every class registered under it is removed.
//   The store is $QIM_REGISTRY_FILE, else the user's configuration folder.
//   Exit code 0 on success, 1 on failure (the reason on standard error), 2 on bad usage.
#include "olecom/OleCom.h"
#include "olecom/ServerRegistry.h"
#include "registry/Registry.h"
#include "rtl/ConsoleTool.h"
#include "rtl/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
const QString kTool = QStringLiteral("qim-regsvr");
// The tool speaks the operator's language, as its results do.
const QString kUsage =
    QStringLiteral("Использование: qim-regsvr [-u] [--all-users] БИБЛИОТЕКА\n"
                   "Регистрирует библиотеку внутрипроцессного сервера (её классы по ProgID и идентификатору\n"
                   "класса) в хранилище реестра пользователя, как это делает программа установки.\n"
                   "  -u           снять регистрацию классов библиотеки (удалённой библиотеки:\n"
                   "               всех классов, зарегистрированных с этим путём)\n"
                   "  --all-users  для всех пользователей компьютера: в общем хранилище\n"
                   "               (/etc/xdg/QimExchange/registry.xml; нужны права администратора)\n"
                   "  -h, --help   эта справка");

QString hresultText(uint32_t hr) { return QStringLiteral("0x%1").arg(hr, 8, 16, QLatin1Char('0')).toUpper(); }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool unregister = false;
    QString library;
    for (const QString& a : app.arguments().mid(1)) {
        if (rtl::console::IsHelpOption(a)) return rtl::console::Help(kTool, kUsage);
        if (a == u"-u" || a == u"/u")
            unregister = true;
        else if (a == u"--all-users")
            olecom::detail::SetRegisterForAllUsers(true);
        else if (a.startsWith(u'-') && a.size() > 1)
            return rtl::console::Fail(kTool, QStringLiteral("неизвестный ключ: %1\n%2").arg(a, kUsage), 2);
        else if (!library.isEmpty())
            return rtl::console::Fail(kTool, QStringLiteral("лишний аргумент: %1\n%2").arg(a, kUsage), 2);
        else
            library = a;
    }
    if (library.isEmpty())
        return rtl::console::Fail(kTool, QStringLiteral("не указана библиотека\n") + kUsage, 2);
    const QFileInfo file(library);
    // The classes are registered under the path the library was loaded from: an absolute one.
    const QString path = file.absoluteFilePath();
    if (!file.isFile() && unregister) {
        // A library removed with its install cannot name its classes: the classes registered under its path go.
        try {
            const int removed = olecom::detail::RemoveRegistrationsOfServer(path);
            if (removed == 0)
                return rtl::console::Fail(kTool,
                                          QStringLiteral("не найдена библиотека, и в хранилище нет классов с этим "
                                                         "сервером: ") +
                                              path,
                                          1);
            registry::FlushStore();
        } catch (const registry::RegistryError& e) {
            return rtl::console::Fail(kTool, e.message(), 1);
        }
        rtl::console::Print(stdout, QStringLiteral("Регистрация снята: ") + path);
        return rtl::console::Finish(kTool);
    }
    if (!file.isFile())
        return rtl::console::Fail(kTool, QStringLiteral("не найдена библиотека: ") + library, 1);
    try {
        const uint32_t hr = unregister ? olecom::UnregisterServerLibrary(path) : olecom::RegisterServerLibrary(path);
        if (hr != olecom::S_OK_) {
            // the store that could not be written says so itself, naming its file
            QString why;
            try {
                registry::FlushStore();
            } catch (const registry::RegistryError& e) { why = QStringLiteral(": ") + e.message(); }
            return rtl::console::Fail(kTool,
                                      (unregister ? QStringLiteral("не удалось снять регистрацию библиотеки ")
                                                  : QStringLiteral("не удалось зарегистрировать библиотеку ")) +
                                          path + QStringLiteral(" (код ") + hresultText(hr) + QStringLiteral(")") + why,
                                      1);
        }
        // Classes the library no longer has but that were registered under its path go too.
        if (unregister) olecom::detail::RemoveRegistrationsOfServer(path);
        // Written now: a store that cannot be written fails the tool, instead of a warning at exit.
        registry::FlushStore();
    } catch (const registry::RegistryError& e) {
        return rtl::console::Fail(kTool, e.message(), 1);
    } catch (const std::exception& e) {
        return rtl::console::Fail(kTool, rtl::ExceptionText(e), 1);
    }
    rtl::console::Print(stdout, (unregister ? QStringLiteral("Регистрация снята: ") : QStringLiteral("Зарегистрирована: ")) + path);
    return rtl::console::Finish(kTool);
}
