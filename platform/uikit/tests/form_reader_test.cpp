// The form description reader: named components with their properties, and errors that name
// the file and line and leave the form as it was.
#include "uikit/FormReader.h"

#include "rtl/Exception.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

using namespace uikit;

namespace {
bool any(const QString&) { return true; }
} // namespace

TEST(FormReader, BuildsNamedControlsWithTheirProperties) {
    QWidget form;
    LoadFormFile(QStringLiteral(QIM_SOURCE_DIR "/platform/uikit/tests/data/demo.dfm"), &form, any);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Проверка"));
    EXPECT_EQ(form.geometry(), QRect(10, 20, 320, 200));
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label1"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Имя:"));
    EXPECT_EQ(label->property("ClassName").toString(), QStringLiteral("TLabel"));
    auto* edit = form.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("abcdef"));
    EXPECT_EQ(edit->geometry(), QRect(80, 4, 121, 21));
    auto* group = form.findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
    ASSERT_TRUE(group);
    auto* check = group->findChild<QCheckBox*>(QStringLiteral("CheckBox1"));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(check->property("OnClick").toString(), QStringLiteral("CheckBox1Click"));
    auto* combo = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("two"));
    EXPECT_TRUE(form.findChild<QObject*>(QStringLiteral("Timer1")));

    // Read again: the existing components are reused, not doubled.
    LoadFormFile(QStringLiteral(QIM_SOURCE_DIR "/platform/uikit/tests/data/demo.dfm"), &form, any);
    EXPECT_EQ(form.findChildren<QLineEdit*>(QStringLiteral("Edit1")).size(), 1);
}

// Every failure names the file and the line, and nothing of the description is applied.
TEST(FormReader, ErrorsNameFileAndLineAndLeaveTheFormUnchanged) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"object F: TF\n  Caption = 'x'\n  object G: TMysteryGrid\n  end\nend\n",
         "t.dfm(3): Class TMysteryGrid not found"},
        {"object F: TF\n  Caption = 'x'\n  object E: TEdit\n    Colour = 5\n  end\nend\n",
         "t.dfm(4): Property TEdit.Colour does not exist"},
        {"object F: TF\n  Caption = 'x'\n  object E: TEdit\n    Left = 'wide'\n  end\nend\n",
         "t.dfm(4): Invalid property value of E.Left"},
        {"object F: TF\n  Caption = 'x'\n  Width 5\nend\n", "t.dfm(3): '=' expected"},
        {"object F: TF\n  Caption = 'x\nend\n", "t.dfm(2): unterminated string"},
        {"object F: TF\n  Caption = 'x'\n", "t.dfm(3): 'end' expected"},
        {"object F: TF\n  object E: TEdit\n  end\n  object B: TButton\n  end\nend\n",
         "t.dfm(4): Class TButton not found"},
    };
    for (const Case& c : cases) {
        QWidget form;
        form.setWindowTitle(QStringLiteral("before"));
        try {
            LoadFormText(QString::fromUtf8(c.text), QStringLiteral("t.dfm"), &form,
                         [](const QString& cls) { return cls != QStringLiteral("TButton"); });
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)); }
        EXPECT_EQ(form.windowTitle(), QStringLiteral("before")) << c.text;
        EXPECT_TRUE(form.findChildren<QWidget*>().isEmpty()) << c.text;
    }

    QWidget form;
    try {
        LoadFormFile(QStringLiteral(QIM_SOURCE_DIR "/platform/uikit/tests/data/unknown_class.dfm"), &form, any);
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("unknown_class.dfm(6): Class TMysteryGrid not found")))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(form.findChild<QObject*>(QStringLiteral("Edit1")));
    EXPECT_THROW(LoadFormFile(QStringLiteral("/no/such/form.dfm"), &form, any), rtl::EFOpenError);
}

// Nesting is bounded: the deepest description a window uses loads, one level more is refused
// with the line of the component (or value) past the bound, and a description nested far
// deeper is refused the same way instead of running the stack out.
TEST(FormReader, NestingPastTheBoundIsRefusedWithItsLine) {
    // levels of "object Pn: TPanel", one per line, inside the form
    auto panels = [](int levels, const QString& inner = QString()) {
        QString text = QStringLiteral("object F: TF\n");
        for (int k = 1; k < levels; ++k) text += QStringLiteral("object P%1: TPanel\n").arg(k);
        text += inner;
        for (int k = 0; k < levels; ++k) text += QStringLiteral("end\n");
        return text;
    };
    // a list value nested in itself, on the form's second line
    auto lists = [](int levels) {
        return QStringLiteral("object F: TF\n  Tag = ") + QString(levels, u'(') + QString(levels, u')') +
               QStringLiteral("\nend\n");
    };
    {
        QWidget form;
        LoadFormText(panels(256), QStringLiteral("t.dfm"), &form, any);
        EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("P255")));
    }
    const struct {
        QString text;
        const char* message;
    } cases[] = {
        {panels(257), "t.dfm(257): nested too deeply (more than 256 levels)"},
        {panels(50000), "t.dfm(257): nested too deeply (more than 256 levels)"},
        {lists(256), "t.dfm(2): nested too deeply (more than 256 levels)"}, // with the form: 257
        {lists(200000), "t.dfm(2): nested too deeply (more than 256 levels)"},
        {panels(250, QStringLiteral("Items = <item Tag = ") + QString(20, u'(') + QString(20, u')') +
                         QStringLiteral(" end>\n")),
         "t.dfm(251): nested too deeply (more than 256 levels)"},
    };
    for (const auto& c : cases) {
        QWidget form;
        try {
            LoadFormText(c.text, QStringLiteral("t.dfm"), &form, any);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)); }
        EXPECT_TRUE(form.findChildren<QWidget*>().isEmpty()) << c.message;
    }
}
