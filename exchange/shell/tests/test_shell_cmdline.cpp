// The switch check of the program's entry: what counts as an unknown or
// incomplete switch, what is passed over, and when a display is there.
#include "exchange/shell/QimExchangeApp.h"
#include "exchange/shell/Un_CommandLine.h"

#include "rtl/Display.h"

#include "../../../platform/rtl/tests/FakeCompositor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iterator>

using namespace qimexch;
using testsupport::FakeCompositor;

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

// A Wayland display counts only where a compositor answers on its socket and
// Qt has its plugin for it (a name the desktop's environment left behind, a
// compositor that is stopped or hung count as none); an X display counts when set (Qt's fall-back finds one
// that cannot be reached).
TEST(CommandLine, DisplayAvailable) {
    QTemporaryDir dir;
    const QString runtime = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    const FakeCompositor live(runtime + QStringLiteral("/wayland-live"), FakeCompositor::Answering);
    const FakeCompositor gone(runtime + QStringLiteral("/wayland-gone"), FakeCompositor::Stale);
    const FakeCompositor hung(runtime + QStringLiteral("/wayland-hung"), FakeCompositor::Silent);
    for (const FakeCompositor* c : {&live, &gone, &hung}) ASSERT_TRUE(c->ready());
    // Qt's plugin folders: one with a Wayland plugin (only its name is looked at), one without
    const QString withPlugin = dir.filePath(QStringLiteral("with"));
    const QString withoutPlugin = dir.filePath(QStringLiteral("without"));
    ASSERT_TRUE(QDir().mkpath(withPlugin) && QDir().mkpath(withoutPlugin));
    QFile plugin(withPlugin + QStringLiteral("/libqwayland-generic.so"));
    ASSERT_TRUE(plugin.open(QIODevice::WriteOnly));
    plugin.close();
    // Qt's own plugin folders are the test's too: one without a platform plugin
    const QStringList qtPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({dir.filePath(QStringLiteral("qt-plugins"))});
    const QByteArray absolute = QFile::encodeName(runtime + QStringLiteral("/wayland-live"));
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        QStringList args;
        bool expected;
        bool plugin = true;
    };
    const Case cases[] = {
        {"offscreen", ":0", "", {}, false},
        {"minimal", ":0", "", {}, false},
        {"offscreen:size=800x600", ":0", "", {}, false},
        {"", ":0", "", {}, true},
        {"", "", "", {}, false},
        {"", "", "wayland-live", {}, true},
        {"", "", "wayland-live", {}, false, false}, // a compositor answers, but Qt has no plugin for it
        {"wayland", "", "wayland-live", {}, true},
        {"", "", "wayland-gone", {}, false},
        {"", "", "wayland-hung", {}, false},
        {"", ":0", "wayland-hung", {}, true},
        {"", "", "wayland-nobody", {}, false},
        {"wayland", ":0", "wayland-nobody", {}, false},
        {"", ":0", "wayland-nobody", {}, true},
        {"", "", absolute.constData(), {}, true}, // a path of its own, not under the runtime folder
        {"xcb", "", "wayland-live", {}, false},
        {"", ":0", "", {"-platform", "offscreen"}, false},
        {"offscreen", "", "", {"-platform=xcb"}, false},
        {"offscreen", ":1", "", {"-platform=xcb"}, true},
    };
    const char* const names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                 "QT_QPA_PLATFORM_PLUGIN_PATH"};
    QByteArray saved[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) saved[i] = qgetenv(names[i]);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    for (const Case& c : cases) {
        qputenv("QT_QPA_PLATFORM", c.platform);
        qputenv("DISPLAY", c.display);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", (c.plugin ? withPlugin : withoutPlugin).toLocal8Bit());
        EXPECT_EQ(DisplayAvailable(QStringList{"QimExchange"} + c.args), c.expected)
            << c.platform << " DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.wayland << " "
            << c.args.join(u' ').toStdString() << (c.plugin ? "" : " without Qt's Wayland plugin");
    }
    for (size_t i = 0; i < std::size(names); ++i) qputenv(names[i], saved[i]);
    QCoreApplication::setLibraryPaths(qtPaths);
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
