// The configuration model: the .cfg corpus, flat view, saving, lookups,
// value transfer, defaults, snapshots, the item text form, malformed files.
#include <QDir>
#include <functional>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestUtil.h"
#include "config/ConfigSupport.h"
#include "config/ExchConfigClasses.h"
#include "QimLib/Kandri.h"
#include "rtl/StringList.h"
#include "xmldom/XmlDom.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The item comes back unattached and owned by the caller; the tests hand it to a list with
// Items()->Add, which takes the ownership, so later access goes through the list. Without an id
// argument the id is left empty.
std::unique_ptr<TCfgItem> MakeItem(const QString& caption, TXMLType type, const QString& value,
                                   const QString& id = QString()) {
    auto item = std::make_unique<TCfgItem>();
    item->SetCaption(caption);
    item->SetItemType(type);
    item->SetValue(value);
    item->SetId(id);
    return item;
}

} // namespace

// Every form of the corpus: load -> flat view golden -> save -> bytes golden;
// a second load/save of the saved file gives the same bytes.
TEST(ConfigCorpus, LoadFlattenSaveMatchesGoldens) {
    // The flat view puts real dates in place of some date items, so the dates must be held for the
    // whole test; with the calendar's own day the .flat goldens would differ from one day to the
    // next.
    DatesScope dates;
    QTemporaryDir tmp;
    const QStringList names = QDir(DataPath("corpus")).entryList({QStringLiteral("*.cfg")}, QDir::Files, QDir::Name);
    // An empty or missing folder gives an empty list, and the loop below would then pass without
    // having compared a single file.
    ASSERT_GE(names.size(), 8);
    for (const QString& name : names) {
        // These two groups cannot make the round trip: a file with merge conflicts throws in the
        // default load mode, and a configuration of a newer format is refused by SaveToFile.
        if (name.startsWith(QLatin1String("conflict")) || name.startsWith(QLatin1String("newer"))) continue;
        SCOPED_TRACE(name.toStdString());
        // Cuts the four characters of ".cfg", so "dates.cfg" is compared with golden/dates.flat
        // and golden/dates.cfg.
        const QString base = name.left(name.size() - 4);
        TConfig config;
        config.LoadFromFile(DataPath("corpus/" + name));
        EXPECT_FALSE(config.IsChanges());
        QStringList flat;
        config.ValuesToStrings(flat);
        ExpectGolden(DataPath("corpus/golden/" + base + ".flat"), FlatText(flat));
        const QString out = tmp.filePath(name);
        config.SaveToFile(out);
        // Saving raises the version of the object as well as of the file: legacy.cfg loads with an
        // empty version and still has to read "2.0" here.
        EXPECT_EQ(config.Version(), QStringLiteral("2.0"));
        const QByteArray saved = ReadBytes(out);
        ExpectGolden(DataPath("corpus/golden/" + base + ".cfg"), saved);

        // A separate object reads the saved file, so nothing left in the first one can hide a
        // loss. It then writes over the same file, which is why the bytes to compare with were
        // read before this point.
        TConfig again;
        again.LoadFromFile(out);
        QStringList flat2;
        again.ValuesToStrings(flat2);
        EXPECT_EQ(flat, flat2);
        again.SaveToFile(out);
        EXPECT_EQ(saved, ReadBytes(out));
    }
}

// The file form is written straight from the model; it must be what the DOM
// gives for the same configuration (SaveToXml, then the document's bytes).
TEST(ConfigCorpus, DirectFormEqualsDomForm) {
    const QStringList names = QDir(DataPath("corpus")).entryList({QStringLiteral("*.cfg")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        TConfig c;
        // Editor mode lets the conflict files through, so no name is skipped here. conflict2.cfg
        // loads with no items at all and so reaches the empty-configuration branch of the last
        // check.
        c.LoadFromFile(DataPath("corpus/" + name), TCfgLoadMode::Editor);
        // Odd but legal content: a parameter named like a fixed attribute, control
        // and non-BMP characters, an empty configuration.
        if (c.Items()->Count() > 0) {
            TCfgItem* first = c.Items()->GetItem(0);
            first->SetParamValue("value", "замена\r\nзначения");
            // Both writers have to escape the tab, the markup characters and the two kinds of
            // quotes alike. QString holds U+1F600 as two UTF-16 units, which must leave as one
            // UTF-8 character.
            first->SetParamValue("zz:extra", "\t<&>\"' \U0001F600");
            first->SetNote("a\rb\nc");
        }
        xmldom::Document doc;
        c.SaveToXml(doc);
        EXPECT_EQ(doc.saveBytes().toStdString(), c.ToFileBytes().toStdString());
        // GetXml gives an empty string for a configuration without items, while the document still
        // has its root element, so the expected text of that case is spelled out.
        EXPECT_EQ(doc.xml(), c.Items()->Count() ? c.GetXml() : QStringLiteral("<ROOT Version=\"2.0\"/>\r\n"));
    }
    // XML 1.0 has no way to carry U+0001, and a space cannot stand in an attribute name. The
    // direct writer has to throw on both, as its output could not be read back.
    TConfig bad;
    bad.Items()->Add(MakeItem("x", ciString, QStringLiteral("a") + QChar(1)));
    EXPECT_THROW(bad.ToFileBytes(), std::exception);
    TConfig badName;
    badName.Items()->Add(MakeItem("x", ciString, "v"));
    badName.Items()->GetItem(0)->SetParamValue("bad name", "1");
    EXPECT_THROW(badName.ToFileBytes(), std::exception);
}

TEST(ConfigCorpus, ReaderTolerances) {
    TConfig c;
    c.LoadFromFile(DataPath("corpus/legacy.cfg"));
    EXPECT_EQ(c.Version(), QString());
    // -2 means that there is no version, here an empty one; a version of blanks gives the same in
    // VersionsAndNewerFormatRefused. There 0 is the same format and 1 a newer one.
    EXPECT_EQ(c.CompareConfigVersion(), -2);
    TCfgItem* fmt = c.ItemOfCaption(QStringLiteral("формат файла"));
    ASSERT_TRUE(fmt);
    // The parameter keeps its comma form under "list", while GetParamList turns it into lines with
    // CR LF after each one, the last included: "TXT,XML" becomes "TXT\r\nXML\r\n".
    EXPECT_EQ(fmt->GetParamValue("list"), QStringLiteral("TXT,XML"));
    EXPECT_EQ(fmt->GetParamList(), QStringLiteral("TXT\r\nXML\r\n"));
    EXPECT_EQ(c.ItemOfCaption("Заметка")->Note(),
              QStringLiteral("первая\r\nстрока\r\nвторая\r\nстрока\r\nтретья, с запятой\r\n"));
    EXPECT_EQ(c.ItemOfCaption("Оба")->Note(), QStringLiteral("новая\r\nзаметка"));
    EXPECT_EQ(c.ItemOfCaption("Оба2")->Note(), QStringLiteral("сначала comment"));
    EXPECT_EQ(c.ItemOfCaption("Один пробел")->Note(), QStringLiteral("раз\r\nдва\r\n"));
    EXPECT_EQ(c.ItemOfCaption("Пустая")->Note(), QStringLiteral("\r\n"));

    TConfig u;
    u.LoadFromFile(DataPath("corpus/unknown.cfg"));
    TCfgItem* p = u.ItemOfCaptionOrID("p1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Caption(), QStringLiteral("Параметр"));
    // Parameter names are case-sensitive, so "Name" is kept as a parameter of its own and does not
    // replace the caption, which comes from "name".
    EXPECT_EQ(p->GetParamValue("Name"), QStringLiteral("Другое имя"));
    EXPECT_EQ(p->GetParamValue("x-extra"), QStringLiteral("1\r\n2"));
    // "list" then an explicit "listex": the later attribute replaces the value in place.
    TCfgItem* l = u.ItemOfCaption("список");
    EXPECT_EQ(l->GetParamList(), QStringLiteral("А\r\nБ\r\nВ\r\n"));
    EXPECT_EQ(l->ParameterCount(), 2);

    TConfig ind;
    ind.LoadFromFile(DataPath("corpus/indented.cfg"));
    EXPECT_EQ(ind.Items()->Count(), 2);
    EXPECT_EQ(ind.ItemOfCaption("Нижний")->Level(), 2);
    EXPECT_EQ(ind.CompareConfigVersion(), -1);

    TConfig m;
    m.LoadFromFile(DataPath("corpus/multiline.cfg"));
    EXPECT_EQ(m.ItemOfCaption("Текст")->Value(), QStringLiteral("строка1\r\nстрока2"));
    EXPECT_EQ(m.ItemOfCaption("Перевод")->Value(), QStringLiteral("a\r\nb")); // a lone LF comes back as CR LF
    EXPECT_EQ(m.ItemOfCaption("Спецсимволы")->Value(), QStringLiteral("<a> & \"b\" 'c'"));
}

TEST(ConfigCorpus, MergeConflicts) {
    TConfig c;
    const QString one = DataPath("corpus/conflict1.cfg");
    const QString two = DataPath("corpus/conflict2.cfg");
    // Readers outside the editor get an error, never a half-merged configuration.
    EXPECT_TRUE(ErrorOf([&] { c.LoadFromFile(one); }).contains("конфликта слияния"));
    EXPECT_TRUE(ErrorOf([&] { c.LoadFromFile(two); }).contains(two));
    // The editor reads the HEAD side of one block, nothing of several.
    EXPECT_EQ(c.LoadFromFile(one, TCfgLoadMode::Editor), 1);
    EXPECT_EQ(c.ItemOfCaption("Вариант")->Value(), QStringLiteral("наш"));
    // A load replaces what the object held: the item read from conflict1.cfg is gone. The result
    // is the number of conflict blocks, so a caller can tell this empty configuration from a file
    // that is simply empty.
    EXPECT_EQ(c.LoadFromFile(two, TCfgLoadMode::Editor), 2);
    EXPECT_EQ(c.Items()->Count(), 0);

    QString head, other;
    EXPECT_EQ(FileCfgIsGitConflict(one, &head, &other, false), 1);
    EXPECT_EQ(head, QStringLiteral("<ROOT Version=\"2.0\"><NODE name=\"Вариант\" type=\"0\" value=\"наш\"/></ROOT>"));
    EXPECT_EQ(other, QStringLiteral("<ROOT Version=\"2.0\"><NODE name=\"Вариант\" type=\"0\" value=\"их\"/></ROOT>"));
    // With the last argument true the blocks are counted but the two sides are not handed out;
    // head, filled by the call before, has to come back empty and not keep its old text.
    EXPECT_EQ(FileCfgIsGitConflict(one, &head, &other, true), 1);
    EXPECT_TRUE(head.isEmpty());
    EXPECT_EQ(FileCfgIsGitConflict(DataPath("malformed/latemarker.cfg"), &head, &other, false), 0);
    EXPECT_EQ(FileCfgIsGitConflict(DataPath("corpus/nothing-here.cfg"), &head, &other, false), 0);
}

TEST(ConfigCorpus, MissingFile) {
    TConfig c;
    const QString missing = DataPath("corpus/nothing-here.cfg");
    EXPECT_TRUE(ErrorOf([&] { c.LoadFromFile(missing); }).contains(missing));
    // For the editor a missing file is a new, empty configuration: no error, 0 conflicts, and the
    // file name is remembered all the same.
    EXPECT_EQ(c.LoadFromFile(missing, TCfgLoadMode::Editor), 0);
    EXPECT_EQ(c.Items()->Count(), 0);
    EXPECT_EQ(c.FileName(), missing);
}

// Malformed files fail with a message naming the file and are never written.
TEST(ConfigCorpus, MalformedFilesFailClearly) {
    const QStringList names = QDir(DataPath("malformed")).entryList({QStringLiteral("*.cfg")}, QDir::Files);
    ASSERT_GE(names.size(), 7);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = DataPath("malformed/" + name);
        const QByteArray before = ReadBytes(path);
        TConfig c;
        const QString error = ErrorOf([&] { c.LoadFromFile(path); });
        // The path directly follows the fixed prefix, so the message tells which file failed even
        // when many are loaded in a row.
        EXPECT_TRUE(error.startsWith(QStringLiteral("Ошибка при считывании файла: ") + path)) << error.toStdString();
        EXPECT_EQ(before, ReadBytes(path));
    }
    TConfig c;
    EXPECT_TRUE(ErrorOf([&] { c.LoadFromFile(DataPath("malformed/badtype.cfg")); }).contains("строка"));
    EXPECT_TRUE(ErrorOf([&] { c.LoadFromFile(DataPath("malformed/comment.cfg")); }).contains("#comment"));
    // Text given to SetXml has no file behind it, so the message is a fixed one without a path,
    // and the whole of it is compared.
    EXPECT_EQ(ErrorOf([&] { c.SetXml(QStringLiteral("<ROOT><NODE")); }),
              QStringLiteral("Ошибка при загрузке текста Xml"));
}

TEST(ConfigModel, VersionsAndNewerFormatRefused) {
    QTemporaryDir tmp;
    TConfig c;
    c.LoadFromFile(DataPath("corpus/newer.cfg"));
    EXPECT_EQ(c.CompareConfigVersion(), 1);
    const QString out = tmp.filePath("newer.cfg");
    EXPECT_TRUE(ErrorOf([&] { c.SaveToFile(out); }).contains("3.1"));
    EXPECT_FALSE(QFileInfo::exists(out));
    c.SetVersion("2.0.0.0");
    EXPECT_EQ(c.CompareConfigVersion(), 0);
    c.SetVersion(" ");
    EXPECT_EQ(c.CompareConfigVersion(), -2);
}

TEST(ConfigModel, EscapesAndCommaText) {
    struct Case {
        QString text, xml;
    };
    const Case cases[] = {
        {"a\r\nb", "a&0x13;&0x10;b"},
        {"a\rb\nc", "a\rb\nc"},
        {"\r\n\r\n", "&0x13;&0x10;&0x13;&0x10;"},
        {"", ""},
    };
    // Only the CR LF pair becomes a marker; a lone CR or LF passes unchanged. The markers are
    // plain text of this format and not XML character references, so an XML parser does not decode
    // them.
    for (const Case& k : cases) EXPECT_EQ(StrToStrXml(k.text), k.xml) << k.text.toStdString();
    EXPECT_EQ(StrXmlToStr("a&0x13;&0x10;b"), QStringLiteral("a\r\nb"));
    // On the way back a lone LF becomes CR LF, with no look at the character before it. Text that
    // already holds a real CR LF therefore gains a second CR, as the next check shows.
    EXPECT_EQ(StrXmlToStr("a\nb"), QStringLiteral("a\r\nb"));
    EXPECT_EQ(StrXmlToStr("a\r\nb"), QStringLiteral("a\r\r\nb"));

    // A line is quoted when it holds a space, a comma or a quote, and an inner quote is doubled.
    // The empty last line shows only as the trailing comma, which CommaTextToLines reads back as
    // an empty line.
    EXPECT_EQ(LinesToCommaText({"a", "b c", "d\"e", "f,g", ""}), QStringLiteral("a,\"b c\",\"d\"\"e\",\"f,g\","));
    // One empty line has to be written as a pair of quotes, because an empty text already stands
    // for no lines at all.
    EXPECT_EQ(LinesToCommaText({""}), QStringLiteral("\"\""));
    EXPECT_EQ(LinesToCommaText({}), QString());
    // Quotes have a meaning only at the start of a part: in d""e they stay as they are, while
    // "x""y" gives x"y. Spaces around a part are dropped, and a space between two parts separates
    // them like a comma.
    EXPECT_EQ(CommaTextToLines("  a , \"b c\",d\"\"e,\"x\"\"y\""), QStringList({"a", "b c", "d\"\"e", "x\"y"}));
    EXPECT_EQ(CommaTextToLines("a b"), QStringList({"a", "b"}));
    EXPECT_EQ(CommaTextToLines("a,"), QStringList({"a", ""}));
    EXPECT_EQ(CommaTextToLines("\"unterminated"), QStringList({"unterminated"}));
    EXPECT_EQ(CommaTextToLines(""), QStringList());
}

TEST(ConfigModel, FlatViewDatesAndIds) {
    DatesScope dates;
    TConfig c;
    c.LoadFromFile(DataPath("corpus/dates.cfg"));
    rtl::TStringList list;
    list.Add("keep");
    c.ValuesToStrings(list); // appends, as the shell reads it
    QStringList flat;
    for (int i = 0; i < list.Count(); ++i) flat << list[i];
    EXPECT_EQ(flat, QStringList({"keep", "Дата хранимая=01.02.2020", "Дата операционная=15.03.2026",
                                 "Дата сегодня=14.12.2026", "Дата иная=03.04.2021", "Не дата=05.06.2022"}));
    EXPECT_EQ(c.ItemOfCaption("Дата иная")->GetModeDataValue(), 0);

    // Without an installed source: the session's operating date and the runtime's clock.
    SetCfgDates(nullptr);
    const rtl::TDateTime saved = qimlib::Work_Date;
    // The two sources get different days, so an item that reads the wrong one shows up. Work_Date
    // is global to the process, hence the saved copy that is put back before the checks.
    qimlib::Work_Date = rtl::EncodeDate(2025, 1, 2);
    // One minute before midnight: the time has to be cut off and not rounded, so the day stays
    // 07.06.2024.
    rtl::SetClock([] { return rtl::EncodeDateTime(2024, 6, 7, 23, 59, 0, 0); });
    QStringList session;
    c.ValuesToStrings(session);
    rtl::SetClock(nullptr);
    qimlib::Work_Date = saved;
    // Row 0 is the stored date, which depends on neither source; rows 1 and 2 are the operating
    // date and today's.
    EXPECT_EQ(session.mid(1, 2), QStringList({"Дата операционная=02.01.2025", "Дата сегодня=07.06.2024"}));
    // no login yet: no operating date, never the calendar's day zero (30.12.1899)
    qimlib::Work_Date = 0;
    session.clear();
    c.ValuesToStrings(session);
    qimlib::Work_Date = saved;
    EXPECT_EQ(session.at(1), QStringLiteral("Дата операционная="));

    TConfig w;
    w.LoadFromFile(DataPath("corpus/written.cfg"));
    TCfgItem* dir = w.ItemOfCaptionOrID("dirout");
    ASSERT_TRUE(dir);
    // The same item is found by its id and by its caption, in any letter case. ItemOfCaption looks
    // at captions alone, so the id gives null there.
    EXPECT_EQ(dir, w.ItemOfCaptionOrID("КАТАЛОГ ВЫГРУЗКИ"));
    EXPECT_EQ(w.ItemOfCaption("dirout"), nullptr);
    EXPECT_EQ(w.ItemOfCaption("статусы")->GetParent(), w.ItemOfCaptionOrID("grp"));
}

TEST(ConfigModel, UpdateValuesRules) {
    struct Case {
        TXMLType target;
        TXMLType source;
        QString value;
        bool taken;
    };
    // String, file and folder targets take text from other types here, while boolean, date and
    // script targets refuse a source of another type. A list target takes a value found in its own
    // list without regard to case: "xml" passes because of "XML" and is stored as "xml", but
    // "JSON" is refused.
    const Case cases[] = {
        {ciBoolean, ciString, "Да", false},  {ciString, ciBoolean, "Да", true},
        {ciFile, ciString, "/x", true},      {ciDir, ciDate, "01.01.2020", true},
        {ciDate, ciString, "x", false},      {ciDate, ciDate, "02.02.2020", true},
        {ciScript, ciReference, "r", false}, {ciReference, ciReference, "r", true},
        {ciList, ciString, "xml", true},     {ciList, ciString, "JSON", false},
    };
    for (const Case& k : cases) {
        TConfig target, source;
        auto t = MakeItem("Параметр", k.target, "old");
        // The list is set on targets of all types, yet it limits only the list ones: the string
        // target still takes "Да", which is not in it.
        t->SetParamList("TXT\r\nXML\r\n");
        target.Items()->Add(std::move(t));
        source.Items()->Add(MakeItem("ПАРАМЕТР", k.source, k.value));
        // The snapshot is taken before the transfer, and UpdateValues must leave it alone, or
        // RestoreValues could no longer bring "old" back.
        target.StoreValues();
        target.UpdateValues(&source);
        TCfgItem* item = target.Items()->GetItem(0);
        EXPECT_EQ(item->Value(), k.taken ? k.value : QStringLiteral("old")) << int(k.target) << "<-" << int(k.source);
        EXPECT_EQ(item->StoredValue(), QStringLiteral("old"));
    }
    // Matching by identifier first; sub-items visited whether or not their parent matched.
    TConfig target, source;
    target.Items()->Add(MakeItem("Новое имя", ciString, "", "K1"));
    auto orphan = MakeItem("Нет в цели", ciString, "z");
    orphan->Items()->Add(MakeItem("Вложенный", ciString, "deep"));
    source.Items()->Add(MakeItem("Старое имя", ciString, "v1", "k1"));
    source.Items()->Add(std::move(orphan));
    // The target's sub-item lies under a parent that matches another source item, and still gets
    // "deep" from under the unmatched one: items are paired by id or caption and not by their
    // place in the tree.
    target.Items()->GetItem(0)->Items()->Add(MakeItem("вложенный", ciString, ""));
    target.UpdateValues(&source);
    EXPECT_EQ(target.ItemOfCaption("Новое имя")->Value(), QStringLiteral("v1"));
    EXPECT_EQ(target.ItemOfCaption("Вложенный")->Value(), QStringLiteral("deep"));
}

TEST(ConfigModel, SnapshotsDefaultsAndXml) {
    TConfig c;
    EXPECT_EQ(c.GetXml(), QString());
    EXPECT_FALSE(c.IsChanges());
    EXPECT_EQ(c.Version(), QStringLiteral("2.0"));
    c.LoadFromFile(DataPath("corpus/written.cfg"));
    EXPECT_TRUE(c.DefaultValuesExists());
    TCfgItem* fmt = c.ItemOfCaption("Формат");
    fmt->SetValue("TXT2");
    EXPECT_TRUE(fmt->IsChange());
    EXPECT_TRUE(c.IsChanges());
    // Puts back the values in the existing items, so fmt stays usable: it goes from "XML" to
    // "TXT2" and back to "XML".
    c.RestoreValues();
    EXPECT_EQ(fmt->Value(), QStringLiteral("XML"));
    EXPECT_FALSE(c.IsChanges());

    c.DefaultValuesLoad();
    EXPECT_EQ(fmt->Value(), QStringLiteral("TXT"));
    EXPECT_EQ(c.ItemOfCaption("Функция")->Value(), QStringLiteral("Unload")); // no default: kept
    // The current value becomes the default, also for an item that had none; the new parameter is
    // appended after the existing ones, so the order of the others in the file does not change.
    c.DefaultValuesSave();
    EXPECT_EQ(c.ItemOfCaption("Функция")->GetDefaultValue(), QStringLiteral("Unload"));
    EXPECT_EQ(c.ItemOfCaption("Функция")->Parameter(c.ItemOfCaption("Функция")->ParameterCount() - 1)->Name,
              QStringLiteral("default"));

    c.Restore(); // back to the snapshot text
    EXPECT_FALSE(c.IsChanges());
    // Restore builds the configuration from the snapshot text, so the item is looked up again here
    // and not reached through fmt, which was taken before.
    EXPECT_EQ(c.ItemOfCaption("Формат")->Value(), QStringLiteral("XML"));

    TConfig copy;
    copy.Assign(&c);
    EXPECT_EQ(copy.GetXml(), c.GetXml());
    // Assign carries the snapshot over together with the contents, so the copy judges its changes
    // against the same starting point.
    EXPECT_EQ(copy.StoredXml(), c.StoredXml());
}

TEST(ConfigModel, ItemParametersAndFlags) {
    TCfgItem item;
    EXPECT_FALSE(item.GetParamScriptEdit());
    // The flags are ordinary parameters holding "Да" or "Нет", so they can also be set as text. A
    // missing one reads as false, as the check before this shows.
    item.SetParamScriptEdit(true);
    item.SetParamScriptFullExch(false);
    item.SetParamRelative(true);
    EXPECT_EQ(item.GetParamValue("paramscriptedit"), QStringLiteral("Да"));
    EXPECT_EQ(item.GetParamValue("paramscriptfullexch"), QStringLiteral("Нет"));
    item.SetParamValue("relative", "да"); // only the exact text reads true
    EXPECT_FALSE(item.GetRelative());
    item.SetModeDataValue(2);
    EXPECT_EQ(item.GetModeDataValue(), 2);
    // Modes run from 0 to 2. A number outside that range and a text that is no number both read as
    // 0, while the leading space in " 1" is tolerated.
    for (const char* text : {"3", "x", "", " 1"}) {
        item.SetParamValue("modedatavalue", text);
        EXPECT_EQ(item.GetModeDataValue(), QString(text) == " 1" ? 1 : 0) << text;
    }
    EXPECT_EQ(item.ParamIndexOfCaption("Relative"), -1);
    EXPECT_EQ(TCfgItem::BooleanListText(), QStringLiteral("Да\r\nНет"));
    // A date value counts days, so 0.75 is 18:00; the time is dropped, and day and month are
    // padded to two digits.
    EXPECT_EQ(TCfgItem::FormatDateValue(rtl::EncodeDate(2026, 1, 5) + 0.75), QStringLiteral("05.01.2026"));
}

TEST(ConfigModel, TreeOperations) {
    TConfig c;
    c.LoadFromFile(DataPath("corpus/deep.cfg"));
    TCfgItem* l6 = c.ItemOfCaptionOrID("six");
    ASSERT_TRUE(l6);
    // Levels count from 0 at the top, so the sixth one is 5. Once L3 is moved to the top level
    // further down, the same item is at 3.
    EXPECT_EQ(l6->Level(), 5);
    TCfgItem* l3 = c.ItemOfCaption("L3");
    TCfgItem* l3b = c.ItemOfCaption("L3b");
    EXPECT_EQ(l3->Index(), 0);
    EXPECT_TRUE(l3->Shift(1));
    EXPECT_EQ(l3->Index(), 1);
    EXPECT_FALSE(l3->Shift(1));
    EXPECT_FALSE(l3->Shift(2));
    // L3b stands first after the shift of L3, so it can still go down one place, which puts the
    // two back in their starting order. A shift past the end returns false and moves nothing.
    EXPECT_TRUE(l3b->Shift(1));

    std::unique_ptr<TCfgItem> clone = c.ItemOfCaption("L1")->Clone();
    EXPECT_EQ(clone->OwnerList(), nullptr);
    EXPECT_EQ(clone->Items()->GetItem(0)->Items()->Count(), 2);

    // Delete on an item unlinks it and passes the ownership to the caller, with its whole subtree,
    // so "six" can no longer be found either. On an item without a list it returns null.
    std::unique_ptr<TCfgItem> taken = l3->Delete();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->OwnerList(), nullptr);
    EXPECT_EQ(taken->Index(), -1);
    EXPECT_FALSE(taken->Delete());
    EXPECT_EQ(c.ItemOfCaptionOrID("six"), nullptr);
    c.Items()->Add(std::move(taken));
    EXPECT_EQ(c.ItemOfCaptionOrID("six")->Level(), 3);

    // Visible rows: top level plus sub-items of expanded rows.
    EXPECT_EQ(c.ShowCount(), 3);
    // The top level is L1, M1, L3. Expanding L1 puts L2 at index 1 and moves M1 to 2; L2 itself is
    // still collapsed, so its own sub-item adds no row.
    c.ItemOfCaption("L1")->SetExpanded(true);
    EXPECT_EQ(c.ShowCount(), 4);
    EXPECT_EQ(c.IndexOfShowItem(c.ItemOfCaption("L2")), 1);
    EXPECT_EQ(c.IndexOfShowItem(c.ItemOfCaption("M1")), 2);

    rtl::TStringList rows;
    rows.Add("old 1");
    // Prepare appends: the row already there plus four visible items make 5, and the first item is
    // at index 1. Update, called below, replaces the rows, so "old 1" is gone and 3 remain.
    c.Prepare(rows);
    EXPECT_EQ(rows.Count(), 5);
    EXPECT_EQ(rows.Objects(1), c.Items()->GetItem(0));
    c.ItemOfCaption("L1")->SetExpanded(false);
    c.Update(rows);
    ASSERT_EQ(rows.Count(), 3);
    EXPECT_EQ(rows[0], QStringLiteral("L1"));
    EXPECT_EQ(rows.Objects(2), c.ItemOfCaption("L3"));

    int visited = 0;
    c.ForEach(nullptr, [&](TConfig* sender, TCfgItem*, void*) {
        EXPECT_EQ(sender, &c);
        ++visited;
    });
    EXPECT_EQ(visited, 3); // top level only
}

// A lookup by caption or id gives the first item in pre-order that carries
// it, whatever changed since the last lookup: captions and ids set, items
// added, inserted before, moved, taken out, cleared, copied in.
TEST(ConfigModel, LookupsByNameFollowEveryChange) {
    TConfig c;
    c.LoadFromXml(QStringLiteral(
        "<ROOT Version=\"2.0\"><NODE name=\"Группа\" type=\"0\" value=\"\" id=\"g\">"
        "<NODE name=\"Каталог\" type=\"0\" value=\"1\" id=\"dir\"/><NODE name=\"Статус\" type=\"0\" value=\"2\"/>"
        "</NODE><NODE name=\"Итог\" type=\"0\" value=\"3\" id=\"sum\"/></ROOT>"));
    // A plain search of the tree, used as the reference for the lookups. It compares the item
    // itself before its sub-items, which gives pre-order, and expects the key already in upper
    // case.
    const std::function<TCfgItem*(TCfgItemList*, const QString&)> walk = [&](TCfgItemList* l, const QString& key) {
        for (const auto& owned : *l) {
            TCfgItem* i = owned.get();
            if (i->Caption().toUpper() == key || i->Id().toUpper() == key) return i;
            if (TCfgItem* found = walk(i->Items(), key)) return found;
        }
        // The cast is needed because the lambda's return type is deduced: a bare nullptr would not
        // agree with the TCfgItem* of the other returns.
        return static_cast<TCfgItem*>(nullptr);
    };
    // The keys include some that match nothing at first and an empty one. The empty key finds the
    // first item lacking a caption or an id, at the start "Статус", which has no id.
    const QStringList keys = {QStringLiteral("группа"), QStringLiteral("DIR"), QStringLiteral("каталог"),
                              QStringLiteral("статус"), QStringLiteral("итог"), QStringLiteral("sum"),
                              QStringLiteral("новый"), QStringLiteral("x"), QString()};
    const auto item = [&](const char* caption) { return c.ItemOfCaption(QString::fromUtf8(caption)); };
    // The steps build on each other and must keep their order: "taken out" needs the "Новый" that
    // "caption set" made, and clearing the sub-items of "Группа" lets the "каталог" added earlier
    // at the top level become the first match.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"nothing", [] {}},
        {"caption set", [&] { item("Статус")->SetCaption(QStringLiteral("Новый")); }},
        {"id set", [&] { item("Итог")->SetId(QStringLiteral("x")); }},
        {"id taken by an earlier item", [&] { item("Группа")->SetId(QStringLiteral("X")); }},
        {"added", [&] { c.Items()->Add(MakeItem(QStringLiteral("каталог"), ciString, QString(), QStringLiteral("n"))); }},
        {"inserted before", [&] { c.Items()->Insert(0, MakeItem(QStringLiteral("ИТОГ"), ciString, QString())); }},
        {"moved", [&] { c.Items()->Exchange(0, 1); }},
        {"shifted", [&] { item("Каталог")->Shift(1); }},
        {"taken out", [&] { (void)item("Новый")->Delete(); }},
        {"deleted", [&] { c.Items()->Delete(1); }},
        {"sub-items cleared", [&] { item("Группа")->Items()->Clear(); }},
        {"copied in", [&] {
             TConfig other;
             other.LoadFromXml(QStringLiteral("<ROOT Version=\"2.0\"><NODE name=\"Статус\" type=\"0\" value=\"\" "
                                              "id=\"dir\"/></ROOT>"));
             // The source configuration dies at the end of this step, so a lookup that still led
             // to one of its items would return a dangling pointer.
             c.Assign(&other);
         }},
        {"emptied", [&] { c.Clear(); }},
    };
    for (const auto& ch : changes) {
        // Fills whatever the lookups may remember, so that each change meets remembered answers
        // and has to make the outdated ones disappear.
        for (const QString& k : keys) (void)c.ItemOfCaptionOrID(k); // the lookups before the change
        ch.change();
        for (const QString& k : keys)
            EXPECT_EQ(c.ItemOfCaptionOrID(k), walk(c.Items(), k.toUpper())) << ch.what << ": " << k.toStdString();
    }
}

TEST(ConfigModel, ExtractDirPath) {
    TCfgItem item;
    // Backslashes become slashes and the file name is dropped, leaving "sub/" under the
    // configuration's folder. In the next two values the last part is a folder name, so it is kept
    // and no slash is added.
    item.SetValue("sub\\file.txt");
    EXPECT_EQ(item.ExtractDirPath("/data/cfg/a.cfg"), QStringLiteral("/data/cfg/sub/"));
    item.SetValue("../out");
    EXPECT_EQ(item.ExtractDirPath("/data/cfg/a.cfg"), QStringLiteral("/data/out"));
    item.SetValue("/abs/dir");
    EXPECT_EQ(item.ExtractDirPath("/data/cfg/a.cfg"), QStringLiteral("/abs/dir"));
    item.SetValue("");
    EXPECT_EQ(item.ExtractDirPath("/data/cfg/a.cfg"), QStringLiteral("/data/cfg/"));
    // a legacy value with a drive part is absolute: kept, never put under the configuration's folder
    TConfig legacy;
    legacy.LoadFromFile(DataPath("corpus/legacy.cfg"));
    TCfgItem* out = legacy.ItemOfCaption(QStringLiteral("Папка выгрузки"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ExtractDirPath("/data/cfg/a.cfg"), QStringLiteral("C:/Exchange/Out"));
    item.SetValue("D:\\Exchange\\in.txt");
    EXPECT_EQ(item.ExtractDirPath("/data/cfg/a.cfg"), QStringLiteral("D:/Exchange/"));
}

TEST(ConfigItemText, FormAndRoundTrip) {
    TCfgItem simple;
    simple.SetCaption("Простой");
    simple.SetValue("не переносится");
    // The text form leaves the value out, and the item is still complete: TextValid does not
    // depend on it.
    EXPECT_EQ(simple.GetAsString(),
              QStringLiteral("item=start\r\ncaption=Простой\r\nnote=\r\nid=\r\ntype=0\r\nitem=end"));
    EXPECT_TRUE(simple.TextValid());

    TConfig c;
    c.LoadFromFile(DataPath("corpus/written.cfg"));
    TCfgItem* grp = c.ItemOfCaptionOrID("Grp");
    // The form holds one field to a line, so a line break inside a parameter has to be written as
    // the marker, or "2" would be read as a line of its own.
    grp->SetParamValue("x", "1\r\n2");
    const QString text = grp->GetAsString();
    EXPECT_TRUE(text.contains(QStringLiteral("note=Две строки&0x13;&0x10;вторая строка\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("parameter=start\r\nname=x\r\nvalue=1&0x13;&0x10;2\r\nparameter=end")));
    TCfgItem back;
    back.SetAsString(text);
    EXPECT_TRUE(back.TextValid());
    EXPECT_EQ(back.GetAsString(), text);
    EXPECT_EQ(back.Note(), grp->Note());
    EXPECT_EQ(back.Items()->Count(), 2);
    EXPECT_EQ(back.Items()->GetItem(1)->ItemType(), ciScript);
    // The script sub-item comes back with its type but without a value, since values are not part
    // of this form.
    EXPECT_EQ(back.Items()->GetItem(1)->Value(), QString());

    struct Case {
        const char* what;
        QString text;
    };
    // Removes just the closing line of the outer item, the least that can be lost when a text is
    // cut short.
    const QString cut = text.left(text.lastIndexOf(QStringLiteral("\r\nitem=end")));
    const Case refused[] = {
        {"last line cut", cut},
        {"value at item level", QStringLiteral("item=start\r\ncaption=A\r\nvalue=1\r\nitem=end")},
        {"no start", QStringLiteral("caption=A\r\nitem=end")},
        {"blank", QStringLiteral("  \r\n")},
    };
    for (const Case& k : refused) {
        TCfgItem item;
        // An incomplete text does not throw; the caller learns of it from TextValid and has to ask
        // before using the item.
        item.SetAsString(k.text);
        EXPECT_FALSE(item.TextValid()) << k.what;
    }
    // Nesting deeper than a file can hold is no complete item (and no stack overflow).
    QString deep = QStringLiteral("item=start\r\ncaption=A\r\n");
    // Each round opens one more sub-item and closes none, so a reader that called itself for each
    // level would go 100000 calls deep.
    for (int i = 0; i < 100000; ++i) deep += QStringLiteral("subitems=start\r\nsubitem=start\r\n");
    TCfgItem tooDeep;
    tooDeep.SetAsString(deep + QStringLiteral("item=end"));
    EXPECT_FALSE(tooDeep.TextValid());

    TCfgItem bad;
    // The structure is complete here, but the type is not a number, and that is reported by an
    // exception and not through TextValid.
    EXPECT_THROW(bad.SetAsString(QStringLiteral("item=start\r\ntype=x\r\nitem=end")), std::exception);
}
