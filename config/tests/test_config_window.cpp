// The editor window with a host whose scripts are C++ callbacks: the
// EDITPARAMS and PARAMS documents, values written back, module lookup,
// save with the working-copy archive, the notice, closing questions.
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include "TestUtil.h"
#include "rtl/Exception.h"
#include "config/Form_ConfigEditorExch.h"
#include "config/Frame_CommonInspector.h"
#include "rtl/StringList.h"
#include "support/Un_Custom.h"
#include "uikit/Dialogs.h"
#include "uikit/FormPlacement.h"
#include "uikit/Screen.h"
#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlDom.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

class Answers : public uikit::DialogHandler {
public:
    QStringList messages;
    QList<QMessageBox::StandardButton> replies;
    QString saveAs;
    QList<QMessageBox::StandardButtons> buttons; // the buttons each question offered
    bool pressEnter = false;                      // answer with each question's default button
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons offered,
                                           QMessageBox::StandardButton def) override {
        messages << text;
        buttons << offered;
        if (pressEnter) return def;
        return replies.isEmpty() ? QMessageBox::Ok : replies.takeFirst();
    }
    QString saveFileName(QWidget*, const uikit::SaveFileRequest&) override { return saveAs; }
};

const char kCfg[] =
    "<ROOT Version=\"2.0\"><NODE name=\"Исполняемый модуль\" type=\"3\" note=\"\" value=\"mod.pfe\" comment=\"\" "
    "id=\"\"/><NODE name=\"Получатель\" type=\"5\" note=\"\" value=\"УФК\" comment=\"\" id=\"Recv\"/><NODE "
    "name=\"Счёт\" type=\"6\" note=\"\" value=\"\" comment=\"\" id=\"Acc\" refscript=\"ref.pfe\" "
    "refsubroutine=\"Choose\"><NODE name=\"Банк\" type=\"0\" note=\"\" value=\"Б1\" comment=\"\" "
    "id=\"Bank\"/></NODE></ROOT>";

// Runs the event loop until it has waited for events once (the program idle).
void idle() {
    QEventLoop loop;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
}

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = tmp.filePath(QStringLiteral("exch.cfg"));
        WriteBytes(file, QByteArray(kCfg));
        WriteBytes(tmp.filePath(QStringLiteral("mod.pfe")), "module");
        WriteBytes(tmp.filePath(QStringLiteral("ref.pfe")), "module");
        form = new TConfigEditorExchForm();
        form->OnLoadScript = [this](const QString& path, const QString& fn) {
            loads << QFileInfo(path).fileName() + u':' + fn;
            return fn == u"CfgParamEdit" || fn == u"Choose";
        };
        form->OnCallScript = [this](const QString& fn, const rtl::Variant& args) {
            xmldom::Document doc = xmldom::DocumentFromVariant(rtl::VarArrayGet(args, {0}));
            sent << doc.documentElement().xml();
            return script ? script(fn, doc) : rtl::Variant(false);
        };
        form->LoadFileAndOpen(file, false);
    }
    void TearDown() override { delete form.data(); }
    TCfgItem* item(const QString& n) { return form->CfgFrame->DoSearchItem(n); }

    RegistryFileScope registry;
    QTemporaryDir tmp;
    QString file;
    Answers answers;
    uikit::ScopedDialogHandler scoped{&answers};
    QPointer<TConfigEditorExchForm> form;
    QStringList loads, sent;
    std::function<rtl::Variant(const QString&, xmldom::Document&)> script;
};

TEST_F(EditorWindowTest, EditParamsDocumentAndValuesWrittenBack) {
    script = [](const QString&, xmldom::Document& doc) {
        xmldom::Node root = doc.documentElement();
        root.setAttribute(QStringLiteral("PARAM_VALUE"), QStringLiteral("Банк России"));
        xmldom::Node values = doc.createElement(QStringLiteral("PARAM_VALUES"));
        root.appendChild(values);
        for (auto [n, v] : {std::pair{"Bank", "Б2"}, std::pair{"Нет такого", "x"}}) {
            xmldom::Node e = doc.createElement(QStringLiteral("V"));
            e.setAttribute(QStringLiteral("NAME"), QString::fromUtf8(n));
            e.setAttribute(QStringLiteral("VALUE"), QString::fromUtf8(v));
            values.appendChild(e);
        }
        return rtl::Variant(true);
    };
    TConfigEditorControlsFrame* f = form->CfgFrame;
    f->ItemBtnClick(f->DoSearchItemRow(item(QStringLiteral("Recv"))));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], QStringLiteral("<EDITPARAMS PARAM_EDITOR=\"cfg\" PARAM_EDIT=\"Recv\" PARAM_VALUE=\"УФК\" "
                                      "INI_FILE=\"%1\" CONFIG=\"&quot;Исполняемый модуль=mod.pfe&quot;,Recv=УФК,"
                                      "Acc=,Bank=Б1\"/>")
                           .arg(file));
    EXPECT_EQ(loads, QStringList{QStringLiteral("mod.pfe:CfgParamEdit")});
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк России"));
    EXPECT_EQ(item(QStringLiteral("Bank"))->Value(), QStringLiteral("Б2")); // a collapsed sub-item
    EXPECT_EQ(f->CloseLockCount(), 0);

    // false from the script: nothing is taken from the document
    script = [](const QString&, xmldom::Document& doc) {
        doc.documentElement().setAttribute(QStringLiteral("PARAM_VALUE"), QStringLiteral("zzz"));
        return rtl::Variant(false);
    };
    f->ItemBtnClick(f->DoSearchItemRow(item(QStringLiteral("Recv"))));
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк России"));
    // a script that raises: the values stay, the lock is released
    script = [](const QString&, xmldom::Document&) -> rtl::Variant { throw rtl::Exception(QStringLiteral("boom")); };
    EXPECT_TRUE(ErrorOf([&] { f->ItemBtnClick(f->DoSearchItemRow(item(QStringLiteral("Recv")))); }).contains(u"boom"));
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк России"));
    EXPECT_EQ(f->CloseLockCount(), 0);
}

TEST_F(EditorWindowTest, ReferenceScriptReadsResultInAnyCase) {
    script = [](const QString& fn, xmldom::Document& doc) {
        EXPECT_EQ(fn, QStringLiteral("Choose"));
        xmldom::Node r = doc.createElement(QStringLiteral("Result"));
        r.setAttribute(QStringLiteral("Acc"), QStringLiteral("40101"));
        r.setAttribute(QStringLiteral("Bank"), QStringLiteral("a&0x13;&0x10;b"));
        doc.documentElement().appendChild(r);
        return rtl::Variant(-1);
    };
    TConfigEditorControlsFrame* f = form->CfgFrame;
    f->ItemBtnClick(f->DoSearchItemRow(item(QStringLiteral("Acc"))));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], QStringLiteral("<PARAMS INI_FILE=\"%1\" CONFIG=\"Acc=,Bank=Б1\"/>").arg(file));
    EXPECT_EQ(item(QStringLiteral("Acc"))->Value(), QStringLiteral("40101"));
    EXPECT_EQ(item(QStringLiteral("Bank"))->Value(), QStringLiteral("a\r\nb"));
}

TEST_F(EditorWindowTest, ModulesOutsideTheConfigurationFolderAreRefused) {
    script = [](const QString&, xmldom::Document&) { return rtl::Variant(true); };
    TConfigEditorControlsFrame* f = form->CfgFrame;
    const struct {
        const char* module;
        const char* message;
    } cases[] = {
        {"../mod.pfe", "должен находиться в папке конфигурации"},
        {"/etc/mod.pfe", "должен находиться в папке конфигурации"},
        {"gone.pfe", "не найден"},
    };
    for (const auto& c : cases) {
        answers.messages.clear();
        item(QStringLiteral("Исполняемый модуль"))->SetValue(QString::fromUtf8(c.module));
        f->ItemBtnClick(f->DoSearchItemRow(item(QStringLiteral("Recv"))));
        ASSERT_EQ(answers.messages.size(), 1) << c.module;
        EXPECT_TRUE(answers.messages[0].contains(QString::fromUtf8(c.message))) << answers.messages[0].toStdString();
    }
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), QStringLiteral("УФК"));
}

TEST_F(EditorWindowTest, SaveStoresTheArchiveAndClosingAsks) {
    TConfigEditorControlsFrame* f = form->CfgFrame;
    EXPECT_TRUE(f->SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк")));
    EXPECT_TRUE(f->IsChanges());
    // Cancel keeps the window and the change; No closes without writing
    answers.replies = {QMessageBox::Cancel};
    EXPECT_FALSE(form->SaveFile());
    EXPECT_EQ(ReadBytes(file), QByteArray(kCfg));
    answers.replies = {QMessageBox::No};
    EXPECT_TRUE(form->SaveFile());
    EXPECT_EQ(ReadBytes(file), QByteArray(kCfg));
    // Yes writes the file and its working copy
    answers.replies = {QMessageBox::Yes};
    EXPECT_TRUE(form->SaveFile());
    ExpectGolden(DataPath(QStringLiteral("editor/window_saved.cfg")), ReadBytes(file));
    TConfig reread;
    reread.LoadFromFile(file);
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк"));
    EXPECT_EQ(CheckFormatCfgArh(file, false), 0);
    EXPECT_FALSE(f->IsChanges());
    EXPECT_FALSE(form->PanelCheckConfig->isVisible());

    // a change of the file behind the archive's back: the notice blinks
    TConfig other;
    other.LoadFromFile(file);
    other.ItemOfCaptionOrID(QStringLiteral("Recv"))->SetValue(QStringLiteral("Чужое"));
    other.SaveToFile(file);
    // the idle pass notices it by itself within its second
    for (int i = 0; i < 80 && !form->PanelCheckConfig->isVisible(); ++i) idle();
    EXPECT_TRUE(form->PanelCheckConfig->isVisible());
    EXPECT_TRUE(f->aRestoreFormat->isEnabled());
    QTest::qWait(1000);
    EXPECT_EQ(form->PanelCheckConfig->text(), QStringLiteral("Значение параметров расходятся с рабочими"));
    // restoring puts the working values back into the file
    f->RestoreFormatExecute();
    TConfig restored;
    restored.LoadFromFile(file);
    EXPECT_EQ(restored.ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк"));
    EXPECT_FALSE(form->PanelCheckConfig->isVisible());
    // opening the menu looks at the archive state at once
    other.ItemOfCaptionOrID(QStringLiteral("Recv"))->SetValue(QStringLiteral("Снова чужое"));
    other.SaveToFile(file);
    EXPECT_FALSE(f->aRestoreFormat->isEnabled());
    QMenu* menu = nullptr;
    for (QAction* a : form->MenuBar->actions())
        if (a->text() == QStringLiteral("Рабочие параметры")) menu = a->menu();
    ASSERT_TRUE(menu);
    menu->popup(form->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(f->aRestoreFormat->isEnabled());
    menu->hide();

    // closing with nothing edited, only the file apart from its working copy: the question
    // says so and names the configuration, and Enter changes nothing
    form->LoadFileAndOpen(file, false);
    ASSERT_FALSE(f->IsChanges());
    const QByteArray before = ReadBytes(file);
    answers.messages.clear();
    answers.pressEnter = true;
    EXPECT_TRUE(form->SaveFile());
    answers.pressEnter = false;
    ASSERT_EQ(answers.messages.size(), 1);
    const QString asked = answers.messages[0];
    EXPECT_TRUE(asked.contains(QFileInfo(file).fileName())) << asked.toStdString();
    EXPECT_FALSE(asked.contains(QStringLiteral("изменена"))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("отличается от предыдущих рабочих настроек"))) << asked.toStdString();
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(CheckFormatCfgArh(file, false), 1) << "the working settings are kept";
    // an edit is asked about as an edit, named, and Enter saves it
    EXPECT_TRUE(f->SetParamValue(QStringLiteral("Bank"), QStringLiteral("Б7")));
    answers.messages.clear();
    answers.pressEnter = true;
    EXPECT_TRUE(form->SaveFile());
    answers.pressEnter = false;
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].startsWith(QStringLiteral("Конфигурация \"%1\" изменена, но не сохранена.")
                                                   .arg(QFileInfo(file).fileName())))
        << answers.messages[0].toStdString();
    EXPECT_FALSE(f->IsChanges());
}

// A "save as" that cannot write its file (its folder is gone; a file there made read-only,
// replacing it agreed to) keeps the editor on the file it had and the other file as it was:
// the next save writes the edits there.
TEST_F(EditorWindowTest, AFailedSaveAsKeepsTheEditorOnItsFile) {
    TConfigEditorControlsFrame* f = form->CfgFrame;
    EXPECT_TRUE(f->SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк")));
    const QString readOnly = tmp.filePath(QStringLiteral("readonly.cfg"));
    {
        QFile ro(readOnly);
        ASSERT_TRUE(ro.open(QIODevice::WriteOnly));
        ro.write("kept");
    }
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    answers.saveAs = readOnly;
    answers.replies = {QMessageBox::Yes};
    EXPECT_FALSE(ErrorOf([&] { f->DoSaveAs(); }).isEmpty());
    QFile ro(readOnly);
    ASSERT_TRUE(ro.open(QIODevice::ReadOnly));
    EXPECT_EQ(ro.readAll(), QByteArray("kept"));
    EXPECT_EQ(f->FileName(), file);
    answers.saveAs = tmp.filePath(QStringLiteral("no/such/folder/other.cfg"));
    EXPECT_FALSE(ErrorOf([&] { f->DoSaveAs(); }).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(answers.saveAs));
    EXPECT_EQ(f->FileName(), file);
    EXPECT_EQ(f->Config()->FileName(), file);
    EXPECT_TRUE(f->IsChanges());
    answers.replies = {QMessageBox::Yes};
    EXPECT_TRUE(form->SaveFile());
    TConfig reread;
    reread.LoadFromFile(file);
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк"));
}

// An edited configuration of a newer format cannot be saved: closing offers to drop the
// changes or to stay, never a save that fails.
TEST_F(EditorWindowTest, ClosingAnEditedNewerFormatOffersDiscardOrCancel) {
    QByteArray newer(kCfg);
    newer.replace("Version=\"2.0\"", "Version=\"99.0\"");
    WriteBytes(file, newer);
    form->LoadFileAndOpen(file, false);
    TConfigEditorControlsFrame* f = form->CfgFrame;
    ASSERT_FALSE(f->CanSave());
    EXPECT_TRUE(f->SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк")));
    answers.buttons.clear();
    answers.replies = {QMessageBox::Cancel};
    EXPECT_FALSE(form->SaveFile());
    ASSERT_EQ(answers.buttons.size(), 1);
    EXPECT_EQ(answers.buttons[0], QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_TRUE(answers.messages.last().contains(QStringLiteral("сохранить её нельзя")));
    answers.replies = {QMessageBox::Discard};
    EXPECT_TRUE(form->SaveFile());
    EXPECT_EQ(ReadBytes(file), newer) << "nothing written";
    answers.replies = {QMessageBox::Discard};
    EXPECT_TRUE(form->close()) << "the window closes";
}

// A value the file cannot hold (a control character a script wrote back): the
// close fails its save check, so the close is refused, the window and its edit
// stay and the user is told why, by the window's close button and by Выход.
TEST_F(EditorWindowTest, AClosingWhoseCheckFailsKeepsTheWindowAndItsEdits) {
    TConfigEditorControlsFrame* f = form->CfgFrame;
    const QString bad = QStringLiteral("Банк") + QChar(1);
    ASSERT_TRUE(f->SetParamValue(QStringLiteral("Recv"), bad));
    for (const bool byExit : {false, true}) {
        SCOPED_TRACE(byExit ? "Выход" : "close");
        answers.messages.clear();
        answers.replies = {QMessageBox::Yes};
        if (byExit)
            form->aExit->trigger();
        else
            EXPECT_FALSE(form->close());
        idle();
        ASSERT_TRUE(form) << "the window is not destroyed";
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), bad) << "the edit stays";
        ASSERT_FALSE(answers.messages.isEmpty());
        EXPECT_TRUE(answers.messages.last().contains(QStringLiteral("Недопустимый символ с кодом 1")))
            << answers.messages.last().toStdString();
        EXPECT_TRUE(answers.messages.last().contains(QStringLiteral("Окно не закрыто")))
            << answers.messages.last().toStdString();
        EXPECT_EQ(ReadBytes(file), QByteArray(kCfg)) << "nothing written";
    }
    // mended, the same close asks, saves and closes
    ASSERT_TRUE(f->SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк")));
    answers.replies = {QMessageBox::Yes};
    EXPECT_TRUE(form->close());
    TConfig reread;
    reread.LoadFromFile(file);
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк"));
}

// Ctrl+V on a row puts the clipboard's text into the value as typing does:
// row 0 chosen by a click on its caption and a collapsed group row alike. The
// close asks about the change and saves it; control characters the file
// cannot hold are left out of what is pasted.
TEST_F(EditorWindowTest, APastedValueIsCommittedAsATypedOne) {
    const QString cfg = tmp.filePath(QStringLiteral("all_types.cfg"));
    WriteBytes(cfg, ReadBytes(DataPath(QStringLiteral("editor/all_types.cfg"))));
    form->LoadFileAndOpen(cfg, false);
    TConfigEditorControlsFrame* f = form->CfgFrame;
    TCommonInspectorFrame* in = f->Inspector();
    TStringGridInspector* grid = in->Grid();
    idle();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 0).center());
    ASSERT_EQ(in->ItemIndex(), 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("/tmp/Вставлено") + QChar(1) + QChar(0x1b));
    f->UpdateActions(); // as the idle pass does
    ASSERT_TRUE(f->aValueClipboardPaste->isEnabled());
    f->aValueClipboardPaste->trigger();
    EXPECT_EQ(grid->Editor()->text(), QStringLiteral("/tmp/Вставлено"));
    EXPECT_EQ(f->DoSearchItem(QStringLiteral("DirOut"))->Value(), QStringLiteral("/tmp/Вставлено"));

    // a collapsed group row: opening the group keeps the pasted text
    const int g = f->DoSearchItemRow(f->DoSearchItem(QStringLiteral("Grp")));
    ASSERT_EQ(in->ItemState(g), sCollapsed);
    in->SetItemIndex(g);
    QGuiApplication::clipboard()->setText(QStringLiteral("группа"));
    f->UpdateActions();
    ASSERT_TRUE(f->aValueClipboardPaste->isEnabled());
    f->aValueClipboardPaste->trigger();
    in->SetItemState(g, sExpanded);
    EXPECT_EQ(f->DoSearchItem(QStringLiteral("Grp"))->Value(), QStringLiteral("группа"));

    answers.messages.clear();
    answers.replies = {QMessageBox::Yes};
    EXPECT_TRUE(form->close());
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].contains(QStringLiteral("Сохранить конфигурацию ?")));
    TConfig reread;
    reread.LoadFromFile(cfg);
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("DirOut"))->Value(), QStringLiteral("/tmp/Вставлено"));
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("Grp"))->Value(), QStringLiteral("группа"));
}

TEST_F(EditorWindowTest, HostCallsWhileAScriptRunsAndOpeningAnotherFile) {
    TConfigEditorControlsFrame* f = form->CfgFrame;
    EXPECT_TRUE(f->SetParamValue(QStringLiteral("Bank"), QStringLiteral("Б9"))); // unsaved
    // the host asks to save while the script runs: refused without a question;
    // the commands stay frozen while the script lets the program fall idle
    bool saved = true, commands = true;
    script = [&](const QString&, xmldom::Document&) {
        saved = form->SaveFile();
        idle();
        commands = f->aSaveAs->isEnabled() || f->aValueCilpboardCopy->isEnabled() || form->aExit->isEnabled();
        return rtl::Variant(false);
    };
    f->Inspector()->SetItemIndex(f->DoSearchItemRow(item(QStringLiteral("Recv"))));
    f->ItemBtnClick(f->DoSearchItemRow(item(QStringLiteral("Recv"))));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(commands);
    EXPECT_TRUE(answers.messages.isEmpty());
    idle();
    EXPECT_TRUE(f->aSaveAs->isEnabled() && f->aValueCilpboardCopy->isEnabled() && form->aExit->isEnabled());
    // another file with unsaved changes: Cancel keeps the open one, No opens the other
    const QString other = tmp.filePath(QStringLiteral("other.cfg"));
    WriteBytes(other, "<ROOT Version=\"2.0\"/>");
    answers.replies = {QMessageBox::Cancel};
    form->LoadFileAndOpenEx(other);
    EXPECT_EQ(answers.messages.size(), 1);
    EXPECT_EQ(f->FileName(), file);
    EXPECT_EQ(item(QStringLiteral("Bank"))->Value(), QStringLiteral("Б9"));
    answers.replies = {QMessageBox::No};
    form->LoadFileAndOpenEx(other);
    EXPECT_EQ(f->FileName(), other);
    EXPECT_EQ(ReadBytes(file), QByteArray(kCfg));
}

// A document window of the shared window list: it records the files it was told of.
class FakeDocumentWindow : public QWidget, public zembo::IFormMaintenance_CM_REFRESHEXECUTE {
public:
    QStringList refreshed;
    void RefreshByConfigFile(const QString& fileName) override { refreshed << fileName; }
};

TEST_F(EditorWindowTest, SaveOpenAndRestoreRefreshDocumentWindows) {
    zembo::FmCustomList = std::make_unique<rtl::TStringList>();
    rtl::TStringList& list = *zembo::FmCustomList;
    FakeDocumentWindow doc;
    QWidget plain; // a window without the interface is passed over
    list.AddObject(QStringLiteral("Платёжные поручения"), static_cast<QWidget*>(&doc));
    list.AddObject(QStringLiteral("Окно"), &plain);
    TConfigEditorControlsFrame* f = form->CfgFrame;
    EXPECT_TRUE(f->DoSave(false, false)); // what "Сохранить" runs
    EXPECT_EQ(doc.refreshed, QStringList{file});
    f->RestoreFormatExecute(); // a save inside and one message of its own
    EXPECT_EQ(doc.refreshed.size(), 3);
    zembo::FmCustomList = nullptr;
    EXPECT_TRUE(f->DoSave(false, false)); // a host without document windows
    EXPECT_EQ(doc.refreshed.size(), 3);
}

TEST_F(EditorWindowTest, ConflictedFileIsNotSavedOverSilently) {
    const QString body = QString::fromUtf8(kCfg);
    const QString one = QStringLiteral("<<<<<<< HEAD\n") + body + QStringLiteral("\n=======\n") + body +
                        QStringLiteral("\n>>>>>>> b\n");
    WriteBytes(file, one.toUtf8());
    form->CfgFrame->Load(file);
    answers.replies = {QMessageBox::No};
    answers.messages.clear();
    EXPECT_FALSE(form->CfgFrame->DoSave(false, false));
    EXPECT_EQ(ReadBytes(file), one.toUtf8());
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].contains(u"Перезаписать файл"));
    WriteBytes(file, (one + one).toUtf8());
    form->CfgFrame->Load(file);
    answers.messages.clear();
    EXPECT_FALSE(form->CfgFrame->DoSave(false, false));
    EXPECT_EQ(ReadBytes(file), (one + one).toUtf8());
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].contains(u"не может быть перезаписан"));
}

TEST_F(EditorWindowTest, DisplaySettingsRoundTrip) {
    form->resize(600, 400);
    form->CfgFrame->SetDelimiterPos(150);
    form->CfgFrame->SetRowSize(rsSmall);
    form->CfgFrame->SetLightNoDefaultValues(true);
    const QString text = form->DisplaySettings();
    EXPECT_EQ(text, QStringLiteral("Delimiter=150\r\nRowSize=0\r\nLightNoDef=1\r\n"));
    form->CfgFrame->SetRowSize(rsMedium);
    form->ApplyDisplaySettings(QStringLiteral("Delimiter=x\r\nRowSize=0\r\nbad line\r\nLightNoDef=0"));
    EXPECT_EQ(form->CfgFrame->RowSize(), rsSmall);
    EXPECT_FALSE(form->CfgFrame->LightNoDefaultValues());
    EXPECT_EQ(form->CfgFrame->DelimiterPos(), 150);
}

TEST_F(EditorWindowTest, PlacementAndDisplaySettingsSurviveARestart) {
    form->setGeometry(30, 40, 610, 430);
    form->CfgFrame->SetDelimiterPos(170);
    form->CfgFrame->SetRowSize(rsSmall);
    form->CfgFrame->SetLightNoDefaultValues(true);
    form->setToolTip(QStringLiteral("подсказка окна"));
    form->close(); // nothing unsaved: closes at once
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(form.isNull());
    form = new TConfigEditorExchForm();
    EXPECT_EQ(form->CfgFrame->RowSize(), rsMedium); // nothing is read before the window shows
    form->LoadFileAndOpen(file, false);
    EXPECT_EQ(form->geometry(), QRect(30, 40, 610, 430));
    EXPECT_EQ(form->CfgFrame->DelimiterPos(), 170);
    EXPECT_EQ(form->CfgFrame->RowSize(), rsSmall);
    EXPECT_TRUE(form->CfgFrame->LightNoDefaultValues());
    EXPECT_TRUE(form->toolTip().isEmpty()); // the window's own hint is not stored
}

// The column split is shown as it was saved, wide as it is, once the window
// has its size, and is saved back as it was: a restart does not narrow it.
TEST_F(EditorWindowTest, TheColumnSplitIsRestoredAsSaved) {
    form->setGeometry(30, 40, 700, 430);
    form->CfgFrame->SetDelimiterPos(317);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(form.isNull());
        form = new TConfigEditorExchForm();
        form->LoadFileAndOpen(file, false);
        idle();
        EXPECT_EQ(form->CfgFrame->DelimiterPos(), 317);
        EXPECT_EQ(form->CfgFrame->Inspector()->Grid()->CellRect(0, 0).width(), 317) << "the names column as shown";
        EXPECT_EQ(form->DisplaySettings(), QStringLiteral("Delimiter=317\r\nRowSize=1\r\nLightNoDef=0\r\n"));
    }
    // with QIM_SCREENSHOT_DIR set (a run under Xvfb), the window opened again
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty())
        form->grab().save(out + QStringLiteral("/config_editor_window_reopened.png"));
    // a grid narrower than the split (as it is before the window has its
    // size) shows what fits, and keeps the split for when it is wider
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "restored while narrow" : "narrowed");
        form->resize(120, 430);
        idle();
        if (restored) form->ApplyDisplaySettings(QStringLiteral("Delimiter=317"));
        EXPECT_LE(form->CfgFrame->DelimiterPos(), form->CfgFrame->Inspector()->Grid()->viewport()->width() - 40);
        EXPECT_EQ(form->DisplaySettings(), QStringLiteral("Delimiter=317\r\nRowSize=1\r\nLightNoDef=0\r\n"));
        form->resize(700, 430);
        idle();
        EXPECT_EQ(form->CfgFrame->DelimiterPos(), 317);
    }
}

TEST_F(EditorWindowTest, ActionsFollowTheirRulesWhenIdle) {
    form->CfgFrame->SetParamValue(QStringLiteral("Bank"), QStringLiteral("Б2"));
    idle();
    EXPECT_TRUE(form->CfgFrame->aSave->isEnabled());
    form->CfgFrame->aSave->trigger();
    idle();
    EXPECT_FALSE(form->CfgFrame->aSave->isEnabled()); // saved and archived
    // "Запуск скрипта": a host that runs configurations and a saved file
    form->SetRunScriptByConfig(true);
    idle();
    EXPECT_FALSE(form->aScriptRunner->isEnabled());
    form->OnRunScriptByConfig = [](const QString&) { return true; };
    idle();
    EXPECT_TRUE(form->aScriptRunner->isEnabled());
    form->CfgFrame->aNew->trigger(); // no file
    idle();
    EXPECT_FALSE(form->aScriptRunner->isEnabled());
}

TEST_F(EditorWindowTest, MaximisedBelowTheMainWindow) {
    QWidget main;
    main.setGeometry(0, 0, 800, 100);
    uikit::setApplicationMainForm(&main);
    form->showMaximized();
    QTest::qWait(50);
    EXPECT_EQ(form->frameGeometry(), uikit::MaximizedRect(form)) << "the frame goes below the main window";
    EXPECT_GT(form->geometry().top(), uikit::WorkArea(form).top());
    uikit::setApplicationMainForm(nullptr);
}

// At the window's first size, with no split asked for, a long parameter name is
// shown whole while its short value keeps the room it needs.
TEST_F(EditorWindowTest, NamesAreWholeAtTheFirstSize) {
    const QString name = QStringLiteral("Каталог для сохранения выгружаемых платёжных поручений");
    const QString longFile = tmp.filePath(QStringLiteral("long.cfg"));
    WriteBytes(longFile, QStringLiteral("<ROOT Version=\"2.0\"><NODE name=\"%1\" type=\"0\" note=\"\" "
                                        "value=\"out\" comment=\"\" id=\"Dir\"/></ROOT>")
                             .arg(name)
                             .toUtf8());
    TConfigEditorExchForm other;
    other.resize(620, 360);
    other.LoadFileAndOpen(longFile, false);
    QTest::qWait(50);
    TStringGridInspector* grid = other.CfgFrame->Inspector()->Grid();
    QFont bold = grid->font();
    bold.setBold(true);
    const int need = QFontMetrics(bold).horizontalAdvance(name) + grid->LevelWidth;
    ASSERT_GT(grid->viewport()->width(), need + 80) << "the window has room for both";
    EXPECT_GE(other.CfgFrame->DelimiterPos(), need) << "the name is cut";
    EXPECT_LE(other.CfgFrame->DelimiterPos(), grid->viewport()->width() - QFontMetrics(grid->font()).horizontalAdvance(QStringLiteral("out")))
        << "the value is cut";
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
        other.show();
        QTest::qWait(100);
        other.grab().save(out + QStringLiteral("/config_editor_window_first_size.png"));
    }
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the window is saved as a PNG file.
TEST_F(EditorWindowTest, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    form->resize(620, 360);
    form->CfgFrame->SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк"));
    form->CfgFrame->Inspector()->SetItemState(form->CfgFrame->DoSearchItemRow(item(QStringLiteral("Acc"))), sExpanded);
    form->CfgFrame->SetDelimiterPos(220);
    form->PanelCheckConfig->setText(QStringLiteral("Значение параметров расходятся с рабочими"));
    form->PanelCheckConfig->show();
    QTest::qWait(200);
    form->grab().save(out + QStringLiteral("/config_editor_window.png"));
}

} // namespace
