// Code formatting against the local server stand-in: the code types come from
// the server's CodeType table through the session's query.
#include "../SessionFixture.h"
#include "QimLib/Un_KBK.h"

TEST_F(SessionTest, KBKTableIsReadFromTheServerOnce) {
    loginDemo();
    // A table left by an earlier test would hide the read that is counted below, and with no query
    // set the formatting falls back to the session's own.
    qimlib::FreeKBK();
    qimlib::SetKBKQuery(nullptr);
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(QStringLiteral(
        "<ROW KFSR_CODE=\"901\" KVR_CODE=\"244\" KADMR_CODE=\"10\" KESR_CODE=\"226\" AMOUNT=\"1.50\"/>")));
    qimlib::FormatKBKElement(doc.documentElement(), true);
    // Short values are filled before the dots go in: 901 becomes 0901 and then 09.01.
    EXPECT_EQ(
        doc.documentElement().xml(),
        QStringLiteral(
            "<ROW KFSR_CODE=\"09.01\" KVR_CODE=\"2.4.4\" KADMR_CODE=\"010\" KESR_CODE=\"2.2.6\" AMOUNT=\"1.50\"/>"));
    // Taking the dots out keeps the added zeros, so KFSR_CODE ends as 0901 and not as 901.
    qimlib::FormatKBKElement(doc.documentElement(), false);
    EXPECT_EQ(doc.documentElement().xml(),
              QStringLiteral(
                  "<ROW KFSR_CODE=\"0901\" KVR_CODE=\"244\" KADMR_CODE=\"010\" KESR_CODE=\"226\" AMOUNT=\"1.50\"/>"));
    int asked = 0;
    for (const QString& job : jobsSent()) asked += job.contains(QStringLiteral("CodeType")) ? 1 : 0;
    // Four code attributes formatted twice cost one request.
    EXPECT_EQ(asked, 1);
    qimlib::FreeKBK();
}
