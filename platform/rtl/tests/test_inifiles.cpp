/*
 * Writes ini files through TMemIniFile and TIniFile and checks both the values read back and the
 * exact bytes on disk. Each test gets its own temporary folder from the fixture; the helpers put
 * raw bytes in place or fetch them, so the file can be prepared or inspected without going through
 * the classes under test. Reading back through a fresh object matters, since the writing object
 * could answer from memory. The byte comparisons also fix the encoding, the line ends and the
 * lines that a write must leave alone.
 */
#include "rtl/CodePage.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

#include "qstring_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <memory>

using namespace rtl;

namespace {
// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with expected content, not with emptiness.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Replaces the whole content; the file is closed on return, so the bytes are there for the next
// reader. ASSERT_TRUE needs a void function and leaves only this helper: the calling test goes on
// after a failure.
void writeBytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

struct IniFiles : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    void SetUp() override {
        ResetFormatSettings();
        // Only the name is set here; the file does not exist until a test writes it.
        path = dir.filePath(QStringLiteral("t.ini"));
    }
    void TearDown() override { ResetFormatSettings(); }
};
} // namespace

// Both classes: typed values written and read back, Cyrillic names compared without regard to
// case, the file in Windows-1251.
TEST_F(IniFiles, TypedRoundTripInCp1251) {
    for (int kind = 0; kind < 2; ++kind) {
        // Without this the second round could pass on values the first round left in the file.
        QFile::remove(path);
        std::unique_ptr<TMemIniFile> ini(kind ? new TIniFile(path) : new TMemIniFile(path));
        const TDateTime d = EncodeDate(2024, 2, 29), dt = EncodeDateTime(2024, 2, 29, 13, 5, 7, 0);
        ini->WriteString(QStringLiteral("Общие"), QStringLiteral("Имя"), QStringLiteral("Значение"));
        ini->WriteInteger(QStringLiteral("Общие"), QStringLiteral("Число"), -42);
        ini->WriteBool(QStringLiteral("Общие"), QStringLiteral("Флаг"), true);
        ini->WriteFloat(QStringLiteral("Общие"), QStringLiteral("Сумма"), 12.5);
        ini->WriteDate(QStringLiteral("Даты"), QStringLiteral("День"), d);
        ini->WriteDateTime(QStringLiteral("Даты"), QStringLiteral("Момент"), dt);
        // A time is the fraction of a day: 13:05:07 is 47107 seconds of 86400, about 0.5452.
        ini->WriteTime(QStringLiteral("Даты"), QStringLiteral("Время"), dt - d);
        // The length is given because the first byte is zero; without it the array would end there
        // and be empty.
        ini->WriteBinary(QStringLiteral("Даты"), QStringLiteral("Байты"), QByteArray("\x00\xff\x10", 3));
        ini->UpdateFile();

        TMemIniFile back(path);
        EXPECT_EQ(back.ReadString(QStringLiteral("общие"), QStringLiteral("ИМЯ"), QString()), u"Значение") << kind;
        EXPECT_EQ(back.ReadInteger(QStringLiteral("ОБЩИЕ"), QStringLiteral("число"), 0), -42);
        EXPECT_TRUE(back.ReadBool(QStringLiteral("Общие"), QStringLiteral("Флаг"), false));
        EXPECT_EQ(back.ReadFloat(QStringLiteral("Общие"), QStringLiteral("Сумма"), 0), 12.5);
        EXPECT_EQ(back.ReadDate(QStringLiteral("Даты"), QStringLiteral("День"), 0), d);
        EXPECT_EQ(back.ReadDateTime(QStringLiteral("Даты"), QStringLiteral("Момент"), 0), dt);
        // The difference of two date-times carries a rounding error, so the time is compared with
        // a tolerance, unlike the dates above.
        EXPECT_NEAR(back.ReadTime(QStringLiteral("Даты"), QStringLiteral("Время"), 0), dt - d, 1e-9);
        EXPECT_EQ(back.ReadBinary(QStringLiteral("Даты"), QStringLiteral("Байты")), QByteArray("\x00\xff\x10", 3));
        EXPECT_EQ(back.ReadSections(), (QStringList{QStringLiteral("Общие"), QStringLiteral("Даты")}));
        EXPECT_EQ(back.ReadSection(QStringLiteral("Общие")).size(), 4);
        // Looking names up in another case must not hide a change of spelling: the file keeps the
        // names as they were written, with CRLF line ends.
        EXPECT_TRUE(readBytes(path).contains(StringToCp1251(QStringLiteral("[Общие]\r\nИмя=Значение\r\n"))));
    }
}

TEST_F(IniFiles, ReadersGiveTheDefaultForMissingOrBadValues) {
    // Each line is a different kind of bad value: trailing letters, text for a number, a day
    // February lacks, and nothing at all. The hex line is the exception: 0x1F is valid and reads
    // as 1 * 16 + 15 = 31.
    writeBytes(path, "[s]\r\nnum=12x\r\nhex=0x1F\r\nflt=abc\r\ndate=31.02.2024\r\nempty=\r\n");
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("num"), 7), 7);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("hex"), 7), 31);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("missing"), 7), 7);
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("s"), QStringLiteral("flt"), 1.5), 1.5);
    EXPECT_EQ(ini.ReadDate(QStringLiteral("s"), QStringLiteral("date"), 3.0), 3.0);
    EXPECT_EQ(ini.ReadDate(QStringLiteral("s"), QStringLiteral("empty"), 3.0), 3.0);
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("missing"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("s"), QStringLiteral("missing"), true));
    // A key with an empty value still exists, although reading it as a date gives the default.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("S"), QStringLiteral("EMPTY")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("s"), QStringLiteral("nope")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("S")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("t")));
}

// TMemIniFile holds changes until UpdateFile; TIniFile writes at once and reads what is on disk.
// Comments and foreign lines survive a rewrite.
TEST_F(IniFiles, UpdateTimingEraseAndDeleteKeepComments) {
    writeBytes(path, "; head\r\n[a]\r\n; about k\r\nk=1\r\n\r\n[b]\r\nx=2\r\n");
    TMemIniFile mem(path);
    mem.WriteString(QStringLiteral("a"), QStringLiteral("n"), QStringLiteral("new"));
    mem.DeleteKey(QStringLiteral("B"), QStringLiteral("X"));
    EXPECT_FALSE(readBytes(path).contains("n=new"));
    mem.UpdateFile();
    // The new key goes right after the last key of its section, before the blank line that parts
    // it from [b]. Deleting the only key of [b] leaves its header in place.
    EXPECT_EQ(readBytes(path), QByteArray("; head\r\n[a]\r\n; about k\r\nk=1\r\nn=new\r\n\r\n[b]\r\n"));

    TIniFile ini(path);
    writeBytes(path, "[a]\r\nk=\"quoted\"\r\n[c]\r\ny=3\r\n"); // changed behind its back
    // Reading takes the outer quotes off; the file keeps them, as the byte check after
    // EraseSection shows.
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("k"), QString()), u"quoted");
    ini.EraseSection(QStringLiteral("C"));
    EXPECT_EQ(readBytes(path), QByteArray("[a]\r\nk=\"quoted\"\r\n"));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("a")), QStringList{QStringLiteral("k=quoted")});

    mem.Clear();
    EXPECT_TRUE(mem.ReadSections().isEmpty());
    // Clear emptied only the object in memory. Rename with true loads the file again, which by now
    // holds just [a], so the sections this object read at the start do not come back.
    mem.Rename(path, true);
    EXPECT_EQ(mem.ReadSections(), QStringList{QStringLiteral("a")});
}

TEST_F(IniFiles, UnwritableFileRaises) {
    TIniFile ini(dir.filePath(QStringLiteral("no/such/folder/t.ini")));
    // A missing folder is no error for the constructor or for reading, which gives the default;
    // the first write raises.
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")), u"d");
    EXPECT_THROW(ini.WriteString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")), EIniFileException);
}

// What a write gives reads back the same, in the same object and in a new one on the file, or
// is refused naming the fault, and the file keeps what it held. Lines no write touched stay as
// they were read, byte for byte, in a Windows-1251 file and in one read as UTF-8 with its mark.
TEST_F(IniFiles, WritesReadBackTheSameOrAreRefused) {
    const QString s = QStringLiteral("S"), k = QStringLiteral("K");
    const struct {
        QString section, key, value;
        const char* refusal; // empty: written and read back
    } cases[] = {
        {s, k, QStringLiteral("a\r\n[Evil]\r\nx=1"), "перевод строки"},
        {s, k, QStringLiteral("a\nb"), "перевод строки"},
        {s, k, QStringLiteral("a\rb"), "перевод строки"},
        {s, QStringLiteral("a=b"), QStringLiteral("v"), "недопустимое имя ключа"},
        {s, QStringLiteral("[Evil]"), QStringLiteral("v"), "недопустимое имя ключа"},
        {s, QStringLiteral(";k"), QStringLiteral("v"), "недопустимое имя ключа"},
        {s, QString(), QStringLiteral("v"), "недопустимое имя ключа"},
        {QStringLiteral("a]b"), k, QStringLiteral("v"), "недопустимое имя раздела"},
        {QStringLiteral("a\nb"), k, QStringLiteral("v"), "перевод строки"},
        {s, k, QStringLiteral("Café/Øst"), "U+00E9"},
        {s, k, QStringLiteral("  blanks at both ends  "), ""},
        {s, k, QStringLiteral("\"in its own quotes\""), ""},
        {s, k, QStringLiteral("'single'"), ""},
        {s, k, QStringLiteral("a=b;c [d]"), ""},
        {s, k, QStringLiteral("значение"), ""},
        // names are kept without their blanks: the same key and section, not a second one
        {s, QStringLiteral(" K\t"), QStringLiteral("new"), ""},
        {QStringLiteral(" S "), k, QStringLiteral("new"), ""},
    };
    // The odd spacing and the ";x" after the value are there to be preserved: a rewrite that
    // rebuilt lines from parsed keys and values would change them.
    const QByteArray before = "; kept\r\n[S]\r\n  Other = spaced value ;x\r\nK=old\r\n";
    for (const bool mem : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE((mem ? "TMemIniFile " : "TIniFile ") + c.key.toStdString() + " " + c.value.toStdString());
            writeBytes(path, before);
            std::unique_ptr<TMemIniFile> ini(mem ? new TMemIniFile(path) : new TIniFile(path));
            if (*c.refusal) {
                try {
                    ini->WriteString(c.section, c.key, c.value);
                    ADD_FAILURE() << "written";
                } catch (const EIniFileException& e) {
                    EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.refusal))) << e.Message().toStdString();
                }
                // A refused value must not stay behind in memory either: this flush would carry it
                // to the disk.
                ini->UpdateFile();
                EXPECT_EQ(readBytes(path), before);
                continue;
            }
            ini->WriteString(c.section, c.key, c.value);
            // The writing object is asked before the flush, the fresh ones after it, so a value
            // that is right only in memory is caught.
            EXPECT_EQ(ini->ReadString(c.section, c.key, QString()), c.value);
            ini->UpdateFile();
            EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key, QString()), c.value);
            EXPECT_EQ(TMemIniFile(path).ReadString(c.section, c.key, QString()), c.value);
            EXPECT_EQ(TIniFile(path).ReadSections(), QStringList{s});
            // The check stops at "K=" because a value may be stored in another form than it was
            // given. It also shows that " K\t" replaced the old K line instead of adding a second
            // key.
            EXPECT_TRUE(readBytes(path).startsWith("; kept\r\n[S]\r\n  Other = spaced value ;x\r\nK="));
        }
    // a file read as UTF-8 with its byte order mark stays so, and takes what Windows-1251 lacks
    writeBytes(path, "\xEF\xBB\xBF[S]\r\n  Other = \xD0\xB4\xD0\xB0 \r\nK=old\r\n");
    TIniFile ini(path);
    ini.WriteString(s, k, QStringLiteral("Café/Øst"));
    // The same value was refused in the Windows-1251 file above. Here é becomes C3 A9 and Ø
    // becomes C3 98, and the blank at the end of the Other line survives.
    EXPECT_EQ(readBytes(path), QByteArray("\xEF\xBB\xBF[S]\r\n  Other = \xD0\xB4\xD0\xB0 \r\nK=Caf\xC3\xA9/\xC3\x98st\r\n"));
    EXPECT_EQ(TIniFile(path).ReadString(s, QStringLiteral("other"), QString()), QStringLiteral("да"));
    // a file of the wide profile functions (UTF-16 with its mark, either byte order) reads as
    // such and is written back so, its other lines as they were
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "UTF-16LE" : "UTF-16BE");
        const QString text = QStringLiteral("[S]\r\nOther=да\r\n");
        // A new encoder for each call, since the byte order mark is written only at the start of
        // an encoder's output; a shared one would leave it out the second time.
        const auto wide = [&](const QString& t) {
            QStringEncoder e(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                             QStringEncoder::Flag::WriteBom);
            return QByteArray(e(t));
        };
        writeBytes(path, wide(text));
        TIniFile wideIni(path);
        EXPECT_EQ(wideIni.ReadString(s, QStringLiteral("Other"), QString()), QStringLiteral("да"));
        wideIni.WriteString(s, k, QStringLiteral("Café"));
        // The expected text is encoded in one go, so a second mark before the added line, or a
        // line in another encoding, would fail here.
        EXPECT_EQ(readBytes(path), wide(text + QStringLiteral("K=Café\r\n")));
    }
}
