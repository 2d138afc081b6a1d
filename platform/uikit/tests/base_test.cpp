#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/Screen.h"
#include "uikit/SingleInstance.h"

namespace {

template <class Pred> bool spinUntil(Pred pred, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}
} // namespace

TEST(ExceptionHook, ExceptionsFromSlotsAndTimersReachTheHandler) {
    QStringList seen;
    uikit::setExceptionHandler([&](std::exception_ptr e) { seen << uikit::exceptionText(e); });
    QTimer::singleShot(0, [] { throw std::runtime_error("из таймера"); });
    // The button's slot runs from the event loop, delivered through notify. The exception must
    // not unwind through Qt's widget code (a mouse event's delivery, the click's own guard):
    // that code is built without exception support and would lose what its frames hold.
    QPushButton button;
    QObject::connect(
        &button, &QPushButton::clicked, &button, [] { throw std::logic_error("from a slot"); }, Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
    button.click();
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    // Outside the event loop the guard does the same.
    EXPECT_FALSE(uikit::guarded([] { throw std::logic_error("from a guarded call"); }));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], QString::fromUtf8("из таймера"));
    EXPECT_EQ(seen[1], "from a slot");
    // A failing handler does not let the exception escape either.
    uikit::setExceptionHandler([](std::exception_ptr) { throw 42; });
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("x"); });
    QTimer::singleShot(10, [&] { after = true; });
    EXPECT_TRUE(spinUntil([&] { return after; }));
    uikit::setExceptionHandler({});
}

TEST(Screen, CursorNumbersMapToOverrideCursor) {
    EXPECT_EQ(uikit::screenCursor(), uikit::crDefault);
    uikit::setScreenCursor(uikit::crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    uikit::setScreenCursor(uikit::crSQLWait);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    uikit::setScreenCursor(uikit::crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(uikit::screenCursor(), uikit::crDefault);

    int wakes = 0;
    auto c = QObject::connect(uikit::IdleWake::instance(), &uikit::IdleWake::wake, [&] { ++wakes; });
    uikit::postIdleWake();
    uikit::postIdleWake();
    EXPECT_TRUE(spinUntil([&] { return wakes == 2; }));
    QObject::disconnect(c);
}

// A top-level window opens on the screen, whole, at least its minimum size
// hint, and below the application's main window when it fits there (not at
// y = 0 over the main window's menu); a maximised one is left to its state.
TEST(Screen, EveryWindowOpensWholeOnTheScreenBelowTheMainWindow) {
    uikit::InstallWindowPlacement();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    main.setGeometry(work.left(), work.top(), work.width(), 60);
    main.show();
    uikit::setApplicationMainForm(&main);
    const int below = main.frameGeometry().bottom() + 1;
    // a window whose row of controls is wider than the size it is made with
    const auto rowOf = [](QWidget& w, int buttons) {
        auto* row = new QHBoxLayout(&w);
        for (int i = 0; i < buttons; ++i) row->addWidget(new QPushButton(QStringLiteral("Кнопка с подписью %1").arg(i)));
    };
    const struct {
        const char* what;
        QRect made;
        int buttons;
        bool maximized;
    } cases[] = {
        {"at y = 0 over the main window", QRect(work.left() + 40, work.top(), 300, 200), 0, false},
        {"left of the screen", QRect(work.left() - 148, work.top() + 100, 300, 200), 0, false},
        {"past the right and bottom", QRect(work.right() - 100, work.bottom() - 50, 300, 200), 0, false},
        {"narrower than its controls", QRect(work.left() + 10, work.top() + 100, 100, 100), 4, false},
        {"larger than the screen", QRect(work.left(), work.top(), work.width() + 300, work.height() + 300), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget w(nullptr, Qt::Window);
        rowOf(w, c.buttons);
        w.setGeometry(c.made);
        w.show();
        QCoreApplication::processEvents();
        const QRect g = w.frameGeometry();
        EXPECT_TRUE(work.contains(g)) << g.x() << ',' << g.y() << ' ' << g.width() << 'x' << g.height();
        const QSize least = w.minimumSizeHint().boundedTo(work.size());
        EXPECT_GE(w.width(), least.width());
        EXPECT_GE(w.height(), least.height());
        if (c.made.height() + below <= work.bottom()) {
            EXPECT_GE(g.top(), below) << "over the main window";
        }
        // every control whole inside the window
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            EXPECT_TRUE(w.rect().contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size())));
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
        }
    }
    // the main window itself keeps its strip at the top
    EXPECT_EQ(main.frameGeometry().top(), work.top());
    QWidget maximized(nullptr, Qt::Window);
    maximized.setGeometry(work.left() - 500, work.top() - 500, 100, 100);
    maximized.setWindowState(Qt::WindowMaximized);
    const QRect before = maximized.geometry();
    EXPECT_EQ(uikit::FirstPlacement(&maximized), before);
    uikit::setApplicationMainForm(nullptr);
}

// A bar stepped once per item takes only the values that change what it shows;
// the first step, the last and a step back are always taken.
TEST(Screen, ProgressBarTakesOnlyValuesThatChangeItsText) {
    struct Case {
        int maximum;
        QString format;
        int taken; // values taken while stepping 1..maximum
    } cases[] = {
        {100000, QStringLiteral("%p%"), 101}, // 1 (the first after a reset), each new percent, the maximum
        {50, QStringLiteral("%p%"), 50},      // fewer items than percents: every one
        {1000, QStringLiteral("%v of %m"), 1000},
    };
    for (const Case& c : cases) {
        QProgressBar bar;
        bar.setRange(0, c.maximum);
        bar.setFormat(c.format);
        int taken = 0;
        QObject::connect(&bar, &QProgressBar::valueChanged, [&taken] { ++taken; });
        for (int v = 1; v <= c.maximum; ++v) uikit::setProgressShown(&bar, v);
        EXPECT_EQ(taken, c.taken) << c.maximum << " " << c.format.toStdString();
        EXPECT_EQ(bar.value(), c.maximum);
        uikit::setProgressShown(&bar, 0);
        EXPECT_EQ(bar.value(), 0);
    }
}

TEST(Dialogs, InjectedHandlerAnswersAndIsRemovedWithItsScope) {
    struct Answers : uikit::DialogHandler {
        QStringList log;
        int execDialog(QDialog& d) override {
            log << "exec:" + d.windowTitle();
            return QDialog::Accepted;
        }
        QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                               QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
            log << "box:" + text;
            return QMessageBox::No;
        }
    } answers;
    {
        uikit::ScopedDialogHandler scope(&answers);
        QDialog d;
        d.setWindowTitle("T");
        EXPECT_EQ(uikit::dialogs().execDialog(d), QDialog::Accepted);
        EXPECT_EQ(uikit::dialogs().messageBox(nullptr, QMessageBox::Question, "c", "q?",
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
                  QMessageBox::No);
        EXPECT_EQ(&uikit::dialogs(), &answers);
    }
    EXPECT_NE(&uikit::dialogs(), &answers);
    EXPECT_EQ(answers.log, (QStringList{"exec:T", "box:q?"}));
}

TEST(SingleInstance, SecondInstanceSignalsTheFirstAndGivesUp) {
    const QString name = QStringLiteral("QimExchange test %1").arg(QCoreApplication::applicationPid());
    uikit::SingleInstance first(name);
    ASSERT_TRUE(first.acquire());
    int activations = 0;
    QObject::connect(&first, &uikit::SingleInstance::activateRequested, [&] { ++activations; });

    // The same name in the same process is taken as well.
    uikit::SingleInstance again(name);
    EXPECT_FALSE(again.acquire());
    EXPECT_TRUE(spinUntil([&] { return activations == 1; }));

    const QString helper = qEnvironmentVariable("QIM_SINGLE_INSTANCE_HELPER");
    ASSERT_FALSE(helper.isEmpty());
    QProcess second;
    second.start(helper, {name});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(spinUntil([&] { return activations == 2; }));

    // Once released, the next instance takes the lock.
    first.release();
    QProcess third;
    third.start(helper, {name});
    ASSERT_TRUE(third.waitForFinished(10000));
    EXPECT_EQ(third.exitCode(), 0);
}

// The lock is the user's, whatever session takes it: two processes with their own runtime
// folders (a desktop session and a scheduled run) see each other; and it lives exactly as long
// as its process (a killed holder leaves nothing behind).
TEST(SingleInstance, OneLockPerUserAcrossSessionsForTheLifeOfTheProcess) {
    const QString name = QStringLiteral("QimExchange sessions %1").arg(QCoreApplication::applicationPid());
    const QString helper = qEnvironmentVariable("QIM_SINGLE_INSTANCE_HELPER");
    ASSERT_FALSE(helper.isEmpty());
    QTemporaryDir runtimes;
    auto session = [&](const QString& folder) {
        QDir().mkpath(runtimes.filePath(folder));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimes.filePath(folder));
        return env;
    };
    QProcess holder;
    holder.setProcessEnvironment(session(QStringLiteral("desktop")));
    holder.start(helper, {name, QStringLiteral("hold")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), QByteArray("held"));

    QProcess scheduled;
    scheduled.setProcessEnvironment(session(QStringLiteral("cron")));
    scheduled.start(helper, {name});
    ASSERT_TRUE(scheduled.waitForFinished(10000));
    EXPECT_EQ(scheduled.exitCode(), 1) << "a run of another session sees the lock";
    {
        uikit::SingleInstance here(name); // nor can this process take it
        EXPECT_FALSE(here.acquire());
    }

    holder.kill(); // no clean-up runs: the lock ends with the process all the same
    ASSERT_TRUE(holder.waitForFinished(10000));
    scheduled.start(helper, {name});
    ASSERT_TRUE(scheduled.waitForFinished(10000));
    EXPECT_EQ(scheduled.exitCode(), 0);
}

// A private folder that cannot hold the lock file (a read-only home; here the file's name is
// taken by a folder, which even root cannot open for writing) is not another instance: the
// lock goes to the short per-user folder, where a second run sees it.
TEST(SingleInstance, AFolderThatCannotHoldTheLockIsNoOtherInstance) {
    const QString name = QStringLiteral("QimExchange unlockable %1").arg(QCoreApplication::applicationPid());
    const QString helper = qEnvironmentVariable("QIM_SINGLE_INSTANCE_HELPER");
    ASSERT_FALSE(helper.isEmpty());
    QTemporaryDir state;
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString blocked = uikit::SingleInstance::lockFilePath(name);
    ASSERT_TRUE(blocked.startsWith(state.path())) << blocked.toStdString();
    ASSERT_TRUE(QDir().mkpath(blocked));
    {
        uikit::SingleInstance first(name);
        EXPECT_TRUE(first.acquire()) << "a lock file that cannot be opened is held by nobody";
        QProcess second;
        second.start(helper, {name});
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 1) << "the lock taken elsewhere is seen by the next run";
    }
    QProcess third;
    third.start(helper, {name});
    ASSERT_TRUE(third.waitForFinished(10000));
    EXPECT_EQ(third.exitCode(), 0);
    qputenv("XDG_STATE_HOME", before);
}

// The short per-user folder lies in the shared temporary folder, where another user may have
// put a link by that name first (here to a folder of the user's own, open to others) or a
// folder of his own: the run neither takes the link nor changes what it points at, and does not
// go on unguarded (two runs would go at once): it takes no lock, saying which folder is taken.
TEST(SingleInstance, ALinkPlantedAtTheShortFolderIsNeitherTakenNorGoneThrough) {
    // other-users: starts programs as another user
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take the lock as a user of its own";
    uid_t uid = 0;
    QString shortFolder;
    for (uid_t u = 61000 + uid_t(::getpid() % 1000); u < 65000 && !uid; u += 7) {
        shortFolder = QStringLiteral("/tmp/qim-%1").arg(u);
        struct stat st {};
        if (!::getpwuid(u) && ::lstat(QFile::encodeName(shortFolder).constData(), &st) != 0) uid = u;
    }
    ASSERT_NE(uid, 0u);
    // in the shared temporary folder, where that user reaches what the link points at
    QTemporaryDir dir(QStringLiteral("/tmp/qim-single-instance-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    const QByteArray sharedPath = QFile::encodeName(shared);
    ASSERT_EQ(::chown(sharedPath.constData(), uid, uid), 0);
    ASSERT_EQ(::chmod(sharedPath.constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(shared, shortFolder));
    // a private folder the user cannot make sends the lock to the short folder
    const QString closed = dir.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    const QByteArray state = QFile::encodeName(closed + QStringLiteral("/state"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        ::setenv("XDG_STATE_HOME", state.constData(), 1);
        uikit::SingleInstance instance(QStringLiteral("planted %1").arg(uid));
        if (instance.acquire()) ::_exit(1);
        ::_exit(instance.refusal().contains(QStringLiteral("каталог %1 занят другим пользователем").arg(shortFolder)) ? 0 : 2);
    }
    int status = 0;
    const bool ended = ::waitpid(pid, &status, 0) == pid;
    struct stat st {};
    const bool stillLink = ::lstat(QFile::encodeName(shortFolder).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    QFile::remove(shortFolder);
    ASSERT_TRUE(ended && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the run went on with no lock of its own; 2: the refusal names no folder";
    EXPECT_TRUE(stillLink);
    ASSERT_EQ(::stat(sharedPath.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder the link points at keeps its mode";
    EXPECT_TRUE(QDir(shared).isEmpty()) << "nothing is made in it";
}

int main(int argc, char** argv) {
    uikit::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
