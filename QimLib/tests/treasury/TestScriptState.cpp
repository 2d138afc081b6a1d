#include "QimLib/DM_XMLDocuments.h"
#include "QimLib/FK_ScriptState.h"

#include <functional>
#include "TreasuryTestUtil.h"

using namespace qimlib;
using namespace treasurytest;

namespace {

struct ScriptState : ::testing::Test {
    void SetUp() override { FKScriptStateFree(); }
    void TearDown() override { FKScriptStateFree(); }
    const QString schema = dataPath(QStringLiteral("ZR_Zayavka.xml"));
    const QString good = dataPath(QStringLiteral("0001.ZR1"));
    const QString bad = dataPath(QStringLiteral("0002.ZR1"));
    const QString xsl = dataPath(QStringLiteral("errors.xsl"));
};

} // namespace

TEST_F(ScriptState, LoadEditSaveAndValidateLikeAScript) {
    ASSERT_TRUE(DoLoadFKSchemaExToXmlRTTI(schema));
    xmldom::Document doc = DoLoadFKFileExToXmlRTTI(good);
    ASSERT_FALSE(doc.isNull());
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    // The script breaks one value and saves the data through the XML form.
    xmldom::Node zr = doc.documentElement().selectSingleNode(QStringLiteral("ZR"));
    zr.setAttribute(QStringLiteral("SUM_DOC"), QStringLiteral("12,5"));
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("0003.ZR1"));
    // A failed call before it leaves an error text that a success clears.
    EXPECT_FALSE(DoLoadXmlFKFileExRTTI(saved, xmldom::Document(nullptr), false));
    EXPECT_NE(GetErrorTextRTTI(), QString());
    ASSERT_TRUE(DoLoadXmlFKFileExRTTI(saved, doc, true));
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    EXPECT_TRUE(readBytes(saved).startsWith(readBytes(good).left(100)));
    const QString report = DoValidateFKFileExRTTI(xsl);
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    EXPECT_TRUE(report.startsWith(QStringLiteral("Протокол проверки файла ") + saved)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("SUM_DOC = \"12,5\""))) << report.toStdString();
    EXPECT_TRUE(report.endsWith(QStringLiteral("Всего ошибок: 1\n"))) << report.toStdString();
    // A second run reports the same errors once.
    EXPECT_EQ(DoValidateFKFileExRTTI(xsl), report);
}

TEST_F(ScriptState, ValidFileGivesEmptyTextAndInvalidTheRenderedReport) {
    EXPECT_EQ(DoValidateFileFKbySchemaRTTI(good, schema, xsl), QString());
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    const QString report = DoValidateFileFKbySchemaRTTI(bad, schema, xsl);
    XMLDocumentsDM_Lock()->XSLFileName = xsl;
    EXPECT_EQ(report, XMLDocumentsDM_Lock()->XMLDataParse(FKScriptState().Data->Errors()->TextXml()));
    EXPECT_TRUE(report.contains(QStringLiteral("Строка 9: ")) || report.contains(QStringLiteral("Строка 9 ZR")));
}

TEST_F(ScriptState, ExpectedFailuresAreReportedNotRaised) {
    struct Case {
        const char* what;
        std::function<QVariant()> call;
        QString errorText;
    } cases[] = {
        {"missing stylesheet first",
         [] { return QVariant(DoValidateFKFileExRTTI(QStringLiteral("/nonexistent/e.xsl"))); },
         QStringLiteral("Файл /nonexistent/e.xsl не найден или нет доступа.")},
        {"no data", [this] { return QVariant(DoValidateFKFileExRTTI(xsl)); },
         QStringLiteral("Файл данных ФК не загружен.")},
        {"empty text", [] { return QVariant(DoLoadTextFKFileExRTTI(QStringLiteral("a"), QString())); },
         QStringLiteral("ФК данные не указаны (пустая строка)")},
        {"no xml",
         [] { return QVariant(DoLoadXmlFKFileExRTTI(QStringLiteral("a"), xmldom::Document(nullptr), false)); },
         QStringLiteral("XML не указана")},
        {"missing data file",
         [] { return QVariant(DoLoadFKFileExToXmlRTTI(QStringLiteral("/nonexistent/a.ZR1")).isNull()); },
         QStringLiteral("Файл /nonexistent/a.ZR1 не найден или нет доступа.")},
        {"unknown command",
         [] {
             DoClearDataRTTI(QStringLiteral("xyz"));
             return QVariant();
         },
         QStringLiteral("Нераспознанная команда: xyz")},
    };
    for (const Case& c : cases) {
        const QVariant r = c.call();
        if (r.typeId() == QMetaType::QString) { EXPECT_EQ(r.toString(), QString()) << c.what; }
        EXPECT_EQ(GetErrorTextRTTI(), c.errorText) << c.what;
    }
    // Data without a schema cannot be validated either.
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("KON|\r\n")));
    EXPECT_EQ(DoValidateFKFileExRTTI(xsl), QString());
    EXPECT_EQ(GetErrorTextRTTI(), QStringLiteral("Файл схемы ФК не загружен."));
}

TEST_F(ScriptState, StateTransitions) {
    ASSERT_TRUE(DoLoadFKSchemaExToXmlRTTI(schema));
    // Two texts without a clear in between: the records of both.
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("KON|\r\n")));
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("ZRDOC|01|№ 5||\r\n")));
    EXPECT_EQ(FKScriptState().Data->GetSectionsCount(), 2);
    EXPECT_EQ(FKScriptState().Data->GetData(1, QStringLiteral("NUM_OSN")), QStringLiteral("№ 5"));
    // A missing file leaves the loaded data as they were.
    EXPECT_TRUE(DoLoadFKFileExToXmlRTTI(QStringLiteral("/nonexistent/a.ZR1")).isNull());
    EXPECT_TRUE(FKScriptState().DataLoaded);
    EXPECT_EQ(FKScriptState().Data->GetSectionsCount(), 2);
    DoClearDataRTTI(QStringLiteral("FileFK"));
    EXPECT_FALSE(FKScriptState().DataLoaded);
    EXPECT_TRUE(FKScriptState().SchemaLoaded);
    ASSERT_TRUE(DoLoadFKFileExRTTI(good));
    DoClearDataRTTI(QStringLiteral("schemafk"));
    EXPECT_FALSE(FKScriptState().DataLoaded);
    EXPECT_FALSE(FKScriptState().SchemaLoaded);
    EXPECT_EQ(FKScriptState().Schema->Count(), 0);
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    // A schema that does not parse is raised with its location.
    QTemporaryDir dir;
    writeBytes(dir.filePath(QStringLiteral("bad.xml")), "<schema>");
    const QString err = failureText([&] { DoLoadFKSchemaExToXmlRTTI(dir.filePath(QStringLiteral("bad.xml"))); });
    EXPECT_TRUE(err.startsWith(
        QStringLiteral("Модуль: \"Un_FsQimRtti\", Подпрограмма: \"DoLoadFKSchemaExToXmlRTTI\".\r\nСбой: \r\n")))
        << err.toStdString();
    EXPECT_FALSE(FKScriptState().SchemaLoaded);
}
