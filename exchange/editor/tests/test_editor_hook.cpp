// The shell's editor hook made by the program: one window at a time, the
// shell's modes reach it, closing it unlinks the shell.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "config/Form_ConfigEditorExch.h"
#include "../ConfigEditorExch.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"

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
