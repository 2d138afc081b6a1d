// Every window the main window's menus open, at its first size, on a screen
// of 1280 x 1024 (the platform's configuration of the test): it opens on the
// screen, whole, below the main window, and none of its controls is cut (a
// control lies inside its window, is at least as wide as its own minimum, a
// caption's text fits). The pictures are kept where QIM_SCREENSHOT_DIR says.
#include "QimLib/tests/SessionFixture.h"

#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/QimExchangeApp.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/engine/Un_DocTypeUnload.h"
#include "exchange/windows/Un_DocTypeTables.h"
#include "registry/Registry.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "uikit/Dialogs.h"
#include "uikit/Screen.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTest>

namespace exchange {
void LinkDocumentWindows();
}

namespace {

// What is cut in a shown window: "name (class): why" for each visible control.
QStringList CutControls(QWidget* window) {
    QStringList cut;
    const QRect inside = window->rect();
    const std::function<void(QWidget*)> walk = [&](QWidget* parent) {
        for (QObject* o : parent->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isWindow() || !w->isVisible()) continue;
            const QString name = QStringLiteral("%1 (%2)").arg(w->objectName(), QLatin1String(w->metaObject()->className()));
            const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
            if (!inside.contains(at))
                cut << name + QStringLiteral(": %1,%2 %3x%4 outside %5x%6")
                                  .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                  .arg(inside.width()).arg(inside.height());
            // a control narrower than it can be: its text or its parts are cut
            // (a tab bar scrolls its tabs)
            const bool ignored =
                w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored || qobject_cast<QTabBar*>(w);
            const int least = w->minimumSizeHint().width();
            if (!ignored && least > 0 && w->width() < least)
                cut << name + QStringLiteral(": %1 wide, at least %2").arg(w->width()).arg(least);
            if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->textFormat() != Qt::RichText &&
                                                    !Qt::mightBeRichText(l->text()) && !l->text().isEmpty()) {
                const int need = l->fontMetrics().horizontalAdvance(l->text().remove(u'&')) + 2 * l->margin() +
                                 std::max(0, l->indent());
                if (need > l->contentsRect().width())
                    cut << name + QStringLiteral(": \"%1\" needs %2, has %3").arg(l->text()).arg(need).arg(
                                      l->contentsRect().width());
            }
            // what a scroll area holds may lie outside it: it scrolls
            if (!qobject_cast<QAbstractScrollArea*>(w)) walk(w);
        }
    };
    walk(window);
    return cut;
}

// Answers every dialog with Cancel after a look at it as it is shown.
struct LookingDialogs : uikit::DialogHandler {
    std::function<void(QDialog&)> look;
    QStringList errors;
    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) {
            errors << e->MessageText();
            return QDialog::Rejected;
        }
        if (look) look(d);
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        errors << title + u'|' + text;
        return def;
    }
};

class FirstSize : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        exchange::LinkDocumentWindows();
        uikit::InstallWindowPlacement();
        qimexch::RegisterShellWindowClasses();
        loginDemo();
        qimlib::User_Id = 1;
        zembo::Qim_Version = QStringLiteral("2.52.0.8");
        {
            registry::TRegistry reg;
            reg.DeleteKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false));
        }
        uikit::setDialogHandler(&dialogs);
        cfg = dir.filePath(QStringLiteral("cfg/"));
        QDir().mkpath(cfg);
        zembo::DirConfig = cfg;
        qimexch::ClearConfigScanCache();
        using Params = QList<std::pair<QString, QString>>;
        const auto write = [&](const QString& file, const QString& kind, const QString& name, const Params& extra) {
            QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
            for (const auto& [n, v] : extra + Params{
                     {QStringLiteral("Идентификатор конфигурации"), kind},
                     {QStringLiteral("Наименование конфигурации"), name},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("F_") + file.left(file.indexOf(u'.'))},
                     {QStringLiteral("Исполняемый модуль"), QStringLiteral("doc.pfe")},
                     {QStringLiteral("Функция"), QStringLiteral("Unload")},
                     {QStringLiteral("Исходящий каталог"), QStringLiteral("out")}})
                xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(n, v);
            xml += QStringLiteral("</ROOT>");
            QFile f(cfg + file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(xml.toUtf8());
        };
        write(QStringLiteral("pp.cfg"), QStringLiteral("Выгрузка платёжных поручений"),
              QStringLiteral("Платёжные поручения казначейства"),
              {{QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")}});
        write(QStringLiteral("load.cfg"), QStringLiteral("Загрузка платёжных документов"), QStringLiteral("Выписка банка"),
              {});
        int n = 0;
        for (const exchange::TDocType* t : exchange::DocTypes()) {
            ++n;
            Params on; // every class offered (some types have no default)
            for (const exchange::TDocClass& c : t->classes)
                on.append({QString::fromUtf8(c.onParam), QStringLiteral("Да")});
            if (t->unloadKind == int(exchange::TDocUnloadKind::PayDetailLine))
                on.append({QStringLiteral("Статусы уведомлений об уточнении платежа"), QStringLiteral("15")});
            write(QStringLiteral("t%1.cfg").arg(n), QString::fromUtf8(t->kind),
                  QStringLiteral("Формат %1 ").arg(n) + QString::fromUtf8(t->kind), on);
        }
    }
    void TearDown() override {
        main.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->hide();
        uikit::setDialogHandler(nullptr);
        zembo::DirConfig.clear();
        SessionTest::TearDown();
    }

    // The window on the screen, whole, below the main window; nothing in it cut.
    void check(QWidget* w, const QString& road) {
        SCOPED_TRACE(road.toStdString());
        QTest::qWait(20);
        const QRect screen = w->screen()->availableGeometry();
        const QRect g = w->frameGeometry();
        EXPECT_TRUE(screen.contains(g)) << g.x() << ',' << g.y() << ' ' << g.width() << 'x' << g.height();
        EXPECT_GT(g.top(), main->frameGeometry().bottom()) << "over the main window's menu: y = " << g.y();
        EXPECT_EQ(CutControls(w), QStringList()) << "at " << w->width() << 'x' << w->height();
        const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            w->grab().save(out + QStringLiteral("/first_size_%1.png").arg(road));
        }
        ++checked;
    }

    LookingDialogs dialogs;
    QString cfg;
    std::unique_ptr<qimexch::TFmQimExchange> main;
    int checked = 0;
};

// The windows of every menu: the document windows (unload and archive of each
// type), the load, the budgets, the IDE, the configuration editor and the
// About box.
TEST_F(FirstSize, EveryWindowOfTheMainWindowsMenusOpensWholeWithNothingCut) {
    ASSERT_GE(QGuiApplication::primaryScreen()->geometry().width(), 1280) << "the test's screen is 1280 x 1024";
    main = std::make_unique<qimexch::TFmQimExchange>();
    main->show();
    QTest::qWait(50);
    dialogs.look = [&](QDialog& d) {
        d.show();
        check(&d, d.objectName());
        d.hide();
    };
    QList<QAction*> actions;
    const std::function<void(QMenu*)> collect = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->menu()) collect(a->menu());
            else if (a->isVisible() && !a->isSeparator()) actions << a;
        }
    };
    for (QAction* a : main->ActionMainMenuBar->actions()) {
        if (!a->isVisible()) continue;
        if (a->menu()) collect(a->menu());
        else actions << a;
    }
    const QStringList opening{QStringLiteral("aCompiler"), QStringLiteral("aEditConfig"), QStringLiteral("aAbout"),
};
    QStringList seen;
    for (QAction* a : actions) {
        const QString name = a->objectName();
        if (!name.startsWith(QLatin1String("aFm")) && !opening.contains(name)) continue;
        seen << name;
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        const int looked = checked;
        a->trigger();
        QTest::qWait(50);
        EXPECT_TRUE(dialogs.errors.isEmpty()) << name.toStdString() << ": " << dialogs.errors.join(u'\n').toStdString();
        dialogs.errors.clear();
        if (checked > looked) continue; // a dialog, looked at while it was shown
        QPointer<QWidget> shown;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (!before.contains(t) && t->isVisible() && t->isWindow() && t->windowType() != Qt::Popup &&
                t->windowType() != Qt::ToolTip)
                shown = t;
        ASSERT_TRUE(shown) << name.toStdString() << " opens no window";
        check(shown, name.mid(1));
        shown->close();
        QTest::qWait(20);
        if (shown) delete shown.data();
    }
    // the eight document windows of the four unloads and four archives at least, the load, the budgets
    EXPECT_GE(seen.filter(QStringLiteral("aFm")).size(), 10) << seen.join(u' ').toStdString();
    for (const char* must : {"aFmPlatPorUnload", "aFmPlatPorArhiv", "aFmMainLoad", "aFmBudgetTree",
                             "aFmRequestOrderUnLoad", "aCompiler", "aEditConfig", "aAbout"})
        EXPECT_TRUE(seen.contains(QLatin1String(must))) << must << " not in the menus: " << seen.join(u' ').toStdString();
}

} // namespace
