/*
 * Exercises the script-facing functions that load a schema and data, save data given as XML, and
 * validate. They share one process-wide state with the schema, the data, two loaded flags and the
 * last error text. Expected failures come back as an empty or false result plus that text, while a
 * schema that cannot be parsed is raised. A schema has to be loaded before data lines can be
 * recognised, and validation renders the collected errors through a stylesheet. Later tests use a
 * small schema to show that input is taken whole or reported.
 */
#include "QimLib/DM_XMLDocuments.h"
#include "QimLib/FK_ScriptState.h"

#include <QBuffer>
#include <QFileInfo>

#include <functional>
#include "TreasuryTestUtil.h"

using namespace qimlib;
using namespace treasurytest;

namespace {

// The state belongs to the process and not to a test, so it is freed on both sides: before,
// against leftovers of other tests, and after, so that nothing is passed on.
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
    // The comma makes this one value invalid, so the report below must count exactly one error.
    zr.setAttribute(QStringLiteral("SUM_DOC"), QStringLiteral("12,5"));
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("0003.ZR1"));
    // A failed call before it leaves an error text that a success clears.
    EXPECT_FALSE(DoLoadXmlFKFileExRTTI(saved, xmldom::Document(nullptr), false));
    EXPECT_NE(GetErrorTextRTTI(), QString());
    ASSERT_TRUE(DoLoadXmlFKFileExRTTI(saved, doc, true));
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    // The comparison stops after 100 bytes because the changed sum makes the files differ further
    // on.
    EXPECT_TRUE(readBytes(saved).startsWith(readBytes(good).left(100)));
    const QString report = DoValidateFKFileExRTTI(xsl);
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    // The report names the file that was just saved, not the one the data first came from.
    EXPECT_TRUE(report.startsWith(QStringLiteral("Протокол проверки файла ") + saved)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("SUM_DOC = \"12,5\""))) << report.toStdString();
    EXPECT_TRUE(report.endsWith(QStringLiteral("Всего ошибок: 1\n"))) << report.toStdString();
    // A second run reports the same errors once.
    EXPECT_EQ(DoValidateFKFileExRTTI(xsl), report);
}

TEST_F(ScriptState, ValidFileGivesEmptyTextAndInvalidTheRenderedReport) {
    // An empty result with an empty error text means the file is valid. An empty result alone
    // could also be a failure, so both are checked.
    EXPECT_EQ(DoValidateFileFKbySchemaRTTI(good, schema, xsl), QString());
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    const QString report = DoValidateFileFKbySchemaRTTI(bad, schema, xsl);
    // The expected text is rendered here from the errors still held in the state, which shows that
    // the report is exactly their XML passed through the stylesheet.
    XMLDocumentsDM_Lock()->XSLFileName = xsl;
    EXPECT_EQ(report, XMLDocumentsDM_Lock()->XMLDataParse(FKScriptState().Data->Errors()->TextXml()));
    EXPECT_TRUE(report.contains(QStringLiteral("Строка 9: ")) || report.contains(QStringLiteral("Строка 9 ZR")));
}

TEST_F(ScriptState, ExpectedFailuresAreReportedNotRaised) {
    // The order of the checks shows in the first two cases. Nothing is loaded in either, yet the
    // missing stylesheet is reported before the missing data, and the missing data before the
    // missing schema.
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
             // This command returns nothing, so an invalid QVariant stands in for a result and the
             // text check in the loop passes it over.
             return QVariant();
         },
         QStringLiteral("Нераспознанная команда: xyz")},
    };
    for (const Case& c : cases) {
        const QVariant r = c.call();
        // Text results must be empty on failure. The other calls return flags, which are not
        // compared here.
        if (r.typeId() == QMetaType::QString) { EXPECT_EQ(r.toString(), QString()) << c.what; }
        EXPECT_EQ(GetErrorTextRTTI(), c.errorText) << c.what;
    }
    // Data without a schema cannot be validated either (without one no line reads).
    EXPECT_FALSE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("KON|\r\n")));
    EXPECT_EQ(DoValidateFKFileExRTTI(xsl), QString());
    EXPECT_EQ(GetErrorTextRTTI(), QStringLiteral("Файл схемы ФК не загружен."));
}

TEST_F(ScriptState, StateTransitions) {
    ASSERT_TRUE(DoLoadFKSchemaExToXmlRTTI(schema));
    // Two texts without a clear in between: the records of both.
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("KON|\r\n")));
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("ZRDOC|01|№ 5||\r\n")));
    EXPECT_EQ(FKScriptState().Data->GetSectionsCount(), 2);
    // Record indexes run on across both loads, so index 1 is the line from the second text.
    EXPECT_EQ(FKScriptState().Data->GetData(1, QStringLiteral("NUM_OSN")), QStringLiteral("№ 5"));
    // A missing file leaves the loaded data as they were.
    EXPECT_TRUE(DoLoadFKFileExToXmlRTTI(QStringLiteral("/nonexistent/a.ZR1")).isNull());
    EXPECT_TRUE(FKScriptState().DataLoaded);
    EXPECT_EQ(FKScriptState().Data->GetSectionsCount(), 2);
    // Clearing the data keeps the schema, so the next file can be read at once. Clearing the
    // schema further down drops the data as well.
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
    // The earlier schema was cleared above, and a failed load must not set the flag.
    EXPECT_FALSE(FKScriptState().SchemaLoaded);
}

// ------------------------------------------------ whole input or an error

namespace {

// A small schema: a header FK and records ZR under it.
const char* const kSmallSchema = R"(<?xml version="1.0" encoding="utf-8"?>
<schema><annotation>t</annotation>
<FK><annotation>Заголовок</annotation>
  <VER pattern="^V\d$"><annotation>Версия</annotation><pattern>V и цифра</pattern></VER>
  <NOTE><annotation>Примечание</annotation></NOTE></FK>
<ZR parent="FK"><annotation>Заявка %NUM%</annotation>
  <NUM pattern="^\d+$"><annotation>Номер</annotation><pattern>Только цифры</pattern></NUM>
  <TEXT><annotation>Текст</annotation></TEXT></ZR>
</schema>)";

// Adds a private directory and the small schema to the fixture, so the tests can write broken
// input and compare complete messages and bytes.
struct WholeInput : ScriptState {
    QTemporaryDir dir;
    QString small;
    void SetUp() override {
        // This has to come first: it frees the shared state and would otherwise throw away the
        // schema loaded below.
        ScriptState::SetUp();
        small = dir.filePath(QStringLiteral("small.xml"));
        writeBytes(small, kSmallSchema);
        ASSERT_TRUE(DoLoadFKSchemaExToXmlRTTI(small));
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static xmldom::Document xml(const QString& text) {
        xmldom::Document d;
        // A fatal assertion needs a function that returns void, so a text that does not parse is
        // recorded here and the test goes on.
        EXPECT_TRUE(d.loadXML(text)) << text.toStdString();
        return d;
    }
};

} // namespace

TEST_F(WholeInput, XmlSaveWritesOnlyTheWholeDocument) {
    // An empty error means that the call returns true, leaves no error text and writes exactly the
    // given bytes. Otherwise %1 takes the output path and no file may appear. Records are counted
    // from 1, so a fault in the ZR after the FK is reported for record 2. A field without an
    // attribute is written empty: FK with VER alone becomes FK|V1||.
    struct Case {
        const char* what;
        QString xml;
        QString error; // empty: read whole and saved
        QByteArray file;
    } cases[] = {
        {"unknown element third",
         QStringLiteral("<F><FK VER='V1'/><ZR NUM='123' TEXT='a'/><XX/><ZR NUM='1'/><ZR NUM='2'/></F>"),
         QStringLiteral("Не разпознано имя раздела \"XX\" в начале строки. Файл %1 не записан."), {}},
        {"character outside the code page",
         QStringLiteral("<F><FK VER='V1'/><ZR NUM='1' TEXT='5 ₽'/></F>"),
         QStringLiteral("Запись 2, раздел \"ZR\", поле \"TEXT\": символ \"₽\" (U+20BD) не представим в кодировке "
                        "Windows-1251. Файл %1 не записан."),
         {}},
        {"a character outside the basic plane",
         QStringLiteral("<F><FK VER='V1' NOTE='a😀'/></F>"),
         QStringLiteral("Запись 1, раздел \"FK\", поле \"NOTE\": символ \"😀\" (U+1F600) не представим в кодировке "
                        "Windows-1251. Файл %1 не записан."),
         {}},
        {"two attributes of one field (its caption in two letter cases)",
         QStringLiteral("<F><FK VER='V1'/><ZR NUM='1' TEXT='a' num='2'/></F>"),
         QStringLiteral("Запись 2, раздел \"ZR\", поле \"NUM\": задано двумя атрибутами, \"NUM\" и \"num\". Файл %1 "
                        "не записан."),
         {}},
        {"comments and processing instructions hold no records (one named as a section neither)",
         QStringLiteral("<F><FK VER='V1'/><!-- ZR --><?ZR NUM='7'?><ZR NUM='1' TEXT='a'/></F>"), QString(),
         QByteArray("FK|V1||\r\nZR|1|a|\r\n")},
        {"an entity reference named as a section is no record",
         QStringLiteral("<!DOCTYPE F [<!ENTITY ZR 'z'>]><F><FK VER='V1'/>&ZR;</F>"),
         QStringLiteral("Не разпознано имя раздела \"&ZR;\" в начале строки. Файл %1 не записан."), {}},
        {"unknown attributes stay ignored, nesting reads in document order",
         QStringLiteral("<F><FK VER='V1' OTHER='x'><ZR NUM='1' TEXT='Ж'><ZR NUM='2'/></ZR></FK></F>"), QString(),
         QByteArray("FK|V1||\r\nZR|1|") + cp1251(QStringLiteral("Ж")) + "|\r\nZR|2||\r\n"},
    };
    for (const Case& c : cases) {
        const QString file = path("out.ZR1");
        // A file left by the previous case would make the existence check below meaningless.
        QFile::remove(file);
        const bool ok = DoLoadXmlFKFileExRTTI(file, xml(c.xml), true);
        EXPECT_EQ(ok, c.error.isEmpty()) << c.what;
        EXPECT_EQ(GetErrorTextRTTI(), c.error.isEmpty() ? QString() : c.error.arg(file)) << c.what;
        EXPECT_EQ(QFileInfo::exists(file), c.error.isEmpty()) << c.what;
        if (c.error.isEmpty()) {
            EXPECT_EQ(readBytes(file), c.file) << c.what;
        }
        // What was read before a stop is never reported as valid.
        if (!c.error.isEmpty()) {
            EXPECT_NE(DoValidateFKFileExRTTI(xsl), QString()) << c.what;
        }
    }
}

TEST_F(WholeInput, ReadingErrorsAreValidationErrors) {
    // Every value is valid; only the lines are wrong.
    const QString file = path("bad.ZR1");
    writeBytes(file, "FK|V1||\r\nXX|1|\r\n|1|\r\nZR|1|\r\nZR|1|a|b|\r\nZR\r\nZR|2|b|\r\n");
    const QString report = DoValidateFileFKbySchemaRTTI(file, small, xsl);
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    for (const QString& text :
         {QStringLiteral("Строка 2: Не разпознано имя раздела \"XX\""),
          QStringLiteral("Строка 3: Отсутствует имя раздела"), QStringLiteral("Число полей данных не соответствует"),
          QStringLiteral("Число полей данных превышает"), QStringLiteral("Строка 6: В строке нет разделителя")})
        EXPECT_TRUE(report.contains(text)) << text.toStdString() << "\n" << report.toStdString();
    EXPECT_TRUE(report.endsWith(QStringLiteral("Всего ошибок: 5\n"))) << report.toStdString();
    // Its XML form is none; the data stay for the report.
    EXPECT_TRUE(DoLoadFKFileExToXmlRTTI(file).isNull());
    EXPECT_TRUE(GetErrorTextRTTI().startsWith(QStringLiteral("Файл %1 прочитан с ошибками:\r\nСтрока 2: Не разпознано "
                                                             "имя раздела \"XX\" в начале строки.\r\nСтрока 3: ")
                                                  .arg(file)))
        << GetErrorTextRTTI().toStdString();
    // The report is the same as before, again with five errors, so reading the file a second time
    // did not add to the first reading.
    EXPECT_EQ(DoValidateFKFileExRTTI(xsl), report);
    // A text the same: False, and its errors reported.
    DoClearDataRTTI(QStringLiteral("FileFK"));
    EXPECT_FALSE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("FK|V1||\r\nZR|1|\r\n")));
    EXPECT_EQ(GetErrorTextRTTI(), QStringLiteral("Файл t прочитан с ошибками:\r\nСтрока 2: Число полей данных не "
                                                 "соответствует схеме."));
    // Blank lines and the end-of-file mark are no lines of data.
    writeBytes(file, "FK|V1||\r\n\r\n  \r\nZR|2|b|\r\n\x1A");
    // The blank lines and the final 0x1A byte would each be a faulty line if they were taken as
    // data.
    EXPECT_EQ(DoValidateFileFKbySchemaRTTI(file, small, xsl), QString());
}

TEST_F(WholeInput, CharactersOutsideTheCodePageAreRefused) {
    // A text: nothing loaded.
    EXPECT_FALSE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("FK|V1||\r\nZR|1|中|\r\n")));
    EXPECT_EQ(GetErrorTextRTTI(), QStringLiteral("Строка 2, позиция 6: символ \"中\" (U+4E2D) не представим в "
                                                 "кодировке Windows-1251. Данные не загружены."));
    // The correct first line is not kept either: the text is refused as a whole.
    EXPECT_EQ(FKScriptState().Data->GetSectionsCount(), 0);
    // A value set in the data: raised, the value as it was.
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QStringLiteral("FK|V1||\r\nZR|1|a|\r\n")));
    TFKFileData& d = *FKScriptState().Data;
    // The index passed in counts from 0, the record number in the message from 1, so index 1 is
    // named as record 2.
    const QString err = failureText([&] { d.SetData(1, QStringLiteral("TEXT"), QStringLiteral("₽")); });
    EXPECT_TRUE(err.contains(QStringLiteral(
        "Запись 2, раздел \"ZR\", поле \"TEXT\": символ \"₽\" (U+20BD) не представим в кодировке Windows-1251.")))
        << err.toStdString();
    EXPECT_EQ(d.GetData(1, QStringLiteral("TEXT")), QStringLiteral("a"));
    // A section whose name the code page lacks is never written (nor read from a "?").
    auto* s = new TSourceSection;
    s->Caption = QStringLiteral("Z₽");
    // The section is put into the schema by hand, so the name is known and the save can fail on
    // the character alone.
    FKScriptState().Schema->Add(s);
    d.AddSectionByCaption(s->Caption, false);
    const QString file = path("z.ZR1");
    EXPECT_TRUE(failureText([&] { d.SaveToFile(file); }).contains(QStringLiteral("\"₽\" (U+20BD)")));
    EXPECT_FALSE(QFileInfo::exists(file));
    d.Clear();
    QBuffer buf;
    // A lossy conversion would turn the caption into these very bytes. Reading them must not find
    // the section, or a damaged name would be taken for a real one.
    buf.setData("Z?|\r\n");
    buf.open(QIODevice::ReadOnly);
    d.LoadFromStream(&buf);
    EXPECT_EQ(d.GetSectionsCount(), 0);
    EXPECT_EQ(errorLines(d), QStringList{QStringLiteral("1: Не разпознано имя раздела \"Z?\" в начале строки.")});
}

TEST_F(WholeInput, ControlBytesAreReportedAndNeverMadeIntoBrokenXml) {
    const QString file = path("c.ZR1");
    // The letter y ends the escape \x1A because it is not a hexadecimal digit; a letter from a to
    // f in its place would change the byte. The first line has a tab followed by the word here.
    writeBytes(file, "FK|V1|tab\there|\r\nZR|1\x01|x\x1Ay|\r\n");
    // The report carries the value, the control byte shown.
    const QString report = DoValidateFileFKbySchemaRTTI(file, small, xsl);
    EXPECT_EQ(GetErrorTextRTTI(), QString());
    // The byte appears as the four characters \x01, so the report stays well-formed XML on its way
    // through the stylesheet and the reader can still see what is wrong.
    EXPECT_TRUE(report.contains(QStringLiteral("NUM = \"1\\x01\": Только цифры"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("ZR: Заявка 1\\x01"))) << report.toStdString();
    // The XML form is refused with the record named.
    EXPECT_TRUE(DoLoadFKFileExToXmlRTTI(file).isNull());
    // The record has a control byte in both fields, and the message names the first one.
    EXPECT_EQ(GetErrorTextRTTI(), QStringLiteral("Запись 2, раздел \"ZR\", поле \"NUM\": значение содержит "
                                                 "управляющий символ 0x01, недопустимый в XML."));
    // A tab is carried: what is saved loads back the same.
    writeBytes(file, "FK|V1|tab\there|\r\n");
    xmldom::Document doc = DoLoadFKFileExToXmlRTTI(file);
    ASSERT_FALSE(doc.isNull());
    doc.save(path("c.xml"));
    xmldom::Document back;
    ASSERT_TRUE(back.load(path("c.xml")));
    // XML readers turn a bare tab in an attribute value into a space, so the trip through a saved
    // file and back is what proves that the tab survives.
    ASSERT_TRUE(DoLoadXmlFKFileExRTTI(path("c2.ZR1"), back, true));
    EXPECT_EQ(readBytes(path("c2.ZR1")), QByteArray("FK|V1|tab\there|\r\n"));
}

TEST_F(WholeInput, RecordsOfAppendedLoadsHeadTheirOwnGroups) {
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("a"), QStringLiteral("ZR|x|a|\r\n")));
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("b"), QStringLiteral("ZR|y|b|\r\n")));
    TFKFileData& d = *FKScriptState().Data;
    EXPECT_FALSE(d.Validate());
    // The letter x breaks the digits-only pattern. It is reported at position 4 because the
    // section name and the delimiter take the first three places.
    EXPECT_EQ(d.Errors()->TextAsString(),
              QStringLiteral("Строка 1 (a)  ZR  Заявка x\r\nОшибка в позиции 4:\r\n    Номер\r\n    \"NUM\" = \"x\"\r\n    "
                             "Только цифры\r\n-------------------------------\r\nСтрока 1 (b)  ZR  Заявка y\r\nОшибка в "
                             "позиции 4:\r\n    Номер\r\n    \"NUM\" = \"y\"\r\n    Только цифры"));
    const QByteArray xml = d.Errors()->TextXml();
    // Grouping by line number alone would merge the two records into one entry; the source name
    // keeps them apart.
    EXPECT_EQ(xml.count("<lineerror>"), 2);
    EXPECT_TRUE(xml.contains("<linedef><lineno>1</lineno><file>a</file>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<linedef><lineno>1</lineno><file>b</file>")) << xml.toStdString();
}

TEST_F(WholeInput, ParentChainsEndAtALoopInTheSchema) {
    // ZR is its own parent: each record shows the one before it, not all of them.
    FKScriptState().Schema->GetItem(1)->Parent = QStringLiteral("ZR");
    QByteArray text;
    // The value x is invalid in every record, so there is one error per record and its parent can
    // be examined. Following the whole chain for each of 2000 records would grow with the square
    // of their number.
    for (int i = 0; i < 2000; ++i) text += "ZR|x|a|\r\n";
    ASSERT_TRUE(DoLoadTextFKFileExRTTI(QStringLiteral("t"), QString::fromLatin1(text)));
    TFKFileData& d = *FKScriptState().Data;
    EXPECT_FALSE(d.Validate());
    ASSERT_EQ(d.Errors()->Count(), 2000);
    EXPECT_FALSE(d.Errors()->GetItem(0)->Parent);
    for (int i : {1, 1999}) {
        const TFKParentRef& p = d.Errors()->GetItem(i)->Parent;
        ASSERT_TRUE(p);
        // Index i is the record on line i + 1, so its parent, the record before it, is on line i.
        EXPECT_EQ(p->Line, i);
        // The chain stops here because the section ZR would come round again.
        EXPECT_FALSE(p->Parent);
    }
    EXPECT_EQ(d.DoParentAnnotate(QStringLiteral("ZR"), 1999), QStringLiteral("Заявка x"));
}

TEST_F(WholeInput, ADocumentWithoutARootSavesNothing) {
    // A text that did not parse leaves the document empty: no data, not an empty file.
    const QString file = path("keep.ZR1");
    writeBytes(file, "FK|V1|keep|\r\n");
    xmldom::Document d;
    // The inner ZR is never closed, so the parser refuses the text and the document has no root
    // element.
    EXPECT_FALSE(d.loadXML(QStringLiteral("<F><FK VER='V1'/><ZR NUM='1'></F>")));
    EXPECT_FALSE(DoLoadXmlFKFileExRTTI(file, d, true));
    EXPECT_EQ(GetErrorTextRTTI(),
              QStringLiteral("XML не указана (в документе нет корневого элемента). Файл %1 не записан.").arg(file));
    // The earlier content must survive: opening the file for writing before checking the document
    // would already have emptied it.
    EXPECT_EQ(readBytes(file), QByteArray("FK|V1|keep|\r\n"));
}

TEST_F(WholeInput, BlankTextBetweenRecordsIsNoData) {
    // An indented document read with its blanks kept: the blanks are passed over, text is not.
    for (const bool withText : {false, true}) {
        xmldom::Document d;
        // The setting acts while the text is parsed, so it has to come before loadXML; set later,
        // there would be no blank text nodes to test.
        d.setPreserveWhiteSpace(true);
        ASSERT_TRUE(d.loadXML(QStringLiteral("<F>\r\n  <FK VER='V1'>\n\t</FK>\n  <ZR NUM='1'/>%1\n</F>")
                                  .arg(withText ? QStringLiteral("x") : QString())));
        const QString file = path("ws.ZR1");
        QFile::remove(file);
        EXPECT_EQ(DoLoadXmlFKFileExRTTI(file, d, true), !withText) << GetErrorTextRTTI().toStdString();
        // The file was removed above, so an empty result stands for a save that was refused.
        EXPECT_EQ(readBytes(file), withText ? QByteArray() : QByteArray("FK|V1||\r\nZR|1||\r\n"));
    }
}

TEST_F(WholeInput, DeeplyNestedXmlReads) {
    xmldom::Document doc;
    xmldom::Node n = doc.appendChild(doc.createElement(QStringLiteral("F")));
    // Deep enough that reading by recursion ran out of stack.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) {
        xmldom::Node c = doc.createElement(QStringLiteral("ZR"));
        c.setAttribute(QStringLiteral("NUM"), QString::number(i));
        // The new element becomes the parent of the next one, so the nesting grows by one level
        // per turn.
        n = n.appendChild(c);
    }
    ASSERT_TRUE(DoLoadXmlFKFileExRTTI(path("deep.ZR1"), doc, false));
    EXPECT_EQ(FKScriptState().Data->GetSectionsCount(), depth);
    // The last record carries 19999, which shows that the innermost level was reached and the
    // order kept.
    EXPECT_EQ(FKScriptState().Data->GetData(depth - 1, QStringLiteral("NUM")), QString::number(depth - 1));
}
