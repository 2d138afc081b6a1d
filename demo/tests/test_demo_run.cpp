// The whole demo (demo/run) as a developer runs it, in a folder of the
// test's own: it ends with 0, and every warning it prints (a message box of
// a window tool, an error, a warning of the programs or of Qt) is one of the
// few it is expected to print. A plain run of the demo says nothing else.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Whether a line of the demo's output warns the user of something.
bool Warns(const QString& line) {
    static const QRegularExpression warning(
        QStringLiteral("«[^»]*»:|ошибк|error|warn|предупрежд|не найден|не выгружено|не удалось|QObject|QWidget"),
        QRegularExpression::CaseInsensitiveOption);
    return warning.match(line).hasMatch();
}

TEST(DemoRun, PrintsNoWarningButTheExpectedOnes) {
    // The one warning the demo means: its second step restores a packet the
    // first one unloaded, and the archive window asks before it sends
    // documents out again.
    const QStringList expected = {QStringLiteral(
        "  «Предупреждение»: Запрашиваемые вами документы уже выгружены во внешнюю систему. Может произойти повторная "
        "отправка документа. Продолжить операцию ? — да")};

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A build folder of the test's own: the build's tools linked in, the
    // program copied (it writes its log beside itself), the demo's modules.
    const QString build = dir.path() + QStringLiteral("/build");
    const QDir bin(QStringLiteral(QIM_BIN_DIR));
    ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/bin")));
    for (const QString& name : bin.entryList(QDir::Files)) {
        const QString to = build + QStringLiteral("/bin/") + name;
        if (name == QLatin1String("QimExchange"))
            ASSERT_TRUE(QFile::copy(bin.filePath(name), to));
        else
            ASSERT_TRUE(QFile::link(bin.filePath(name), to)) << name.toStdString();
    }
    ASSERT_TRUE(QFile::link(QFileInfo(bin.filePath(QStringLiteral("../demo"))).canonicalFilePath(),
                            build + QStringLiteral("/demo")));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(v), dir.path() + u'/' + QString::fromLatin1(v).toLower());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(QIM_SOURCE_DIR "/demo/run"), {build});
    ASSERT_TRUE(p.waitForFinished(480000));
    const QString out = QString::fromUtf8(p.readAll());
    ASSERT_EQ(p.exitCode(), 0) << out.toStdString();
    ASSERT_TRUE(out.contains(QLatin1String("== Other document types"))) << out.toStdString();

    QStringList warnings;
    for (const QString& line : out.split(u'\n'))
        if (Warns(line)) warnings << line;
    EXPECT_EQ(warnings, expected) << out.toStdString();
}

} // namespace
