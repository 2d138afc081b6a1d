// Golden files of the engine's tests: the text a test produced is compared
// with the stored file, or written to it when QIM_UPDATE_GOLDEN is set.
#pragma once

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

inline void ExpectGolden(const QString& file, const QString& text) {
    QFile f(file);
    if (qEnvironmentVariableIsSet("QIM_UPDATE_GOLDEN")) {
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        f.write(text.toUtf8());
        return;
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_EQ(QString::fromUtf8(f.readAll()), text);
}
