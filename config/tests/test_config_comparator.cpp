// The comparator over small configurations: the rows and states of a table
// of differences, sorting, the two actions that take values and parameters
// from the etalon, the details memo, the window's compare variants; a
// screenshot.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "TestUtil.h"
#include "config/Form_CfgComparator.h"
#include "uikit/Dialogs.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

// A configuration text from a compact form: "name=value" entries separated
// by ";", sub-items in braces after their parent: "A=1{B=2;C=3};D=4".
QString CfgXml(const QString& spec) {
    QString out = QStringLiteral("<ROOT Version=\"2.0\">");
    QString name;
    bool inValue = false;
    QString value;
    auto flush = [&](bool open) {
        if (name.isEmpty() && value.isEmpty()) return;
        out += QStringLiteral("<NODE name=\"%1\" type=\"0\" note=\"\" value=\"%2\" comment=\"\" id=\"\"%3>")
                   .arg(name, value, open ? QString() : QStringLiteral("/"));
        name.clear();
        value.clear();
        inValue = false;
    };
    for (QChar c : spec) {
        if (c == u';') {
            flush(false);
        } else if (c == u'{') {
            flush(true);
        } else if (c == u'}') {
            flush(false);
            out += QStringLiteral("</NODE>");
        } else if (c == u'=' && !inValue) {
            inValue = true;
        } else {
            (inValue ? value : name) += c;
        }
    }
    flush(false);
    return out + QStringLiteral("</ROOT>");
}

std::unique_ptr<TConfig> Cfg(const QString& spec) {
    auto c = std::make_unique<TConfig>();
    c->SetXml(CfgXml(spec));
    return c;
}

// The tree as text: one row per line, "<depth dots>A|B|state".
QString RowsText(const TCfgComparatorFrame& f) {
    QStringList lines;
    for (TCfgCompareRow* r : f.Rows()) {
        int depth = 0;
        for (QTreeWidgetItem* p = r->parent(); p; p = p->parent()) ++depth;
        lines << QString(depth, u'.') + (r->ItemA ? r->ItemA->Caption() : QString()) + u'|' +
                     (r->ItemB ? r->ItemB->Caption() : QString()) + u'|' + QString::number(r->State);
    }
    return lines.join(u'\n');
}

struct DiffCase {
    const char* name;
    const char* a;
    const char* b;
    const char* rows; // rows in tree order after the default sort (state, descending)
};

TEST(Comparator, RowsAndStates) {
    const DiffCase cases[] = {
        {"equal", "Имя=1;Код=2", "Имя=1;Код=2", "Имя|Имя|0\nКод|Код|0"},
        {"value differs", "Имя=1;Код=2", "Имя=1;Код=3", "Код|Код|1\nИмя|Имя|0"},
        {"caption differs", "Имя=1", "Имена=1", "Имя||3\n|Имена|2"},
        {"letter case, Cyrillic", "счёт=1;Bank=2", "СЧЁТ=1;bank=2", "счёт|СЧЁТ|0\nBank|bank|0"},
        // every B item of a repeated caption is shown: the later one gets a row of its own
        {"repeated caption in B", "Имя=1", "Имя=1;Имя=2", "|Имя|2\nИмя|Имя|0"},
        {"repeated caption in both", "Имя=1;Имя=2", "Имя=1;Имя=3", "Имя|Имя|1\nИмя|Имя|0"},
        {"only-B sub-item under its parent's row", "Гр=1{Под=2}", "Гр=1{Под=2;Нов=3}", "Гр|Гр|0\n.|Нов|2\n.Под|Под|0"},
        // a B item pairs with its caption wherever the A row is
        {"pairs across levels", "Гр=1{Под=2}", "Гр=1;Под=2", "Гр|Гр|0\n.Под|Под|0"},
        {"empty B", "Имя=1{Под=2}", "", "Имя||3\n.Под||3"},
    };
    for (const DiffCase& c : cases) {
        TCfgComparatorFrame f;
        auto a = Cfg(QString::fromUtf8(c.a));
        auto b = Cfg(QString::fromUtf8(c.b));
        f.Compare(a.get(), b.get());
        EXPECT_EQ(RowsText(f), QString::fromUtf8(c.rows)) << c.name;
    }
}

TEST(Comparator, HeaderClickSortsAndFlips) {
    TCfgComparatorFrame f;
    auto a = Cfg(QStringLiteral("Б=2;А=1;В=3"));
    auto b = Cfg(QStringLiteral("Б=2;А=1;Г=4"));
    f.Compare(a.get(), b.get());
    emit f.vList->header()->sectionClicked(0); // was descending: now ascending by the A caption
    EXPECT_EQ(RowsText(f), QStringLiteral("А|А|0\nБ|Б|0\nВ||3\n|Г|2")); // rows without A go last
    emit f.vList->header()->sectionClicked(4);
    // descending by the B value: the order reverses, rows without B included
    EXPECT_EQ(RowsText(f), QStringLiteral("В||3\n|Г|2\nБ|Б|0\nА|А|0"));
}

TEST(Comparator, DragStartsAfterThreePixelsOverTheFocusedRow) {
    TCfgComparatorFrame f;
    auto a = Cfg(QStringLiteral("Имя=1;Код=2"));
    auto b = Cfg(QStringLiteral("Имя=1;Код=3"));
    f.Compare(a.get(), b.get());
    f.resize(600, 300);
    f.show();
    QTreeWidgetItem* first = f.vList->topLevelItem(0);
    const QPoint press = f.vList->visualItemRect(first).center();
    QTest::mousePress(f.vList->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    EXPECT_FALSE(f.vList->DragStartsAt(press + QPoint(2, 2), Qt::LeftButton));
    EXPECT_TRUE(f.vList->DragStartsAt(press + QPoint(0, -3), Qt::LeftButton));
    QTest::mouseRelease(f.vList->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    EXPECT_FALSE(f.vList->DragStartsAt(press + QPoint(0, -3), Qt::LeftButton));
}

TEST(Comparator, ActionsTakeFromTheEtalon) {
    TCfgComparatorFrame f;
    auto a = Cfg(QStringLiteral("Имя=1;Код=2;Гр=x{Под=5};Пара=p{Внутри=7}"));
    auto b = Cfg(QStringLiteral("Имя=1;Код=9;Пара=p"));
    f.Compare(a.get(), b.get());
    auto row = [&](const QString& captionA) -> TCfgCompareRow* {
        for (TCfgCompareRow* r : f.Rows())
            if (r->ItemA && r->ItemA->Caption() == captionA) return r;
        return nullptr;
    };
    auto select = [&](std::initializer_list<const char*> names) {
        f.vList->clearSelection();
        for (const char* n : names) row(QString::fromUtf8(n))->setSelected(true);
        f.vList->setCurrentItem(row(QString::fromUtf8(*names.begin())), 0, QItemSelectionModel::NoUpdate);
        f.UpdateActions();
    };

    // restore: only selected top-level rows of state 1 change
    select({"Имя"});
    EXPECT_FALSE(f.aValueSetFromEtalon->isEnabled());
    select({"Код", "Имя"});
    EXPECT_TRUE(f.aValueSetFromEtalon->isEnabled());
    f.ValueSetFromEtalon();
    EXPECT_EQ(row(QStringLiteral("Код"))->State, 0);
    EXPECT_EQ(f.ConfigB()->ItemOfCaption(QStringLiteral("Код"))->Value(), QStringLiteral("2"));
    EXPECT_EQ(a->ItemOfCaption(QStringLiteral("Код"))->Value(), QStringLiteral("2")); // the caller's A untouched

    // clone a top-level parameter: it comes with its sub-items, whose rows show the copies;
    // copying a sub-item afterwards adds nothing twice
    select({"Гр"});
    EXPECT_TRUE(f.aParamClone->isEnabled());
    f.ParamClone();
    EXPECT_EQ(row(QStringLiteral("Гр"))->State, 0);
    const TCfgItem* copied = f.ConfigB()->ItemOfCaption(QStringLiteral("Гр"));
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->Items()->Count(), 1);
    EXPECT_EQ(copied->Items()->GetItem(0)->Value(), QStringLiteral("5"));
    EXPECT_EQ(row(QStringLiteral("Под"))->ItemB, copied->Items()->GetItem(0));
    EXPECT_EQ(row(QStringLiteral("Под"))->State, 0);
    select({"Под"});
    EXPECT_FALSE(f.aParamClone->isEnabled());
    f.ParamClone();
    EXPECT_EQ(copied->Items()->Count(), 1) << "no second copy of the sub-item";

    // a nested parameter goes under the B item of its parent row
    select({"Внутри"});
    f.ParamClone();
    const TCfgItem* pair = f.ConfigB()->ItemOfCaption(QStringLiteral("Пара"));
    ASSERT_EQ(pair->Items()->Count(), 1);
    EXPECT_EQ(pair->Items()->GetItem(0)->Caption(), QStringLiteral("Внутри"));
    EXPECT_EQ(row(QStringLiteral("Внутри"))->State, 0);

    // save hands ConfigB to the owner; the command is off while no owner takes it and once
    // nothing is left to save
    EXPECT_FALSE(f.aSave->isEnabled());
    TConfig* saved = nullptr;
    f.OnSaveFile = [&](TConfig* c) { saved = c; };
    f.UpdateActions();
    EXPECT_TRUE(f.aSave->isEnabled());
    f.aSave->trigger();
    EXPECT_EQ(saved, f.ConfigB());
    EXPECT_FALSE(f.aSave->isEnabled());
    saved = nullptr;
    f.aSave->trigger();
    EXPECT_EQ(saved, nullptr);
}

TEST(Comparator, DetailsOfTheFocusedRow) {
    TCfgComparatorFrame f;
    auto a = Cfg(QStringLiteral("Имя=1;Код=2;Тип=t"));
    auto b = Cfg(QStringLiteral("Имя=1;Код=3;Вид=v"));
    f.Compare(a.get(), b.get());
    EXPECT_TRUE(f.mmComment->isHidden());
    const QString expected[] = {
        QStringLiteral("ПараметрA: \"Тип\"\r\nЗначениеA:\r\nt"),
        QStringLiteral("ПараметрB: \"Вид\"\r\nЗначениеB:\r\nv"),
        QStringLiteral("ПараметрA: \"Код\"\r\nЗначениеA:\r\n2\r\nПараметрB: \"Код\"\r\nЗначениеB:\r\n3"),
        QStringLiteral("Параметр: \"Имя\"\r\nЗначение:\r\n1"),
    };
    const QList<TCfgCompareRow*> rows = f.Rows(); // states 3, 2, 1, 0
    ASSERT_EQ(rows.size(), 4);
    for (int i = 0; i < 4; ++i) {
        f.vList->setCurrentItem(rows[i]);
        EXPECT_EQ(f.mmComment->toPlainText().remove(u'\r'), QString(expected[i]).remove(u'\r')) << i;
    }
    EXPECT_FALSE(f.mmComment->isHidden());
    f.Reset();
    EXPECT_TRUE(f.mmComment->isHidden());
    EXPECT_TRUE(f.Rows().isEmpty());
}

class ComparatorFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        fileA = tmp.filePath(QStringLiteral("a.cfg"));
        fileB = tmp.filePath(QStringLiteral("b.cfg"));
        Cfg(QStringLiteral("Имя=1;Код=2;Гр=x{Под=5}"))->SaveToFile(fileA);
        Cfg(QStringLiteral("Имя=1;Код=3;Вид=v"))->SaveToFile(fileB);
    }
    QTemporaryDir tmp;
    QString fileA, fileB;
};

TEST_F(ComparatorFormTest, FilesConfigurationsAndMissingFiles) {
    TCfgComparatorForm form;
    form.Compare(fileA, fileB);
    EXPECT_EQ(RowsText(*form.Frame), QStringLiteral("Гр||3\n.Под||3\n|Вид|2\nКод|Код|1\nИмя|Имя|0"));
    EXPECT_NE(form.edFileNameA->palette().color(QPalette::Base), QColor(255, 215, 215));

    // a side whose file is missing keeps what it held
    form.Compare(fileA, tmp.filePath(QStringLiteral("none.cfg")));
    EXPECT_EQ(form.Frame->ConfigB()->Items()->Count(), 3);
    EXPECT_EQ(form.edFileNameB->palette().color(QPalette::Base), QColor(255, 215, 215));

    // the editor's configuration against the file of field B, then against nothing named
    auto edited = Cfg(QStringLiteral("Имя=1;Код=2"));
    form.edFileNameB->setText(fileA);
    form.Compare2(edited.get(), QStringLiteral("Текущие настройки"));
    EXPECT_EQ(form.edFileNameA->text(), QStringLiteral("Текущие настройки"));
    EXPECT_TRUE(form.edFileNameA->isReadOnly());
    EXPECT_FALSE(form.bbChoiceFileA->isEnabled());
    EXPECT_TRUE(form.bbChoiceFileB->isEnabled());
    EXPECT_EQ(RowsText(*form.Frame), QStringLiteral("|Гр|2\n.|Под|2\nИмя|Имя|0\nКод|Код|0"));
    form.edFileNameB->setText(tmp.filePath(QStringLiteral("none.cfg")));
    form.Compare2(edited.get(), QStringLiteral("Текущие настройки"));
    EXPECT_EQ(form.Frame->ConfigB()->Items()->Count(), 3); // the earlier B side

    auto other = Cfg(QStringLiteral("Имя=2"));
    form.Compare3(edited.get(), QStringLiteral("Текущие настройки"), other.get(),
                  QStringLiteral("Изменившиеся настройки"));
    EXPECT_FALSE(form.bbChoiceFileB->isEnabled());
    EXPECT_EQ(RowsText(*form.Frame), QStringLiteral("Код||3\nИмя|Имя|1"));
}

TEST_F(ComparatorFormTest, BrokenFileKeepsTheMessage) {
    WriteBytes(fileB, "<ROOT Version=\"2.0\"><NODE");
    TCfgComparatorForm form;
    const QString error = ErrorOf([&] { form.Compare(fileA, fileB); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Модуль: \"Form_CfgComparator\", Класс: \"TCfgComparatorForm\"")))
        << error.toStdString();
    EXPECT_TRUE(form.Frame->Rows().isEmpty());
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the window is saved as a PNG file.
TEST_F(ComparatorFormTest, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    TCfgComparatorForm form;
    form.show();
    form.Compare(fileA, fileB);
    form.Frame->vList->setCurrentItem(form.Frame->Rows()[3]);
    QTest::qWait(200);
    form.grab().save(out + QStringLiteral("/config_comparator.png"));
    // after copying a parameter with its sub-item from the reference: both rows equal
    form.Frame->vList->setCurrentItem(form.Frame->Rows()[0]);
    form.Frame->ParamClone();
    QTest::qWait(200);
    form.grab().save(out + QStringLiteral("/config_comparator_nested_copy.png"));
}

} // namespace
