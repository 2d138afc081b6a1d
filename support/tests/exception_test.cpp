// The error dialog and the application-wide handler under Qt offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"

using namespace zembo;

namespace {
// Creates the application on the first call and never deletes it. The argument count and array are
// static because Qt refers to them for as long as the application object lives.
uikit::TApplication& app() {
    static int argc = 1;
    static char name[] = "support_exception_test";
    static char* argv[] = {name, nullptr};
    static auto* a = [] {
        auto* x = new uikit::TApplication(argc, argv);
        QGuiApplication::setApplicationDisplayName(QStringLiteral("QimExchange"));
        return x;
    }();
    return *a;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A server reply with a main text and a details text. The tests expect the dialog to show each of
// them without the markup and with a full stop added.
const QString kServerReply =
    QStringLiteral("<error code=\"5\"><MESSAGE><![CDATA[QIM-0005 Документ заблокирован]]></MESSAGE>"
                   "<ALTERMSG><![CDATA[Таблица DOCUMENT, запись 42]]></ALTERMSG></error>");

// The modal loop of the test: records what the dialog shows and may act on it.
struct DialogDouble : uikit::DialogHandler {
    // What the dialog showed, copied out as plain values. detailsShown starts as true, so a check
    // for folded details passes only if the value was really read from the form.
    struct Seen {
        QString caption, message, details;
        bool detailsButton = false, detailsShown = true, fixedHeight = false;
    };
    QList<Seen> seen;
    // Plays the user: it runs inside the modal call, after the state was recorded and while the
    // form is still alive.
    std::function<void(TFmException&)> act;
    QString saveAs;
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    // Replaces the modal loop and returns at once. A dialog of another type is rejected and leaves
    // no record, so the size of seen counts error dialogs only.
    int execDialog(QDialog& dialog) override {
        auto* form = qobject_cast<TFmException*>(&dialog);
        if (!form) return QDialog::Rejected;
        Seen s;
        s.caption = form->windowTitle();
        s.message = form->Message->toPlainText();
        s.details = form->AlterMessage->toPlainText();
        s.detailsButton = form->ButtonAlter->isEnabled();
        s.detailsShown = form->DetailsShown();
        // Equal minimum and maximum heights mean the user cannot change the window's height.
        s.fixedHeight = form->minimumHeight() == form->maximumHeight();
        seen << s;
        if (act) act(*form);
        return QDialog::Accepted;
    }
    // Save requests and message boxes go into one list, so a test can check their order as well as
    // their texts. The "save:" prefix tells the two apart.
    QString saveFileName(QWidget*, const uikit::SaveFileRequest& request) override {
        questions << QStringLiteral("save:") + request.proposedName + QStringLiteral(":") + request.filter;
        return saveAs;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        questions << text;
        return answer;
    }
};

// A script engine reduced to its last error and its call stack. The stack is a flat list of pairs,
// a source position followed by a unit name. A non-empty last text marks the failure as a
// script's, and failStack makes reading the stack throw.
struct FakeScript : IScriptErrorSource {
    QString last;
    QStringList stack;
    bool failStack = false;
    QString LastExceptionMessage() override { return last; }
    void ClearLastException() override { last.clear(); }
    QStringList ListStack() override {
        if (failStack) throw std::runtime_error("stack unavailable");
        return stack;
    }
};

// Runs the event loop in rounds of at most 20 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so one that came true in the last round still counts.
template <class Pred> bool spinUntil(Pred pred, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

class ErrorDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before any widget is created, so this comes first.
        app();
        // A fixed moment, so that output which contains the time is the same on each run.
        rtl::SetClock([] { return rtl::EncodeDateTime(2026, 3, 5, 14, 7, 9, 123); });
        dir = temp.path() + QStringLiteral("/") +
              QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir().mkpath(dir);
        // Sends the script stack file into the test's temporary folder, where the tests can look
        // for it and nothing remains afterwards.
        SetScriptStackFileName(dir + QStringLiteral("/ScriptStack.xml"));
        previous = uikit::setDialogHandler(&dialogs);
    }
    void TearDown() override {
        uikit::setDialogHandler(previous);
        // The tests register a FakeScript that is local to their body and already destroyed when
        // this runs, so the pointer must not stay behind. The settings below are process-wide too
        // and would carry over into the next test.
        SetScriptErrorSource(nullptr);
        SetScriptStackFileName(QString());
        rtl::SetClock(nullptr);
        LogFileEnabled = false;
        SetProgramLogFileName(QString());
        Qim_Version.clear();
    }
    DialogDouble dialogs;
    uikit::DialogHandler* previous = nullptr;
    QTemporaryDir temp;
    QString dir;
};
} // namespace

TEST_F(ErrorDialog, ExceptionInASlotReachesTheDialogWithServerTextsAndTheReportMatchesGolden) {
    TApplicationException handler(&app());
    Qim_Version = QStringLiteral("7.3.1");
    LogFileEnabled = true;
    SetProgramLogFileName(dir + QStringLiteral("/QimExchange.Log"));
    dialogs.saveAs = dir + QStringLiteral("/report.txt");
    // Button3 saves the report: the click leads to the request for a text file name, which is
    // answered with saveAs.
    dialogs.act = [](TFmException& form) { form.Button3->click(); };

    // The throw happens inside the event loop, not in the test body, so it takes the way of an
    // exception that escapes a slot: through the application to the handler and on to the dialog.
    QTimer::singleShot(0, [] { throw rtl::Exception(kServerReply); });
    ASSERT_TRUE(spinUntil([&] { return dialogs.seen.size() == 1; }));
    const auto& s = dialogs.seen[0];
    EXPECT_EQ(s.caption, QStringLiteral("QimExchange"));
    EXPECT_EQ(s.message, QStringLiteral("QIM-0005 Документ заблокирован."));
    EXPECT_EQ(s.details, QStringLiteral("Таблица DOCUMENT, запись 42."));
    EXPECT_TRUE(s.detailsButton);
    EXPECT_FALSE(s.detailsShown);
    EXPECT_TRUE(s.fixedHeight);
    // The proposed name is the program's name with "_Err" added.
    EXPECT_EQ(dialogs.questions, QStringList{QStringLiteral("save:support_exception_test_Err:Текст (*.txt)")});
    // Compared byte for byte, so a change to the report's text, line ends or encoding needs a new
    // golden file.
    EXPECT_EQ(readAll(dialogs.saveAs), readAll(QStringLiteral(QIM_TEST_DATA "/report.golden")));
    // Both texts went to the program log.
    const QByteArray log = readAll(dir + QStringLiteral("/QimExchange.Log"));
    // The log is in code page 1251, so the expected text is converted before the search; a UTF-8
    // search would not find the Russian letters.
    EXPECT_TRUE(log.contains(rtl::StringToCp1251(QStringLiteral("QimExchange - QIM-0005 Документ заблокирован.\r\n"))));
    EXPECT_TRUE(log.contains(rtl::StringToCp1251(QStringLiteral("QimExchange - Таблица DOCUMENT, запись 42.\r\n"))));

    // Saving over an existing file asks first; "No" writes nothing.
    dialogs.questions.clear();
    dialogs.answer = QMessageBox::No;
    // Emptied but still present: the overwrite question must come, and any byte written after the
    // "No" would show in the size.
    QFile::resize(dialogs.saveAs, 0);
    // Not an rtl::Exception this time: the text of a standard exception has to reach the dialog
    // the same way.
    QTimer::singleShot(0, [] { throw std::runtime_error("plain"); });
    ASSERT_TRUE(spinUntil([&] { return dialogs.seen.size() == 2; }));
    EXPECT_EQ(dialogs.seen[1].message, QStringLiteral("plain."));
    EXPECT_FALSE(dialogs.seen[1].detailsButton);
    // A message without details is one entry: the dialog writes no empty details line after it.
    const QByteArray plainLog = readAll(dir + QStringLiteral("/QimExchange.Log"));
    EXPECT_TRUE(plainLog.endsWith("QimExchange - plain.\r\n")) << plainLog.toStdString();
    EXPECT_FALSE(plainLog.contains("QimExchange - \r\n")) << plainLog.toStdString();
    // The first entry is the request for a name, the second the question about overwriting.
    EXPECT_EQ(dialogs.questions.size(), 2);
    EXPECT_EQ(dialogs.questions[1], QStringLiteral("Файл уже существует\r\n      Переписать ?"));
    EXPECT_EQ(QFileInfo(dialogs.saveAs).size(), 0);
}

TEST_F(ErrorDialog, ScreenShotIsSavedAsBitmapAfterTheDelay) {
    dialogs.saveAs = dir + QStringLiteral("/screen.bmp");
    TFmException* seenForm = nullptr;
    dialogs.act = [&](TFmException& form) {
        // The click only starts the form's timer; the picture is saved when the timer fires. The
        // loop has to be run here, because the replaced modal call would otherwise return before
        // that.
        form.Button4->click();
        EXPECT_TRUE(form.Timer->isActive());
        // The modal loop runs until the timer has fired.
        ASSERT_TRUE(spinUntil([&] { return !form.Timer->isActive(); }));
        // Reached only when the wait above succeeded. The pointer is later compared with null and
        // never followed.
        seenForm = &form;
    };
    ShowException(QStringLiteral("x"));
    EXPECT_NE(seenForm, nullptr);
    EXPECT_EQ(dialogs.questions, QStringList{QStringLiteral("save:support_exception_test_Err:Картинки (*.bmp)")});
    // A BMP file begins with the letters "BM".
    EXPECT_TRUE(readAll(dialogs.saveAs).startsWith("BM"));
}

// A picture that cannot be written (the disk full: here the process may
// write no byte at all) raises with the file and the reason and leaves no
// empty file behind; a picture there before stays as it was.
TEST_F(ErrorDialog, AScreenShotThatCannotBeWrittenLeavesNothing) {
    TFmException form;
    const QString fresh = dir + QStringLiteral("/fresh.bmp");
    const QString old = dir + QStringLiteral("/old.bmp");
    // Saved before the limit is set, to have a complete picture whose bytes can be compared at the
    // end.
    form.SaveScreen(old);
    const QByteArray before = readAll(old);
    ASSERT_TRUE(before.startsWith("BM"));
    // While it lives, the process cannot make a file grow. Writing past RLIMIT_FSIZE raises
    // SIGXFSZ, which by default ends the process; with the signal ignored the write fails with an
    // error instead, much as on a full disk.
    struct NoRoom {
        rlimit was{};
        void (*handler)(int) = nullptr;
        NoRoom() {
            getrlimit(RLIMIT_FSIZE, &was);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit none = was;
            // Only the soft limit is lowered. The hard limit stays, so the destructor may raise
            // the soft one again without special rights.
            none.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &none);
        }
        // The limit goes back first and the signal handler second, so the default action is not in
        // force while the limit is still zero.
        ~NoRoom() {
            setrlimit(RLIMIT_FSIZE, &was);
            std::signal(SIGXFSZ, handler);
        }
    };
    // The first name checks that no new file appears, the second that an existing picture survives
    // the failure.
    for (const QString& name : {fresh, old}) {
        SCOPED_TRACE(name.toStdString());
        QString error;
        {
            // The inner block ends the limit before the checks, whose own output may go to a file
            // and would fail under it.
            NoRoom noRoom;
            try {
                // If nothing is raised, error stays empty and the check for the file name fails.
                form.SaveScreen(name);
            } catch (const rtl::Exception& e) { error = e.Message(); }
        }
        EXPECT_TRUE(error.contains(name)) << error.toStdString();
        // The mask and the Hidden flag also catch a temporary file that carries the picture's name
        // within its own.
        EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*fresh*")}, QDir::Files | QDir::Hidden), QStringList())
            << "nothing left of the new picture";
    }
    EXPECT_EQ(readAll(old), before);
}

TEST_F(ErrorDialog, MessageTextsAndPunctuation) {
    // The cases fix these rules: outer blanks and line breaks are cut, a full stop is added unless
    // the text ends in "?" or "!", an empty text stays empty, and the details button is enabled
    // only when there are details. Line breaks read back from the text view are plain LF.
    struct Case {
        QString message, shown, details;
        bool detailsButton;
    };
    const std::vector<Case> cases = {
        {"Нет связи", "Нет связи.", "", false},
        {"Продолжить?", "Продолжить?", "", false},
        {"Стоп!", "Стоп!", "", false},
        {"  \r\n Текст с пробелами \r\n", "Текст с пробелами.", "", false},
        {"", "", "", false},
        {"<error><MESSAGE><![CDATA[Только главное]]></MESSAGE></error>", "Только главное.", "", false},
        // an element without CDATA gives its text; XML without a message, the whole text
        {"<error><MESSAGE>без CDATA</MESSAGE><ALTERMSG><![CDATA[d]]></ALTERMSG></error>", "без CDATA.", "d.", true},
        {"<ROOT><MESSAGE>plain text</MESSAGE><ALTERMSG>под<b>робно</b></ALTERMSG></ROOT>", "plain text.", "подробно.",
         true},
        {"<x/>", "<x/>.", "", false},
        {"<ROOT><MESSAGE/></ROOT>", "<ROOT><MESSAGE/></ROOT>.", "", false},
        {"Модуль: \"U\".\r\nСбой: \r\n<ERROR><MESSAGE>QIM-0302 текст</MESSAGE></ERROR>",
         "Модуль: \"U\".\nСбой: \nQIM-0302 текст.", "", false},
        {"<a><b><MESSAGE><![CDATA[глубоко]]>текст<![CDATA[второй]]></MESSAGE></b></a>", "глубоко.", "", false},
        {"<не xml", "<не xml.", "", false},
        // a bare CR breaks the line as CR LF does (it did not in a plain text view)
        {"допустимо в 2-х вариантах:\rпервый\rвторой", "допустимо в 2-х вариантах:\nпервый\nвторой.", "", false},
        // a server's reply under location headers: its message in the reply's place
        {"Модуль: \"U\".\r\nСбой: \r\n<ERROR code=\"301\"><MESSAGE><![CDATA[QIM-0301 Нет документа]]></MESSAGE>"
         "<ALTERMSG><![CDATA[подробно]]></ALTERMSG></ERROR>",
         "Модуль: \"U\".\nСбой: \nQIM-0301 Нет документа.", "подробно.", true},
    };
    for (const Case& c : cases) ShowException(c.message);
    // Guards the loop below, which pairs each recorded dialog with its case by index.
    ASSERT_EQ(dialogs.seen.size(), static_cast<qsizetype>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(dialogs.seen[i].message, cases[i].shown) << i;
        EXPECT_EQ(dialogs.seen[i].details, cases[i].details) << i;
        EXPECT_EQ(dialogs.seen[i].detailsButton, cases[i].detailsButton) << i;
    }
}

TEST_F(ErrorDialog, ScriptFailureWritesTheCallStackOnce) {
    FakeScript script;
    SetScriptErrorSource(&script);
    script.last = QStringLiteral("Деление на ноль");
    // Two full pairs and a position left over. The expected file has two rows, so "7:7" without a
    // unit name is dropped.
    script.stack = {"12:5", "Main", "40:1", "Lib", "7:7"};
    // Under this mask a file created with mode 0660 would end up as 0600. The 0660 expected below
    // therefore shows that the mode is set in spite of the mask.
    const mode_t umask = ::umask(077);
    ShowException(QStringLiteral("x"));
    ::umask(umask);
    ASSERT_EQ(dialogs.seen.size(), 1);
    EXPECT_EQ(dialogs.seen[0].caption, QStringLiteral("Ошибка при выполнении скрипта"));
    // The script's error is cleared once it has been handled; otherwise the next ordinary failure
    // would also be titled as a script's.
    EXPECT_TRUE(script.last.isEmpty());
    const QString file = dir + QStringLiteral("/ScriptStack.xml");
    const QByteArray written = readAll(file);
    EXPECT_TRUE(written.startsWith("<ROOT><ROW SourcePos=\"12:5\" UnitName=\"Main\"/><ROW SourcePos=\"40:1\" "
                                   "UnitName=\"Lib\"/></ROOT>"))
        << written.constData();
    // a new file is the owner's and the group's whatever the umask; one that exists keeps its mode
    const auto modeOf = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(modeOf(), 0660);
    // A mode unlike the one a new file gets, so a rewrite that set the mode again would be
    // noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0604), 0);
    // Set anew because the first dialog cleared it; without it the second call would not write the
    // stack file at all.
    script.last = QStringLiteral("Деление на ноль");
    ShowException(QStringLiteral("x"));
    EXPECT_EQ(modeOf(), 0604);

    // A later failure that is not a script's keeps the title and leaves the file alone.
    QFile::remove(file);
    // The last script error is empty by now, which is what makes this an ordinary failure.
    ShowException(QStringLiteral("y"));
    EXPECT_EQ(dialogs.seen.back().caption, QStringLiteral("QimExchange"));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ErrorDialog, NeverThrowsAndAlwaysShowsTheOriginalText) {
    FakeScript script;
    SetScriptErrorSource(&script);
    script.last = QStringLiteral("ошибка");
    // Reading the stack now throws while the error is being handled; the original text must still
    // be shown, not "stack unavailable".
    script.failStack = true;
    EXPECT_NO_THROW(ShowException(QStringLiteral("исходный текст")));
    ASSERT_EQ(dialogs.seen.size(), 1);
    EXPECT_EQ(dialogs.seen[0].message, QStringLiteral("исходный текст."));

    // A stack file that cannot be written does not lose the message either.
    script.failStack = false;
    script.last = QStringLiteral("ошибка");
    script.stack = {"1:1", "Main"};
    // The folder does not exist, so the stack file cannot be created.
    SetScriptStackFileName(dir + QStringLiteral("/no/such/folder/ScriptStack.xml"));
    EXPECT_NO_THROW(ShowException(QStringLiteral("второй")));
    ASSERT_EQ(dialogs.seen.size(), 2);
    EXPECT_EQ(dialogs.seen[1].message, QStringLiteral("второй."));

    // Even a failing modal loop does not let anything out.
    struct Failing : uikit::DialogHandler {
        int execDialog(QDialog&) override { throw std::runtime_error("loop"); }
    } failing;
    // Declared after the handler it points to, so it is destroyed first and the handler is not in
    // use once it is gone.
    uikit::ScopedDialogHandler scope(&failing);
    EXPECT_NO_THROW(ShowException(QStringLiteral("третий")));
    // The overload for a caught exception has to hold back the failure of the modal loop as well.
    EXPECT_NO_THROW(ShowException(std::make_exception_ptr(std::logic_error("четвёртый"))));
}

TEST_F(ErrorDialog, DetailsExpandAndCollapse) {
    TFmException form;
    form.SetMessage(QStringLiteral("Короткий текст"));
    form.SetAlterMessage(QStringLiteral("Подробности"));
    // Called directly, because the form is not shown on screen in this test.
    form.FormShow();
    EXPECT_FALSE(form.DetailsShown());
    EXPECT_EQ(form.minimumHeight(), form.maximumHeight());
    // The folded height is the measure for the check after the details open.
    const int collapsed = form.height();
    form.ButtonAlter->click();
    EXPECT_TRUE(form.DetailsShown());
    EXPECT_EQ(form.ButtonAlter->text(), QStringLiteral("<<"));
    // With the details open the height is no longer fixed, so the user can enlarge the window.
    EXPECT_GT(form.maximumHeight(), form.minimumHeight());
    EXPECT_GE(form.minimumHeight(), collapsed + 89);
    // The second click has to restore the folded state in full: the arrows on the button, the
    // hidden details and the fixed height.
    form.ButtonAlter->click();
    EXPECT_FALSE(form.DetailsShown());
    EXPECT_EQ(form.ButtonAlter->text(), QStringLiteral(">>"));
    EXPECT_EQ(form.minimumHeight(), form.maximumHeight());

    // A very long text stops growing at a third of the screen and scrolls.
    TFmException tall;
    QStringList many;
    // 400 lines are far more than a third of a screen holds, so the height limit is surely
    // reached.
    for (int i = 0; i < 400; ++i) many << QStringLiteral("строка %1").arg(i);
    tall.SetMessage(many.join(QStringLiteral("\r\n")));
    EXPECT_EQ(tall.Message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Pictures of the dialog for a script's run-time error, with its details folded and shown
// (QIM_SCREENSHOT_DIR); every button's caption fits the button.
TEST_F(ErrorDialog, Pictures) {
    // The pictures are made only on request; an ordinary run skips this test.
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    QDir().mkpath(out);
    TFmException form;
    form.SetMessage(QStringLiteral("Ошибка выполнения скрипта platpor.pfe (строка 4, позиция 3): деление на ноль"));
    form.SetAlterMessage(QStringLiteral("Стек вызовов:\r\nUnload (строка 4)\r\nMakePacket (строка 120)"));
    form.show();
    form.FormShow();
    const auto captionsFit = [&] {
        // Hidden buttons are left out, since only the visible ones have to fit their captions. The
        // size hint is the width Qt wants for the caption with the current font and style.
        for (QPushButton* b : form.findChildren<QPushButton*>())
            if (b->isVisible()) {
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            }
    };
    // Lets the event loop finish layout and painting before sizes are read and the picture is
    // taken.
    QTest::qWait(100);
    captionsFit();
    form.grab().save(out + QStringLiteral("/error_dialog.png"));
    form.ButtonAlter->click();
    QTest::qWait(100);
    // Opening the details changes the layout and may show further buttons, so the widths are
    // checked again.
    captionsFit();
    form.grab().save(out + QStringLiteral("/error_dialog_details.png"));
}

TEST_F(ErrorDialog, FolderChooserAnswersAndFailureText) {
    // Answers with a folder, cancels when the answer is empty, or throws, to cover the three
    // outcomes of ChooseFolder.
    struct Chooser : uikit::DialogHandler {
        QString answer;
        bool fail = false;
        QString seenTitle, seenStart;
        bool chooseFolder(QWidget*, const QString& title, QString& folder) override {
            if (fail) throw rtl::Exception(QStringLiteral("нет доступа"));
            seenTitle = title;
            seenStart = folder;
            if (answer.isEmpty()) return false;
            folder = answer;
            return true;
        }
    } chooser;
    uikit::ScopedDialogHandler scope(&chooser);
    QString folder = QStringLiteral("/start");
    // The answer is still empty, which counts as a cancel: the result is false and the folder
    // keeps its value.
    EXPECT_FALSE(ChooseFolder(QStringLiteral("Каталог"), folder));
    EXPECT_EQ(folder, QStringLiteral("/start"));
    chooser.answer = dir;
    EXPECT_TRUE(ChooseFolder(QStringLiteral("Каталог"), folder));
    EXPECT_EQ(folder, dir);
    EXPECT_EQ(chooser.seenTitle, QStringLiteral("Каталог"));
    chooser.fail = true;
    try {
        ChooseFolder(QStringLiteral("Каталог"), folder);
        // Reached only if the failure was swallowed instead of passed on.
        FAIL();
    } catch (const rtl::Exception& e) {
        // The reason is wrapped twice, by the inner routine's header and by the outer text. The
        // whole message is compared, so the routine names have to match letter for letter.
        EXPECT_EQ(e.Message(), QStringLiteral("\r\nПодпрограмма: DialodChoiceDir\r\nСбой выбора каталога\r\n") +
                                   rtl::LocatedText(rtl::RoutineHeader(QStringLiteral("AdvSelectDirectory")),
                                                    QStringLiteral("нет доступа")));
    }
}

TEST_F(ErrorDialog, SingleInstanceLock) {
    // The process number makes the name unique, so two test runs at the same time do not block
    // each other.
    const QString name = QStringLiteral("support test %1").arg(QCoreApplication::applicationPid());
    EXPECT_FALSE(CheckAppMutex(name)); // this instance holds the lock now
    ASSERT_NE(AppMutex, nullptr);
    // The lock is already held, so even this same process gets true, and the lock taken first
    // stays in place.
    EXPECT_TRUE(CheckAppMutex(name)); // "another instance" holds it
    EXPECT_NE(AppMutex, nullptr);
    // Gives up the lock and clears the pointer, after which the same name can be taken again.
    CloseAppMutex();
    EXPECT_EQ(AppMutex, nullptr);
    EXPECT_FALSE(CheckAppMutex(name));
    CloseAppMutex();
}

// The reset gives every process-wide value its start-up value back and frees
// what it owns: a lock held is given up.
TEST(SupportState, ResetRestoresStartUpValuesAndReleasesOwned) {
    const QString name = QStringLiteral("support reset %1").arg(QCoreApplication::applicationPid());
    ASSERT_FALSE(CheckAppMutex(name));
    // Each value set from here on differs from its start-up value, so one the reset misses fails
    // its check. AppEnable starts as true and is therefore set to false. A new process-wide value
    // belongs both here and in the checks below.
    DirConfig = QStringLiteral("/tmp/x");
    CmdLine().Add(QStringLiteral("prog"));
    FmCustomList = std::make_unique<rtl::TStringList>();
    LogFileEnabled = true;
    AppEnable = false;
    Qim_Version = QStringLiteral("1.0");
    ResetSupportState();
    EXPECT_TRUE(DirConfig.isEmpty());
    EXPECT_EQ(CmdLine().Count(), 0);
    EXPECT_EQ(FmCustomList, nullptr);
    EXPECT_FALSE(LogFileEnabled);
    EXPECT_TRUE(AppEnable);
    EXPECT_TRUE(Qim_Version.isEmpty());
    EXPECT_EQ(AppMutex, nullptr);
    EXPECT_FALSE(CheckAppMutex(name)); // the lock was given up, so it can be taken again
    // The check above has taken the lock again, so it is released here.
    CloseAppMutex();
}
