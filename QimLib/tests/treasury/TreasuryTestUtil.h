#pragma once

#include "QimLib/FK_Definition.h"
#include "rtl/Exception.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace treasurytest {

inline QString dataPath(const QString& name) { return QStringLiteral(TREASURY_DATA "/") + name; }

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray cp1251(const QString& s) { return qimlib::fkEncode(s); }

// Compares bytes with a golden file of the fixture folder; with
// TREASURY_UPDATE_GOLDENS=1 in the environment the golden is (re)written instead.
inline void expectGolden(const QByteArray& actual, const QString& name) {
    const QString path = dataPath(name);
    if (qEnvironmentVariableIntValue("TREASURY_UPDATE_GOLDENS") == 1) {
        writeBytes(path, actual);
        return;
    }
    EXPECT_EQ(actual, readBytes(path)) << "golden " << name.toStdString();
}

// Runs f and gives the text of the exception it raises ("" when none).
template <class F> QString failureText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) { return rtl::ExceptionText(e); }
    return QString();
}

// The fixture schema.
inline std::unique_ptr<qimlib::TFKShema> loadSchema() {
    auto s = std::make_unique<qimlib::TFKShema>();
    s->LoadXmlShema(dataPath(QStringLiteral("ZR_Zayavka.xml")));
    return s;
}

// "line: text" of every error, for compact comparisons.
inline QStringList errorLines(const qimlib::TFKFileData& d) {
    QStringList out;
    for (int i = 0; i < d.Errors()->Count(); ++i)
        out << QStringLiteral("%1: %2").arg(d.Errors()->GetItem(i)->Line).arg(d.Errors()->GetItem(i)->Text);
    return out;
}

} // namespace treasurytest

// Prints QStrings readably in failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
