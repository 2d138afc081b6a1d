// The checking component on a form: frame placement and states, the worker's
// passes, the suggestion menu and replacement, dragging, translucency, a
// stress run of making and destroying components while their workers run,
// and screenshots of the frame's three states (with QIM_SCREENSHOT_DIR set).
#include "spell/ControlTracker.h"
#include "spell/Lintara.h"
#include "spell/SpellCheckInfo.h"
#include "spell/SpellDictionary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace lintara;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Idle(int ms) {
    WaitFor([] { return false; }, ms);
}

// A host form with a line edit "Edit1", a memo "Memo1" and the component.
struct Form {
    std::unique_ptr<QWidget> w = std::make_unique<QWidget>();
    QLineEdit* edit;
    QTextEdit* memo;
    TLintara* spell;

    explicit Form(const QString& names, bool enabled = true) {
        w->setObjectName(QStringLiteral("FmTest"));
        w->resize(360, 150);
        edit = new QLineEdit(w.get());
        edit->setObjectName(QStringLiteral("Edit1"));
        edit->setGeometry(10, 40, 340, 24);
        memo = new QTextEdit(w.get());
        memo->setObjectName(QStringLiteral("Memo1"));
        memo->setGeometry(10, 70, 340, 70);
        spell = new TLintara(w.get());
        spell->SetEnabled(enabled);
        spell->SetVisualComponents(names);
        w->show();
    }
    void Load() { spell->Loaded(); }
    TSpellCheckInfo* frame() const { return spell->Frame(); }
    bool mistakesShown() const { return frame() && frame()->isVisible() && frame()->SpellNOk->isVisible(); }
};

QStringList Captions(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << a->text();
    return out;
}

QAction* Item(QMenu* menu, int i, const QString& caption) {
    QMenu* sub = menu->actions().at(i)->menu();
    for (QAction* a : sub->actions())
        if (a->text() == caption) return a;
    return nullptr;
}

TEST(Lintara, DisabledMakesNothing) {
    Form f(QStringLiteral("Edit1"), false);
    f.Load();
    EXPECT_EQ(f.frame(), nullptr);
    EXPECT_EQ(f.w->findChild<QWidget*>(QStringLiteral("SpellCheckInfo")), nullptr);
    EXPECT_TRUE(f.spell->NamedIDs().isEmpty());
}

// No names: the frame is placed and shown in its first state, nothing is
// checked.
TEST(Lintara, NoNamesFirstState) {
    Form f(QString{});
    f.edit->setText(QStringLiteral("оплатв"));
    f.Load();
    TSpellCheckInfo* fr = f.frame();
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->geometry(), QRect(360 - 65, 5, 41, 25));
    EXPECT_EQ(fr->SpellOk->geometry(), QRect(0, 0, 26, 25));
    EXPECT_EQ(fr->ResolveListShower->geometry(), QRect(26, 0, 15, 25));
    Idle(700);
    EXPECT_TRUE(fr->isVisible());
    EXPECT_TRUE(fr->SpellOk->isVisible());
    EXPECT_FALSE(fr->SpellNOk->isVisible());
    EXPECT_FALSE(fr->ResolveListShower->isEnabled());
    // The frame keeps its distance to the right edge when the form grows.
    f.w->resize(500, 150);
    EXPECT_EQ(fr->x(), 500 - 65);
}

// Empty controls at the first pass change nothing: the first state stays.
TEST(Lintara, EmptyControlsKeepFirstState) {
    Form f(QStringLiteral("Edit1 Memo1"));
    f.Load();
    Idle(1200);
    EXPECT_TRUE(f.frame()->isVisible());
    EXPECT_TRUE(f.frame()->SpellOk->isVisible());
}

// Names separated by commas or blanks, compared without regard to case; the
// menu lists each control's mistakes with their own suggestions, and each
// suggestion replaces its own word in its own control.
TEST(Lintara, MenuAndReplace) {
    Form f(QStringLiteral("Edit1, memo1 Missing"));
    f.edit->setText(QStringLiteral("оплатв сума hello"));
    f.memo->setPlainText(QStringLiteral("пересума сума xyzzy"));
    f.Load();
    EXPECT_EQ(f.spell->NamedIDs().values(), (QStringList{"Edit1", "Memo1"}));
    ASSERT_TRUE(WaitFor([&] { return f.mistakesShown(); }));
    TSpellCheckInfo* fr = f.frame();
    EXPECT_TRUE(fr->ResolveListShower->isEnabled());
    EXPECT_FALSE(fr->SpellOk->isVisible());
    // Every control's mistakes in text order; the controls in form order.
    EXPECT_EQ(Captions(fr->Menu), (QStringList{"оплатв", "сума", "пересума", "сума", "xyzzy"}));
    EXPECT_EQ(Captions(fr->Menu->actions().at(0)->menu()), (QStringList{"оплата", "оплату", "оплаты", "платёж"}));
    EXPECT_EQ(Captions(fr->Menu->actions().at(4)->menu()), QStringList{QStringLiteral("Нет вариантов")});

    // "Нет вариантов" and a misspelt-word item do nothing.
    fr->ReplaceText(fr->Menu->actions().at(4)->menu()->actions().at(0));
    fr->ReplaceText(fr->Menu->actions().at(0));
    EXPECT_EQ(f.memo->toPlainText(), QStringLiteral("пересума сума xyzzy"));

    // "сумма" under the memo's "сума" changes the memo only, whole words only.
    f.memo->textCursor().setPosition(2);
    QTextCursor c = f.memo->textCursor();
    c.setPosition(2);
    f.memo->setTextCursor(c);
    QAction* memoSumma = Item(fr->Menu, 3, QStringLiteral("сумма"));
    ASSERT_NE(memoSumma, nullptr);
    EXPECT_EQ(fr->RecordOf(memoSumma)->Mistake, QStringLiteral("сума"));
    memoSumma->trigger();
    EXPECT_EQ(f.memo->toPlainText(), QStringLiteral("пересума сумма xyzzy"));
    EXPECT_EQ(f.memo->textCursor().position(), 2);
    EXPECT_EQ(f.edit->text(), QStringLiteral("оплатв сума hello"));

    f.edit->setCursorPosition(17);
    Item(fr->Menu, 0, QStringLiteral("оплата"))->trigger();
    EXPECT_EQ(f.edit->text(), QStringLiteral("оплата сума hello"));
    EXPECT_EQ(f.edit->cursorPosition(), 17);

    // The next pass rebuilds the menu from the changed words.
    ASSERT_TRUE(WaitFor([&] { return Captions(fr->Menu) == QStringList{"сума", "пересума", "xyzzy"}; }));

    // All words correct: the whole frame is hidden.
    f.edit->setText(QStringLiteral("Оплата суммы"));
    f.memo->setPlainText(QStringLiteral("ёлка, 12,5"));
    ASSERT_TRUE(WaitFor([&] { return !fr->isVisible(); }));
    EXPECT_TRUE(fr->SpellOk->isVisibleTo(fr));
    EXPECT_FALSE(fr->ResolveListShower->isEnabled());
}

// A control whose words do not change is not checked again and the frame is
// not touched; a change of words updates it again.
TEST(Lintara, UnchangedControlLeavesFrame) {
    Form f(QStringLiteral("Edit1"));
    f.edit->setText(QStringLiteral("сума"));
    f.Load();
    ASSERT_TRUE(WaitFor([&] { return f.mistakesShown(); }));
    f.frame()->ChangeSpell(false);
    f.edit->setText(QStringLiteral("сума  ")); // same words
    Idle(1300);
    EXPECT_FALSE(f.frame()->isVisible());
    f.edit->setText(QStringLiteral("сума договр"));
    ASSERT_TRUE(WaitFor([&] { return f.mistakesShown(); }));
    EXPECT_EQ(Captions(f.frame()->Menu), (QStringList{"сума", "договр"}));
}

// A dictionary that cannot be loaded ends checking quietly; the frame keeps
// its state.
TEST(Lintara, DictionaryErrorStopsChecking) {
    TSpellDictionaryConfig::Init(QStringLiteral("/nonexistent/x.aff"), QStringLiteral("/nonexistent/x.dic"));
    {
        Form f(QStringLiteral("Edit1"));
        f.edit->setText(QStringLiteral("сума"));
        f.Load();
        Idle(1200);
        EXPECT_TRUE(f.frame()->isVisible());
        EXPECT_TRUE(f.frame()->SpellOk->isVisible());
    }
    TSpellDictionaryConfig::Init(QStringLiteral(QIM_TEST_DATA "/utf8/ru-en.aff"),
                                 QStringLiteral(QIM_TEST_DATA "/utf8/ru-en.dic"));
}

void SendMouse(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, to->mapFromGlobal(QPointF(global)), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

TEST(Lintara, DragMovesFrame) {
    Form f(QString{});
    f.Load();
    TSpellCheckInfo* fr = f.frame();
    const QPoint start = fr->pos();
    const QPoint g = fr->SpellOk->mapToGlobal(QPoint(5, 5));
    SendMouse(fr->SpellOk, QEvent::MouseButtonPress, g, Qt::LeftButton);
    SendMouse(fr->SpellOk, QEvent::MouseMove, g + QPoint(-100, 40), Qt::LeftButton);
    SendMouse(fr->SpellOk, QEvent::MouseButtonRelease, g + QPoint(-100, 40), Qt::NoButton);
    EXPECT_EQ(fr->pos(), start + QPoint(-100, 40));
    EXPECT_FALSE(fr->SpellOk->isDown());
    f.w->resize(400, 150); // the right gap of the new place is kept
    EXPECT_EQ(fr->x(), start.x() - 100 + 40);
}

// The frame's background is 200/255 of the form behind it and 55/255 of its
// own colour.
TEST(Lintara, TranslucentBackground) {
    for (const auto& [form, own, expected] : {std::tuple{0, 255, 55}, std::tuple{255, 0, 200}}) {
        Form f(QString{});
        QPalette fp = f.w->palette();
        fp.setColor(QPalette::Window, QColor(form, form, form));
        f.w->setPalette(fp);
        f.w->setAutoFillBackground(true);
        f.Load();
        QPalette pal = f.frame()->palette();
        pal.setColor(QPalette::Window, QColor(own, own, own));
        f.frame()->setPalette(pal);
        const QImage img = f.w->grab().toImage();
        const QColor px = img.pixelColor(f.frame()->pos() + QPoint(0, 0));
        EXPECT_NEAR(px.red(), expected, 1);
        EXPECT_NEAR(px.blue(), expected, 1);
    }
}

// Components made and destroyed while their workers run; two forms share the
// dictionary at once.
TEST(Lintara, StressCreateDestroy) {
    Form other(QStringLiteral("Edit1"));
    other.edit->setText(QStringLiteral("оплатв сума договр hello xyzzy"));
    other.Load();
    for (int i = 0; i < 200; ++i) {
        Form f(QStringLiteral("Edit1,Memo1"));
        f.edit->setText(QStringLiteral("оплатв сума договр %1").arg(i));
        f.memo->setPlainText(QStringLiteral("пересума xyzzy wrld chek"));
        f.Load();
        QApplication::processEvents();
        if (i % 3 == 0) Idle(2);
        if (i % 50 == 0) other.edit->setText(QStringLiteral("оплатв сума %1").arg(i));
    }
    EXPECT_TRUE(WaitFor([&] { return other.mistakesShown(); }));
}

TEST(Lintara, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    Form f(QStringLiteral("Edit1"));
    f.w->setWindowTitle(QStringLiteral("Платёжное поручение"));
    f.Load();
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        f.w->grab().save(out + QStringLiteral("/spell_%1.png").arg(QLatin1String(name)));
        // The frame alone, four times larger, to look at its glyphs.
        const QRect r = f.frame()->geometry().adjusted(-4, -4, 4, 4);
        f.w->grab(r).scaled(r.size() * 4).save(out + QStringLiteral("/spell_%1_frame.png").arg(QLatin1String(name)));
    };
    save("first");
    f.edit->setText(QStringLiteral("Оплата по договр, сума"));
    ASSERT_TRUE(WaitFor([&] { return f.mistakesShown(); }));
    save("mistakes");
    f.frame()->Menu->popup(f.frame()->mapToGlobal(QPoint(0, 25)));
    f.frame()->Menu->actions().at(1)->menu()->popup(f.frame()->Menu->mapToGlobal(QPoint(f.frame()->Menu->width(), 0)));
    QApplication::processEvents();
    f.frame()->Menu->grab().save(out + QStringLiteral("/spell_menu.png"));
    f.frame()->Menu->actions().at(1)->menu()->grab().save(out + QStringLiteral("/spell_submenu.png"));
    f.frame()->Menu->hide();
    f.edit->setText(QStringLiteral("Оплата, договор, сумма"));
    ASSERT_TRUE(WaitFor([&] { return !f.frame()->isVisible(); }));
    QApplication::processEvents();
    f.w->grab().save(out + QStringLiteral("/spell_correct.png"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TSpellDictionaryConfig::Init(QStringLiteral(QIM_TEST_DATA "/utf8/ru-en.aff"),
                                 QStringLiteral(QIM_TEST_DATA "/utf8/ru-en.dic"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Every rebuild of the suggestion menu frees the sub-menus and actions of the one before.
TEST(Lintara, RebuildingTheMenuLeavesNothingBehind) {
    QWidget owner;
    TSpellCheckInfo info(&owner);
    TControlTracker tracker;
    tracker.PrepareWordList(u"оплатв сума xyzzy");
    tracker.AddIncorrect(QStringLiteral("оплатв"), {QStringLiteral("оплата"), QStringLiteral("оплату")});
    tracker.AddIncorrect(QStringLiteral("сума"), {QStringLiteral("сумма")});
    tracker.AddIncorrect(QStringLiteral("xyzzy"), {});
    const TTrackerMap trackers{{0, tracker}};
    auto count = [&] {
        return std::make_pair(info.Menu->findChildren<QMenu*>().size(), info.Menu->findChildren<QAction*>().size());
    };
    info.InplaceList(nullptr, trackers);
    const auto once = count();
    EXPECT_EQ(once.first, 3);
    for (int i = 0; i < 1000; ++i) info.InplaceList(nullptr, trackers);
    EXPECT_EQ(count(), once);
    EXPECT_EQ(info.Menu->actions().size(), 3);
}
