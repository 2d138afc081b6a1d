#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/IniFiles.h"
#include "rtl/StringList.h"

#include "FileFaults.h"
#include "qstring_print.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace rtl;
using namespace filefaults;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

void put(const QString& path, const QByteArray& bytes) { WriteFileAtomic(path, bytes); }

} // namespace

TEST(FileWrite, ReplacesTheWholeFileKeepingModeAndLinks) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a.txt";
    put(a, "old contents, longer than the new ones");
    ::chmod(QFile::encodeName(a).constData(), 0640);
    put(a, "new");
    EXPECT_EQ(ReadAll(a), "new");
    EXPECT_EQ(modeOf(a), mode_t(0640));
    // a link stays a link; the file it names gets the bytes
    ASSERT_TRUE(QFile::link(a, tmp.path() + "/link.txt"));
    put(tmp.path() + "/link.txt", "through the link");
    EXPECT_TRUE(QFileInfo(tmp.path() + "/link.txt").isSymLink());
    EXPECT_EQ(ReadAll(a), "through the link");
    put(tmp.path() + "/empty.txt", QByteArray());
    EXPECT_EQ(ReadAll(tmp.path() + "/empty.txt"), QByteArray());
    EXPECT_EQ(FolderNames(tmp.path()), (QStringList{"a.txt", "empty.txt", "link.txt"})) << "no temporary file stays";
    // a device is written where it is
    EXPECT_NO_THROW(put(QStringLiteral("/dev/null"), "x"));
}

// Each way a write can fail raises with the file's name and the reason in
// the system's language, and leaves the old file as it was. The first case
// is the one a buffered writer misses: a small file whose only write fails
// when the buffer is flushed.
TEST(FileWrite, FailuresRaiseWithNameAndReasonAndKeepTheOldFile) {
    struct Case {
        const char* what;
        std::function<QString(const QString& dir)> target; // made in dir
        qsizetype size;
        rlim_t limit; // 0: none
        QString reason;
    } cases[] = {
        {"small file past a size limit", [](const QString& d) { return d + "/f.txt"; }, 10000, 4096,
         QStringLiteral("Файл слишком велик")},
        {"large file past a size limit", [](const QString& d) { return d + "/f.txt"; }, 1 << 20, 65536,
         QStringLiteral("Файл слишком велик")},
        {"full device",
         [](const QString& d) {
             LinkToFullDevice(d + "/full.txt");
             return d + "/full.txt";
         },
         100, 0, QStringLiteral("На устройстве не осталось свободного места")},
        {"missing folder", [](const QString& d) { return d + "/none/f.txt"; }, 10, 0,
         QStringLiteral("Нет такого файла или каталога")},
        {"folder in the way",
         [](const QString& d) {
             QDir(d).mkdir("sub");
             return d + "/sub";
         },
         10, 0, QStringLiteral("Это каталог")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString old = tmp.path() + "/f.txt";
        put(old, "old");
        const QString target = c.target(tmp.path());
        const QStringList before = FolderNames(tmp.path());
        QString message;
        try {
            std::unique_ptr<FileSizeLimit> limit(c.limit ? new FileSizeLimit(c.limit) : nullptr);
            put(target, QByteArray(c.size, 'x'));
        } catch (const EFCreateError& e) { message = e.Message(); }
        EXPECT_EQ(message, QStringLiteral("Не удалось записать файл \"%1\": %2.").arg(target, c.reason));
        EXPECT_EQ(ReadAll(old), "old");
        EXPECT_EQ(FolderNames(tmp.path()), before) << "no temporary file stays";
    }
}

// As a stream device: a failed piece is reported to the stream writer, the
// commit refuses, and a writer given up publishes nothing.
TEST(FileWrite, StreamWritersSeeTheFailureAndNothingIsPublished) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/f.txt";
    put(path, "old");
    {
        TFileWriter w(path);
        QIODevice& device = w;
        {
            FileSizeLimit limit(4096);
            EXPECT_EQ(device.write(QByteArray(1000, 'a')), 1000);
            EXPECT_EQ(device.write(QByteArray(8000, 'b')), -1);
        }
        EXPECT_EQ(device.errorString(), FileWriteErrorText(path, EFBIG));
        EXPECT_EQ(device.write("c"), -1) << "the first failure sticks";
        EXPECT_THROW(w.Commit(), EFCreateError);
    }
    {
        TFileWriter w(path);
        w.Write("unfinished");
    } // destroyed without Commit
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(FolderNames(tmp.path()), QStringList{"f.txt"});
    TFileWriter w(path);
    w.Write("pie");
    w.Write("ces");
    EXPECT_EQ(ReadAll(path), "old") << "nothing shows before the commit";
    w.Commit();
    EXPECT_EQ(ReadAll(path), "pieces");
}

// The runtime's own writers: a small file whose only write fails (the case a
// buffered writer reports as success) raises and leaves the old file.
TEST(FileWrite, TheRuntimeWritersGoThroughIt) {
    const std::pair<const char*, std::function<void(const QString&)>> writers[] = {
        {"string list",
         [](const QString& path) {
             TStringList l;
             l.Add(QString(6000, u'x'));
             l.SaveToFile(path);
         }},
        {"ini file",
         [](const QString& path) {
             TMemIniFile ini(path);
             ini.WriteString(QStringLiteral("s"), QStringLiteral("k"), QString(6000, u'x'));
             ini.UpdateFile();
         }},
    };
    for (const auto& [what, write] : writers) {
        SCOPED_TRACE(what);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/f.txt";
        put(path, "old");
        QString message;
        try {
            FileSizeLimit limit(4096);
            write(path);
        } catch (const Exception& e) { message = e.Message(); }
        EXPECT_EQ(message, FileWriteErrorText(path, EFBIG));
        EXPECT_EQ(ReadAll(path), "old");
        EXPECT_EQ(FolderNames(tmp.path()), QStringList{"f.txt"});
    }
}
