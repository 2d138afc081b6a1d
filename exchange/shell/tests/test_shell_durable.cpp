// What the automatic unload leaves on disk, in which order, against a power
// loss: the real program with the demo exchange script, every write, sync
// and rename of its files noted by a preloaded library. A packet's file is
// published (renamed to its final name) only when its data and its archive
// record are on disk, and the record is made durable only when the packet's
// temporary name is: otherwise a power cut either sends the packet's orders
// again with the next run or leaves them recorded with no file at all.
#include "UnloadFixture.h"
#include "exchange/shell/ExitCodes.h"

#include <QRegularExpression>
#include <map>

using namespace unloadtest;

namespace {

struct TraceEnv {
    TraceEnv(const QString& trace, const QString& root) {
        keep("LD_PRELOAD");
        keep("QIM_SYNC_TRACE");
        keep("QIM_SYNC_TRACE_ROOT");
        keep("ASAN_OPTIONS");
        qputenv("LD_PRELOAD", QByteArrayLiteral(QIM_SYNC_TRACE_LIB));
        qputenv("QIM_SYNC_TRACE", QFile::encodeName(trace));
        qputenv("QIM_SYNC_TRACE_ROOT", QFile::encodeName(root));
        // a sanitizer build wants its runtime first; the tracer only passes calls on
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    }
    ~TraceEnv() {
        for (const auto& [name, value] : saved)
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
    }
    void keep(const char* name) { saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()); }
    std::vector<std::pair<const char*, QByteArray>> saved;
};

class DurableUnload : public UnloadFixture {};

TEST_F(DurableUnload, APacketIsPublishedOnlyOnceItsFileAndItsRecordAreOnDisk) {
    prepare(300, 100);
    useDemoScript();
    const QString canonical = QFileInfo(root).canonicalFilePath() + u'/';
    const QString trace = root + QStringLiteral("trace.txt");
    RunResult r;
    {
        TraceEnv env(trace, canonical);
        r = unload();
    }
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();

    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the tracer wrote nothing: was it preloaded?";
    const QString wal = canonical + QStringLiteral("server.sqlite-wal");
    const QString outDir = canonical + QStringLiteral("out");
    const QRegularExpression published(QStringLiteral("^%1_\\d{8}_\\d+_\\d+\\.txt$").arg(kFormat));
    const QRegularExpression temporary(QStringLiteral("^%1_\\d{8}_\\d+_\\d+\\.txt\\.tmp$").arg(kFormat));
    std::map<QString, bool> unsynced; // data written since the file's last sync
    bool recordWritten = false;
    bool tempNameUnsynced = false; // a packet's temporary name not yet synced into its folder
    int publications = 0, recordSyncs = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.size() < 3) continue;
        const QString line = QString::fromUtf8(raw.mid(2));
        switch (raw[0]) {
        case 'W':
            unsynced[line] = true;
            if (line == wal) recordWritten = true;
            break;
        case 'S':
            unsynced[line] = false;
            if (line == outDir) tempNameUnsynced = false;
            if (line == wal) {
                ++recordSyncs;
                EXPECT_FALSE(tempNameUnsynced)
                    << "a record made durable while its packet's file name may still be lost";
            }
            break;
        case 'R': {
            const QString from = line.section(u'\t', 0, 0), to = line.section(u'\t', 1);
            unsynced[to] = unsynced[from];
            unsynced.erase(from);
            const QFileInfo target(to);
            if (target.path() != outDir) break;
            if (temporary.match(target.fileName()).hasMatch()) tempNameUnsynced = true;
            if (published.match(target.fileName()).hasMatch()) {
                ++publications;
                EXPECT_FALSE(unsynced[to]) << "published before its data was synced: " << to.toStdString();
                EXPECT_TRUE(recordWritten) << "published before any record was written: " << to.toStdString();
                EXPECT_FALSE(unsynced[wal]) << "published before its record was synced: " << to.toStdString();
            }
            break;
        }
        default: break;
        }
    }
    const QStringList files = QDir(out).entryList({kFormat + QStringLiteral("_*.txt")}, QDir::Files);
    EXPECT_GE(files.size(), 2) << "several packets, so that a later record follows an earlier publication";
    EXPECT_EQ(publications, files.size()) << "every published file was seen being renamed";
    EXPECT_GE(recordSyncs, publications);
}

} // namespace
