// File tooling: the working-copy archive, the property parser and change
// scripts, and the batch runs over a folder tree.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestUtil.h"
#include "rtl/Base64.h"
#include "rtl/CodePage.h"
#include "rtl/FileWrite.h"
#include "config/ConfigSupport.h"
#include "config/ExchConfigClasses.h"
#include "config/Form_ConfigEditorDeveloper.h"
#include "config/PropertyParser.h"
#include "config/SysUtilsEx.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

void ReplaceInFile(const QString& path, const QByteArray& from, const QByteArray& to) {
    QByteArray bytes = ReadBytes(path);
    ASSERT_TRUE(bytes.contains(from));
    WriteBytes(path, bytes.replace(from, to));
}

QString ValueOf(const QString& file, const QString& caption) {
    TConfig c;
    c.LoadFromFile(file);
    TCfgItem* item = c.ItemOfCaptionOrID(caption);
    return item ? item->Value() : QStringLiteral("<none>");
}

} // namespace

// ---------------------------------------------------------------- archive

TEST(ConfigArchive, StoreCheckRestoreScenario) {
    QTemporaryDir tmp;
    const QString cfg = tmp.filePath("Выгрузка.cfg");
    const QString arh = tmp.filePath("FormatCfg.Arh");
    WriteBytes(cfg, ReadBytes(DataPath("corpus/written.cfg")));

    EXPECT_EQ(CheckFormatCfgArh(cfg, false), -1);
    EXPECT_EQ(CheckFormatCfgArh(cfg, true), 0);
    ExpectGolden(DataPath("archive/FormatCfg.Arh"), ReadBytes(arh));
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 0);

    // Line ends alone do not count.
    ReplaceInFile(cfg, "\r\n", "\n");
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 0);
    ReplaceInFile(cfg, "</ROOT>\n", "</ROOT>");
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 0);

    // A value changed outside the editor, and the structure changed too.
    ReplaceInFile(cfg, "value=\"XML\"", "value=\"TXT\"");
    ReplaceInFile(cfg, "</ROOT>", "<NODE name=\"Новый\" type=\"0\" value=\"n\"/></ROOT>");
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 1);
    RestoreFormatCfgArh(cfg);
    EXPECT_EQ(ValueOf(cfg, "Формат"), QStringLiteral("XML")); // value back
    EXPECT_EQ(ValueOf(cfg, "Новый"), QStringLiteral("n"));    // structure kept
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 0);              // the entry now holds the restored text

    // A fresh client compares with the archive file again.
    TConfigArchive fresh;
    fresh.LoadFromFile(arh);
    EXPECT_TRUE(fresh.CheckChangesCfgFile(cfg));

    // The file deleted: restore writes the archived copy back whole.
    const QByteArray archived =
        FromCp1251(rtl::Base64Decode(ReadBytes(arh).mid(ReadBytes(arh).indexOf("copy=\"") + 6).split('"').first()))
            .toUtf8();
    QFile::remove(cfg);
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), -3);
    EXPECT_EQ(CheckFormatCfgArh(cfg, true), -3);
    TConfigArchive other; // the in-memory entry was replaced by the restore; read the file's
    other.LoadFromFile(arh);
    ASSERT_TRUE(other.RestoreCfgFile(cfg));
    EXPECT_EQ(ReadBytes(cfg), archived);
    EXPECT_EQ(ReadBytes(cfg), ReadBytes(DataPath("corpus/written.cfg")));

    EXPECT_EQ(CheckFormatCfgArh(tmp.filePath("нет.cfg"), false), -2);
    WriteBytes(tmp.filePath("другой.cfg"), "<ROOT/>");
    EXPECT_EQ(CheckFormatCfgArh(tmp.filePath("другой.cfg"), false), -4);
    EXPECT_EQ(GetCfgArh(tmp.filePath("другой.cfg")), nullptr);
    EXPECT_NE(GetCfgArh(cfg), nullptr);
}

TEST(ConfigArchive, RestoreKeepsValuesTheFileNoLongerOffers) {
    QTemporaryDir tmp;
    const QString cfg = tmp.filePath("a.cfg");
    WriteBytes(cfg, ReadBytes(DataPath("corpus/written.cfg")));
    ASSERT_EQ(CheckFormatCfgArh(cfg, true), 0);
    // The list no longer offers the archived value "XML"; the type of another item changed.
    ReplaceInFile(cfg, "value=\"XML\"", "value=\"TXT\"");
    ReplaceInFile(cfg, "TXT&amp;0x13;&amp;0x10;XML", "TXT&amp;0x13;&amp;0x10;CSV");
    ReplaceInFile(cfg, "type=\"1\" note=\"\" value=\"Да\"", "type=\"7\" note=\"\" value=\"01.01.2026\"");
    RestoreFormatCfgArh(cfg);
    EXPECT_EQ(ValueOf(cfg, "Формат"), QStringLiteral("TXT"));
    EXPECT_EQ(ValueOf(cfg, "Переходить в архив после выгрузки"), QStringLiteral("01.01.2026"));
    EXPECT_EQ(ValueOf(cfg, "dirout"), QStringLiteral("C:\\Exchange\\Out"));
}

// A configuration with characters Windows-1251 lacks: the working copy keeps them whole, a
// change in those characters alone is seen, and restoring gives them back.
TEST(ConfigArchive, CharactersOutsideTheCodePageAreKeptWhole) {
    QTemporaryDir tmp;
    const QString cfg = tmp.filePath("a.cfg");
    WriteBytes(cfg, ReadBytes(DataPath("corpus/written.cfg")));
    ReplaceInFile(cfg, "value=\"C:\\Exchange\\Out\"", "value=\"/srv/обмен/Café/Øst\"");
    ASSERT_EQ(CheckFormatCfgArh(cfg, true), 0);
    ReplaceInFile(cfg, "Café/Øst", "Cafè/Ost");
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 1);
    RestoreFormatCfgArh(cfg);
    EXPECT_EQ(ValueOf(cfg, "dirout"), QStringLiteral("/srv/обмен/Café/Øst"));
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 0);
    // read again from the archive file by another instance
    TConfigArchive reread;
    reread.LoadFromFile(tmp.filePath("FormatCfg.Arh"));
    ASSERT_EQ(reread.Count(), 1);
    EXPECT_TRUE(reread.GetItem(0)->StoredXml().contains(QStringLiteral("/srv/обмен/Café/Øst")));
}

// A configuration written in Windows-1251 and saying so in its XML declaration: the working
// copy reads it in that code page (a change in a Cyrillic letter alone is seen, restoring gives
// the letters back), and a deleted file is written again in the code page it declares.
TEST(ConfigArchive, FileInItsDeclaredCodePageIsKeptWhole) {
    QTemporaryDir tmp;
    const QString cfg = tmp.filePath("a.cfg");
    const QByteArray original = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" +
                                ToCp1251(QString::fromUtf8(ReadBytes(DataPath("corpus/written.cfg"))));
    WriteBytes(cfg, original);
    ASSERT_EQ(ValueOf(cfg, "Переходить в архив после выгрузки"), QStringLiteral("Да"));
    ASSERT_EQ(CheckFormatCfgArh(cfg, true), 0);
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 0);
    ReplaceInFile(cfg, ToCp1251(QStringLiteral("value=\"Да\"")), ToCp1251(QStringLiteral("value=\"Не\"")));
    EXPECT_EQ(CheckFormatCfgArh(cfg, false), 1);
    RestoreFormatCfgArh(cfg);
    EXPECT_EQ(ValueOf(cfg, "Переходить в архив после выгрузки"), QStringLiteral("Да"));

    QFile::remove(cfg);
    TConfigArchive other;
    other.LoadFromFile(tmp.filePath("FormatCfg.Arh"));
    ASSERT_TRUE(other.RestoreCfgFile(cfg));
    EXPECT_EQ(ReadBytes(cfg), original);
}

// Two configurations whose names differ only in letter case (of the name or of the extension),
// side by side on a file system that tells them apart, keep a working copy each.
TEST(ConfigArchive, NamesDifferingInCaseKeepTheirOwnCopies) {
    for (const char* other : {"Bank.cfg", "bank.CFG"}) {
        SCOPED_TRACE(other);
        QTemporaryDir tmp;
        const QString lower = tmp.filePath("bank.cfg"), upper = tmp.filePath(QString::fromUtf8(other));
        WriteBytes(lower, ReadBytes(DataPath("corpus/written.cfg")));
        WriteBytes(upper, ReadBytes(DataPath("corpus/written.cfg")));
        ReplaceInFile(upper, "value=\"C:\\Exchange\\Out\"", "value=\"/upper\"");
        ASSERT_EQ(CheckFormatCfgArh(lower, true), 0);
        EXPECT_EQ(CheckFormatCfgArh(upper, false), -4) << "no copy of the other file yet";
        ASSERT_EQ(CheckFormatCfgArh(upper, true), 0);
        ReplaceInFile(lower, "value=\"C:\\Exchange\\Out\"", "value=\"/changed\"");
        ReplaceInFile(upper, "value=\"/upper\"", "value=\"/changed\"");
        RestoreFormatCfgArh(lower);
        RestoreFormatCfgArh(upper);
        EXPECT_EQ(ValueOf(lower, "dirout"), QStringLiteral("C:\\Exchange\\Out"));
        EXPECT_EQ(ValueOf(upper, "dirout"), QStringLiteral("/upper"));
        // and so in the archive file another instance reads
        TConfigArchive reread;
        reread.LoadFromFile(tmp.filePath("FormatCfg.Arh"));
        EXPECT_EQ(reread.Count(), 2);
    }
}

// Entries are named by the configuration's base name and found without
// regard to letter case, so two files differing only in their extension
// share one entry. An entry "x" that another client wrote serves "x.cfg" and
// "X.cfg"; entries of the full file name this program wrote before are still
// read, and the next copy of the file replaces them by one named "x".
TEST(ConfigArchive, KeysAndOlderForm) {
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a.cfg");
    const QString a2 = tmp.filePath("a.cfg2");
    WriteBytes(a, "<ROOT Version=\"2.0\"><NODE name=\"X\" type=\"0\" value=\"1\"/></ROOT>");
    WriteBytes(a2, "<ROOT Version=\"2.0\"><NODE name=\"X\" type=\"0\" value=\"2\"/></ROOT>");
    ASSERT_EQ(CheckFormatCfgArh(a, true), 0);
    EXPECT_EQ(CheckFormatCfgArh(a2, false), 1) << "the entry of a.cfg serves a.cfg2";
    ASSERT_EQ(CheckFormatCfgArh(a2, true), 0);
    EXPECT_EQ(CheckFormatCfgArh(a, false), 1);
    EXPECT_EQ(ConfigArchive().Count(), 1);
    const QString arh = tmp.filePath("FormatCfg.Arh");
    EXPECT_TRUE(ReadBytes(arh).startsWith("<ROOT><NODE name=\"a\" copy=\"")) << ReadBytes(arh).toStdString();

    // another client's archive: an entry "y" for the file of either letter case
    const QByteArray copy = "<ROOT Version=\"2.0\"><NODE name=\"X\" type=\"0\" value=\"y\"/></ROOT>\r\n";
    const QByteArray entry = "<ROOT><NODE name=\"y\" copy=\"" + rtl::Base64Encode(copy) + "\"/></ROOT>";
    struct Case {
        const char* file;
        const char* entry;
    } cases[] = {{"y.cfg", "y"}, {"Y.cfg", "y"}, {"Y.cfg", "Y.CFG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir other;
        const QString y = other.filePath(QString::fromUtf8(c.file));
        WriteBytes(y, copy);
        QByteArray archive = entry;
        WriteBytes(other.filePath("FormatCfg.Arh"), archive.replace("name=\"y\"", QByteArray("name=\"") + c.entry + '"'));
        EXPECT_EQ(CheckFormatCfgArh(y, false), 0);
        ASSERT_NE(GetCfgArh(y), nullptr);
        // the file stored again: one entry, named by the base name
        ASSERT_EQ(CheckFormatCfgArh(y, true), 0);
        EXPECT_EQ(ConfigArchive().Count(), 1);
        EXPECT_EQ(ConfigArchive().GetItem(0)->GetName(), QFileInfo(y).completeBaseName());
        TConfigArchive reread;
        reread.LoadFromFile(other.filePath("FormatCfg.Arh"));
        ASSERT_EQ(reread.Count(), 1);
        EXPECT_EQ(reread.GetItem(0)->GetName(), QFileInfo(y).completeBaseName());
    }

    // an archive with both forms of one name: the base name wins, the old entry goes at the next store
    {
        QTemporaryDir both;
        const QString z = both.filePath("z.cfg");
        WriteBytes(z, copy);
        const QByteArray stale = "<ROOT Version=\"2.0\"><NODE name=\"X\" type=\"0\" value=\"stale\"/></ROOT>";
        WriteBytes(both.filePath("FormatCfg.Arh"), "<ROOT><NODE name=\"z.cfg\" copy=\"" + rtl::Base64Encode(stale) +
                                                       "\"/><NODE name=\"Z\" copy=\"" + rtl::Base64Encode(copy) +
                                                       "\"/></ROOT>");
        EXPECT_EQ(CheckFormatCfgArh(z, false), 0);
        ASSERT_EQ(CheckFormatCfgArh(z, true), 0);
        TConfigArchive reread;
        reread.LoadFromFile(both.filePath("FormatCfg.Arh"));
        ASSERT_EQ(reread.Count(), 1);
        EXPECT_EQ(reread.GetItem(0)->GetName(), QStringLiteral("z"));
    }

    QTemporaryDir old;
    const QString b = old.filePath("B.cfg");
    WriteBytes(b, "<ROOT><NODE name=\"X\" type=\"0\" value=\"new\"/></ROOT>");
    WriteBytes(old.filePath("FormatCfg.Arh"),
               "<ROOT><NODE name=\"b\"><ROOT><NODE name=\"X\" type=\"0\" value=\"old\"/></ROOT></NODE>"
               "<NODE name=\"empty\" copy=\"\"/><NODE name=\"nothing\" copy=\"====\"/></ROOT>");
    EXPECT_EQ(CheckFormatCfgArh(b, false), 1);
    EXPECT_EQ(ConfigArchive().Count(), 1);
    RestoreFormatCfgArh(b);
    EXPECT_EQ(ValueOf(b, "X"), QStringLiteral("old"));

    WriteBytes(old.filePath("FormatCfg.Arh"), "<ROOT><NODE");
    EXPECT_TRUE(ErrorOf([&] { CheckFormatCfgArh(b, false); }).startsWith("Ошибка при считывании файла: "));
}

// A configuration, its archive and a restored copy that cannot be written
// raise with the reason and the file's name (a full device here).
TEST(ConfigArchive, WritesThatFailSayWhyAndWhere) {
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a.cfg");
    WriteBytes(a, "<ROOT><NODE name=\"A\" type=\"0\" value=\"1\"/></ROOT>");
    TConfig config;
    config.LoadFromFile(a);
    TConfigArchive archive;
    ASSERT_TRUE(archive.SaveCfgFile(a));
    const QString full = tmp.filePath("full");
    ASSERT_TRUE(QFile::link("/dev/full", full));
    const QString expected = rtl::FileWriteErrorText(full, ENOSPC);
    EXPECT_EQ(ErrorOf([&] { config.SaveToFile(full); }), expected);
    EXPECT_EQ(ErrorOf([&] { archive.SaveToFile(full); }), expected);
    TConfigArchiveItem copy;
    copy.LoadOldValuesFromFile(a);
    EXPECT_EQ(ErrorOf([&] { copy.SaveOldValuesToFile(full); }), expected);
}

// A writer re-reads the archive under its lock: what another client stored
// in the meantime is kept.
TEST(ConfigArchive, ConcurrentWritersKeepEachOthersCopies) {
    QTemporaryDir tmp;
    const QString a = tmp.filePath("a.cfg");
    const QString b = tmp.filePath("b.cfg");
    WriteBytes(a, "<ROOT><NODE name=\"A\" type=\"0\" value=\"1\"/></ROOT>");
    WriteBytes(b, "<ROOT><NODE name=\"B\" type=\"0\" value=\"2\"/></ROOT>");
    ASSERT_EQ(CheckFormatCfgArh(a, true), 0);
    // Another instance stores b into the same archive file.
    TConfigArchive another;
    another.LoadFromFile(TConfigArchive::FileNameArhiveFromFileNameCfg(b));
    ASSERT_TRUE(another.SaveCfgFile(b));
    another.SaveToFile();
    // This instance stores a again: b's copy survives.
    WriteBytes(a, "<ROOT><NODE name=\"A\" type=\"0\" value=\"3\"/></ROOT>");
    ASSERT_EQ(CheckFormatCfgArh(a, true), 0);
    TConfigArchive check;
    check.LoadFromFile(TConfigArchive::FileNameArhiveFromFileNameCfg(a));
    EXPECT_EQ(check.Count(), 2);
    EXPECT_GE(check.IndexOfFileName(b), 0);
    EXPECT_FALSE(check.CheckChangesCfgFile(a));

    // A folder the user may not write to: a clear error at once, the file untouched.
    QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!QFileInfo(tmp.path()).isWritable()) {
        const QByteArray before = ReadBytes(TConfigArchive::FileNameArhiveFromFileNameCfg(a));
        EXPECT_TRUE(ErrorOf([&] { CheckFormatCfgArh(a, true); }).startsWith("Нет доступа к архиву рабочих настроек: "));
        EXPECT_EQ(ReadBytes(TConfigArchive::FileNameArhiveFromFileNameCfg(a)), before);
    }
    QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// ---------------------------------------------------------------- property parser

TEST(PropertyParser, LinesTopicsAndBlocks) {
    const QStringList lines = {
        "  ; comment", "",        "Top = 1",       "name=a=b>c", "block> ignored", "line 1",   "",
        "; kept",      ".",       "object Frame1", "  Width=10", "  Inner",        "    X= 2", "  end",
        "END",         "[ one ]", "P=3",           "END",        "[two]",          "Q=4",
    };
    TStringPropertyParser parser(&lines);
    QStringList seen;
    parser.OnProperty = [&](TStringPropertyParser* p, const QString& n, const QString& v) {
        EXPECT_GE(p->CurrentIndex(), 0);
        seen << "P:" + n + "=" + v;
    };
    parser.OnTopicStart = [&](TStringPropertyParser*, const QString& t) { seen << "S:" + t; };
    parser.OnTopicEnd = [&](TStringPropertyParser*, const QString& t) { seen << "E:" + t; };
    parser.Parse();
    EXPECT_EQ(seen, QStringList({"P:TOP= 1", "P:NAME=a=b>c", "P:BLOCK=line 1\r\n\r\n; kept", "S:FRAME1", "P:WIDTH=10",
                                 "S:INNER", "P:X= 2", "E:INNER", "E:FRAME1", "S:ONE", "P:P=3", "E:ONE", "S:TWO",
                                 "P:Q=4", "E:TWO"}));
    EXPECT_EQ(parser.CurrentIndex(), -1);
    EXPECT_EQ(parser.DeliveryCount(), 0);
}

TEST(PropertyParser, NestedTopicsFromHandlersAndErrors) {
    const QStringList lines = {"items=", "a=1", "b=2", "end", "after=3", "unclosed>", "x", "y"};
    TStringPropertyParser parser(&lines);
    QStringList seen;
    parser.OnProperty = [&](TStringPropertyParser* p, const QString& n, const QString& v) {
        seen << n + "=" + v;
        if (n == "ITEMS") {
            p->OnTopicStart = [&seen](TStringPropertyParser* q, const QString& t) {
                seen << "start " + t;
                q->OnProperty = [&seen](TStringPropertyParser*, const QString& n2, const QString& v2) {
                    seen << "inner " + n2 + "=" + v2;
                };
            };
            p->ParseTopic("LIST");
        }
    };
    parser.Parse();
    EXPECT_EQ(seen, QStringList({"ITEMS=", "start LIST", "inner A=1", "inner B=2", "AFTER=3", "UNCLOSED=x\r\ny"}));

    TStringPropertyParser lone(&lines);
    const QString error = ErrorOf([&] { lone.ParseTopic("X"); });
    EXPECT_TRUE(error.endsWith("Нельзя вызывать ParseTopic не из разбора свойства.")) << error.toStdString();
    EXPECT_TRUE(
        error.startsWith("Модуль: \"PropertyParser\", Класс: \"TStringPropertyParser\", Метод: \"ParseTopic\"."));

    // A failure deep inside carries one header per routine it passed (topics add none).
    const QStringList nested = {"OBJECT A", "OBJECT B", "bad=1", "END", "END"};
    TStringPropertyParser failing(&nested);
    failing.OnProperty = [](TStringPropertyParser*, const QString&, const QString&) {
        throw std::runtime_error("boom");
    };
    const QString deep = ErrorOf([&] { failing.Parse(); });
    EXPECT_EQ(deep.count("Модуль: \"PropertyParser\""), 4) << deep.toStdString();
    EXPECT_TRUE(deep.endsWith("boom"));
}

// Any depth of topics: 20,000 plain lines open 20,000 nested bare topics, and a change script
// of them runs, in the stack of one call; every topic opened is ended, innermost first.
TEST(PropertyParser, DeepTopicsNeedNoDeepStack) {
    QStringList lines;
    for (int i = 0; i < 20000; ++i) lines << QStringLiteral("line %1").arg(i);
    TStringPropertyParser parser(&lines);
    int started = 0, ended = 0;
    QString last;
    parser.OnTopicStart = [&](TStringPropertyParser*, const QString&) { ++started; };
    parser.OnTopicEnd = [&](TStringPropertyParser*, const QString& t) {
        if (++ended == 1) last = t;
    };
    parser.Parse();
    EXPECT_EQ(started, 20000);
    EXPECT_EQ(ended, 20000);
    EXPECT_EQ(last, QStringLiteral("LINE 19999"));
    EXPECT_EQ(parser.DeliveryCount(), 0);

    QTemporaryDir tmp;
    const QString script = tmp.filePath("many.script");
    WriteBytes(script, lines.join(QStringLiteral("\r\n")).toUtf8());
    TConfig config;
    config.LoadFromFile(DataPath("corpus/written.cfg"));
    QStringList unmatched;
    EXPECT_TRUE(config.RunScript(script, &unmatched));
}

// ---------------------------------------------------------------- change scripts

TEST(ChangeScript, CommandsOnOneConfiguration) {
    QTemporaryDir tmp;
    const QString script = tmp.filePath("s.script");
    TConfig c;
    c.LoadFromFile(DataPath("corpus/written.cfg"));
    WriteBytes(
        script,
        ToCp1251(QStringLiteral(
            "[DEL]\nNAME=\n[SET]\nNAME=\nVALUE=lost\nNAME= Формат\nVALUE=lost\nNAME=формат\nVALUE=TXT\nRUN=SetDefault\n"
            "NAME=Нет такого\nVALUE=x\n[DEL]\nNAME=grp\n[SET]\nNAME=Статусы\nVALUE=9\n"
            "NAME=dirout\nNOTE>\nстрока 1\nстрока 2\n.\nPARAMLIST>\nA\nB")));
    ASSERT_TRUE(c.RunScript(script));
    TCfgItem* fmt = c.ItemOfCaption("Формат");
    EXPECT_EQ(fmt->Value(), QStringLiteral("TXT"));
    EXPECT_EQ(fmt->GetDefaultValue(), QStringLiteral("TXT"));
    EXPECT_EQ(c.ItemOfCaptionOrID("grp"), nullptr);
    EXPECT_EQ(c.ItemOfCaption("Статусы"), nullptr);
    TCfgItem* dir = c.ItemOfCaptionOrID("DirOut");
    EXPECT_EQ(dir->Note(), QStringLiteral("строка 1\r\nстрока 2"));
    EXPECT_EQ(dir->GetParamList(), QStringLiteral("A\r\nB"));
    EXPECT_TRUE(c.IsChanges());
    EXPECT_EQ(c.Items()->Count(), 5); // the empty NAME deleted nothing
    EXPECT_EQ(c.ItemOfCaption("Переходить в архив после выгрузки")->Value(), QStringLiteral("Да"));
    EXPECT_FALSE(c.RunScript(tmp.filePath("missing.script")));
}

// The batch run of a change script over a three-level folder tree, with the
// script saved in the code page of old editors and in UTF-8 (with and without
// a byte order mark): the same files come out. Names that found nothing in a
// file are logged with the file.
TEST(ConfigBatch, ChangeScriptOverFolderTree) {
    const QByteArray cp1251 = ReadBytes(DataPath("change.script"));
    const QByteArray utf8 = rtl::Cp1251ToString(cp1251).toUtf8();
    const struct {
        const char* name;
        QByteArray bytes;
    } encodings[] = {{"cp1251", cp1251}, {"utf-8", utf8}, {"utf-8 bom", QByteArray("\xEF\xBB\xBF") + utf8}};
    for (const auto& enc : encodings) {
        SCOPED_TRACE(enc.name);
        QTemporaryDir tmp;
        const QString root = tmp.filePath("cfgs");
        CopyTree(DataPath("tree"), root);
        const QString script = tmp.filePath("изменение_конфигов.script");
        WriteBytes(script, enc.bytes);
        const QByteArray untouched = ReadBytes(root + "/level1/untouched.cfg");
        const QByteArray conflicted = ReadBytes(root + "/level1/level2/conflicted.cfg");

        QStringList log, unmatched;
        const TBatchResult r = BatchRunChangeScript(root, script, [&](const QString& l) {
            (l.startsWith(QStringLiteral("Параметр ")) ? unmatched : log) << l;
        });
        EXPECT_TRUE(r.Done);
        EXPECT_EQ(r.Found, 6);
        EXPECT_EQ(r.Rewritten, 4);
        EXPECT_EQ(r.Skipped, 1);
        const QString dir = root + u'/';
        EXPECT_EQ(log, QStringList({
                           "Поиск файлов...",
                           "Изменение cfg файлов...",
                           "Обновлен файл конфигурации: \"" + dir + "top.cfg\".",
                           "Обновлен файл конфигурации: \"" + dir + "level1/one.cfg\".",
                           "Пропущен файл с конфликтом слияния: \"" + dir + "level1/level2/conflicted.cfg\".",
                           "Обновлен файл конфигурации: \"" + dir + "level1/level2/two.cfg\".",
                           "Обновлен файл конфигурации: \"" + dir + "level1/level2/level3/three.cfg\".",
                           "Операция завершена.",
                       }))
            << log.join(u'\n').toStdString();
        // The file with none of the script's parameters names each of them once.
        const QString other = dir + "level1/untouched.cfg";
        QStringList forOther;
        for (const QString& l : unmatched)
            if (l.endsWith("\"" + other + "\".")) forOther << l.section(u'"', 1, 1);
        EXPECT_EQ(forOther, QStringList({"Каталог выгрузки", "Формат", "Группа", "Статусы"}))
            << unmatched.join(u'\n').toStdString();
        for (const char* rel : {"top.cfg", "level1/one.cfg", "level1/level2/two.cfg", "level1/level2/level3/three.cfg"})
            ExpectGolden(DataPath(QStringLiteral("tree_expected/") + rel),
                         ReadBytes(root + u'/' + QString::fromUtf8(rel)));
        EXPECT_EQ(ReadBytes(other), untouched); // nothing to change: not rewritten
        EXPECT_EQ(ReadBytes(root + "/level1/level2/conflicted.cfg"), conflicted);
    }
}

TEST(ConfigBatch, DefaultsRunAndRefusals) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath("cfgs");
    CopyTree(DataPath("tree"), root);
    QStringList log;
    auto logger = [&](const QString& l) { log << l; };
    TBatchResult r = BatchSetDefaults(root, logger);
    EXPECT_EQ(r.Rewritten, 5);
    EXPECT_EQ(TConfig().LoadFromFile(root + "/level1/one.cfg"), 0);
    TConfig one;
    one.LoadFromFile(root + "/level1/one.cfg");
    EXPECT_EQ(one.ItemOfCaption("Статусы")->GetDefaultValue(), QStringLiteral("1"));
    log.clear();
    r = BatchSetDefaults(root, logger); // nothing changes a second time
    EXPECT_EQ(r.Rewritten, 0);

    log.clear();
    r = BatchSetDefaults("  ", logger);
    EXPECT_FALSE(r.Done);
    EXPECT_EQ(log, QStringList({"Не указан каталог конфигурационных файлов.", "Операция завершена."}));

    log.clear();
    const QString missing = tmp.filePath("нет.script");
    r = BatchRunChangeScript(root, missing, logger);
    EXPECT_EQ(log, QStringList({"Файл скрипта \"" + missing + "\" не найден.", "Операция завершена."}));

    QDir().mkpath(tmp.filePath("empty"));
    log.clear();
    BatchSetDefaults(tmp.filePath("empty"), logger);
    EXPECT_EQ(log, QStringList({"Поиск файлов...", "Изменение cfg файлов...", "Операция завершена."}));

    // A malformed file ends the run under the handler's header; files before it stay written.
    WriteBytes(root + "/level1/level2/level3/bad.cfg", "<ROOT><NODE");
    log.clear();
    const QString error = ErrorOf([&] { BatchRunChangeScript(root, DataPath("change.script"), logger); });
    EXPECT_TRUE(error.startsWith("Модуль: \"Form_ConfigEditorDeveloper\", Класс: \"TConfigEditorDeveloperForm\", "
                                 "Метод: \"bbCfgScriptRunClick\"."));
    EXPECT_TRUE(error.contains("bad.cfg"));
    EXPECT_EQ(log.last(), QStringLiteral("Операция завершена."));

    EXPECT_EQ(DefaultChangeScriptFile("/x/y"), QStringLiteral("/x/y/изменение_конфигов.script"));
    EXPECT_EQ(CheckEndSlashToString(""), QString());
    EXPECT_EQ(CheckEndSlashToString("a\\"), QStringLiteral("a\\"));
}
