// The editor frame over the property inspector: rows and edit styles by
// parameter type, typing and undo, double-click choices, value access by
// name, script parameters, dates, merge conflicts, save; a screenshot.
#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QTest>

#include "TestUtil.h"
#include "config/Form_ConfigEditValueDateDialog.h"
#include "config/Frame_CustomConfigEditor.h"
#include "uikit/Dialogs.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

// Both dates are constants, so a label computed from the working date reads the same on whatever
// day the tests run. They differ by ten days on purpose: 45300 shows as 09.01.2024 and 45310 as
// 19.01.2024, so taking Today() where WorkDate() is meant would show up in the compared text.
class FixedDates : public TCfgDates {
public:
    rtl::TDateTime WorkDate() const override { return 45300; } // 09.01.2024
    rtl::TDateTime Today() const override { return 45310; }    // 19.01.2024
};

// Answers every question of the frame and records the texts.
class Answers : public uikit::DialogHandler {
public:
    QStringList messages;
    // Stands in for the user of a modal dialog: a test sets it to inspect or press something and
    // to return the result code. While it is empty, execDialog answers Rejected, as if the dialog
    // had been cancelled.
    std::function<int(QDialog&)> onDialog;
    // The folder that chooseFolder hands back. Empty means the choice was cancelled, and then the
    // caller's string is left untouched.
    QString folder;
    // Returns at once instead of opening a modal box, which would stop the test until someone
    // pressed a button.
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        messages << text;
        return QMessageBox::Ok;
    }
    int execDialog(QDialog& d) override { return onDialog ? onDialog(d) : QDialog::Rejected; }
    QStringList fileDialogs; // "caption|filter"
    // The empty result is what Qt's own file dialog gives on cancel, so a test sees which dialog
    // was asked for without a file being chosen. With no filter the recorded entry ends in the
    // bar, as in "Файл выгрузки|".
    QString openFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override {
        fileDialogs << caption + u'|' + filter;
        return QString();
    }
    bool chooseFolder(QWidget*, const QString&, QString& f) override {
        if (folder.isEmpty()) return false;
        f = folder;
        return true;
    }
};

class EditorFrameTest : public ::testing::Test {
protected:
    // The dates are installed before Load, so anything loading derives from them already uses the
    // fixed days. The frame is really shown because a child widget reports isVisible() only when
    // its parents are visible, and the tests check that on the cell editor and the popup list.
    void SetUp() override {
        SetCfgDates(&dates);
        file = tmp.filePath(QStringLiteral("all_types.cfg"));
        // Works on a copy in the temporary folder, so edits and saves cannot alter the shared
        // sample that every test starts from.
        WriteBytes(file, ReadBytes(DataPath(QStringLiteral("editor/all_types.cfg"))));
        frame.resize(500, 400);
        frame.show();
        frame.Load(file);
    }
    // SetCfgDates was given the address of a member of this fixture, so the pointer is withdrawn
    // before that member is destroyed.
    void TearDown() override { SetCfgDates(nullptr); }
    // Gives the visible row of a parameter, or -1 when its group is collapsed. Row numbers shift
    // when a group above opens or closes, so a stored number holds only as long as the rows above
    // it stay the same.
    int row(const QString& name) { return frame.DoSearchItemRow(frame.DoSearchItem(name)); }
    TCfgItem* item(const QString& name) { return frame.DoSearchItem(name); }

    FixedDates dates;
    Answers answers;
    // Declared after answers because it takes its address: members are destroyed in reverse order,
    // so the handler is released while answers still exists. In the same way the frame goes before
    // the temporary folder that holds its file.
    uikit::ScopedDialogHandler scoped{&answers};
    QTemporaryDir tmp;
    QString file;
    TCustomConfigEditorFrame frame;
};

TEST_F(EditorFrameTest, RowsAndStylesFollowTheParameterTypes) {
    TCommonInspectorFrame* in = frame.Inspector();
    // Ten rows are the nine parameters in the table below plus the closed group Grp; its two
    // sub-items have no rows yet.
    ASSERT_EQ(in->ItemsCount(), 10); // the group is collapsed
    struct Case {
        const char* name;
        TCellEditStyleEx style;
        const char* shown;
    } cases[] = {
        {"DirOut", esEditBtn, "/tmp/Out"},
        {"Переходить в архив после выгрузки", esDropdown, "Да"},
        {"Формат", esDropdown, "XML"},
        {"Кодировка", esNotEdit, "866"},                   // a list of one choice cannot be changed
        {"Исполняемый модуль", esNotEdit, "Выгрузка.pfe"}, // read-only
        {"Функция", esButton, "Unload"},
        {"RepDate", esButton, "01.02.2024"},
        {"Дата выгрузки", esNotEdit, "Рабочая дата (09.01.2024)"},
        {"Recv", esEdit, "УФК"},
    };
    for (const Case& c : cases) {
        const int r = row(QString::fromUtf8(c.name));
        // Stops here on a missing parameter, since the checks below would otherwise ask the
        // inspector about row -1.
        ASSERT_GE(r, 0) << c.name;
        EXPECT_EQ(in->ItemStyle(r), c.style) << c.name;
        EXPECT_EQ(in->ItemValue(r), QString::fromUtf8(c.shown)) << c.name;
    }
    EXPECT_EQ(in->ItemState(row(QStringLiteral("Grp"))), sCollapsed);
    EXPECT_EQ(row(QStringLiteral("EditScr")), -1);
    // expanding the group shows its two sub-items right below it
    in->SetItemState(row(QStringLiteral("Grp")), sExpanded);
    ASSERT_EQ(in->ItemsCount(), 12);
    // An offset of 2 makes EditScr the second sub-item: the first one stands directly under the
    // group's row.
    EXPECT_EQ(row(QStringLiteral("EditScr")), row(QStringLiteral("Grp")) + 2);
    EXPECT_EQ(in->ItemStyle(row(QStringLiteral("EditScr"))), esButton);
    // a value committed for a date in an automatic mode is not stored
    in->SetItemValue(row(QStringLiteral("Дата выгрузки")), QStringLiteral("05.05.2024"));
    // The stored value stays empty although the row shows "Рабочая дата (09.01.2024)": in an
    // automatic mode the shown text is computed from the dates and is not the parameter's own
    // value.
    EXPECT_EQ(item(QStringLiteral("Дата выгрузки"))->Value(), QString());
}

TEST_F(EditorFrameTest, TypingWritesEachKeystrokeAndCtrlZRestores) {
    TCommonInspectorFrame* in = frame.Inspector();
    const int r = row(QStringLiteral("Recv"));
    in->SetItemIndex(r);
    QLineEdit* ed = in->Grid()->Editor();
    ASSERT_TRUE(ed->isVisible());
    EXPECT_FALSE(ed->isReadOnly());
    ed->setFocus();
    // With the whole text selected, the first key replaces "УФК" and the second is appended, so
    // the parameter ends as "Ab" with no Enter and no change of row.
    ed->selectAll();
    QTest::keyClicks(ed, QStringLiteral("Ab"));
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), QStringLiteral("Ab"));
    EXPECT_TRUE(frame.IsChanges());
    // A single Ctrl+Z takes back both keystrokes together, in the editor and in the parameter, and
    // the changed flag clears with them.
    QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ed->text(), QStringLiteral("УФК"));
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), QStringLiteral("УФК"));
    EXPECT_FALSE(frame.IsChanges());
    // a read-only row gets a read-only editor; typing changes nothing
    in->SetItemIndex(row(QStringLiteral("Исполняемый модуль")));
    // The same line edit serves the newly selected row, so its read-only flag has to follow the
    // selection; it was writable for Recv just before.
    EXPECT_TRUE(ed->isReadOnly());
    QTest::keyClicks(ed, QStringLiteral("x"));
    EXPECT_EQ(item(QStringLiteral("Исполняемый модуль"))->Value(), QStringLiteral("Выгрузка.pfe"));
}

// A value longer than a line edit's usual limit survives a visit of its row whole, and a save
// after typing on it writes the whole value with the typed text.
TEST_F(EditorFrameTest, LongValueIsNeitherCutByAVisitNorByTyping) {
    // 40005 characters in all. A QLineEdit holds 32767 by default, so with that limit the last
    // 7238 would be lost, among them the ending "конец".
    const QString longValue = QString(40000, QChar(u'Я')) + QStringLiteral("конец");
    QString body = QString::fromUtf8(ReadBytes(file));
    body.replace(QStringLiteral("value=\"УФК\""), QStringLiteral("value=\"%1\"").arg(longValue));
    WriteBytes(file, body.toUtf8());
    frame.Load(file);
    TCommonInspectorFrame* in = frame.Inspector();
    in->SetItemIndex(row(QStringLiteral("Recv")));
    QLineEdit* ed = in->Grid()->Editor();
    EXPECT_EQ(ed->text().size(), longValue.size());
    in->SetItemIndex(row(QStringLiteral("DirOut"))); // leave the row untouched
    EXPECT_EQ(item(QStringLiteral("Recv"))->Value(), longValue);
    EXPECT_FALSE(frame.IsChanges()) << "a visit is no change";
    in->SetItemIndex(row(QStringLiteral("Recv")));
    ed->setFocus();
    // Moves the cursor to the end without selecting, so the typed mark is appended instead of
    // replacing a selection.
    ed->end(false);
    QTest::keyClicks(ed, QStringLiteral("!"));
    in->SetItemIndex(row(QStringLiteral("DirOut")));
    const QString out = tmp.filePath(QStringLiteral("long.cfg"));
    ASSERT_TRUE(frame.Save(out));
    // Reads the file into a separate configuration, so the check covers what reached the disk and
    // not what the frame holds in memory.
    TConfig reread;
    reread.LoadFromFile(out);
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), longValue + u'!');
}

TEST_F(EditorFrameTest, DoubleClickTogglesAndCyclesChoices) {
    TCommonInspectorFrame* in = frame.Inspector();
    const int b = row(QStringLiteral("Переходить в архив после выгрузки"));
    // Column 1 is the value cell; column 0 is the name, where a double click opens and closes
    // groups instead.
    in->DoInspectorDblClick(1, b);
    EXPECT_EQ(item(QStringLiteral("Переходить в архив после выгрузки"))->Value(), QStringLiteral("Нет"));
    in->DoInspectorDblClick(1, b);
    EXPECT_EQ(item(QStringLiteral("Переходить в архив после выгрузки"))->Value(), QStringLiteral("Да"));
    const int f = row(QStringLiteral("Формат"));
    // The choices stand in the order TXT, XML, DBF and the sample starts at XML, so three double
    // clicks go once round the list and end where they began.
    const char* expected[] = {"DBF", "TXT", "XML"}; // XML -> DBF, wraps to TXT
    for (const char* e : expected) {
        in->DoInspectorDblClick(1, f);
        EXPECT_EQ(item(QStringLiteral("Формат"))->Value(), QString::fromLatin1(e));
    }
    frame.SetParamValue(QStringLiteral("Формат"), QStringLiteral("CSV"));
    in->DoInspectorDblClick(1, f); // none of the choices: the first
    EXPECT_EQ(item(QStringLiteral("Формат"))->Value(), QStringLiteral("TXT"));
    // A list with a single choice has nothing to cycle to, so the double click leaves the value
    // alone.
    in->DoInspectorDblClick(1, row(QStringLiteral("Кодировка")));
    EXPECT_EQ(item(QStringLiteral("Кодировка"))->Value(), QStringLiteral("866"));
    // without automatic choice a list of three opens instead
    frame.SetDblClickDropDownAutoChoice(false);
    in->DoInspectorDblClick(1, f);
    EXPECT_EQ(item(QStringLiteral("Формат"))->Value(), QStringLiteral("TXT"));
    // The popup has to exist before its visibility and count are read. Opening it has chosen
    // nothing: the value is still TXT.
    ASSERT_TRUE(in->Grid()->PopupList());
    EXPECT_TRUE(in->Grid()->PopupList()->isVisible());
    EXPECT_EQ(in->Grid()->PopupList()->count(), 3);
    in->Grid()->PopupList()->hide();
}

TEST_F(EditorFrameTest, GroupsOpenAndCloseByDoubleClickAndKeypad) {
    TCommonInspectorFrame* in = frame.Inspector();
    const int g = row(QStringLiteral("Grp"));
    in->DoInspectorDblClick(0, g); // on the name
    EXPECT_EQ(in->ItemState(g), sExpanded);
    EXPECT_EQ(in->ItemsCount(), 12);
    in->SetItemIndex(g);
    const Qt::KeyboardModifiers pad = Qt::ControlModifier | Qt::KeypadModifier;
    // The steps run in order, each from the state the one before left, starting with the group
    // open. Minus twice shows that closing a closed group is harmless, and the asterisk toggles:
    // it closes after Plus, then opens again. The last step expects no change, so the group must
    // be open when it runs.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        TInspectorItemState state;
    } cases[] = {
        {Qt::Key_Minus, pad, sCollapsed},   {Qt::Key_Minus, pad, sCollapsed},
        {Qt::Key_Plus, pad, sExpanded},     {Qt::Key_Asterisk, pad, sCollapsed},
        {Qt::Key_Asterisk, pad, sExpanded}, {Qt::Key_Minus, Qt::ControlModifier, sExpanded}, // not the keypad's key
    };
    for (const Case& c : cases) {
        QTest::keyClick(in->Grid(), c.key, c.modifiers);
        EXPECT_EQ(in->ItemState(g), c.state) << c.key << " " << int(c.modifiers);
    }
    in->DoInspectorDblClick(0, g);
    EXPECT_EQ(in->ItemState(g), sCollapsed);
    EXPECT_EQ(in->ItemsCount(), 10);
    in->DoInspectorDblClick(0, row(QStringLiteral("Recv"))); // no sub-items: nothing
    EXPECT_EQ(in->ItemState(row(QStringLiteral("Recv"))), sNormal);
}

TEST_F(EditorFrameTest, ValuesByNameAndDefaults) {
    // The write goes to the configuration item and succeeds without a row, whereas GetValue
    // answers with an empty string for the same hidden parameter. To read it while its group is
    // closed, ask the item.
    EXPECT_TRUE(frame.SetParamValue(QStringLiteral("Статусы"), QStringLiteral("4"))); // collapsed: no row
    EXPECT_EQ(item(QStringLiteral("Статусы"))->Value(), QStringLiteral("4"));
    EXPECT_EQ(frame.GetValue(QStringLiteral("Статусы")), QString());
    EXPECT_FALSE(frame.SetParamValue(QStringLiteral("Нет такого"), QStringLiteral("1")));
    // Name lookup ignores case, and "recv" and "Получатель" reach the same parameter, so a value
    // written under one name is read back under the other.
    EXPECT_TRUE(frame.SetParamValue(QStringLiteral("recv"), QStringLiteral("Банк")));
    EXPECT_EQ(frame.GetValue(QStringLiteral("Получатель")), QStringLiteral("Банк"));
    frame.DefaultValuesLoad();
    EXPECT_EQ(item(QStringLiteral("Формат"))->Value(), QStringLiteral("TXT"));
    EXPECT_EQ(frame.GetValue(QStringLiteral("Переходить в архив после выгрузки")), QStringLiteral("Нет"));
}

TEST_F(EditorFrameTest, ScriptAndDateButtons) {
    TCommonInspectorFrame* in = frame.Inspector();
    // EditScr has a row only while its group is open, and ItemBtnClick takes a row number.
    in->SetItemState(row(QStringLiteral("Grp")), sExpanded);
    QStringList asked;
    // The script gets the current value by reference and returns true to have it stored. The
    // nested click comes while this handler is still running; a single entry in asked proves that
    // it did not call the handler again.
    frame.OnExecuteScript = [&](const QString& name, QString& value) {
        asked << name + u'=' + value;
        // a nested request while the script runs does nothing
        frame.ItemBtnClick(row(QStringLiteral("EditScr")));
        value = QStringLiteral("B");
        return true;
    };
    frame.ItemBtnClick(row(QStringLiteral("EditScr")));
    EXPECT_EQ(asked, QStringList{QStringLiteral("EditScr=A")});
    EXPECT_EQ(item(QStringLiteral("EditScr"))->Value(), QStringLiteral("B"));
    frame.OnExecuteScript = [](const QString&, QString& value) {
        value = QStringLiteral("C");
        return false; // declined: nothing changes
    };
    frame.ItemBtnClick(row(QStringLiteral("EditScr")));
    EXPECT_EQ(item(QStringLiteral("EditScr"))->Value(), QStringLiteral("B"));

    // the date dialog: preset from the value, cancel keeps it, "Не указывать дату" empties it
    QString preset;
    answers.onDialog = [&](QDialog& d) {
        auto& dd = static_cast<TConfigEditValueDateDialogForm&>(d);
        // Converts the calendar's date to a day number counted from 30.12.1899, the zero day of
        // TDateTime: 01.02.2024 gives 45323, which is then formatted the way parameter values are.
        preset = TCfgItem::FormatDateValue(
            static_cast<rtl::TDateTime>(QDate(1899, 12, 30).daysTo(dd.MonthCalendar1->selectedDate())));
        return int(QDialog::Rejected);
    };
    frame.ItemBtnClick(row(QStringLiteral("RepDate")));
    EXPECT_EQ(preset, QStringLiteral("01.02.2024"));
    EXPECT_EQ(item(QStringLiteral("RepDate"))->Value(), QStringLiteral("01.02.2024"));
    answers.onDialog = [](QDialog& d) {
        // The dialog is never executed here, so the click has to set its result itself; that code
        // is returned as exec() would return it.
        static_cast<TConfigEditValueDateDialogForm&>(d).bbClear->click();
        return d.result();
    };
    frame.ItemBtnClick(row(QStringLiteral("RepDate")));
    EXPECT_EQ(item(QStringLiteral("RepDate"))->Value(), QString());

    // a folder choice keeps a last part with an extension
    answers.folder = QStringLiteral("/data/in");
    frame.SetParamValue(QStringLiteral("DirOut"), QStringLiteral("/tmp/Out/list.txt"));
    frame.ItemBtnClick(row(QStringLiteral("DirOut")));
    // Only the folder part is replaced: /data/in is chosen, and list.txt is carried over from the
    // old path.
    EXPECT_EQ(item(QStringLiteral("DirOut"))->Value(), QStringLiteral("/data/in/list.txt"));
}

TEST_F(EditorFrameTest, ConflictMarkersAndSave) {
    const QString body = QString::fromUtf8(ReadBytes(file));
    QString other = body;
    other.replace(QStringLiteral("value=\"УФК\""), QStringLiteral("value=\"Казначейство\""));
    // Each side of the conflict is a complete configuration. The part under HEAD becomes the
    // edited one and the part after the separator becomes ConfigPrev(), so the two differ only in
    // Recv.
    const QString one = QStringLiteral("<<<<<<< HEAD\n") + body + QStringLiteral("\n=======\n") + other +
                        QStringLiteral("\n>>>>>>> branch\n");
    const QString conflictFile = tmp.filePath(QStringLiteral("conflict.cfg"));
    WriteBytes(conflictFile, one.toUtf8());
    frame.Load(conflictFile);
    EXPECT_EQ(frame.GetValue(QStringLiteral("Recv")), QStringLiteral("УФК"));
    ASSERT_NE(frame.ConfigPrev(), nullptr);
    EXPECT_EQ(frame.ConfigPrev()->ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), QStringLiteral("Казначейство"));
    EXPECT_TRUE(answers.messages.isEmpty());

    // Two conflicts in one file are not taken apart: the user gets one message and the inspector
    // is left with no rows.
    WriteBytes(conflictFile, (one + one).toUtf8());
    frame.Load(conflictFile);
    EXPECT_EQ(frame.Inspector()->ItemsCount(), 0);
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].startsWith(QStringLiteral("В файле обнаружено описание конфликта GIT")));

    // save: the file holds the edited value, the other side is dropped
    frame.Load(file);
    frame.SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк"));
    const QString out = tmp.filePath(QStringLiteral("saved.cfg"));
    ASSERT_TRUE(frame.Save(out));
    // Saving under another name also makes that name the current file.
    EXPECT_EQ(frame.FileName(), out);
    TConfig reread;
    reread.LoadFromFile(out);
    EXPECT_EQ(reread.ItemOfCaptionOrID(QStringLiteral("Recv"))->Value(), QStringLiteral("Банк"));
    EXPECT_EQ(ReadBytes(out), frame.Config()->ToFileBytes());
    // a missing file opens as an empty configuration of that name
    frame.Load(tmp.filePath(QStringLiteral("new.cfg")));
    EXPECT_EQ(frame.Inspector()->ItemsCount(), 0);
    EXPECT_FALSE(frame.IsChanges());
}

TEST_F(EditorFrameTest, UnknownTypesAreKeptOrRefusedClearly) {
    // a type this editor does not know is shown as text and written back as it came
    const QString odd = tmp.filePath(QStringLiteral("odd.cfg"));
    // The text is laid out just as the editor writes it, with empty attributes and the closing
    // line break, because the saved file is compared with it byte for byte.
    WriteBytes(odd, "<ROOT Version=\"2.0\"><NODE name=\"Новый тип\" type=\"42\" note=\"\" value=\"v\" "
                    "comment=\"\" id=\"N\"/></ROOT>\r\n");
    const QByteArray oddText = ReadBytes(odd);
    frame.Load(odd);
    const int r = row(QStringLiteral("N"));
    ASSERT_GE(r, 0);
    EXPECT_EQ(frame.Inspector()->ItemValue(r), QStringLiteral("v"));
    ASSERT_TRUE(frame.Save(odd));
    EXPECT_EQ(ReadBytes(odd), oddText);
    // a type that is not a number: the file is refused with its name and the
    // reason; the editor keeps the configuration and the file it had
    const QString bad = tmp.filePath(QStringLiteral("bad.cfg"));
    const QByteArray badText = "<ROOT Version=\"2.0\"><NODE name=\"Плохой\" type=\"строка\" value=\"v\"/></ROOT>";
    WriteBytes(bad, badText);
    const QString error = ErrorOf([&] { frame.Load(bad); });
    EXPECT_TRUE(error.contains(QStringLiteral("Ошибка при считывании файла: ") + bad)) << error.toStdString();
    EXPECT_TRUE(error.contains(u"'строка' is not a valid integer value")) << error.toStdString();
    EXPECT_EQ(frame.FileName(), odd);
    EXPECT_EQ(frame.Inspector()->ItemValue(row(QStringLiteral("N"))), QStringLiteral("v"));
    // Saving to the current name after the refused load must reach odd.cfg. Had the frame already
    // taken over the new name, this save would have overwritten bad.cfg.
    ASSERT_TRUE(frame.Save(frame.FileName()));
    EXPECT_EQ(ReadBytes(bad), badText);
    EXPECT_EQ(ReadBytes(odd), oddText);
}

TEST_F(EditorFrameTest, FileDialogOffersCompiledScriptsForTheModuleParameter) {
    const QString cfg = tmp.filePath(QStringLiteral("files.cfg"));
    // Both parameters have the same type, so only the caption can decide the filter. The second
    // one carries "модул" in its value, which would win it the script filter if values were
    // searched too.
    WriteBytes(cfg, "<ROOT Version=\"2.0\"><NODE name=\"Исполняемый модуль\" type=\"3\" value=\"a.pfe\"/>"
                    "<NODE name=\"Файл выгрузки\" type=\"3\" value=\"модул\"/></ROOT>");
    frame.Load(cfg);
    for (const char* caption : {"Исполняемый модуль", "Файл выгрузки"})
        frame.ItemBtnClick(row(QString::fromUtf8(caption)));
    EXPECT_EQ(answers.fileDialogs, (QStringList{QStringLiteral("Исполняемый модуль|Исполняемые скрипты (*.pfe)"),
                                                QStringLiteral("Файл выгрузки|")}));
}

TEST_F(EditorFrameTest, DelimiterStaysInsideTheGrid) {
    TCommonInspectorFrame* in = frame.Inspector();
    // The delimiter is held between 40 and the viewport width less 40, so neither column can be
    // squeezed away: 10 becomes 40, and 100000 becomes the upper bound.
    in->SetDelimiterPos(10);
    EXPECT_EQ(in->DelimiterPos(), 40);
    in->SetDelimiterPos(100000);
    EXPECT_EQ(in->DelimiterPos(), in->Grid()->viewport()->width() - 40);
    in->SetRowSize(rsSmall);
    EXPECT_EQ(in->ItemsHeight(), 20);
    in->SetRowSize(rsMedium);
    EXPECT_EQ(in->ItemsHeight(), 24);
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the frame is saved as a PNG file.
TEST_F(EditorFrameTest, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    frame.SetLightNoDefaultValues(true);
    frame.Inspector()->SetItemState(row(QStringLiteral("Grp")), sExpanded);
    frame.SetParamValue(QStringLiteral("Recv"), QStringLiteral("Банк"));
    frame.Inspector()->SetItemIndex(row(QStringLiteral("Формат")));
    frame.SetDelimiterPos(230);
    // Runs the event loop for a moment, so pending layout and paint events are handled before the
    // frame is grabbed.
    QTest::qWait(200);
    frame.grab().save(out + QStringLiteral("/config_editor_frame.png"));
}

} // namespace
