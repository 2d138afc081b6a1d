// Versions, number formatting, file size and version records, process start,
// the tax-field normaliser, code pages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "olecom/OleCom.h"
#include "rtl/Exception.h"
#include "support/Un_AnsiOem.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_FileInfo.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlDom.h"

using namespace zembo;

TEST(Versions, FillListAndValidateTable) {
    struct Case {
        const char* version;
        const char* parts;
    } cases[] = {{"", "0.0.0.0.0"},         {"3-", "3.0.0.0.0"},          {".5", "0.5.0.0.0"},
                 {"2.52", "2.52.0.0.0"},    {"1.2.3.4-5-6", "1.2.3.4.5"}, {"2..1", "2.0.1.0.0"},
                 {"2.52.0.8", "2.52.0.8.0"}};
    for (const auto& c : cases) {
        QStringList parts;
        FillList(parts, QString::fromLatin1(c.version));
        EXPECT_EQ(parts.join(QLatin1Char('.')), QString::fromLatin1(c.parts)) << c.version;
    }
    // The places in the format take the five parts in order, so the fifth, absent from the input,
    // shows up as "-0".
    EXPECT_EQ(ValidateVersionString(QStringLiteral("2.52.0.8"), QStringLiteral("%s.%s.%s.%s-%s")),
              QStringLiteral("2.52.0.8-0"));
    try {
        // Six places for five parts cannot be filled, and the call must fail instead of returning
        // a half-filled text.
        ValidateVersionString(QStringLiteral("1"), QStringLiteral("%s %s %s %s %s %s"));
        FAIL();
    } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QStringLiteral("Сбой функции ValidateVersionString.")); }
}

TEST(Versions, CompareForReal) {
    // Parts are compared as numbers, not as text: 10 is above 9, and 2.0 is below 10.0. Missing
    // parts count as 0, parts after the fifth are ignored, and blanks around the version do not
    // matter.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {{"2.52.0.8", "2.52.0.8", 0},
                 {"2.52", "2.52.0.0-0", 0},
                 {"2.52.0.8", "2.52.0.9", -1},
                 {"2.52.0.10", "2.52.0.9", 1},
                 {"3", "2.99.99.99", 1},
                 {"1.2.3.4-5-6", "1.2.3.4.5", 0},
                 {"", "0", 0},
                 {"2.0", "10.0", -1},
                 {" 2.1 ", "2.1", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersionEx(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result) << c.a << " " << c.b;
        // Swapping the arguments must only flip the sign, which also holds the two functions to
        // the same ordering.
        EXPECT_EQ(CompareVersion(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.result);
    }
}

TEST(Numbers, IntToFromatAndIntToSS) {
    // The arguments are the value, the base and the least width; FF is padded with zeros to four
    // digits.
    EXPECT_EQ(IntToFromat(255, 16, 4), QStringLiteral("00FF"));
    // Zero yields no digit of its own, so only the width produces zeros. A negative number behaves
    // the same way and loses its value: -5 with width 3 gives "000".
    EXPECT_EQ(IntToFromat(0, 10, 0), QString());
    EXPECT_EQ(IntToFromat(-5, 10, 3), QStringLiteral("000"));
    EXPECT_EQ(IntToFromat(35, 36, 0), QStringLiteral("Z"));
    EXPECT_EQ(IntToFromat(4095, 16, 1), QStringLiteral("FFF")); // a longer result is not cut
    // Here the width is exact: a longer result keeps only its lowest digits, so FFF becomes FF,
    // and a width of 0 leaves nothing.
    EXPECT_EQ(IntToSS(4095, 16, 2), QStringLiteral("FF"));
    EXPECT_EQ(IntToSS(255, 16, 1), QStringLiteral("F"));
    EXPECT_EQ(IntToSS(5, 2, 6), QStringLiteral("000101"));
    EXPECT_EQ(IntToSS(5, 2, 0), QString());
    // A base outside 2..36 is an error instead of an endless loop.
    EXPECT_THROW(IntToFromat(10, 1, 2), rtl::EConvertError);
    EXPECT_THROW(IntToFromat(10, 37, 2), rtl::EConvertError);
    try {
        IntToSS(10, 0, 2);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(
            rtl::MethodHeader(QStringLiteral("Un_Tools"), QString(), QStringLiteral("IntToSS"))));
    }
}

TEST(Files, ExactSizeAndVersionRecords) {
    const QString name = QDir::currentPath() + QStringLiteral("/size.bin");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'x'));
    // Closed before measuring, because bytes still in the buffer would not count towards the size
    // on disk.
    f.close();
    EXPECT_EQ(GetFileSize(name), 1000);
    // A missing file gives 0 and no error, so the size alone does not tell it from an empty file.
    EXPECT_EQ(GetFileSize(name + QStringLiteral(".missing")), 0);

    // The record is read from the library built with the program, so these values must change
    // together with its version record.
    const TFileInfo info(QStringLiteral(QIM_BIN_DIR "/libZembo70.so"));
    EXPECT_EQ(info.ProductVersion, QStringLiteral("2.52.0.8"));
    EXPECT_EQ(info.InternalName, QStringLiteral("Zembo70"));
    EXPECT_EQ(info.Translation, QStringLiteral("041904E3"));
    EXPECT_EQ(info.LegalCopyright, QStringLiteral("n/a"));
    EXPECT_GT(info.InfoSize, 0);
    // The two failures have different types: a file that cannot be opened raises EFOpenError, one
    // without a version record EStreamError.
    EXPECT_THROW(TFileInfo(name + QStringLiteral(".missing")), rtl::EFOpenError);
    try {
        TFileInfo bad(name);
        FAIL();
    } catch (const rtl::EStreamError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid version info record in file ") + name);
    }
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The record sits between other bytes, so it has to be searched for. Its Translation has four
    // digits where 041904E3 has eight, which makes the language info invalid although the record
    // itself is found.
    f.write("junk QIMVERSIONINFO1\nProductVersion=7.10\nTranslation=0419\n\nmore");
    f.close();
    try {
        TFileInfo bad(name);
        FAIL();
    } catch (const rtl::EStreamError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid language info in file ") + name);
    }
}

TEST(Files, MidasVersionCheck) {
    const QString dir = QDir::currentPath();
    // Writes a file with a version record between other bytes and returns its path. It is not a
    // loadable library, which is enough for a check that reads the record from the file.
    auto library = [&](const char* name, const QByteArray& record) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The literal is split because "E" is a hex digit and would otherwise be read as part of
        // the \x7f escape. The tail needs its length of 5 given, since it starts with a zero byte
        // that would end it at once.
        f.write(QByteArray("\x7f"
                           "ELF...") +
                record + QByteArray("\0tail", 5));
        return path;
    };
    const QString good = library("libgood.so", "QIMVERSIONINFO1\nProductVersion=7.1\nTranslation=041904E3\n\n");
    EXPECT_NO_THROW(CheckMidasFile(good));
    // 7.10 is a different version from 7.1, not another spelling of it, and a newer one is refused
    // just like any other mismatch.
    const QString newer = library("libnewer.so", "QIMVERSIONINFO1\nProductVersion=7.10\nTranslation=041904E3\n\n");
    try {
        CheckMidasFile(newer);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Библиотека: ") + newer + QStringLiteral(" версии 7.10, а необходима версия 7.1"));
    }
    EXPECT_THROW(CheckMidasFile(library("libnone.so", "no record")), rtl::EStreamError);
    // The lookup by bare name finds the dataset library this program runs with, which carries 7.1.
    EXPECT_NO_THROW(CheckMidas());
    try {
        CheckMidasLibrary(QStringLiteral("qimno-such-library"));
        // The message names midas.dll whichever library was looked for.
        FAIL();
    } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QStringLiteral("Не найдена библиотека: midas.dll")); }
}

// CheckPaxel loads the bank message module beside the program and lets it register its classes
// in the user's registry store (this test's own), so scripts create them by ProgID.
TEST(Files, PaxelIsLoadedAndRegistered) {
    ASSERT_FALSE(PaxelLibraryPath().isEmpty());
    // The class must be unknown at first, otherwise the lookup after CheckPaxel would prove
    // nothing about the registration.
    EXPECT_THROW(olecom::CLSIDFromProgID(QStringLiteral("Paxel.ED101")), olecom::EOleError);
    EXPECT_NO_THROW(CheckPaxel());
    const QString clsid = olecom::CLSIDFromProgID(QStringLiteral("Paxel.ED101"));
    EXPECT_FALSE(clsid.isEmpty());
    EXPECT_TRUE(olecom::CreateOleObject(QStringLiteral("Paxel.PacketEPD")));
    // Takes the registration back, so that the next run starts again with an unknown class.
    EXPECT_EQ(olecom::UnregisterServerLibrary(PaxelLibraryPath()), olecom::S_OK_);
}

TEST(Process, ArgumentsPassWholeAndTheFolderIsTheProgramsOwn) {
    const QString work = QDir::currentPath() + QStringLiteral("/proc");
    // A folder other than the current one, so that the script's pwd shows where the child process
    // was started.
    QDir().mkpath(work);
    const QString script = work + QStringLiteral("/show.sh");
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write("#!/bin/sh\npwd > out.txt\nfor a in \"$@\"; do echo \"[$a]\" >> out.txt; done\n");
    // Must be closed before the start: Linux refuses to execute a file that is still open for
    // writing.
    s.close();
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString longArg = QString(300, QLatin1Char('a'));
    // The quotes keep the two words together as one argument, and the 300 letters after them must
    // arrive uncut. The final true makes the call wait for the script to end, which matters
    // because its output is read right away.
    ASSERT_TRUE(ShellExecute(script, QStringLiteral("\"два слова\" ") + longArg, true));
    QFile out(work + QStringLiteral("/out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // Both sides are resolved first, since pwd may print a path without the symbolic links in it.
    EXPECT_EQ(QDir(lines[0]).canonicalPath(), QDir(work).canonicalPath());
    EXPECT_EQ(lines[1], QStringLiteral("[два слова]"));
    EXPECT_EQ(lines[2], QStringLiteral("[") + longArg + QStringLiteral("]"));
    // a bare program name: found beside the program or on the search path, run in the program's folder
    const QString bareOut = work + QStringLiteral("/bare.txt");
    // The output path is absolute because the folder the shell runs in is the very thing being
    // tested.
    ASSERT_TRUE(ShellExecute(QStringLiteral("sh"), QStringLiteral("-c \"pwd > '%1'\"").arg(bareOut), true));
    QFile bare(bareOut);
    ASSERT_TRUE(bare.open(QIODevice::ReadOnly));
    // The folder expected is that of this test's executable, not the one where sh was found.
    EXPECT_EQ(QDir(QString::fromUtf8(bare.readAll()).trimmed()).canonicalPath(),
              QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).canonicalPath());
    // A program that cannot be started is reported by false, for a bare name as for a full path,
    // and also when the call does not wait.
    EXPECT_FALSE(ShellExecute(QStringLiteral("no-such-program-qim"), QString(), true));
    EXPECT_FALSE(ShellExecute(work + QStringLiteral("/no-such-program"), QString(), true));
    EXPECT_FALSE(ShellExecute(work + QStringLiteral("/no-such-program"), QString(), false));
}

TEST(TaxFields, CheckAuthorIdEmptiesOnlyWithARealBudgetCode) {
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(QStringLiteral(
        "<PACKET><DOC AUTHOR_ID=\"0\" PI_BUDGET_CODE=\"18210102010011000110\" PAY_OKATO=\"45\" GROUND_ID=\"ТП\" "
        "TAXPERIOD=\"МС.01.2026\" GRND_DOC_NUMBER=\"1\" GRND_DOC_DATE=\"01.01.2026\" PAYTYPE_ID=\"НС\">"
        "<LINE AUTHOR_ID=\"\" PI_BUDGET_CODE=\"0000 0000\" PAY_OKATO=\"45\"/>"
        "<LINE AUTHOR_ID=\"\" PAY_OKATO=\"45\"/>"
        "<LINE AUTHOR_ID=\"01\" PI_BUDGET_CODE=\"1\" PAY_OKATO=\"45\"/>"
        "<LINE PI_BUDGET_CODE=\"1\" PAY_OKATO=\"45\"/>"
        "</DOC></PACKET>")));
    // Called on the root, it has to reach the nested elements. Only DOC changes: its author is "0"
    // and its budget code has digits other than zero. The lines stay as they are because the code
    // is all zeros, the code is missing, the author is "01", or there is no author attribute.
    Check_Author_Id(doc.documentElement());
    // Fields are set to empty and not removed, the budget code itself is kept, and no attribute is
    // added where there was none.
    EXPECT_EQ(doc.documentElement().xml(),
              QStringLiteral(
                  "<PACKET><DOC AUTHOR_ID=\"\" PI_BUDGET_CODE=\"18210102010011000110\" PAY_OKATO=\"\" GROUND_ID=\"\" "
                  "TAXPERIOD=\"\" GRND_DOC_NUMBER=\"\" GRND_DOC_DATE=\"\" PAYTYPE_ID=\"\">"
                  "<LINE AUTHOR_ID=\"\" PI_BUDGET_CODE=\"0000 0000\" PAY_OKATO=\"45\"/>"
                  "<LINE AUTHOR_ID=\"\" PAY_OKATO=\"45\"/>"
                  "<LINE AUTHOR_ID=\"01\" PI_BUDGET_CODE=\"1\" PAY_OKATO=\"45\"/>"
                  "<LINE PI_BUDGET_CODE=\"1\" PAY_OKATO=\"45\"/>"
                  "</DOC></PACKET>"));
}

TEST(CodePages, AnsiOemKnownPairs) {
    // The OEM form of a character is the ANSI character whose CP1251 byte is
    // the character's CP866 byte: "А" is 80 in CP866, and 80 in CP1251 is "Ђ".
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"А", u"Ђ"}, {u"П", u"Џ"}, {u"р", u"а"}, {u"Ё", u"р"}, {u"я", u"п"}, {u"№", u"ь"}, {u"a 1", u"a 1"},
    };
    for (auto [ansi, oem] : pairs) {
        // The result is still Unicode text, with each character replaced by its counterpart: "П"
        // is 8F in CP866, and 8F in CP1251 is "Џ". Characters of the ASCII range are the same in
        // both pages and stay unchanged.
        EXPECT_EQ(AnsiToOem(QString::fromUtf16(ansi)), QString::fromUtf16(oem));
        EXPECT_EQ(OemToAnsi(QString::fromUtf16(oem)), QString::fromUtf16(ansi));
    }
    const QString text = QStringLiteral("Привет, мир");
    EXPECT_EQ(OemToAnsi(AnsiToOem(text)), text);
    EXPECT_EQ(AnsiToOem(QString()), QString());
}

TEST(Network, HostNames) {
    // Only checks that there is an address, because localhost may resolve differently from one
    // machine to another.
    EXPECT_EQ(GetIPFromHost(QStringLiteral("localhost")).isEmpty(), false);
    // An empty name gives an empty address and no error.
    EXPECT_EQ(GetIPFromHost(QString()), QString());
}
