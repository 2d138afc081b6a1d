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
} // namespace

TEST(Scripts, GoldenTracesThreeWays) {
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
