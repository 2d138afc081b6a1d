// The structure designer and its dialogs: placing new parameters, the
// parameter dialog by type, values kept through "Сохранить и выйти", deleting
// with a question, clipboard copy and paste in three modes, dragging inside
// the tree and from a comparator, the mode flags, the editor's "Изменить
// параметры" and the batch window; screenshots.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>

#include "TestUtil.h"
#include "config/Form_CfgComparator.h"
#include "config/Form_ConfigEditItem.h"
#include "config/Form_ConfigEditorDesigner.h"
#include "config/Form_ConfigEditorDeveloper.h"
#include "config/Frame_ConfigEditorControls.h"
#include "config/NClipboard.h"
#include "uikit/Dialogs.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

// Five parameters, three of them top-level; the row counts of 5 below refer to these. Where a
// default is given it differs from the value (g and gd, n and nd, Да and Нет), so a test can tell
// a kept value from one reset to its default. The attribute "extra" is there to check that unknown
// attributes survive.
const char kCfg[] = "<ROOT Version=\"2.0\">"
                    "<NODE name=\"Группа\" type=\"0\" note=\"\" value=\"g\" comment=\"\" id=\"Grp\" default=\"gd\">"
                    "<NODE name=\"Вложенный\" type=\"0\" note=\"\" value=\"n\" comment=\"\" id=\"Sub\" default=\"nd\"/>"
                    "<NODE name=\"Второй\" type=\"0\" note=\"\" value=\"s\" comment=\"\" id=\"Sub2\"/>"
                    "</NODE>"
                    "<NODE name=\"Скрипт\" type=\"5\" note=\"\" value=\"v\" comment=\"\" id=\"Scr\" extra=\"keep me\"/>"
                    "<NODE name=\"Флаг\" type=\"1\" note=\"\" value=\"Да\" comment=\"\" id=\"Flag\" default=\"Нет\"/>"
                    "</ROOT>";

// Answers the designer's questions and runs its dialogs from test code.
class Answers : public uikit::DialogHandler {
public:
    QStringList messages;
    // Used up from the front, one per question; once the list is empty every question is answered
    // with Ok.
    QList<QMessageBox::StandardButton> replies;
    // Runs in place of the dialog's own event loop, and its result becomes the result of the
    // dialog. While unset, dialogs are rejected.
    std::function<int(QDialog&)> onDialog;
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        messages << text;
        return replies.isEmpty() ? QMessageBox::Ok : replies.takeFirst();
    }
    int execDialog(QDialog& d) override { return onDialog ? onDialog(d) : QDialog::Rejected; }
};

// The tree as text: one row per line, "<depth dots>caption".
QString TreeText(const TDefineActionsForm& f) {
    // The depth is the number of ancestors, so "Группа .Вложенный ..П1" is a top-level row, its
    // child and a grandchild.
    QStringList lines;
    for (TCfgCompareRow* r : f.vList->AllRows()) {
        int depth = 0;
        for (QTreeWidgetItem* p = r->parent(); p; p = p->parent()) ++depth;
        lines << QString(depth, u'.') + r->Item->Caption();
    }
    return lines.join(u' ');
}

// Member order matters: members are destroyed in reverse, so the form goes before the
// configuration it was given, and the scoped handler goes before the answers it points to.
class DesignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.SetXml(QString::fromUtf8(kCfg));
        form.SetConfig(&config);
    }
    // Finds the first row with the caption in tree order, which matters once a copy has put the
    // same caption in twice. The result is null when there is none, and the helpers below use it
    // unchecked, so they need captions that exist.
    TCfgCompareRow* row(const QString& caption) {
        for (TCfgCompareRow* r : form.vList->AllRows())
            if (r->Item->Caption() == caption) return r;
        return nullptr;
    }
    // Makes one row current after dropping the old selection; a null caption leaves the tree with
    // no current row, which the placing tests use as a case of its own.
    void focus(const char* caption) {
        form.vList->clearSelection();
        if (!caption) {
            form.vList->setCurrentItem(nullptr);
            return;
        }
        form.vList->setCurrentItem(row(QString::fromUtf8(caption)));
    }
    // Changes only the selection and leaves the current row as it was, unlike focus().
    void select(std::initializer_list<const char*> captions) {
        form.vList->clearSelection();
        for (const char* c : captions) row(QString::fromUtf8(c))->setSelected(true);
    }
    // The parameter dialog answers with a new parameter of this caption.
    void answerNewParameter(const QString& caption) {
        // The caption is captured by value because the handler runs later, after this helper has
        // returned. The result follows the dialog's own CheckInput, so a refused input ends as a
        // cancelled dialog. The cast to a reference throws if some other dialog is opened.
        answers.onDialog = [caption](QDialog& d) {
            auto& dialog = dynamic_cast<TConfigEditItemForm&>(d);
            dialog.edName->setText(caption);
            return dialog.CheckInput() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
    }

    Answers answers;
    uikit::ScopedDialogHandler scoped{&answers};
    TConfig config;
    TDefineActionsForm form;
};

TEST_F(DesignerTest, AddPlacesByTheFocusedRow) {
    struct Case {
        const char* focused;
        const char* tree;
    };
    // With no current row the new one goes to the end of the top level. A top-level row takes it
    // as its last child, even when it had no children, as Флаг shows. A nested row gets it as the
    // last sibling, so Группа and Вложенный give the same tree.
    const Case cases[] = {
        {nullptr, "Группа .Вложенный .Второй Скрипт Флаг Новый"},
        {"Группа", "Группа .Вложенный .Второй .Новый Скрипт Флаг"},
        {"Вложенный", "Группа .Вложенный .Второй .Новый Скрипт Флаг"},
        {"Флаг", "Группа .Вложенный .Второй Скрипт Флаг .Новый"},
    };
    for (const Case& c : cases) {
        // Goes back to the five-row tree, so the row added by the previous case does not show in
        // this one. This also relies on the form leaving the caller's config unchanged while rows
        // are edited.
        form.SetConfig(&config);
        focus(c.focused);
        answerNewParameter(QStringLiteral("Новый"));
        form.aAdd->trigger();
        EXPECT_EQ(TreeText(form), QString::fromUtf8(c.tree)) << (c.focused ? c.focused : "none");
        EXPECT_EQ(form.vList->currentItem(), row(QStringLiteral("Новый")));
    }
    // a cancelled dialog adds nothing
    form.SetConfig(&config);
    answers.onDialog = [](QDialog&) { return int(QDialog::Rejected); };
    form.aAdd->trigger();
    EXPECT_EQ(form.vList->AllRows().size(), 5);
}

TEST_F(DesignerTest, SaveAndExitKeepsValuesOfExistingParameters) {
    focus("Флаг");
    answers.onDialog = [](QDialog& d) {
        auto& dialog = dynamic_cast<TConfigEditItemForm&>(d);
        dialog.edName->setText(QStringLiteral("Новый"));
        dialog.edValueEdit->setText(QStringLiteral("по умолчанию"));
        return int(QDialog::Accepted);
    };
    // Флаг is the current row, so the new parameter lands under it and comes last in the flat view
    // below.
    form.aAdd->trigger();
    // an edited parameter keeps its value as well
    focus("Вложенный");
    answers.onDialog = [](QDialog& d) {
        dynamic_cast<TConfigEditItemForm&>(d).edNote->setPlainText(QStringLiteral("описание"));
        return int(QDialog::Accepted);
    };
    form.aEdit->trigger();
    // The flat view names a parameter by its id; the new one was given none and appears under its
    // caption. Grp=g and Sub=n, not gd and nd, show that existing values were not reset, while the
    // new parameter starts with the value typed in the dialog.
    TConfig* result = form.GetConfig();
    QStringList flat;
    result->ValuesToStrings(flat);
    EXPECT_EQ(flat.join(u' '), QStringLiteral("Grp=g Sub=n Sub2=s Scr=v Flag=Да Новый=по умолчанию"));
    EXPECT_EQ(result->ItemOfCaptionOrID(QStringLiteral("Sub"))->Note(), QStringLiteral("описание"));
}

TEST_F(DesignerTest, ParameterDialogByType) {
    TConfigEditItemForm dialog;
    // an old script parameter keeps its type and its unknown parameters
    dialog.SetItem(row(QStringLiteral("Скрипт"))->Item);
    // The checks run inside Execute, when the dialog has already been filled from the item.
    // Accepting without touching a field shows what a plain open and confirm does to an old
    // parameter.
    answers.onDialog = [&](QDialog&) {
        EXPECT_EQ(dialog.cbType->currentText(), QStringLiteral("Скрипт (старый вариант)"));
        EXPECT_EQ(dialog.pDetail->currentWidget(), dialog.tabRefScript);
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Item()->ItemType(), ciScript);
    EXPECT_EQ(dialog.Item()->GetParamValue(QStringLiteral("extra")), QStringLiteral("keep me"));
    EXPECT_EQ(dialog.Item()->Value(), QStringLiteral("v"));
    EXPECT_TRUE(dialog.Item()->GetDefaultValueExist()); // written even when empty

    // a list: the default list offers the typed lines; a folder stores its path mode
    TConfigEditItemForm list;
    TCfgItem fresh;
    list.SetItem(&fresh);
    answers.onDialog = [&](QDialog&) {
        list.cbType->setCurrentIndex(list.cbType->findText(QStringLiteral("Список")));
        EXPECT_FALSE(list.pDetail->isHidden());
        // The lines are typed before FillValueList is called with "два", and that same text must
        // come back as the default value after Execute.
        list.mmListValue->setPlainText(QStringLiteral("один\nдва"));
        list.FillValueList(QStringLiteral("два"));
        list.edName->setText(QStringLiteral("Выбор"));
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(list.Execute());
    EXPECT_EQ(list.Item()->ItemType(), ciList);
    EXPECT_EQ(list.Item()->GetDefaultValue(), QStringLiteral("два"));

    TConfigEditItemForm dir;
    dir.SetItem(&fresh);
    answers.onDialog = [&](QDialog&) {
        dir.cbType->setCurrentIndex(dir.cbType->findText(QStringLiteral("Каталог")));
        // Button 0 is the relative path mode: with it checked, the resulting item must report
        // GetRelative().
        dir.rgDirMode->button(0)->setChecked(true);
        dir.edName->setText(QStringLiteral("Папка"));
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(dir.Execute());
    EXPECT_TRUE(dir.Item()->GetRelative());
}

TEST_F(DesignerTest, ParameterDialogRefusals) {
    struct Case {
        const char* name;
        const char* type;
        const char* list;
        const char* id;
        const char* message; // empty: accepted
    };
    // Blanks do not count as input: a name of two spaces is no name, and a list of blank lines has
    // no entries. The third case clashes only when letter case is ignored, since "sub" is typed
    // and SUB is in use.
    const Case cases[] = {
        {"  ", "Строка", "", "", "Не указано наименование параметра"},
        {"Выбор", "Список", " \n ", "", "Не указано ни одного значений для выбора из списка"},
        {"Новый", "Строка", "", "sub", "Идентификатор \"sub\" уже используется другим параметром"},
        {"Новый", "Строка", "", "Own", ""},
    };
    for (const Case& c : cases) {
        // The answers object is shared by the cases, so an earlier message would otherwise be
        // joined to the next one.
        answers.messages.clear();
        TConfigEditItemForm d;
        d.IdInUse = [](const QString& id) { return id.toUpper() == u"SUB"; };
        d.edName->setText(QString::fromUtf8(c.name));
        d.cbType->setCurrentIndex(d.cbType->findText(QString::fromUtf8(c.type)));
        d.mmListValue->setPlainText(QString::fromUtf8(c.list));
        d.edID->setText(QString::fromUtf8(c.id));
        // An empty expected message means acceptance, so a single field of the table drives both
        // checks: the result of CheckInput and the text shown.
        EXPECT_EQ(d.CheckInput(), *c.message == 0) << c.name;
        EXPECT_EQ(answers.messages.join(u'|'), QString::fromUtf8(c.message)) << c.name;
    }
    // in the designer: an identifier of another row is refused, the row's own is not
    focus("Вложенный");
    // The first check passes with the row's own id Sub still in the field. Then "flag" is refused
    // because another row holds Flag, again regardless of case. Rejecting at the end keeps the
    // tree unchanged.
    answers.onDialog = [](QDialog& d) {
        auto& dialog = dynamic_cast<TConfigEditItemForm&>(d);
        EXPECT_TRUE(dialog.CheckInput());
        dialog.edID->setText(QStringLiteral("flag"));
        EXPECT_FALSE(dialog.CheckInput());
        return int(QDialog::Rejected);
    };
    form.aEdit->trigger();
}

TEST_F(DesignerTest, DeleteAsksAndTakesNestedRowsOnce) {
    // Вложенный lies inside Группа, which is selected too, so it must go once, together with its
    // parent. Второй is not selected but disappears with the group, which leaves only Скрипт.
    select({"Группа", "Вложенный", "Флаг"});
    answers.replies = {QMessageBox::No};
    form.aDel->trigger();
    EXPECT_EQ(form.vList->AllRows().size(), 5);
    // Nothing is selected again here: the selection has to outlast the refused question for this
    // second attempt to delete the same rows.
    answers.replies = {QMessageBox::Yes};
    form.aDel->trigger();
    EXPECT_EQ(TreeText(form), QStringLiteral("Скрипт"));
    // "Удалить все параметры": No keeps the tree; disabled when empty
    answers.replies = {QMessageBox::No};
    form.aNew->trigger();
    EXPECT_EQ(TreeText(form), QStringLiteral("Скрипт"));
    answers.replies = {QMessageBox::Yes};
    form.aNew->trigger();
    EXPECT_TRUE(form.vList->AllRows().isEmpty());
    EXPECT_FALSE(form.aNew->isEnabled());
}

TEST_F(DesignerTest, ClipboardCopyAndPasteModes) {
    // one parameter carries no sub-parameters
    focus("Группа");
    form.aClipboardCopy->trigger();
    EXPECT_TRUE(TNClipboard::AsText().startsWith(kCloneCfgItemHead));
    EXPECT_TRUE(form.aClipboardPaste->isEnabled());
    // Флаг is a top-level row, so the pasted parameter becomes its child. Группа arrives without
    // Вложенный and Второй, as only the parameter itself was copied.
    focus("Флаг");
    form.aClipboardPaste->trigger();
    EXPECT_EQ(TreeText(form), QStringLiteral("Группа .Вложенный .Второй Скрипт Флаг .Группа"));

    // the whole configuration, inserted in each of the three modes (and not at all)
    form.SetConfig(&config);
    form.aClipboardCopyAll->trigger();
    TConfig small;
    // Two levels, so that each mode below also shows П2 staying under П1.
    small.SetXml(QStringLiteral("<ROOT Version=\"2.0\"><NODE name=\"П1\" type=\"0\" value=\"\" id=\"\"><NODE "
                                "name=\"П2\" type=\"0\" value=\"\" id=\"\"/></NODE></ROOT>"));
    CopyConfigToClipboard(small);
    struct Case {
        int answer;
        const char* focused;
        const char* tree;
    };
    // mrAll replaces the whole tree whatever row is current. mrYes puts the pasted parameters
    // under the current row, here Вложенный, where П1 gets two dots. mrOk puts them at the end of
    // the current row's own level, or of the top level when there is no current row. mrCancel
    // leaves the tree as it was.
    const Case cases[] = {
        {TConfigLoadFromClipboardAskDialogForm::mrAll, "Флаг", "П1 .П2"},
        {TConfigLoadFromClipboardAskDialogForm::mrYes, "Вложенный", "Группа .Вложенный ..П1 ...П2 .Второй Скрипт Флаг"},
        {TConfigLoadFromClipboardAskDialogForm::mrOk, "Вложенный", "Группа .Вложенный .Второй .П1 ..П2 Скрипт Флаг"},
        {TConfigLoadFromClipboardAskDialogForm::mrOk, nullptr, "Группа .Вложенный .Второй Скрипт Флаг П1 .П2"},
        {TConfigLoadFromClipboardAskDialogForm::mrCancel, "Флаг", "Группа .Вложенный .Второй Скрипт Флаг"},
    };
    for (const Case& c : cases) {
        form.SetConfig(&config);
        focus(c.focused);
        answers.onDialog = [&](QDialog&) { return c.answer; };
        form.aClipboardPaste->trigger();
        EXPECT_EQ(TreeText(form), QString::fromUtf8(c.tree)) << c.answer;
    }
    // a configuration text that cannot be read inserts nothing
    form.SetConfig(&config);
    // The head is right but the XML breaks off, so DoAdd has to fail with an error, and the five
    // rows must still be there afterwards.
    TNClipboard::SetAsText(kCloneConfigHead + QStringLiteral("<ROOT><NODE"));
    EXPECT_FALSE(ErrorOf([&] { form.DoAdd(nullptr, true, true); }).isEmpty());
    EXPECT_EQ(form.vList->AllRows().size(), 5);
}

TEST_F(DesignerTest, DragInsideTheTree) {
    using D = TDefineActionsForm;
    struct Case {
        std::initializer_list<const char*> selected;
        const char* target;
        D::TDropMode mode;
        bool copy;
        const char* tree;
    };
    // dmAbove and dmBelow place the row next to the target on the target's level, so Вложенный
    // dropped below Скрипт leaves its group. dmOn makes it the first child. Two rows dropped this
    // way end up reversed: Скрипт goes in first, then Флаг is put before it. dmNowhere changes
    // nothing.
    const Case cases[] = {
        {{"Флаг"}, "Группа", D::dmAbove, false, "Флаг Группа .Вложенный .Второй Скрипт"},
        {{"Флаг"}, "Группа", D::dmOn, false, "Группа .Флаг .Вложенный .Второй Скрипт"},
        {{"Вложенный"}, "Скрипт", D::dmBelow, false, "Группа .Второй Скрипт Вложенный Флаг"},
        {{"Скрипт", "Флаг"}, "Группа", D::dmOn, false, "Группа .Флаг .Скрипт .Вложенный .Второй"},
        {{"Флаг"}, "Группа", D::dmNowhere, false, "Группа .Вложенный .Второй Скрипт Флаг"},
        // copying: a row whose children are not selected comes alone; a
        // selected row inside a selected ancestor is copied once
        {{"Группа"}, "Флаг", D::dmBelow, true, "Группа .Вложенный .Второй Скрипт Флаг Группа"},
        {{"Группа", "Второй"}, "Флаг", D::dmBelow, true, "Группа .Вложенный .Второй Скрипт Флаг Группа .Второй"},
        // onto itself or its own descendant: refused
        {{"Группа"}, "Вложенный", D::dmOn, false, "Группа .Вложенный .Второй Скрипт Флаг"},
    };
    for (const Case& c : cases) {
        form.SetConfig(&config);
        select(c.selected);
        // The tree is its own drag source here; the comparator test passes the comparator's list
        // instead.
        form.DoDrop(form.vList, row(QString::fromUtf8(c.target)), c.mode, c.copy);
        EXPECT_EQ(TreeText(form), QString::fromUtf8(c.tree)) << *c.selected.begin() << " " << c.mode;
    }
    // a moved parameter keeps its value, a copied one takes its default
    form.SetConfig(&config);
    select({"Группа"});
    form.DoDrop(form.vList, row(QStringLiteral("Флаг")), D::dmBelow, true);
    QStringList flat;
    form.GetConfig()->ValuesToStrings(flat);
    // The last entry is the copy: same id Grp, but the default gd in place of the value g. Its
    // sub-parameters were not selected and so add no entries, while the original group at the
    // front keeps its value.
    EXPECT_EQ(flat.join(u' '), QStringLiteral("Grp=g Sub=n Sub2=s Scr=v Flag=Да Grp=gd"));
}

TEST_F(DesignerTest, DragFromTheComparatorCopiesOnlyRowsOfB) {
    TCfgComparatorFrame comparator;
    TConfig other;
    other.SetXml(QStringLiteral("<ROOT Version=\"2.0\"><NODE name=\"Флаг\" type=\"1\" value=\"Нет\" id=\"Flag\"/>"
                                "<NODE name=\"Чужой\" type=\"0\" value=\"x\" id=\"Alien\"/></ROOT>"));
    comparator.Compare(form.GetConfig(), &other);
    // Selects every row, including those that exist only in the designer's configuration and the
    // Флаг pair found on both sides. Only Чужой, which exists in B alone, may arrive, so Флаг must
    // not appear twice.
    for (TCfgCompareRow* r : comparator.Rows()) r->setSelected(true);
    EXPECT_TRUE(form.vList->CanDrop(comparator.vList, row(QStringLiteral("Группа"))));
    // Dropped below Скрипт, so the new row stands between Скрипт and Флаг on the top level.
    form.DoDrop(comparator.vList, row(QStringLiteral("Скрипт")), TDefineActionsForm::dmBelow, true);
    EXPECT_EQ(TreeText(form), QStringLiteral("Группа .Вложенный .Второй Скрипт Чужой Флаг"));
}

TEST_F(DesignerTest, ModeFlags) {
    // The flags are plain fields that take effect in UpdateActions, so it has to be called again
    // after they change. Both are raised together here; the editor test further down turns on full
    // mode alone and expects aOk enabled but aDevelop disabled.
    form.UpdateActions();
    EXPECT_FALSE(form.aOk->isEnabled());
    EXPECT_FALSE(form.aDevelop->isEnabled());
    form.FullMode = true;
    form.DevelopMode = true;
    form.UpdateActions();
    EXPECT_TRUE(form.aOk->isEnabled());
    EXPECT_TRUE(form.aDevelop->isEnabled());
    form.SetFileName(QStringLiteral("/data/exch.cfg"));
    EXPECT_EQ(form.StatusBar->currentMessage(), QStringLiteral("  /data/exch.cfg"));
}

TEST_F(DesignerTest, ActionsTakeTheirPicturesFromTheDesignersList) {
    const std::pair<QAction*, int> cases[] = {
        {form.aAdd, 0},
        {form.aEdit, 19},
        {form.aDel, 2},
        {form.aNew, 7},
        {form.aClipboardCopy, 22},
        {form.aClipboardCopyAll, 21},
        {form.aClipboardPaste, 23},
        {form.aCompare, 24},
        {form.aDevelop, 25},
        {form.aOk, 20},
    };
    QList<QImage> pictures;
    // Each action is checked twice: by its index and by the pixels of its icon against the list's
    // picture for that index. A right index with a wrong or missing icon would fail the second
    // check.
    for (const auto& [action, index] : cases) {
        EXPECT_EQ(action->property("ImageIndex").toInt(), index) << action->text().toStdString();
        const QImage picture = action->icon().pixmap(16, 16).toImage();
        EXPECT_FALSE(picture.isNull()) << action->text().toStdString();
        EXPECT_EQ(picture, form.ImageList.Icon(index).pixmap(16, 16).toImage()) << action->text().toStdString();
        // Must come before the picture is appended, or each one would find itself.
        EXPECT_FALSE(pictures.contains(picture)) << "same picture twice: " << action->text().toStdString();
        pictures << picture;
    }
    // The indexes run up to 25 with gaps, so Count is the number of pictures present, one per
    // action above, not the highest index plus one. An index in a gap, such as 1, gives a null
    // icon.
    EXPECT_EQ(form.ImageList.Count(), 10);
    EXPECT_TRUE(form.ImageList.Icon(1).isNull());
}

TEST_F(DesignerTest, DragStartsAfterThreePixelsOverTheFocusedRow) {
    form.resize(680, 480);
    form.show();
    QWidget* viewport = form.vList->viewport();
    // visualItemRect works in viewport coordinates, the same ones the mouse events below are sent
    // in, so no mapping is needed. The form is shown first so that the tree is laid out.
    const QPoint press = form.vList->visualItemRect(row(QStringLiteral("Скрипт"))).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, press);
    ASSERT_EQ(form.vList->currentItem(), row(QStringLiteral("Скрипт")));
    // One row height down from the centre of a row reaches the centre of the next one, which gives
    // a point far enough away but over another row.
    const int rowStep = form.vList->visualItemRect(row(QStringLiteral("Скрипт"))).height();
    struct Case {
        QPoint moved;
        Qt::MouseButtons buttons;
        bool starts;
    };
    // The distance counts per axis, not as a sum: (2,-2) moves four pixels in total and does not
    // start a drag, while (3,0) and (-3,1) do. A long move such as (40,0) is fine as long as it
    // stays over the pressed row and the left button is held.
    const Case cases[] = {
        {{2, 0}, Qt::LeftButton, false},       {{2, -2}, Qt::LeftButton, false},
        {{3, 0}, Qt::LeftButton, true},        {{-3, 1}, Qt::LeftButton, true},
        {{0, 3}, Qt::LeftButton, true},        {{40, 0}, Qt::LeftButton, true},
        {{3, 0}, Qt::RightButton, false},      {{3, 0}, Qt::NoButton, false},
        {{0, rowStep}, Qt::LeftButton, false}, // over another row
    };
    for (const Case& c : cases)
        EXPECT_EQ(form.vList->DragStartsAt(press + c.moved, c.buttons), c.starts)
            << c.moved.x() << "," << c.moved.y() << " buttons " << int(c.buttons);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, press);
    EXPECT_FALSE(form.vList->DragStartsAt(press + QPoint(5, 0), Qt::LeftButton)); // released
}

TEST_F(DesignerTest, PlacementsAreKeptForTheUser) {
    // Redirects the registry store to a temporary file, so the stored placements neither touch nor
    // depend on those of the user running the test. It has to exist before the first Execute.
    RegistryFileScope registry;
    answers.onDialog = [](QDialog& d) {
        d.setGeometry(40, 50, 700, 520);
        return int(QDialog::Rejected);
    };
    form.Execute();
    QRect seen;
    {
        // A new form, so the geometry can only have come from the store. It is read inside the
        // handler, once Execute has applied it, and the first dialog was rejected, so cancelling
        // stores the placement as well.
        TDefineActionsForm next;
        answers.onDialog = [&](QDialog& d) {
            seen = d.geometry();
            return int(QDialog::Rejected);
        };
        next.Execute();
    }
    EXPECT_EQ(seen, QRect(40, 50, 700, 520));
    // the parameter dialog keeps its size
    answers.onDialog = [](QDialog& d) {
        d.resize(610, 470);
        return int(QDialog::Rejected);
    };
    // Two separate temporaries: the first stores the size on closing, the second has to open with
    // it.
    TConfigEditItemForm(nullptr).Execute();
    QSize size;
    answers.onDialog = [&](QDialog& d) {
        size = d.size();
        return int(QDialog::Rejected);
    };
    TConfigEditItemForm(nullptr).Execute();
    EXPECT_EQ(size, QSize(610, 470));
}

// Follows the round trip from the editor frame to the designer and back: the frame's aEdit opens
// the designer, and accepting it puts the designer's configuration in place of the frame's.
TEST(DesignerInEditor, SaveAndExitReplacesTheConfiguration) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("exch.cfg"));
    WriteBytes(file, QByteArray(kCfg));
    Answers answers;
    uikit::ScopedDialogHandler scoped(&answers);
    TConfigEditorControlsFrame frame;
    frame.Load(file);
    frame.SetFullMode(true);
    // Changed only in memory, as the file still says Да. Flag=Нет in the final view therefore
    // shows that the designer worked from the editor's current state and not from a fresh read of
    // the file.
    frame.SetParamValue(QStringLiteral("Flag"), QStringLiteral("Нет"));
    answers.onDialog = [](QDialog& d) {
        // The cast to a pointer gives null for another kind of dialog, which is then simply
        // rejected instead of failing the test with an exception.
        auto* designer = dynamic_cast<TDefineActionsForm*>(&d);
        if (!designer) return int(QDialog::Rejected);
        EXPECT_TRUE(designer->aOk->isEnabled());
        EXPECT_FALSE(designer->aDevelop->isEnabled());
        return int(QDialog::Accepted);
    };
    frame.aEdit->trigger();
    QStringList flat;
    frame.Config()->ValuesToStrings(flat);
    EXPECT_EQ(flat.join(u' '), QStringLiteral("Grp=g Sub=n Sub2=s Scr=v Flag=Нет"));
    // The configuration was replaced as a whole, yet it must still know its file, or a later save
    // would have no target.
    EXPECT_EQ(frame.Config()->FileName(), file);
    // cancelled: nothing changes
    answers.onDialog = [](QDialog&) { return int(QDialog::Rejected); };
    frame.aEdit->trigger();
    // Counts top-level parameters only, hence 3 and not the 5 rows of the tree.
    EXPECT_EQ(frame.Config()->Items()->Count(), 3);
}

TEST(BatchWindow, FolderScriptAndLog) {
    QTemporaryDir tmp;
    WriteBytes(tmp.filePath(QStringLiteral("sub/a.cfg")), QByteArray(kCfg));
    Answers answers;
    uikit::ScopedDialogHandler scoped(&answers);
    TConfigEditorDeveloperForm w;
    w.SetDir(tmp.path());
    // The script name is joined without a delimiter, so GetDir must return the path with one at
    // its end even though SetDir got none.
    EXPECT_EQ(w.edFileScript->text(), w.GetDir() + QStringLiteral("изменение_конфигов.script"));
    // No script file was written, so the run has to report that in the log and still finish
    // normally, not throw.
    w.CfgScriptRunClick();
    EXPECT_EQ(w.mmLog->toPlainText(),
              QStringLiteral("Файл скрипта \"%1\" не найден.\nОперация завершена.").arg(w.edFileScript->text()));
    // The only configuration lies in sub, so an update message in the log shows that the run went
    // into sub-folders.
    w.SetDefaultClick();
    EXPECT_TRUE(w.mmLog->toPlainText().contains(QStringLiteral("Обновлен файл конфигурации:")));
    EXPECT_TRUE(w.bbSetDefault->isEnabled());
    EXPECT_TRUE(w.bbCfgScriptRun->isEnabled());
    // A second file with broken XML makes the next run fail with an exception that reaches the
    // caller.
    WriteBytes(tmp.filePath(QStringLiteral("sub/b.cfg")), "<ROOT Version=\"2.0\"><NODE");
    EXPECT_FALSE(ErrorOf([&] { w.SetDefaultClick(); }).isEmpty());
    EXPECT_TRUE(w.bbSetDefault->isEnabled()); // buttons come back after a failure too
    // No onDialog is set here, so the handler rejects the window and Execute returns false.
    EXPECT_FALSE(w.Execute());
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the windows are saved as PNG files.
TEST_F(DesignerTest, Screenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    form.FullMode = true;
    form.SetFileName(QStringLiteral("/data/exch.cfg"));
    form.UpdateActions();
    form.show();
    focus("Вложенный");
    // Lets the event loop run so that the window is laid out and painted before it is grabbed.
    QTest::qWait(200);
    form.grab().save(out + QStringLiteral("/config_designer.png"));

    TConfigEditItemForm item;
    item.SetItem(row(QStringLiteral("Скрипт"))->Item);
    // The handler replaces the real modal loop, so nothing else shows the dialog; it has to be
    // shown here before the grab.
    answers.onDialog = [&](QDialog& d) {
        d.show();
        QTest::qWait(200);
        d.grab().save(out + QStringLiteral("/config_item_dialog.png"));
        return int(QDialog::Rejected);
    };
    item.Execute();

    TConfigLoadFromClipboardAskDialogForm ask;
    ask.show();
    QTest::qWait(100);
    ask.grab().save(out + QStringLiteral("/config_paste_question.png"));

    TConfigEditorDeveloperForm batch;
    batch.SetDir(QStringLiteral("/data/configs"));
    // The log text is set by hand, so the picture needs no real folder and no batch run.
    batch.mmLog->setPlainText(QStringLiteral("Поиск файлов...\nИзменение cfg файлов...\nОбновлен файл конфигурации: "
                                             "\"/data/configs/a.cfg\".\nОперация завершена."));
    batch.show();
    QTest::qWait(200);
    batch.grab().save(out + QStringLiteral("/config_batch_window.png"));
}

} // namespace
