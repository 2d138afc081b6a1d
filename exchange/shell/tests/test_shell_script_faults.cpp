// No script ends the program with a signal: scripts that free what the program owns, free the object
// whose event is running, reassign that event, or load a form nested past any window, run through
// the real program (QimExchange /EXECSCRIPT, fsrun -L) and end by themselves with 0 or 1.
#include "LoginFolder.h"
#include "ProgramCopy.h"

#include "rtl/CodePage.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

#include <functional>

using namespace shelltest;

namespace {

const QString kBin = QStringLiteral(QIM_BIN_DIR);

struct ScriptRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out, err;
};

class ScriptFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = testenv::OwnFolders(root);
        return env;
    }
    ScriptRun start(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(root);
        p.start(program, args);
        ScriptRun r;
        r.finished = p.waitForFinished(120000);
        if (!r.finished) p.kill();
        p.waitForFinished();
        r.status = p.exitStatus();
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput()).remove(u'\r');
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // fsrun with the client's names: ShowMessage texts on standard output.
    ScriptRun fsrun(const QString& source) const {
        writeFile(root + QStringLiteral("s.pfs"), source.toUtf8());
        return start(kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("s.pfs")});
    }
    QString read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()).remove(u'\r').trimmed() : QString();
    }

    QTemporaryDir dir;
    QString root;
};

// The run ended by itself, not by a signal, with the code and output expected.
void expectRun(const ScriptRun& r, int code, const QString& out, const char* what) {
    EXPECT_TRUE(r.finished) << what;
    EXPECT_EQ(r.status, QProcess::NormalExit) << what << "\n" << r.err.toStdString();
    EXPECT_EQ(r.code, code) << what << "\n" << r.err.toStdString();
    EXPECT_EQ(r.out, out) << what << "\n" << r.err.toStdString();
}

} // namespace

// The progress bar and the status bar belong to the program: a script's Free lets go of its
// reference only. The bars keep working, a freed reference is refused as freed.
TEST_F(ScriptFaults, FreeingTheProgramsBarsLeavesThemWorking) {
    const QString cfg = makeLoginFolder(root, 1);
    const QString out = root + QStringLiteral("bars.out");
    writeFile(root + QStringLiteral("bars.pfs"),
              QStringLiteral("var P: TProgressBar; S: TStatusBar; L: TStringList;\n"
                             "begin\n"
                             "  L := TStringList.Create;\n"
                             "  P := ProgressBar;\n"
                             "  P.Free;\n"
                             "  ProgressBar.Max := 10;\n"
                             "  ProgressBar.Position := 3;\n"
                             "  S := StatusBar;\n"
                             "  S.Free;\n"
                             "  StatusBar.SimpleText := 'жив';\n"
                             "  ProgressBar.Free;\n"
                             "  StatusBar.Free;\n"
                             "  L.Add(IntToStr(ProgressBar.Position) + ' ' + StatusBar.SimpleText);\n"
                             "  try\n"
                             "    P.Position := 4;\n"
                             "    L.Add('freed reference used');\n"
                             "  except\n"
                             "    L.Add('freed reference refused');\n"
                             "  end;\n"
                             "  L.SaveToFile('%1');\n"
                             "  L.Free;\n"
                             "end.\n")
                  .arg(out)
                  .toUtf8());
    const ScriptRun compiled = start(kBin + QStringLiteral("/qimexch-compile"),
                               {root + QStringLiteral("bars.pfs"), root + QStringLiteral("bars.pfe")});
    ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
    const ScriptRun r = start(ProgramCopy(root + QStringLiteral("bin")),
                        {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                         QStringLiteral("/FILE=") + root + QStringLiteral("bars.pfe"), QStringLiteral("/NODLG")});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("3 жив\nfreed reference refused"));
}

// An object freed inside its own event lives until the event has returned: an edit freed by its
// OnChange, the form holding it freed there, a ZIP archive freed by its progress handler, handlers
// that reassign or clear their own event. Each run goes on after the event and ends with 0.
TEST_F(ScriptFaults, AnObjectFreedInItsOwnEventLivesUntilTheEventReturns) {
    writeFile(root + QStringLiteral("a.txt"), QByteArray(200000, 'a'));
    writeFile(root + QStringLiteral("b.txt"), QByteArray(200000, 'b'));
    const QString decls = QStringLiteral(
        "var F: TForm; E: TEdit; Z: TZipForge; N: Integer;\n"
        "procedure FreeEdit(Sender: TObject);\n"
        "begin N := N + 1; E.Free; end;\n"
        "procedure FreeForm(Sender: TObject);\n"
        "begin N := N + 1; F.Free; end;\n"
        "procedure Second(Sender: TObject);\n"
        "begin ShowMessage('second ' + E.Text); end;\n"
        "procedure Reassign(Sender: TObject);\n"
        "begin ShowMessage('first ' + E.Text); E.OnChange := @Second; end;\n"
        "procedure Clear(Sender: TObject);\n"
        "begin N := N + 1; E.OnChange := nil; end;\n"
        "procedure FreeZip(Sender: TObject; FileName: String; Progress: Double; Operation, Phase: Integer;\n"
        "  var Cancel: Boolean);\n"
        "begin N := N + 1; Z.Free; end;\n"
        "procedure ZipOther(Sender: TObject; Progress: Double; Operation, Phase: Integer; var Cancel: Boolean);\n"
        "begin N := N + 1; end;\n"
        "procedure ZipReassign(Sender: TObject; Progress: Double; Operation, Phase: Integer; var Cancel: Boolean);\n"
        "begin N := N + 1; Z.OnOverallProgress := @ZipOther; end;\n"
        "procedure MakeEdit;\n"
        "begin\n"
        "  F := TForm.Create(nil);\n"
        "  E := TEdit.Create(F);\n"
        "end;\n"
        "procedure MakeZip;\n"
        "begin\n"
        "  Z := TZipForge.Create(nil);\n"
        "  Z.FileName := '%1z.zip';\n"
        "  Z.BaseDir := '%1';\n"
        "  Z.OpenArchive(fmCreate);\n"
        "end;\n")
                               .arg(root);
    const struct {
        const char* what;
        QString body;
        QString out;
    } cases[] = {
        {"an edit freed by its OnChange",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @FreeEdit;\n  E.Text := 'x';\n"
                        "  ShowMessage('after ' + IntToStr(N) + ' ' + IntToStr(F.ComponentCount));\n"
                        "  F.Free;\n"),
         QStringLiteral("after 1 0\n")},
        {"the form freed by its edit's OnChange",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @FreeForm;\n  E.Text := 'x';\n"
                        "  ShowMessage('after ' + IntToStr(N));\n"),
         QStringLiteral("after 1\n")},
        {"a handler that reassigns its own event",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @Reassign;\n  E.Text := 'x';\n  E.Text := 'y';\n"
                        "  F.Free;\n"),
         QStringLiteral("first x\nsecond y\n")},
        {"a handler that clears its own event",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @Clear;\n  E.Text := 'x';\n  E.Text := 'y';\n"
                        "  ShowMessage('after ' + IntToStr(N));\n  F.Free;\n"),
         QStringLiteral("after 1\n")},
        {"an archive freed by its progress handler",
         QStringLiteral("  MakeZip;\n  Z.OnFileProgress := @FreeZip;\n  Z.AddFiles('*.txt');\n"
                        "  ShowMessage('after ' + IntToStr(N));\n"),
         QStringLiteral("after 1\n")},
        {"an archive handler that reassigns its own event",
         QStringLiteral("  MakeZip;\n  Z.OnOverallProgress := @ZipReassign;\n  Z.AddFiles('*.txt');\n"
                        "  Z.CloseArchive;\n  ShowMessage(BoolToStr(N > 1, True));\n  Z.Free;\n"),
         QStringLiteral("True\n")},
    };
    for (const auto& c : cases) {
        const ScriptRun r = fsrun(decls + QStringLiteral("begin\n  N := 0;\n") + c.body + QStringLiteral("end.\n"));
        expectRun(r, 0, c.out, c.what);
    }
}

// A form description nested past any window is refused with its file and line, and the script's
// except runs; the run ends with 0. One nested as deep as a window may be loads.
TEST_F(ScriptFaults, AFormNestedPastTheBoundIsRefusedToTheScript) {
    auto nested = [](int levels) {
        QString text = QStringLiteral("object Deep: TForm\n");
        for (int k = 1; k < levels; ++k) text += QStringLiteral("object P%1: TPanel\n").arg(k);
        for (int k = 0; k < levels; ++k) text += QStringLiteral("end\n");
        return text;
    };
    writeFile(root + QStringLiteral("deep.dfm"), nested(50000).toUtf8());
    writeFile(root + QStringLiteral("fits.dfm"), nested(20).toUtf8());
    const QString script = QStringLiteral("var F: TForm;\n"
                                          "procedure Load(Name: String);\n"
                                          "begin\n"
                                          "  F := TForm.Create(nil);\n"
                                          "  try\n"
                                          "    LoadForm('%1' + Name, F);\n"
                                          "    ShowMessage(Name + ' loaded');\n"
                                          "  except\n"
                                          "    on E: Exception do ShowMessage(Name + ': ' + E.Message);\n"
                                          "  end;\n"
                                          "  F.Free;\n"
                                          "end;\n"
                                          "begin\n"
                                          "  Load('fits.dfm');\n"
                                          "  Load('deep.dfm');\n"
                                          "end.\n")
                               .arg(root);
    const ScriptRun r = fsrun(script);
    expectRun(r, 0,
              QStringLiteral("fits.dfm loaded\ndeep.dfm: %1deep.dfm(257): nested too deeply (more than 256 levels)\n")
                  .arg(root),
              "deep form");
}

// An object given where another class is expected is refused naming both classes; a reference
// to what the program, a window or another object owns frees nothing; a reference to what died
// with its owner is dead; the form freed by its own timer in its modal loop ends that loop.
TEST_F(ScriptFaults, WrongDeadAndBorrowedObjectsAreScriptErrors) {
    writeFile(root + QStringLiteral("m.pfs"), QByteArray("procedure Main; begin ShowMessage('in module'); end;\n"
                                                         "begin end.\n"));
    const ScriptRun built = start(kBin + QStringLiteral("/fsrun"),
                                  {QStringLiteral("-L"), QStringLiteral("-c"), QStringLiteral("-o"),
                                   root + QStringLiteral("m.pfe"), root + QStringLiteral("m.pfs")});
    ASSERT_EQ(built.code, 0) << built.err.toStdString();
    const QString decls = QStringLiteral(
        "var F: TForm; D: TFormCustom; T: TTimer; L: TStringList; X, Y: Variant; S, P: TfsScript; N: Integer;\n"
        "procedure Say(const A: String); begin ShowMessage(A); end;\n"
        "procedure Tick(Sender: TObject); begin N := N + 1; D.Free; end;\n"
        "procedure Msg; begin if N = 0 then begin N := 1; F.Free; end; end;\n");
    const struct {
        const char* what;
        QString body;
        QString out;
    } cases[] = {
        {"a string list assigned to a form",
         QStringLiteral("F := TForm.Create(nil); L := TStringList.Create;\n"
                        "try F.Assign(L); except Say(LastException.Message); end;\n"
                        "X := TMemoryStream.Create; try L.Assign(X); except Say(LastException.Message); end; X.Free;\n"
                        "try L.AddStrings(F); except Say(LastException.Message); end;\n"
                        "try fsGlobalUnit.Parent := L; except Say(LastException.Message); end;\n"
                        "Say(fsGlobalUnit.ClassName); F.Free; L.Free;\n"),
         QStringLiteral("Cannot assign TStringList to TForm\nInvalid class: an object of class TStrings expected, TMemoryStream given\n"
                        "Invalid class: an object of class TStrings expected, TForm given\n"
                        "Invalid class: an object of class TfsScript expected, TStringList given\n"
                        "TfsScript\n")},
        {"parts of a window a script made, freed through borrowed references",
         QStringLiteral("F := TFmStdDataForm.Create(nil);\n"
                        "F.FindComponent('pnlProgress').Free; F.Components[0].Free;\n"
                        "F.SetProgressMinMax(0, 10); Say(F.FindComponent('pnlProgress').Name); F.Free;\n"
                        "ProgressBar.Free; ProgressBar.Position := 1; fsGlobalUnit.Free; Say(fsGlobalUnit.ClassName);\n"),
         QStringLiteral("pnlProgress\nTfsScript\n")},
        {"a statement after its script, a script after its parent",
         QStringLiteral("S := TfsScript.Create(nil); S.LoadEx('%1m.pfe', 'm'); X := S.Statement(0); S.Clear;\n"
                        "try Say(X.SourcePos); except Say(LastException.Message); end;\n"
                        "S.LoadEx('%1m.pfe', 'm'); X := S.Statement(0); S.Free;\n"
                        "try Say(X.SourcePos); except Say(LastException.Message); end;\n"
                        "S := TfsScript.Create(nil); P := TfsScript.Create(nil); P.Parent := fsGlobalUnit;\n"
                        "S.Parent := P; S.LoadEx('%1m.pfe', 'm'); S.Exec('Main', Y); P.Free;\n"
                        "try S.Exec('Main', Y); except Say(Copy(LastException.Message, Pos('Access', LastException.Message), 43)); end;\n"
                        "S.Free;\n")
             .arg(root),
         QStringLiteral("Access to a freed object of class TfsStatement\n"
                        "Access to a freed object of class TfsStatement\n"
                        "in module\nAccess to a freed object of class TfsScript\n")},
        {"an object kept in a list",
         QStringLiteral("L := TStringList.Create; F := TForm.Create(nil); L.AddObject('f', F);\n"
                        "X := L.Objects[0]; F.Caption := 'kept'; Say(X.Caption); F.Free;\n"
                        "try Say(L.Objects[0].Caption); except Say(LastException.Message); end; L.Free;\n"),
         QStringLiteral("kept\nAccess to a freed object of class TObject\n")},
        {"a lookup window freed by its own timer while modal",
         QStringLiteral("N := 0; D := TFormCustom.Create(nil); T := TTimer.Create(D); T.Interval := 20;\n"
                        "T.OnTimer := @Tick; D.ShowModal; Say('after ' + IntToStr(N));\n"),
         QStringLiteral("after 1\n")},
        {"a shown form freed by the application's message handler",
         QStringLiteral("N := 0; F := TForm.Create(nil); F.Show; X := TApplicationEvents.Create(nil);\n"
                        "X.OnMessage := @Msg; D := TFormCustom.Create(nil); T := TTimer.Create(D); T.Interval := 50;\n"
                        "T.OnTimer := @Tick; D.ShowModal; X.Free; Say('after ' + IntToStr(N));\n"),
         QStringLiteral("after 2\n")},
    };
    for (const auto& c : cases) {
        const ScriptRun r = fsrun(decls + QStringLiteral("begin\n") + c.body + QStringLiteral("end.\n"));
        expectRun(r, 0, c.out, c.what);
    }
}

namespace {
// Code and what a script takes as code, from a folder whose state the table
// sets: the road's script run by fsrun prints "ok" or the refusal.
TEST_F(ScriptFaults, EveryRoadToCodeRefusesAFileOthersMayChange) {
    const QString code = root + QStringLiteral("code"), compiled = root + QStringLiteral("compiled");
    QDir().mkpath(code);
    QDir().mkpath(compiled);
    writeFile(code + QStringLiteral("/u.pfs"), "unit u;\nfunction Twice(X: Integer): Integer;\nbegin\n  Result := X * 2;\nend;\nend.\n");
    writeFile(code + QStringLiteral("/m.pfs"), "function Hello: String;\nbegin\n  Result := 'ok';\nend;\nbegin\nend.\n");
    writeFile(code + QStringLiteral("/f.dfm"), "object Form1: TForm\n  Caption = 'f'\nend\n");
    writeFile(code + QStringLiteral("/s.xsl"),
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:output method=\"text\"/><xsl:template match=\"/\">ok</xsl:template></xsl:stylesheet>");
    QProcess c;
    c.start(kBin + QStringLiteral("/qimexch-compile"), {code + QStringLiteral("/m.pfs"), compiled + QStringLiteral("/m.pfe")});
    ASSERT_TRUE(c.waitForFinished(60000));
    ASSERT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::rename(compiled + QStringLiteral("/m.pfe"), code + QStringLiteral("/m.pfe")));
    const auto guarded = [](const QString& body) {
        return QStringLiteral("var F: TForm; D, X: Variant; S: TfsScript;\nbegin\n  try\n%1\n  except\n"
                              "    on E: Exception do ShowMessage(E.Message);\n  end;\nend.\n")
            .arg(body);
    };
    const struct {
        const char* road;
        QString source; // run from the test's own folder; %1: the folder under test
        bool itself = false; // the script itself lies in the folder
    } roads[] = {
        {"a script run", QStringLiteral("begin\n  ShowMessage('ok');\nend.\n"), true},
        {"a unit it uses", QStringLiteral("uses '%1/u';\nbegin\n  if Twice(2) = 4 then ShowMessage('ok');\nend.\n")},
        {"a module it loads", guarded(QStringLiteral("    S := TfsScript.Create(nil);\n    S.LoadEx('%1/m.pfe', 'm');\n"
                                                     "    if S.Find('Hello') then ShowMessage('ok');"))},
        {"a form it loads", guarded(QStringLiteral("    F := TForm.Create(nil);\n    LoadForm('%1/f.dfm', F);\n"
                                                   "    ShowMessage('ok');"))},
        {"a stylesheet it loads",
         guarded(QStringLiteral("    D := CreateOleObject('Msxml2.DOMDocument');\n    D.loadXML('<a/>');\n"
                                "    X := CreateOleObject('Msxml2.DOMDocument');\n    X.load('%1/s.xsl');\n"
                                "    ShowMessage(D.transformNode(X));"))},
    };
    const struct {
        const char* state;
        std::function<void()> make;
        QString says; // empty: runs
    } states[] = {
        {"its user's and root's alone", [&] { ::chmod(QFile::encodeName(code).constData(), 0755); }, QString()},
        {"the sticky bit", [&] { ::chmod(QFile::encodeName(code).constData(), 01777); }, QString()},
        {"everyone may write", [&] { ::chmod(QFile::encodeName(code).constData(), 0757); },
         QStringLiteral("может изменить любой пользователь. Исправьте: chmod go-w \"%1\"").arg(code)},
        {"the group may write", [&] { ::chmod(QFile::encodeName(code).constData(), 0775); },
         QStringLiteral("может изменить участники группы")},
    };
    for (const auto& s : states)
        for (const auto& r : roads) {
            SCOPED_TRACE(std::string(r.road) + ", the folder: " + s.state);
            s.make();
            const QString source = r.source.arg(code);
            ScriptRun run;
            if (r.itself) {
                writeFile(code + QStringLiteral("/self.pfs"), source.toUtf8());
                run = start(kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), code + QStringLiteral("/self.pfs")});
            } else {
                run = fsrun(source);
            }
            EXPECT_TRUE(run.finished);
            const QString all = run.out + run.err;
            if (s.says.isEmpty()) {
                EXPECT_EQ(run.code, 0) << all.toStdString();
                EXPECT_EQ(run.out.trimmed(), QStringLiteral("ok")) << all.toStdString();
            } else {
                EXPECT_TRUE(all.contains(QStringLiteral("не используется")) && all.contains(s.says)) << all.toStdString();
                EXPECT_FALSE(run.out.contains(QStringLiteral("ok"))) << all.toStdString();
            }
        }
    ::chmod(QFile::encodeName(code).constData(), 0755);
}
} // namespace
