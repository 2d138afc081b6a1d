// The data-processing window: logs in the work folder, cancellation through
// the question, controls disabled and enabled again, the labels; a screenshot.
#include "Worga/Fm_StdDataForm.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace worga;

namespace {
// Plays the user: a message box returns the current answer at once, No until a test changes it,
// and its text is kept so that the wording of the question can be compared.
struct Answers : uikit::DialogHandler {
    QMessageBox::StandardButton answer = QMessageBox::No;
    QStringList asked;
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        asked << text;
        return answer;
    }
};

// Reads a log as Windows-1251 and drops empty lines, so the line break at the end adds no entry. A
// file that cannot be opened gives an empty list, which then fails the size checks instead of
// crashing.
QStringList logLines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return rtl::Cp1251ToString(f.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}
} // namespace

TEST(DataForm, LogsGoToTheWorkFolder) {
    QTemporaryDir dir;
    TFmStdDataForm form;
    EXPECT_TRUE(form.WorkDir().isEmpty());
    // without a work folder the logs go to the current folder, never to the root
    const QString cwd = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the write and
    // before the checks.
    QDir::setCurrent(dir.path());
    form.WriteUserLog(QStringLiteral("в текущей папке"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(logLines(dir.filePath(QStringLiteral("user.log"))).size(), 1);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/user.log")));

    // The folder does not exist yet: setting it must add the closing slash without needing the
    // folder. It is made below, before the first write.
    form.SetWorkDir(dir.filePath(QStringLiteral("work")));
    EXPECT_TRUE(form.WorkDir().endsWith(u'/'));
    QDir(dir.path()).mkdir(QStringLiteral("work"));
    form.WriteUserLog(QStringLiteral("Строка пользователя"));
    form.WriteSysLog(QStringLiteral("Строка системы"));
    const QStringList user = logLines(form.WorkDir() + QStringLiteral("user.log"));
    const QStringList sys = logLines(form.WorkDir() + QStringLiteral("system.log"));
    ASSERT_EQ(user.size(), 1);
    // Two lines, because WriteUserLog writes to the system log as well, while WriteSysLog leaves
    // the user log alone.
    ASSERT_EQ(sys.size(), 2);
    // A log line is day.month.year, a time with three digits of milliseconds, one blank and the
    // text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Строка "
                                                  "пользователя$"))
                    .match(user[0])
                    .hasMatch())
        << user[0].toStdString();
    EXPECT_TRUE(sys[0].endsWith(QStringLiteral("Строка пользователя")));
    EXPECT_TRUE(sys[1].endsWith(QStringLiteral("Строка системы")));
}

TEST(DataForm, CancelAsksAndTheNextCheckStops) {
    QTemporaryDir dir;
    Answers answers;
    uikit::ScopedDialogHandler scope(&answers);
    TFmStdDataForm form;
    form.SetWorkDir(dir.path());
    form.show();
    // Set by hand in place of a running task; with the flag off the button closes the window
    // without a question, as the end of this test shows.
    form.InProcess = true;
    form.btnCancel->click(); // No: the task goes on
    EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Прервать выполнение задачи?")});
    EXPECT_TRUE(form.CheckInProcess());
    EXPECT_TRUE(form.isVisible());
    answers.answer = QMessageBox::Yes;
    form.btnCancel->click();
    // Yes just clears the flag. The task itself ends at its next CheckInProcess, which throws, so
    // a long loop has to call it regularly.
    EXPECT_FALSE(form.InProcess);
    try {
        form.CheckInProcess();
        FAIL() << "no error";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Выполнение задачи прервано пользователем"));
    }
    const QStringList user = logLines(dir.filePath(QStringLiteral("user.log")));
    // One line for the whole run: the answer No and the check that passed before it wrote nothing.
    ASSERT_EQ(user.size(), 1);
    EXPECT_TRUE(user[0].endsWith(QStringLiteral("Выполнение задачи прервано пользователем")));
    EXPECT_EQ(logLines(dir.filePath(QStringLiteral("system.log"))).size(), 1);
    // with no task running the button closes the window
    form.btnCancel->click();
    EXPECT_FALSE(form.isVisible());
}

TEST(DataForm, ControlsDisabledAndEnabledAgain) {
    TFmStdDataForm form;
    auto* edit = new QLineEdit(&form);
    auto* already = new QLineEdit(&form);
    auto* skipped = new QPushButton(&form);
    // Disabled before DisableControls runs, to show that EnableControls brings back what the
    // window disabled itself and not whatever is disabled at that moment.
    already->setEnabled(false);
    form.DisableControls({skipped});
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(form.btnStart->isEnabled());
    EXPECT_TRUE(skipped->isEnabled());
    EXPECT_TRUE(form.pnlProgress->isEnabled()); // the window's status controls stay enabled
    EXPECT_TRUE(form.lblVer->isEnabled());
    form.EnableControls({});
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(form.btnStart->isEnabled());
    EXPECT_FALSE(already->isEnabled()); // disabled by someone else: stays so

    // A minimum above the maximum is refused; a negative minimum is allowed, and the position
    // moves to it.
    EXPECT_THROW(form.SetProgressMinMax(5, 4), rtl::Exception);
    form.SetProgressMinMax(-10, 100);
    EXPECT_EQ(form.pnlProgress->minimum(), -10);
    EXPECT_EQ(form.pnlProgress->value(), -10);
    form.SetVer(QStringLiteral("2.1"));
    EXPECT_EQ(form.lblVer->text(), QStringLiteral("Вер. 2.1"));
    form.SetVer(QString());
    EXPECT_TRUE(form.lblVer->text().isEmpty());
    form.SetInfoText(QStringLiteral("Файл 1 из 3"));
    EXPECT_FALSE(form.lblInfo->isHidden());
    form.SetInfoText(QString());
    EXPECT_TRUE(form.lblInfo->isHidden());

    int inits = 0;
    form.OnInitFields = [&](QObject*) { ++inits; };
    form.show();
    form.actRestoreDefault->trigger();
    // The handler runs twice: once when the window is shown and once for the restore command.
    EXPECT_EQ(inits, 2);
    form.close();
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the window is saved as a PNG file.
TEST(DataForm, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    TFmStdDataForm form;
    form.setWindowTitle(QStringLiteral("Импорт файла 65Н"));
    // Must be set before show(), which calls it; set later, the labels would be empty in the
    // picture.
    form.OnInitFields = [&](QObject*) {
        form.SetVer(QStringLiteral("2.52"));
        form.SetInfoText(QStringLiteral("Документ 120 из 480"));
        form.SetStatusText(QStringLiteral("Загрузка строк файла ..."));
    };
    form.show();
    form.SetProgressMinMax(0, 480);
    form.SetProgressPos(120);
    // Runs the event loop for a moment so that the window is painted before it is grabbed.
    QTest::qWait(300);
    form.grab().save(out + QStringLiteral("/worga_data_form.png"));
    form.close();
}
