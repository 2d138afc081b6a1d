/*
 * Drives the login, error, connection-choice and search windows of QimLib, the stored budget
 * choice and the chunk-file cache through real widgets, without a person at the screen. Modal
 * windows and message boxes go to a handler installed per test, whose function fills in fields,
 * clicks buttons and returns the dialog's result to the library. The login tests run against the
 * fixture's server under a fixed clock and then read the library's session globals, the registry
 * and the log of sent jobs. Those globals and the registry are shared by all tests in the process,
 * so tests reset what they depend on. The main function stores a registry value before creating
 * the application object, and one test depends on that order.
 */
#include "QimLib/Fm_QimException.h"
#include "support/Fm_Exception.h"
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Fm_Search.h"
#include "QimLib/Form_ClientIniParamsEx.h"
#include "QimLib/Kandri_DataSetCaches.h"
#include "SessionFixture.h"
#include "registry/Registry.h"
#include "rtl/DateUtils.h"
#include "uikit/DBGridEh.h"
#include "uikit/DBTree.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/PropStorage.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QtEndian>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace qimlib;

namespace {

// FBudgetTree as the library's start left it (main stores the year-less
// value before the application object is made).
QString gBudgetTreeAtStart;

// Answers the modal windows: each dialog is shown (so its showing runs) and
// handed to the test's function, which decides the result.
struct Answers : uikit::DialogHandler {
    // Its return value becomes the result the library sees for the dialog. When it is unset, the
    // dialog's own result is used. Tests replace it between two logins to play a different user.
    std::function<int(QDialog&)> onDialog;
    // Texts in the order they were asked. Nothing clears the list, so a count taken after several
    // windows covers all of them.
    std::vector<QString> questions;
    // Given to the next message box, and may be changed from inside onDialog. That is how one
    // login can refuse the first question and accept the second.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // No nested event loop runs here: a click inside onDialog sets the dialog's result, and the
    // function returns that value itself. A window that finishes through a timer therefore needs
    // onDialog to pump events until the result changes.
    int execDialog(QDialog& dialog) override {
        // The login window object outlives one login, so a result from its previous showing would
        // otherwise look like an answer to this one.
        dialog.setResult(0);
        dialog.show();
        // Events queued by the showing are handled before the test looks at the widgets. Short
        // timers may fire here too, so a dialog can already have a result when onDialog starts.
        QApplication::processEvents();
        const int r = onDialog ? onDialog(dialog) : dialog.result();
        dialog.hide();
        return r;
    }
    // Ignores which buttons were offered and returns the preset answer, so a test has to choose
    // one that fits the question.
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        questions.push_back(text);
        return answer;
    }
};

// Gives each login test the same starting point: a clock at the last day of 2025, one extra orphan
// budget, no remembered login fields and an empty error list. The base class must be set up first,
// because the budget row is inserted through its server.
class WindowsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Budget year 2025 equals the clock's year, so a login to it raises no year question.
        // Tests that want the question move the clock to 2026.
        rtl::SetClock([] { return rtl::EncodeDateTime(2025, 12, 31, 9, 0, 0, 0); });
        // a budget whose parent is not in the year's list
        server->exec(QStringLiteral("INSERT INTO Budget (Id, Caption, Parent_Id, FinYear, BudgKind, Org_Id, CurDate) "
                                    "VALUES (13, 'Сиротский бюджет', 99, '2025', 2, 100, '2025-12-30')"));
        // Comes after the base set-up and before any login, so that the tests meet the library's
        // windows.
        InstallSessionWindows();
        {
            // every test starts without the stored properties of an earlier login window
            registry::TRegistry reg;
            reg.DeleteKey(uikit::ProgramRegistryKey() + QStringLiteral("\\FmQimLogin"));
        }
        errors.clear();
        // Exceptions that reach the handler, for example from a button click, are kept as text
        // instead of ending the test. The lambda holds this fixture's address, so TearDown has to
        // take it out again.
        uikit::setExceptionHandler([this](std::exception_ptr e) { errors.push_back(uikit::exceptionText(e)); });
    }
    void TearDown() override {
        // The login window is kept after a login and would carry its state into the next test.
        // Deleting a null pointer does nothing, so tests that never opened the window pass through
        // here as well.
        delete FmQimLogin.data();
        // The handler and the clock are process-wide. Both are replaced by empty functions before
        // the fixture goes away, so that no later test calls into this one.
        uikit::setExceptionHandler({});
        rtl::SetClock({});
        SessionTest::TearDown();
    }
    std::vector<QString> errors;
};

} // namespace

// Goes through one complete login: the lists shown at the start, the three views of the budget
// kept in step, a rejected password, the accepted login, the globals it leaves and the fields it
// remembers. A second part cancels a re-login in the same window.
TEST_F(WindowsTest, LoginListsYearsAndBudgetsAndOpensTheSession) {
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    int shown = 0;
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        // Any other dialog gets the result 0 and is not counted in shown.
        if (!w) return 0;
        ++shown;
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Вход в систему Qim2"));
        EXPECT_EQ(w->Year->count(), 2);
        EXPECT_EQ(w->Year->currentText(), QStringLiteral("2025")); // the current year
        // Budgets 10, 11, 12 and 13 of 2025. Budget 20 belongs to 2024 and is left out while a
        // year is selected.
        EXPECT_EQ(w->Budget->count(), 4);
        // the tree: 10 with 11 and 12 below, 13 (parent outside the list) a root
        EXPECT_EQ(w->BudgetTree->topLevelItemCount(), 2);
        EXPECT_EQ(w->BudgetTree->NodeOfKey(QStringLiteral("11"))->parent(),
                  w->BudgetTree->NodeOfKey(QStringLiteral("10")));
        EXPECT_EQ(w->BudgetTree->NodeOfKey(QStringLiteral("13"))->parent(), nullptr);
        // list, tree and dataset in step
        w->Budget->setCurrentIndex(1);
        w->BudgetChange(w->Budget);
        EXPECT_EQ(w->BudgetTree->CurrentKey(), QStringLiteral("11"));
        EXPECT_EQ(w->cdsBudget->FieldByName(QStringLiteral("ID"))->AsString(), QStringLiteral("11"));
        EXPECT_EQ(w->lbBudget->text(), QStringLiteral("BudgetID: 11"));
        EXPECT_EQ(w->LastDateWork->text(), QStringLiteral("31.12.2025"));
        w->BudgetTree->SetCurrentKey(QStringLiteral("13"));
        // The signal is sent by hand to run the opposite direction, from the tree to the list.
        // Budget 13 was inserted with the date 2025-12-30, which is why the date label changes
        // with it.
        emit w->BudgetTree->currentKeyChanged(QStringLiteral("13"));
        EXPECT_EQ(w->Budget->currentText(), QStringLiteral("Сиротский бюджет"));
        EXPECT_EQ(w->LastDateWork->text(), QStringLiteral("30.12.2025"));
        // a wrong password keeps the window open
        w->User->setText(QStringLiteral("demo"));
        w->Password->setText(QStringLiteral("wrong"));
        // The failure surfaces through the exception handler and the result stays 0, so the same
        // showing can be used for the second attempt below.
        QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
        EXPECT_FALSE(errors.empty());
        EXPECT_EQ(w->result(), 0);
        // The tree steps above left budget 13 selected, so 11 has to be chosen again before the
        // successful attempt.
        w->Budget->setCurrentIndex(1);
        w->BudgetChange(w->Budget);
        // One day before the clock's date, so the later check of Work_Date proves that the value
        // comes from this field and not from today's date.
        w->WorkData->setDate(QDate(2025, 12, 30));
        w->Password->setText(QStringLiteral("demo"));
        QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
        return w->result();
    };
    FBudgetTree = QStringLiteral("1,11,12");
    ASSERT_TRUE(QimLogin(ini));
    // Both password attempts happened in a single showing of the window.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(answers.questions.empty()); // same year, same version
    EXPECT_TRUE(Initialized);
    EXPECT_EQ(Budget_Id, QStringLiteral("11"));
    EXPECT_EQ(Budget_Year, QStringLiteral("2025"));
    EXPECT_EQ(Budget_Name, QStringLiteral("Бюджет города Бердска"));
    EXPECT_EQ(User_Name, QStringLiteral("demo"));
    EXPECT_EQ(Work_Date, rtl::EncodeDate(2025, 12, 30));
    EXPECT_EQ(User_Id, 1);
    // Budget_List is a piece of an SQL condition over P.Budget_Id. For this user it names budgets,
    // unlike the unrestricted form " 0=0 " that another test expects.
    EXPECT_TRUE(Budget_List.contains(QLatin1String("P.Budget_Id")));
    EXPECT_TRUE(Budget_List.contains(QLatin1String("10")) && Budget_List.contains(QLatin1String("11")));
    const auto jobs = jobsSent();
    // The request must carry the chosen year, compared as the exact text sent.
    EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(), [](const QString& j) {
        return j == QStringLiteral("<PUBLIC action=\"budgetlist\" FINYEAR=\"2025\"/>");
    }));
    EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(),
                            [](const QString& j) { return j.startsWith(QLatin1String("<EXCHVERSION")); }));
    // the stored properties come back at the next showing
    registry::TRegistry reg;
    // Read from the registry itself rather than from the window, which proves the values were
    // written. Index 1 is again budget 11.
    ASSERT_TRUE(reg.OpenKeyReadOnly(FmQimLogin->PropStorageEh->FullKey()));
    EXPECT_EQ(reg.ReadString(QStringLiteral("User.Text")), QStringLiteral("demo"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Budget.ItemIndex")), 1);

    // re-login: only the password is open; Cancel leaves it refused
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Сессия была закрыта. Перегестрируйтесь."));
        EXPECT_FALSE(w->Year->isEnabled());
        EXPECT_FALSE(w->User->isEnabled());
        EXPECT_TRUE(w->Password->text().isEmpty());
        QTest::mouseClick(w->ButtonCancel, Qt::LeftButton);
        return w->result();
    };
    EXPECT_FALSE(QimReloginLogin());
}

// The server may close a session while the program runs. A re-login then has to return to the same
// year, budget and date with nothing but the password entered, and must not ask about the year.
TEST_F(WindowsTest, ReloginKeepsTheSessionsYearBudgetAndDate) {
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        w->Budget->setCurrentIndex(1);
        w->BudgetChange(w->Budget);
        w->User->setText(QStringLiteral("demo"));
        w->Password->setText(QStringLiteral("demo"));
        QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
        return w->result();
    };
    ASSERT_TRUE(QimLogin(ini));
    // the server closed the session: only the password is asked again
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        EXPECT_FALSE(w->Year->isEnabled());
        EXPECT_EQ(w->Year->currentText(), QStringLiteral("2025"));
        EXPECT_EQ(w->Budget->currentText(), QStringLiteral("Бюджет города Бердска"));
        // The user name is not typed again: it is still in the window from the first login.
        w->Password->setText(QStringLiteral("demo"));
        QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
        return w->result();
    };
    EXPECT_TRUE(QimReloginLogin());
    EXPECT_TRUE(answers.questions.empty()); // the year of the session is not questioned
    EXPECT_TRUE(Initialized);
    EXPECT_EQ(Budget_Year, QStringLiteral("2025"));
    EXPECT_EQ(Budget_Id, QStringLiteral("11"));
    EXPECT_EQ(Budget_Name, QStringLiteral("Бюджет города Бердска"));
}

// A login from another settings file (Ctrl+I) that does not succeed leaves the session's file:
// a user switch after it logs in again where the session is, not where the login was tried.
TEST_F(WindowsTest, ALoginThatDoesNotSucceedKeepsTheSessionsSettingsFile) {
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        w->User->setText(QStringLiteral("demo"));
        w->Password->setText(QStringLiteral("demo"));
        QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
        return w->result();
    };
    ASSERT_TRUE(QimLogin(ini));
    // Taken after the good login, as the reference that each failed attempt is compared with.
    const QStringList sessionParams = ClientIniParams();
    const QString other = dir.filePath(QStringLiteral("other.ini"));
    const struct {
        const char* what;
        QString lines; // the other file's server
        bool cancel;   // the login window is cancelled (else the server does not answer)
    } cases[] = {
        {"cancelled", QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db), true},
        {"no server", QStringLiteral("SessionProvider=local:%1/none/x.sqlite\r\nTransactEngine=local:%1/none/x.sqlite\r\n")
                          .arg(dir.path()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(other, c.lines);
        answers.onDialog = [&](QDialog& d) {
            auto* w = qobject_cast<TFmQimLogin*>(&d);
            if (!w) return 0; // the failure's own window
            QTest::mouseClick(w->ButtonCancel, Qt::LeftButton);
            return w->result();
        };
        errors.clear();
        EXPECT_FALSE(QimLogin(other));
        // The path and the parameters read from it are checked separately, because restoring one
        // without the other would make a later login mix two servers.
        EXPECT_EQ(Qim2ClntIni, ini);
        EXPECT_EQ(ClientIniParams(), sessionParams);
    }
}

// Covers three things in one login: a user with no budget rows who holds the Budgets.All right, a
// past year accepted without a question, and the trimming of the stored budget choice. It ends
// with a cancelled re-login that closes the main window.
TEST_F(WindowsTest, YearNoCheckAndAUserWithoutBudgetRows) {
    // no budget rows: every budget through the right the server knows for it
    qimserver::addUser(*server, 8, QStringLiteral("petrov"), QStringLiteral("pw"), QStringLiteral("Петров"), {});
    // Role 9 carries the right Budgets.All and is given to user 8, who was added with an empty
    // list of budgets.
    server->exec(QStringLiteral("INSERT INTO UserRole (Id, Caption) VALUES (9, 'Все бюджеты'); "
                                "INSERT INTO UserRoles (SysUser_Id, UserRole_Id) VALUES (8, 9); "
                                "INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (9, 'Budgets.All')"));
    // With the clock in 2026, choosing 2024 would normally raise the year question. The
    // YearNoCheck value written below is what this test sets against it.
    rtl::SetClock([] { return rtl::EncodeDateTime(2026, 1, 10, 9, 0, 0, 0); });
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(uikit::ProgramRegistryKey(), true));
        reg.WriteString(QStringLiteral("YearNoCheck"), QString());
        // Three ids that tell exact matching apart from partial matching: 20 is a 2024 budget, 11
        // belongs to 2025, and 2 is merely the first digit of 20. After the login FBudgetTree is
        // just 20.
        reg.WriteString(QStringLiteral("Y2024BudgetTree"), QStringLiteral("20,11,2"));
    }
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        w->Year->setCurrentIndex(w->Year->findText(QStringLiteral("2024")));
        // Refills the budget list for the selected year, so the budget is checked after this call.
        w->YearChange();
        EXPECT_EQ(w->Budget->currentText(), QStringLiteral("Областной бюджет"));
        w->User->setText(QStringLiteral("petrov"));
        w->Password->setText(QStringLiteral("pw"));
        EXPECT_EQ(w->Password->displayText(), QStringLiteral("**"));
        QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
        return w->result();
    };
    // The result is kept instead of asserted at once. A failed ASSERT leaves the test immediately,
    // and the two registry values would then stay behind and change other tests.
    const bool ok = QimLogin(ini);
    {
        registry::TRegistry reg;
        reg.OpenKey(uikit::ProgramRegistryKey(), false);
        reg.DeleteValue(QStringLiteral("YearNoCheck"));
        reg.DeleteValue(QStringLiteral("Y2024BudgetTree"));
    }
    // Reported before the assertion on ok, so a failed login shows its reason.
    for (const QString& e : errors) ADD_FAILURE() << e.toStdString();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(answers.questions.empty()); // a past year without a warning
    EXPECT_EQ(Budget_Id, QStringLiteral("20"));
    // A condition that is true for any row, meaning no budget limit. It is justified here by the
    // right the server confirmed.
    EXPECT_EQ(Budget_List, QStringLiteral(" 0=0 "));
    EXPECT_EQ(vBudget_List_SQL, QStringLiteral(" 0=0 "));
    EXPECT_EQ(FBudgetTree, QStringLiteral("20")); // only the chosen budgets of the year stay

    // Cancel at a re-login closes the main window as well
    QWidget mainWindow;
    mainWindow.show();
    // The library reaches the window through this global pointer. It points to a local object, so
    // it is set back to null before the test returns.
    QimMainForm = &mainWindow;
    answers.onDialog = [&](QDialog& d) {
        QTest::mouseClick(static_cast<TFmQimLogin&>(d).ButtonCancel, Qt::LeftButton);
        return d.result();
    };
    EXPECT_FALSE(QimReloginLogin());
    EXPECT_FALSE(mainWindow.isVisible());
    QimMainForm = nullptr;
}

// Follows two separate questions through one login: the year that differs from the clock, asked by
// the window, and the version that differs from the server, asked after the window has closed.
// Refusing the second must undo a session that was already open.
TEST_F(WindowsTest, YearWarningAndRefusedVersionLeaveNoSession) {
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    rtl::SetClock([] { return rtl::EncodeDateTime(2026, 1, 10, 9, 0, 0, 0); });
    server->options().buildVersion = QStringLiteral("2.53.1");
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        EXPECT_EQ(w->Year->currentIndex(), -1); // 2026 is not offered
        // no year: the budget list of every year was asked for
        EXPECT_EQ(w->Budget->count(), 5);
        w->Year->setCurrentIndex(w->Year->findText(QStringLiteral("2025")));
        w->YearChange();
        w->User->setText(QStringLiteral("demo"));
        w->Password->setText(QStringLiteral("demo"));
        answers.answer = QMessageBox::No;
        // The handler is called directly and twice. The first call is refused and leaves the
        // window open; the second asks the same question again, so two questions are recorded
        // before the version question.
        w->ButtonOkClick(); // the year differs: asked, refused, still open
        EXPECT_EQ(answers.questions.size(), 1u);
        EXPECT_EQ(answers.questions[0], QStringLiteral("Год бюджета не совпадает с системной датой, игнорировать ?"));
        EXPECT_FALSE(Initialized);
        answers.answer = QMessageBox::Yes;
        w->ButtonOkClick();
        EXPECT_TRUE(Initialized);
        // Set while the window is still being answered, because the version question comes after
        // this function returns and there is no later chance to change the answer.
        answers.answer = QMessageBox::No; // the version question
        return w->result();
    };
    EXPECT_FALSE(QimLogin(ini));
    // Two year questions and one version question. ASSERT is used because the next check reads the
    // third element.
    ASSERT_EQ(answers.questions.size(), 3u);
    EXPECT_EQ(answers.questions[2],
              QStringLiteral("Версия программы не совпадает с серверной частью\n       Программа: 2.52.0.8-0 - "
                             "сервер: 2.53.1.0-0\nВозможны ошибки в работе. Вы хотите продолжить ?"));
    EXPECT_FALSE(Initialized); // logged out before returning
}

// The queries of the budgets a user may work with and of his rights answer
// with something that is not their answer: the login fails naming the
// query and leaves no session, never a user without a budget limit. A
// rights row that does not name the user (a bare row, another user) grants
// nothing.
TEST_F(WindowsTest, AGarbledAnswerToTheAllowedBudgetsQueryFailsTheLogin) {
    for (const char* query : {"userbudget", "roleright"})
        for (const char* reply :
             {"<EXCHQUERY><ROW ID=\"10\">", "<html/>", "<!DOCTYPE html><html><body>502</body></html>",
              "<?xml version=\"1.0\"?><Error><Code>1</Code></Error>", "<EXCHQUERY><ERROR/></EXCHQUERY>", "",
              "<EXCHQUERY><ROW/></EXCHQUERY>", "<EXCHQUERY><ROW SYSUSER_ID=\"999\"/></EXCHQUERY>", "<EXCHQUERY/>"}) {
            // (a right's question answered with no rows is a right not granted)
            if (QByteArray(query) == "roleright" && QByteArray(reply) == "<EXCHQUERY/>") continue;

            SCOPED_TRACE(std::string(query) + " <- " + reply);
            // One fault at a time: a rule left from the previous round would answer in place of
            // the new one.
            server->clearFaults();
            qimserver::FaultRule garbage;
            garbage.kind = qimserver::FaultRule::RawReply;
            // The rule is narrowed to query requests that mention this query's name, so that the
            // rest of the login gets its ordinary answers.
            garbage.root = QStringLiteral("EXCHQUERY");
            garbage.pattern = QRegularExpression(QLatin1String(query));
            garbage.rawReply = QString::fromUtf8(reply);
            server->addFault(garbage);
            Answers answers;
            uikit::ScopedDialogHandler scope(&answers);
            QStringList shown; // the error window's texts
            answers.onDialog = [&](QDialog& d) {
                // The library's error window is recorded and closed with 1. It is told apart from
                // the login window by type, since both arrive through the same function.
                if (auto* e = qobject_cast<zembo::TFmException*>(&d)) {
                    shown << e->MessageText();
                    return 1;
                }
                auto* w = qobject_cast<TFmQimLogin*>(&d);
                if (!w) return 0;
                w->User->setText(QStringLiteral("demo"));
                w->Password->setText(QStringLiteral("demo"));
                QTest::mouseClick(w->ButtonOk, Qt::LeftButton);
                return w->result();
            };
            // These globals survive from login to login. An earlier test leaves " 0=0 " in them,
            // which would fail the checks below without this login having done it.
            Budget_List = vBudget_List_SQL = QString();
            EXPECT_FALSE(QimLogin(ini));
            EXPECT_FALSE(Initialized);
            EXPECT_NE(Budget_List, QStringLiteral(" 0=0 "));
            EXPECT_NE(vBudget_List_SQL, QStringLiteral(" 0=0 "));
            // A single window per failure. The assertion also guards the access to shown[0] below.
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown[0].contains(QStringLiteral("Ответ сервера")) && shown[0].contains(QStringLiteral("не является")))
                << shown[0].toStdString();
            EXPECT_TRUE(shown[0].contains(QLatin1String(query))) << shown[0].toStdString();
        }
    server->clearFaults();
}

// A user name and password in the settings file let the program log in unattended: the window
// fills its fields and then accepts itself from a timer.
TEST_F(WindowsTest, SettingsPasswordAcceptsTheWindowByItself) {
    writeFile(ini,
              QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\npassword=demo\r\n")
                  .arg(db));
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        EXPECT_EQ(w->User->text(), QStringLiteral("demo"));
        // the password starts the window's timer, which accepts the window by itself (the events
        // pumped as the dialog was shown may already have run it)
        EXPECT_TRUE(w->Timer->isActive() || w->result() == QDialog::Accepted);
        // Pumps events so that the timer can fire, and returns as soon as there is a result. The
        // 60 seconds are an upper limit for slow machines, not a delay.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->result() != 0; }, 60000));
        return w->result();
    };
    EXPECT_TRUE(QimLogin(ini));
    EXPECT_TRUE(Initialized);
    // Nothing was selected by the test, so this is the window's own starting choice.
    EXPECT_EQ(Budget_Id, QStringLiteral("10"));
}

// Some server errors may be overridden by the user. Agreeing resends the same document with the
// error's code and parameter attached; declining turns the error into an exception for the caller.
TEST_F(WindowsTest, IgnorableErrorAsksAndResendsWithTheCode) {
    loginDemo(10);
    addIgnorableLimitFault();
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    QString asked;
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimException*>(&d);
        EXPECT_NE(w, nullptr);
        asked = w->Message->toPlainText();
        EXPECT_EQ(w->btnYes->text(), QStringLiteral("Игнорировать"));
        EXPECT_EQ(w->btnCancel->text(), QStringLiteral("Нет"));
        QTest::mouseClick(w->btnYes, Qt::LeftButton);
        return w->result();
    };
    // Drops the jobs of the login, so that the count below covers this one document.
    server->clearJobLog();
    const QString reply =
        ExecXML(QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"10.00\" Description=\"x\"/>"));
    EXPECT_TRUE(asked.contains(QStringLiteral("Сумма превышает остаток"))) << asked.toStdString();
    EXPECT_TRUE(reply.startsWith(QLatin1String("<DOCUMENT ID="))) << reply.toStdString();
    const auto jobs = jobsSent();
    // The refused request and its repetition. The second has to name the error being ignored.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[1].contains(QLatin1String("<ignore_exception id=\"512\" param=\"LIMIT\"/>")));

    // "Нет" raises the server's error
    answers.onDialog = [&](QDialog& d) {
        QTest::mouseClick(static_cast<TFmQimException&>(d).btnCancel, Qt::LeftButton);
        return d.result();
    };
    EXPECT_THROW(
        ExecXML(QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"1.00\" Description=\"y\"/>")),
        rtl::Exception);
}

// Checks how a message is tidied and how the window sizes itself, first with short texts and then
// with one far too long for the screen.
TEST(FmQimException, MessageTextAndSize) {
    struct Case {
        QString in, out;
    };
    // Outer spaces are removed and a full stop is added when the text has no closing mark. "!" and
    // "?" are kept as they are, and an empty text stays empty instead of becoming a lone full
    // stop.
    for (const Case& c : {Case{QStringLiteral("  Готово!  "), QStringLiteral("Готово!")},
                          Case{QStringLiteral("Ошибка"), QStringLiteral("Ошибка.")},
                          Case{QStringLiteral("Да?"), QStringLiteral("Да?")}, Case{QString(), QString()}}) {
        TFmQimException w;
        w.SetMessage(c.in);
        EXPECT_EQ(w.MessageText(), c.out);
        EXPECT_EQ(w.Message->toPlainText(), c.out);
        EXPECT_GE(w.width(), 400);
    }
    TFmQimException w;
    const QRect screen = w.screen()->availableGeometry();
    // A space after each 8 letters gives 2500 words and 22500 characters. The text can wrap
    // between words, so the window must limit its height and scroll instead of growing.
    w.SetMessage(QString(20000, u'ж').replace(QRegularExpression(QStringLiteral("(.{8})")), QStringLiteral("\\1 ")));
    EXPECT_EQ(w.Message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_LE(w.Message->height(), screen.height() / 3);
    // The width is limited to half the screen but not below 400, with 30 pixels of allowance. A
    // screen 1920 wide permits 990, one 600 wide permits 430.
    EXPECT_LE(w.width(), std::max(400, screen.width() / 2) + 30);
    // Escape answers Cancel
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(w.result(), int(QMessageBox::Cancel));
}

// Follows a choice from the connections file to the settings text returned, and checks that
// passwords are hidden on screen yet survive in the result. Further parts cover cancelling and the
// order of the list.
TEST_F(WindowsTest, ConnectionChoiceRewritesSettingsAndHidesThePassword) {
    const QString conns = dir.filePath(TConnectionsFile::FileName);
    // Two marker lines disagree on purpose. The last one wins although its keyword and the name
    // prod are in lower case, so both are matched without regard to case.
    writeFile(conns,
              QStringLiteral(
                  "; connections\r\n#CURRENT=Test\r\n[Prod]\r\nSessionProvider=corbaloc:prod\r\npassword=secret1\r\n"
                  "[Test]\r\nSessionProvider=corbaloc:test\r\n#current=prod\r\n"));
    TConnectionsFile file;
    file.Load(conns);
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TClientIniParamsExForm*>(&d);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Выбор настроек подключения к Qimor"));
        EXPECT_EQ(w->cList->count(), 2);
        EXPECT_EQ(w->cList->currentItem()->text(), QStringLiteral("Prod")); // the later #CURRENT wins
        // The chosen section and the current settings each hold a different password, so a leak
        // shows which of the two boxes it came from.
        EXPECT_FALSE(w->cmmConfig->toPlainText().contains(QLatin1String("secret1")));
        EXPECT_FALSE(w->cmmCurr->toPlainText().contains(QLatin1String("secret0")));
        EXPECT_TRUE(w->StatusBar1->currentMessage().endsWith(ini));
        EXPECT_EQ(w->StatusBar1->toolTip(), ini);
        EXPECT_TRUE(w->cbbOk->isEnabled());
        QTest::keyClick(w, Qt::Key_F12);
        EXPECT_TRUE(w->cpnControlEx->isVisible());
        // The edit is made to text in which the password is masked. The result further down must
        // still contain the real secret1 together with the new line, so the mask has to be
        // replaced by the password on the way out.
        w->cmmConfig->setPlainText(w->cmmConfig->toPlainText() + QStringLiteral("\nuser=edited"));
        QTest::mouseClick(w->cbbOk, Qt::LeftButton);
        return w->result();
    };
    const auto chosen = TClientIniParamsExForm::ChoiceClientIniParams(
        ini, QStringLiteral("SessionProvider=x\r\npassword=secret0"), file);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QStringLiteral("SessionProvider=corbaloc:prod\r\npassword=secret1\r\nuser=edited"));
    // Loaded afresh from disk, which proves the choice was saved and not just changed in memory.
    TConnectionsFile again;
    again.Load(conns);
    // the line that is read (the last one) is the one rewritten
    EXPECT_EQ(again.Lines()[1], QStringLiteral("#CURRENT=Test"));
    EXPECT_EQ(again.Lines().last(), QStringLiteral("#CURRENT=Prod"));
    EXPECT_EQ(again.Current(), QStringLiteral("Prod"));

    // cancelling changes nothing
    answers.onDialog = [&](QDialog& d) {
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    };
    EXPECT_FALSE(TClientIniParamsExForm::ChoiceClientIniParams(ini, QString(), again).has_value());

    // the list is sorted without regard to case; no #CURRENT selects the first
    writeFile(conns, QStringLiteral("[gamma]\r\nA=1\r\n[Beta]\r\nA=2\r\n[alpha]\r\nA=3\r\n"));
    again.Load(conns);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TClientIniParamsExForm*>(&d);
        QStringList shown;
        for (int i = 0; i < w->cList->count(); ++i) shown << w->cList->item(i)->text();
        // Comparing character codes would put Beta before alpha, since capitals sort first.
        EXPECT_EQ(shown, (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma")}));
        EXPECT_EQ(w->cList->currentRow(), 0);
        EXPECT_EQ(w->cmmConfig->toPlainText(), QStringLiteral("A=3"));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    };
    EXPECT_FALSE(TClientIniParamsExForm::ChoiceClientIniParams(ini, QString(), again).has_value());
}

// Checks the search popup's separate timers: one delays the search, one hides the popup after a
// quiet period, and one watches the owner. Typed text can also be refused by a callback, in which
// case the box must look as if the key was never pressed.
TEST(FmSearch, ChangesRefusalsDelayAndWidth) {
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    owner.activateWindow();
    TFmSearch popup(&owner);
    int searches = 0;
    QStringList offered;
    bool refuse = false;
    popup.OnSearch = [&](TFmSearch&) { ++searches; };
    // Called with the text as it would become. Setting canChange to false rejects it.
    popup.OnSearchTextChanged = [&](TFmSearch&, const QString& text, bool& canChange) {
        offered << text;
        canChange = !refuse;
    };
    popup.show();
    popup.TimerCheck->stop(); // the focus check is tested below
    QTest::keyClicks(popup.edtSearchText, QStringLiteral("abc"));
    EXPECT_EQ(offered, (QStringList{"a", "ab", "abc"}));
    EXPECT_EQ(popup.GetSearchText(), QStringLiteral("abc"));
    EXPECT_TRUE(popup.TimerDelay->isActive());
    EXPECT_EQ(searches, 0) << "the search waits for the delay";
    // Each key restarts the delay, so three quick keys end in one search.
    EXPECT_TRUE(QTest::qWaitFor([&] { return searches > 0; }, 60000));
    EXPECT_EQ(searches, 1) << "one search for the three keys";
    EXPECT_FALSE(popup.TimerDelay->isActive());
    refuse = true;
    // With the cursor at the start, a rejected "x" would leave "xabc" and cursor position 1 if it
    // were not undone. Both text and position are compared.
    QTest::keyClick(popup.edtSearchText, Qt::Key_Home);
    QTest::keyClicks(popup.edtSearchText, QStringLiteral("x"));
    EXPECT_EQ(popup.edtSearchText->text(), QStringLiteral("abc"));
    EXPECT_EQ(popup.edtSearchText->cursorPosition(), 0);
    QTest::keyClick(popup.edtSearchText, Qt::Key_Return);
    EXPECT_EQ(popup.edtSearchText->text(), QStringLiteral("abc"));
    EXPECT_GE(popup.width(), 140);
    // An empty text needs almost no room, yet the width must not fall below the minimum.
    popup.SetSearchText(QString());
    popup.AjustEditSize();
    EXPECT_GE(popup.width(), 140);
    // the visibility period: ten seconds, restarted by every change; with
    // the period shortened the popup hides by itself once typing stops
    EXPECT_EQ(popup.TimerVisible->interval(), 10000);
    EXPECT_TRUE(popup.TimerVisible->isActive());
    refuse = false;
    // stopped and given a long period, the timer is started again by the next key
    popup.TimerVisible->stop();
    // A period this long cannot run out during the test. More than 300000 ms left after the key
    // shows that the timer was started again, with plenty of margin for a slow machine.
    popup.TimerVisible->setInterval(600000);
    QTest::keyClicks(popup.edtSearchText, QStringLiteral("d"));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_TRUE(popup.TimerVisible->isActive());
    EXPECT_GT(popup.TimerVisible->remainingTime(), 300000);
    popup.TimerVisible->setInterval(150); // restarts the running timer
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }, 60000));
    EXPECT_FALSE(popup.TimerVisible->isActive());
    // Put back before the next showing, otherwise the popup could hide after 150 ms and the owner
    // check below would pass for the wrong reason.
    popup.TimerVisible->setInterval(10000);
    popup.show();
    // Showing starts the owner check again. It is stopped so that the direct call below is what
    // hides the popup.
    popup.TimerCheck->stop();
    EXPECT_TRUE(popup.isVisible());
    // a disabled owner hides the popup at the next check
    owner.setEnabled(false);
    popup.CheckOwnerFocused();
    EXPECT_FALSE(popup.isVisible());
}

// Checks the list of chosen budgets without a login: filtering it against an allowed list, and
// keeping it in the registry under a name that contains the budget year.
TEST(BudgetTreeChoice, ExactIdsAndRegistryPerYear) {
    FBudgetTree = QStringLiteral("1,12,,7");
    // From "1,12,,7" only 12 stays. 1 is part of 12 and 13 but is not an id in the list, the empty
    // entry is dropped, and 7 is absent. The closing bracket may be missing from the condition.
    CheckFBudgetTree(QStringLiteral("P.Budget_Id In (12,13"));
    EXPECT_EQ(FBudgetTree, QStringLiteral("12"));
    Budget_Year = QStringLiteral("2025");
    FBudgetTree = QStringLiteral("12,13");
    SaveBudgetTree();
    // Emptied so that the value checked next can come only from the registry.
    FBudgetTree.clear();
    RestoreBudgetTree();
    EXPECT_EQ(FBudgetTree, QStringLiteral("12,13"));
    registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(uikit::ProgramRegistryKey()));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Y2025BudgetTree")), QStringLiteral("12,13"));
    Budget_Year = QStringLiteral("2024");
    // No value is stored for 2024, so the choice of 2025 must be cleared and not carried over.
    // This relies on the login test above having deleted its own 2024 value.
    RestoreBudgetTree();
    EXPECT_TRUE(FBudgetTree.isEmpty());
    Budget_Year.clear();
}

TEST(BudgetTreeChoice, RestoredFromTheYearlessValueAtApplicationStart) {
    // Compares the copy taken in main, because FBudgetTree itself is overwritten by other tests.
    EXPECT_EQ(gBudgetTreeAtStart, QStringLiteral("3,4"));
}

namespace {

// A chunk file: for each packet its 64-bit little-endian length and bytes, then length 0.
void WriteChunks(const QString& name, const QList<QByteArray>& packets, bool endMark = true) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    auto length = [&](qint64 n) {
        char raw[8];
        // The byte order is fixed explicitly, so the file is the same on any machine.
        qToLittleEndian<qint64>(n, raw);
        f.write(raw, 8);
    };
    for (const QByteArray& p : packets) {
        length(p.size());
        f.write(p);
    }
    if (endMark) length(0);
}

// Builds a packet by filling a temporary data set and taking its XML. The fields have to agree
// with those of the data sets that load it.
QByteArray Packet(const std::vector<std::pair<int, const char*>>& rows) {
    cds::TClientDataSet src;
    src.FieldDefs().Add("ID", cds::ftInteger);
    src.FieldDefs().Add("NAME", cds::ftString, 20);
    src.CreateDataSet();
    for (const auto& r : rows) src.AppendRecord({rtl::Variant(r.first), rtl::Variant(QString::fromUtf8(r.second))});
    return src.XMLData().toUtf8();
}

} // namespace

// Loads a chunk file into the data set behind a grid and checks what is replaced and what
// survives. Then two damaged files must raise an error and leave the data set usable.
TEST(ClientDataSetCaches, ChunksReplaceTheRowsOfTheirDataSetAndGrid) {
    QTemporaryDir dir;
    cds::TClientDataSet ds, other;
    for (cds::TClientDataSet* d : {&ds, &other}) {
        d->FieldDefs().Add("ID", cds::ftInteger);
        d->FieldDefs().Add("NAME", cds::ftString, 20);
        d->CreateDataSet();
        d->AppendRecord({rtl::Variant(99), rtl::Variant(QStringLiteral("old"))});
    }
    uikit::TDBGridEh grid;
    grid.SetDataSet(&ds);
    grid.FieldKey = QStringLiteral("ID");
    // Row 2 arrives with the new data and row 99 disappears with the old, so one mark is expected
    // to stay and the other to go.
    grid.Bookmark() << QStringLiteral("2") << QStringLiteral("99");
    ds.SetFilter(QStringLiteral("ID > 1"));
    ds.SetFiltered(true);
    QProgressBar bar;

    const QString good = dir.filePath(QStringLiteral("good.chunks"));
    WriteChunks(good, {Packet({{1, "a"}, {2, "б"}}), Packet({{3, "c"}})});
    TClientDataSetCaches& caches = vClientDataSetCaches();
    // Ties the file to this data set. Loading looks the item up by data set, and a successful load
    // deletes the file and removes the item.
    caches.AddCach(&ds, good);
    caches.LoadDataSet(&other, &bar); // no item: nothing happens
    EXPECT_EQ(other.RecordCount(), 1);
    caches.LoadGrid(&grid, &bar);
    EXPECT_EQ(ds.Filter(), QStringLiteral("ID > 1"));
    // The packets bring rows 1, 2 and 3, and the filter hides row 1. The count also shows that
    // both packets were loaded and that the old row 99 is gone.
    ASSERT_EQ(ds.RecordCount(), 2);
    ds.First();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), QStringLiteral("б"));
    EXPECT_EQ(grid.Bookmark(), QStringList{QStringLiteral("2")}); // marks of rows no longer there are dropped
    EXPECT_FALSE(QFile::exists(good));
    EXPECT_EQ(caches.Count(), 0);
    EXPECT_EQ(bar.value(), 0);

    // a chunk longer than the file, a file without its end: a clear error,
    // the file stays listed until Clear removes it
    const QString cut = dir.filePath(QStringLiteral("cut.chunks"));
    for (bool endMark : {true, false}) {
        WriteChunks(cut, {Packet({{5, "e"}})}, endMark);
        if (endMark) {
            QFile f(cut);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Cutting 12 bytes removes the 8-byte end mark and the last 4 bytes of the packet, so
            // the stored length promises 4 bytes more than the file holds.
            f.resize(f.size() - 12);
        }
        caches.AddCach(&other, cut);
        EXPECT_THROW(caches.LoadDataSet(&other, &bar), rtl::Exception);
        // Loading must undo its own preparations when it throws: with controls still disabled, the
        // connected widgets would no longer follow the data.
        EXPECT_FALSE(other.ControlsDisabled());
        EXPECT_EQ(other.State(), cds::dsBrowse);
        EXPECT_EQ(caches.Count(), 1);
        caches.Clear();
        EXPECT_FALSE(QFile::exists(cut));
        EXPECT_EQ(caches.Count(), 0);
    }
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the windows are saved as PNG files.
TEST_F(WindowsTest, Screenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    answers.onDialog = [&](QDialog& d) {
        auto* w = qobject_cast<TFmQimLogin*>(&d);
        w->User->setText(QStringLiteral("demo"));
        w->Password->setText(QStringLiteral("demo"));
        w->BudgetTree->expandAll();
        // Gives the window time to lay itself out and paint before it is captured.
        QTest::qWait(300);
        w->grab().save(out + QStringLiteral("/login.png"));
        // The login is abandoned after the picture is taken, so the result of QimLogin below is of
        // no interest.
        return 0;
    };
    QimLogin(ini);
    TFmQimException ex;
    ex.SetMessage(QStringLiteral(
        "QIM-0512 Сумма платёжного поручения превышает остаток лимита бюджетных обязательств по коду 01020304"));
    ex.show();
    QTest::qWait(300);
    ex.grab().save(out + QStringLiteral("/exception.png"));
    TConnectionsFile none;
    TClientIniParamsExForm conn;
    conn.SetIniFileName(ini);
    conn.SetCurrentCfg(QStringLiteral("SessionProvider=local:x\r\npassword=secret"));
    conn.show();
    QTest::qWait(300);
    conn.grab().save(out + QStringLiteral("/connections.png"));
    QWidget owner;
    owner.show();
    TFmSearch popup(&owner);
    popup.show();
    popup.SetSearchText(QStringLiteral("Бюджет"));
    popup.AjustEditSize();
    QTest::qWait(200);
    popup.grab().save(out + QStringLiteral("/search.png"));
}

int main(int argc, char** argv) {
    {
        // the year-less budget tree value, read back when the application object is made
        registry::TRegistry reg;
        // No application object exists yet, so the key is built from the program's file name. The
        // folder and the last extension are dropped: /tmp/test_windows.exe gives test_windows.
        if (reg.OpenKey(QStringLiteral("Software\\") + QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName(),
                        true))
            reg.WriteString(QStringLiteral("YBudgetTree"), QStringLiteral("3,4"));
    }
    QApplication app(argc, argv);
    // Copied before any test runs, since this is the last moment at which the value still shows
    // what the start of the application did.
    gBudgetTreeAtStart = FBudgetTree;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
