/*
 * Checks how code values held in XML attributes are filled with zeros and split by dots according
 * to digit masks. The masks come from a CodeType table that is fetched through a replaceable query
 * and then kept between calls. The fixture therefore drops the table and installs its own query
 * around each test, and counts the reads so that a kept table can be told from a fresh one. Mask
 * building is tested alone first, then single attributes, a whole element, and finally failed
 * reads and missing types.
 */
#include "QimLib/Un_KBK.h"
#include "TreasuryTestUtil.h"

using namespace qimlib;
using namespace treasurytest;

namespace {

// KCSR is listed twice on purpose. The cases below expect twelve digits, 3 + 2 + 5 + 2, so the
// first row has to win over the later mask 7.
const char* kReply = "<ROWS>"
                     "<ROW NAME=\"KCSR\" TREE_MASK=\"3252\"/>"
                     "<ROW NAME=\"KCSR\" TREE_MASK=\"7\"/>"
                     "<ROW NAME=\"KVR\" TREE_MASK=\"3\"/>"
                     "<ROW NAME=\"KADM\" TREE_MASK=\"3\"/>"
                     "</ROWS>";

struct KBKFixture : ::testing::Test {
    int calls = 0;
    QString reply = QString::fromLatin1(kReply);
    void SetUp() override {
        // The table outlives a test, so it is dropped before the new query is set. Otherwise masks
        // read by an earlier test could be used and the call count would stay at zero.
        FreeKBK();
        SetKBKQuery([this](const QString& sql) {
            ++calls;
            EXPECT_EQ(sql, QStringLiteral("Select Name, Tree_Mask From CodeType"));
            // The member is read when the query runs, so a test can change the reply between two
            // reads.
            return reply;
        });
    }
    void TearDown() override {
        FreeKBK();
        // The query captures this fixture and must not stay installed once the fixture is
        // destroyed.
        SetKBKQuery(nullptr);
    }
    // Formats attribute name=value on a fresh element and gives the new value.
    QString format(const QString& name, const QString& value, bool point) {
        xmldom::Document doc;
        xmldom::Node el = doc.appendChild(doc.createElement(QStringLiteral("ROW")));
        el.setAttribute(name, value);
        FormatKBKAttribute(el.getAttributeNode(name), point);
        return el.getAttribute(name);
    }
};

} // namespace

TEST(KBKMask, TreeMaskTable) {
    // A digit of the tree mask is the width of one group: 3252 gives 3, 2, 5 and 2 zeros and the
    // length 12. The ending ;0 comes with the dots, so the single group 5 has none. A zero digit
    // still shows one 0 in the mask but adds nothing to the length: 302 gives 3 + 0 + 2 = 5.
    struct Case {
        const char* tree;
        const char* mask;
        int length;
    } cases[] = {{"3252", "000.00.00000.00;0", 12},
                 {"5", "00000", 5},
                 {"", "", 0},
                 {"21", "00.0;0", 3},
                 {"302", "000.0.00;0", 5}};
    for (const Case& c : cases) {
        int len = -1;
        EXPECT_EQ(KBKMaskOfTreeMask(QString::fromLatin1(c.tree), &len), QString::fromLatin1(c.mask)) << c.tree;
        EXPECT_EQ(len, c.length) << c.tree;
    }
    EXPECT_FALSE(failureText([] { KBKMaskOfTreeMask(QStringLiteral("3x"), nullptr); }).isEmpty());
}

TEST_F(KBKFixture, AttributeEdgeCases) {
    // The value 12 is first filled to 000000000012 and then, with point set, cut into
    // 000.00.00000.12. A value that already has dots loses them when point is false. KADMR_CODE
    // takes its width from the KADM row, while AUTHOR_ID is two digits wide without a row of its
    // own.
    struct Case {
        const char* name;
        const char* value;
        bool point;
        const char* expected;
    } cases[] = {
        {"KCSR_CODE", "12", true, "000.00.00000.12"},
        {"KCSR_CODE", "12", false, "000000000012"},
        {"SRCKCSR_CODE", "", false, "000000000000"},
        {"DSTKCSR_CODE", "", true, "000.00.00000.00"},
        {"KCSR_CODE", "000.00.00000.12", false, "000000000012"},
        {"KVR_CODE", "1", true, "001"},
        {"KADMR_CODE", "7", false, "007"},
        {"AUTHOR_ID", "7", false, "07"},
        {"AUTHOR_ID", "12", true, "12"},
        {"SUMMA", "12.50", false, "12.50"}, // not a code: an amount keeps its dot
        {"SUMMA", "12.50", true, "12.50"},
        {"SRCFSR_CODE", "1.2", false, "12"}, // listed code without a type: dots only
        {"SRCFSR_CODE", "1.2", true, "1.2"},
        {"kcsr_code", "12", true, "12"}, // names are case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(QString::fromLatin1(c.name), QString::fromLatin1(c.value), c.point),
                  QString::fromLatin1(c.expected))
            << c.name << "=" << c.value;
    EXPECT_EQ(calls, 1); // the table is read once
}

TEST_F(KBKFixture, ElementVisitsOnlyItsCodeAttributes) {
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(QStringLiteral(
        "<ROW SUMMA=\"12.50\" KCSR_CODE=\"5\" AUTHOR_ID=\"3\" SRCFSR_CODE=\"1.2\" NOTE=\"a.b\" DSTKVR_CODE=\"2\"/>")));
    FormatKBKElement(doc.documentElement(), false);
    // Comparing the whole text also proves that the attribute order is kept and that NOTE and
    // SUMMA keep their dots.
    EXPECT_EQ(doc.documentElement().xml(),
              QStringLiteral("<ROW SUMMA=\"12.50\" KCSR_CODE=\"000000000005\" AUTHOR_ID=\"03\" SRCFSR_CODE=\"12\" "
                             "NOTE=\"a.b\" DSTKVR_CODE=\"002\"/>"));
}

TEST_F(KBKFixture, ReadFailuresAndMissingTypes) {
    // A failed read leaves no table: the next call asks the server again.
    reply = QStringLiteral("<ROWS><ROW NAME=\"KCSR\" TREE_MASK=\"3x\"/></ROWS>");
    EXPECT_FALSE(failureText([&] { format(QStringLiteral("KCSR_CODE"), QStringLiteral("1"), true); }).isEmpty());
    reply = QString::fromLatin1(kReply);
    EXPECT_EQ(format(QStringLiteral("KCSR_CODE"), QStringLiteral("1"), true), QStringLiteral("000.00.00000.01"));
    // One call for the failed read and one for the good read after it.
    EXPECT_EQ(calls, 2);
    // A code type the table lacks: an error naming it, the value untouched.
    xmldom::Document doc;
    // The element is built here and not through format(), because its value has to be looked at
    // after the error.
    xmldom::Node el = doc.appendChild(doc.createElement(QStringLiteral("ROW")));
    el.setAttribute(QStringLiteral("KFSR_CODE"), QStringLiteral("1.1"));
    const QString err =
        failureText([&] { FormatKBKAttribute(el.getAttributeNode(QStringLiteral("KFSR_CODE")), false); });
    EXPECT_TRUE(err.contains(QStringLiteral("\"KFSR\""))) << err.toStdString();
    EXPECT_EQ(el.getAttribute(QStringLiteral("KFSR_CODE")), QStringLiteral("1.1"));
    // An empty CodeType reply is a valid, empty table.
    reply = QStringLiteral("<ROWS/>");
    ReadKBK();
    // The width of AUTHOR_ID does not depend on the table, so it works with no rows at all.
    EXPECT_EQ(format(QStringLiteral("AUTHOR_ID"), QStringLiteral("1"), false), QStringLiteral("01"));
}
