/*
 * Finds the folder for a user's files and never accepts the root folder as home. HOME is tried
 * first, then the account record of the current user; an empty string means that neither was
 * usable. The Find functions return that empty string, while HomeFolder and UserBaseFolder pass an
 * explanation through NoteFileWriteText and throw EInOutError.
 */
#include "rtl/Home.h"

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace rtl {

// FileWrite.cpp: keeps a whole message as the last failed write.
QString NoteFileWriteText(const QString& text);

namespace {

bool usableHome(const QString& path) {
    // The path is cleaned before the comparison, so "//" and "/tmp/.." also count as root.
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QDir::cleanPath(path) != QLatin1String("/");
}

struct Account {
    bool found = false;
    QString name, home;
};

Account accountOf(uid_t uid) {
    Account a;
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(hint > 0 ? hint : 4096));
    struct passwd pw {}, *found = nullptr;
    int rc;
    // ERANGE means the buffer is too small, so it doubles up to 1 MiB. The strings in pw point
    // into this buffer and must be copied before returning.
    while ((rc = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A zero result with a null pointer means there is no such user.
    if (rc != 0 || !found) return a;
    a.found = true;
    if (found->pw_name) a.name = QFile::decodeName(found->pw_name);
    if (found->pw_dir) a.home = QFile::decodeName(found->pw_dir);
    return a;
}

} // namespace

QString ChooseHomeFolder(const QString& envHome, const QString& accountHome) {
    if (usableHome(envHome)) return QDir::cleanPath(envHome);
    if (usableHome(accountHome)) return QDir::cleanPath(accountHome);
    return QString();
}

QString FindHomeFolder() {
    const QString env = qEnvironmentVariable("HOME");
    // A usable HOME avoids the account lookup.
    if (usableHome(env)) return QDir::cleanPath(env);
    return ChooseHomeFolder(QString(), accountOf(::getuid()).home);
}

QString NoHomeFolderText() {
    const uid_t uid = ::getuid();
    const Account a = accountOf(uid);
    // Assumes the account home was already found unusable, so the last branch can only mean root.
    const QString why =
        !a.found ? QStringLiteral("у пользователя с номером %1 нет учётной записи").arg(uid)
        : a.home.isEmpty() || !QDir::isAbsolutePath(a.home)
            ? QStringLiteral("в учётной записи пользователя %1 не указан домашний каталог").arg(a.name)
            : QStringLiteral("домашний каталог пользователя %1 в учётной записи - корневой каталог \"/\"").arg(a.name);
    return QStringLiteral("Не найден домашний каталог для файлов пользователя: в переменной HOME нет пути к нему, а %1. "
                          "Программа не пишет файлы пользователя в корневой каталог: задайте HOME.")
        .arg(why);
}

QString HomeFolder() {
    const QString home = FindHomeFolder();
    if (home.isEmpty()) throw EInOutError(NoteFileWriteText(NoHomeFolderText()));
    return home;
}

QString FindUserBaseFolder(const char* variable, const char* underHome) {
    const QString base = qEnvironmentVariable(variable);
    if (!base.isEmpty() && QDir::isAbsolutePath(base)) return QDir::cleanPath(base);
    const QString home = FindHomeFolder();
    // underHome is appended as it stands and must begin with a slash.
    return home.isEmpty() ? home : home + QLatin1String(underHome);
}

QString UserBaseFolder(const char* variable, const char* underHome) {
    const QString base = FindUserBaseFolder(variable, underHome);
    if (base.isEmpty()) throw EInOutError(NoteFileWriteText(NoHomeFolderText()));
    return base;
}

} // namespace rtl
