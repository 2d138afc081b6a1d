// The .pfs suite in tests/data/scripts: each script with a golden trace (<name>.txt) runs three
// ways (from source, from module bytes in a fresh script object, with a line hook attached); all
// three must write the golden trace, and every line the hook reports must be executable.
#include "script/fsScript.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace fs;

namespace {
QString readText(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

struct Runner {
  QStringList log;
  void prepare(TfsScript& s, const QString& folder) {
    s.AddMethod(QStringLiteral("procedure Log(S: Variant)"), [this](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
      log << rtl::VarToStr(p[0]);
      return Variant();
    });
    s.MainFileName = folder + QStringLiteral("/main.pfs");
    s.OnGetUnit = [folder](TfsScript*, const QString& unit, QString& base, QString& text) {
      QString fn = QDir(folder).filePath(QFileInfo(unit).suffix().isEmpty() ? unit + QStringLiteral(".pfs") : unit);
      if (!QFile::exists(fn)) throw rtl::Exception(QStringLiteral("Не найден файл: ") + fn);
      base = fn.left(fn.size() - 4);
      text = readText(fn);
    };
  }
  QString exec(TfsScript& s) {
    log.clear();
    try {
      s.Execute();
    } catch (const rtl::Exception& e) {
      log << QStringLiteral("ERROR %1 %2: %3").arg(s.ErrorUnit, s.ErrorPos, e.Message());
    }
    return log.join(QLatin1Char('\n')) + QLatin1Char('\n');
  }
};
// A binding of the kind the client's units register (declaration texts as they write them).
struct FileSearch {
  QString root;
  QStringList files;
  std::function<void(const QString&, bool&)> OnFileProgress;
};

class ScanAdapter : public TfsCustomEvent {
public:
  using TfsCustomEvent::TfsCustomEvent;
  void Connect() override {
    ObjectOf<FileSearch>(Object())->OnFileProgress = [this](const QString& f, bool& cancel) {
      CallHandler({Object(), Variant(f), Variant(cancel)});
      cancel = GetParam(2).ToBoolean();
    };
  }
  void Disconnect() override { if (auto* fs = ObjectOf<FileSearch>(Object())) fs->OnFileProgress = nullptr; }
};

class TestBinding {
public:
  TestBinding() {
    TfsScript* u = fsGlobalUnit();
    u->AddedBy = this;
    auto disp = [](const Variant& inst, TfsClassVariable*, const QString& name, TfsParams& p) -> Variant {
      if (name == u"INCAMONTH") {
        int y = p[0].ToInteger(), m = p[1].ToInteger() + p[3].ToInteger();
        while (m > 12) { m -= 12; ++y; }
        p[0] = Variant(y); p[1] = Variant(m);
        return Variant();
      }
      if (name == u"QIMLOGIN") return Variant(rtl::VarToStr(p[0]).isEmpty());
      if (name == u"READBOOL") return p[2];
      if (name == u"SERVERCALL") throw rtl::Exception(QStringLiteral("<REPLY><ERROR>Сбой сервера</ERROR></REPLY>"));
      if (name == u"CREATE") { auto* f = new FileSearch; f->root = rtl::VarToStr(p[0]); return MakeObject(f, ClassOf(inst)->Name()); }
      auto* fs = ObjectOf<FileSearch>(inst);
      if (name == u"ADDFILES") return p[1];
      if (name == u"SCAN") {
        bool cancel = false;
        for (const QString& f : rtl::VarToStr(p[0]).split(QLatin1Char(','))) {
          fs->files << f;
          if (fs->OnFileProgress) fs->OnFileProgress(f, cancel);
          if (cancel) break;
        }
        return Variant(cancel);
      }
      if (name == u"FILES.GET") return Variant(fs->files.value(p[0].ToInteger()));
      return Variant();
    };
    u->AddConst(QStringLiteral("DefaultSearchAttr"), QStringLiteral("integer"), Variant(10431));
    u->AddMethod(QStringLiteral("procedure IncAMonth(var Year, Month, Day: Word; NumberOfMonths: Integer = 1)"), disp, QStringLiteral("ctDate"));
    u->AddMethod(QStringLiteral("function QimLogin(IniFile: String = '): Boolean"), disp, QStringLiteral("QIM"));
    u->AddMethod(QStringLiteral("function ReadBool(const Section, Ident: string; Default: Boolean)"), disp);
    u->AddMethod(QStringLiteral("procedure ServerCall(const XML: String)"), disp);
    // the descendant first; its ancestor comes later
    TfsClassVariable* c = u->AddClass(QStringLiteral("TFileSearch"), QStringLiteral("TSearchBase"));
    c->AddConstructor(QStringLiteral("constructor Create(const Root: string)"), disp);
    c->AddMethod(QStringLiteral("function Scan(const Names: String): Boolean"), disp);
    c->AddEvent(QStringLiteral("OnFileProgress"), [](const Variant& o, const TfsHandler& h) { return new ScanAdapter(o, h); });
    c->AddIndexProperty(QStringLiteral("Files"), QStringLiteral("Integer"), QStringLiteral("String"), disp, true);
    TfsClassVariable* b = u->AddClass(QStringLiteral("TSearchBase"), QStringLiteral("TObject"));
    b->AddMethod(QStringLiteral("function AddFiles(const FileMask: string; SearchAttr: Integer = DefaultSearchAttr; const ExclusionMask: String = ''): Integer"), disp);
    b->AddProperty(QStringLiteral("Root"), QStringLiteral("String"), [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(ObjectOf<FileSearch>(o)->root); });
    u->AddEnum(QStringLiteral("TSortMarker"), QStringLiteral("smNoneEh, smDownEh, smUpEh"));
    u->AddedBy = nullptr;
  }
  ~TestBinding() { if (TfsScript* u = fsGlobalUnit()) u->RemoveItems(this); }
};

// Runs <folder>/<name>.pfs three ways under the given parent and compares with <name>.txt.
void runThreeWays(const QString& folder, const QString& name, TfsScript* parent) {
  SCOPED_TRACE(name.toStdString());
  QString expected = readText(QDir(folder).filePath(name + QStringLiteral(".txt")));
  Runner r;
  TfsScript s(parent);
  r.prepare(s, folder);
  s.Lines = readText(QDir(folder).filePath(name + QStringLiteral(".pfs"))).split(QLatin1Char('\n'));
  ASSERT_TRUE(s.Compile()) << s.ErrorUnit.toStdString() << " " << s.ErrorPos.toStdString() << " " << s.ErrorMsg.toStdString();
  EXPECT_EQ(r.exec(s), expected);
  QByteArray code = s.GetILCode();

  TfsScript loaded(parent);
  Runner r2;
  r2.prepare(loaded, QString());
  loaded.OnGetUnit = nullptr;   // everything must come from the module
  ASSERT_TRUE(loaded.SetILCode(code)) << loaded.ErrorMsg.toStdString();
  EXPECT_EQ(r2.exec(loaded), expected);

  ASSERT_TRUE(loaded.SetILCode(code));
  int hooks = 0;
  loaded.OnRunLine = [&](TfsScript* sender, const QString& unit, const QString& pos) {
    ++hooks;
    int row = fsPosToPoint(pos).y();
    EXPECT_TRUE(sender->IsExecutableLine(row, unit)) << unit.toStdString() << " " << row;
  };
  EXPECT_EQ(r2.exec(loaded), expected);
  EXPECT_GT(hooks, 20);
}

// Every declaration shape the bindings register, with an echoing dispatcher: the script sees what
// the host received (name, arguments with their VarType) and what it wrote back.
class ShapesBinding {
public:
  QString lastCall;
  TfsScript* u;
  explicit ShapesBinding(TfsScript* unit) : u(unit) {
    u->AddedBy = this;
    auto echo = [this](const Variant& inst, TfsClassVariable*, const QString& name, TfsParams& p) -> Variant {
      QStringList args;
      for (int i = 0; i < p.Count(); ++i) {
        const Variant& a = p[i];
        QString text = a.IsNull() ? QStringLiteral("null") : a.IsArray() ? QStringLiteral("array")
                     : ObjectOf<int>(a) ? QStringLiteral("obj") : rtl::VarToStr(a);
        args << QStringLiteral("%1:%2").arg(text).arg(int(rtl::VarType(a)));
      }
      lastCall = name + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
      if (name == u"NOW") return Variant::FromDate(45000.5);
      if (name == u"ENCODEDATE" || name == u"ENCODEDATEWEEK" || name == u"ENCODEDATETIME" || name == u"STARTOFAYEAR") return Variant::FromDate(45351);
      if (name == u"COMPAREDATE") return Variant(-1);
      if (name == u"READINTEGER") return p[2];
      if (name == u"COPYFILE" || name == u"READBOOL") return p[p.Count() - 1];
      if (name == u"EXECXML" || name == u"EXECPROC" || name == u"RUNQUERY" || name == u"VALIDATEFILEFKBYSCHEMA" || name == u"ANSITOOEM")
        return Variant(QStringLiteral("<REPLY/>"));
      if (name == u"IFTHEN") return p[0].ToBoolean() ? p[1] : p[2];
      if (name == u"SHOWREFERENCEFORM") { p[3] = Variant(QStringLiteral("k1")); p[4] = Variant(QStringLiteral("r1")); return Variant(true); }
      if (name == u"LOADFORM") { p[1] = MakeObject(new int(0), QStringLiteral("TForm")); return Variant(); }
      if (name == u"PROCESSSPECIALSERVEREXCEPTION") { p[1] = Variant(QStringLiteral("<ERROR/>")); p[0] = Variant(QStringLiteral("not var")); return Variant(2); }
      if (name == u"DISABLECONTROLS") return Variant();   // var Variant the host leaves alone
      if (name == u"DATETIMETOSTRING") { p[0] = Variant(QStringLiteral("2024")); return Variant(); }
      if (name == u"LOADCSV") return Variant(int(rtl::VarToStr(p[3])[0].unicode()) * 100 + int(rtl::VarToStr(p[4])[0].unicode()));
      if (name == u"CREATE") return MakeObject(new int(0), ClassOf(inst)->Name());
      return Variant();
    };
    u->AddMethod(QStringLiteral("function LastCall: String"), [this](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(lastCall); });
    // types and classes live in the global unit, as the bindings register them
    TfsScript* g = fsGlobalUnit();
    g->AddedBy = this;
    g->AddType(QStringLiteral("IXMLDOMElement"), QStringLiteral("Variant"));
    g->AddEnum(QStringLiteral("TSpecialServerExceptionTypes"), QStringLiteral("seNone, seWarning, seError"));
    g->AddClass(QStringLiteral("TForm"), QStringLiteral("TComponent"));
    g->AddClass(QStringLiteral("TTable"), QStringLiteral("TComponent"));
    g->AddClass(QStringLiteral("TFmStdDataForm"), QStringLiteral("TForm"));
    TfsClassVariable* cds = g->AddClass(QStringLiteral("TClientDataSet"), QStringLiteral("TComponent"));
    cds->AddConstructor(QStringLiteral("constructor Create(const FileName: string)"), echo);
    g->AddedBy = nullptr;
    const char* decls[] = {
      "procedure Clear",
      "function Now: TDateTime",
      "function EncodeDate(Year, Month, Day: Word): TDateTime",
      "function CompareDate(const A, B: TDateTime): Integer",
      "function ReadInteger(const Section, Ident: string; Default: Longint): Longint",
      "function CopyFile(const ExistingFileName, NewFileName: string; FaillExists: Boolean = True): Boolean",
      "function EncodeDateWeek(const AYear, AWeekOfYear: Word; const ADayOfWeek: Word = 1): TDateTime",
      "function ExecXML(const XMLTask: String; BudgetID: String = ') : String",
      "function ExecProc(const ProcessName: String; const Params: Variant; BudgetID: String = '): String",
      "function IfThen(AValue: Boolean; const ATrue: Variant; const AFalse: Variant = ''): Variant",
      "function ShowReferenceForm(const AReferenceName, AParams: string; AMultiSelect: Boolean; var AKeyValues, AResultValues: string; AsStringKeyValues: boolean = false): Boolean",
      "procedure LoadForm(FileName: String;var Value: TForm)",
      "function ProcessSpecialServerException(const ErrorMsg: String; var ErrorXML: IXMLDOMElement): TSpecialServerExceptionTypes",
      "procedure DisableControls(var SkipControls: Variant)",
      "procedure DateTimeToString(var Result: string; const Format: string; DateTime: TDateTime)",
      "procedure CdsQuery(ClientDataSet: TClientDataSet; const SQLText: String; EmptyDataSet: Boolean = True)",
      "procedure FormatKBKElement(Elem: IXMLDOMElement; FormatPoint: Boolean = False)",
      "procedure LogQuerySetPrefix( aValue: string)",
      "function EncodeDateTime(const AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word):TDateTime",
      "function RunQuery(const SQLText: String): WideString",
      "function ReadBool(const Section, Ident: string; Default: Boolean)",
      "function StartOfAYear(const AYear): TDateTime",
      "function LoadCSV(SourceList, List: TStrings; SrcIndex: Integer; QuoteChar, Delimiter: Char): Integer",
      "function ValidateFileFKbySchema( aFileNameFK, aFileNameSchema, aFileNameXSLT: String): string;",
      "function AnsiToOem(const S : String ) : String",
      "procedure ProcessFile65N(const FileName: String; Documents: TTable; Form: TFmStdDataForm; Terms: TList; cdsKADMD, cdsKBK: TClientDataSet; FExcludeRefKind, FKBK: String; chkExcludeRefKind, chkKBK: Boolean)",
    };
    for (const char* d : decls) u->AddMethod(QString::fromUtf8(d), echo);
    u->AddedBy = nullptr;
  }
  ~ShapesBinding() {
    u->RemoveItems(this);
    if (TfsScript* g = fsGlobalUnit()) g->RemoveItems(this);
  }
};

} // namespace

TEST(Scripts, GoldenTracesThreeWays) {
  TestBinding binding;
  QString folder = QStringLiteral(QIM_TEST_DATA "/scripts");
  QStringList scripts = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(scripts.isEmpty());
  for (const QString& golden : scripts) runThreeWays(folder, golden.left(golden.size() - 4), fsGlobalUnit());
}

TEST(Scripts, DeclarationShapesDispatch) {
  // a scope of its own: some names (Now, EncodeDate) hide the core routines only here
  TfsScript scope(fsGlobalUnit());
  ShapesBinding binding(&scope);
  runThreeWays(QStringLiteral(QIM_TEST_DATA "/shapes"), QStringLiteral("shapes"), &scope);
}
