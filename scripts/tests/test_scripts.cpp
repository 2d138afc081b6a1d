// The developer's scripts in scripts/, run as a developer runs them, with
// the build tools replaced by stand-ins that only note their call: every
// script answers --help at once without building or installing anything,
// a count that is no number is refused, and scripts/test lists the cases
// its test programs skipped, by reason, and keeps ctest's exit code.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// A user id and a group id (the same number) that no account and no group has.
std::pair<uid_t, gid_t> FreeIds() {
    for (uid_t id = 23000; id < 60000; ++id)
        if (!::getpwuid(id) && !::getgrgid(gid_t(id))) return {id, gid_t(id)};
    return {0, 0};
}

const QString kScripts = QStringLiteral(QIM_SOURCE_DIR "/scripts");

struct ScriptRun {
    int code = -1;
    QString out, err;
};

class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + u'/';
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("bin")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("build")));
        // Each stand-in notes its name and arguments. dpkg-query says every
        // package is installed; ctest copies the results a test program
        // would write (FAKE_RESULTS) and ends with FAKE_CTEST_CODE.
        const char* const tools[] = {"cmake", "ctest", "ninja", "apt-get", "sudo", "clang-14", "clang++-14"};
        for (const char* tool : tools) {
            QString body = QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> \"%2calls\"\n").arg(QLatin1String(tool), root);
            if (qstrcmp(tool, "ctest") == 0)
                body += QStringLiteral("[ -n \"$FAKE_RESULTS\" ] && cp \"$FAKE_RESULTS\" \"${GTEST_OUTPUT#xml:}\"\n"
                                       "exit \"${FAKE_CTEST_CODE:-0}\"\n");
            stub(QLatin1String(tool), body);
        }
        stub(QStringLiteral("dpkg-query"), QStringLiteral("#!/bin/sh\nprintf 'install ok installed'\n"));
    }
    void stub(const QString& name, const QString& body, const QString& folder = QStringLiteral("bin/")) {
        QFile f(root + folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ScriptRun run(const QString& script, const QStringList& args, const QProcessEnvironment& extra = {}) {
        return runProgram(kScripts + u'/' + script, args, extra, root);
    }
    ScriptRun runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& extra,
                         const QString& folder) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), root + QStringLiteral("bin:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("QIM_BUILD_DIR"), root + QStringLiteral("build"));
        env.insert(QStringLiteral("QIM_SANITIZE_DIR"), root + QStringLiteral("sanitize"));
        for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder);
        p.start(program, args);
        ScriptRun r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // What the stand-ins were called for.
    QString calls() const {
        QFile f(root + QStringLiteral("calls"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(Scripts, EveryScriptAnswersHelpAtOnce) {
    const QFileInfoList scripts = QDir(kScripts).entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    ASSERT_GE(scripts.size(), 8);
    for (const QFileInfo& script : scripts) {
        for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const ScriptRun r = run(script.fileName(), {help});
            const std::string what = script.fileName().toStdString() + ' ' + help.toStdString();
            EXPECT_EQ(r.code, 0) << what << "\n" << r.err.toStdString();
            EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: scripts/") + script.fileName())) << what << "\n"
                                                                                                  << r.out.toStdString();
            EXPECT_EQ(r.err, QString()) << what;
            EXPECT_EQ(calls(), QString()) << what << ": nothing is installed or built";
        }
    }
}

// A count that is no whole number above 0 ends the script with code 2 and
// its reason before anything is built.
TEST_F(Scripts, ACountThatIsNoNumberIsRefused) {
    const struct {
        const char* script;
        QStringList args;
        const char* says;
    } cases[] = {
        {"unload-faults", {"abc"}, "ORDERS must be a whole number above 0, not \"abc\""},
        {"unload-faults", {"5000", "3x"}, "ROUNDS must be a whole number above 0, not \"3x\""},
        {"unload-faults", {"--two-writers", "200", "3", "0"}, "PACKET must be a whole number above 0, not \"0\""},
        {"unload-faults", {"200", "-3"}, "unknown option -3"},
        {"unload-faults", {"--bogus"}, "unknown option --bogus"},
        {"unload-faults", {"1", "2", "3", "4"}, "at most three counts"},
        {"fuzz", {"1m"}, "SECONDS must be a whole number above 0, not \"1m\""},
    };
    for (const auto& c : cases) {
        const ScriptRun r = run(QLatin1String(c.script), c.args);
        const std::string what = std::string(c.script) + ' ' + c.args.join(u' ').toStdString();
        EXPECT_EQ(r.code, 2) << what;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage: scripts/") + QLatin1String(c.script))) << what;
        EXPECT_EQ(calls(), QString()) << what << ": nothing is built";
    }
}

// An argument a script does not take (a word where ctest wants an option, an
// option without its value, any argument of a script that takes none, an
// option where a prefix or a target goes) ends it with code 2 and its usage
// before anything is installed or built; what ctest takes goes on to it.
TEST_F(Scripts, AnArgumentAScriptDoesNotTakeIsRefused) {
    const struct {
        const char* script;
        QStringList args;
        const char* says;
    } cases[] = {
        {"test", {"rtl"}, "not an argument of ctest: rtl"},
        {"test", {"-L", "rtl", "--bogus"}, "not an argument of ctest: --bogus"},
        {"test", {"-R"}, "not an argument of ctest: -R (without its value)"},
        {"sanitize", {"rtl"}, "not an argument of ctest: rtl"},
        {"demo", {"now"}, "no arguments are taken: now"},
        {"tsan-spell", {"-v"}, "no arguments are taken: -v"},
        {"build", {"-help"}, "unknown option -help"},
        {"install", {"-help"}, "unknown option -help"},
        {"install", {"/opt/a", "/opt/b"}, "one prefix at most"},
    };
    for (const auto& c : cases) {
        const ScriptRun r = run(QLatin1String(c.script), c.args);
        const std::string what = std::string(c.script) + ' ' + c.args.join(u' ').toStdString();
        EXPECT_EQ(r.code, 2) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage: scripts/") + QLatin1String(c.script))) << what;
        EXPECT_EQ(calls(), QString()) << what << ": nothing is installed or built";
    }
    // ctest's own options go to it; a label is one area whole, a pattern stays a pattern (the
    // sanitizers' run as the plain one)
    const struct {
        const char* script;
        QStringList args;
        const char* ctestGets;
    } passed[] = {
        {"test", {"-L", "rt"}, " -L ^rt$\n"},
        {"test", {"-L", "rt|rtl", "-R", "Display", "-j", "2", "-V"}, " -L rt|rtl -R Display -j 2 -V\n"},
        {"test", {"-LE", "exchange", "--output-on-failure"}, " -LE ^exchange$ --output-on-failure\n"},
        {"sanitize", {"-L", "rt", "-R", "a b"}, " -L ^rt$ -R a b\n"},
    };
    for (const auto& p : passed) {
        SCOPED_TRACE(std::string(p.script) + ' ' + p.args.join(u' ').toStdString());
        QFile::remove(root + QStringLiteral("calls"));
        const ScriptRun r = run(QLatin1String(p.script), p.args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(calls().contains(QStringLiteral("ctest --output-on-failure --no-tests=error -j ")))
            << calls().toStdString();
        EXPECT_TRUE(calls().contains(QString::fromUtf8(p.ctestGets))) << calls().toStdString();
    }
}

// scripts/test lists what its test programs skipped, grouped by reason, the
// first line of each reason; a skip without a reason shows its place. The
// exit code is ctest's.
TEST_F(Scripts, TheTestRunListsTheSkippedCases) {
    const QString results = root + QStringLiteral("results.xml");
    QFile f(results);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="5" name="AllTests">
  <testsuite name="Album" tests="3">
    <testcase name="Schemas" status="run" result="skipped" classname="Album">
      <skipped message="a.cpp:12&#x0A;the albums are not here&#x0A;copy them"><![CDATA[a.cpp:12
the albums are not here
copy them]]></skipped>
    </testcase>
    <testcase name="Packet" status="run" result="skipped" classname="Album">
      <skipped message="a.cpp:40&#x0A;the albums are not here&#x0A;copy them"/>
    </testcase>
    <testcase name="Passes" status="run" result="completed" classname="Album"/>
  </testsuite>
  <testsuite name="Windows/Shot" tests="2">
    <testcase name="Window/1" status="run" result="skipped" classname="Windows/Shot">
      <skipped message="w.cpp:7&#x0A;QIM_SCREENSHOT_DIR not set"/>
    </testcase>
    <testcase name="Bare" status="run" result="skipped" classname="Windows/Shot">
      <skipped message="w.cpp:9&#x0A;"/>
    </testcase>
  </testsuite>
</testsuites>
)");
    f.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("FAKE_RESULTS"), results);
    env.insert(QStringLiteral("FAKE_CTEST_CODE"), QStringLiteral("8"));
    const ScriptRun r = run(QStringLiteral("test"), {QStringLiteral("-R"), QStringLiteral("x")}, env);
    EXPECT_EQ(r.code, 8) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\nSkipped test cases (4), by reason:\n"
                                              "  QIM_SCREENSHOT_DIR not set:\n"
                                              "    Windows/Shot.Window/1 (results)\n"
                                              "  skipped at w.cpp:9:\n"
                                              "    Windows/Shot.Bare (results)\n"
                                              "  the albums are not here:\n"
                                              "    Album.Packet (results)\n"
                                              "    Album.Schemas (results)\n")))
        << r.out.toStdString();
    // a filter that selects no test fails the run (ctest's own exit code for it)
    EXPECT_TRUE(calls().contains(QStringLiteral("ctest --output-on-failure --no-tests=error -j")))
        << calls().toStdString();
    EXPECT_TRUE(calls().trimmed().endsWith(QStringLiteral("-R x"))) << calls().toStdString();

    // nothing skipped: no list
    QFile::remove(results);
    env.insert(QStringLiteral("FAKE_CTEST_CODE"), QStringLiteral("0"));
    const ScriptRun clean = run(QStringLiteral("test"), {}, env);
    EXPECT_EQ(clean.code, 0);
    EXPECT_FALSE(clean.out.contains(QStringLiteral("Skipped"))) << clean.out.toStdString();
}

// Without root and without sudo, setup installs nothing: it names what is
// missing, for what, and the one command an administrator runs; it stops
// the calling script only for a package that script needs.
TEST_F(Scripts, SetupWithoutSudoSaysWhatAnAdministratorInstalls) {
    // a user's PATH without sudo: the shell, grep, and stand-ins for id and the package tools
    const QString path = root + QStringLiteral("user/");
    ASSERT_TRUE(QDir().mkpath(path));
    for (const char* tool : {"bash", "grep", "sed"})
        ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(QLatin1String(tool)), path + QLatin1String(tool))) << tool;
    stub(QStringLiteral("id"), QStringLiteral("#!/bin/sh\necho 1000\n"), QStringLiteral("user/"));
    stub(QStringLiteral("apt-get"), QStringLiteral("#!/bin/sh\necho \"apt-get $*\" >> \"%1calls\"\n").arg(root),
         QStringLiteral("user/"));
    stub(QStringLiteral("dpkg-query"),
         QStringLiteral("#!/bin/sh\nfor p in $FAKE_MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\n"
                        "printf 'install ok installed'\n"),
         QStringLiteral("user/"));
    const struct {
        const char* missing;
        QStringList args;
        int code;
        const char* says;
        const char* command; // the packages the administrator's command names
    } cases[] = {
        {"g++ xvfb", {}, 1, "  for the build and the tests: g++\n  for the screenshot runs (xvfb-run) only: xvfb\n",
         "g++ xvfb"},
        {"xvfb clang-14", {}, 0, "  for scripts/fuzz only: clang-14\n  for the screenshot runs (xvfb-run) only: xvfb\n",
         "clang-14 xvfb"},
        {"xvfb clang-14", {QStringLiteral("fuzz")}, 1, "  for scripts/fuzz only: clang-14\n", "clang-14 xvfb"},
        {"qt6-wayland", {}, 0, "  for the test of a Wayland display only (it skips without): qt6-wayland\n",
         "qt6-wayland"},
        {"", {}, 0, "", ""},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.missing) + " / " + c.args.join(u' ').toStdString();
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), path);
        env.insert(QStringLiteral("FAKE_MISSING"), QLatin1String(c.missing));
        const ScriptRun r = run(QStringLiteral("setup"), c.args, env);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(calls(), QString()) << what << ": nothing is installed";
        if (!*c.missing) {
            EXPECT_EQ(r.err, QString()) << what;
            continue;
        }
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("setup: missing Debian packages, which this user cannot install "
                                                    "(not root, and no sudo):\n") +
                                     QLatin1String(c.says)))
            << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("An administrator installs them with (as root):\n  apt-get update && "
                                                  "apt-get install -y --no-install-recommends ") +
                                   QLatin1String(c.command) + u'\n'))
            << what << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("command not found"))) << what;
    }
}

// The demo works in a folder of its own: it empties only a folder it made
// (marked as its own) and refuses one that holds anything else, leaving
// every file in it. The installed runner is run with stand-ins for the
// programs; the first of them ends the run once the folder is ready.
TEST_F(Scripts, TheDemoDeletesNothingItDidNotMake) {
    const QString demo = root + QStringLiteral("prefix/share/qimexchange/demo/");
    const QString bin = root + QStringLiteral("prefix/lib/qimexchange/");
    ASSERT_TRUE(QDir().mkpath(demo) && QDir().mkpath(bin));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QIM_SOURCE_DIR "/demo/run"), demo + QStringLiteral("run")));
    stub(QStringLiteral("QimExchange"), QStringLiteral("#!/bin/sh\nexit 9\n"), QStringLiteral("prefix/lib/qimexchange/"));
    stub(QStringLiteral("qim-regsvr"), QStringLiteral("#!/bin/sh\necho \"qim-regsvr $*\" >> \"%1calls\"\nexit 9\n").arg(root),
         QStringLiteral("prefix/lib/qimexchange/"));
    const QString mine = root + QStringLiteral("home/");
    ASSERT_TRUE(QDir().mkpath(mine));
    const auto put = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write("kept") == 4;
    };
    ASSERT_TRUE(put(mine + QStringLiteral("letter.txt")));
    // its usage at once, not a tool's it hands the argument to; an option it does not take is refused
    ScriptRun r = runProgram(demo + QStringLiteral("run"), {QStringLiteral("--help")}, {}, mine);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: demo/run [WORK-FOLDER]"))) << r.out.toStdString();
    r = runProgram(demo + QStringLiteral("run"), {QStringLiteral("-help")}, {}, mine);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("demo: unknown option -help\nusage: demo/run"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mine + QStringLiteral("-help")));
    EXPECT_EQ(calls(), QString()) << "nothing ran";
    // a folder holding a file of the user's, named or as the current folder: refused, the file kept
    for (const QString& given : {mine, QStringLiteral(".")}) {
        const ScriptRun r = runProgram(demo + QStringLiteral("run"), {given}, {}, mine);
        EXPECT_EQ(r.code, 1) << given.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("the demo deletes nothing it did not make"))) << r.err.toStdString();
        EXPECT_EQ(QDir(mine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("letter.txt")});
        EXPECT_EQ(calls(), QString()) << "nothing ran";
    }
    // a new folder is made and marked; the next run empties it and keeps the mark
    const QString work = mine + QStringLiteral("demo");
    r = runProgram(demo + QStringLiteral("run"), {work}, {}, mine);
    EXPECT_EQ(r.code, 9) << r.err.toStdString();
    EXPECT_EQ(calls(), QStringLiteral("qim-regsvr %1/libPaxel.so\n").arg(QDir(bin).canonicalPath()));
    ASSERT_TRUE(put(work + QStringLiteral("/demo.sqlite")));
    r = runProgram(demo + QStringLiteral("run"), {work}, {}, mine);
    EXPECT_EQ(r.code, 9) << r.err.toStdString();
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral(".qimexchange-demo")});
    EXPECT_TRUE(QFile::exists(mine + QStringLiteral("letter.txt")));

    // The settings file names the work folder in Windows-1251: a folder named with a letter that
    // code page lacks is refused before anything is made; the default one (the current folder's)
    // moves to the temporary folder instead.
    QFile::remove(root + QStringLiteral("calls"));
    const QString foreign = mine + QStringLiteral("démo");
    r = runProgram(demo + QStringLiteral("run"), {foreign}, {}, mine);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("holds letters outside Windows-1251"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(foreign));
    EXPECT_EQ(calls(), QString()) << "nothing ran";
    ASSERT_TRUE(QDir().mkpath(foreign));
    QProcessEnvironment tmp;
    tmp.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("tmp")));
    r = runProgram(demo + QStringLiteral("run"), {}, tmp, foreign);
    EXPECT_EQ(r.code, 9) << r.err.toStdString();
    const QString moved = root + QStringLiteral("tmp/qimexchange-demo-%1").arg(::getuid());
    EXPECT_TRUE(QFileInfo::exists(moved + QStringLiteral("/.qimexchange-demo"))) << r.out.toStdString();
    EXPECT_EQ(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QFileInfo(moved).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions()) << "the folder in the shared temporary folder is private";
    // That name in a shared temporary folder, taken by someone else beforehand (a link to a folder,
    // another user's folder with the mark): refused, what it holds kept, nothing run.
    const QString elsewhere = root + QStringLiteral("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(put(elsewhere + QStringLiteral("/.qimexchange-demo")) && put(elsewhere + QStringLiteral("/theirs")));
    const auto [other, otherGroup] = FreeIds();
    const struct {
        const char* what;
        bool needsRoot;
    } taken[] = {{"a link", false}, {"another user's folder", true}};
    for (const auto& t : taken) {
        if (t.needsRoot && ::geteuid() != 0) continue; // giving a folder away takes root
        SCOPED_TRACE(t.what);
        QDir(moved).removeRecursively();
        if (t.needsRoot) {
            ASSERT_TRUE(QDir().rename(elsewhere, moved));
            ASSERT_EQ(::chown(QFile::encodeName(moved).constData(), other, otherGroup), 0);
        } else {
            ASSERT_TRUE(QFile::link(elsewhere, moved));
        }
        QFile::remove(root + QStringLiteral("calls"));
        r = runProgram(demo + QStringLiteral("run"), {}, tmp, foreign);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("is not a folder of this user's own"))) << r.err.toStdString();
        EXPECT_EQ(calls(), QString()) << "nothing ran";
        const QString held = t.needsRoot ? moved : elsewhere;
        EXPECT_EQ(QDir(held).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral(".qimexchange-demo"), QStringLiteral("theirs")}));
        if (t.needsRoot) {
            ASSERT_EQ(::chown(QFile::encodeName(moved).constData(), ::getuid(), ::getgid()), 0);
            ASSERT_TRUE(QDir().rename(moved, elsewhere));
        } else {
            QFile::remove(moved);
        }
    }

    // A clone's runner is never the installed one, wherever the clone lies (in PREFIX/src too):
    // it runs the build folder it is given.
    const QString clone = root + QStringLiteral("prefix/src/clone/demo/");
    ASSERT_TRUE(QDir().mkpath(clone) && QDir().mkpath(root + QStringLiteral("build/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QIM_SOURCE_DIR "/demo/run"), clone + QStringLiteral("run")));
    stub(QStringLiteral("qim-regsvr"), QStringLiteral("#!/bin/sh\necho \"build $*\" >> \"%1calls\"\nexit 9\n").arg(root),
         QStringLiteral("build/bin/"));
    QFile::remove(root + QStringLiteral("calls"));
    r = runProgram(clone + QStringLiteral("run"), {root + QStringLiteral("build")}, {}, mine);
    EXPECT_EQ(r.code, 9) << r.err.toStdString();
    EXPECT_EQ(calls(), QStringLiteral("build %1/bin/libPaxel.so\n").arg(QDir(root + QStringLiteral("build")).canonicalPath()));
}

} // namespace
