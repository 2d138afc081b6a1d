#include "rtl/Display.h"

#include "FakeCompositor.h"
#include "FakeXServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using testsupport::FakeCompositor;
using testsupport::FakeXServer;

namespace {

// The environment variables a test changes, given back as they were.
struct SavedEnvironment {
    static constexpr const char* names[] = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR", "DISPLAY"};
    QByteArray values[std::size(names)];
    bool set[std::size(names)];
    SavedEnvironment() {
        for (size_t i = 0; i < std::size(names); ++i) {
            set[i] = qEnvironmentVariableIsSet(names[i]);
            values[i] = qgetenv(names[i]);
        }
    }
    ~SavedEnvironment() {
        for (size_t i = 0; i < std::size(names); ++i) {
            if (set[i])
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
        }
    }
};

// A Wayland display counts only where a compositor answers the first round
// trip: not where its socket file stays behind, nor where something listens
// and never answers or closes each connection, nor where there is no socket.
TEST(Display, AWaylandDisplayCountsOnlyWhereTheCompositorAnswers) {
    const SavedEnvironment saved;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    qunsetenv("WAYLAND_SOCKET");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const FakeCompositor answering(runtime + QStringLiteral("/wayland-answers"), FakeCompositor::Answering);
    const FakeCompositor silent(runtime + QStringLiteral("/wayland-silent"), FakeCompositor::Silent);
    const FakeCompositor closing(runtime + QStringLiteral("/wayland-closes"), FakeCompositor::Closing);
    const FakeCompositor stale(runtime + QStringLiteral("/wayland-stale"), FakeCompositor::Stale);
    const FakeCompositor elsewhere(dir.filePath(QStringLiteral("own-socket")), FakeCompositor::Answering);
    for (const FakeCompositor* c : {&answering, &silent, &closing, &stale, &elsewhere}) ASSERT_TRUE(c->ready());
    QFile plain(runtime + QStringLiteral("/wayland-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const struct {
        QByteArray display;
        bool answers;
    } cases[] = {
        {"wayland-answers", true},
        {QFile::encodeName(dir.filePath(QStringLiteral("own-socket"))), true}, // a path of its own
        {"wayland-silent", false},
        {"wayland-closes", false},
        {"wayland-stale", false},
        {"wayland-nobody", false},
        {"wayland-file", false},
        {"", false},
    };
    for (const auto& c : cases) {
        qputenv("WAYLAND_DISPLAY", c.display);
        EXPECT_EQ(rtl::WaylandDisplayReachable(), c.answers) << c.display.constData();
        EXPECT_EQ(rtl::WaylandDisplayReachable(), c.answers) << c.display.constData() << ", asked again";
    }
    // a bare name needs the runtime folder the client library looks in
    qputenv("WAYLAND_DISPLAY", "wayland-answers");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(rtl::WaylandDisplayReachable());
    // a socket handed over by the parent is the compositor's and is not asked
    qputenv("WAYLAND_SOCKET", "5");
    qputenv("WAYLAND_DISPLAY", "wayland-silent");
    EXPECT_TRUE(rtl::WaylandDisplayReachable());
}

// An X display counts only where its server answers the connection setup:
// accepted (the whole setup, and a request after it answered), or refused with
// the server's words; not where it stops half way, nor where the server takes
// the connection and never answers, nor where nobody listens, nor where the
// name says nothing.
TEST(Display, AnXDisplayCountsOnlyWhereTheServerAnswers) {
    const SavedEnvironment saved;
    const FakeXServer accepting(FakeXServer::Accepting);
    const FakeXServer refusing(FakeXServer::Refusing);
    const FakeXServer cookie(FakeXServer::RefusingCookie);
    const FakeXServer silent(FakeXServer::Silent);
    const FakeXServer ended(FakeXServer::Ended);
    const FakeXServer stopsInSetup(FakeXServer::StopsInSetup), stopsAfterSetup(FakeXServer::StopsAfterSetup);
    for (const FakeXServer* x : {&accepting, &refusing, &cookie, &silent, &ended, &stopsInSetup, &stopsAfterSetup})
        ASSERT_TRUE(x->ready());
    using rtl::XAnswer;
    const struct {
        QByteArray display;
        XAnswer answer;
        QByteArray reason;
    } cases[] = {
        {accepting.display(), XAnswer::Accepted, ""},
        {accepting.display() + ".0", XAnswer::Accepted, ""}, // a screen of it
        {refusing.display(), XAnswer::Refused, ""},
        {cookie.display(), XAnswer::Refused, "Invalid MIT-MAGIC-COOKIE-1 key"},
        {silent.display(), XAnswer::None, ""},
        {ended.display(), XAnswer::None, ""},
        {stopsInSetup.display(), XAnswer::None, ""},
        {stopsAfterSetup.display(), XAnswer::None, ""},
        {"", XAnswer::None, ""},
        {"no-display-here", XAnswer::None, ""},
    };
    for (const auto& c : cases) {
        for (int asked = 0; asked < 2; ++asked) { // the second time from what the first found
            const rtl::XDisplayAnswer a = rtl::AskXDisplay(c.display);
            EXPECT_EQ(a.answer, c.answer) << c.display.constData();
            EXPECT_EQ(a.reason, c.reason) << c.display.constData();
        }
    }
}

// The one choice of a display before the application object: whatever Qt
// would try (QT_QPA_PLATFORM and its lists, "-platform", "-display",
// DISPLAY, WAYLAND_DISPLAY) is asked, and what does not answer or refuses
// the program is not given to Qt; where nothing is left, offscreen and why.
TEST(Display, TheChoiceGivesQtOnlyADisplayThatAnswers) {
    const SavedEnvironment saved;
    const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM"), savedPlugins = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH"),
                     savedSession = qgetenv("XDG_SESSION_TYPE");
    QTemporaryDir dir;
    const QString runtime = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    const FakeCompositor live(runtime + QStringLiteral("/wayland-live"), FakeCompositor::Answering);
    const FakeCompositor gone(runtime + QStringLiteral("/wayland-gone"), FakeCompositor::Stale);
    const FakeCompositor hung(runtime + QStringLiteral("/wayland-hung"), FakeCompositor::Silent);
    for (const FakeCompositor* c : {&live, &gone, &hung}) ASSERT_TRUE(c->ready());
    const FakeXServer xServer(FakeXServer::Accepting), xStopped(FakeXServer::Silent),
        xCookie(FakeXServer::RefusingCookie);
    ASSERT_TRUE(xServer.ready() && xStopped.ready() && xCookie.ready());
    const QByteArray xLive = xServer.display(), xSilent = xStopped.display(), xRefusing = xCookie.display();
    const char* const x = xLive.constData();
    const char* const xHung = xSilent.constData();
    const char* const xNo = xRefusing.constData();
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
    const QString silentText = QStringLiteral("дисплей %1 (переменная DISPLAY) не отвечает").arg(xHung);
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        QList<QByteArray> args;
        QByteArray chosen; // what Qt is given
        bool screen;
        QString problem = {};
        bool plugin = true;
        rtl::DisplayUse use = rtl::DisplayUse::Windows;
    };
    const Case cases[] = {
        {"offscreen", x, "", {}, "offscreen", false},
        {"minimal", x, "", {}, "minimal", false},
        {"offscreen:size=800x600", x, "", {}, "offscreen:size=800x600", false},
        {"", x, "", {}, "xcb;offscreen", true},
        {"", "", "", {}, "offscreen", false},
        {"", "", "wayland-live", {}, "wayland;offscreen", true},
        {"", "", "wayland-live", {}, "offscreen", false,
         QStringLiteral("для дисплея Wayland wayland-live нет модуля Qt (libqwayland)"), false},
        {"wayland", "", "wayland-live", {}, "wayland", true},
        {"", "", "wayland-gone", {}, "offscreen", false,
         QStringLiteral("дисплей Wayland wayland-gone (переменная WAYLAND_DISPLAY) не отвечает")},
        {"", "", "wayland-hung", {}, "offscreen", false,
         QStringLiteral("дисплей Wayland wayland-hung (переменная WAYLAND_DISPLAY) не отвечает")},
        {"", x, "wayland-hung", {}, "xcb;offscreen", true},
        {"", xHung, "", {}, "offscreen", false, silentText},
        {"xcb", xHung, "", {}, "offscreen", false, silentText},
        {"xcb;offscreen", xHung, "", {}, "offscreen", false, silentText},
        {"XCB", xHung, "", {}, "offscreen", false, silentText}, // Qt takes a name in any case
        {"Wayland;Offscreen", "", "wayland-hung", {}, "Offscreen", false,
         QStringLiteral("дисплей Wayland wayland-hung (переменная WAYLAND_DISPLAY) не отвечает")},
        {"xcb", xNo, "", {}, "offscreen", false,
         QStringLiteral("дисплей %1 (переменная DISPLAY) отказал программе в доступе: ключ доступа "
                        "(MIT-MAGIC-COOKIE-1) не подходит")
             .arg(xNo)},
        {"", xHung, "wayland-live", {}, "wayland;offscreen", true},
        {"", xHung, "wayland-hung", {}, "offscreen", false,
         silentText + QStringLiteral("; дисплей Wayland wayland-hung (переменная WAYLAND_DISPLAY) не отвечает")},
        {"wayland", x, "wayland-nobody", {}, "offscreen", false,
         QStringLiteral("дисплей Wayland wayland-nobody (переменная WAYLAND_DISPLAY) не отвечает")},
        {"wayland;xcb", x, "wayland-nobody", {}, "xcb", true},
        {"", "", absolute.constData(), {}, "wayland;offscreen", true}, // a path of its own
        {"xcb", "", "wayland-live", {}, "offscreen", false,
         QStringLiteral("дисплей X не задан (переменная DISPLAY пуста)")},
        {"", x, "", {"-platform", "offscreen"}, "offscreen", false},
        {"offscreen", "", "", {"-platform=xcb"}, "offscreen", false,
         QStringLiteral("дисплей X не задан (переменная DISPLAY пуста)")},
        {"offscreen", x, "", {"--platform", "xcb"}, "xcb", true},
        // Qt's own "-display" is the display Qt would open, whatever DISPLAY says
        {"", x, "", {"-display", xHung}, "offscreen", false,
         QStringLiteral("дисплей %1 (ключ -display) не отвечает").arg(xHung)},
        {"xcb", xHung, "", {"-display", x}, "xcb", true},
        {"eglfs", "", "", {}, "eglfs", true}, // a framebuffer has a screen of its own
        // a tool with nothing to show goes offscreen unless asked, and then only to what answers
        {"", x, "wayland-live", {}, "offscreen", false, {}, true, rtl::DisplayUse::Offscreen},
        {"xcb", xHung, "", {}, "offscreen", false, silentText, true, rtl::DisplayUse::Offscreen},
        {"xcb;offscreen", x, "", {}, "xcb;offscreen", true, {}, true, rtl::DisplayUse::Offscreen},
    };
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qunsetenv("WAYLAND_SOCKET");
    qunsetenv("XDG_SESSION_TYPE");
    for (const Case& c : cases) {
        qputenv("QT_QPA_PLATFORM", c.platform);
        qputenv("DISPLAY", c.display);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", (c.plugin ? withPlugin : withoutPlugin).toLocal8Bit());
        QList<QByteArray> args = QList<QByteArray>{"program"} + c.args + QList<QByteArray>{"last"};
        std::vector<char*> argv;
        for (QByteArray& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = int(args.size());
        const rtl::TDisplayChoice choice = rtl::ChooseDisplay(argc, argv.data(), c.use);
        const std::string what = std::string(c.platform) + " DISPLAY=" + c.display + " WAYLAND_DISPLAY=" +
                                 c.wayland + " " + QByteArrayList(c.args).join(' ').toStdString() +
                                 (c.plugin ? "" : " without Qt's Wayland plugin");
        EXPECT_EQ(choice.platform, c.chosen) << what;
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), c.chosen) << what;
        EXPECT_EQ(choice.screen, c.screen) << what;
        EXPECT_EQ(choice.problem.toStdString(), c.problem.toStdString()) << what;
        // "-platform" goes from the arguments (the variable says what Qt is to use), "-display" where
        // no X display is used; the rest stays
        QList<QByteArray> left;
        for (int i = 0; i < argc; ++i) left << argv[size_t(i)];
        EXPECT_EQ(argv[size_t(argc)], nullptr) << what;
        QList<QByteArray> expected{"program"};
        for (int i = 0; i < c.args.size(); ++i) {
            if (c.args[i].contains("platform") || (c.args[i] == "-display" && !c.chosen.startsWith("xcb"))) {
                if (!c.args[i].contains('=')) ++i;
                continue;
            }
            expected << c.args[i];
        }
        EXPECT_EQ(left, expected + QList<QByteArray>{"last"}) << what;
    }
    qputenv("QT_QPA_PLATFORM", savedPlatform);
    qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", savedPlugins);
    qputenv("XDG_SESSION_TYPE", savedSession);
    QCoreApplication::setLibraryPaths(qtPaths);
}

// Every program decides its display through the one choice: no source of a
// program but the choice's own sets Qt's platform, and every application
// object that can open windows is made after the choice was asked, in the
// same file (tests and benchmarks run offscreen by their own setting).
TEST(Display, EveryProgramDecidesItsDisplayThroughTheOneChoice) {
    const QString root = QStringLiteral(QIM_SOURCE_DIR);
    const QRegularExpression setsPlatform(QStringLiteral(R"((qputenv|setenv|putenv)\s*\(\s*"QT_QPA_PLATFORM)"));
    const QRegularExpression makesGuiApp(
        QStringLiteral(R"(\b(new\s+(\w+::)*(QApplication|QGuiApplication|TApplication)\s*[({]|)"
                       R"(make_unique\s*<\s*(\w+::)*(QApplication|QGuiApplication|TApplication)\s*>\s*\(|)"
                       R"((\w+::)*(QApplication|QGuiApplication|TApplication)\s+(\w+\s*)?[({]))"));
    QStringList bypasses;
    int guiApps = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        if (rel.startsWith(QLatin1String("build")) || rel.startsWith(QLatin1String("bench/")) ||
            rel.startsWith(QLatin1String("cmake/")) || rel.contains(QLatin1String("/tests/")) ||
            rel.startsWith(QLatin1Char('.')))
            continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        QString text = QString::fromUtf8(f.readAll());
        text.remove(QRegularExpression(QStringLiteral(R"(//[^\n]*)"))); // comments make nothing
        if (rel != QLatin1String("platform/rtl/src/Display.cpp") && text.contains(setsPlatform))
            bypasses << rel + QStringLiteral(": sets QT_QPA_PLATFORM itself");
        const qsizetype choice = text.indexOf(QLatin1String("rtl::ChooseDisplay("));
        for (auto m = makesGuiApp.globalMatch(text); m.hasNext();) {
            const auto made = m.next();
            // a class's declaration, its base and its constructor's definition make no object
            const QString before = text.mid(std::max<qsizetype>(0, made.capturedStart() - 8), 8);
            if (made.captured(0).contains(QLatin1String("::TApplication(")) || before.contains(QLatin1String("class")) ||
                before.contains(QLatin1String("public")))
                continue;
            ++guiApps;
            if (choice < 0 || choice > made.capturedStart())
                bypasses << rel + QStringLiteral(": makes ") + made.captured(0) +
                                QStringLiteral(" without rtl::ChooseDisplay before it");
        }
    }
    EXPECT_EQ(bypasses.join(u'\n').toStdString(), "");
    EXPECT_GE(guiApps, 5) << "the look found the programs' application objects";
}

} // namespace
