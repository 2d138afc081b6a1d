// The ZIP compression window: archive a folder, stop midway.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <iterator>

#include <zip.h>

#include "rtl/CodePage.h"
#include "support/Fm_ZipCompress.h"
#include "support/ZipForge.h"
#include "rtl/Exception.h"

using namespace zembo;

namespace {

QString workDir(const char* name) {
    const QString dir = QDir::currentPath() + QLatin1Char('/') + QString::fromLatin1(name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Stops the run when the named file is reached (or at the end of the run).
struct Stopper : TFmZipCompress {
    QString stopAt;
    bool stopAtEnd = false;
    QStringList files;
    void ZipForgeFileProgress(const QString& fileName, double progress, bool& cancel) override {
        if (files.isEmpty() || files.last() != fileName) files << fileName;
        if (fileName == stopAt && progress > 0 && progress < 100) ButtonCancelClick();
        TFmZipCompress::ZipForgeFileProgress(fileName, progress, cancel);
    }
    void ZipForgeOverallProgress(double progress, bool& cancel) override {
        if (stopAtEnd && progress >= 100) ButtonCancelClick();
        TFmZipCompress::ZipForgeOverallProgress(progress, cancel);
    }
};
} // namespace

TEST(ZipWindow, ArchivesAFolderWithOemNames) {
    const QString dir = workDir("plain");
    const QString archive = dir + QStringLiteral("/logs.zip");
    QFile old(archive);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a zip");
    old.close();

    Stopper form;
    form.Set_BaseDir(QStringLiteral(QIM_TEST_DATA "/zipsrc"));
    form.Set_FileName(archive);
    EXPECT_EQ(form.Get_BaseDir(), QStringLiteral(QIM_TEST_DATA "/zipsrc"));
    ASSERT_TRUE(form.AddFiles(QStringLiteral("*.*")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Создание архива logs.zip"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.LabelAllProc->text(), QStringLiteral("100%"));
    EXPECT_EQ(form.LabelFileProc->text(), QStringLiteral("100%"));
    EXPECT_EQ(form.files, (QStringList{"a.txt", "b.log", "sub/c.txt", "Отчёт.txt"}));

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), archive});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.exitCode(), 0);
    // unzip prints the stored bytes of names without the UTF-8 flag as they are.
    const QString listing = rtl::Cp866ToString(unzip.readAllStandardOutput());
    for (const char* name : {"a.txt", "b.log", "sub/", "sub/c.txt", "Отчёт.txt"})
        EXPECT_TRUE(listing.contains(QString::fromUtf8(name))) << name << "\n" << listing.toStdString();

    // The stored name bytes are CP866, without the UTF-8 flag.
    QFile zip(archive);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    EXPECT_TRUE(bytes.contains(QByteArray("\x8e\xe2\xe7\xf1\xe2.txt")));

    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    ASSERT_TRUE(test.waitForFinished(10000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().constData();
}

TEST(ZipWindow, StoppingLeavesNoArchive) {
    const QString src = workDir("big");
    for (int i = 1; i <= 4; ++i) {
        QFile f(src + QStringLiteral("/f%1.bin").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(1 << 20, Qt::Uninitialized);
        QRandomGenerator gen(i);
        gen.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        f.write(data);
    }
    const QString out = workDir("out");
    const QString archive = out + QStringLiteral("/big.zip");

    Stopper midway;
    midway.Set_BaseDir(src);
    midway.Set_FileName(archive);
    midway.stopAt = QStringLiteral("f2.bin");
    EXPECT_FALSE(midway.AddFiles(QStringLiteral("*.bin")));
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_FALSE(midway.files.contains(QStringLiteral("f4.bin")));
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());

    Stopper atEnd;
    atEnd.Set_BaseDir(src);
    atEnd.Set_FileName(archive);
    atEnd.stopAtEnd = true;
    EXPECT_FALSE(atEnd.AddFiles(QStringLiteral("*.*")));
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The mask selects files.
    Stopper some;
    some.Set_BaseDir(src);
    some.Set_FileName(archive);
    EXPECT_TRUE(some.AddFiles(QStringLiteral("f1*")));
    EXPECT_EQ(some.files, QStringList{"f1.bin"});
    EXPECT_TRUE(QFile::exists(archive));

    // Stopped midway, a run leaves an archive that was there before unchanged.
    QFile before(archive);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();
    Stopper again;
    again.Set_BaseDir(src);
    again.Set_FileName(archive);
    again.stopAt = QStringLiteral("f2.bin");
    EXPECT_FALSE(again.AddFiles(QStringLiteral("*.bin")));
    QFile after(archive);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"big.zip"});
}

TEST(ZipWindow, DesignTextsAndRoundedPercentages) {
    TFmZipCompress form;
    EXPECT_EQ(form.LabelFile->text(), QStringLiteral("Добавление"));
    EXPECT_EQ(form.LabelAll->text(), QStringLiteral("Добавлено"));
    EXPECT_EQ(form.LabelFileProc->text(), QStringLiteral("100 %"));
    EXPECT_EQ(form.LabelAllProc->text(), QStringLiteral("100 %"));
    EXPECT_EQ(form.ButtonCancel->text(), QStringLiteral("Прервать"));
    // Fractions round to the nearest whole percent, halves to the even neighbour.
    const struct {
        double progress;
        const char* shown;
    } cases[] = {{0.4, "0%"}, {12.6, "13%"}, {50.5, "50%"}, {51.5, "52%"}, {99.5, "100%"}, {100.0, "100%"}};
    for (const auto& c : cases) {
        bool cancel = false;
        form.ZipForgeFileProgress(QStringLiteral("a.txt"), c.progress, cancel);
        form.ZipForgeOverallProgress(c.progress, cancel);
        EXPECT_EQ(form.LabelFileProc->text(), QString::fromLatin1(c.shown)) << c.progress;
        EXPECT_EQ(form.LabelAllProc->text(), QString::fromLatin1(c.shown)) << c.progress;
        EXPECT_EQ(form.ProgressBarFile->value(), QString::fromLatin1(c.shown).chopped(1).toInt());
        EXPECT_FALSE(cancel);
    }
    EXPECT_EQ(form.LabelFileName->text(), QStringLiteral("a.txt"));
}

// The archive component alone: attribute filter, exclusions, phases, cancel.
TEST(ZipForge, FiltersPhasesAndCancel) {
    const QString out = workDir("forge");
    const QString archive = out + QStringLiteral("/a.zip");
    TZipForge zip;
    EXPECT_THROW(zip.AddFiles(QStringLiteral("*.*")), rtl::Exception); // not open
    zip.FileName = archive;
    EXPECT_THROW(zip.OpenArchive(fmOpenReadWrite), rtl::Exception); // no such archive
    zip.BaseDir = QStringLiteral(QIM_TEST_DATA "/zipsrc");
    QStringList events;
    zip.OnFileProgress = [&](TZipForge* sender, const QString& name, double progress, TZFProcessOperation op,
                             TZFProgressPhase phase, bool&) {
        EXPECT_EQ(sender, &zip);
        EXPECT_EQ(op, poAdd);
        if (phase != ppProcess) events << QStringLiteral("%1:%2:%3").arg(name).arg(int(phase)).arg(progress);
    };
    zip.OpenArchive(fmCreate);
    // Without faDirectory the subfolder is not searched; the exclusion mask drops b.log.
    EXPECT_TRUE(zip.AddFiles(QStringLiteral("*.*"), faAnyFile & ~faDirectory, QStringLiteral("*.log")));
    EXPECT_EQ(events, (QStringList{"a.txt:0:0", "a.txt:2:100", "Отчёт.txt:0:0", "Отчёт.txt:2:100"}));
    // A second call adds to the same archive.
    EXPECT_TRUE(zip.AddFiles(QStringLiteral("sub/*.txt")));
    zip.CloseArchive();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(rtl::Cp866ToString(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              (QStringList{"a.txt", "Отчёт.txt", "sub/c.txt"}));

    // A handler that sets Cancel: a new archive is not made, an existing one stays as it was.
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    zip.OnOverallProgress = [](TZipForge*, double, TZFProcessOperation, TZFProgressPhase phase, bool& cancel) {
        if (phase == ppStart) cancel = true;
    };
    for (const QString& target : {archive, out + QStringLiteral("/new.zip")}) {
        zip.FileName = target;
        zip.OpenArchive(fmCreate);
        EXPECT_FALSE(zip.AddFiles(QStringLiteral("*.*")));
        zip.CloseArchive();
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/new.zip")));
}

// Names: the OEM code page for every name it holds, UTF-8 with the format's name flag for the rest,
// so that names differing only in a letter the code page lacks stay two entries and come back out
// with their own names. Nothing stored leads out of the base folder; a read-only archive refuses.
TEST(ZipForge, NamesStayDistinctInsideTheBaseAndReadOnlyRefuses) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.filePath(QStringLiteral("base"));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/sub")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("outside"))));
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(text);
    };
    const struct {
        const char* name;
        QByteArray text;
    } files[] = {
        {"a€.txt", "one"},
        {"a£.txt", "two"},
        {"Отчёт-1.txt", "hyphen"},
        {"Отчёт–1.txt", "en dash"},
        {"«Кавычки» — тире.txt", "quotes"},
        {"Отчёт.txt", "oem"},
        {"sub/b.txt", "plain"},
    };
    for (const auto& f : files) write(base + QLatin1Char('/') + QString::fromUtf8(f.name), f.text);
    write(tmp.filePath(QStringLiteral("outside/secret.txt")), "secret");

    const QString archive = tmp.filePath(QStringLiteral("a.zip"));
    TZipForge zip;
    zip.FileName = archive;
    zip.BaseDir = base;
    zip.OpenArchive(fmCreate);
    ASSERT_TRUE(zip.AddFiles(QStringLiteral("*.*")));
    zip.CloseArchive();

    QFile zf(archive);
    ASSERT_TRUE(zf.open(QIODevice::ReadOnly));
    const QByteArray bytes = zf.readAll();
    zf.close();
    EXPECT_TRUE(bytes.contains(QByteArray("\x8e\xe2\xe7\xf1\xe2.txt"))); // CP866 where it holds the name
    EXPECT_FALSE(bytes.contains(QByteArray("a?.txt")));
    // an independent extractor gives every file back under its own name
    const QString out = tmp.filePath(QStringLiteral("out"));
    QProcess unzip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    unzip.setProcessEnvironment(env);
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), out});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().constData();
    // (unzip writes the bytes of a name without the flag as they are: the OEM ones)
    for (const auto& f : files) {
        const QString name = QString::fromUtf8(f.name);
        const QByteArray oem = rtl::StringToCp866(name);
        const bool inOem = rtl::Cp866ToString(oem) == name;
        EXPECT_EQ(inOem, !name.contains(u'€') && !name.contains(u'£') && !name.contains(u'–') &&
                             !name.contains(u'«'))
            << f.name;
        std::ifstream back((QFile::encodeName(out) + '/' + (inOem ? oem : name.toUtf8())).constData(),
                           std::ios::binary);
        EXPECT_TRUE(back.good()) << f.name;
        const std::string text((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
        EXPECT_EQ(QByteArray::fromStdString(text), f.text) << f.name;
    }
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a?.txt")));
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), out}); // names Qt cannot decode

    // A file outside the base folder: refused with its name, the archive as it was.
    for (const QString& mask : {QStringLiteral("../outside/*.txt"), tmp.filePath(QStringLiteral("outside/*.txt")),
                                QStringLiteral("sub/../../outside/secret.txt")}) {
        zip.OpenArchive(fmOpenReadWrite);
        try {
            zip.AddFiles(mask);
            ADD_FAILURE() << "added " << mask.toStdString();
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("secret.txt лежит вне базовой папки архива")))
                << e.Message().toStdString();
        }
        zip.CloseArchive();
    }
    // Opened read-only: no change at all.
    write(base + QStringLiteral("/new.txt"), "new");
    zip.OpenArchive(fmOpenRead);
    EXPECT_THROW(zip.AddFiles(QStringLiteral("*.*")), rtl::Exception);
    zip.CloseArchive();
    ASSERT_TRUE(zf.open(QIODevice::ReadOnly));
    EXPECT_EQ(zf.readAll(), bytes);
    zf.close();
    // Opened for writing: a second call replaces the entries of the same names and adds the new one.
    write(base + QStringLiteral("/a€.txt"), "one, again");
    zip.OpenArchive(fmOpenReadWrite);
    EXPECT_TRUE(zip.AddFiles(QStringLiteral("*.txt"), faAnyFile & ~faDirectory));
    zip.CloseArchive();
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.readAllStandardOutput().count('\n'), 9); // 7 files, the folder, new.txt
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("a€.txt")});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.readAllStandardOutput(), QByteArray("one, again"));
}

// An archive written into a folder of a group that another member may write:
// where he planted a link at the archive's name (to a file of the user's
// own) or a folder's name on the way as a link to the user's private folder,
// no archive is written, the refusal names the link, and the user's folder
// keeps what it held.
TEST(ZipForge, InAGroupFolderNoPlantedLinkIsGoneThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    uid_t other = 23100;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    QTemporaryDir tmp;
    const QString home = tmp.path() + QStringLiteral("/home"), shared = tmp.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString mine = home + QStringLiteral("/a.zip");
    {
        QFile f(mine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("секрет");
    }
    const auto plant = [&](const QString& target, const QString& link) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), other, gid_t(other)), 0);
    };
    plant(mine, shared + QStringLiteral("/a.zip"));
    plant(home, shared + QStringLiteral("/sub"));
    for (const QString& archive : {shared + QStringLiteral("/a.zip"), shared + QStringLiteral("/sub/b.zip")}) {
        SCOPED_TRACE(archive.toStdString());
        TZipForge zip;
        zip.FileName = archive;
        zip.BaseDir = QStringLiteral(QIM_TEST_DATA "/zipsrc");
        QString error;
        try {
            zip.OpenArchive(fmCreate);
            zip.AddFiles(QStringLiteral("*.*"));
            zip.CloseArchive();
        } catch (const rtl::Exception& e) { error = e.Message(); }
        EXPECT_TRUE(error.contains(QStringLiteral("символическая ссылка пользователя"))) << error.toStdString();
        EXPECT_EQ(QDir(home).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.zip")});
        QFile f(mine);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("секрет"));
    }
}

// A member renames the archive's folder away while the archive is written
// and puts a link to the user's folder in its place: libzip makes its
// temporary file and renames it over the name after the look at the way,
// so the archive must still land in the folder first found, and nothing be
// made in the user's folder.
TEST(ZipForge, AFolderSwappedForALinkWhileTheArchiveIsWrittenTakesNothingElsewhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    uid_t other = 23100;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    QTemporaryDir tmp;
    const QString home = tmp.path() + QStringLiteral("/home"), shared = tmp.path() + QStringLiteral("/shared");
    const QString sub = shared + QStringLiteral("/sub"), moved = shared + QStringLiteral("/sub.real");
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(sub));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    for (const QString& d : {shared, sub}) {
        ASSERT_EQ(::chown(QFile::encodeName(d).constData(), d == sub ? other : 0, gid_t(other)), 0);
        ::chmod(QFile::encodeName(d).constData(), 02770);
    }
    const QString mine = home + QStringLiteral("/b.zip");
    {
        QFile f(mine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("секрет");
    }
    TZipForge zip;
    zip.FileName = sub + QStringLiteral("/b.zip");
    zip.BaseDir = QStringLiteral(QIM_TEST_DATA "/zipsrc");
    bool swapped = false;
    zip.OnOverallProgress = [&](TZipForge*, double, TZFProcessOperation, TZFProgressPhase, bool&) {
        if (!swapped) {
            swapped = true;
            EXPECT_EQ(::rename(QFile::encodeName(sub).constData(), QFile::encodeName(moved).constData()), 0);
            EXPECT_EQ(::symlink(QFile::encodeName(home).constData(), QFile::encodeName(sub).constData()), 0);
            EXPECT_EQ(::lchown(QFile::encodeName(sub).constData(), other, gid_t(other)), 0);
        }
    };
    QString error;
    try {
        zip.OpenArchive(fmCreate);
        zip.AddFiles(QStringLiteral("*.*"));
        zip.CloseArchive();
    } catch (const rtl::Exception& e) { error = e.Message(); }
    ASSERT_TRUE(swapped) << "the archive was written without the check of a stop";
    EXPECT_EQ(QDir(home).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("b.zip")});
    QFile f(mine);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("секрет"));
    EXPECT_TRUE(error.isEmpty() && QFileInfo(moved + QStringLiteral("/b.zip")).size() > 100) << error.toStdString();
}

// An archive of the group that is there already, added to: another member
// swaps its name over and over with his link to the user's private archive
// (one exchange of two names), or puts a link or a pipe there once. The
// archive libzip adds to is the one the reader checked, or the addition is
// refused: no entry of the private archive ever comes into a file of the
// group folder, the private archive keeps its bytes, nothing waits on the
// pipe. Swapping as another user needs a run as root.
TEST(ZipForge, AnExistingArchiveInAGroupFolderIsTheOneAddedTo) {
    // other-users: a child of the test swaps names as another user
    if (::geteuid() != 0) GTEST_SKIP() << "swapping as another user needs a test run as root";
    uid_t other = 23100;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    QTemporaryDir tmp;
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0711); // the other member passes through
    const QString home = tmp.path() + QStringLiteral("/home"), shared = tmp.path() + QStringLiteral("/shared");
    const QString secretDir = home + QStringLiteral("/src");
    ASSERT_TRUE(QDir().mkpath(secretDir) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    {
        QFile f(secretDir + QStringLiteral("/privatenote.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("секрет");
    }
    const auto archive = [](const QString& name, const QString& base, int mode) {
        TZipForge zip;
        zip.FileName = name;
        zip.BaseDir = base;
        zip.OpenArchive(mode);
        zip.AddFiles(QStringLiteral("*.*"));
        zip.CloseArchive();
    };
    const QString secret = home + QStringLiteral("/secret.zip"), group = shared + QStringLiteral("/g.zip");
    ASSERT_NO_THROW(archive(secret, secretDir, fmCreate));
    ASSERT_NO_THROW(archive(group, QStringLiteral(QIM_TEST_DATA "/zipsrc"), fmCreate));
    const auto bytes = [](const QString& f) {
        QFile file(f);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray secretBytes = bytes(secret);
    const QByteArray sharedN = QFile::encodeName(shared), secretN = QFile::encodeName(secret);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(other)) != 0 || ::setuid(other) != 0) ::_exit(3);
        const int fd = ::open(sharedN.constData(), O_RDONLY | O_DIRECTORY);
        ::symlinkat(secretN.constData(), fd, "x");
        ::mkfifoat(fd, "y", 0660);
        // a link, then a pipe, for a while each
        for (int n = 0;; ++n) ::renameat2(fd, "g.zip", fd, (n / 1000) % 2 ? "y" : "x", RENAME_EXCHANGE);
    }
    ASSERT_GT(swapper, 0);
    // the additions run in a child ended after 30 seconds: a pipe at the name
    // never holds one
    std::fflush(nullptr);
    const pid_t adder = ::fork();
    if (adder == 0) {
        ::alarm(30);
        QElapsedTimer spent;
        spent.start();
        int runs = 0;
        while (spent.elapsed() < 3000) {
            try {
                archive(group, QStringLiteral(QIM_TEST_DATA "/zipsrc"), fmOpenReadWrite);
            } catch (const rtl::Exception&) {}
            ++runs;
        }
        ::_exit(runs > 0 ? 0 : 1);
    }
    ASSERT_GT(adder, 0);
    int status = 0;
    ::waitpid(adder, &status, 0);
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the additions ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(bytes(secret), secretBytes);
    for (const QString& name : QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = shared + u'/' + name;
        if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile()) continue; // the member's link and pipe
        EXPECT_FALSE(bytes(path).contains("privatenote")) << "the private archive's entry is in " << name.toStdString();
    }
    // planted once: a link, a pipe
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a link");
        QFile::remove(group);
        ::unlink(QFile::encodeName(shared + QStringLiteral("/x")).constData());
        ::unlink(QFile::encodeName(shared + QStringLiteral("/y")).constData());
        const QByteArray groupN = QFile::encodeName(group);
        ASSERT_EQ(pipe ? ::mkfifo(groupN.constData(), 0666) : ::symlink(secretN.constData(), groupN.constData()), 0);
        ASSERT_EQ(::lchown(groupN.constData(), other, gid_t(other)), 0);
        QString error;
        try {
            archive(group, QStringLiteral(QIM_TEST_DATA "/zipsrc"), fmOpenReadWrite);
        } catch (const rtl::Exception& e) { error = e.Message(); }
        EXPECT_TRUE(error.contains(group) &&
                    error.contains(pipe ? QStringLiteral("именованный канал") : QStringLiteral("символическая ссылка")))
            << error.toStdString();
        EXPECT_EQ(bytes(secret), secretBytes);
    }
}

// The files put into an archive are read as every read is: from a folder
// another user may write, a pipe put at a member's name is refused (the
// archive is not left waiting on it), and a member's name swapped over and
// over with another member's link to the user's private file never brings
// that file into the archive. Each archive written either has the member's
// own bytes or was refused with words naming the file.
TEST(ZipForge, MembersInAFolderOthersMayWriteAreReadAsEveryRead) {
    // other-users: a child of the test swaps names as another user
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src"), out = tmp.path() + QStringLiteral("/a.zip");
    ASSERT_TRUE(QDir().mkpath(src));
    ::chmod(QFile::encodeName(src).constData(), 0777);
    {
        QFile f(src + QStringLiteral("/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("своё");
    }
    const auto archive = [&](QString* error) {
        try {
            TZipForge zip;
            zip.FileName = out;
            zip.BaseDir = src;
            zip.OpenArchive(fmCreate);
            zip.AddFiles(QStringLiteral("*.*"));
            zip.CloseArchive();
            return true;
        } catch (const rtl::Exception& e) {
            *error = e.Message();
            return false;
        }
    };
    const auto contentOf = [](const QString& zipName, const char* entry) {
        int code = 0;
        zip_t* za = zip_open(QFile::encodeName(zipName).constData(), ZIP_RDONLY, &code);
        if (!za) return QByteArray("(no archive)");
        QByteArray bytes;
        if (zip_file_t* f = zip_fopen(za, entry, 0)) {
            char buffer[256];
            for (zip_int64_t n; (n = zip_fread(f, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
            zip_fclose(f);
        } else {
            bytes = "(no entry)";
        }
        zip_discard(za);
        return bytes;
    };
    {
        SCOPED_TRACE("a pipe at a member's name");
        const QByteArray pipe = QFile::encodeName(src + QStringLiteral("/p.txt"));
        ASSERT_EQ(::mkfifo(pipe.constData(), 0666), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(20); // the fault waits on the pipe for ever
            QString error;
            const bool written = archive(&error);
            ::_exit(!written && error.contains(src + QStringLiteral("/p.txt")) &&
                            error.contains(QStringLiteral("именованный канал")) && !QFileInfo::exists(out)
                        ? 0
                        : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "waited on the pipe" : "written, or refused without naming the pipe");
        ::unlink(pipe.constData());
    }
    if (::geteuid() != 0) GTEST_SKIP() << "swapping as another user needs a test run as root";
    uid_t other = 23200;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0711);
    const QString home = tmp.path() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    const QByteArray secret = QFile::encodeName(home + QStringLiteral("/private.txt"));
    {
        QFile f(QFile::decodeName(secret));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("секрет");
    }
    const QByteArray srcN = QFile::encodeName(src);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(other)) != 0 || ::setuid(other) != 0) ::_exit(3);
        const int fd = ::open(srcN.constData(), O_RDONLY | O_DIRECTORY);
        ::symlinkat(secret.constData(), fd, "x");
        for (;;) ::renameat2(fd, "a.txt", fd, "x", RENAME_EXCHANGE);
    }
    ASSERT_GT(swapper, 0);
    QElapsedTimer spent;
    spent.start();
    int written = 0, refused = 0;
    while (spent.elapsed() < 3000) {
        QString error;
        QFile::remove(out);
        if (archive(&error)) {
            ++written;
            const QByteArray a = contentOf(out, "a.txt"), x = contentOf(out, "x");
            EXPECT_FALSE(a.contains("секрет") || x.contains("секрет")) << "the private file went into the archive";
        } else {
            ++refused;
            EXPECT_TRUE(error.contains(src)) << error.toStdString();
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_GT(written + refused, 0);
    std::printf("written %d, refused %d\n", written, refused);
}
