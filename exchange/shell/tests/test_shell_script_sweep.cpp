// Every member of every registered script class that takes or gives an object, tried with nil, an
// object of another class, a freed object and an object whose owner was freed. The cases are made
// here from the engine's registration tables (the names the client loads, read in this process),
// run in a few batches through fsrun -L, and those of the objects the program hands out through
// QimExchange /EXECSCRIPT. Each case runs inside try/except: a run must end by itself with 0 and
// its last marker, never with a signal, a hang or a sanitizer report.
#include "LoginFolder.h"
#include "ProgramCopy.h"

#include "exchange/shell/Un_ScriptLibraries.h"
#include "script/fsScript.h"

#include "rtl/CodePage.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace shelltest;

namespace {

const QString kBin = QStringLiteral(QIM_BIN_DIR);

struct ProcessRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out, err;
};

ProcessRun start(const QString& root, const QString& program, const QStringList& args, int seconds) {
    QProcess p;
    p.setProcessEnvironment(testenv::OwnFolders(root));
    p.setWorkingDirectory(root);
    p.start(program, args);
    ProcessRun r;
    r.finished = p.waitForFinished(seconds * 1000);
    if (!r.finished) p.kill();
    p.waitForFinished();
    r.status = p.exitStatus();
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput()).remove(u'\r');
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A member as the sweep sees it: the members of a class name merged over its entries and its
// ancestors, the nearest first.
struct Member {
    fs::TfsMemberInfo info;
    QString owner; // the class that registered it
};

class Registry {
public:
    Registry() {
        fs::TfsScript* g = fs::fsGlobalUnit();
        g->EnumerateItems(
            [this](const fs::TfsItemInfo& i) {
                if (i.kind == fs::TfsItemInfo::Class) FClasses.insert(i.Name.toUpper(), i.Name);
                // a function without parameters that gives an object hands that object out
                static const QRegularExpression given(QStringLiteral("^function\\s+\\w+\\s*:\\s*(\\w+)\\s*;?$"),
                                                      QRegularExpression::CaseInsensitiveOption);
                if (i.kind == fs::TfsItemInfo::Function)
                    if (const auto m = given.match(i.Declaration.trimmed()); m.hasMatch())
                        FGiven.push_back({i.Name, m.captured(1)});
            },
            true);
        for (int k = 0; k < g->ItemsCount(); ++k)
            if (fs::TfsClassVariable* c = fs::ObjectClass(g->ItemObject(k)))
                FObjects.push_back({g->ItemName(k), c->Name()});
        for (const auto& [name, cls] : FGiven)
            if (isClass(cls)) FObjects.push_back({name, cls});
    }
    QStringList classes() const {
        QStringList l = FClasses.values();
        l.sort(Qt::CaseInsensitive);
        return l;
    }
    bool isClass(const QString& type) const { return FClasses.contains(type.toUpper()); }
    QString ancestor(const QString& cls) const {
        for (fs::TfsClassVariable* e : fs::ClassEntries(cls))
            if (!e->AncestorName().isEmpty()) return e->AncestorName();
        return QString();
    }
    bool inherits(QString cls, const QString& base) const {
        for (int guard = 0; !cls.isEmpty() && guard < 64; ++guard, cls = ancestor(cls))
            if (cls.compare(base, Qt::CaseInsensitive) == 0) return true;
        return false;
    }
    // own members of the class name (every entry), not those of its ancestors
    std::vector<Member> own(const QString& cls) const {
        std::vector<Member> out;
        QSet<QString> seen;
        for (fs::TfsClassVariable* e : fs::ClassEntries(cls))
            for (const fs::TfsMemberInfo& m : e->MemberInfos())
                if (!seen.contains(m.Name.toUpper())) {
                    seen.insert(m.Name.toUpper());
                    out.push_back({m, cls});
                }
        return out;
    }
    // the constructor the class's scripts call: its own or the nearest ancestor's
    const fs::TfsMemberInfo* constructor(const QString& cls) const {
        QString k = cls;
        for (int guard = 0; !k.isEmpty() && guard < 64; ++guard, k = ancestor(k))
            for (fs::TfsClassVariable* e : fs::ClassEntries(k))
                for (const fs::TfsMemberInfo& m : e->MemberInfos())
                    if (m.kind == fs::TfsMemberInfo::Constructor) return keep(m);
        return nullptr;
    }
    const std::vector<std::pair<QString, QString>>& objects() const { return FObjects; }

private:
    const fs::TfsMemberInfo* keep(const fs::TfsMemberInfo& m) const {
        FKept.push_back(std::make_unique<fs::TfsMemberInfo>(m));
        return FKept.back().get();
    }
    QHash<QString, QString> FClasses; // upper -> as registered
    std::vector<std::pair<QString, QString>> FObjects, FGiven;
    mutable std::vector<std::unique_ptr<fs::TfsMemberInfo>> FKept;
};

// Classes whose objects act on the outside when made or used with empty arguments (a modal
// loop, the end of the run): the sweep makes none of them itself.
bool mayNotConstruct(const QString& cls) {
    static const QStringList names = {QStringLiteral("TfsScript")};
    return names.contains(cls, Qt::CaseInsensitive);
}
// Members that wait for a person or end the run whatever their arguments.
bool mayNotCall(const QString& member) {
    static const QStringList names = {QStringLiteral("ShowModal"), QStringLiteral("Execute"),
                                      QStringLiteral("Halt"),      QStringLiteral("Terminate"),
                                      QStringLiteral("Run"),       QStringLiteral("ShowMessage")};
    return names.contains(member, Qt::CaseInsensitive);
}

class Sweep {
public:
    explicit Sweep(const Registry& r) : R(r) {}

    // A value of a parameter type that is not an object type.
    static QString plainValue(const QString& type) {
        static const QSet<QString> text = {QStringLiteral("STRING"),   QStringLiteral("WIDESTRING"),
                                           QStringLiteral("ANSISTRING"), QStringLiteral("CHAR"),
                                           QStringLiteral("WIDECHAR"), QStringLiteral("TFILENAME")};
        const QString u = type.toUpper();
        if (text.contains(u)) return QStringLiteral("''");
        if (u == u"BOOLEAN") return QStringLiteral("False");
        if (u.isEmpty() || u == u"VARIANT" || u == u"OLEVARIANT") return QStringLiteral("Null");
        return QStringLiteral("0");
    }

    // Statements that put a new object of the class into Var, or empty when the class cannot be
    // made with plain arguments.
    QString make(const QString& cls, const QString& var) const {
        if (mayNotConstruct(cls)) return QString();
        const fs::TfsMemberInfo* c = R.constructor(cls);
        if (!c || c->ParamVar.contains(true)) return QString();
        QStringList args;
        for (const QString& t : c->ParamTypes) args << (R.isClass(t) ? QStringLiteral("nil") : plainValue(t));
        return QStringLiteral("%1 := %2.Create%3;").arg(var, cls, args.isEmpty() ? QString() : "(" + args.join(", ") + ")");
    }
    bool makeable(const QString& cls) const { return !make(cls, QStringLiteral("X")).isEmpty(); }

    // A made object of a class that is not (and does not descend from) Type.
    QString other(const QString& type) const {
        for (const QString& k : {QStringLiteral("TStringList"), QStringLiteral("TForm"), QStringLiteral("TMemoryStream")})
            if (R.isClass(k) && !R.inherits(k, type) && makeable(k)) return k;
        return QString();
    }

    // Statements that leave in Var an object of (or near) Type whose owner is freed: a part a made
    // object hands out, then that object freed; else a component made with an owner that is freed.
    QString orphan(const QString& type, const QString& var) const {
        for (const auto& [giver, prop] : givers)
            if (R.inherits(prop.second, type))
                return QStringLiteral("%1 %2 := W1.%3; W1.Free;").arg(make(giver, QStringLiteral("W1")), var, prop.first);
        return QStringLiteral("W1 := TForm.Create(nil); %1 := TPanel.Create(W1); W1.Free;").arg(var);
    }

    // Members of made classes that give an object through a plain property read.
    void findGivers() {
        for (const QString& cls : R.classes()) {
            if (!makeable(cls)) continue;
            for (const Member& m : R.own(cls))
                if (m.info.kind == fs::TfsMemberInfo::Property && R.isClass(m.info.TypeName))
                    givers.push_back({cls, {m.info.Name, m.info.TypeName}});
        }
    }

    // The cases of one member called on the object that Self names (made by Setup).
    // Owner: the object to free last (and, for "after owner", first): Self itself when the sweep
    // made it, the object Self is a part of, or none for what the program holds.
    void member(const QString& setup, const QString& self, const QString& cls, const Member& m, const QString& owner) {
        const fs::TfsMemberInfo& i = m.info;
        if (mayNotCall(i.Name) || i.ParamVar.contains(true)) return;
        if (i.kind == fs::TfsMemberInfo::Event || i.kind == fs::TfsMemberInfo::Constructor) return;
        const bool gives = R.isClass(i.TypeName);
        QList<int> objectParams;
        for (int k = 0; k < i.ParamTypes.size(); ++k)
            if (R.isClass(i.ParamTypes[k])) objectParams << k;
        const bool takes = !objectParams.isEmpty() || (i.kind == fs::TfsMemberInfo::Property && i.Writable && gives);
        if (!gives && !takes) return;
        const QString tag = QStringLiteral("%1.%2").arg(cls, i.Name);
        auto args = [&](int k, const QString& value) {
            QStringList a;
            for (int j = 0; j < i.ParamTypes.size(); ++j)
                a << (j == k ? value : R.isClass(i.ParamTypes[j]) ? QStringLiteral("nil") : plainValue(i.ParamTypes[j]));
            return a;
        };
        auto call = [&](const QStringList& a, const QString& value) -> QString {
            switch (i.kind) {
            case fs::TfsMemberInfo::Property:
                return value.isEmpty() ? QStringLiteral("R := %1.%2;").arg(self, i.Name)
                                       : QStringLiteral("%1.%2 := %3;").arg(self, i.Name, value);
            case fs::TfsMemberInfo::IndexProperty:
                if (!value.isEmpty())
                    return QStringLiteral("%1.%2[%3] := %4;").arg(self, i.Name, a.join(", "), value);
                return QStringLiteral("R := %1.%2[%3];").arg(self, i.Name, a.join(", "));
            default:
                return QStringLiteral("R := %1.%2%3;").arg(self, i.Name, a.isEmpty() ? QString() : "(" + a.join(", ") + ")");
            }
        };
        // the object-typed slots: parameters, or the value a writable object property takes
        QList<std::pair<int, QString>> places;
        for (int k : objectParams) places << std::pair{k, i.ParamTypes[k]};
        if (i.kind != fs::TfsMemberInfo::Method && i.Writable && gives) places << std::pair{-1, i.TypeName};
        const QStringList plain = args(-2, QString());
        for (const auto& [k, type] : places) {
            auto with = [&](const QString& value) {
                return k < 0 ? call(plain, value) : call(args(k, value), QString());
            };
            add(tag + " nil", setup, with(QStringLiteral("nil")), owner);
            const QString o = other(type);
            if (!o.isEmpty())
                add(tag + " " + o, setup + " " + make(o, QStringLiteral("Y")), with(QStringLiteral("Y")), owner);
            const QString kind = makeable(type) ? type : o;
            if (!kind.isEmpty())
                add(tag + " freed", setup + " " + make(kind, QStringLiteral("Y")) + " Y.Free;", with(QStringLiteral("Y")),
                    owner);
            add(tag + " orphan", setup + " " + orphan(type, QStringLiteral("Y")), with(QStringLiteral("Y")), owner);
        }
        if (gives) {
            // what the member gives is let go by Free unless the script made it; the giver goes on
            // working, and once the giver is freed a part of it is dead
            const QString read = call(plain, QString());
            add(tag + " gives", setup,
                read + " if not VarIsNull(R) then begin Z := R; R.Free; end; " + read +
                    " if not VarIsNull(R) then S := R.ClassName;",
                owner);
            if (!owner.isEmpty())
                add(tag + " after owner", setup,
                    read + QStringLiteral(" %1.Free; %1 := Null; if not VarIsNull(R) then S := R.ClassName;").arg(owner),
                    owner);
        }
    }

    void add(const QString& tag, const QString& setup, const QString& body, const QString& owner) {
        cases.push_back({tag, setup, body, owner.isEmpty() ? QString() : QStringLiteral("if not VarIsNull(%1) then %1.Free;").arg(owner)});
    }

    // One script of the cases [from, to): Mark(n) before case n, Mark(-1) at the end.
    QString script(size_t from, size_t to, const QString& markBody) const {
        QString s = QStringLiteral("var X, Y, Z, W0, W1, R, S: Variant; Marks: TStringList;\n"
                                   "procedure Mark(N: Integer);\nbegin\n%1\nend;\nbegin\n")
                        .arg(markBody);
        for (size_t n = from; n < to; ++n) {
            const Case& c = cases[n];
            s += QStringLiteral("  Mark(%1);\n  X := Null; Y := Null; Z := Null; W0 := Null; W1 := Null; R := Null;\n"
                                "  try %2 except end;\n  try %3 except end;\n  try Y.Free; except end;\n"
                                "  try %4 except end;\n")
                     .arg(n)
                     .arg(c.setup, c.body, c.cleanup);
        }
        s += QStringLiteral("  Mark(-1);\n  if Marks <> nil then Marks.Free;\nend.\n");
        return s;
    }

    struct Case {
        QString tag, setup, body, cleanup;
    };
    std::vector<Case> cases;
    std::vector<std::pair<QString, std::pair<QString, QString>>> givers; // class, (property, type)

private:
    const Registry& R;
};

class ScriptSweep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
        qimexch::LoadScriptLibraries();
    }
    void TearDown() override { qimexch::UnloadScriptLibraries(); }
    // Runs the cases [from, to) in one run; a failure names the case the run stopped in.
    void expectClean(const Sweep& s, const ProcessRun& r, const QString& what, const QString& lastMark) {
        const bool clean = r.finished && r.status == QProcess::NormalExit && r.code == 0 && lastMark == u"-1" &&
                           !r.err.contains(QLatin1String("Sanitizer")) && !r.err.contains(QLatin1String("runtime error"));
        if (clean) return;
        const int n = lastMark.toInt();
        const QString at = n >= 0 && size_t(n) < s.cases.size()
                               ? QStringLiteral("case %1 (%2): %3 | %4").arg(n).arg(s.cases[size_t(n)].tag,
                                                                             s.cases[size_t(n)].setup,
                                                                             s.cases[size_t(n)].body)
                               : QStringLiteral("no case");
        ADD_FAILURE() << what.toStdString() << ": finished " << r.finished << " status " << int(r.status) << " code "
                      << r.code << " last mark " << lastMark.toStdString() << "\n"
                      << at.toStdString() << "\n"
                      << r.err.right(3000).toStdString();
    }

    QTemporaryDir dir;
    QString root;
};

} // namespace

TEST_F(ScriptSweep, EveryMemberThatTakesOrGivesAnObjectSurvivesWrongDeadAndOrphanedObjects) {
    Registry reg;
    Sweep sweep(reg);
    sweep.findGivers();
    int classesSeen = 0;
    for (const QString& cls : reg.classes()) {
        const QString setup = sweep.make(cls, QStringLiteral("X"));
        if (setup.isEmpty()) continue;
        ++classesSeen;
        for (const Member& m : reg.own(cls)) sweep.member(setup, QStringLiteral("X"), cls, m, QStringLiteral("X"));
    }
    // the parts the made objects give, called on a part whose owner lives
    for (const auto& [giver, prop] : sweep.givers)
        for (const Member& m : reg.own(prop.second))
            sweep.member(sweep.make(giver, QStringLiteral("W0")) + QStringLiteral(" X := W0.%1;").arg(prop.first),
                         QStringLiteral("X"), prop.second, m, QStringLiteral("W0"));
    ASSERT_GT(classesSeen, 50) << "the registration tables were not read";
    ASSERT_GT(sweep.cases.size(), 500u);
    std::printf("%zu cases of %d classes\n", sweep.cases.size(), classesSeen);

    const size_t batch = 400;
    for (size_t from = 0; from < sweep.cases.size(); from += batch) {
        const size_t to = std::min(sweep.cases.size(), from + batch);
        const QString file = root + QStringLiteral("sweep%1.pfs").arg(from / batch);
        writeFile(file, sweep.script(from, to, QStringLiteral("ShowMessage(IntToStr(N));")).toUtf8());
        const ProcessRun r = start(root, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), file}, 300);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        expectClean(sweep, r, QStringLiteral("fsrun -L %1").arg(file), lines.isEmpty() ? QString() : lines.last());
    }
}

// The objects the program hands to every script (the bars, the query, the global unit ...): the
// same cases on them, and Free on each, through QimExchange /EXECSCRIPT; the program goes on.
TEST_F(ScriptSweep, TheObjectsTheProgramHandsOutSurviveTheSameCasesInTheProgram) {
    Registry reg;
    Sweep sweep(reg);
    sweep.findGivers();
    QStringList names;
    for (const auto& [name, cls] : reg.objects()) {
        if (!reg.isClass(cls)) continue;
        names << name;
        QString k = cls;
        for (int guard = 0; !k.isEmpty() && guard < 64; ++guard, k = reg.ancestor(k))
            for (const Member& m : reg.own(k))
                sweep.member(QStringLiteral("X := %1;").arg(name), QStringLiteral("X"), cls, m, QString());
        sweep.add(name + " Free", QString(), QStringLiteral("R := %1; R.Free; S := %1.ClassName;").arg(name), QString());
    }
    ASSERT_GT(names.size(), 3) << "no objects in the registration tables";
    std::printf("%zu cases of %lld objects: %s\n", sweep.cases.size(), (long long)names.size(),
                qPrintable(names.join(u' ')));
    const QString cfg = makeLoginFolder(root, 1);
    const QString marks = root + QStringLiteral("marks.txt");
    const QString markBody = QStringLiteral("  if Marks = nil then Marks := TStringList.Create;\n"
                                            "  Marks.Text := IntToStr(N);\n  Marks.SaveToFile('%1');")
                                 .arg(marks);
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    const size_t batch = 400;
    for (size_t from = 0; from < sweep.cases.size(); from += batch) {
        const size_t to = std::min(sweep.cases.size(), from + batch);
        const QString base = root + QStringLiteral("held%1").arg(from / batch);
        writeFile(base + QStringLiteral(".pfs"), sweep.script(from, to, markBody).toUtf8());
        const ProcessRun compiled = start(root, kBin + QStringLiteral("/qimexch-compile"),
                                   {base + QStringLiteral(".pfs"), base + QStringLiteral(".pfe")}, 120);
        ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
        QFile::remove(marks);
        const ProcessRun r = start(root, program,
                            {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                             QStringLiteral("/FILE=") + base + QStringLiteral(".pfe"), QStringLiteral("/NODLG")},
                            300);
        QFile f(marks);
        const QString last = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
        expectClean(sweep, r, QStringLiteral("QimExchange /EXECSCRIPT %1").arg(base), last);
    }
}
