#include "cds/ClientDataSet.h"
#include "registry/Registry.h"
#include "uikit/DBGridEh.h"
#include "uikit/DBTree.h"
#include "uikit/PropStorage.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace uikit;
using rtl::Variant;

namespace {

// ID, NAME, AMOUNT (currency)
void Fill(cds::TClientDataSet& ds, const std::vector<std::tuple<int, const char*, double>>& rows) {
    if (!ds.Active()) {
        ds.FieldDefs().Add("ID", cds::ftInteger);
        ds.FieldDefs().Add("NAME", cds::ftString, 20);
        ds.FieldDefs().Add("AMOUNT", cds::ftCurrency);
        ds.CreateDataSet();
    }
    ds.DisableControls();
    ds.EmptyDataSet();
    for (const auto& [id, name, amount] : rows)
        ds.AppendRecord({Variant(id), Variant(QString::fromUtf8(name)), Variant(rtl::Currency::FromDouble(amount))});
    ds.First();
    ds.EnableControls();
}

} // namespace

// Titles of three levels make the header three rows high; an image column
// shows its record's picture and no text, also where it has no field.
TEST(DBGridEh, ThreeLevelTitlesAndImageColumns) {
    cds::TClientDataSet ds;
    Fill(ds, {{1, "a", 10}, {2, "b", 20}});
    TDBGridEh grid;
    grid.SetDataSet(&ds);
    grid.Columns().Clear();
    TColumnEh& picture = grid.Columns().Add();
    picture.ImageColumn = true;
    picture.Width = 20;
    TColumnEh& byId = grid.Columns().AddField(ds, "ID", fvtNon, 20);
    byId.ImageColumn = true;
    grid.Columns().AddField(ds, "NAME").Title.Caption = QString::fromUtf8("Получатель|Строка|ИНН");
    grid.Columns().AddField(ds, "AMOUNT").Title.Caption = QString::fromUtf8("Получатель|Сумма");
    grid.LayoutChanged();
    EXPECT_EQ(grid.TitleLevels(), 3);
    EXPECT_EQ(TDBGridEh::TitleLevel(QString::fromUtf8("Получатель|Строка|ИНН"), 1), QString::fromUtf8("Строка"));
    EXPECT_EQ(TDBGridEh::TitleLevel(QString::fromUtf8("Получатель|Строка|ИНН"), 2), QString::fromUtf8("ИНН"));
    QTableView plain;
    EXPECT_GE(grid.View()->horizontalHeader()->sizeHint().height(),
              3 * plain.horizontalHeader()->sizeHint().height() - 3);

    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    grid.Images = {QPixmap(), red, blue};
    grid.OnGetCellImage = [&](uint32_t rec, const TColumnEh& c) {
        const int id = int(ds.FieldByName("ID")->ValueOfRecord(rec).ToInt64());
        return c.FieldName.isEmpty() ? (id == 2 ? 1 : -1) : id + 5; // 7 is outside the list
    };
    auto* model = grid.View()->model();
    EXPECT_EQ(grid.CellImage(0, 0), -1);
    EXPECT_EQ(grid.CellImage(1, 0), 1);
    EXPECT_EQ(grid.CellImage(0, 1), -1); // 6: no such picture
    EXPECT_TRUE(model->data(model->index(1, 1), Qt::DecorationRole).value<QPixmap>().toImage() == red.toImage());
    EXPECT_FALSE(model->data(model->index(0, 1), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model->data(model->index(1, 2), Qt::DisplayRole).isValid()); // the id column shows no number
    EXPECT_EQ(model->data(model->index(1, 3)).toString(), "b");
    grid.OnGetCellImage = [](uint32_t, const TColumnEh&) { return 2; };
    EXPECT_TRUE(model->data(model->index(0, 2), Qt::DecorationRole).value<QPixmap>().toImage() == blue.toImage());

    // a layout saved before the picture columns existed leaves them in front
    const QString key = QStringLiteral("Software\\QimTest\\ImageColumns");
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString(QStringLiteral("Columns"), QStringLiteral("AMOUNT,90,1;NAME,80,1"));
    }
    grid.RestoreLayout(key);
    QStringList order;
    for (int i = 0; i < grid.Columns().Count(); ++i) order << grid.Columns().Items(i).FieldName;
    EXPECT_EQ(order, (QStringList{QString(), "ID", "AMOUNT", "NAME"}));
}

TEST(DBGridEh, MarksByKeySurviveSortAndRefreshWithTheRightKinds) {
    cds::TClientDataSet ds;
    Fill(ds, {{1, "a", 10}, {2, "b", 20.5}, {3, "c", 1000000}});
    TDBGridEh grid;
    grid.FieldKey = "ID";
    grid.SetDataSet(&ds);
    std::vector<int> kinds;
    grid.OnBookmarkChangeEvents = [&](TDBGridEh&, int kind) { kinds.push_back(kind); };
    grid.OnBookmarkCheckEvents = [&](TDBGridEh& g) { return g.DataSet()->FieldByName("ID")->AsInteger() != 3; };

    ds.Locate("ID", Variant(2));
    grid.BookmarkCheck();
    grid.BookmarkCheck(); // already marked: nothing
    EXPECT_EQ(grid.Bookmark(), QStringList{"2"});
    ds.Locate("ID", Variant(3));
    grid.BookmarkCheck(); // refused by the may-mark event
    EXPECT_EQ(grid.Bookmark(), QStringList{"2"});

    // re-sort: the mark follows the key
    ds.AddIndex("desc", "ID", cds::ixDescending);
    ds.SetIndexName("desc");
    EXPECT_FALSE(grid.IsRowMarked(0));
    EXPECT_TRUE(grid.IsRowMarked(1));
    // the check box of the mark column reflects it
    auto* model = grid.View()->model();
    EXPECT_EQ(model->data(model->index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // re-query: rows come back in another order, a marked key disappears
    ds.Locate("ID", Variant(1));
    grid.BookmarkCheck();
    Fill(ds, {{2, "b", 1}, {5, "e", 2}});
    grid.BookmarkRefresh();
    EXPECT_EQ(grid.Bookmark(), QStringList{"2"});
    ds.SetIndexFieldNames("ID");
    EXPECT_TRUE(grid.IsRowMarked(0));

    grid.BookmarkCheckAll();
    EXPECT_EQ(grid.Bookmark().size(), 2);
    ds.First();
    grid.BookmarkUnCheck();
    grid.BookmarkUnCheckAll();
    EXPECT_TRUE(grid.Bookmark().isEmpty());
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 10, 4, 1, 6, 5, 7}));

    // a click on the check box marks through the same path
    model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(grid.Bookmark(), QStringList{"5"});
    EXPECT_EQ(kinds.back(), 0);
}

// The marks against a plain list of keys kept in step, through appends (repeated keys too, and
// keys alike as numbers but not as texts),
// removals at the front, in the middle and at the end, removals by a rule and clears: the same
// keys in the same order at every step, whatever was closed up in between.
TEST(GridMarks, KeepTheOrderAndSetOfAPlainList) {
    TGridMarks marks;
    QStringList plain;
    unsigned seed = 7;
    const auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % n);
    };
    // keys that are integers written plainly, and others: leading zeros ("05" is not "5"),
    // a minus ("-0" is not "0"), letters
    const auto keyOf = [&](int n) {
        switch (next(8)) {
        case 0:
            return QStringLiteral("0") + QString::number(n);
        case 1:
            return QStringLiteral("-") + QString::number(n);
        case 2:
            return QStringLiteral("k") + QString::number(n);
        default:
            return QString::number(n);
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const QString k = keyOf(next(600));
        switch (next(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            EXPECT_EQ(marks.append(k), !plain.contains(k));
            if (!plain.contains(k)) plain << k;
            break;
        case 4:
        case 5:
            EXPECT_EQ(marks.removeAll(k), plain.removeAll(k));
            break;
        case 6:
            if (!plain.isEmpty()) {
                ASSERT_EQ(marks.first(), plain.first());
                EXPECT_EQ(marks.removeAll(plain.first()), 1);
                plain.removeFirst();
            }
            break;
        case 7: {
            const int mod = 2 + next(5);
            const auto rule = [mod](const QString& key) { return key.toInt() % mod == 0; };
            EXPECT_EQ(marks.removeIf(rule), plain.removeIf(rule));
            break;
        }
        case 8:
            EXPECT_EQ(marks.contains(k), plain.contains(k));
            break;
        default:
            if (next(200) == 0) {
                marks.clear();
                plain.clear();
            }
        }
        ASSERT_EQ(marks.size(), plain.size()) << "step " << step;
        if (step % 97 == 0) {
            ASSERT_EQ(marks.list(), plain) << "step " << step;
        }
    }
    EXPECT_EQ(marks, plain);
    const QStringList copy = marks; // read as a list of keys
    EXPECT_EQ(copy, plain);
    marks = QStringList{"b", "a", "b"};
    EXPECT_EQ(marks, (QStringList{"b", "a"}));
}

TEST(DBGridEh, FootersFormatsTitlesAndSortMarkers) {
    cds::TClientDataSet ds;
    Fill(ds, {{1, "a", 10}, {2, "b", 20.5}, {3, "c", 1000000}});
    ds.FieldByName("AMOUNT")->SetDisplayFormat(",0.00;-,0.00");
    TDBGridEh grid;
    grid.SetDataSet(&ds);
    ASSERT_EQ(grid.Columns().Count(), 3);
    grid.FieldColumns("NAME")->Title.Caption = QString::fromUtf8("Документ|Имя");
    grid.FieldColumns("ID")->Footer.ValueType = fvtCount;
    grid.FieldColumns("AMOUNT")->Footer.ValueType = fvtSum;
    grid.FieldColumns("NAME")->Footer.ValueType = fvtStaticText;
    grid.FieldColumns("NAME")->Footer.Value = QString::fromUtf8("Итого");
    grid.SetFooterRowCount(1);
    grid.LayoutChanged();
    EXPECT_EQ(grid.FooterText(0), "3");
    EXPECT_EQ(grid.FooterText(1), QString::fromUtf8("Итого"));
    EXPECT_EQ(grid.FooterText(2), QString::fromUtf8("1\u00a0000\u00a0030.50"));
    auto* model = grid.View()->model();
    EXPECT_EQ(model->data(model->index(2, 3)).toString(), QString::fromUtf8("1\u00a0000\u00a0000.00"));
    EXPECT_EQ(TDBGridEh::TitleLevel(QString::fromUtf8("Документ|Имя"), 0), QString::fromUtf8("Документ"));
    EXPECT_EQ(TDBGridEh::TitleLevel(QString::fromUtf8("Документ|Имя"), 1), QString::fromUtf8("Имя"));
    EXPECT_GT(grid.View()->horizontalHeader()->sizeHint().height(), 0);

    // a post changes the sum; a filter changes count and sum
    ds.Locate("ID", Variant(3));
    ds.Edit();
    ds.FieldByName("AMOUNT")->SetAsCurrency(rtl::Currency::FromInt(-100));
    ds.Post();
    EXPECT_EQ(grid.FooterText(2), QString::fromUtf8("-69.50"));
    ds.SetFilter("ID < 3");
    ds.SetFiltered(true);
    EXPECT_EQ(grid.FooterText(0), "2");
    EXPECT_EQ(grid.FooterText(2), QString::fromUtf8("30.50"));
    ds.SetFiltered(false);

    // title clicks: ascending, then descending
    grid.View()->horizontalHeader()->sectionClicked(2); // NAME
    EXPECT_EQ(grid.FieldColumns("NAME")->Title.SortMarker, smDownEh);
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), "a");
    grid.View()->horizontalHeader()->sectionClicked(2);
    EXPECT_EQ(grid.FieldColumns("NAME")->Title.SortMarker, smUpEh);
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), "c");
    // the same sort again finds the rows in its order already: no new sort
    int resorted = 0;
    const auto counting =
        QObject::connect(&ds, &cds::TClientDataSet::dataSetChanged, &grid, [&resorted] { ++resorted; });
    grid.DefaultApplySorting();
    EXPECT_EQ(resorted, 0);
    grid.FieldColumns("ID")->Title.SortMarker = smDownEh;
    grid.DefaultApplySorting();
    EXPECT_EQ(resorted, 1);
    QObject::disconnect(counting);

    // frozen columns and multi-select
    grid.SetFrozenCols(1);
    EXPECT_EQ(grid.FrozenCols(), 1);
    grid.SetMultiSelect(true);
    grid.View()->selectAll();
    EXPECT_EQ(grid.SelectedRows(), (QList<int>{0, 1, 2}));

    // the current row follows the dataset and back
    ds.Locate("ID", Variant(1));
    EXPECT_EQ(grid.View()->currentIndex().row(), ds.Row());
    grid.View()->setCurrentIndex(model->index(0, 1));
    EXPECT_EQ(ds.Row(), 0);

    // layout: order, widths and visibility come back from the registry store
    auto order = [&] {
        QStringList names;
        for (int i = 0; i < grid.Columns().Count(); ++i) names << grid.Columns().Items(i).FieldName;
        return names;
    };
    const QStringList designed = order();
    grid.Columns().Move(grid.Columns().IndexOf(grid.FieldColumns("AMOUNT")), 0);
    grid.FieldColumns("NAME")->Width = 123;
    grid.FieldColumns("ID")->Visible = false;
    grid.LayoutChanged();
    const QStringList moved = order();
    ASSERT_NE(moved, designed);
    grid.SaveLayout("Software\\QimTest\\Grid");
    grid.Columns().RebuildColumns();
    EXPECT_EQ(order(), designed);
    EXPECT_TRUE(grid.FieldColumns("ID")->Visible);
    grid.RestoreLayout("Software\\QimTest\\Grid");
    EXPECT_EQ(order(), moved);
    EXPECT_FALSE(grid.FieldColumns("ID")->Visible);
    EXPECT_EQ(grid.FieldColumns("NAME")->Width, 123);
    // a column the saved layout does not name follows the named ones
    grid.Columns().RebuildColumns();
    grid.Columns().Move(grid.Columns().IndexOf(grid.FieldColumns("AMOUNT")), 0);
    grid.Columns().Items(grid.Columns().IndexOf(grid.FieldColumns("AMOUNT"))).FieldName = "AMOUNT_NEW";
    grid.RestoreLayout("Software\\QimTest\\Grid");
    EXPECT_EQ(order().last(), "AMOUNT_NEW");

    // position kept by key across a re-sort
    ds.Locate("ID", Variant(2));
    grid.SavePosition();
    ds.SetIndexFieldNames("AMOUNT");
    ds.First();
    grid.RestorePosition();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

// The frozen part draws its titles as the main header does (levels, sort
// marker, no bold current section), sorts on a title click, reports cell
// clicks by grid column past hidden ones, and rows take the background hook.
TEST(DBGridEh, FrozenPartTitlesClicksAndRowColours) {
    cds::TClientDataSet ds;
    Fill(ds, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
    TDBGridEh grid;
    grid.FieldKey = "ID";
    grid.SetDataSet(&ds);
    grid.FieldColumns("ID")->Title.Caption = QString::fromUtf8("Документ|Номер");
    grid.FieldColumns("NAME")->Title.Caption = QString::fromUtf8("Документ|Реквизиты|Имя");
    grid.SetFrozenCols(1);
    grid.OnGetCellBackground = [&](uint32_t rec, const QString&) {
        return ds.FieldByName("ID")->AsStringOfRecord(rec) == "2" ? QColor(Qt::yellow) : QColor();
    };
    QStringList clicked;
    grid.OnCellClick = [&](TDBGridEh&, TColumnEh& c) { clicked << c.FieldName; };
    grid.LayoutChanged();
    grid.resize(500, 220);
    grid.show();
    QApplication::processEvents();
    auto* frozen = grid.View()->findChild<QTableView*>("frozen");
    ASSERT_NE(frozen, nullptr);
    QHeaderView* head = frozen->horizontalHeader();
    EXPECT_EQ(head->sizeHint().height(), grid.View()->horizontalHeader()->sizeHint().height());
    EXPECT_FALSE(head->highlightSections());
    head->sectionClicked(1); // ID
    EXPECT_EQ(grid.FieldColumns("ID")->Title.SortMarker, smDownEh);
    head->sectionClicked(1);
    EXPECT_EQ(grid.FieldColumns("ID")->Title.SortMarker, smUpEh);
    ds.SetIndexFieldNames(QString());

    // every cell of row 2 (the mark box too) takes its background; others keep theirs
    auto* model = grid.View()->model();
    for (int col = 0; col < model->columnCount(); ++col) {
        EXPECT_EQ(model->data(model->index(1, col), Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow)) << col;
        EXPECT_FALSE(model->data(model->index(0, col), Qt::BackgroundRole).isValid()) << col;
    }

    // with ID hidden NAME is the first frozen section; a click there names NAME
    grid.FieldColumns("ID")->Visible = false;
    grid.LayoutChanged();
    QApplication::processEvents();
    for (const auto& [view, field] : {std::pair{frozen, "NAME"}, std::pair{grid.View(), "AMOUNT"}}) {
        const int section = grid.View()->model()->columnCount() - (QString(field) == "NAME" ? 2 : 1);
        ASSERT_EQ(grid.ColumnOfSection(section)->FieldName, field);
        clicked.clear();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(2, section)).center());
        EXPECT_EQ(clicked, QStringList{field});
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
        ds.First();
    }
}

// A sum column designed too narrow for its total widens to show it whole,
// also when the total grows later; a column the user sized keeps its width.
TEST(DBGridEh, SumColumnsWidenToTheirTotals) {
    cds::TClientDataSet ds;
    Fill(ds, {{1, "a", 400000000}, {2, "b", 4553254.04}});
    ds.FieldByName("AMOUNT")->SetDisplayFormat(",0.00;-,0.00");
    TDBGridEh grid;
    grid.SetDataSet(&ds);
    grid.FieldColumns("AMOUNT")->Width = 40;
    grid.FieldColumns("AMOUNT")->Footer.ValueType = fvtSum;
    grid.SetFooterRowCount(1);
    grid.LayoutChanged();
    const int amount = 3; // section of AMOUNT: the mark column comes first
    const auto fits = [&] {
        return grid.View()->columnWidth(amount) >= grid.fontMetrics().horizontalAdvance(grid.FooterText(2)) + 6;
    };
    EXPECT_EQ(grid.FooterText(2), QString::fromUtf8("404\u00a0553\u00a0254.04"));
    EXPECT_TRUE(fits()) << grid.View()->columnWidth(amount);
    EXPECT_EQ(grid.FieldColumns("AMOUNT")->Width, 40) << "the designed width stays the column's own";

    ds.AppendRecord({Variant(3), Variant(QStringLiteral("c")), Variant(rtl::Currency::FromDouble(99000000000.0))});
    EXPECT_TRUE(fits()) << "a grown total widens the column again";

    grid.View()->horizontalHeader()->resizeSection(amount, 50); // as the user drags it
    ds.Edit();
    ds.FieldByName("AMOUNT")->SetAsCurrency(rtl::Currency::FromInt(1));
    ds.Post();
    EXPECT_EQ(grid.View()->columnWidth(amount), 50);
    EXPECT_EQ(grid.View()->textElideMode(), Qt::ElideRight) << "cells too narrow end in an ellipsis";
}

// A grid that marks rows has its own menu item "Отметки" and Ctrl+A; the
// items go into a window's menu given to the grid; a grid without marks
// offers neither.
TEST(DBGridEh, OwnMenuMarksAndUnmarksAll) {
    cds::TClientDataSet ds;
    Fill(ds, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
    TDBGridEh grid;
    grid.FieldKey = "ID";
    grid.SetDataSet(&ds);
    std::vector<int> kinds;
    grid.OnBookmarkChangeEvents = [&](TDBGridEh&, int kind) { kinds.push_back(kind); };

    ASSERT_EQ(grid.PopupMenu()->actions(), QList<QAction*>{grid.MarksMenuItem()});
    EXPECT_EQ(grid.MarksMenuItem()->text(), QString::fromUtf8("Отметки"));
    ASSERT_NE(grid.MarksMenuItem()->menu(), nullptr);
    QStringList items;
    for (QAction* a : grid.MarksMenuItem()->menu()->actions())
        items << a->text() + u'|' + a->shortcut().toString(QKeySequence::PortableText);
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("Отметить все|Ctrl+A"), QString::fromUtf8("Снять все отметки|")}));
    EXPECT_TRUE(grid.MarksMenuItem()->isVisible());

    grid.MarkAllAction()->trigger();
    EXPECT_EQ(grid.Bookmark().size(), 3);
    grid.UnmarkAllAction()->trigger();
    EXPECT_TRUE(grid.Bookmark().isEmpty());
    EXPECT_EQ(kinds, (std::vector<int>{4, 5, 7}));

    // Ctrl+A with the focus in the grid's rows
    grid.show();
    grid.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
    grid.View()->setFocus();
    QTest::keyClick(grid.View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid.Bookmark().size(), 3);

    // a window's menu: its items, a separator, the grid's item
    QMenu window;
    QAction* own = window.addAction(QStringLiteral("Окно"));
    grid.SetPopupMenu(&window);
    ASSERT_EQ(window.actions().size(), 3);
    EXPECT_EQ(window.actions()[0], own);
    EXPECT_TRUE(window.actions()[1]->isSeparator());
    EXPECT_EQ(window.actions()[2], grid.MarksMenuItem());

    // without a key field: no item, and Ctrl+A only selects the rows
    grid.BookmarkUnCheckAll();
    grid.FieldKey.clear();
    grid.LayoutChanged();
    EXPECT_FALSE(grid.MarksMenuItem()->isVisible());
    grid.SetMultiSelect(true);
    grid.View()->setFocus();
    QTest::keyClick(grid.View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(grid.Bookmark().isEmpty());
    EXPECT_EQ(grid.SelectedRows().size(), 3);
}

TEST(DBTreeEh, TreeFromDataSetWithOrphansAsRootsAndChecks) {
    cds::TClientDataSet ds;
    ds.FieldDefs().Add("ID", cds::ftString, 15);
    ds.FieldDefs().Add("CAPTION", cds::ftString, 512);
    ds.FieldDefs().Add("PARENT_ID", cds::ftString, 15);
    ds.CreateDataSet();
    ds.AppendRecord({Variant("1"), Variant("Root"), Variant::Null()});
    ds.AppendRecord({Variant("2"), Variant("Child"), Variant("1")});
    ds.AppendRecord({Variant("3"), Variant("Orphan"), Variant("99")});
    ds.AppendRecord({Variant("4"), Variant("Self"), Variant("4")});
    TDBTreeEh tree;
    tree.CheckBoxes = true;
    tree.SetDataSet(&ds);
    EXPECT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(tree.NodeOfKey("2")->parent(), tree.NodeOfKey("1"));
    EXPECT_TRUE(tree.SetCurrentKey("2"));
    EXPECT_EQ(tree.CurrentKey(), "2");
    EXPECT_FALSE(tree.SetCurrentKey("77"));
    tree.SetCheckedKeys({"3", "2"});
    EXPECT_EQ(tree.CheckedKeys(), (QStringList{"2", "3"}));
    tree.RefreshTree(); // keeps the current node and the checks
    EXPECT_EQ(tree.CurrentKey(), "2");
    EXPECT_EQ(tree.CheckedKeys().size(), 2);
    // title clicks sort by text, reversing each time (case-sensitive codes)
    tree.header()->sectionClicked(0);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), "Orphan");
    tree.header()->sectionClicked(0);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), "Self");
}

TEST(PropStorageEh, PropertiesRoundTripThroughTheRegistry) {
    QWidget form;
    form.setObjectName("FmTest");
    auto* combo = new QComboBox(&form);
    combo->setObjectName("Year");
    combo->addItems({"2024", "2025", "2026"});
    auto* edit = new QLineEdit(&form);
    edit->setObjectName("User");
    TPropStorageEh store(&form);
    store.Section = "FmTest\\demo";
    store.StoredProps = {"Year.ItemIndex", "User.Text", "FmTest.Placement", "<P>.Hint", "Missing.Text"};
    combo->setCurrentIndex(2);
    edit->setText(QString::fromUtf8("Иванова"));
    form.setGeometry(10, 20, 300, 200);
    form.setToolTip("Delimiter=120\r\nRowSize=1\r\n");
    store.SaveProperties();
    combo->setCurrentIndex(0);
    edit->clear();
    form.setToolTip(QString());
    store.LoadProperties();
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(edit->text(), QString::fromUtf8("Иванова"));
    EXPECT_EQ(form.toolTip(), "Delimiter=120\r\nRowSize=1\r\n");
    EXPECT_EQ(form.width(), 300);
    registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(store.FullKey()));
    EXPECT_EQ(reg.ReadInteger("Year.ItemIndex"), 2);
    // a box that selects nothing keeps the stored index; a stored index that
    // does not fit the list leaves the box's own choice
    combo->setCurrentIndex(-1);
    store.SaveProperties();
    {
        registry::TRegistry again;
        ASSERT_TRUE(again.OpenKeyReadOnly(store.FullKey()));
        EXPECT_EQ(again.ReadInteger("Year.ItemIndex"), 2);
    }
    combo->clear();
    combo->addItems({"2026", "2027"});
    combo->setCurrentIndex(1);
    store.LoadProperties();
    EXPECT_EQ(combo->currentIndex(), 1);
    {
        registry::TRegistry old; // as an earlier version stored it
        ASSERT_TRUE(old.OpenKey(store.FullKey(), false));
        old.WriteInteger("Year.ItemIndex", -1);
    }
    store.LoadProperties();
    EXPECT_EQ(combo->currentIndex(), 1);
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the grid is saved as a PNG file.
TEST(DBGridEh, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    cds::TClientDataSet ds;
    Fill(ds, {{1, "Первый", 10}, {2, "Второй", 20.5}, {3, "Третий", 1000000}});
    ds.FieldByName("AMOUNT")->SetDisplayFormat(",0.00;-,0.00");
    TDBGridEh grid;
    grid.FieldKey = "ID";
    grid.SetDataSet(&ds);
    grid.FieldColumns("ID")->Title.Caption = QString::fromUtf8("Документ|Номер");
    grid.FieldColumns("NAME")->Title.Caption = QString::fromUtf8("Документ|Наименование");
    grid.FieldColumns("AMOUNT")->Title.Caption = QString::fromUtf8("Документ|Сумма");
    grid.FieldColumns("ID")->Footer.ValueType = fvtCount;
    grid.FieldColumns("AMOUNT")->Footer.ValueType = fvtSum;
    grid.SetFooterRowCount(1);
    grid.SetFrozenCols(1);
    grid.LayoutChanged();
    grid.resize(420, 220);
    grid.show();
    ds.Locate("ID", Variant(2));
    grid.BookmarkCheck();
    grid.View()->horizontalHeader()->sectionClicked(3);
    QApplication::processEvents();
    grid.grab().save(out + "/grid.png");
}
