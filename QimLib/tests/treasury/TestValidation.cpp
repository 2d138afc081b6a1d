/*
 * Checks how treasury data files are validated against a schema and how the errors found come out
 * as text and as XML. The records come from fixture files, from a buffer or from calls that add
 * them one by one. Validate puts its findings into the list behind Errors(), next to those left by
 * loading, and the tests read that list item by item or through TextAsString and TextXml. The data
 * object works on the schema it was given by address, so the schema has to outlive it.
 */
#include "TreasuryTestUtil.h"

#include <QBuffer>

using namespace qimlib;
using namespace treasurytest;

namespace {

// The result is built on the address of s, so the caller keeps the schema alive as long as the
// data. EXPECT is used because the ASSERT macros of GoogleTest need a function returning void.
std::unique_ptr<TFKFileData> loadErrorsFixture(TFKShema& s) {
    auto d = std::make_unique<TFKFileData>(&s);
    EXPECT_TRUE(d->LoadFromFile(dataPath(QStringLiteral("0002.ZR1"))));
    // The report carries these names, and bare file names keep the golden files independent of the
    // folder the fixtures lie in.
    d->Errors()->SchemaFileName = QStringLiteral("ZR_Zayavka.xml");
    d->Errors()->DataFileName = QStringLiteral("0002.ZR1");
    return d;
}

// Appends a field with a pattern and the text that describes it.
TSourceElement* addField(TSourceSection* s, const QString& caption, const QString& pattern, const QString& text) {
    auto* e = new TSourceElement;
    e->Caption = caption;
    e->Pattern = pattern;
    e->PatternText = text;
    // The element can still be used after Add: the parent context test clones it for a second
    // section.
    s->Add(e);
    return e;
}

// A one-section schema with one field of this pattern.
struct OneField {
    // The schema is declared before data, so it is constructed first and destroyed last. The
    // constructor body fills it after data already has its address.
    TSourceFile schema;
    TFKFileData data{&schema};
    explicit OneField(const QString& pattern, const QString& caption = QStringLiteral("AB")) {
        auto* s = new TSourceSection;
        s->Caption = caption;
        addField(s, QStringLiteral("F"), pattern, QStringLiteral("bad"));
        // G accepts digits only and test() gives it "1", so the verdict of test() depends on F
        // alone.
        addField(s, QStringLiteral("G"), QStringLiteral("^\\d+$"), QStringLiteral("digits"));
        schema.Add(s);
    }
    bool test(const QString& value) {
        // Without Clear the record of an earlier call would be validated again together with the
        // new one.
        data.Clear();
        const int i = data.AddSectionByCaption(schema.GetItem(0)->Caption, false);
        data.SetDataByIndex(i, 0, value);
        data.SetDataByIndex(i, 1, QStringLiteral("1"));
        return data.Validate();
    }
};

} // namespace

TEST(Validation, GoldenReportsAlsoWhenRunTwice) {
    auto s = loadSchema();
    auto d = loadErrorsFixture(*s);
    // Counted before Validate, so it holds just the errors that loading produced.
    const int loadErrors = d->Errors()->Count();
    EXPECT_FALSE(d->Validate());
    const QString text = d->Errors()->TextAsString();
    const QByteArray xml = d->Errors()->TextXml();
    expectGolden(text.toUtf8(), QStringLiteral("0002.report.txt"));
    expectGolden(xml, QStringLiteral("0002.report.xml"));
    // A second run replaces its own errors and keeps the load errors.
    const int total = d->Errors()->Count();
    EXPECT_GT(total, loadErrors);
    EXPECT_FALSE(d->Validate());
    EXPECT_EQ(d->Errors()->Count(), total);
    EXPECT_EQ(d->Errors()->TextAsString(), text);
    EXPECT_EQ(d->Errors()->TextXml(), xml);
    // The saved error list is the same report.
    EXPECT_EQ(d->Errors()->CopyToXml(), xml);
    QTemporaryDir dir;
    d->Errors()->SaveToXmlFile(dir.filePath(QStringLiteral("e.xml")));
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("e.xml"))), xml);
}

TEST(Validation, ValidFileHasNoErrors) {
    auto s = loadSchema();
    TFKFileData d(s.get());
    ASSERT_TRUE(d.LoadFromFile(dataPath(QStringLiteral("0001.ZR1"))));
    EXPECT_TRUE(d.Validate());
    EXPECT_EQ(d.Errors()->Count(), 0);
    // Validation walks the records and leaves the last one current: with n records the index is n
    // - 1.
    EXPECT_EQ(d.GetCurrentSectionIndex(), d.GetSectionsCount() - 1);
}

TEST(Validation, PositionsAndCutOfTheLine) {
    OneField f(QStringLiteral("^\\d{3}$"));
    f.data.AddSectionByCaption(QStringLiteral("AB"), false);
    f.data.SetDataByIndex(0, 0, QStringLiteral("12345"));
    f.data.SetDataByIndex(0, 1, QStringLiteral("x"));
    EXPECT_FALSE(f.data.Validate());
    ASSERT_EQ(f.data.Errors()->Count(), 2);
    // Positions count from 1 in the joined line AB|12345|x|. The caption and its separator take 1
    // to 3, so F starts at 4; its five digits and a separator take 4 to 9, so G starts at 10.
    EXPECT_EQ(f.data.Errors()->GetItem(0)->Pos, 4);
    EXPECT_EQ(f.data.Errors()->GetItem(1)->Pos, 10);
    EXPECT_EQ(f.data.Errors()->TextAsString(),
              QStringLiteral("Строка 1  AB  \r\nОшибка в позиции 4:\r\n    \r\n    \"F\" = \"12345\"\r\n    bad\r\n"
                             "Ошибка в позиции 10:\r\n    \r\n    \"G\" = \"x\"\r\n    digits"));
    // An empty failing value: the middle piece is the two separators around it.
    f.data.SetDataByIndex(0, 0, QString());
    f.data.SetDataByIndex(0, 1, QStringLiteral("5"));
    EXPECT_FALSE(f.data.Validate());
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadBytes(f.data.Errors()->TextXml()));
    const xmldom::Node pe = doc.documentElement().selectSingleNode(QStringLiteral("lineerror/poserror"));
    // The three pieces joined give back the whole line, AB||5|.
    EXPECT_EQ(pe.selectSingleNode(QStringLiteral("line1")).text(), QStringLiteral("AB"));
    EXPECT_EQ(pe.selectSingleNode(QStringLiteral("line2")).text(), QStringLiteral("||"));
    EXPECT_EQ(pe.selectSingleNode(QStringLiteral("line3")).text(), QStringLiteral("5|"));
}

TEST(Validation, ScriptPatternMeaning) {
    // In the alternatives with .{0} an empty value or exactly three digits pass, so "12" fails.
    // "^a|b$" reads as "starts with a" or "ends with b", which is why "xb" passes. "^.{1,5}$"
    // counts characters, not bytes: five Cyrillic letters are ten bytes in UTF-8 and still fit.
    struct Case {
        const char* pattern;
        const char* value;
        bool valid;
    } cases[] = {
        {"", "anything at all", true},
        {"(^.{0}$)|(^\\d{3}$)", "", true},
        {"(^.{0}$)|(^\\d{3}$)", "123", true},
        {"(^.{0}$)|(^\\d{3}$)", "12", false},
        {"^\\d{3}$", "123\n", false}, // "$" is the end of the value only
        {"\\d", "a1b", true},         // not anchored: a match anywhere
        {"^[A-Z]{2}$", "ab", false},  // case matters
        {"^[А-Я]+$", "ПРИВЕТ", true},
        {"^.{1,5}$", "абвгд", true},
        {"^a|b$", "xb", true},
        {"[]", "a", false},    // matches nothing
        {"^[^]$", "\n", true}, // any character
    };
    for (const Case& c : cases) {
        OneField f(QString::fromUtf8(c.pattern));
        EXPECT_EQ(f.test(QString::fromUtf8(c.value)), c.valid) << c.pattern << " / " << c.value;
    }
    // Building a schema with a malformed pattern raises nothing; the exception comes from
    // Validate, and its text has to quote the pattern.
    OneField broken(QStringLiteral("(unclosed"));
    const QString err = failureText([&] { broken.test(QStringLiteral("x")); });
    EXPECT_TRUE(err.startsWith(QStringLiteral("Модуль:\"FK_Definition\"; Класс:\"TFKFileData\"; Метод:\"Validate\"")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("(unclosed")));
}

TEST(Validation, ParentContextIsTheNearestEarlierRecord) {
    TSourceFile schema;
    auto* p = new TSourceSection;
    p->Caption = QStringLiteral("P");
    // %N% is replaced by the value of field N in the parent record, so P|3| gives "Родитель 3".
    p->Annotation = QStringLiteral("Родитель %N%");
    auto* n = new TSourceElement;
    n->Caption = QStringLiteral("N");
    p->Add(n);
    schema.Add(p);
    auto* c = new TSourceSection;
    c->Caption = QStringLiteral("C");
    c->Parent = QStringLiteral("P");
    TSourceElement* v = addField(c, QStringLiteral("V"), QStringLiteral("^ok$"), QStringLiteral("need ok"));
    schema.Add(c);
    auto* orphan = new TSourceSection;
    orphan->Caption = QStringLiteral("O");
    // No section has the caption Z, so an error in this section gets no parent context.
    orphan->Parent = QStringLiteral("Z");
    orphan->Add(v->Clone());
    schema.Add(orphan);

    TFKFileData d(&schema);
    QBuffer buf;
    buf.setData("P|0|\r\nC|ok|\r\nC|ok|\r\nP|3|\r\nC|ok|\r\nC|bad|\r\nO|bad|\r\n");
    buf.open(QIODevice::ReadOnly);
    ASSERT_TRUE(d.LoadFromStream(&buf));
    EXPECT_FALSE(d.Validate());
    ASSERT_EQ(d.Errors()->Count(), 2);
    const TFKFileDataError* e = d.Errors()->GetItem(0);
    // The checks below dereference Parent, so the test has to stop here when it is missing.
    ASSERT_TRUE(e->Parent);
    EXPECT_EQ(e->Parent->Line, 4);
    EXPECT_EQ(e->Parent->Annotation, QStringLiteral("Родитель 3"));
    EXPECT_FALSE(d.Errors()->GetItem(1)->Parent);
    EXPECT_EQ(d.DoParentAnnotate(QStringLiteral("P"), 5), QStringLiteral("Родитель 3"));
    // The search starts before the given record: record 0 is itself a P, yet the answer is empty.
    EXPECT_EQ(d.DoParentAnnotate(QStringLiteral("P"), 0), QString());
    // A context clones to its own class with every field, its parent shared.
    std::unique_ptr<TFKFileDataParentError> ctx(e->Parent->Clone());
    EXPECT_EQ(ctx->ClassName(), QStringLiteral("TFKFileDataParentError"));
    EXPECT_EQ(ctx->Line, 4);
    EXPECT_EQ(ctx->RecordIndex, 3);
    EXPECT_EQ(ctx->Section, e->Parent->Section);
    EXPECT_EQ(ctx->Annotation, QStringLiteral("Родитель 3"));
    EXPECT_EQ(ctx->Parent, e->Parent->Parent);
    ctx->Clear();
    EXPECT_EQ(ctx->Line, 0);
    EXPECT_FALSE(ctx->Section);
    EXPECT_TRUE(ctx->Annotation.isEmpty());
    ctx->Assign(e->Parent.get());
    EXPECT_EQ(ctx->Annotation, QStringLiteral("Родитель 3"));
    // A clone of an error without a record is a plain copy.
    TFKFileDataError* noRec = TFKFileDataError::CreateNoSection(&d, 99, QStringLiteral("t"));
    std::unique_ptr<TFKFileDataError> copy(noRec->Clone());
    EXPECT_EQ(copy->Line, 99);
    EXPECT_EQ(copy->Text, QStringLiteral("t"));
    delete noRec;
}

TEST(Validation, ReportHeaderStylesheetAndRecordlessErrors) {
    TSourceFile schema;
    TFKFileData d(&schema);
    d.DoError(TFKFileDataError::CreateNoSection(&d, 3, QStringLiteral("first")));
    d.DoError(TFKFileDataError::CreateNoSection(&d, 3, QStringLiteral("second")));
    d.Errors()->SchemaFileName = QStringLiteral("s.xml");
    // Two errors on the same line share one heading in the text report, while the expected XML
    // holds only the text of the first. The header has no data file entry, as that name is not set
    // here.
    EXPECT_EQ(d.Errors()->TextAsString(), QStringLiteral("Строка 3\r\nfirst\r\nsecond"));
    EXPECT_EQ(
        d.Errors()->TextXml(),
        QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\" ?><errors><header><fileschema>s.xml</fileschema>"
                   "</header><linetext><lineno>3</lineno><text>first</text></linetext></errors>\r\n"));
    // The stylesheet instruction has to stand between the XML declaration and the root element.
    d.Errors()->StyleSheet = QStringLiteral("errors.xsl");
    EXPECT_TRUE(d.Errors()->TextXml().startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\" ?><?xml-stylesheet "
                                                 "type=\"text/xsl\" href=\"errors.xsl\"?><errors>"));
}
