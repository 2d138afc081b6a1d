/*
 * Covers the schema model: a file definition holds sections, a section holds field definitions,
 * and templates are field definitions kept in a list of their own. Schemas are read from XML,
 * searched by caption, cloned, and written either in full or as a readable description with the
 * placeholders filled in. The same classes take small XML fragments that carry one section or one
 * field. The last test goes from definitions to data, splitting delimited lines by the section
 * they name and joining them again.
 */
#include "QimLib/FK_Classes.h"
#include "TreasuryTestUtil.h"

#include <QProcess>
#include <QStandardPaths>

using namespace qimlib;
using namespace treasurytest;

TEST(Schema, ReadsTheFixtureSchema) {
    auto s = loadSchema();
    EXPECT_EQ(s->Annotation, QStringLiteral("Заявка на кассовый расход (формат для проверок)"));
    QStringList captions;
    for (int i = 0; i < s->Count(); ++i) captions << s->GetItem(i)->Caption;
    // The order matters, because the checks below reach the sections by index.
    EXPECT_EQ(captions, (QStringList{"FK", "FROM", "ZR", "ZRST", "ZRDOC", "KON"}));
    const TSourceSection* fk = s->GetItem(0);
    EXPECT_TRUE(fk->Mandatory);
    EXPECT_FALSE(fk->Reply);
    EXPECT_EQ(fk->Info, QStringLiteral("Заголовок файла"));
    EXPECT_EQ(s->GetItem(3)->Parent, QStringLiteral("ZR"));
    // A section without fields is valid: it is kept with a count of zero.
    EXPECT_EQ(s->GetItem(5)->Count(), 0);
    const TSourceElement* ver = fk->GetItem(0);
    EXPECT_EQ(ver->Annotation, QStringLiteral("Версия формата"));
    EXPECT_EQ(ver->PatternText, QStringLiteral("Версия формата: TXSF и две цифры.%info%"));
    EXPECT_EQ(ver->GetFieldDefault(), QStringLiteral("TXSF01"));
    // Settings that have a member of their own do not show up here; Default stays in the list, and
    // GetFieldDefault gives its value.
    EXPECT_EQ(ver->Attributes.ToQStringList(), QStringList{QStringLiteral("Default=TXSF01")});
    EXPECT_EQ(ver->MaxLength, 6);
    EXPECT_TRUE(ver->Mandatory);
    EXPECT_EQ(fk->GetItem(2)->FieldType, QStringLiteral("DATE"));
    EXPECT_FALSE(fk->GetItem(1)->Mandatory); // pattern admits an empty value
}

TEST(Schema, FieldRulesTable) {
    // Mandatory follows from the pattern and not from the _mandatory_ attribute: a pattern that
    // admits an empty value, or no pattern, makes the field optional even with _mandatory_="1". A
    // length that is not a whole number, such as 1.5, counts as 0. The name _maxlength_ is
    // accepted in other letter cases, and attributes without a special meaning are kept in their
    // order.
    struct Case {
        const char* xml;
        bool mandatory;
        int maxLength;
        QString attributes;
    } cases[] = {
        {R"x(<element><F pattern="(^.{0}$)|(^\d{3}$)" _mandatory_="1"/></element>)x", false, 0, ""},
        {R"x(<element><F pattern="^\d{3}$" _mandatory_="0"/></element>)x", true, 0, ""},
        {R"x(<element><F _mandatory_="1"/></element>)x", false, 0, ""},
        {R"x(<element><F pattern="x" _maxlength_="1.5"/></element>)x", true, 0, ""},
        {R"x(<element><F caption="Other" Default="5" _MaxLength_="12"/></element>)x", false, 12,
         "caption=Other|Default=5"},
    };
    for (const Case& c : cases) {
        TSourceFile f;
        TSourceElement* e = nullptr;
        ASSERT_EQ(f.AssignFromXml(QString::fromUtf8(c.xml), false, nullptr, &e), 2) << c.xml;
        ASSERT_NE(e, nullptr);
        // A schema field is named by its XML element, so caption="Other" is just one more
        // attribute.
        EXPECT_EQ(e->Caption, QStringLiteral("F")) << c.xml;
        EXPECT_EQ(e->Mandatory, c.mandatory) << c.xml;
        EXPECT_EQ(e->MaxLength, c.maxLength) << c.xml;
        EXPECT_EQ(e->Attributes.ToQStringList().join(u'|'), c.attributes) << c.xml;
        // No section was passed to take the new field, so it belongs to the test.
        delete e;
    }
    // A template takes its caption from the attribute.
    TTemplateList t;
    TTemplate* tp = nullptr;
    ASSERT_EQ(t.AssignFromXml(QStringLiteral(R"x(<element><F caption="Other" Default="5"/></element>)x"), false, &tp),
              1);
    EXPECT_EQ(tp->Caption, QStringLiteral("Other"));
    EXPECT_EQ(tp->GetFieldDefault(), QStringLiteral("5"));
    // The list keeps the template it has read, so this one is not deleted here.
    EXPECT_EQ(t.Count(), 1);
}

TEST(Schema, TransferTextKindsAndCheckOnly) {
    TSourceFile f;
    // The result tells what the text carries: 0 a whole schema, 1 a section, 2 a field, -1 neither
    // of them. The root name is matched without regard to letter case.
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("<Schema><S/></Schema>"), true, nullptr, nullptr), 0);
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("<SECTION><S/></SECTION>"), true, nullptr, nullptr), 1);
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("<element><S/></element>"), true, nullptr, nullptr), 2);
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("<other/>"), false, nullptr, nullptr), -1);
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("not xml"), false, nullptr, nullptr), -1);
    // The first three calls ran in check-only mode and the last two were not recognised, so
    // nothing may have been added.
    EXPECT_EQ(f.Count(), 0);
    TSourceSection* sec = nullptr;
    TSourceElement* el = nullptr;
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("<section><S parent=\"P\" _reply_=\"1\"><A pattern=\"x\"/></S></section>"),
                              false, &sec, &el),
              1);
    ASSERT_EQ(f.Count(), 1);
    EXPECT_EQ(sec->Caption, QStringLiteral("S"));
    EXPECT_EQ(sec->Parent, QStringLiteral("P"));
    EXPECT_TRUE(sec->Reply);
    EXPECT_EQ(sec->Count(), 1);
    // This time sec goes in as the target: the field is added to the section made by the previous
    // call, which raises its count from 1 to 2.
    EXPECT_EQ(f.AssignFromXml(QStringLiteral("<element><B/></element>"), false, &sec, &el), 2);
    EXPECT_EQ(sec->Count(), 2);
    EXPECT_EQ(el->Caption, QStringLiteral("B"));
    // A comment among the fields is not an element: the read fails.
    const QString fail = failureText(
        [&] { f.AssignFromXml(QStringLiteral("<schema><S><!-- c --></S></schema>"), false, nullptr, nullptr); });
    // The error text opens with the module, class and method, so the start is compared and the
    // detail after it is left open.
    EXPECT_TRUE(fail.startsWith(
        QStringLiteral("Модуль:\"FK_Classes\"; Класс:\"TSourceFile\"; Метод:\"AssignFromXml\"\r\nСбой: \r\n")))
        << fail.toStdString();
}

TEST(Schema, CaptionLookups) {
    auto s = loadSchema();
    EXPECT_NE(s->GetSectionByCaption(QStringLiteral("ZR")), nullptr);
    // Section captions are compared exactly, while the field lookup below ignores the case of
    // Latin letters.
    EXPECT_EQ(s->GetSectionByCaption(QStringLiteral("zr")), nullptr);
    const TSourceSection* zr = s->GetSectionByCaption(QStringLiteral("ZR"));
    EXPECT_EQ(zr->IndexOfCaption(QStringLiteral("sum_doc")), 2);
    EXPECT_EQ(zr->IndexOfCaption(QStringLiteral("nothing")), -1);
    TSourceSection cyr;
    auto* e = new TSourceElement;
    e->Caption = QStringLiteral("ПОЛЕ");
    cyr.Add(e);
    EXPECT_EQ(cyr.IndexOfCaption(QStringLiteral("поле")), -1); // Cyrillic is not folded
    EXPECT_EQ(cyr.IndexOfCaption(QStringLiteral("ПОЛЕ")), 0);
}

TEST(Schema, FullFormRoundTripAndDescriptionGolden) {
    QTemporaryDir dir;
    auto s = loadSchema();
    const QString full1 = dir.filePath(QStringLiteral("full1.xml"));
    const QString full2 = dir.filePath(QStringLiteral("full2.xml"));
    s->SaveXmlShema(full1, true);
    TSourceFile again;
    again.LoadXmlShema(full1);
    again.SaveXmlShema(full2, true);
    // Equal files show that saving is stable after a reload. They would not show a loss in the
    // very first save, so the reloaded schema is also compared with the original one through its
    // transfer text.
    EXPECT_EQ(readBytes(full1), readBytes(full2));
    EXPECT_EQ(again.CopyToXml(), s->CopyToXml());

    const QString desc = dir.filePath(QStringLiteral("desc.xml"));
    s->SaveXmlShema(desc, false);
    expectGolden(readBytes(desc), QStringLiteral("ZR_Zayavka.desc.xml"));

    // An independent parser accepts both forms.
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // The check is left out where xmllint is not installed. Its exit code is 0 when both files are
    // well formed.
    if (!xmllint.isEmpty()) { EXPECT_EQ(QProcess::execute(xmllint, {QStringLiteral("--noout"), full1, desc}), 0); }
}

TEST(Schema, DescriptionPhrases) {
    // The mark %info% stands for the length phrase followed by the mandatory phrase, and a length
    // of 0 drops the first one. Each phrase brings its own leading space, which is why the mark
    // follows the full stop directly. The marks !length! and %length% word the same number
    // differently.
    struct Case {
        int maxLength;
        bool mandatory;
        QString patternText;
        QString expected;
    } cases[] = {
        {5, true, QStringLiteral("Текст.%info%"), QStringLiteral("Текст. Не более 5 символов. Обязателен.")},
        {0, false, QStringLiteral("Текст.%info%"), QStringLiteral("Текст. Необязателен.")},
        {3, false, QStringLiteral("!length!|%length%|%mandatory%"),
         QStringLiteral(" 3 символа(ов).| Не более 3 символов.| Необязателен.")},
    };
    for (const Case& c : cases) {
        TSourceFile f;
        auto* sec = new TSourceSection;
        sec->Caption = QStringLiteral("S");
        auto* e = new TSourceElement;
        e->Caption = QStringLiteral("F");
        e->MaxLength = c.maxLength;
        e->Mandatory = c.mandatory;
        e->PatternText = c.patternText;
        // This mark becomes the maximum length less two: 5 gives 3, 3 gives 1, and 0 gives -2 with
        // no lower limit.
        e->Pattern = QStringLiteral("%LENGTH_M2%");
        sec->Add(e);
        f.Add(sec);
        QTemporaryDir dir;
        f.SaveXmlShema(dir.filePath(QStringLiteral("d.xml")), false);
        xmldom::Document doc;
        ASSERT_TRUE(doc.load(dir.filePath(QStringLiteral("d.xml"))));
        const xmldom::Node field = doc.documentElement().selectSingleNode(QStringLiteral("S/F"));
        // The word pattern is used twice in the description: the child element holds the readable
        // text, the attribute holds the expression.
        EXPECT_EQ(field.selectSingleNode(QStringLiteral("pattern")).text(), c.expected);
        EXPECT_EQ(field.getAttribute(QStringLiteral("pattern")), QString::number(c.maxLength - 2));
    }
}

TEST(Schema, CloneIsDeepAndTemplatesKeepPlaceholders) {
    // Declared outside the block so that it outlives the schema it was copied from.
    TSourceFile* copy = nullptr;
    {
        auto s = loadSchema();
        copy = s->Clone();
        EXPECT_NE(copy->GetItem(0), s->GetItem(0));
    }
    // The original is gone; the copy's sections are its own.
    EXPECT_EQ(copy->Count(), 6);
    EXPECT_EQ(copy->GetItem(1)->GetItem(2)->Pattern, QStringLiteral("^.{1,160}$"));
    EXPECT_EQ(copy->Annotation, QStringLiteral("Заявка на кассовый расход (формат для проверок)"));
    delete copy;

    // A plain field definition clones to its own class, not to a bare object.
    TCustomElement plain;
    plain.Caption = QStringLiteral("Поле");
    plain.Pattern = QStringLiteral("^\\d$");
    // The call goes through the base class, as code that knows just a TObjectEx would make it; the
    // cast below then shows the real class of the copy.
    std::unique_ptr<TObjectEx> plainCopy(static_cast<const TObjectEx&>(plain).Clone());
    auto* asElement = dynamic_cast<TCustomElement*>(plainCopy.get());
    ASSERT_TRUE(asElement);
    EXPECT_EQ(asElement->Caption, QStringLiteral("Поле"));
    EXPECT_EQ(asElement->Pattern, QStringLiteral("^\\d$"));

    QTemporaryDir dir;
    TTemplateList list;
    TTemplate* t = nullptr;
    list.AssignFromXml(
        QStringLiteral(
            R"x(<element><item caption="Сумма" pattern="^\d{1,%LENGTH_M2%}$" _maxlength_="10" _type_="STRING"><annotation>Сумма</annotation><pattern>Число</pattern></item></element>)x"),
        false, &t);
    const QString file = dir.filePath(QStringLiteral("templates.xml"));
    list.SaveToXmlFile(file);
    // Templates are stored with the mark as written. If it were filled in here, the saved pattern
    // would be fixed at 8 for the length 10 and could not follow a later change.
    EXPECT_TRUE(readBytes(file).contains("%LENGTH_M2%"));
    TTemplateList back;
    back.LoadFromXmlFile(file);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->Caption, QStringLiteral("Сумма"));
    EXPECT_EQ(back.CopyToXml(), list.CopyToXml());
    QStringList types;
    back.TypeAsString(&types);
    EXPECT_EQ(types, QStringList{QStringLiteral("STRING")});
}

TEST(Schema, MissingOrBrokenSchemaFileIsReported) {
    TSourceFile f;
    const QString missing = failureText([&] { f.LoadXmlShema(QStringLiteral("/nonexistent/ZR.xml")); });
    EXPECT_TRUE(missing.contains(QStringLiteral("Файл схемы /nonexistent/ZR.xml не найден."))) << missing.toStdString();
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.xml"));
    writeBytes(broken, "<schema><FK>");
    // The end of the message is compared, since that is where the file name stands; the text
    // before it is not pinned.
    EXPECT_TRUE(failureText([&] {
                    f.LoadXmlShema(broken);
                }).endsWith(QStringLiteral("Ошибка при считывании файла: ") + broken));
}

TEST(Schema, LineListForm) {
    TSourceFile f;
    auto* s4 = new TSourceSection;
    s4->Caption = QStringLiteral("FK");
    // The fields need no captions here, because the line form goes by position and count alone.
    for (int i = 0; i < 4; ++i) s4->Add(new TSourceElement);
    f.Add(s4);
    QList<TSourceFile::TDataLine> list;
    // The line splits into the section name and four values, the last one empty, which fits the
    // four fields. The line with the unknown name XX and the empty line leave no entry and raise
    // no error.
    f.DoParseData({QStringLiteral("FK|a||b|"), QStringLiteral("XX|1|"), QString()}, &list, QStringLiteral("|"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Items, (QStringList{"FK", "a", "", "b", ""}));
    EXPECT_EQ(list[0].Section, s4);
    // Every item is followed by the delimiter, the empty last one too, so the saved line has one
    // more than the line that was read.
    EXPECT_EQ(f.SaveDataToText(list, QStringLiteral("|")), QStringLiteral("FK|a||b||\r\n"));

    TSourceFile g;
    auto* s2 = new TSourceSection;
    s2->Caption = QStringLiteral("FK");
    s2->Add(new TSourceElement);
    s2->Add(new TSourceElement);
    g.Add(s2);
    list.clear();
    g.DoParseData({QStringLiteral("FK|a||b|")}, &list, QStringLiteral("|"));
    ASSERT_EQ(list.size(), 1);
    // The section has two fields, so the name and two values are kept and the surplus is cut off.
    EXPECT_EQ(list[0].Items, (QStringList{"FK", "a", ""}));
}
