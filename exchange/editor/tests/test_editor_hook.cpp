// The shell's editor hook made by the program: one window at a time, the
// shell's modes reach it, closing it unlinks the shell; a compiled script
// edits values through the window.
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../shell/tests/ShellFixture.h"
#include "../../shell/tests/ProgramCopy.h"
#include "../ConfigEditorExch.h"
#include "../../../platform/rtl/tests/FileFaults.h"
#include "config/Form_ConfigEditorExch.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "scripthost/Fm_Compiler.h"
#include "uikit/Dialogs.h"

using namespace qimexch;

TEST(EditorHook, TheShellOpensAndForgetsTheEditorWindow) {
    ASSERT_TRUE(ConfigEditorAvailable()); // installed at start-up
    ASSERT_TRUE(CreateConfigEditor());
    IConfigEditorExch* editor = ConfigEditorExch();
    ASSERT_NE(editor, nullptr);
    auto* form = qobject_cast<dorvex::TConfigEditorExchForm*>(editor->Window());
    ASSERT_NE(form, nullptr);
    editor->SetRunScriptByConfig(true);
    EXPECT_TRUE(form->GetRunScriptByConfig());
    editor->SetFullMode(true);
    EXPECT_TRUE(form->GetFullMode());

    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("a.cfg"));
    editor->LoadFileAndOpen(file, false); // a missing file: an empty configuration of that name
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->CfgFrame->FileName(), file);
    EXPECT_TRUE(editor->SaveFile()); // nothing unsaved: no question
    EXPECT_FALSE(CreateConfigEditor());

    form->close(); // destroys the window, which unlinks the shell
    QTest::qWait(20);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ConfigEditorExch(), nullptr);
    ASSERT_TRUE(CreateConfigEditor());
    EXPECT_NE(ConfigEditorExch(), nullptr);
    delete ConfigEditorExch()->Window();
    EXPECT_EQ(ConfigEditorExch(), nullptr);
}

// The editor asked to close by the shell (as every window is before the
// program closes or restarts): a changed value and the user's Cancel keep the
// window and its change; Yes writes the change and the window goes.
TEST(EditorHook, TheShellsCloseAsksAboutAChangedValue) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("exch.cfg"));
    const QByteArray cfg = "<ROOT Version=\"2.0\"><NODE name=\"Функция\" type=\"0\" value=\"Старая\"/></ROOT>";
    shelltest::writeFile(file, cfg);
    shelltest::RecordingDialogs dialogs;
    uikit::ScopedDialogHandler scoped(&dialogs);
    ASSERT_TRUE(CreateConfigEditor());
    IConfigEditorExch* editor = ConfigEditorExch();
    QPointer<QWidget> form = editor->Window();
    editor->LoadFileAndOpen(file, false);
    auto* frame = qobject_cast<dorvex::TConfigEditorExchForm*>(form.data())->CfgFrame;
    frame->SetValue(QStringLiteral("Функция"), QStringLiteral("Новая"));
    dialogs.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(editor->Close());
    EXPECT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join(u'\n').toStdString();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(frame->GetValue(QStringLiteral("Функция")), QStringLiteral("Новая"));
    EXPECT_EQ(filefaults::ReadAll(file), cfg);

    dialogs.answers = {QMessageBox::Yes};
    EXPECT_TRUE(editor->Close());
    EXPECT_TRUE(filefaults::ReadAll(file).contains("Новая"));
    QTest::qWait(20);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_EQ(ConfigEditorExch(), nullptr);
}

// The window with the shell's hooks and a compiled script: the script edits
// the EDITPARAMS document through the DOM objects and the values come back;
// a script that raises or answers nonsense changes nothing.
TEST(EditorHook, ARealScriptEditsValuesThroughTheWindow) {
    brisca::ResetScriptHostState();
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("exch.cfg"));
    const QByteArray cfg = "<ROOT Version=\"2.0\"><NODE name=\"Исполняемый модуль\" type=\"0\" value=\"edit.pfe\"/>"
                           "<NODE name=\"Получатель\" type=\"5\" value=\"УФК\" id=\"Recv\"/>"
                           "<NODE name=\"Банк\" type=\"0\" value=\"Б1\" id=\"Bank\"/></ROOT>";
    shelltest::writeFile(file, cfg);
    const auto module = [&](const QString& body) {
        brisca::ResetScriptHostState(); // the module is read again
        shelltest::compileModule(tmp.filePath(QStringLiteral("edit.pfe")),
                                 QStringLiteral("function CfgParamEdit(Doc: Variant): Variant;\n"
                                                "var Root, Values, V: Variant;\nbegin\n") +
                                     body + QStringLiteral("\nend;\n\nbegin\nend."));
    };
    module(QStringLiteral("  Root := Doc.documentElement;\n"
                          "  Root.setAttribute('PARAM_VALUE', Root.getAttribute('PARAM_VALUE') + ' (новый)');\n"
                          "  Values := Doc.createElement('PARAM_VALUES');\n"
                          "  V := Doc.createElement('V');\n"
                          "  V.setAttribute('NAME', 'Bank');\n"
                          "  V.setAttribute('VALUE', 'Б2');\n"
                          "  Values.appendChild(V);\n"
                          "  Root.appendChild(Values);\n"
                          "  Result := True;"));
    shelltest::RecordingDialogs dialogs;
    uikit::ScopedDialogHandler scoped(&dialogs);
    ASSERT_TRUE(CreateConfigEditor());
    auto* form = qobject_cast<dorvex::TConfigEditorExchForm*>(ConfigEditorExch()->Window());
    ConfigEditorExch()->LoadFileAndOpen(file, false);
    dorvex::TConfigEditorControlsFrame* f = form->CfgFrame;
    const auto recv = [&] { return f->DoSearchItem(QStringLiteral("Recv")); };
    f->ItemBtnClick(f->DoSearchItemRow(recv()));
    EXPECT_EQ(recv()->Value(), QStringLiteral("УФК (новый)"));
    EXPECT_EQ(f->DoSearchItem(QStringLiteral("Bank"))->Value(), QStringLiteral("Б2"));
    EXPECT_EQ(f->CloseLockCount(), 0);

    const struct {
        const char* body;
        const char* message;
    } failures[] = {
        {"  raise Exception.Create('модуль сломан');", "модуль сломан"},
        {"  Doc.documentElement.setAttribute('PARAM_VALUE', 'x');\n  Result := 'мусор';",
         "Could not convert variant of type (String)"},
    };
    for (const auto& c : failures) {
        module(QString::fromUtf8(c.body));
        QString error;
        try {
            f->ItemBtnClick(f->DoSearchItemRow(recv()));
        } catch (const std::exception& e) { error = QString::fromUtf8(e.what()); }
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
        EXPECT_EQ(recv()->Value(), QStringLiteral("УФК (новый)")) << c.body;
        EXPECT_EQ(f->CloseLockCount(), 0);
    }
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), cfg); // nothing was saved
    delete form;
    brisca::ResetScriptHostState();
}

// The "…" button of a script-edited value runs the configuration's module: the module, the
// configuration, their folder or a folder above is another user's, or the group or everyone may
// write it: the module does not run, the window says why naming the file or folder at fault, and
// the value stays; a sticky bit keeps it usable.
TEST(EditorHook, TheEditButtonRefusesAModuleOthersMayChange) {
    // other-users: files and folders of another user (no process runs as him)
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need a test run as root";
    const auto [other, otherGroup] = shelltest::FreeIds();
    ASSERT_NE(other, 0u);
    brisca::ResetScriptHostState();
    QTemporaryDir tmp;
    const QString above = tmp.filePath(QStringLiteral("a")), folder = above + QStringLiteral("/cfg");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& d : {above, folder}) ::chmod(QFile::encodeName(d).constData(), 0755);
    const QString file = folder + QStringLiteral("/exch.cfg"), pfe = folder + QStringLiteral("/edit.pfe");
    shelltest::writeFile(file, "<ROOT Version=\"2.0\"><NODE name=\"Исполняемый модуль\" type=\"0\" value=\"edit.pfe\"/>"
                               "<NODE name=\"Получатель\" type=\"5\" value=\"УФК\" id=\"Recv\"/></ROOT>");
    shelltest::compileModule(pfe, QStringLiteral("function CfgParamEdit(Doc: Variant): Variant;\nbegin\n"
                                                 "  Doc.documentElement.setAttribute('PARAM_VALUE', "
                                                 "Doc.documentElement.getAttribute('PARAM_VALUE') + '+');\n"
                                                 "  Result := True;\nend;\n\nbegin\nend."));
    for (const QString& f : {file, pfe}) ::chmod(QFile::encodeName(f).constData(), 0644);
    shelltest::RecordingDialogs dialogs;
    uikit::ScopedDialogHandler scoped(&dialogs);
    ASSERT_TRUE(CreateConfigEditor());
    auto* form = qobject_cast<dorvex::TConfigEditorExchForm*>(ConfigEditorExch()->Window());
    ConfigEditorExch()->LoadFileAndOpen(file, false);
    dorvex::TConfigEditorControlsFrame* f = form->CfgFrame;
    const auto recv = [&] { return f->DoSearchItem(QStringLiteral("Recv")); };
    enum Change { OtherOwner, GroupWrite, OthersWrite, Sticky };
    const std::pair<Change, const char*> changes[] = {
        {OtherOwner, "another user's"}, {GroupWrite, "the group may write"}, {OthersWrite, "everyone may write"}, {Sticky, "sticky"}};
    const std::pair<const char*, QString> places[] = {
        {"the module", pfe}, {"the configuration", file}, {"their folder", folder}, {"a folder above", above}};
    QString expected = QStringLiteral("УФК");
    for (const auto& [where, path] : places)
        for (const auto& [change, what] : changes) {
            SCOPED_TRACE(std::string(where) + ": " + what);
            const QByteArray n = QFile::encodeName(path);
            struct stat before {};
            ASSERT_EQ(::lstat(n.constData(), &before), 0);
            const mode_t mode = before.st_mode & 07777;
            ASSERT_TRUE(change != OtherOwner || ::lchown(n.constData(), other, otherGroup) == 0);
            if (change != OtherOwner)
                ::chmod(n.constData(), change == GroupWrite    ? mode | 020
                                       : change == OthersWrite ? mode | 002
                                       : S_ISDIR(before.st_mode) ? 01777
                                                                 : mode | 01000);
            dialogs.messages.clear();
            f->ItemBtnClick(f->DoSearchItemRow(recv()));
            ::lchown(n.constData(), before.st_uid, before.st_gid);
            ::chmod(n.constData(), mode);
            if (change == Sticky) {
                expected += u'+';
                EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
            } else {
                EXPECT_TRUE(dialogs.messages.join(u'\n').contains(QStringLiteral("не используется")) &&
                            dialogs.messages.join(u'\n').contains(path))
                    << dialogs.messages.join(u'\n').toStdString();
            }
            EXPECT_EQ(recv()->Value(), expected);
        }
    EXPECT_EQ(f->CloseLockCount(), 0);
    delete form;
    brisca::ResetScriptHostState();
}
