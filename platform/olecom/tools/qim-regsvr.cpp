// qim-regsvr [-u] [--all-users] LIBRARY
//   Registers (or, with -u, unregisters) an in-process server library in the user's registry store
//   (with --all-users in the machine's store, which every user reads), as an installer does: the
//   library is loaded and its DllRegisterServer writes the ProgIDs and class ids of its classes
//   under "Software\Classes", with the library's absolute path. With -u every class registered
//   under that path is removed, and only those (another install's registration of the same
//   classes stays; a library that is gone is unregistered alike); with --all-users from every
//   machine store of the configuration list, and a machine store left without any value goes
//   with its lock file. Nothing removed is a failure that says so.
//   The store is $QIM_REGISTRY_FILE, else the user's configuration folder.
//   A user who may not write the machine's store is told so before the library is asked.
//   Exit code 0 on success, 1 on failure (the reason on standard error), 2 on bad usage.
#include "olecom/OleCom.h"
#include "olecom/ServerRegistry.h"
#include "registry/Registry.h"
#include "rtl/CodeTrust.h"
#include "rtl/ConsoleTool.h"
#include "rtl/Exception.h"

#include "rtl/FileWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kTool = QStringLiteral("qim-regsvr");
// The tool speaks the operator's language, as its results do.
const QString kUsage =
    QStringLiteral("Использование: qim-regsvr [-u] [--all-users] БИБЛИОТЕКА\n"
                   "Регистрирует библиотеку внутрипроцессного сервера (её классы по ProgID и идентификатору\n"
                   "класса) в хранилище реестра пользователя, как это делает программа установки.\n"
                   "  -u           снять регистрацию классов, зарегистрированных с этим путём\n"
                   "               (регистрация тех же классов другой установки остаётся)\n"
                   "  --all-users  для всех пользователей компьютера: в общем хранилище\n"
                   "               (/etc/xdg/QimExchange/registry.xml; нужны права администратора);\n"
                   "               с -u - во всех общих хранилищах (каталоги XDG_CONFIG_DIRS)\n"
                   "  -h, --help   эта справка");

QString hresultText(uint32_t hr) { return QStringLiteral("0x%1").arg(hr, 8, 16, QLatin1Char('0')).toUpper(); }

// Why this user may not change the machine's store (the system's error
// number), or 0: its file and its lock must be writable where they exist, and
// the folder it lies in (or, where that is still to be made, the nearest
// one that exists) writable. Only a refusal of the rights counts; every
// other failure is the store's own to report when it is written.
int machineStoreRefusal(const QString& file) {
    const auto refused = [](const QString& path, int mode) {
        if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0) return 0;
        return errno == EACCES || errno == EPERM ? errno : 0;
    };
    for (const QString& own : {file, file + QStringLiteral(".lock")})
        if (QFileInfo::exists(own))
            if (const int error = refused(own, W_OK)) return error;
    QString folder = QFileInfo(file).absolutePath();
    while (!QFileInfo::exists(folder) && !QDir(folder).isRoot()) folder = QFileInfo(folder).absolutePath();
    return QFileInfo(folder).isDir() ? refused(folder, W_OK | X_OK) : 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool unregister = false;
    bool allUsers = false;
    QString library;
    for (const QString& a : app.arguments().mid(1)) {
        if (rtl::console::IsHelpOption(a)) return rtl::console::Help(kTool, kUsage);
        if (a == u"-u" || a == u"/u")
            unregister = true;
        else if (a == u"--all-users")
            allUsers = true;
        else if (a.startsWith(u'-') && a.size() > 1)
            return rtl::console::Fail(kTool, QStringLiteral("неизвестный ключ: %1\n%2").arg(a, kUsage), 2);
        else if (!library.isEmpty())
            return rtl::console::Fail(kTool, QStringLiteral("лишний аргумент: %1\n%2").arg(a, kUsage), 2);
        else
            library = a;
    }
    if (library.isEmpty())
        return rtl::console::Fail(kTool, QStringLiteral("не указана библиотека\n") + kUsage, 2);
    olecom::detail::SetRegisterForAllUsers(allUsers);
    const QFileInfo file(library);
    // The classes are registered under the path the library was loaded from: an absolute one.
    const QString path = file.absoluteFilePath();
    if (allUsers) {
        // said before the library is asked, also where the store holds its classes already
        const QString store = registry::TRegistry::MachineStoreFileName();
        if (const int error = machineStoreRefusal(store))
            return rtl::console::Fail(
                kTool,
                (unregister ? QStringLiteral("снять регистрацию для всех пользователей может только администратор")
                            : QStringLiteral("регистрация для всех пользователей требует прав администратора")) +
                    QStringLiteral(": общее хранилище %1 недоступно для записи (%2). ").arg(store, rtl::OsErrorText(error)) +
                    (unregister ? QStringLiteral("Снять свою регистрацию: qim-regsvr -u ")
                                : QStringLiteral("Зарегистрировать библиотеку для себя: qim-regsvr ")) +
                    path,
                1);
    }
    if (unregister) {
        // The classes registered under this path go, and only they: another install's registration
        // of the same classes stays (and a library removed with its install cannot name its classes).
        try {
            const int removed = olecom::detail::RemoveRegistrationsOfServer(path);
            if (removed == 0)
                return rtl::console::Fail(
                    kTool,
                    (file.isFile() ? QStringLiteral("регистрация не снята: ")
                                   : QStringLiteral("не найдена библиотека, и регистрация не снята: ")) +
                        (allUsers ? QStringLiteral("ни в одном общем хранилище (%1) нет классов с сервером ")
                                        .arg(registry::TRegistry::MachineStoreFileNames().join(QStringLiteral(", ")))
                                  : QStringLiteral("в хранилище нет классов с сервером ")) +
                        path,
                    1);
            registry::FlushStore();
            // a machine store the last registration left empty goes, with its lock
            if (allUsers)
                for (const QString& store : registry::TRegistry::MachineStoreFileNames())
                    registry::RemoveStoreFileIfEmpty(store);
        } catch (const registry::RegistryError& e) {
            registry::DiscardPendingChanges();
            return rtl::console::Fail(kTool, e.message(), 1);
        }
        rtl::console::Print(stdout, QStringLiteral("Регистрация снята: ") + path);
        return rtl::console::Finish(kTool);
    }
    if (!file.isFile())
        return rtl::console::Fail(kTool, QStringLiteral("не найдена библиотека: ") + library, 1);
    // Every program that creates the library's classes loads it, and loading runs its code: a
    // library another user may change (the file, or a folder on its way) is not registered.
    if (const QString fault = rtl::CodeFileDistrust(path, QStringLiteral("Библиотека")); !fault.isEmpty())
        return rtl::console::Fail(kTool,
                                  QStringLiteral("библиотека не зарегистрирована: её код выполнялся бы в программе "
                                                 "каждого пользователя, а её может подменить другой пользователь. ") +
                                      fault,
                                  1);
    try {
        const uint32_t hr = olecom::RegisterServerLibrary(path);
        if (hr != olecom::S_OK_) {
            // the store that could not be written says so itself, naming its file
            // (its reason is the whole story: no code beside it)
            QString why = QStringLiteral(" (код ") + hresultText(hr) + QStringLiteral(")");
            try {
                registry::FlushStore();
            } catch (const registry::RegistryError& e) { why = QStringLiteral(": ") + e.message(); }
            // told once: what could not be written is not tried again at exit
            registry::DiscardPendingChanges();
            return rtl::console::Fail(kTool, QStringLiteral("не удалось зарегистрировать библиотеку ") + path + why, 1);
        }
        // Written now: a store that cannot be written fails the tool, instead of a warning at exit.
        registry::FlushStore();
    } catch (const registry::RegistryError& e) {
        registry::DiscardPendingChanges();
        return rtl::console::Fail(kTool, e.message(), 1);
    } catch (const std::exception& e) {
        registry::DiscardPendingChanges();
        return rtl::console::Fail(kTool, rtl::ExceptionText(e), 1);
    }
    rtl::console::Print(stdout, QStringLiteral("Зарегистрирована: ") + path);
    return rtl::console::Finish(kTool);
}
