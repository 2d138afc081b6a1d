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

} // namespace

TEST(Scripts, GoldenTracesThreeWays) {
  TestBinding binding;
  QString folder = QStringLiteral(QIM_TEST_DATA "/scripts");
  QStringList scripts = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(scripts.isEmpty());
  for (const QString& golden : scripts) {
    QString name = golden.left(golden.size() - 4);
    SCOPED_TRACE(name.toStdString());
    QString expected = readText(QDir(folder).filePath(golden));
    Runner r;
    TfsScript s(fsGlobalUnit());
    r.prepare(s, folder);
    s.Lines = readText(QDir(folder).filePath(name + QStringLiteral(".pfs"))).split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorUnit.toStdString() << " " << s.ErrorPos.toStdString() << " " << s.ErrorMsg.toStdString();
    EXPECT_EQ(r.exec(s), expected);
    QByteArray code = s.GetILCode();

    TfsScript loaded(fsGlobalUnit());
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
}
