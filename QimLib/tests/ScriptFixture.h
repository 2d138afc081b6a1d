#pragma once
// Helpers of the tests that drive client libraries through scripts: the
// client's script libraries (and a package's own names) for one scope, the
// names every test script uses (Expect, TestData, WorkDir, Expected), and a
// script file compiled and run with failures reported to the test.

#include "QimLib/Un_FsQimRtti.h"
#include "rtl/Exception.h"
#include "script/fsScript.h"

#include <QFile>
#include <QMap>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <functional>
#include <string>

// The client's script libraries, then the package's names (register), for the life of a scope.
class ScopedClientScripts {
public:
    explicit ScopedClientScripts(std::function<void()> registerNames = {}, std::function<void()> unregisterNames = {})
        : unregister_(std::move(unregisterNames)) {
        qimlib::LoadClientScriptLibraries();
        if (registerNames) registerNames();
    }
    ~ScopedClientScripts() {
        if (unregister_) unregister_();
        qimlib::UnloadClientScriptLibraries();
    }
    ScopedClientScripts(const ScopedClientScripts&) = delete;
    ScopedClientScripts& operator=(const ScopedClientScripts&) = delete;

private:
    std::function<void()> unregister_;
};

inline QString ReadUtf8File(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8(f.readAll());
}

// Expect(Cond, What) fails the script with "expectation failed: What"; TestData and WorkDir
// give the folders; Expected(Name) a value of the table (Empty when absent).
inline void AddTestHelpers(fs::TfsScript& s, const QString& testData, const QString& work = QString(),
                           const QMap<QString, fs::Variant>& expected = {}) {
    s.AddMethod(QStringLiteral("procedure Expect(Cond: Boolean; const What: String)"),
                [](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
                    if (!p[0].ToBoolean())
                        throw rtl::Exception(QStringLiteral("expectation failed: ") + rtl::VarToStr(p[1]));
                    return fs::Variant();
                });
    s.AddMethod(QStringLiteral("function TestData: String"),
                [testData](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) {
                    return fs::Variant(testData);
                });
    s.AddMethod(QStringLiteral("function WorkDir: String"),
                [work](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) {
                    return fs::Variant(work);
                });
    s.AddMethod(QStringLiteral("function Expected(const Name: String): Variant"),
                [expected](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
                    return expected.value(rtl::VarToStr(p[0]));
                });
}

// Compiles and runs a UTF-8 script file in a script of the global unit; addNames adds the
// test's own names first. A compile error, a failed run or an exception fails the test.
inline void RunScriptFile(const QString& path, const std::function<void(fs::TfsScript&)>& addNames = {}) {
    fs::TfsScript s(fs::fsGlobalUnit());
    if (addNames) addNames(s);
    s.Lines = ReadUtf8File(path).split(u'\n');
    s.MainFileName = path;
    ASSERT_TRUE(s.Compile()) << path.toStdString() << " " << s.ErrorPos.toStdString() << ": "
                             << s.ErrorMsg.toStdString();
    try {
        EXPECT_TRUE(s.Execute()) << s.ErrorPos.toStdString() << ": " << s.ErrorMsg.toStdString();
    } catch (const std::exception& e) {
        ADD_FAILURE() << s.ErrorPos.toStdString() << ": " << rtl::ExceptionText(e).toStdString();
    }
}
