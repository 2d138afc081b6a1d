/*
 * Checks how delimited treasury text becomes records under a schema, and how records go back to
 * text or XML. Most tests load the schema first, feed a file or an in-memory buffer to
 * TFKFileData, then compare records, line numbers and collected errors with exact expectations.
 * Bad lines are collected as errors while reading goes on, whereas wrong indexes, bad options and
 * unwritable values raise failures that failureText captures. The data object is built on a raw
 * schema pointer, so each test keeps the schema alive longer than the data.
 */
#include "TreasuryTestUtil.h"

#include "rtl/FileWrite.h"

#include <QBuffer>
#include <QDir>

using namespace qimlib;
using namespace treasurytest;

namespace {

// Expects success even for malformed text, because a bad line goes into Errors() and does not make
// the load return false. Callers must check the errors themselves.
std::unique_ptr<TFKFileData> readText(TFKShema& s, const QByteArray& text, const QString& options = QString()) {
    auto d = std::make_unique<TFKFileData>(&s);
    QBuffer buf;
    buf.setData(text);
    buf.open(QIODevice::ReadOnly);
    EXPECT_TRUE(d->LoadFromStream(&buf, options));
    return d;
}

QStringList records(TFKFileData& d) {
    QStringList out;
    for (int i = 0; i < d.GetSectionsCount(); ++i) {
        QString r = d.GetSectionCaption(i) + u'@' + QString::number(d.SectionRecByIndex(i)->LineNum);
        for (int f = 0; f < d.GetSectionLength(i); ++f) r += u'|' + d.GetDataByIndex(i, f);
        out << r;
    }
    return out;
}

} // namespace

TEST(DataFile, RoundTripThroughTheXmlFormIsByteExact) {
    auto s = loadSchema();
    const QString file = dataPath(QStringLiteral("0001.ZR1"));
    TFKFileData d(s.get());
    ASSERT_TRUE(d.LoadFromFile(file));
    EXPECT_EQ(d.Errors()->Count(), 0) << errorLines(d).join(u'\n').toStdString();
    EXPECT_EQ(d.GetSectionsCount(), 10);
    // Loading selects no record; building the XML below moves the selection as a side effect.
    EXPECT_EQ(d.GetCurrentSectionIndex(), -1);

    xmldom::Document xml = d.MakeDataXml(QStringLiteral("FORMAT"));
    expectGolden(xml.xml().toUtf8(), QStringLiteral("0001.ZR1.xml"));
    EXPECT_EQ(d.GetCurrentSectionIndex(), 9); // the last record stays current

    // Through the text of the XML form, as a script would hand it back.
    xmldom::Document reparsed;
    ASSERT_TRUE(reparsed.loadXML(xml.xml()));
    TFKFileData back(s.get());
    ASSERT_TRUE(back.LoadFromXml(reparsed));
    // Records that come from XML have no place in a text file, so their line number is -1.
    EXPECT_EQ(back.SectionRecByIndex(0)->LineNum, -1);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.ZR1"));
    ASSERT_TRUE(back.SaveToFile(out));
    EXPECT_EQ(readBytes(out), readBytes(file));
    EXPECT_EQ(back.SaveToText(), readBytes(file));
    // A write that fails says why and where (a full device here), and the errors file as well.
    const QString full = dir.filePath(QStringLiteral("full.ZR1"));
    // On Linux every write to /dev/full fails with ENOSPC, so the link gives a path in the
    // temporary folder that opens but cannot be written.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    EXPECT_TRUE(failureText([&] { back.SaveToFile(full); }).contains(rtl::FileWriteErrorText(full, ENOSPC)));
    EXPECT_TRUE(
        failureText([&] { back.Errors()->SaveToXmlFile(full); }).contains(rtl::FileWriteErrorText(full, ENOSPC)));
    // The block reader of the untyped file gives the same records.
    TFKFileData blocks(s.get());
    ASSERT_TRUE(blocks._LoadFromFile_(file));
    EXPECT_EQ(blocks.SaveToText(), readBytes(file));
}

TEST(DataFile, ReaderCasesTable) {
    auto s = loadSchema();
    struct Case {
        const char* name;
        QByteArray text;
        // Filter text as name=value. Letter case does not matter: "zrdoc" leaves out ZRDOC, and
        // the line limit also works when written in capitals.
        QString options;
        QStringList records;
        // Expected in errorLines() form, "line: message", in the order found.
        QStringList errors;
    } cases[] = {
        {"no trailing separator",
         "KON|\r\nZRDOC|01|N|01.01.2026\r\n",
         {},
         {"KON@1", "ZRDOC@2|01|N|"},
         {"2: Число полей данных не соответствует схеме."}},
        {"too many fields, reported once",
         "ZRDOC|01|N|D|x|y|\r\n",
         {},
         {"ZRDOC@1|01|N|D"},
         {"1: Число полей данных превышает указанное число полей в схеме."}},
        {"missing caption and unknown caption, next lines read",
         "|ZRDOC|1|\r\nXX|1|\r\nKON|\r\n",
         {},
         {"KON@3"},
         {"1: Отсутствует имя раздела в начале строки.", "2: Не разпознано имя раздела \"XX\" в начале строки."}},
        {"empty lines count but yield nothing; text after the last separator is a value too many",
         "KON|\r\n\r\nKON|tail\r\nZRDOC|1|N|D|x\r\nZRDOC|1|N|D| \t\x1A",
         {},
         {"KON@1", "KON@3", "ZRDOC@4|1|N|D", "ZRDOC@5|1|N|D"},
         {"3: Число полей данных превышает указанное число полей в схеме.",
          "4: Число полей данных превышает указанное число полей в схеме."}},
        {"LF line ends count lines",
         "KON|\nXX|\n\nZRDOC|1|\n",
         {},
         {"KON@1", "ZRDOC@4|1||"},
         {"2: Не разпознано имя раздела \"XX\" в начале строки.", "4: Число полей данных не соответствует схеме."}},
        {"CR line ends count lines", "KON|\rKON|\r", {}, {"KON@1", "KON@2"}, {}},
        {"section filters",
         "KON|\r\nZRDOC|1|2|3|\r\nKON|\r\n",
         QStringLiteral("Не загружать разделы=zrdoc"),
         {"KON@1", "KON@3"},
         {}},
        {"only these sections, a blank after the comma matches nothing",
         "KON|\r\nZRDOC|1|2|3|\r\nFK|a|b|c|d|\r\n",
         QStringLiteral("Только эти разделы= ZRDOC, FK "),
         {"ZRDOC@2|1|2|3"},
         {}},
        {"line limit with LF line ends",
         "KON|\nKON|\nKON|\n",
         QStringLiteral("Строк от начала=2"),
         {"KON@1", "KON@2"},
         {}},
        {"a limit of 0 reads one line", "KON|\r\nKON|\r\n", QStringLiteral("СТРОК ОТ НАЧАЛА=0"), {"KON@1"}, {}},
        {"a negative limit reads one line as well",
         "KON|\r\nKON|\r\n",
         QStringLiteral("Строк от начала=-1"),
         {"KON@1"},
         {}},
        {"a line without any separator is an error, the next lines read",
         "just text\r\nKON|",
         {},
         {"KON@2"},
         {"1: В строке нет разделителя \"|\" после имени раздела."}},
    };
    // A value counts only once a separator closes it. In the first case "01.01.2026" has none
    // after it, so it is dropped, the third field stays empty and the field count error follows.
    // Text after the last expected separator is an error too, unless it is just blanks, tabs or
    // the \x1A character.
    for (const Case& c : cases) {
        auto d = readText(*s, c.text, c.options);
        EXPECT_EQ(records(*d), c.records) << c.name;
        EXPECT_EQ(errorLines(*d), c.errors) << c.name;
    }
}

TEST(DataFile, FieldCountErrorsBelongToTheirRecordAfterSkippedLines) {
    auto s = loadSchema();
    // The unknown line, the empty line and the filtered line shift file lines
    // against record positions; the error still names the ZRDOC record.
    auto d = readText(*s, "XX|1|\r\n\r\nKON|\r\nZRST|1|\r\nZRDOC|1|\r\n", QStringLiteral("Не загружать разделы=ZRST"));
    ASSERT_EQ(d->GetSectionsCount(), 2);
    ASSERT_EQ(d->Errors()->Count(), 2);
    const TFKFileDataError* e = d->Errors()->GetItem(1);
    EXPECT_EQ(e->Section->Caption, QStringLiteral("ZRDOC"));
    EXPECT_EQ(e->RecordIndex, 1);
    EXPECT_EQ(e->Line, 5); // the file line, not the record position
}

TEST(DataFile, OverlongValueKeepsItsHead) {
    auto s = loadSchema();
    const QByteArray big(TFKFileData::FieldLimit + 1, 'a');
    // One byte over the limit ends the line early: the first 16,384 bytes stay, x and y are lost,
    // and reading resumes at KON. A single error is reported, with no extra one for the missing
    // fields.
    auto d = readText(*s, "ZRDOC|" + big + "|x|y|\r\nKON|\r\n");
    ASSERT_EQ(d->GetSectionsCount(), 2);
    EXPECT_EQ(d->GetDataBytes(0, 0), big.left(TFKFileData::FieldLimit));
    EXPECT_EQ(d->GetDataByIndex(0, 1), QString());
    EXPECT_EQ(d->GetDataByIndex(0, 2), QString());
    EXPECT_EQ(errorLines(*d),
              QStringList{QStringLiteral("1: Обнаружено поле, превышающее размер буфера в 16384 символов.")});
    // A value of exactly the limit is fine.
    auto ok = readText(*s, "ZRDOC|" + big.left(TFKFileData::FieldLimit) + "|x|y|\r\n");
    EXPECT_EQ(ok->Errors()->Count(), 0);
}

TEST(DataFile, WriterRejectsValuesThatCannotBeReadBackAndKeepsTheTarget) {
    auto s = loadSchema();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("keep.ZR1"));
    // Gives the target known content, so that a failed save that touched it would show.
    writeBytes(target, "KON|\r\n");
    const struct {
        QString value;
        const char* expect;
    } cases[] = {
        {QStringLiteral("a|b"), "разделитель"},
        {QStringLiteral("a\r\nb"), "перевод строки"},
        {QStringLiteral("a\nb"), "перевод строки"},
        {QString(TFKFileData::FieldLimit + 1, u'x'), "длиннее 16384"},
    };
    for (const auto& c : cases) {
        TFKFileData d(s.get());
        const int i = d.AddSectionByCaption(QStringLiteral("ZRDOC"), false);
        d.SetData(i, QStringLiteral("NUM_OSN"), c.value);
        const QString err = failureText([&] { d.SaveToFile(target); });
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.expect))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("\"NUM_OSN\""))) << err.toStdString();
        // The in-memory form refuses the same values as the file form.
        EXPECT_FALSE(failureText([&] { d.SaveToText(); }).isEmpty());
        EXPECT_EQ(readBytes(target), QByteArray("KON|\r\n"));
    }
    // The failed saves leave no second file listed beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.ZR1")});
}

TEST(DataFile, RecordOperations) {
    auto s = loadSchema();
    TFKFileData d(s.get());
    // An unknown caption returns -1 and adds nothing.
    EXPECT_EQ(d.AddSectionByCaption(QStringLiteral("NOPE"), true), -1);
    EXPECT_EQ(d.GetSectionsCount(), 0);
    const int fk = d.AddSectionByCaption(QStringLiteral("FK"), true);
    EXPECT_EQ(fk, 0);
    // Defaults, and no marker text in NORM_DOC.
    EXPECT_EQ(d.GetData(fk, QStringLiteral("VER")), QStringLiteral("TXSF01"));
    EXPECT_EQ(d.GetData(fk, QStringLiteral("NORM_DOC")), QString());
    // Field names are found whatever their letter case.
    EXPECT_EQ(d.GetData(fk, QStringLiteral("prog")), QStringLiteral("QimExchange"));
    const int kon = d.AddSectionByCaption(QStringLiteral("KON"), false);
    const int zr = d.AddSectionByCaption(QStringLiteral("ZR"), false);
    // The section added last is the current one, so these calls fill ZR and not KON.
    d.SetCurrentData(QStringLiteral("NUM_DOC"), QStringLiteral("15"));
    d.SetCurrentDataByIndex(1, QStringLiteral("01.02.2026"));
    EXPECT_EQ(d.CurrentSectionAnnotate(), QStringLiteral("Заявка № 15 от 01.02.2026"));
    // Each value ends with a separator, even when empty: ZR has six fields, so four empty ones
    // follow the date. KON has none and is written as its caption and one separator.
    EXPECT_EQ(d.SaveToText(), QByteArray("FK|TXSF01|||QimExchange|\r\nKON|\r\nZR|15|01.02.2026|||||\r\n"));
    // The valid indexes of ZR are 0 to 5, which makes 6 the first one outside.
    EXPECT_EQ(failureText([&] { d.GetDataByIndex(zr, 6); }),
              QStringLiteral("Модуль:\"FK_Definition\"; Класс:\"TFKFileData\"; Метод:\"GetDataByIndex\"\r\nСбой: \r\n"
                             "Индекс 6 вне диапазона данных в секции."));
    EXPECT_TRUE(failureText([&] { d.GetSection(3); }).endsWith(QStringLiteral("Индекс 3 вне диапазона.")));
    // An unknown field name turns into index -1 and fails in the range check.
    EXPECT_TRUE(failureText([&] {
                    d.GetData(zr, QStringLiteral("NOPE"));
                }).endsWith(QStringLiteral("Индекс -1 вне диапазона данных в секции.")));
    // Clearing empties the values but keeps the record, so the deletion below leaves two of three.
    d.ClearSection(zr);
    EXPECT_EQ(d.GetDataByIndex(zr, 0), QString());
    // Deleting KON moves ZR from index 2 to 1, so zr is stale from here on. The selection is
    // dropped rather than moved along with the record.
    d.DeleteSection(kon);
    EXPECT_EQ(d.GetSectionsCount(), 2);
    EXPECT_EQ(d.GetCurrentSectionIndex(), -1);
    EXPECT_TRUE(failureText([&] {
                    d.GetCurrentData(QStringLiteral("NUM_DOC"));
                }).endsWith(QStringLiteral("Текущая секция не выбрана.")));
}

TEST(DataFile, MissingFileAndUnknownXmlElementAreReported) {
    auto s = loadSchema();
    TFKFileData d(s.get());
    // A missing file makes the load return false and leaves an error with line -1; it does not
    // raise a failure.
    EXPECT_FALSE(d.LoadFromFile(QStringLiteral("/nonexistent/a.ZR1")));
    EXPECT_EQ(errorLines(d), QStringList{QStringLiteral("-1: Файл /nonexistent/a.ZR1 не найден.")});

    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(
        QStringLiteral("<FORMAT><KON __LINE_NUM__=\"4\"/><ZRDOC NUM_osn=\"7\"><KON/></ZRDOC><BAD/><KON/></FORMAT>")));
    // One unknown element makes the result false, yet the KON after it is still read. The KON
    // nested in ZRDOC gives no record, __LINE_NUM__ is not taken over, and NUM_osn fills NUM_OSN.
    // The load also clears the earlier missing file error.
    EXPECT_FALSE(d.LoadFromXml(doc));
    EXPECT_EQ(records(d), (QStringList{"KON@-1", "ZRDOC@-1||7|", "KON@-1"}));
    EXPECT_EQ(errorLines(d), QStringList{QStringLiteral("-1: Не разпознано имя раздела \"BAD\" в начале строки.")});
}

TEST(DataFile, SchemaChoiceIsByNameOrder) {
    QTemporaryDir dir;
    // ZRb is created before ZRa, so taking the first file created would give the wrong answer.
    for (const char* n : {"ZRb.xml", "ZRa.xml", "PP.xml", "ZR", "x.xml"})
        writeBytes(dir.filePath(QString::fromLatin1(n)), "<schema/>");
    QDir(dir.path()).mkdir(QStringLiteral("ZRdir.xml"));
    // The letters of the file extension pick the schema: "zr1" looks for names starting with ZR in
    // any letter case, and ZRa.xml comes first by name.
    EXPECT_EQ(TFKFileData::ChoiceFileSchemaByFileFK(QStringLiteral("/in/0001.zr1"), dir.path()),
              dir.path() + QStringLiteral("/ZRa.xml"));
    EXPECT_EQ(TFKFileData::ChoiceFileSchemaByFileFK(QStringLiteral("0001.PP5"), dir.path() + u'/'),
              dir.path() + QStringLiteral("/PP.xml"));
    EXPECT_EQ(TFKFileData::ChoiceFileSchemaByFileFK(QStringLiteral("0001.QQ1"), dir.path()), QString());
    EXPECT_EQ(TFKFileData::ChoiceFileSchemaByFileFK(QStringLiteral("0001.ZR1"), QStringLiteral("/nonexistent")),
              QString());
    // No folder: nothing, whatever the current folder holds.
    const QString cwd = QDir::currentPath();
    // Moves to a folder where ZRa.xml would match, so an empty folder name read as the current
    // folder would be noticed.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(TFKFileData::ChoiceFileSchemaByFileFK(QStringLiteral("0001.ZR1"), QString()), QString());
    // The current folder belongs to the whole process and this one is removed with dir, so it must
    // be restored for later tests.
    QDir::setCurrent(cwd);
}

TEST(DataFile, SchemaLoadsDataOverItself) {
    auto s = loadSchema();
    // LoadFileFK returns an object that the caller has to delete. The filter keeps 2 of the file's
    // 10 records.
    std::unique_ptr<TFKFileData> d(
        s->LoadFileFK(dataPath(QStringLiteral("0001.ZR1")), QStringLiteral("Только эти разделы=ZR")));
    EXPECT_EQ(d->GetSectionsCount(), 2);
    EXPECT_EQ(d->GetData(0, QStringLiteral("NOTE")), QStringLiteral("Аванс по договору; \"срочно\" & <важно>"));
    // A limit that is not a number fails the load, unlike 0 or -1, which still read one line.
    const QString bad = failureText([&] {
        std::unique_ptr<TFKFileData>(
            s->LoadFileFK(dataPath(QStringLiteral("0001.ZR1")), QStringLiteral("Строк от начала=abc")));
    });
    EXPECT_TRUE(bad.contains(QStringLiteral("Сбой разбора фильтра.\r\nОшибка указания параметра \"Строк от начала\".")))
        << bad.toStdString();
}

TEST(DataFile, LfOnlyAndTruncatedFixtures) {
    auto s = loadSchema();
    QTemporaryDir dir;
    const QByteArray crlf = readBytes(dataPath(QStringLiteral("0001.ZR1")));

    // The same file with LF line ends: the same records on the same lines; written back with CR LF.
    QByteArray lf = crlf;
    lf.replace("\r\n", "\n");
    const QString lfFile = dir.filePath(QStringLiteral("lf.ZR1"));
    writeBytes(lfFile, lf);
    TFKFileData a(s.get());
    ASSERT_TRUE(a.LoadFromFile(lfFile));
    EXPECT_EQ(a.Errors()->Count(), 0);
    EXPECT_EQ(a.SectionRecByIndex(9)->LineNum, 10);
    EXPECT_EQ(a.SaveToText(), crlf);
    EXPECT_EQ(readBytes(lfFile), lf);

    // Cut in the middle of the second request (line 7): the last record lacks fields.
    const qsizetype cut = crlf.indexOf("ZR|2|") + 12;
    const QString cutFile = dir.filePath(QStringLiteral("cut.ZR1"));
    writeBytes(cutFile, crlf.left(cut));
    TFKFileData b(s.get());
    ASSERT_TRUE(b.LoadFromFile(cutFile));
    EXPECT_EQ(b.GetSectionsCount(), 7);
    EXPECT_EQ(errorLines(b), QStringList{QStringLiteral("7: Число полей данных не соответствует схеме.")});
    EXPECT_EQ(b.GetDataByIndex(6, 0), QStringLiteral("2"));
    EXPECT_EQ(b.GetDataByIndex(6, 1), QString()); // "14.12.2" had no separator after it
    // The load succeeded in spite of the error; Validate is what turns it into a negative answer.
    EXPECT_FALSE(b.Validate());
    // The description is built from the record's fields, so the dropped date leaves it ending
    // after "от ".
    EXPECT_TRUE(b.Errors()->TextAsString().contains(QStringLiteral("Строка 7  ZR  Заявка № 2 от ")));
    EXPECT_EQ(readBytes(cutFile), crlf.left(cut));
}

// Records keep their values in packed blocks whose offsets are 16-bit up to
// 65,535 bytes of values and 32-bit beyond: both sides of that bound, a record
// cut short on each side, a value changed across it, and a file long enough to
// fill several arena chunks.
TEST(DataFile, ValueBlocksOnBothSidesOfTheOffsetWidth) {
    auto s = loadSchema();
    struct Case {
        const char* name;
        std::vector<int> sizes; // value lengths of one ZR record (6 fields)
        bool cut;               // the line ends after the given values
    } cases[] = {
        {"empty", {0, 0, 0, 0, 0, 0}, false},
        {"65535 bytes", {16384, 16384, 16384, 16383, 0, 0}, false},
        {"65536 bytes", {16384, 16384, 16384, 16384, 0, 0}, false},
        {"98304 bytes", {16384, 16384, 16384, 16384, 16384, 16384}, false},
        {"cut, narrow", {16384, 16384, 100}, true},
        {"cut, wide", {16384, 16384, 16384, 16384, 16384}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray line = "ZR|";
        std::vector<QByteArray> values;
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            // Each field gets its own letter, so a wrong offset shows up as foreign bytes in a
            // value.
            values.emplace_back(c.sizes[k], char('a' + k));
            line += values.back() + '|';
        }
        line += "\r\n";
        // The FK line comes first, so the tested ZR record has index 1.
        const QByteArray text = "FK|TXSF01||01.12.2026||\r\n" + line;
        auto d = readText(*s, text);
        ASSERT_EQ(d->GetSectionsCount(), 2);
        // A cut line costs one field count error, but the record still has its six fields, with
        // the missing ones empty.
        EXPECT_EQ(d->Errors()->Count(), c.cut ? 1 : 0);
        ASSERT_EQ(d->GetSectionLength(1), 6);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(d->GetDataBytes(1, k), size_t(k) < values.size() ? values[size_t(k)] : QByteArray()) << k;
        // A cut record is skipped here because saving writes separators for all six fields and
        // cannot match the shorter input.
        if (!c.cut) { EXPECT_EQ(d->SaveToText(), text); }

        // One value changed so that the record crosses the bound, then back.
        const QByteArray old4 = d->GetDataBytes(1, 4);
        // In the 65535 case field 4 grows from empty to 16,384 bytes. The total of 81,919 needs
        // wide offsets, and putting the old value back returns it to the narrow side.
        d->SetDataBytes(1, 4, QByteArray(16384, 'z'));
        d->SetDataBytes(1, 4, old4);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(d->GetDataBytes(1, k), size_t(k) < values.size() ? values[size_t(k)] : QByteArray()) << k;
    }

    // Many records of all three kinds (several MB: several 2 MiB arena chunks
    // and a record list sized from the first records), read in full and with a
    // line limit.
    QByteArray text = "FK|TXSF01||01.12.2026||\r\n";
    const int groups = 20000;
    // Each group adds a ZR, a ZRST and a ZRDOC line. The text lengths vary from 0 to 299 bytes, so
    // record sizes differ.
    for (int n = 1; n <= groups; ++n) {
        text += "ZR|" + QByteArray::number(n) + "|14.12.2026|1.00|90101020000000000610||id-" + QByteArray::number(n) +
                "|\r\nZRST|1|9010102|" + QByteArray::number(n % 1000) + ".50|" + QByteArray(n % 300, 'x') +
                "|\r\nZRDOC|01|D-" + QByteArray::number(n) + "|01.12.2026|\r\n";
    }
    ASSERT_GT(text.size(), 4 << 20); // values past 2 MiB arena chunks
    auto all = readText(*s, text);
    EXPECT_EQ(all->Errors()->Count(), 0);
    ASSERT_EQ(all->GetSectionsCount(), 1 + 3 * groups);
    // Group n starts at index 1 + 3 * (n - 1), after the single FK, so this is the ZR of group
    // 15000.
    EXPECT_EQ(all->GetDataByIndex(1 + 3 * 14999, 5), QStringLiteral("id-15000"));
    // The last index is 60,000 and its line is 60,001.
    EXPECT_EQ(all->SectionRecByIndex(3 * groups)->LineNum, 1 + 3 * groups);
    EXPECT_EQ(all->SaveToText(), text);
    auto head = readText(*s, text, QStringLiteral("Строк от начала=1000"));
    // The limit counts file lines; each line here is a record, so 1000 lines give 1000 records.
    EXPECT_EQ(head->GetSectionsCount(), 1000);
}
