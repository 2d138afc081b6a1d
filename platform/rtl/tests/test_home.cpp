// The user's home: the environment's when it names one, the account's
// otherwise, never the root folder; and no other lookup of it in the program.
#include "rtl/Home.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

TEST(Home, TheEnvironmentsHomeThenTheAccountsNeverTheRoot) {
    struct Case {
        const char* env;
        const char* account;
        const char* home;
    } cases[] = {
        {"/home/kassa", "/home/other", "/home/kassa"},
        {"/home/kassa/", "/home/other", "/home/kassa"},
        {"", "/home/kassa", "/home/kassa"},     // env -i, cron: no HOME
        {"/", "/home/kassa", "/home/kassa"},    // HOME=/ names no home of the user
        {"//", "/home/kassa", "/home/kassa"},
        {"kassa", "/home/kassa", "/home/kassa"}, // a relative HOME would follow the current folder
        {"", "/", ""},
        {"", "", ""},
        {"", "relative", ""},
        {"/", "/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtl::ChooseHomeFolder(QString::fromLatin1(c.env), QString::fromLatin1(c.account)),
                  QString::fromLatin1(c.home))
            << "HOME=" << c.env << " account=" << c.account;
}

TEST(Home, WithoutHomeTheAccountsHomeIsFound) {
    const QByteArray saved = qgetenv("HOME");
    const bool had = qEnvironmentVariableIsSet("HOME");
    const struct passwd* pw = ::getpwuid(::getuid());
    const QString account = pw && pw->pw_dir ? QFile::decodeName(pw->pw_dir) : QString();
    const QString expected = rtl::ChooseHomeFolder(QString(), account);
    for (const char* home : {static_cast<const char*>(nullptr), "/", "relative"}) {
        if (home)
            ::setenv("HOME", home, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(rtl::FindHomeFolder(), expected) << (home ? home : "(unset)");
        EXPECT_NE(rtl::FindHomeFolder(), QStringLiteral("/"));
        ::setenv("XDG_DATA_HOME", "data", 1); // relative: not taken
        EXPECT_EQ(rtl::FindUserBaseFolder("XDG_DATA_HOME", "/.local/share"),
                  expected.isEmpty() ? QString() : expected + QStringLiteral("/.local/share"));
        ::unsetenv("XDG_DATA_HOME");
        if (expected.isEmpty()) {
            EXPECT_THROW(rtl::HomeFolder(), std::exception);
            EXPECT_TRUE(rtl::NoHomeFolderText().contains(QStringLiteral("HOME")));
        }
    }
    if (had)
        ::setenv("HOME", saved.constData(), 1);
    else
        ::unsetenv("HOME");
}

// Every folder of the user's own files is derived from the one home above:
// nothing else reads HOME or asks Qt for the home, which takes "/" when HOME
// is not set.
TEST(Home, NoOtherLookupOfTheHomeInTheProgram) {
    const QString root = QStringLiteral(QIM_SOURCE_DIR);
    const QRegularExpression lookup(QStringLiteral(
        R"((getenv|qgetenv|qEnvironmentVariable|qEnvironmentVariableIsSet|secure_getenv)\s*\(\s*"HOME"|)"
        R"(QDir::homePath|QDir::home\s*\(|QStandardPaths::(writableLocation|standardLocations|locate))"));
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        if (rel.startsWith(QLatin1String("build")) || rel.startsWith(QLatin1String("bench/")) ||
            rel.contains(QLatin1String("/tests/")) || rel.startsWith(QLatin1Char('.')) ||
            rel == QLatin1String("platform/rtl/src/Home.cpp"))
            continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        QString text = QString::fromUtf8(f.readAll());
        text.remove(QRegularExpression(QStringLiteral(R"(//[^\n]*)")));
        if (text.contains(lookup)) found << rel;
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u' ').toStdString();
}

} // namespace
