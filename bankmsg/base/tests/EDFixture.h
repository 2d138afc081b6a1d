// Set-up shared by the tests of the bank messages: settings at their start
// values before each test; the signature engine stopped and the settings
// reset after it.
#pragma once

#include "EDBase.h"
#include "EDModule.h"
#include "TestED.h"
#include "TestKeys.h"

#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <functional>

#include <gtest/gtest.h>

namespace paxel::test {

// The text of what f throws; empty when it throws nothing.
inline QString failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) { return QString::fromUtf8(e.what()); }
    return QString();
}

class EDFixture : public ::testing::Test {
protected:
    // A temporary folder for the whole suite.
    inline static QTemporaryDir* dir = nullptr;
    static void SetUpTestSuite() { dir = new QTemporaryDir; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override { ResetSettings(); }
    void TearDown() override {
        VCERTUninitialize();
        ResetSettings();
    }

    // The key folders of a sender and a receiver (made once per process).
    void UseKeyFolders() { keys = &MakeKeyFolders(); }
    const KeyFolders* keys = nullptr;
};

} // namespace paxel::test

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
