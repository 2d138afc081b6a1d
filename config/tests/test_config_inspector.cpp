// The property inspector on its own, over three rows held by the test: completion from the
// list, the drop-down list, paste over a selection, no rows with the empty-area menu, and a
// value longer than a line edit's usual limit.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "config/Frame_CommonInspector.h"

using namespace dorvex;

namespace {

// Types text as key presses carrying the characters (any alphabet).
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

struct Rows {
    QStringList values{QStringLiteral("Омск"), QStringLiteral("abc"), QStringLiteral("Да")};
    QList<TCellEditStyleEx> styles{esEditDropDown, esEdit, esDropdown};
    QStringList applied; // "row=value" of every OnApply
    QList<int> emptyMenus;
    void attach(TCommonInspectorFrame& f) {
        f.OnGetTextName = [](int row, QString& t) { t = QStringLiteral("p%1").arg(row); };
        f.OnGetTextValue = [this](int row, QString& t) { t = values.value(row); };
        f.OnItemStyle = [this](int row, TCellEditStyleEx& s) { s = styles.value(row, esNotEdit); };
        f.OnItemDropDownList = [](int row, QStringList& l) {
            l = row == 0 ? QStringList{QStringLiteral("Москва"), QStringLiteral("Мурманск"), QStringLiteral("Омск")}
                         : QStringList{QStringLiteral("Да"), QStringLiteral("Нет")};
        };
        f.OnApply = [this](int row, const QString& v) {
            values[row] = v;
            applied << QStringLiteral("%1=%2").arg(row).arg(v);
        };
        f.OnEmptyPopupMenu = [this](int row, QWidget*) { emptyMenus << row; };
    }
};

class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        rows.attach(frame);
        frame.resize(400, 200);
        frame.show();
        frame.SetItemsCount(3);
    }
    Rows rows;
    TCommonInspectorFrame frame;
};

TEST_F(InspectorTest, TypingCompletesFromTheListAndTheListChoiceIsApplied) {
    frame.SetItemIndex(0);
    QLineEdit* ed = frame.Grid()->Editor();
    ed->setFocus();
    ed->selectAll();
    typeText(ed, QStringLiteral("му"));
    EXPECT_EQ(ed->text(), QStringLiteral("Мурманск"));
    EXPECT_EQ(ed->selectedText(), QStringLiteral("рманск")) << "the completed part stays selected";
    EXPECT_EQ(rows.values[0], QStringLiteral("Мурманск"));
    // the list of a list row: the choice goes out at once
    frame.SetItemIndex(2);
    frame.DropDown();
    QListWidget* list = frame.Grid()->PopupList();
    ASSERT_TRUE(list && list->isVisible());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentRow(), 0) << "opens on the current value";
    list->setCurrentRow(1);
    emit list->itemClicked(list->currentItem());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(rows.values[2], QStringLiteral("Нет"));
}

TEST_F(InspectorTest, PasteReplacesTheSelectionAndIsWrittenWhenTheRowIsLeft) {
    frame.SetItemIndex(1);
    QLineEdit* ed = frame.Grid()->Editor();
    ed->setSelection(1, 1); // the "b"
    QGuiApplication::clipboard()->setText(QStringLiteral("XYZ"));
    frame.EditClipboardPaste();
    EXPECT_EQ(ed->text(), QStringLiteral("aXYZc"));
    rows.applied.clear();
    frame.SetItemIndex(0);
    EXPECT_EQ(rows.applied, QStringList{QStringLiteral("1=aXYZc")});
    // a row merely visited sends nothing, however long its value
    rows.values[1] = QString(40000, u'ж');
    frame.SetItemIndex(1);
    EXPECT_EQ(ed->text().size(), 40000);
    rows.applied.clear();
    frame.SetItemIndex(2);
    EXPECT_TRUE(rows.applied.isEmpty()) << rows.applied.join(u',').left(40).toStdString();
    EXPECT_EQ(rows.values[1].size(), 40000);
}

TEST_F(InspectorTest, NoRowsHideTheGridAndAskForTheEmptyAreaMenuOnce) {
    frame.SetItemsCount(0);
    EXPECT_EQ(frame.ItemsCount(), 0);
    EXPECT_EQ(frame.ItemIndex(), -1);
    EXPECT_EQ(rows.emptyMenus, QList<int>{-1});
    frame.SetItemsCount(0);
    EXPECT_EQ(rows.emptyMenus, QList<int>{-1}) << "a second time fires nothing";
    frame.SetItemsCount(3);
    EXPECT_EQ(frame.ItemsCount(), 3);
}

} // namespace

// The row of an object is the first row holding it, through every way the
// rows are filled, emptied and refilled between the looks.
TEST_F(InspectorTest, RowOfAnObjectIsItsFirstRowWhateverTheRowsWentThrough) {
    TStringGridInspector* g = frame.Grid();
    int a = 0, b = 0, c = 0;
    const auto first = [&](const void* obj) {
        for (int r = 0; r < 6; ++r)
            if (g->Object(r) == obj) return r;
        return -1;
    };
    struct Step {
        int row;
        void* obj;
    };
    const std::vector<std::vector<Step>> cases = {
        {{0, &a}, {1, &b}, {2, &c}},              // filled in order
        {{3, &a}, {1, &a}},                       // the same object on a later, then an earlier row
        {{0, &a}, {0, &b}},                       // an object replaced on its row
        {{0, &a}, {1, &a}, {0, nullptr}},         // taken off its first row, still on the next
        {{2, &c}, {2, nullptr}, {4, &c}},         // taken off, put on another row
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        g->SetRowCount(1);
        g->SetRowCount(6);
        for (const Step& s : cases[k]) {
            (void)g->RowOfObject(&a); // a look between the changes
            g->SetObject(s.row, s.obj);
        }
        for (const void* obj : {static_cast<const void*>(&a), static_cast<const void*>(&b),
                                static_cast<const void*>(&c), static_cast<const void*>(nullptr)})
            EXPECT_EQ(g->RowOfObject(obj), first(obj)) << "case " << k;
    }
}
