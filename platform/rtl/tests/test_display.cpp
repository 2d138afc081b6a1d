#include "rtl/Display.h"

#include "FakeCompositor.h"
#include "FakeXServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// An X display counts only where its server answers the connection setup
// (a refusal is an answer): not where the server takes the connection and
// never answers, nor where nobody listens, nor where the name says nothing.
TEST(Display, AnXDisplayCountsOnlyWhereTheServerAnswers) {
    const SavedEnvironment saved;
    const FakeXServer answering(FakeXServer::Answering);
    const FakeXServer silent(FakeXServer::Silent);
    const FakeXServer ended(FakeXServer::Ended);
    ASSERT_TRUE(answering.ready() && silent.ready() && ended.ready());
    const struct {
        QByteArray display;
        bool answers;
    } cases[] = {
        {answering.display(), true},
        {answering.display() + ".0", true}, // a screen of it
        {silent.display(), false},
        {ended.display(), false},
        {"", false},
        {"no-display-here", false},
    };
    for (const auto& c : cases) {
        qputenv("DISPLAY", c.display);
        EXPECT_EQ(rtl::XDisplayReachable(), c.answers) << c.display.constData();
        EXPECT_EQ(rtl::XDisplayReachable(), c.answers) << c.display.constData() << ", asked again";
    }
}

} // namespace
