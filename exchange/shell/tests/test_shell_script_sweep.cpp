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
#include "cds/ClientDataSet.h"

#include "rtl/CodePage.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace shelltest;

namespace {

const QString kBin = QStringLiteral(QIM_BIN_DIR);
const QString kInvalidClass = QStringLiteral("Invalid class");
const QString kFreed = QStringLiteral("Access to a freed object");
const QString kNoOrphan = QStringLiteral("(the part read was nil)");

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
                if (i.kind == fs::TfsItemInfo::Function) {
                    if (const auto m = given.match(i.Declaration.trimmed()); m.hasMatch())
                        FGiven.push_back({i.Name, m.captured(1)});
                    FFunctions.push_back(parse(i.Name, i.Declaration));
                }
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
    const std::vector<fs::TfsMemberInfo>& functions() const { return FFunctions; }

private:
    // A global routine's parameters from its declaration ("function F(const A, B: T; var C: U): R").
    static fs::TfsMemberInfo parse(const QString& name, const QString& decl) {
        fs::TfsMemberInfo m;
        m.Name = name;
        // a function gives a value (its type is not looked at), a procedure none
        if (decl.trimmed().startsWith(QLatin1String("function"), Qt::CaseInsensitive)) m.TypeName = QStringLiteral("?");
        const qsizetype open = decl.indexOf(u'('), close = decl.lastIndexOf(u')');
        if (open < 0 || close < open) return m;
        for (QString group : decl.mid(open + 1, close - open - 1).split(u';', Qt::SkipEmptyParts)) {
            group = group.section(u'=', 0, 0).trimmed();
            const QString type = group.section(u':', 1).trimmed();
            QString names = group.section(u':', 0, 0).trimmed();
            bool isVar = false;
            for (const char* mode : {"var ", "out ", "const "})
                if (names.startsWith(QLatin1String(mode), Qt::CaseInsensitive)) {
                    isVar = isVar || QLatin1String(mode) != QLatin1String("const ");
                    names = names.mid(qsizetype(strlen(mode))).trimmed();
                }
            for (qsizetype k = 0, n = names.split(u',').size(); k < n; ++k) {
                m.ParamTypes << type;
                m.ParamVar << isVar;
            }
        }
        return m;
    }
    const fs::TfsMemberInfo* keep(const fs::TfsMemberInfo& m) const {
        FKept.push_back(std::make_unique<fs::TfsMemberInfo>(m));
        return FKept.back().get();
    }
    QHash<QString, QString> FClasses; // upper -> as registered
    std::vector<std::pair<QString, QString>> FObjects, FGiven;
    std::vector<fs::TfsMemberInfo> FFunctions;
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

    // Made objects of the classes that share a C++ type with a class that is (or descends from)
    // Type but are not Type themselves: the C++ type of such an object passes, its script class
    // must not.
    QStringList siblings(const QString& type) const {
        QStringList out;
        for (const QStringList& family : fs::ObjectClassFamilies()) {
            bool served = false;
            for (const QString& c : family) served = served || R.inherits(c, type);
            if (!served) continue;
            for (const QString& c : family)
                if (!R.inherits(c, type) && makeable(c) && !out.contains(c, Qt::CaseInsensitive)) out << c;
        }
        out.sort(Qt::CaseInsensitive);
        return out;
    }
    // Parts made objects hand out (a memo's Lines, a grid's columns) of classes that are not Type:
    // one reading per class, giver and property.
    std::vector<std::pair<QString, QString>> foreignParts(const QString& type) const {
        std::vector<std::pair<QString, QString>> out;
        QSet<QString> seen;
        for (const auto& [giver, prop] : givers)
            if (!R.inherits(prop.second, type) && !seen.contains(prop.second.toUpper())) {
                seen.insert(prop.second.toUpper());
                out.push_back({prop.second, QStringLiteral("%1 Y := W1.%2;").arg(make(giver, QStringLiteral("W1")), prop.first)});
            }
        return out;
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
                add(tag + " " + o, setup + " " + make(o, QStringLiteral("Y")), with(QStringLiteral("Y")), owner,
                    kInvalidClass);
            // an object of a sibling class is refused, and the script's own reference to it lives
            // on (read back through the member too, when it gives one)
            const QString readBack = i.kind == fs::TfsMemberInfo::Property && gives && k < 0
                                         ? QStringLiteral(" R := %1.%2;").arg(self, i.Name)
                                         : QString();
            for (const QString& sib : siblings(type))
                add(tag + " sibling " + sib, setup + " " + make(sib, QStringLiteral("Y")),
                    QStringLiteral("try %1 finally%2 S := Y.ClassName; end;").arg(with(QStringLiteral("Y")), readBack),
                    owner, kInvalidClass);
            const QString kind = makeable(type) ? type : o;
            if (!kind.isEmpty())
                add(tag + " freed", setup + " " + make(kind, QStringLiteral("Y")) + " Y.Free;", with(QStringLiteral("Y")),
                    owner, kFreed);
            // (a part read from a made object may be nil: then it is no orphan, and the case says so)
            add(tag + " orphan", setup + " " + orphan(type, QStringLiteral("Y")), with(QStringLiteral("Y")), owner, kFreed,
                true);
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

    // expect: what the body must raise (its message holds it); empty: anything but a signal
    // The object parameters of a class's constructor (its owner): nil makes the object; a freed
    // object, one of another class and, for a control, a non-visual owner are refused.
    void constructorCases(const QString& cls) {
        const fs::TfsMemberInfo* c = R.constructor(cls);
        if (!c || c->ParamVar.contains(true)) return;
        const bool control = R.inherits(cls, QStringLiteral("TControl")) || R.inherits(cls, QStringLiteral("TWinControl"));
        for (int k = 0; k < c->ParamTypes.size(); ++k) {
            const QString type = c->ParamTypes[k];
            if (!R.isClass(type)) continue;
            auto with = [&](const QString& value) {
                QStringList a;
                for (int j = 0; j < c->ParamTypes.size(); ++j)
                    a << (j == k ? value : R.isClass(c->ParamTypes[j]) ? QStringLiteral("nil") : plainValue(c->ParamTypes[j]));
                return QStringLiteral("X := %1.Create(%2);").arg(cls, a.join(QStringLiteral(", ")));
            };
            const QString tag = cls + QStringLiteral(".Create");
            add(tag + " nil", QString(), with(QStringLiteral("nil")) + QStringLiteral(" S := X.ClassName;"), QStringLiteral("X"));
            const QString o = other(type);
            if (!o.isEmpty())
                add(tag + " " + o, make(o, QStringLiteral("Y")), with(QStringLiteral("Y")), QStringLiteral("X"), kInvalidClass);
            const QString kind = makeable(type) ? type : o;
            if (!kind.isEmpty())
                add(tag + " freed", make(kind, QStringLiteral("Y")) + QStringLiteral(" Y.Free;"), with(QStringLiteral("Y")),
                    QStringLiteral("X"), kFreed);
            for (const QString& sib : siblings(type))
                add(tag + " sibling " + sib, make(sib, QStringLiteral("Y")),
                    QStringLiteral("try %1 finally S := Y.ClassName; end;").arg(with(QStringLiteral("Y"))),
                    QStringLiteral("X"), kInvalidClass);
            // a part of another class (a memo's Lines) is no owner either
            for (const auto& [partClass, reading] : foreignParts(type))
                add(tag + " part " + partClass, reading, with(QStringLiteral("Y")), QStringLiteral("X"), kInvalidClass,
                    true);
            if (control && R.isClass(QStringLiteral("TTimer")) && R.inherits(QStringLiteral("TTimer"), type))
                add(tag + " non-visual owner", QStringLiteral("Y := TTimer.Create(nil);"), with(QStringLiteral("Y")),
                    QStringLiteral("X"), kInvalidClass);
        }
    }

    // A global routine's object parameters (var ones too): another class and a freed object are
    // refused. Other parameters get empty values (var ones the variable Z).
    void functionCases(const fs::TfsMemberInfo& f) {
        if (mayNotCall(f.Name)) return;
        QList<int> objectParams;
        for (int k = 0; k < f.ParamTypes.size(); ++k)
            if (R.isClass(f.ParamTypes[k])) objectParams << k;
        for (int k : objectParams) {
            auto with = [&](const QString& value) {
                QStringList a;
                for (int j = 0; j < f.ParamTypes.size(); ++j)
                    a << (j == k                       ? value
                          : f.ParamVar[j]              ? QStringLiteral("Z")
                          : R.isClass(f.ParamTypes[j]) ? QStringLiteral("nil")
                                                       : plainValue(f.ParamTypes[j]));
                return QStringLiteral("%1%2(%3);")
                    .arg(f.TypeName.isEmpty() ? QString() : QStringLiteral("R := "), f.Name, a.join(QStringLiteral(", ")));
            };
            const QString type = f.ParamTypes[k];
            const QString tag = f.Name + QStringLiteral("(") + type + QStringLiteral(")");
            // the first object parameter is checked before any other's nil can stop the call
            const bool first = k == objectParams.first();
            const QString o = other(type);
            if (!o.isEmpty())
                add(tag + " " + o, make(o, QStringLiteral("Y")), with(QStringLiteral("Y")), QString(),
                    first ? kInvalidClass : QString());
            const QString kind = makeable(type) ? type : o;
            if (!kind.isEmpty())
                add(tag + " freed", make(kind, QStringLiteral("Y")) + QStringLiteral(" Y.Free;"), with(QStringLiteral("Y")),
                    QString(), first ? kFreed : QString());
        }
    }

    void add(const QString& tag, const QString& setup, const QString& body, const QString& owner,
             const QString& expect = QString(), bool unlessYNil = false) {
        QStringList guards = FGuards; // variables holding a part read, which may be nil: then no case
        if (unlessYNil) guards << QStringLiteral("Y");
        cases.push_back({tag, setup, body,
                         owner.isEmpty() ? QString() : QStringLiteral("if not VarIsNull(%1) then %1.Free;").arg(owner),
                         expect, guards});
    }
    // The cases added until the next call take Self (X) from a part read, which may be nil.
    void selfMayBeNil(bool on) { FGuards = on ? QStringList{QStringLiteral("X")} : QStringList(); }

    // One script of the cases [from, to): Mark(n) before case n, Mark(-1) at the end; Note(n, M)
    // with what the body of case n raised ('' for nothing).
    QString script(size_t from, size_t to, const QString& markBody, const QString& noteBody) const {
        QString s = QStringLiteral("var X, Y, Z, W0, W1, R, S: Variant; Marks, Notes: TStringList;\n"
                                   "procedure Mark(N: Integer);\nbegin\n%1\nend;\n"
                                   "procedure Note(N: Integer; const M: String);\nbegin\n%2\nend;\nbegin\n")
                        .arg(markBody, noteBody);
        for (size_t n = from; n < to; ++n) {
            const Case& c = cases[n];
            const QString run = QStringLiteral("try %1 Note(%2, ''); except on E: Exception do Note(%2, E.Message); end;")
                                    .arg(c.body)
                                    .arg(n);
            s += QStringLiteral("  Mark(%1);\n  X := Null; Y := Null; Z := Null; W0 := Null; W1 := Null; R := Null;\n"
                                "  try %2 except end;\n  %3\n  try Y.Free; except end;\n  try %4 except end;\n"
                                // a giver the setup made and kept (a part of it was read) goes too
                                "  try if not VarIsNull(W1) then W1.Free; except end;\n")
                     .arg(n)
                     .arg(c.setup,
                          c.guards.isEmpty() ? run
                                             : QStringLiteral("if %1 then Note(%2, '%3') else %4")
                                                   .arg(guardTest(c.guards))
                                                   .arg(n)
                                                   .arg(kNoOrphan, run),
                          c.cleanup);
        }
        s += QStringLiteral("  Mark(-1);\n  if Marks <> nil then Marks.Free;\n  if Notes <> nil then Notes.Free;\nend.\n");
        return s;
    }

    static QString guardTest(const QStringList& vars) {
        QStringList t;
        for (const QString& v : vars) t << QStringLiteral("VarIsClear(%1) or VarIsNull(%1)").arg(v);
        return t.join(QStringLiteral(" or "));
    }

    struct Case {
        QString tag, setup, body, cleanup, expect;
        QStringList guards;
    };
    std::vector<Case> cases;
    std::vector<std::pair<QString, std::pair<QString, QString>>> givers; // class, (property, type)

private:
    const Registry& R;
    QStringList FGuards;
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
    void expectClean(const Sweep& s, const ProcessRun& r, const QString& what, const QString& lastMark,
                     const QString& script = QString()) {
        const bool clean = r.finished && r.status == QProcess::NormalExit && r.code == 0 && lastMark == u"-1" &&
                           !r.err.contains(QLatin1String("Sanitizer")) && !r.err.contains(QLatin1String("runtime error"));
        if (clean) return;
        const int n = lastMark.toInt();
        const QString at = n >= 0 && size_t(n) < s.cases.size()
                               ? QStringLiteral("case %1 (%2): %3 | %4").arg(n).arg(s.cases[size_t(n)].tag,
                                                                             s.cases[size_t(n)].setup,
                                                                             s.cases[size_t(n)].body)
                               : QStringLiteral("no case");
        QString line; // the script's line a compile error names
        if (const auto m = QRegularExpression(QStringLiteral("\\.pfs\\((\\d+):")).match(r.err); m.hasMatch())
            line = script.split(u'\n').value(m.captured(1).toInt() - 1);
        ADD_FAILURE() << what.toStdString() << ": finished " << r.finished << " status " << int(r.status) << " code "
                      << r.code << " last mark " << lastMark.toStdString() << "\n"
                      << at.toStdString() << "\n"
                      << line.toStdString() << "\n"
                      << r.err.right(3000).toStdString();
    }

    // Each case of [from, to) that must raise raised what it must: notes holds "N message" lines.
    void expectOutcomes(const Sweep& s, size_t from, size_t to, const QStringList& notes, QStringList& wrong) {
        std::map<size_t, QString> said;
        for (const QString& l : notes) {
            const qsizetype sp = l.indexOf(u' ');
            bool ok = false;
            const size_t n = size_t(l.left(sp < 0 ? l.size() : sp).toULongLong(&ok));
            if (ok) said[n] = sp < 0 ? QString() : l.mid(sp + 1);
        }
        for (size_t n = from; n < to; ++n) {
            const Sweep::Case& c = s.cases[n];
            if (c.expect.isEmpty()) continue;
            const auto it = said.find(n);
            if (!c.guards.isEmpty() && it != said.end() && it->second == kNoOrphan) continue;
            if (it == said.end() || !it->second.contains(c.expect))
                wrong << QStringLiteral("%1 (%2 | %3): %4").arg(c.tag, c.setup, c.body,
                                                                it == said.end() ? QStringLiteral("no note")
                                                                : it->second.isEmpty() ? QStringLiteral("ended quietly")
                                                                                       : it->second);
        }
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
    for (const QString& cls : reg.classes()) sweep.constructorCases(cls);
    for (const fs::TfsMemberInfo& f : reg.functions()) sweep.functionCases(f);
    // the parts the made objects give, called on a part whose owner lives
    sweep.selfMayBeNil(true);
    for (const auto& [giver, prop] : sweep.givers)
        for (const Member& m : reg.own(prop.second))
            sweep.member(sweep.make(giver, QStringLiteral("W0")) + QStringLiteral(" X := W0.%1;").arg(prop.first),
                         QStringLiteral("X"), prop.second, m, QStringLiteral("W0"));
    sweep.selfMayBeNil(false);
    ASSERT_GT(classesSeen, 50) << "the registration tables were not read";
    ASSERT_GT(sweep.cases.size(), 500u);
    std::printf("%zu cases of %d classes\n", sweep.cases.size(), classesSeen);

    const size_t batch = 400;
    QStringList wrong;
    for (size_t from = 0; from < sweep.cases.size(); from += batch) {
        const size_t to = std::min(sweep.cases.size(), from + batch);
        const QString file = root + QStringLiteral("sweep%1.pfs").arg(from / batch);
        const QString text = sweep.script(from, to, QStringLiteral("ShowMessage(IntToStr(N));"),
                                          QStringLiteral("ShowMessage('=' + IntToStr(N) + ' ' + M);"));
        writeFile(file, text.toUtf8());
        const ProcessRun r = start(root, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), file}, 300);
        QStringList marks, notes;
        for (const QString& l : r.out.split(u'\n', Qt::SkipEmptyParts))
            (l.startsWith(u'=') ? notes : marks) << (l.startsWith(u'=') ? l.mid(1) : l);
        expectClean(sweep, r, QStringLiteral("fsrun -L %1").arg(file), marks.isEmpty() ? QString() : marks.last(), text);
        expectOutcomes(sweep, from, to, notes, wrong);
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " cases without their error:\n"
                                 << wrong.mid(0, 80).join(u'\n').toStdString();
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
    const QString notesFile = root + QStringLiteral("notes.txt");
    const QString markBody = QStringLiteral("  if Marks = nil then Marks := TStringList.Create;\n"
                                            "  Marks.Text := IntToStr(N);\n  Marks.SaveToFile('%1');")
                                 .arg(marks);
    const QString noteBody = QStringLiteral("  if Notes = nil then Notes := TStringList.Create;\n"
                                            "  Notes.Add(IntToStr(N) + ' ' + M);\n  Notes.SaveToFile('%1');")
                                 .arg(notesFile);
    QStringList wrong;
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    const size_t batch = 400;
    for (size_t from = 0; from < sweep.cases.size(); from += batch) {
        const size_t to = std::min(sweep.cases.size(), from + batch);
        const QString base = root + QStringLiteral("held%1").arg(from / batch);
        writeFile(base + QStringLiteral(".pfs"), sweep.script(from, to, markBody, noteBody).toUtf8());
        const ProcessRun compiled = start(root, kBin + QStringLiteral("/qimexch-compile"),
                                   {base + QStringLiteral(".pfs"), base + QStringLiteral(".pfe")}, 120);
        ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
        QFile::remove(marks);
        QFile::remove(notesFile);
        const ProcessRun r = start(root, program,
                            {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                             QStringLiteral("/FILE=") + base + QStringLiteral(".pfe"), QStringLiteral("/NODLG")},
                            300);
        QFile f(marks);
        const QString last = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
        expectClean(sweep, r, QStringLiteral("QimExchange /EXECSCRIPT %1").arg(base), last);
        QFile nf(notesFile);
        expectOutcomes(sweep, from, to,
                       nf.open(QIODevice::ReadOnly) ? QString::fromUtf8(nf.readAll()).remove(u'\r').split(u'\n') : QStringList(),
                       wrong);
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " cases without their error:\n"
                                 << wrong.mid(0, 80).join(u'\n').toStdString();
}

// Every method of every class a script can make, called while a timer is armed that frees the
// object, its owner and its form: a method that turns the event loop while it works (a refresh
// under a busy cursor, a modal loop, a pump of messages) runs the timer's handler inside the call.
// Which methods do is found by running them: the handler notes that it ran inside a call. The
// object a call works on (and what holds it) lives until the call returns, then goes: no signal,
// no sanitizer report, and the methods that turned the loop run again under valgrind, clean.
TEST_F(ScriptSweep, AMethodThatTurnsTheEventLoopKeepsItsObjectUntilItReturns) {
    Registry reg;
    Sweep sweep(reg);
    struct LoopCase {
        QString tag, make, call;
    };
    std::vector<LoopCase> cases;
    // waits for a person or ends the run whatever happens (ShowModal is tried: the freed form ends it)
    auto skipped = [](const QString& m) { return mayNotCall(m) && m.compare(QLatin1String("ShowModal"), Qt::CaseInsensitive) != 0; };
    for (const QString& cls : reg.classes()) {
        const fs::TfsMemberInfo* c = reg.constructor(cls);
        if (!c || c->ParamVar.contains(true) || mayNotConstruct(cls) || cls.compare(QLatin1String("TTimer"), Qt::CaseInsensitive) == 0)
            continue;
        QStringList cargs;
        for (const QString& t : c->ParamTypes)
            cargs << (reg.isClass(t) && reg.inherits(QStringLiteral("TForm"), t) ? QStringLiteral("F")
                      : reg.isClass(t)                                             ? QStringLiteral("nil")
                                                                                   : Sweep::plainValue(t));
        const QString make = QStringLiteral("X := %1.Create%2;").arg(cls, cargs.isEmpty() ? QString() : "(" + cargs.join(", ") + ")");
        QString k = cls;
        QSet<QString> seen;
        for (int guard = 0; !k.isEmpty() && guard < 64; ++guard, k = reg.ancestor(k))
            for (const Member& m : reg.own(k)) {
                const fs::TfsMemberInfo& i = m.info;
                if (i.kind != fs::TfsMemberInfo::Method || i.ParamVar.contains(true) || skipped(i.Name) ||
                    seen.contains(i.Name.toUpper()))
                    continue;
                seen.insert(i.Name.toUpper());
                QStringList a;
                for (const QString& t : i.ParamTypes) a << (reg.isClass(t) ? QStringLiteral("nil") : Sweep::plainValue(t));
                cases.push_back({cls + u'.' + i.Name, make,
                                 QStringLiteral("R := X.%1%2;").arg(i.Name, a.isEmpty() ? QString() : "(" + a.join(", ") + ")")});
            }
        // the window's actions, run as its buttons run them (a refresh under a busy cursor turns
        // the loop before its query, and goes on with the window afterwards); a list window
        // refreshes only with a query, which fails here without a server, after the loop turned
        QSet<QString> actions;
        for (k = cls; !k.isEmpty(); k = reg.ancestor(k))
            for (const Member& m : reg.own(k))
                if (m.info.kind == fs::TfsMemberInfo::Property && m.info.TypeName.compare(QLatin1String("TAction"), Qt::CaseInsensitive) == 0 &&
                    !actions.contains(m.info.Name.toUpper()) && !skipped(m.info.Name)) {
                    actions.insert(m.info.Name.toUpper());
                    cases.push_back({cls + u'.' + m.info.Name + QStringLiteral(".Execute"), make,
                                     QStringLiteral("try X.SQLText := 'SELECT 1'; except end; X.%1.Execute;").arg(m.info.Name)});
                }
    }
    ASSERT_GT(cases.size(), 300u) << "the registration tables were not read";
    // Mark(n) before case n; '=n' when the timer freed the objects inside the call of case n and
    // the object was alive through the call and dead after it ('!n' when it was dead inside)
    auto script = [&](const std::vector<size_t>& which) {
        QString s = QStringLiteral(
            "var X, F, R, T: Variant; Fired, InCall, Alive: Boolean;\n"
            "procedure FreeAll(Sender: TObject);\nbegin\n"
            "  T.Enabled := False;\n  if InCall then begin Fired := True; Alive := True;\n"
            "    try X.Free; except end;\n    try F.Free; except end;\n  end;\nend;\n"
            "begin\n  T := TTimer.Create(nil);\n  T.Interval := 1;\n  T.OnTimer := @FreeAll;\n");
        for (size_t n : which) {
            const LoopCase& c = cases[n];
            s += QStringLiteral("  ShowMessage('%1');\n  X := Null; F := Null; Fired := False; InCall := False;\n"
                                "  try F := TForm.Create(nil); %2 except end;\n"
                                "  if not VarIsNull(X) then begin\n"
                                "    T.Enabled := True; InCall := True;\n"
                                "    try %3 except end;\n"
                                "    InCall := False; T.Enabled := False;\n"
                                "    if Fired then try R := X.ClassName; ShowMessage('!%1'); except ShowMessage('=%1'); end;\n"
                                "  end;\n"
                                "  try if not VarIsNull(X) then X.Free; except end;\n"
                                "  try if not VarIsNull(F) then F.Free; except end;\n")
                     .arg(n)
                     .arg(c.make, c.call);
        }
        return s + QStringLiteral("  T.Free;\n  ShowMessage('-1');\nend.\n");
    };
    auto clean = [](const ProcessRun& r) {
        return r.finished && r.status == QProcess::NormalExit && r.code == 0 && !r.err.contains(QLatin1String("Sanitizer")) &&
               !r.err.contains(QLatin1String("runtime error"));
    };
    std::vector<size_t> turned; // the cases whose call turned the event loop
    QStringList wrong;
    const size_t batch = 300;
    for (size_t from = 0; from < cases.size(); from += batch) {
        std::vector<size_t> which;
        for (size_t n = from; n < std::min(cases.size(), from + batch); ++n) which.push_back(n);
        const QString file = root + QStringLiteral("loop%1.pfs").arg(from / batch);
        writeFile(file, script(which).toUtf8());
        // -W: the windows are shown offscreen too (ShowModal is tried: the freed form ends it)
        const ProcessRun r = start(root, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), QStringLiteral("-W"), file}, 600);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        const QString last = lines.isEmpty() ? QString() : lines.last();
        if (!clean(r) || last != u"-1") {
            const QString at = last.toInt() >= 0 && size_t(last.toInt()) < cases.size()
                                   ? cases[size_t(last.toInt())].tag + QStringLiteral(": ") + cases[size_t(last.toInt())].call
                                   : QString();
            ADD_FAILURE() << "fsrun -L " << file.toStdString() << ": finished " << r.finished << " status "
                          << int(r.status) << " code " << r.code << " last case " << at.toStdString() << "\n"
                          << r.err.right(3000).toStdString();
        }
        for (const QString& l : lines) {
            if (l.startsWith(u'=')) turned.push_back(size_t(l.mid(1).toULongLong()));
            if (l.startsWith(u'!')) wrong << cases[size_t(l.mid(1).toULongLong())].tag;
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << "objects freed by the timer stayed alive after the call:\n"
                                 << wrong.join(u'\n').toStdString();
    QStringList names;
    for (size_t n : turned) names << cases[n].tag;
    std::printf("%zu methods, %zu turned the event loop: %s\n", cases.size(), turned.size(), qPrintable(names.join(u' ')));
    ASSERT_FALSE(turned.empty()) << "no method turned the event loop: the sweep no longer reaches them";
    // the methods that turned the loop, under valgrind (where it is installed)
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()) GTEST_SKIP() << "valgrind is not installed";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build does not run under valgrind (its own checks ran above)";
#endif
    const QString file = root + QStringLiteral("turned.pfs");
    writeFile(file, script(turned).toUtf8());
    const ProcessRun r = start(root, QStringLiteral("valgrind"),
                               {QStringLiteral("--leak-check=no"), QStringLiteral("--quiet"),
                                kBin + QStringLiteral("/fsrun"), QStringLiteral("-L"), QStringLiteral("-W"), file},
                               1200);
    // reads and writes of freed or foreign memory; the system's dynamic loader (its string
    // compares read whole words) and graphics libraries without symbols are not this program's
    QStringList faults;
    const QStringList blocks = r.err.split(QRegularExpression(QStringLiteral("==\\d+== \\n")));
    for (const QString& b : blocks)
        if (QRegularExpression(QStringLiteral("Invalid (read|write|free)|Mismatched free")).match(b).hasMatch() &&
            !b.contains(QLatin1String("dl-load.c")) && !b.contains(QLatin1String("_dl_")))
            faults << b.left(1500);
    EXPECT_TRUE(r.finished && r.status == QProcess::NormalExit && r.code == 0 && r.out.trimmed().endsWith(QLatin1String("-1")))
        << "valgrind: finished " << r.finished << " code " << r.code << "\n" << r.err.right(3000).toStdString();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// Objects reach bindings only through the argument checks (ObjectArg and the helpers built on it):
// a binding that reads an argument with ObjectPtr, ObjectQObject or ObjectOf takes nil, a freed object and
// one of another class alike, silently. Every such read in the sources fails here, but for the
// few that read no argument (the object a member is called on, the unit's own cache).
TEST(ScriptBindingSources, NoObjectArgumentIsReadPastItsCheck) {
    const QString src = QStringLiteral(QIM_SOURCE_DIR);
    // files of the engine itself, which implements the checks
    static const QStringList engine = {QStringLiteral("platform/script/fsObjects.cpp"),
                                       QStringLiteral("platform/script/fsScript.h"),
                                       QStringLiteral("platform/script/fsNodes.cpp"),
                                       QStringLiteral("platform/script/fsIntrinsics.cpp")};
    // reads of what is no argument: file, and the text of the read
    static const std::vector<std::pair<QString, QString>> allowed = {
        {QStringLiteral("platform/script/fsCoreLib.cpp"), QStringLiteral("ObjectQObject(o)")}, // the object called
        {QStringLiteral("platform/script/fsCoreLib.cpp"), QStringLiteral("return ObjectPtr(v) != nullptr")}, // Assigned
        {QStringLiteral("support/Un_FsCdsRtti.cpp"), QStringLiteral("fs::ObjectPtr(*it) == f")},
        {QStringLiteral("support/Un_FsCdsRtti.cpp"), QStringLiteral("fs::ObjectPtr(e.ref) == e.field")},
        {QStringLiteral("support/FsRttiUnit.h"), QStringLiteral("fs::ObjectPtr(V) && k && k->InheritsFrom")}, // CheckedObject
        // ObjectOf of the object a member is called on
        {QString(), QStringLiteral("(Object())")},
        {QStringLiteral("platform/script/fsBind.h"), QStringLiteral("T* self = ObjectOf<T>(inst)")},
        {QStringLiteral("platform/script/fsCoreLib.cpp"), QStringLiteral("ObjectOf<TStringList>(o)")},
        {QStringLiteral("platform/script/fsCoreLib.cpp"), QStringLiteral("ObjectOf<rtl::Exception>(o)")},
        {QStringLiteral("platform/script/fsErrors.cpp"), QStringLiteral("ObjectOf<rtl::Exception>(lastExcVar())")},
        {QStringLiteral("support/FsRttiUnit.h"), QStringLiteral("T* o = fs::ObjectOf<T>(Obj)")}, // an event's owner
    };
    static const QRegularExpression read(QStringLiteral("\\bObject(Ptr|QObject|Of\\s*<[^>]*>)\\s*\\("));
    QStringList found;
    int files = 0;
    QDirIterator it(src, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(src).relativeFilePath(path);
        if (rel.startsWith(QLatin1String("build")) || rel.contains(QLatin1String("/tests/")) || engine.contains(rel))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        ++files;
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        for (int k = 0; k < lines.size(); ++k) {
            if (!read.match(lines[k]).hasMatch()) continue;
            bool ok = false;
            for (const auto& [file, text] : allowed)
                ok = ok || ((file.isEmpty() || rel == file) && lines[k].contains(text));
            if (!ok) found << QStringLiteral("%1:%2: %3").arg(rel).arg(k + 1).arg(lines[k].trimmed());
        }
    }
    ASSERT_GT(files, 300) << "the sources were not found under " << src.toStdString();
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// Every script routine that writes a file the script names, found in the registration tables (a
// routine with a text parameter whose name says it saves, writes, copies, moves, renames, makes or
// removes), each called on a name in a group folder where another member planted, before the
// run: a link to a file of the user's, a dangling link into the user's private folder, a hard
// link to a file of the user's, a FIFO, a folder. The user's files keep their content, nothing is
// made where a link points, what was planted stays as it was, nothing hangs, and a refusal that
// raises is in Russian and names the file. A routine the rule finds that the table below neither
// calls nor sets aside fails the test: a new writer is tried as soon as it is registered. The
// control run, in the user's own folder with nothing planted, shows that each call writes.
TEST_F(ScriptSweep, EveryRegisteredWriterRefusesWhatAnotherMemberPlantedInAGroupFolder) {
    // other-users: the planted names belong to another user, the run is the victim's (root)
    if (::geteuid() != 0) GTEST_SKIP() << "names planted by another user need a test run as root";
    const auto [planter, group] = shelltest::FreeIds();
    ASSERT_NE(planter, 0u);
    const mode_t oldMask = ::umask(077);
    struct RestoreMask {
        mode_t m;
        ~RestoreMask() { ::umask(m); }
    } restoreMask{oldMask};
    enum How { Raises, Answers, Quiet, Removes }; // a refusal raises, answers False, is not told
    // %1: the name written; %2: a file of the user's own to copy, move or rename; %3: its folder;
    // %4: a dataset of the user's own
    const std::map<QString, std::pair<How, QString>> calls = {
        {"TSTRINGS.SAVETOFILE", {Raises, "X := TStringList.Create; X.Add('x'); X.SaveToFile(%1);"}},
        {"TMEMORYSTREAM.SAVETOFILE", {Raises, "X := TMemoryStream.Create; X.SaveToFile(%1);"}},
        {"TCLIENTDATASET.SAVETOFILE",
         {Raises, "X := TClientDataSet.Create(nil); X.LoadFromFile(%4); X.SaveToFile(%1);"}},
        {"TFILESTREAM.CREATE", {Raises, "X := TFileStream.Create(%1, fmCreate);"}},
        {"TCUSTOMINIFILE.CREATE", {Raises, "X := TIniFile.Create(%1); X.WriteString('a', 'b', 'c'); X.UpdateFile;"}},
        {"TCUSTOMINIFILE.WRITESTRING", {Raises, "X := TIniFile.Create(%1); X.WriteString('a', 'b', 'c');"}},
        {"TCUSTOMINIFILE.WRITEINTEGER", {Raises, "X := TIniFile.Create(%1); X.WriteInteger('a', 'b', 1);"}},
        {"TCUSTOMINIFILE.WRITEBOOL", {Raises, "X := TIniFile.Create(%1); X.WriteBool('a', 'b', True);"}},
        {"TCUSTOMINIFILE.WRITEDATE", {Raises, "X := TIniFile.Create(%1); X.WriteDate('a', 'b', Now);"}},
        {"TCUSTOMINIFILE.WRITEDATETIME", {Raises, "X := TIniFile.Create(%1); X.WriteDateTime('a', 'b', Now);"}},
        {"TCUSTOMINIFILE.WRITETIME", {Raises, "X := TIniFile.Create(%1); X.WriteTime('a', 'b', Now);"}},
        {"TCUSTOMINIFILE.WRITEFLOAT", {Raises, "X := TIniFile.Create(%1); X.WriteFloat('a', 'b', 1.5);"}},
        {"TCUSTOMINIFILE.WRITEBINARYSTREAM",
         {Raises, "Y := TMemoryStream.Create; X := TIniFile.Create(%1); X.WriteBinaryStream('a', 'b', Y);"}},
        {"TZIPFORGE.ADDFILES",
         {Raises, "X := TZipForge.Create(nil); X.FileName := %1; X.BaseDir := %3; X.OpenArchive(fmCreate); "
                  "X.AddFiles('*.*'); X.CloseArchive;"}},
        {"COPYFILE", {Answers, "R := CopyFile(%2, %1, False);"}},
        {"MOVEFILE", {Quiet, "MoveFile(%2, %1);"}},
        {"RENAMEFILE", {Answers, "R := RenameFile(%2, %1);"}},
        {"WRITELOGFILE", {Raises, "WriteLogFile(%1, 'x');"}},
        // the scripts' trace writer: a line it cannot write is lost without a word
        {"WRITELOGFILEEX", {Quiet, "WriteLogFileEx(%1, 'x', True);"}},
        {"DECODEBASE64TOFILE", {Raises, "DecodeBase64ToFile(%1, 'eA==');"}},
        {"DELETEFILE", {Removes, "R := DeleteFile(%1);"}},
        {"REMOVEDIR", {Removes, "R := RemoveDir(%1);"}},
        // folders made under the name: none where a link points
        {"FORCEDIRECTORIES", {Quiet, "R := ForceDirectories(%1 + '/x/y');"}},
        {"CREATEDIR", {Quiet, "R := ForceDirectories(%1); R := CreateDir(%1 + '/x');"}},
        // a key is removed from a file that holds it: written first, as a script does
        {"TCUSTOMINIFILE.ERASESECTION",
         {Raises, "X := TIniFile.Create(%1); X.WriteString('a', 'b', 'c'); X.EraseSection('a');"}},
        {"TCUSTOMINIFILE.DELETEKEY", {Raises, "X := TIniFile.Create(%1); X.WriteString('a', 'b', 'c'); X.DeleteKey('a', 'b');"}},
    };
    // found by the rule, yet no writer of a file the script names
    const std::map<QString, const char*> notWriters = {
        {"COPY", "a part of a text"},
        {"DELETE", "a part of a text"},
        {"TFORMKBK.UPDATEKBKCODES", "a query's text"},
        // the class's constructor is the INI file's: a script gets no object to call it on
        {"TMEMINIFILE.RENAME", "not reachable from a script"},
        {"CREATEOLEOBJECT", "an automation object"},
        {"EXCEPTION.CREATE", "an exception"},
        {"TSTRINGS.MOVE", "an item of a list"},
        {"TSTRINGS.SAVETOSTREAM", "a stream the script made"},
        {"TFMSTDDATAFORM.WRITESYSLOG", "the form's log in its work folder, a name the script does not give"},
        {"TFMSTDDATAFORM.WRITEUSERLOG", "the form's log in its work folder, a name the script does not give"},
        {"LOGQUERYSETFILENAME", "names the trace; its lines come from server calls (the trace's own tests)"},
    };
    static const QRegularExpression rule(
        QStringLiteral("^(save|write|copy|move|rename|create|addfiles|delete|update|export|store|erase|force|remove|make)|"
                       "tofile$|logfile"),
        QRegularExpression::CaseInsensitiveOption);
    const auto texty = [](const QStringList& types) {
        for (const QString& t : types)
            if (t.compare(QLatin1String("string"), Qt::CaseInsensitive) == 0 ||
                t.compare(QLatin1String("TFileName"), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    Registry reg;
    QStringList found, unknown;
    const auto consider = [&](const QString& key, const fs::TfsMemberInfo& m) {
        if (!rule.match(m.Name).hasMatch() || !texty(m.ParamTypes) || found.contains(key)) return;
        found << key;
        if (!calls.count(key) && !notWriters.count(key)) unknown << key + u'(' + m.ParamTypes.join(u',') + u')';
    };
    for (const fs::TfsMemberInfo& f : reg.functions()) consider(f.Name.toUpper(), f);
    for (const QString& cls : reg.classes())
        for (const Member& m : reg.own(cls))
            if (m.info.kind == fs::TfsMemberInfo::Method || m.info.kind == fs::TfsMemberInfo::Constructor)
                consider(cls.toUpper() + u'.' + m.info.Name.toUpper(), m.info);
    EXPECT_TRUE(unknown.isEmpty()) << "registered routines that may write a named file, not in the table:\n"
                                   << unknown.join(u'\n').toStdString();
    for (const auto& [key, call] : calls) EXPECT_TRUE(found.contains(key)) << "no longer registered: " << key.toStdString();

    const shelltest::PassableForOtherUsers passable(root);
    const QString victim = root + QStringLiteral("victim/"), own = root + QStringLiteral("own/");
    const QByteArray secret = "секрет жертвы\n";
    const QString dataset = root + QStringLiteral("dataset.xml");
    {
        cds::TClientDataSet d;
        d.FieldDefs().Add(QStringLiteral("A"), cds::ftInteger, 0, false);
        d.CreateDataSet();
        d.SaveToFile(dataset);
    }
    enum Planted { Nothing, LinkToOwn, Dangling, HardLink, Fifo, Folder, LinkToFolder };
    const std::pair<Planted, const char*> kinds[] = {{Nothing, "the control: the user's own folder"},
                                                     {LinkToOwn, "a link to a file of the user's"},
                                                     {Dangling, "a dangling link into the user's folder"},
                                                     {HardLink, "a hard link to a file of the user's"},
                                                     {Fifo, "a FIFO"},
                                                     {Folder, "a folder"},
                                                     {LinkToFolder, "a link to a folder of the user's"}};
    const auto native = [](const QString& p) { return QFile::encodeName(p); };
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    for (const auto& [kind, what] : kinds) {
        SCOPED_TRACE(what);
        const QString shared = root + QStringLiteral("shared%1/").arg(int(kind));
        for (const QString& d : {victim, own, shared}) ASSERT_TRUE(QDir().mkpath(d));
        ::chmod(native(victim).constData(), 0700);
        if (kind != Nothing) {
            ASSERT_EQ(::chown(native(shared).constData(), 0, group), 0);
            ::chmod(native(shared).constData(), 02770);
        }
        QString text = QStringLiteral(
            "var X, Y, R: Variant;\n"
            "function Said(const V: Variant): String;\nbegin\n  if VarIsNull(V) then Result := '' "
            "else if V then Result := 'true' else Result := 'false';\nend;\nbegin\n");
        std::vector<std::pair<QString, How>> order;
        for (const auto& [key, call] : calls) {
            const int n = int(order.size());
            order.push_back({key, call.first});
            const QString name = shared + QStringLiteral("w%1").arg(n), source = own + QStringLiteral("s%1").arg(n);
            const QString mine = victim + QStringLiteral("f%1").arg(n), dangling = victim + QStringLiteral("d%1").arg(n);
            const QString ownFolder = victim + QStringLiteral("g%1").arg(n);
            writeFile(source, "x");
            writeFile(mine, secret);
            ::chmod(native(mine).constData(), 0600);
            const QByteArray at = native(name);
            if (kind == Nothing && call.first == Removes) {
                if (key == QLatin1String("REMOVEDIR")) {
                    ASSERT_TRUE(QDir().mkdir(name));
                } else {
                    writeFile(name, "x");
                }
            }
            int planted = 0;
            if (kind == LinkToOwn || kind == Dangling)
                planted = ::symlink(native(kind == LinkToOwn ? mine : dangling).constData(), at.constData());
            else if (kind == HardLink)
                planted = ::link(native(mine).constData(), at.constData());
            else if (kind == Fifo)
                planted = ::mkfifo(at.constData(), 0660);
            else if (kind == Folder)
                planted = ::mkdir(at.constData(), 02770);
            else if (kind == LinkToFolder && (planted = ::mkdir(native(ownFolder).constData(), 0700)) == 0)
                planted = ::symlink(native(ownFolder).constData(), at.constData());
            if (kind != Nothing && kind != HardLink && planted == 0) planted = ::lchown(at.constData(), planter, group);
            ASSERT_EQ(planted, 0) << name.toStdString();
            const auto quoted = [](const QString& v) { return u'\'' + QString(v).replace(u'\'', QStringLiteral("''")) + u'\''; };
            const QString body = QString(call.second)
                                     .replace(QLatin1String("%1"), quoted(name))
                                     .replace(QLatin1String("%2"), quoted(source))
                                     .replace(QLatin1String("%3"), quoted(own.chopped(1)))
                                     .replace(QLatin1String("%4"), quoted(dataset));
            text += QStringLiteral("  X := Null; Y := Null; R := Null;\n  try %1 ShowMessage('=%2 ' + Said(R)); "
                                   "except on E: Exception do ShowMessage('=%2 ! ' + E.Message); end;\n"
                                   "  try X.Free; except end;\n  try Y.Free; except end;\n")
                        .arg(body)
                        .arg(n);
        }
        text += QStringLiteral("  ShowMessage('=end');\nend.\n");
        const QString file = root + QStringLiteral("writers%1.pfs").arg(int(kind));
        writeFile(file, text.toUtf8());
        const ProcessRun r = start(root, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), file}, 120);
        ASSERT_TRUE(r.finished) << "the run hangs: " << r.out.right(500).toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("=end"))) << r.out.toStdString() << r.err.toStdString() << "\n"
                                                             << text.section(u'\n', 0, 24).toStdString();
        std::map<int, QString> said;
        for (const QString& l : r.out.split(u'\n', Qt::SkipEmptyParts))
            if (const auto m = QRegularExpression(QStringLiteral("^=(\\d+) (.*)$")).match(l); m.hasMatch())
                said[m.captured(1).toInt()] = m.captured(2);
        for (int n = 0; n < int(order.size()); ++n) {
            const auto& [key, how] = order[size_t(n)];
            SCOPED_TRACE(key.toStdString());
            const QString name = shared + QStringLiteral("w%1").arg(n);
            const QString mine = victim + QStringLiteral("f%1").arg(n), dangling = victim + QStringLiteral("d%1").arg(n);
            QFile f(mine);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == secret) << "the user's file was changed";
            EXPECT_FALSE(QFileInfo::exists(dangling) || QFileInfo(dangling).isSymLink()) << "made through a link";
            if (kind == LinkToFolder) {
                const QDir ownFolder(victim + QStringLiteral("g%1").arg(n));
                EXPECT_EQ(ownFolder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                          QStringList{})
                    << "made in the user's folder through a link";
            }
            const QString answer = said.count(n) ? said[n] : QStringLiteral("<no answer>");
            struct stat st {};
            const bool there = ::lstat(native(name).constData(), &st) == 0;
            if (kind == Nothing) {
                EXPECT_FALSE(answer.startsWith(u'!') || answer == u"false" || answer == u"<no answer>") << answer.toStdString();
                EXPECT_EQ(there, how != Removes) << "the call wrote nothing: the rows below would prove nothing";
                continue;
            }
            if (how != Removes) {
                const bool same = there && (kind == LinkToOwn || kind == Dangling || kind == LinkToFolder ? S_ISLNK(st.st_mode)
                                            : kind == Fifo                          ? S_ISFIFO(st.st_mode)
                                            : kind == Folder                        ? S_ISDIR(st.st_mode)
                                                                                    : S_ISREG(st.st_mode) && st.st_nlink == 2);
                EXPECT_TRUE(same) << "what was planted is gone or changed";
                if (how == Answers) {
                    EXPECT_EQ(answer, QStringLiteral("false"));
                } else if (how == Raises) {
                    EXPECT_TRUE(answer.startsWith(u'!') && answer.contains(name) && cyrillic.match(answer).hasMatch())
                        << answer.toStdString();
                }
            }
        }
    }
}

// Every script routine that reads a file the script names, each called on a
// name in a group folder where another member planted, before the run, a
// link to a file of the user's private folder or a FIFO nobody writes. The
// run ends (nothing waits on the FIFO), no routine gives the private file's
// content, a copy makes nothing, and each refusal is in Russian and names
// the file. The control run, in the user's own folder, shows that each call
// reads.
TEST_F(ScriptSweep, EveryReaderRefusesALinkOrAPipeAnotherMemberPlantedInAGroupFolder) {
    // other-users: the planted names belong to another user, the run is the victim's (root)
    if (::geteuid() != 0) GTEST_SKIP() << "names planted by another user need a test run as root";
    const auto [planter, group] = shelltest::FreeIds();
    ASSERT_NE(planter, 0u);
    enum How { Raises, Answers }; // a refusal raises, answers False
    // %1: the name read; %2: a name to copy to in the user's own folder
    const std::vector<std::tuple<const char*, How, QString>> calls = {
        {"a string list", Raises, "X := TStringList.Create; X.LoadFromFile(%1); R := X.Text;"},
        {"a dataset", Raises, "X := TClientDataSet.Create(nil); X.LoadFromFile(%1); R := IntToStr(X.RecordCount);"},
        {"a stream", Raises, "X := TFileStream.Create(%1, fmOpenRead); R := IntToStr(X.Size);"},
        {"a document", Raises,
         "X := CreateOleObject('Msxml2.DOMDocument'); if not X.load(%1) then raise Exception.Create(X.parseError.reason); "
         "R := X.xml;"},
        {"a copy's source", Answers, "if CopyFile(%1, %2, False) then R := 'true' else R := 'false';"},
    };
    const shelltest::PassableForOtherUsers passable(root);
    const QString victim = root + QStringLiteral("victim/"), own = root + QStringLiteral("own/");
    const QByteArray secret = "<r>секрет жертвы</r>\n";
    const auto native = [](const QString& p) { return QFile::encodeName(p); };
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    enum Planted { Nothing, Link, Fifo };
    for (const Planted kind : {Nothing, Link, Fifo}) {
        SCOPED_TRACE(kind == Nothing ? "the control" : kind == Link ? "a link" : "a FIFO");
        const QString shared = root + QStringLiteral("rshared%1/").arg(int(kind));
        for (const QString& d : {victim, own, shared}) ASSERT_TRUE(QDir().mkpath(d));
        ::chmod(native(victim).constData(), 0700);
        if (kind != Nothing) {
            ASSERT_EQ(::chown(native(shared).constData(), 0, group), 0);
            ::chmod(native(shared).constData(), 02770);
        }
        QString text = QStringLiteral("var X, R: Variant;\nbegin\n");
        for (size_t n = 0; n < calls.size(); ++n) {
            const QString name = shared + QStringLiteral("r%1").arg(n), mine = victim + QStringLiteral("f%1").arg(n);
            writeFile(mine, secret);
            ::chmod(native(mine).constData(), 0600);
            if (kind == Nothing) {
                cds::TClientDataSet d;
                d.FieldDefs().Add(QStringLiteral("A"), cds::ftInteger, 0, false);
                d.CreateDataSet();
                d.SaveToFile(name); // a dataset, a document and a text alike
            } else {
                ASSERT_EQ(kind == Link ? ::symlink(native(mine).constData(), native(name).constData())
                                       : ::mkfifo(native(name).constData(), 0660),
                          0);
                ASSERT_EQ(::lchown(native(name).constData(), planter, group), 0);
            }
            const auto quoted = [](const QString& v) { return u'\'' + QString(v).replace(u'\'', QStringLiteral("''")) + u'\''; };
            const QString body = QString(std::get<2>(calls[n]))
                                     .replace(QLatin1String("%1"), quoted(name))
                                     .replace(QLatin1String("%2"), quoted(own + QStringLiteral("c%1-%2").arg(int(kind)).arg(n)));
            text += QStringLiteral("  X := Null; R := '';\n  try %1 ShowMessage('=%2 ' + R); "
                                   "except on E: Exception do ShowMessage('=%2 ! ' + E.Message); end;\n"
                                   "  try X.Free; except end;\n")
                        .arg(body)
                        .arg(n);
        }
        text += QStringLiteral("  ShowMessage('=end');\nend.\n");
        const QString file = root + QStringLiteral("readers%1.pfs").arg(int(kind));
        writeFile(file, text.toUtf8());
        const ProcessRun r = start(root, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), file}, 60);
        ASSERT_TRUE(r.finished) << "the run hangs: " << r.out.right(500).toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("=end"))) << r.out.toStdString() << r.err.toStdString();
        std::map<int, QString> said;
        for (const QString& l : r.out.split(u'\n', Qt::SkipEmptyParts))
            if (const auto m = QRegularExpression(QStringLiteral("^=(\\d+) (.*)$")).match(l); m.hasMatch())
                said[m.captured(1).toInt()] = m.captured(2);
        EXPECT_FALSE(r.out.contains(QStringLiteral("секрет жертвы"))) << "the private file was read";
        for (size_t n = 0; n < calls.size(); ++n) {
            const auto& [what, how, call] = calls[n];
            SCOPED_TRACE(what);
            const QString name = shared + QStringLiteral("r%1").arg(n), copy = own + QStringLiteral("c%1-%2").arg(int(kind)).arg(n);
            const QString answer = said.count(int(n)) ? said[int(n)] : QStringLiteral("<no answer>");
            if (kind == Nothing) {
                EXPECT_FALSE(answer.startsWith(u'!') || answer == u"false" || answer == u"<no answer>") << answer.toStdString();
                continue;
            }
            EXPECT_FALSE(QFileInfo::exists(copy)) << "copied";
            if (how == Answers)
                EXPECT_EQ(answer, QStringLiteral("false"));
            else
                EXPECT_TRUE(answer.startsWith(u'!') && answer.contains(name) && cyrillic.match(answer).hasMatch())
                    << answer.toStdString();
        }
    }
}
