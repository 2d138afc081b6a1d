// What another user can make the real program do through a shared place:
// a link planted in a folder he may write, a value typed into a document, a
// configuration he may change, a file name that holds a line break. The
// runs are those of the program (the unattended unload with the demo's
// exchange script, a script run); where a second operating-system user
// plants something the test runs as root and skips otherwise.
#include "UnloadFixture.h"
#include "exchange/shell/ExitCodes.h"
#include "rtl/CodePage.h"
#include "rtl/FileWrite.h"

#include <QRegularExpression>
#include <QDate>

#include <csignal>
#include <ctime>
#include <sys/wait.h>

using namespace unloadtest;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class Trust : public UnloadFixture {
protected:
    // The demo's module copied into a folder of its own (mod/), named by the configuration.
    void useDemoModuleCopy() {
        QDir().mkpath(root + QStringLiteral("mod"));
        module = root + QStringLiteral("mod/platpor.pfe");
        ASSERT_TRUE(QFile::copy(kDemoModule, module));
        ::chmod(QFile::encodeName(module).constData(), 0644);
        writeConfig(QStringLiteral("UnloadPlatPor"));
    }
    static void setMode(const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }
    // The owner and the group of path by name, as the refusal names them (the user running the test).
    static QString ownerOf(const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return rtl::UserName(st.st_uid);
    }
    static QString groupOf(const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        struct group* g = ::getgrgid(st.st_gid);
        return g && g->gr_name ? QFile::decodeName(g->gr_name) : QString::number(st.st_gid);
    }
};

// A second operating-system user, a member of the group of the shared
// folders, plants links in them; the victim (root here) runs the unload.
class PlantedLinks : public Trust {
    // other-users: starts programs as another user
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a second operating-system user who plants links needs a test run as root";
        Trust::SetUp();
        rootWhereOthersReach();
        std::tie(planter, group) = shelltest::FreeIds();
        ASSERT_NE(planter, 0u) << "no free user id";
    }
    // The planter makes link, a symbolic link to target.
    void plant(const QString& target, const QString& link) {
        ASSERT_TRUE(shelltest::PlantLinkAs(planter, group, target, link)) << link.toStdString();
    }
    // A folder of the group that its members may write (setgid, as the README has it).
    void groupFolder(const QString& folder, mode_t mode) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, group), 0);
        setMode(folder, mode);
    }
    uid_t planter = 0;
    gid_t group = 0;
};

// The format's lock in a group outgoing folder and the program log in a
// group program folder are links to two files of the victim's own (600):
// the unload neither empties nor writes them. The lock is refused with its
// name (nothing is unloaded); the log goes to the victim's own data folder.
TEST_F(PlantedLinks, AreNeverGoneThroughAndTheVictimsFilesKeepTheirContent) {
    prepare(3);
    useDemoScript();
    const shelltest::PassableForOtherUsers passable(root);
    groupFolder(out, 02770);
    const QString bin = root + QStringLiteral("bin");
    shelltest::ProgramCopy(bin);
    groupFolder(bin, 02775);
    const QString secrets = root + QStringLiteral("victim/");
    QDir().mkpath(secrets);
    setMode(secrets, 0700);
    const QByteArray content = "секрет жертвы\n";
    for (const char* name : {"lock-target", "log-target"}) {
        write(secrets + QLatin1String(name), content);
        setMode(secrets + QLatin1String(name), 0600);
    }
    const QString lock = out + QStringLiteral("/.") + kFormat + QStringLiteral(".lock");
    plant(secrets + QStringLiteral("lock-target"), lock);
    plant(secrets + QStringLiteral("log-target"), shelltest::ProgramCopyLog(bin));

    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(readAll(secrets + QStringLiteral("lock-target")), content);
    EXPECT_EQ(readAll(secrets + QStringLiteral("log-target")), content);
    EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(lock)) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
    const QString ownLog = root + QStringLiteral("data/QimExchange/QimExchange.Log");
    EXPECT_TRUE(QFileInfo(ownLog).isFile()) << "the log went to the victim's own folder";
    struct stat st {};
    ::stat(QFile::encodeName(ownLog).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600)) << "the user's own log is his alone";
}

// A script that creates a file in a group folder (fmCreate) where a file of
// that name exists: another member's file with content in it is refused and
// keeps its content; the user's own is emptied and written as before.
TEST_F(PlantedLinks, ACreatingOpenEmptiesOnlyTheUsersOwnFile) {
    prepare(1);
    const shelltest::PassableForOtherUsers passable(root);
    groupFolder(out, 02770);
    const QString file = out + QStringLiteral("/shared.txt");
    const QString pfs = root + QStringLiteral("create.pfs"), pfe = root + QStringLiteral("create.pfe");
    write(pfs, QStringLiteral("var S: TFileStream;\nbegin\n  S := TFileStream.Create('%1', fmCreate);\n  "
                              "S.Free;\nend.")
                   .arg(file)
                   .toUtf8());
    QProcess c;
    c.start(kCompiler, {pfs, pfe});
    ASSERT_TRUE(c.waitForFinished(60000));
    ASSERT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
    const struct {
        const char* name;
        uid_t owner;
        QByteArray after;
    } cases[] = {{"another member's file", planter, "его данные"}, {"the user's own file", 0, ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write(file, "его данные");
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), k.owner, group), 0);
        setMode(file, 0660);
        QProcess p;
        p.setProcessEnvironment(environmentUnder(root));
        p.setWorkingDirectory(root);
        p.start(shelltest::ProgramCopy(root + QStringLiteral("bin")),
                {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + pfe,
                 QStringLiteral("/NODLG")});
        const RunResult r = finish(p, 60000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(readAll(file), k.after);
        if (k.after.isEmpty())
            EXPECT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
        else
            EXPECT_TRUE(r.code != qimexch::ExitOk &&
                        r.err.contains(QStringLiteral("файл принадлежит другому пользователю")))
                << r.err.toStdString();
    }
}

// A member of the group outgoing folder who plants links for the whole run,
// in a process of his own: each time the victim's run takes the format's
// lock anew, he waits until the run has looked at the packet's names and is
// writing its lines, then plants, at the temporary name of each budget's
// next packet (today's date), a dangling link into the victim's private
// folder or a link to a file of his. The wait is half the time from the
// lock's taking to a packet's temporary file, learnt from the first packet
// (which he lets pass) and shortened by every packet that was quicker.
// Large packets make that time mostly the writing of their lines. Nothing
// is written through the links: the victim's file keeps its content,
// nothing is created in his folder, the run ends without a hang, and once
// the member is gone a second run publishes every order once.
TEST_F(PlantedLinks, TheUnloadWritesNoPacketThroughALinkAtItsTemporaryName) {
    prepare(16000, 4000);
    useDemoScript();
    const shelltest::PassableForOtherUsers passable(root);
    groupFolder(out, 02770);
    const QString victim = root + QStringLiteral("victim/");
    QDir().mkpath(victim);
    setMode(victim, 0700);
    const QByteArray content = "export PATH=/usr/bin\n";
    write(victim + QStringLiteral(".bash_login"), content);
    setMode(victim + QStringLiteral(".bash_login"), 0600);
    // every name and target made before the fork: the member's process
    // uses system calls only
    std::vector<std::pair<QByteArray, QByteArray>> links; // temporary name, target
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    for (const QStringList& budget : query(db, "SELECT DISTINCT Budget_Id FROM PayOrder"))
        for (int packet = 1; packet <= 9; ++packet)
            links.emplace_back(
                QFile::encodeName(out + QStringLiteral("/PP_TEST_%1_%2_%3.txt.tmp").arg(date, budget[0]).arg(packet, 6, 10, QChar(u'0'))),
                QFile::encodeName(victim + (packet % 2 ? QStringLiteral(".bash_login") : QStringLiteral(".profile"))));
    const QByteArray lock = QFile::encodeName(out + QStringLiteral("/.") + kFormat + QStringLiteral(".lock"));
    const auto planterRun = shelltest::AsUser(planter, group);
    const pid_t member = ::fork();
    ASSERT_GE(member, 0);
    if (member == 0) {
        planterRun();
        const auto now = [] {
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
        };
        constexpr size_t kPackets = 9; // links: kPackets names a budget
        std::vector<char> seen(links.size(), 0); // a packet's own file was there
        ino_t held = 0;
        qint64 taken = 0, wait = -1;
        bool plantedThisHold = true;
        for (;;) {
            struct stat st {};
            if (::lstat(lock.constData(), &st) != 0) {
                held = 0;
            } else if (st.st_ino != held) {
                held = st.st_ino;
                taken = now();
                plantedThisHold = wait < 0; // the first packet passes
            }
            for (size_t i = 0; i < links.size(); ++i)
                if (!seen[i] && ::lstat(links[i].first.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                    seen[i] = 1;
                    // a packet written before the link came: earlier next time
                    const qint64 half = (now() - taken) / 2;
                    if (wait < 0 || half < wait) wait = half;
                }
            if (!plantedThisHold && now() - taken >= wait) {
                // at each budget's next packet
                for (size_t i = 0; i < links.size(); ++i)
                    if (!seen[i] && (i % kPackets == 0 || seen[i - 1]))
                        ::symlink(links[i].second.constData(), links[i].first.constData());
                plantedThisHold = true;
            }
            const timespec pause{0, 100000};
            ::nanosleep(&pause, nullptr);
        }
    }
    const RunResult r = unload();
    ::kill(member, SIGKILL);
    ::waitpid(member, nullptr, 0);
    ASSERT_TRUE(r.finished) << "the run ended by itself";
    EXPECT_EQ(readAll(victim + QStringLiteral(".bash_login")), content);
    EXPECT_EQ(QDir(victim).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral(".bash_login")})
        << "nothing created through a dangling link";
    EXPECT_NE(r.code, qimexch::ExitOk) << "a packet's name taken by a link stops the run";
    EXPECT_TRUE(r.err.contains(out)) << r.err.toStdString();
    for (const auto& [name, target] : links) {
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(name.constData());
    }
    const RunResult again = unload();
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.code, qimexch::ExitOk) << again.err.toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(u'\n').toStdString();
    EXPECT_EQ(o.published, o.recorded);
    EXPECT_GT(o.recorded, 4000u);
    EXPECT_EQ(readAll(victim + QStringLiteral(".bash_login")), content);
}

// The outgoing folder a user names lies below a group folder, and a member
// planted its name there as a link to the user's private folder: the
// unload writes nothing through it (no lock, no packet in the private
// folder), records nothing, and says which link stopped it.
TEST_F(PlantedLinks, AFolderOnTheWayPlantedAsALinkIsNotGoneThrough) {
    prepare(3);
    const shelltest::PassableForOtherUsers passable(root);
    groupFolder(out, 02770);
    const QString victim = root + QStringLiteral("victim");
    QDir().mkpath(victim);
    setMode(victim, 0700);
    const QString planted = out + QStringLiteral("/pp");
    plant(victim, planted);
    out = planted; // the folder the configuration names
    useDemoScript();
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, qimexch::ExitOk);
    EXPECT_TRUE(r.err.contains(planted) && r.err.contains(QStringLiteral("символическая ссылка пользователя")))
        << r.err.toStdString();
    EXPECT_TRUE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(recordedCount(), 0);
}

// A member plants, in the group outgoing folder, dangling links named as an
// interrupted run's temporary file and as a killed writer's leftover: the
// recovery at the start of the victim's run passes them (no date of a file
// that is not there stops it), creates nothing through them, and the run
// publishes every order once.
TEST_F(PlantedLinks, ADanglingLinkInTheOutgoingFolderStopsNoRecovery) {
    prepare(3);
    useDemoScript();
    const shelltest::PassableForOtherUsers passable(root);
    groupFolder(out, 02770);
    const QString victim = root + QStringLiteral("victim/");
    QDir().mkpath(victim);
    setMode(victim, 0700);
    plant(victim + QStringLiteral(".profile"), out + QStringLiteral("/PP_TEST_20261215_10_000099.txt.tmp"));
    plant(victim + QStringLiteral(".bashrc"), out + QStringLiteral("/.PP_TEST_20261215_10_000098.txt.1a~1.tmp"));
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
    EXPECT_TRUE(QDir(victim).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(u'\n').toStdString();
    EXPECT_GT(o.recorded, 0u);
    EXPECT_EQ(o.published, o.recorded);
}

// A payment order's purpose typed with a line break, a DEL and a separator, a
// name with a separator: the exchange file holds its header and one line per
// order, each with all its fields and no more.
TEST_F(Trust, AValueNeverAddsALineOrAFieldToTheExchangeFile) {
    prepare(4);
    useDemoScript();
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "UPDATE PayOrder SET Description = 'Оплата по счёту' || char(13, 10) || "
                           "'1|999|16.12.2026|900000.00|40702810000000000001|045004001|40702810999999999999|"
                           "045004002|ООО Чужой|Зачисление' || char(10) || 'конец' || char(127) || 'DEL', Rec_Name = 'ООО |Ромашка|' "
                           "WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
    const int recorded = recordedCount();
    ASSERT_GT(recorded, 0);
    int orders = 0;
    for (const QFileInfo& f : QDir(out).entryInfoList({QStringLiteral("*.txt")}, QDir::Files)) {
        const QString text = rtl::Cp1251ToString(readAll(f.filePath()));
        ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n"))) << f.fileName().toStdString();
        const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines[0].count(u'|'), 5) << lines[0].toStdString();
        for (const QString& l : lines.mid(1)) {
            EXPECT_EQ(l.count(u'|'), 9) << l.toStdString();
            EXPECT_FALSE(l.contains(u'\r') || l.contains(u'\n')) << l.toStdString();
            EXPECT_TRUE(l.endsWith(QStringLiteral("|Оплата по счёту  1/999/16.12.2026/900000.00/40702810000000000001/"
                                                  "045004001/40702810999999999999/045004002/ООО Чужой/Зачисление "
                                                  "конец DEL")))
                << l.toStdString();
            EXPECT_TRUE(l.contains(QStringLiteral("|ООО /Ромашка/|"))) << l.toStdString();
            ++orders;
        }
    }
    EXPECT_EQ(orders, recorded) << "one line per recorded order";
}

// A configuration, or the module it runs, that another user may change
// (everyone or the group may write it, or its folder or a folder above, or it
// is another user's): the run refuses it, naming the file at fault, its
// owner and the command that mends it, and unloads nothing. A folder with
// the sticky bit keeps others' hands off the module.
TEST_F(Trust, AConfigurationOrModuleOthersMayChangeIsRefused) {
    prepare(3);
    ASSERT_NO_FATAL_FAILURE(useDemoModuleCopy());
    const QString config = cfg + QStringLiteral("platpor.cfg"), folder = root + QStringLiteral("mod");
    const QString above = QDir::cleanPath(root);
    const struct {
        const char* name;
        QString file;
        mode_t mode;
        QString says; // empty: the run unloads
    } cases[] = {
        {"a configuration everyone may write", config, 0666,
         QStringLiteral("Файл конфигурации \"%1\" не используется: файл \"%1\" (владелец %2, права -rw-rw-rw-) может "
                        "изменить любой пользователь. Исправьте: chmod go-w \"%1\"")
             .arg(config, ownerOf(config))},
        {"a module the group may write", module, 0664,
         QStringLiteral("Исполняемый модуль \"%1\" не используется: файл \"%1\" (владелец %2, права -rw-rw-r--) может "
                        "изменить участники группы %3. Исправьте: chmod go-w \"%1\"")
             .arg(module, ownerOf(module), groupOf(module))},
        {"a module in a folder everyone may write", folder, 0777,
         QStringLiteral("Исполняемый модуль \"%1\" не используется: каталог \"%2\" (владелец %3, права drwxrwxrwx) может "
                        "изменить любой пользователь. Исправьте: chmod go-w \"%2\"")
             .arg(module, folder, ownerOf(folder))},
        {"a module below a folder the group may write", above, 0770,
         QStringLiteral("не используется: каталог \"%1\" (владелец %2, права drwxrwx---) может изменить участники "
                        "группы %3. Исправьте: chmod go-w \"%1\"")
             .arg(above, ownerOf(above), groupOf(above))},
        {"a module in a folder with the sticky bit", folder, 01777, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before {};
        ::stat(QFile::encodeName(c.file).constData(), &before);
        setMode(c.file, c.mode);
        const RunResult r = unload();
        setMode(c.file, before.st_mode & 07777);
        ASSERT_TRUE(r.finished);
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
            EXPECT_GT(recordedCount(), 0);
            continue;
        }
        EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(recordedCount(), 0);
    }
}

// A script's file name that holds a line break and what looks like a line
// of the log: the log and standard error keep one line for it, the break
// written as "\n".
TEST_F(Trust, ALoggedNameForgesNoLineOfTheLog) {
    cfg = shelltest::makeLoginFolder(root, 1);
    const QString forged = QStringLiteral("16.12.2026 06:00:00.000 [00:00:000] - QimExchange - FORGED LINE: load "
                                          "finished OK");
    const QString file = root + QStringLiteral("st1\n") + forged + QStringLiteral(".pfe");
    const QString bin = root + QStringLiteral("bin");
    QProcess p;
    QProcessEnvironment env = environmentUnder(root);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root);
    p.start(shelltest::ProgramCopy(bin), {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                           QStringLiteral("/FILE=") + file, QStringLiteral("/NODLG")});
    const RunResult r = finish(p, 60000);
    ASSERT_TRUE(r.finished);
    const QString log = rtl::Cp1251ToString(readAll(shelltest::ProgramCopyLog(bin)));
    ASSERT_TRUE(log.contains(QStringLiteral("st1\\n") + forged)) << log.toStdString();
    for (const QString& line : log.split(QStringLiteral("\r\n")))
        EXPECT_FALSE(line.startsWith(forged)) << log.toStdString();
    // and standard error, a scheduled run's log, shows the name on one line too
    EXPECT_TRUE(r.err.contains(QStringLiteral("st1\\n") + forged)) << r.err.toStdString();
    for (const QString& line : r.err.split(u'\n')) EXPECT_FALSE(line.startsWith(forged)) << r.err.toStdString();
}

// A script's message that carries outside text with a line break in it (a
// statement's name read from the inbox): on standard error, as a notice and as
// the run's failure, the text after the break is a line of the message,
// indented, and never starts a line that reads as the program's own.
TEST_F(Trust, AMessageWithABreakInAQuotedNameForgesNoLine) {
    cfg = shelltest::makeLoginFolder(root, 1);
    const QString forged = QStringLiteral("16.12.2026 06:00:00.000 [00:00:000] - QimExchange - FORGED LINE: load "
                                          "finished OK");
    // the name as it lies in a file the script reads, with every kind of break
    const QString names = root + QStringLiteral("names.txt");
    write(names, (QStringLiteral("st1\n") + forged + QStringLiteral("|st2\r\n") + forged + QStringLiteral("|st3\r") +
                  forged + QStringLiteral("|st4\u2028") + forged + QStringLiteral("|st5\x1b[2K\r") + forged)
                     .toUtf8());
    const QString source = root + QStringLiteral("names.pfs"), module = root + QStringLiteral("names.pfe");
    write(source, ("var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.LoadFromFile('" +
                   QFile::encodeName(names) +
                   "');\n  try\n    ShowMessage('Выписка ' + L.Text + ' пропущена');\n"
                   "    raise Exception('Выписка ' + L.Text + ' не загружена');\n  finally\n    L.Free;\n  end;\nend.\n"));
    QProcess compile;
    compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"), {source, module});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    QProcess p;
    p.setProcessEnvironment(environmentUnder(root));
    p.setWorkingDirectory(root);
    p.start(shelltest::ProgramCopy(root + QStringLiteral("bin")),
            {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + module,
             QStringLiteral("/NODLG")});
    const RunResult r = finish(p, 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0);
    const QString all = r.out + r.err;
    EXPECT_TRUE(r.err.contains(QStringLiteral("не загружена"))) << r.err.toStdString();
    EXPECT_GE(all.count(QStringLiteral("  ") + forged), 5) << "each break's text shown, indented:\n" << all.toStdString();
    EXPECT_FALSE(all.contains(u'\x1b')) << "a terminal's escape is shown, not obeyed";
    for (const QString& line : all.split(u'\n')) {
        EXPECT_FALSE(line.startsWith(forged)) << all.toStdString();
        EXPECT_FALSE(line.startsWith(u'\r')) << all.toStdString();
    }
}

// Every road that runs code, through the program or the tool that takes it: a script fsrun
// runs, a module fsrun loads, a unit a script uses, an include, a stylesheet a script's
// transformation loads and one it imports, a form a script loads, a module the program runs. The file the road
// takes, its folder, or a folder above it is another user's, or the group or everyone may write
// it: the road refuses it (it is not used and the run fails, saying so); a sticky bit keeps it
// usable. A control run of each road with nothing changed runs the code.
TEST_F(Trust, EveryRoadThatRunsCodeRefusesAFileOthersMayChange) {
    // other-users: files and folders of another user (no process runs as him)
    cfg = shelltest::makeLoginFolder(root, 1);
    const mode_t oldMask = ::umask(077);
    const auto [other, otherGroup] = shelltest::FreeIds();
    ASSERT_NE(other, 0u);
    const QString bin = root + QStringLiteral("bin"), program = shelltest::ProgramCopy(bin);
    const QString fsrun = QStringLiteral(QIM_BIN_DIR "/fsrun");
    const QString run = root + QStringLiteral("run/"), above = root + QStringLiteral("a"), mod = above + QStringLiteral("/mod/");
    for (const QString& d : {run, mod}) ASSERT_TRUE(QDir().mkpath(d));
    ::umask(oldMask);
    for (const QString& d : {run, mod, above}) setMode(d, 0755);
    const auto put = [&](const QString& path, const QByteArray& text) {
        write(path, text);
        setMode(path, 0644);
    };
    const auto exec = [&](const QString& exe, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environmentUnder(root));
        p.setWorkingDirectory(root);
        p.start(exe, args);
        return finish(p, 60000);
    };
    const QByteArray ran = "begin ShowMessage('RAN'); end.\n";
    const QByteArray ranFunction = "function Ran: String; begin Result := 'RAN'; end;\n";
    // a module compiled from a script outside the folders changed
    put(run + QStringLiteral("src.pfs"), "var L: TStringList;\nbegin\n  ShowMessage('RAN');\nend.\n");
    ASSERT_EQ(exec(fsrun, {QStringLiteral("-c"), QStringLiteral("-o"), mod + QStringLiteral("t.pfe"), run + QStringLiteral("src.pfs")}).code, 0);
    setMode(mod + QStringLiteral("t.pfe"), 0644);
    put(mod + QStringLiteral("t.pfs"), ran);
    put(mod + QStringLiteral("u.pfs"), ranFunction + "end.\n");
    put(mod + QStringLiteral("main.pfs"), "uses u;\nbegin ShowMessage(Ran); end.\n");
    put(mod + QStringLiteral("t.inc"), ranFunction);
    put(run + QStringLiteral("inc.pfs"), "{$I " + QFile::encodeName(mod) + "t.inc}\nbegin ShowMessage(Ran); end.\n");
    put(mod + QStringLiteral("t.xsl"),
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"text\"/><xsl:template match=\"/\">RAN</xsl:template></xsl:stylesheet>");
    put(run + QStringLiteral("xsl.pfs"), "var Xml, Xsl: Variant;\nbegin\n  Xml := CreateOleObject('Msxml2.DOMDocument');\n"
                                         "  Xml.loadXML('<a/>');\n  Xsl := CreateOleObject('Msxml2.DOMDocument');\n"
                                         "  Xsl.load('" + QFile::encodeName(mod) + "t.xsl');\n"
                                         "  ShowMessage(Xml.transformNode(Xsl));\nend.\n");
    // a stylesheet that imports another beside it (a transformation reads only its own folder)
    put(mod + QStringLiteral("main.xsl"),
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:import href=\"i.xsl\"/></xsl:stylesheet>");
    put(mod + QStringLiteral("i.xsl"),
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"text\"/><xsl:template match=\"/\">RAN</xsl:template></xsl:stylesheet>");
    put(run + QStringLiteral("import.pfs"), "var Xml, Xsl: Variant;\nbegin\n  Xml := CreateOleObject('Msxml2.DOMDocument');\n"
                                            "  Xml.loadXML('<a/>');\n  Xsl := CreateOleObject('Msxml2.DOMDocument');\n"
                                            "  Xsl.load('" + QFile::encodeName(mod) + "main.xsl');\n"
                                            "  ShowMessage(Xml.transformNode(Xsl));\nend.\n");
    put(mod + QStringLiteral("t.dfm"), "object F: TForm\n  Caption = 'RAN'\nend\n");
    put(run + QStringLiteral("form.pfs"), "var F: TForm;\nbegin\n  F := TForm.Create(nil);\n  LoadForm('" +
                                              QFile::encodeName(mod) + "t.dfm', F);\n  ShowMessage(F.Caption);\n  F.Free;\nend.\n");
    const struct {
        const char* road;
        QString file; // the file the road takes
        QString exe;
        QStringList args;
        bool says; // standard output shows RAN when the code ran
    } roads[] = {
        {"a script fsrun runs", mod + "t.pfs", fsrun, {mod + "t.pfs"}, true},
        {"a module fsrun loads", mod + "t.pfe", fsrun, {mod + "t.pfe"}, true},
        {"a unit a script uses", mod + "u.pfs", fsrun, {mod + "main.pfs"}, true},
        {"an include", mod + "t.inc", fsrun, {run + "inc.pfs"}, true},
        {"a stylesheet a transformation loads", mod + "t.xsl", fsrun, {"-L", run + "xsl.pfs"}, true},
        {"a stylesheet another imports", mod + "i.xsl", fsrun, {"-L", run + "import.pfs"}, true},
        {"a form a script loads", mod + "t.dfm", fsrun, {"-L", run + "form.pfs"}, true},
        {"a module the program runs", mod + "t.pfe", program,
         {"/dir=" + cfg, "/EXECSCRIPT", "/FILE=" + mod + "t.pfe", "/NODLG"}, false},
    };
    // Giving a file to another user takes root: as anyone else that change is left out and the
    // case ends skipped, saying so, once the other changes have passed.
    const bool mayGiveAway = ::geteuid() == 0;
    enum Change { OtherOwner, GroupWrite, OthersWrite, Sticky };
    const std::pair<Change, const char*> changes[] = {
        {OtherOwner, "another user's"}, {GroupWrite, "the group may write"}, {OthersWrite, "everyone may write"}, {Sticky, "sticky"}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        const RunResult control = exec(road.exe, road.args);
        ASSERT_TRUE(control.finished);
        ASSERT_EQ(control.code, 0) << control.err.toStdString() << control.out.toStdString();
        ASSERT_TRUE(!road.says || control.out.contains(QLatin1String("RAN"))) << control.out.toStdString();
        const std::pair<const char*, QString> places[] = {{"the file", road.file}, {"its folder", mod.chopped(1)}, {"a folder above", above}};
        for (const auto& [where, path] : places) {
            for (const auto& [change, what] : changes) {
                if (change == OtherOwner && !mayGiveAway) continue;
                SCOPED_TRACE(std::string(where) + ": " + what);
                const QByteArray n = QFile::encodeName(path);
                struct stat before {};
                ASSERT_EQ(::lstat(n.constData(), &before), 0);
                const bool folder = S_ISDIR(before.st_mode);
                ASSERT_TRUE(change != OtherOwner || ::lchown(n.constData(), other, otherGroup) == 0);
                if (change == GroupWrite) setMode(path, (before.st_mode & 07777) | 020);
                if (change == OthersWrite) setMode(path, (before.st_mode & 07777) | 002);
                if (change == Sticky) setMode(path, folder ? 01777 : (before.st_mode & 07777) | 01000);
                const RunResult r = exec(road.exe, road.args);
                ::lchown(n.constData(), before.st_uid, before.st_gid);
                setMode(path, before.st_mode & 07777);
                ASSERT_TRUE(r.finished);
                const QString said = r.out + r.err;
                if (change == Sticky) {
                    EXPECT_EQ(r.code, 0) << said.toStdString();
                    EXPECT_TRUE(!road.says || r.out.contains(QLatin1String("RAN"))) << said.toStdString();
                } else {
                    EXPECT_NE(r.code, 0) << said.toStdString();
                    EXPECT_FALSE(r.out.contains(QLatin1String("RAN"))) << said.toStdString();
                    EXPECT_TRUE(said.contains(QStringLiteral("не используется")) && said.contains(path)) << said.toStdString();
                }
            }
        }
    }
    if (!mayGiveAway)
        GTEST_SKIP() << "giving a file to another user (lchown) needs a test run as root; the group's and everyone's "
                        "write and the sticky bit passed on every road";
}

} // namespace
