/*
 * Checks how arguments are found by a mask with a star and how a command line is split. SetItems
 * and SetCommandLine replace the list that the lookups then search.
 */
#include "QimLib/ParametersAppClasses.h"

#include <gtest/gtest.h>

using namespace qimlib;

TEST(Parameters, MaskValuesAndCommandLineSplitting) {
    TParametersApplication p;
    p.SetItems({QStringLiteral("/dir=D:\\cfg"), QStringLiteral("run.pfe")});
    EXPECT_TRUE(p.Exists(QStringLiteral("/dir=*")));
    EXPECT_EQ(p.Value(QStringLiteral("/dir=*")), QStringLiteral("D:\\cfg"));
    EXPECT_EQ(p.Value(QStringLiteral("*.pfe")), QStringLiteral("run"));
    EXPECT_EQ(p.Value(QStringLiteral("/mutex=*")), QString());
    EXPECT_EQ(p.Text(QStringLiteral("*.PFE")), QStringLiteral("run.pfe"));
    p.SetItems({QStringLiteral("/DIR=x"), QStringLiteral("/dir=y"), QStringLiteral(" ")});
    // Letter case is ignored and the first match wins, so /DIR=x hides /dir=y.
    EXPECT_EQ(p.Value(QStringLiteral("/dir=*")), QStringLiteral("x"));
    EXPECT_EQ(p.IndexOfMatch(QStringLiteral("  ")), -1);
    EXPECT_EQ(MatchValue(QStringLiteral("C:\\s\\run.pfe"), QStringLiteral("*.pfe")), QStringLiteral("C:\\s\\run"));
    EXPECT_EQ(MatchValue(QStringLiteral("/NODLG"), QStringLiteral("/nodlg")), QString());
    EXPECT_EQ(MatchValue(QStringLiteral("/FILE=a.txt"), QStringLiteral("/FILE=*")), QStringLiteral("a.txt"));

    // Quotes may open inside an argument: a, the quoted b c and d join into "ab cd".
    // GetCommandLine quotes only the argument that holds a blank.
    p.SetCommandLine(QStringLiteral("a\"b c\"d e"));
    EXPECT_EQ(p.Items(), (QStringList{QStringLiteral("ab cd"), QStringLiteral("e")}));
    EXPECT_EQ(p.GetCommandLine(), QStringLiteral("\"ab cd\" e"));
    p.SetCommandLine(QStringLiteral("  "));
    EXPECT_TRUE(p.Items().isEmpty());
    p.SetCommandLine(QStringLiteral("\"\" x"));
    EXPECT_EQ(p.Items(), QStringList{QStringLiteral("x")});
}
