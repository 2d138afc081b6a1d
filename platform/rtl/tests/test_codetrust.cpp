#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"

#include "qstring_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rtl;

namespace {

uid_t freeUid() {
    for (uid_t id = 23200; id < 60000; ++id)
        if (!::getpwuid(id) && !::getgrgid(gid_t(id))) return id;
    return 0;
}

void setMode(const QString& path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); }

class CodeTrust : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "files of another user need a test run as root";
        other = freeUid();
        ASSERT_NE(other, 0u);
        ASSERT_TRUE(tmp.isValid());
        above = tmp.path() + "/above";
        parent = above + "/parent";
        file = parent + "/module.pfe";
        ASSERT_TRUE(QDir().mkpath(parent));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("code");
        f.close();
        restore();
    }
    void restore() {
        for (const QString& p : {above, parent}) {
            ::chown(QFile::encodeName(p).constData(), 0, 0);
            setMode(p, 0755);
        }
        ::chown(QFile::encodeName(file).constData(), 0, 0);
        setMode(file, 0644);
    }
    QTemporaryDir tmp;
    QString above, parent, file;
    uid_t other = 0;
};

// {the file, its folder, a folder above} x {another user's, the group may
// write, everyone may write, the sticky bit}: refused with the element at
// fault, its owner and the command that mends it, or trusted.
TEST_F(CodeTrust, TheFileAndEveryFolderAboveIt) {
    struct Element {
        const char* what;
        QString path;
    };
    const Element elements[] = {{"the file", file}, {"its folder", parent}, {"a folder above", above}};
    struct Fault {
        const char* what;
        std::function<void(const QString&, bool folder)> make;
        QString says; // empty: trusted
        QString mends;
    };
    const QString otherName = QString::number(other);
    const Fault faults[] = {
        {"another user's", [&](const QString& p, bool) { ::chown(QFile::encodeName(p).constData(), other, 0); },
         QStringLiteral("принадлежит пользователю %1").arg(otherName), QStringLiteral("chown root")},
        {"the group may write", [](const QString& p, bool folder) { setMode(p, folder ? 0775 : 0664); },
         QStringLiteral("может изменить участники группы root"), QStringLiteral("chmod go-w")},
        {"everyone may write", [](const QString& p, bool folder) { setMode(p, folder ? 0757 : 0646); },
         QStringLiteral("может изменить любой пользователь"), QStringLiteral("chmod go-w")},
        {"the sticky bit", [](const QString& p, bool folder) { setMode(p, folder ? 01777 : 0644); }, QString(),
         QString()},
    };
    for (const Element& e : elements)
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(e.what) + ": " + f.what);
            restore();
            EXPECT_EQ(CodeFileDistrust(file, QStringLiteral("Исполняемый модуль")), QString()) << "the layout";
            f.make(e.path, e.path != file);
            const QString text = CodeFileDistrust(file, QStringLiteral("Исполняемый модуль"));
            if (f.says.isEmpty()) {
                EXPECT_EQ(text, QString());
                EXPECT_EQ(ReadCodeFile(file, QStringLiteral("Исполняемый модуль")), "code");
                continue;
            }
            EXPECT_TRUE(text.startsWith(QStringLiteral("Исполняемый модуль \"%1\" не используется: ").arg(file))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\"%1\"").arg(e.path))) << text.toStdString();
            EXPECT_TRUE(text.contains(f.says)) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("%1 \"%2\"").arg(f.mends, e.path))) << text.toStdString();
            EXPECT_THROW(ReadCodeFile(file, QStringLiteral("Исполняемый модуль")), Exception);
            EXPECT_THROW(CheckCodeFileTrusted(file, QStringLiteral("Исполняемый модуль")), Exception);
        }
}

// A link is judged along its own way and along where it leads: a safe link
// to a module in a folder others may write, and a link in such a folder to a
// safe module, are both refused.
TEST_F(CodeTrust, BothWaysOfALink) {
    const QString safe = tmp.path() + "/safe", open = tmp.path() + "/open";
    ASSERT_TRUE(QDir().mkpath(safe) && QDir().mkpath(open));
    setMode(safe, 0755);
    setMode(open, 0777);
    ASSERT_TRUE(QFile::link(file, open + "/link.pfe"));
    EXPECT_TRUE(CodeFileDistrust(open + "/link.pfe", QStringLiteral("Модуль")).contains(open)) << "the link's folder";
    ASSERT_TRUE(QFile::link(file, safe + "/link.pfe"));
    EXPECT_EQ(CodeFileDistrust(safe + "/link.pfe", QStringLiteral("Модуль")), QString());
    setMode(parent, 0777);
    EXPECT_TRUE(CodeFileDistrust(safe + "/link.pfe", QStringLiteral("Модуль")).contains(parent))
        << "the target's folder";
}

} // namespace

namespace {

// A library is loaded only after the trust check: a bare name is looked
// for as the loader would (the system's folders included) and the file found
// is the one checked; a library in a folder the group may write is refused
// with the file named, and the loader never opens it.
TEST(LibraryTrust, BareNamesAndRefusedLibraries) {
    const QString libc = FindLibraryFile(QStringLiteral("libc.so.6"));
    ASSERT_FALSE(libc.isEmpty());
    EXPECT_TRUE(QFileInfo(libc).isAbsolute() && QFileInfo(libc).isFile()) << libc.toStdString();
    EXPECT_EQ(FindLibraryFile(QStringLiteral("libqim-no-such-library.so")), QString());
    EXPECT_EQ(FindLibraryFile(QStringLiteral("/usr/lib/libc.so.6")), QString()) << "a name with a folder is no bare name";
    QString why;
    void* handle = OpenCodeLibrary(QStringLiteral("libc.so.6"), RTLD_NOW | RTLD_LOCAL, &why);
    EXPECT_TRUE(handle) << why.toStdString();
    if (handle) ::dlclose(handle);
    EXPECT_FALSE(OpenCodeLibrary(QStringLiteral("libqim-no-such-library.so"), RTLD_NOW, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("libqim-no-such-library.so")) && why.contains(QStringLiteral("не найдена")))
        << why.toStdString();

    // a library of the build that this test does not load otherwise
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + QStringLiteral("/grp"), copy = folder + QStringLiteral("/libqimcrypto.so");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QIM_BIN_DIR "/libqimcrypto.so"), copy));
    setMode(copy, 0644);
    setMode(folder, 0775);
    EXPECT_FALSE(OpenCodeLibrary(copy, RTLD_NOW | RTLD_LOCAL, &why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("Библиотека \"%1\" не используется: каталог \"%2\"").arg(copy, folder)))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("chmod go-w"))) << why.toStdString();
    EXPECT_FALSE(::dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_NOLOAD)) << "the library was loaded";
}

} // namespace
