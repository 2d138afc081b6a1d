// The script bindings of the client libraries: the global unit's names after load and unload,
// one test script per family (each run from source and from a compiled module), bad input.
#include "SessionFixture.h"

#include "QimLib/Un_FsQimRtti.h"
#include "cds/ClientDataSet.h"
#include "uikit/DBGridEh.h"
#include "uikit/FormReader.h"
#include "script/fsScript.h"
#include "support/Un_FsRtti.h"

#include "rtl/SysUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QDir>
#include <sys/stat.h>
#include <algorithm>

using namespace fs;

namespace {
const QString kData = QStringLiteral(QIM_SOURCE_DIR "/QimLib/tests/data/bindings");

// "kind|name|declaration|category" of every item of the global unit itself.
QStringList listing() {
    QStringList out;
    fsGlobalUnit()->EnumerateItems(
        [&out](const TfsItemInfo& i) {
            out << QStringLiteral("%1|%2|%3|%4").arg(int(i.kind)).arg(i.Name, i.Declaration, i.Category);
        },
        false);
    return out;
}

QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8(f.readAll());
}

// Sets the script's text and compiles it; a text that does not compile is a test failure.
bool compile(TfsScript& s, const QString& text) {
    s.Lines = text.split(QLatin1Char('\n'));
    if (s.Compile()) return true;
    ADD_FAILURE() << s.ErrorPos.toStdString() << ": " << s.ErrorMsg.toStdString();
    return false;
}

// The helpers every test script uses: Expect, TestData, WorkDir, Expected.
void addHelpers(TfsScript& s, const QString& work, const QMap<QString, Variant>& expected) {
    s.AddMethod(QStringLiteral("procedure Expect(Cond: Boolean; const What: String)"),
                [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    if (!p[0].ToBoolean())
                        throw rtl::Exception(QStringLiteral("expectation failed: ") + VarToStr(p[1]));
                    return Variant();
                });
    s.AddMethod(QStringLiteral("function TestData: String"),
                [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(kData); });
    s.AddMethod(QStringLiteral("function WorkDir: String"),
                [work](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(work); });
    s.AddMethod(QStringLiteral("function Expected(const Name: String): Variant"),
                [expected](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    return expected.value(VarToStr(p[0]));
                });
}

// Runs a script from source, then the module compiled from it in a fresh script object.
void runBothWays(const QString& name, const QString& work, const QMap<QString, Variant>& expected = {}) {
    const QString path = kData + QLatin1Char('/') + name;
    for (int fromModule = 0; fromModule < 2; ++fromModule) {
        TfsScript source(fsGlobalUnit());
        addHelpers(source, work, expected);
        source.Lines = readText(path).split(QLatin1Char('\n'));
        source.MainFileName = path;
        ASSERT_TRUE(source.Compile()) << name.toStdString() << " " << source.ErrorPos.toStdString() << ": "
                                      << source.ErrorMsg.toStdString();
        TfsScript module(fsGlobalUnit());
        addHelpers(module, work, expected);
        if (fromModule) { ASSERT_TRUE(module.SetILCode(source.GetILCode())) << module.ErrorMsg.toStdString(); }
        TfsScript& run = fromModule ? module : source;
        try {
            run.Execute();
        } catch (const std::exception& e) {
            ADD_FAILURE() << name.toStdString() << (fromModule ? " (module) " : " (source) ")
                          << run.ErrorPos.toStdString() << ": " << rtl::ExceptionText(e).toStdString();
        }
    }
}

struct Bindings : SessionTest {
    void SetUp() override {
        SessionTest::SetUp();
        rtl::ResetFormatSettings();
        baseline = listing();
        qimlib::LoadClientScriptLibraries();
        work = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
    }
    void TearDown() override {
        qimlib::UnloadClientScriptLibraries();
        rtl::ResetFormatSettings();
        SessionTest::TearDown();
    }
    QStringList baseline;
    QString work;
};
} // namespace

TEST_F(Bindings, GlobalUnitHoldsTheTablesAndUnloadRestoresTheBaseline) {
    const QStringList loaded = listing();
    QMap<QString, QStringList> byName; // upper-case name -> "kind|decl|cat" of its items, newest last
    for (const QString& line : loaded) {
        const QStringList f = line.split(QLatin1Char('|'));
        byName[f[1].toUpper()] << f[0] + QLatin1Char('|') + f[2] + QLatin1Char('|') + f[3];
    }
    const QMap<QString, int> kinds{{QStringLiteral("class"), TfsItemInfo::Class},
                                   {QStringLiteral("function"), TfsItemInfo::Function},
                                   {QStringLiteral("const"), TfsItemInfo::Constant},
                                   {QStringLiteral("type"), TfsItemInfo::Type},
                                   {QStringLiteral("object"), TfsItemInfo::Object}};
    int checked = 0;
    for (const QString& line : readText(kData + QStringLiteral("/registry.txt")).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('|'));
        const QStringList items = byName.value(f[1].toUpper());
        bool found = false;
        for (const QString& item : items) {
            const QStringList g = item.split(QLatin1Char('|'));
            if (g[0].toInt() != kinds.value(f[0])) continue;
            if (f[0] == u"function" && (g[1] != f[2] || g[2] != f[3])) continue;
            found = true;
        }
        EXPECT_TRUE(found) << line.toStdString() << " among " << items.join(u" / ").toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 286);
    // Every component class form descriptions may name is a script class; the form reader builds
    // all of them but the grid's column collection classes (streamed inside the grid).
    const QStringList stream = zembo::StreamComponentClasses();
    EXPECT_EQ(stream.size(), 104);
    EXPECT_EQ(QSet<QString>(stream.begin(), stream.end()).size(), 103);
    const QStringList built = uikit::FormComponentClasses();
    QStringList notBuilt;
    for (const QString& name : stream) {
        const QStringList items = byName.value(name.toUpper());
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const QString& i) {
            return i.section(u'|', 0, 0).toInt() == TfsItemInfo::Class;
        })) << name.toStdString();
        if (!built.contains(name)) notBuilt << name;
    }
    EXPECT_EQ(notBuilt, (QStringList{QStringLiteral("TDBGridColumnsEh"), QStringLiteral("TColumnEh"),
                                     QStringLiteral("TColumnTitleEh")}));
    // The date functions keep their registration order (alphabetical, two exceptions).
    const qsizetype endOfAday = loaded.indexOf(QRegularExpression(QStringLiteral("^\\d+\\|EndOfADay\\|.*")));
    const qsizetype endOfAdayOfYear =
        loaded.indexOf(QRegularExpression(QStringLiteral("^\\d+\\|EndOfADayOfYear\\|.*")));
    EXPECT_LT(endOfAdayOfYear, endOfAday);

    qimlib::UnloadClientScriptLibraries();
    EXPECT_EQ(listing(), baseline);
    qimlib::LoadClientScriptLibraries(); // for TearDown
}

TEST_F(Bindings, IniFiles) {
    runBothWays(QStringLiteral("ini.pfs"), work);
    QFile f(work + QStringLiteral("/типы.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(rtl::StringToCp1251(QStringLiteral("[Раздел]\r\nКлюч=Значение\r\n"))));
}

TEST_F(Bindings, FileSearch) { runBothWays(QStringLiteral("filesearch.pfs"), work); }

// Entries of every kind (hidden, links to a file, a folder and nothing, a FIFO, folders whose
// names match the mask) taken by attribute and mask, in name order with capitals first. A link
// to nothing is always listed (a name planted in a shared folder never stops the search); a name
// that is not text in the file system's encoding is not.
TEST_F(Bindings, FileSearchKindsAndOrder) {
    const QDir mix(work + QStringLiteral("/mix"));
    ASSERT_TRUE(QDir().mkpath(mix.path()));
    for (const char* name : {"a.txt", "B.txt", "c.log", ".h.txt"}) {
        QFile f(mix.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(mix.mkdir(QStringLiteral("sub")) && mix.mkdir(QStringLiteral("s.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), mix.filePath(QStringLiteral("ln.txt"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("gone"), mix.filePath(QStringLiteral("dead.txt"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub"), mix.filePath(QStringLiteral("dl"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(mix.filePath(QStringLiteral("p.txt"))).constData(), 0600), 0);
    // names that are not UTF-8 (a file and a folder) name nothing a script can reach: never listed
    const QByteArray raw = QFile::encodeName(mix.path());
    ASSERT_EQ(::mkdir((raw + "/s\xff").constData(), 0700), 0);
    {
        QFile f(QFile::decodeName(raw + "/a"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::rename((raw + "/a").constData(), (raw + "/a\xfe.txt").constData()), 0);
    runBothWays(QStringLiteral("filesearch_kinds.pfs"), work,
                {{QStringLiteral("any"), Variant(QStringLiteral(".h.txth B.txt a.txt c.log dead.txt@ p.txt s.txt/ sub/ "))},
                 {QStringLiteral("files"), Variant(QStringLiteral("B.txt a.txt c.log dead.txt@ p.txt "))},
                 {QStringLiteral("txt with links"),
                  Variant(QStringLiteral(".h.txth B.txt a.txt dead.txt@ ln.txt@ p.txt s.txt/ "))},
                 {QStringLiteral("one letter"), Variant(QStringLiteral("B.txt a.txt p.txt s.txt/ "))},
                 {QStringLiteral("dirs"), Variant(QStringLiteral("s.txt/ sub/ "))}});
}

TEST_F(Bindings, ZipWithCancel) { runBothWays(QStringLiteral("zip.pfs"), work); }

TEST_F(Bindings, RaiseAndLastException) { runBothWays(QStringLiteral("except.pfs"), work); }

TEST_F(Bindings, ModulesLoadAndExec) {
    TfsScript second(fsGlobalUnit());
    second.Lines = readText(kData + QStringLiteral("/second.pfs")).split(QLatin1Char('\n'));
    ASSERT_TRUE(second.Compile(work + QStringLiteral("/second.pfe"))) << second.ErrorMsg.toStdString();
    runBothWays(QStringLiteral("modules.pfs"), work);
}

TEST_F(Bindings, DateFunctions) { runBothWays(QStringLiteral("dates.pfs"), work); }

TEST_F(Bindings, LoadForm) { runBothWays(QStringLiteral("loadform.pfs"), work); }

// The component families from a form description and from scripts: their members, their
// events fired by the widgets, the links between components and a dataset's persistent fields.
TEST_F(Bindings, ComponentClasses) { runBothWays(QStringLiteral("components.pfs"), work); }

TEST_F(Bindings, ItemsAndLinesAreTheComponentsOwnLists) { runBothWays(QStringLiteral("strings.pfs"), work); }

TEST_F(Bindings, TreasuryFunctions) { runBothWays(QStringLiteral("treasury.pfs"), work); }

TEST_F(Bindings, DatasetFromAQuery) {
    loginDemo();
    cds::TClientDataSet ds;
    ds.FieldDefs().Add("ID", cds::ftInteger);
    ds.FieldDefs().Add("DOC_NUMBER", cds::ftString, 20);
    ds.FieldDefs().Add("AMOUNT", cds::ftCurrency);
    qimlib::RunQuery(ds, QStringLiteral("Select Id, Doc_Number, Amount From PayOrder Where Budget_Id = 10 Order By Id"),
                     true, true, nullptr, false);
    rtl::Currency sum;
    int big = 0, lastId = 0;
    QString lastNumber;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        sum = sum + ds.FieldByName(QStringLiteral("Amount"))->AsCurrency();
        big += ds.FieldByName(QStringLiteral("Amount"))->AsFloat() > 1000 ? 1 : 0;
        lastId = ds.FieldByName(QStringLiteral("Id"))->AsInteger();
        lastNumber = ds.FieldByName(QStringLiteral("Doc_Number"))->AsString();
    }
    ASSERT_GT(ds.RecordCount(), 10);
    cds::TClientDataSet fields;
    fields.FieldDefs().Add("ID", cds::ftInteger);
    fields.FieldDefs().Add("DOC_NUMBER", cds::ftString, 20);
    fields.FieldDefs().Add("AMOUNT", cds::ftCurrency);
    runBothWays(
        QStringLiteral("dataset.pfs"), work,
        {{QStringLiteral("ds"), MakeObjectRaw(&fields, &fields, QStringLiteral("TClientDataSet"), [](void*) {})},
         {QStringLiteral("count"), Variant(ds.RecordCount())},
         {QStringLiteral("sum"), Variant(sum)},
         {QStringLiteral("lastId"), Variant(lastId)},
         {QStringLiteral("big"), Variant(big)}});
    // The shared query from a script: values added, run into a dataset and as a plain query; a
    // failed run and values never run leave nothing for the next query.
    runBothWays(
        QStringLiteral("query.pfs"), work,
        {{QStringLiteral("ds"), MakeObjectRaw(&fields, &fields, QStringLiteral("TClientDataSet"), [](void*) {})},
         {QStringLiteral("big"), Variant(big)},
         {QStringLiteral("lastId"), Variant(lastId)},
         {QStringLiteral("lastNumber"), Variant(lastNumber)}});
    EXPECT_FALSE(qimlib::TQueryBuild::Open());
    EXPECT_EQ(qimlib::Query().Count(), 0);
    const QString job = server->jobLog().back().job;
    EXPECT_TRUE(job.contains(QStringLiteral("PARAM1=\"%1\"").arg(lastId))) << job.toStdString();
    EXPECT_FALSE(job.contains(QLatin1String("PARAM2"))) << job.toStdString();
    {
        qimlib::TQueryBuild build; // a C++ build after the script starts empty
        EXPECT_EQ(build->Count(), 0);
    }
}

// Fields taken by name stay right while datasets come and go: a dataset made where the last one
// was, with other fields or the same names in other places, answers with its own fields, and a
// name it lacks is an error.
TEST_F(Bindings, FieldsByNameFollowTheirDataset) {
    TfsScript s(fsGlobalUnit());
    s.Lines = QStringLiteral("function Get(D: TClientDataSet; const N: String): Variant;\n"
                             "begin Result := D.FieldByName(N).Value; end;\nbegin end.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    const QStringList layouts[] = {{QStringLiteral("A"), QStringLiteral("B")},
                                   {QStringLiteral("B"), QStringLiteral("A")},
                                   {QStringLiteral("X"), QStringLiteral("B")},
                                   {QStringLiteral("B")}};
    for (const QStringList& names : layouts) {
        auto ds = std::make_unique<cds::TClientDataSet>();
        for (const QString& n : names) ds->FieldDefs().Add(n.toLatin1().constData(), cds::ftString, 10);
        ds->CreateDataSet();
        VariantList row;
        for (const QString& n : names) row.push_back(Variant(n + names.join(QString())));
        ds->AppendRecord(row);
        const Variant ref = MakeObjectRaw(ds.get(), ds.get(), QStringLiteral("TClientDataSet"), [](void*) {});
        for (const QString& n : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("X")}) {
            const QString what = names.join(u',') + QStringLiteral(" / ") + n;
            if (names.contains(n)) {
                EXPECT_EQ(VarToStr(s.CallFunction(QStringLiteral("Get"), rtl::VarArrayOf({ref, Variant(n)}))),
                          n + names.join(QString()))
                    << what.toStdString();
            } else {
                EXPECT_THROW(s.CallFunction(QStringLiteral("Get"), rtl::VarArrayOf({ref, Variant(n)})), std::exception)
                    << what.toStdString();
            }
        }
        ForgetObject(ds.get());
    }
}

// Bad input: wrong counts and kinds of arguments, objects that are no objects or no longer live.
// Every case is a script error that names the function; nothing crashes.
TEST_F(Bindings, BadInputGivesScriptErrors) {
    struct Case {
        const char* body;
        const char* text; // part of the error
    } cases[] = {
        {"CdsQuery(5, 'select 1');", "CdsQuery"},
        {"var L: TStringList; begin L := TStringList.Create; try CdsQuery(L, 'select 1'); finally L.Free; end; end",
         "CdsQuery"},
        {"var D: TClientDataSet; begin D := TClientDataSet.Create(nil); D.Free; CdsQuery(D, 'select 1'); end",
         "CdsQuery"},
        {"ShowException(nil);", "ShowException"},
        {"var I: TIniFile; begin I := TIniFile.Create('x.ini'); try I.ReadSections(nil); finally I.Free; end; end",
         "ReadSections"},
        {"var I: TIniFile; begin I := TIniFile.Create('x.ini'); try I.ReadSections(I); finally I.Free; end; end",
         "ReadSections"},
        {"FormatKBKElement(12);", "FormatKBKElement"},
        {"Check_Author_Id('x');", "Check_Author_Id"},
        {"var F: TForm; begin F := nil; LoadForm('x.dfm', F); end", "LoadForm"},
        {"IntToFromat(255, 1, 4);", ""},
        {"IntToFromat(255, 37, 4);", ""},
        {"EncodeDate(2024, 2, 30);", ""},
        {"var Y, M, D: Word; begin Y := 2024; M := 13; D := 1; IncAMonth(Y, M, D, 1); end", "month increment"},
        // month counts past 32 bits, and years past 9999 either way
        {"IncYear(EncodeDate(2026, 12, 15), 357913942);", "date encode"},
        {"IncYear(EncodeDate(2026, 12, 15), -2026);", "date encode"},
        {"IncMonth(EncodeDate(9999, 12, 1), 1);", "date encode"},
    };
    for (const Case& c : cases) {
        const QString body = QString::fromLatin1(c.body);
        const QString src = body.startsWith(QLatin1String("var"))
                                ? body + QStringLiteral(".")
                                : QStringLiteral("begin ") + body + QStringLiteral(" end.");
        TfsScript s(fsGlobalUnit());
        s.Lines = src.split(QLatin1Char('\n'));
        // every case runs: a case that does not compile would check nothing
        ASSERT_TRUE(s.Compile()) << c.body << ": " << s.ErrorMsg.toStdString();
        try {
            s.Execute();
            ADD_FAILURE() << "no error: " << c.body;
        } catch (const std::exception& e) {
            EXPECT_TRUE(rtl::ExceptionText(e).contains(QString::fromLatin1(c.text)))
                << c.body << ": " << rtl::ExceptionText(e).toStdString();
        }
    }
    // Wrong argument counts do not compile.
    for (const char* src : {"begin DaysBetween(1); end.", "begin QimIsLogin(1, 2); end.", "begin FileExists; end."}) {
        TfsScript s(fsGlobalUnit());
        s.Lines = QString::fromLatin1(src).split(QLatin1Char('\n'));
        EXPECT_FALSE(s.Compile()) << src;
    }
}

// A script that sets its own separators and formats leaves the settings it found when the
// host's top-level call ends, so later queries of the client send invariant texts.
TEST_F(Bindings, FormatSettingsAreRestoredAfterATopLevelCall) {
    TfsScript s(fsGlobalUnit());
    s.Lines = QStringLiteral("begin DecimalSeparator(','); ShortDateFormat('yyyy/mm/dd'); DateSeparator('/'); end.")
                  .split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile());
    loginDemo();
    auto query = [this] {
        qimlib::RunQuery(QStringLiteral("Select Id From PayOrder Where Amount > ? And Doc_Date = ?"),
                         rtl::VarArrayOf({Variant(rtl::Currency::FromDouble(12.5)),
                                          Variant::FromDate(rtl::EncodeDate(2025, 12, 31))}));
        return server->jobLog().back().job;
    };
    QStringList jobs;
    {
        zembo::TScriptCallScope scope;
        s.Execute();
        EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, QChar(u','));
        jobs << query(); // with the script's settings still in force
    }
    EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, QChar(u'.'));
    EXPECT_EQ(rtl::FormatSettings().ShortDateFormat, QStringLiteral("dd.mm.yyyy"));
    EXPECT_EQ(rtl::FormatSettings().DateSeparator, QChar(u'.'));
    jobs << query();
    for (const QString& job : jobs) {
        EXPECT_TRUE(job.contains(QLatin1String("PARAM1=\"12.5\""))) << job.toStdString();
        EXPECT_TRUE(job.contains(QLatin1String("PARAM2=\"31.12.2025\""))) << job.toStdString();
    }
}

// A handler that a control fires runs in a call scope of its own once the host's call has
// returned (its formats are gone when it ends), and inside the host's scope while that runs.
TEST_F(Bindings, EventHandlersRunInACallScope) {
    TfsScript s(fsGlobalUnit());
    QPointer<QObject> button;
    int depth = -1;
    QChar separator;
    s.AddMethod(QStringLiteral("procedure Keep(O: TObject)"),
                [&button](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    button = ObjectQObject(p[0]);
                    return Variant();
                });
    s.AddMethod(QStringLiteral("procedure Seen"), [&](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
        depth = zembo::TScriptCallScope::Depth();
        separator = rtl::FormatSettings().DecimalSeparator;
        return Variant();
    });
    s.Lines = QStringLiteral("var B: TButton;\n"
                             "procedure Clicked(Sender: TObject);\n"
                             "begin DecimalSeparator(','); Seen; end;\n"
                             "procedure ClickNow; begin B.Click; end;\n"
                             "begin B := TButton.Create(nil); B.OnClick := Clicked; Keep(B); end.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    {
        zembo::TScriptCallScope scope;
        s.Execute();
    }
    ASSERT_TRUE(qobject_cast<QAbstractButton*>(button.data()));
    struct Case {
        const char* what;
        std::function<void()> fire;
        int depth;
    } cases[] = {
        {"fired by Qt after the call returned", [&] { qobject_cast<QAbstractButton*>(button.data())->click(); }, 1},
        {"fired while the host's call runs",
         [&] {
             zembo::TScriptCallScope scope;
             s.CallFunction(QStringLiteral("ClickNow"), rtl::VarArrayOf({}));
         },
         2},
    };
    for (const Case& c : cases) {
        depth = -1;
        c.fire();
        EXPECT_EQ(depth, c.depth) << c.what;
        EXPECT_EQ(separator, QChar(u',')) << c.what;
        EXPECT_EQ(zembo::TScriptCallScope::Depth(), 0) << c.what;
        EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, QChar(u'.')) << c.what;
    }
    delete button.data();
}

// fsrun -L loads the client libraries' registrations, for sources and modules alike.
TEST(FsrunClientLibraries, SwitchLoadsTheBindings) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("t.pfs")), pfe = dir.filePath(QStringLiteral("t.pfe"));
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("begin ShowMessage(BooleanToStr(False) + ' ' + IntToFromat(255, 16, 4) + "
                           "' ' + IntToSS(255, 16, 1) + ' ' + AppVersion); end.")
                .toUtf8());
    f.close();
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(QIM_BIN_DIR "/fsrun"), args);
        p.waitForFinished(30000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    const auto plain = run({src});
    EXPECT_EQ(plain.first, 1) << plain.second.toStdString(); // the names are unknown without -L
    const auto source = run({QStringLiteral("-L"), QStringLiteral("-o"), pfe, src});
    EXPECT_EQ(source.first, 0) << source.second.toStdString();
    EXPECT_EQ(source.second.trimmed(), QStringLiteral("Нет 00FF F 2.52.0.8"));
    const auto module = run({QStringLiteral("-L"), pfe});
    EXPECT_EQ(module.first, 0) << module.second.toStdString();
    EXPECT_EQ(module.second.trimmed(), QStringLiteral("Нет 00FF F 2.52.0.8"));
}

// Halt asks every running script on the chain from the global unit to stop.
TEST_F(Bindings, HaltStopsTheRunningScript) {
    TfsScript s(fsGlobalUnit());
    QStringList log;
    s.AddMethod(QStringLiteral("procedure Log(const S: String)"),
                [&log](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    log << VarToStr(p[0]);
                    return Variant();
                });
    s.Lines = QStringLiteral("begin Log('before'); Halt; Log('after'); end.").split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(log, QStringList{QStringLiteral("before")});
    EXPECT_TRUE(FsTerminated);
}

// FormatXMLData: one node per line, nested nodes indented, the declaration kept as given
// (its encoding included) and no line break after the last node.
TEST_F(Bindings, FormatXmlDataKeepsTheDeclaration) {
    TfsScript s(fsGlobalUnit());
    ASSERT_TRUE(compile(
        s, QStringLiteral("function F(X: String): String; begin Result := FormatXMLData(X); end; begin end.")));
    const struct {
        const char *in, *out;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a><b>Текст</b><c x=\"1\"/></a>",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a>\n  <b>Текст</b>\n  <c x=\"1\"/>\n</a>"},
        {"<a>\n <b><c>t</c></b>\n</a>\n", "<a>\n  <b>\n    <c>t</c>\n  </b>\n</a>"},
        {"<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?>\n<a/>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarToStr(s.CallFunction(QStringLiteral("F"), Variant(QString::fromUtf8(c.in)))),
                  QString::fromUtf8(c.out))
            << c.in;
}

// OnMessage runs once for every message taken from the queue; a synchronous send is none.
TEST_F(Bindings, OnMessageRunsOncePerQueuedMessage) {
    TfsScript s(fsGlobalUnit());
    ASSERT_TRUE(compile(s, QStringLiteral("var E: TApplicationEvents; Count: Integer;\n"
                             "procedure OnMsg; begin Count := Count + 1; end;\n"
                             "procedure Listen; begin Count := 0; E := TApplicationEvents.Create(nil); "
                             "E.OnMessage := @OnMsg; end;\n"
                             "function Seen: Integer; begin Result := Count; end;\n"
                             "procedure Stop; begin E.Free; end;\n"
                             "begin end.")));
    ASSERT_TRUE(s.Execute());
    QCoreApplication::processEvents();
    QObject target;
    s.CallFunction(QStringLiteral("Listen"), Variant());
    for (int i = 0; i < 3; ++i) QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QEvent sent(QEvent::DynamicPropertyChange);
    QCoreApplication::sendEvent(&target, &sent);
    QCoreApplication::sendPostedEvents(&target, QEvent::User);
    EXPECT_EQ(s.CallFunction(QStringLiteral("Seen"), Variant()).ToInteger(), 3);
    s.CallFunction(QStringLiteral("Stop"), Variant());
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&target, QEvent::User);
    EXPECT_EQ(s.CallFunction(QStringLiteral("Seen"), Variant()).ToInteger(), 3);
}

// Halt in a module that a script calls through a script object ends the caller's run as well.
TEST_F(Bindings, HaltInACalledModuleEndsTheWholeChain) {
    TfsScript second(fsGlobalUnit());
    second.Lines = readText(kData + QStringLiteral("/second.pfs")).split(QLatin1Char('\n'));
    ASSERT_TRUE(second.Compile(work + QStringLiteral("/second.pfe"))) << second.ErrorMsg.toStdString();
    TfsScript s(fsGlobalUnit());
    QStringList log;
    s.AddMethod(QStringLiteral("procedure Log(const S: String)"),
                [&log](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    log << VarToStr(p[0]);
                    return Variant();
                });
    addHelpers(s, work, {});
    ASSERT_TRUE(compile(s, QStringLiteral("var S: TfsScript;\n"
                             "begin\n"
                             "  S := TfsScript.Create(nil);\n"
                             "  try\n"
                             "    S.Load(WorkDir + '/second.pfe');\n"
                             "    Log('before');\n"
                             "    S.Exec('Stop', VarArrayOf([0]));\n"
                             "    Log('after');\n"
                             "  finally\n"
                             "    S.Free;\n"
                             "  end;\n"
                             "  Log('end');\n"
                             "end.")));
    EXPECT_FALSE(s.Execute());
    EXPECT_EQ(log, QStringList{QStringLiteral("before")});
    EXPECT_TRUE(FsTerminated);
}

TEST_F(Bindings, GridMarksColumnsAndEvent) {
    cds::TClientDataSet ds;
    ds.FieldDefs().Add("ID", cds::ftInteger);
    ds.FieldDefs().Add("NAME", cds::ftString, 20);
    ds.CreateDataSet();
    for (int i = 1; i <= 3; ++i) ds.AppendRecord({Variant(i), Variant(QStringLiteral("n%1").arg(i))});
    uikit::TDBGridEh grid;
    grid.SetDataSet(&ds);
    grid.FieldKey = QStringLiteral("ID");
    auto ref = [](QObject* o, const char* cls) { return MakeObjectRaw(o, o, QString::fromLatin1(cls), [](void*) {}); };
    runBothWays(
        QStringLiteral("grid.pfs"), work,
        {{QStringLiteral("grid"), ref(&grid, "TDBGridEh")}, {QStringLiteral("ds"), ref(&ds, "TClientDataSet")}});
}

// A query without parameters runs as it is, with the cache or without.
TEST_F(Bindings, AQueryWithoutParametersRuns) {
    loginDemo();
    TfsScript s(fsGlobalUnit());
    addHelpers(s, work, {});
    s.Lines = QStringLiteral("begin\n"
                             "  Expect(Pos('<ROW ID=\"10\"', RunQueryCach('Select Id From Budget Where Id = 10')) > 0, "
                             "'rows');\n"
                             "  Expect(Pos('<ROW ID=\"10\"', RunQueryCach('Select Id From Budget Where Id = 10', True)) "
                             "> 0, 'cached rows');\n"
                             "end.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    try {
        s.Execute();
    } catch (const std::exception& e) { ADD_FAILURE() << rtl::ExceptionText(e).toStdString(); }
}
