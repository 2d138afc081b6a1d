// The switch check of the program's entry: what counts as an unknown or
// incomplete switch, what is passed over.
#include "exchange/shell/QimExchangeApp.h"
#include "exchange/shell/Un_CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iterator>

using namespace qimexch;

namespace {

QStringList problems(const QStringList& args) { return CheckCommandLine(args).problems; }

TEST(CommandLine, UnknownAndIncompleteSwitches) {
    QTemporaryDir dir;
    const QString folder = dir.path(); // an existing path is an argument, not a switch
    struct Case {
        QStringList args;
        QStringList expected;
    };
    const Case cases[] = {
        {{"/dir=" + folder, "/platpor=ПП демо", "/mutex=m"}, {}},
        {{"/EXECSCRIPT", "/FILE=/x/a.pfe", "/NODLG"}, {}},
        {{"/opt/job.PFE", "/c"}, {}},
        {{"a.cfg", "/cfg"}, {}},
        {{"-platform", "offscreen", "-style=fusion", "/platpor=F"}, {}},
        {{folder, "/INIROOT", "--debug-changedir"}, {}},
        {{"/platpor"}, {"Неполный ключ командной строки: /platpor (ожидается /platpor=формат)"}},
        {{"/mainload= "}, {"Неполный ключ командной строки: /mainload=  (ожидается /mainload=формат)"}},
        {{"/cfg="}, {"Неполный ключ командной строки: /cfg= (ожидается /cfg=файл.cfg)"}},
        {{"-platpor=ПП", "--hepl"},
         {"Неизвестный ключ командной строки: -platpor=ПП", "Неизвестный ключ командной строки: --hepl"}},
        {{"/EXECSCRIPT", "/FILE=", "/NODLG"},
         {"Неполный ключ командной строки: /FILE= (ожидается /FILE=модуль.pfe)",
          "Ключ /EXECSCRIPT без ключа /FILE=модуль.pfe"}},
        {{"/FILE=a.pfe"}, {"Ключ /FILE= без ключа /EXECSCRIPT"}},
        {{folder + "/missing"}, {"Неизвестный ключ командной строки: " + folder + "/missing"}},
        // a switch with a line break of any kind or a terminal's control in it starts no line of
        // its own where the problems are printed
        {{"/x\n16.12.2026 06:00:00.000 FORGED", "/y\rF", "-z\x1b[2K"},
         {"Неизвестный ключ командной строки: /x\\n16.12.2026 06:00:00.000 FORGED",
          "Неизвестный ключ командной строки: /y\\rF", "Неизвестный ключ командной строки: -z\\x1b[2K"}},
        {{QStringLiteral("/a\u2028F"), QStringLiteral("/b\u2029F"), QStringLiteral("/c\u0085F"), "/d\vF", "/e\fF"},
         {"Неизвестный ключ командной строки: /a\\x2028F", "Неизвестный ключ командной строки: /b\\x2029F",
          "Неизвестный ключ командной строки: /c\\x85F", "Неизвестный ключ командной строки: /d\\x0bF",
          "Неизвестный ключ командной строки: /e\\x0cF"}},
        {{"/platpor=\n"}, {"Неполный ключ командной строки: /platpor=\\n (ожидается /platpor=формат)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(problems(c.args), c.expected) << c.args.join(u' ').toStdString();
}

TEST(CommandLine, HelpAndAutomaticSwitches) {
    EXPECT_TRUE(CheckCommandLine({"/?"}).help);
    EXPECT_TRUE(CheckCommandLine({"/dir=x", "--help"}).help);
    EXPECT_FALSE(CheckCommandLine({"-h"}).help);
    for (const char* a : {"/platpor", "/MAINLOAD=x", "/execscript", "/nodlg"})
        EXPECT_TRUE(CheckCommandLine({QString::fromUtf8(a)}).automatic) << a;
    EXPECT_FALSE(CheckCommandLine({"/dir=x", "a.pfe"}).automatic);
    // runs that end by themselves: without a screen they ask nobody
    const struct {
        QStringList args;
        bool endsByItself, platformGiven;
    } runs[] = {
        {{"/dir=x", "a.PFE"}, true, false},
        {{"/cfg=/x/a.cfg"}, true, false},
        {{"/platpor=F", "-platform", "xcb"}, true, true},
        {{"--platform=xcb", "a.pfe"}, true, true},
        {{"/EXECSCRIPT", "/FILE=a.pfe"}, true, false},
        {{"/dir=x"}, false, false},
        {{"a.cfg"}, false, false},
        {{"a.pfs", "-platformtheme", "gtk3"}, false, false},
    };
    for (const auto& r : runs) {
        const TCommandLineCheck check = CheckCommandLine(r.args);
        EXPECT_EQ(check.endsByItself, r.endsByItself) << r.args.join(u' ').toStdString();
        EXPECT_EQ(check.platformGiven, r.platformGiven) << r.args.join(u' ').toStdString();
    }
    // the usage names every code of the table
    const QString usage = UsageText();
    for (int code = ExitOk; code <= ExitNoDisplay; ++code)
        EXPECT_TRUE(usage.contains(QStringLiteral("\n  %1  ").arg(code))) << code;
    // the automatic modes go without a screen by themselves: the usage asks for no platform setting
    EXPECT_FALSE(usage.contains(QStringLiteral("QT_QPA_PLATFORM"))) << usage.toStdString();
}

// Qt's standard texts in Russian, and the offscreen platform's notes kept
// off standard error while real warnings pass.
TEST(CommandLine, QtSpeaksRussianAndKeepsQuiet) {
    ASSERT_TRUE(InstallQtTranslations()) << "the Debian package qt6-translations-l10n is installed by scripts/setup";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    InstallQtMessageHandler();
    testing::internal::CaptureStderr();
    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qWarning("QFile::open: a warning that matters");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("propagateSizeHints"), std::string::npos) << err;
    EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
    EXPECT_NE(err.find("a warning that matters"), std::string::npos) << err;
}

} // namespace
