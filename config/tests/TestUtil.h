#pragma once
// Helpers of the configuration tests: fixture paths, goldens, fixed dates.
#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <functional>

#include "config/ExchConfigClasses.h"

namespace dorvex::test {

// The text of what f throws; empty when it throws nothing.
inline QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) { return QString::fromUtf8(e.what()); }
    return QString();
}

inline QString DataPath(const QString& rel) { return QStringLiteral(QIM_TEST_DATA "/") + rel; }

inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Set QIM_UPDATE_GOLDENS=1 to rewrite goldens from the current output.
inline bool UpdateGoldens() { return qEnvironmentVariableIsSet("QIM_UPDATE_GOLDENS"); }

inline void ExpectGolden(const QString& goldenPath, const QByteArray& actual) {
    if (UpdateGoldens()) {
        WriteBytes(goldenPath, actual);
        return;
    }
    const QByteArray expected = ReadBytes(goldenPath);
    EXPECT_EQ(expected.toStdString(), actual.toStdString()) << "golden " << goldenPath.toStdString();
}

// Copies a fixture folder tree into dest.
inline void CopyTree(const QString& from, const QString& to) {
    QDir src(from);
    QDir().mkpath(to);
    for (const QFileInfo& fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (fi.isDir())
            CopyTree(fi.absoluteFilePath(), to + u'/' + fi.fileName());
        else
            QFile::copy(fi.absoluteFilePath(), to + u'/' + fi.fileName());
    }
}

// A registry store of its own (window placements, settings) for its lifetime.
class RegistryFileScope {
public:
    RegistryFileScope() : FOld(qgetenv("QIM_REGISTRY_FILE")) {
        qputenv("QIM_REGISTRY_FILE", QFile::encodeName(FDir.filePath(QStringLiteral("registry.xml"))));
    }
    ~RegistryFileScope() { qputenv("QIM_REGISTRY_FILE", FOld); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
};

class FixedDates : public TCfgDates {
public:
    rtl::TDateTime WorkDate() const override { return rtl::EncodeDate(2026, 3, 15); }
    rtl::TDateTime Today() const override { return rtl::EncodeDate(2026, 12, 14); }
};

// Installs the fixed dates for the life of a test.
class DatesScope {
public:
    DatesScope() { SetCfgDates(&FDates); }
    ~DatesScope() { SetCfgDates(nullptr); }

private:
    FixedDates FDates;
};

// Flat view lines as a golden text: one entry per line, CR and LF inside an
// entry shown as \r and \n.
inline QByteArray FlatText(const QStringList& lines) {
    QByteArray out;
    for (QString l : lines) {
        l.replace(QStringLiteral("\r"), QStringLiteral("\\r")).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        out += l.toUtf8() + '\n';
    }
    return out;
}

} // namespace dorvex::test
