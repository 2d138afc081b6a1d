// Compiling: sources and units to programs, modules in and out.
#include "fsCompiler.h"
#include "fsModule.h"

#include "rtl/CodeTrust.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <new>

namespace fs {

// ---------------------------------------------------------------------------------------------
// program operations

namespace {

// Source files are UTF-8 (with or without a byte order mark), or Windows-1251 as older
// configuration folders hold them; editors read them by the same rule.
QString decodeSource(const QByteArray& bytes) { return rtl::DecodeTextFile(bytes); }

// Sources, includes and unit modules are regular files of a sane size (no devices or pipes).
bool isReadableSource(const QString& path) {
    // A path with a zero character is refused before the file system is asked. The limit is 64 *
    // 1024 * 1024 = 67108864 bytes, and a file of exactly that size still passes. A missing file
    // gives false just as a folder does, so callers word their own error.
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    QFileInfo fi(path);
    return fi.isFile() && fi.size() <= 64 * 1024 * 1024;
}

// Turns one source text into tokens. File number 0 is the text itself, which is why fileNames
// starts with its name. A LexError or an rtl::Exception is left to the caller, who knows which
// unit was being read.
UnitSource tokenizeSource(const QString& name, const QString& base, const QString& text, const QStringList& macros,
                          const QString& folder) {
    UnitSource u;
    u.name = name;
    u.base = base;
    u.fileNames.push_back(name);
    QStringList defines;
    for (const QString& m : macros) {
        // A macro is given as NAME or NAME=VALUE and only its name becomes a define: " debug = 1"
        // gives "DEBUG", while "=1" has no name and is dropped.
        QString t = m.section(QLatin1Char('='), 0, 0).trimmed().toUpper();
        if (!t.isEmpty()) defines << t;
    }
    // Relative includes are resolved against one folder for the whole text, so an include inside
    // another include is looked for in that same folder too. The reader holds u by reference and
    // must not outlive this call.
    IncludeReader inc = [&u, folder](const QString& fn, uint16_t, uint16_t& newFile) -> QString {
        QString path = fn;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (QFileInfo(path).isRelative() && !folder.isEmpty()) path = QDir(folder).filePath(path);
        if (!isReadableSource(path)) throw rtl::Exception(QStringLiteral("Cannot open include file: ") + fn);
        const QByteArray bytes = rtl::ReadCodeFile(path, QStringLiteral("Включаемый файл скрипта"));
        if (u.fileNames.size() >= 1000) throw rtl::Exception(QStringLiteral("Too many include files"));
        // The number is taken before the name is appended, so it is the index the name gets: the
        // first include finds one entry and becomes file 1. The limit of 1000 names keeps the
        // number well inside 16 bits.
        newFile = uint16_t(u.fileNames.size());
        u.fileNames.push_back(fn);
        return decodeSource(bytes);
    };
    tokenize(text, 0, defines, inc, u.tokens);
    return u;
}

// What compileSources gives back. A null prog means failure, with the reason in msg; pos is
// "row:col" and stays empty when the error has no place in a source.
struct CompileOutcome {
    std::shared_ptr<Program> prog;
    QString msg, pos, unit;
};

} // namespace

// Common path of Compile and SetILCode. With embedded given, even as an empty list, units come
// from that list alone; without it they come from OnGetUnit or from disk. compiledUnits, when
// given, collects the units tokenized from text, so that Compile can write modules for them.
static CompileOutcome compileSources(TfsScript* s, UnitSource main, const QStringList& macros, bool lenient,
                                     std::vector<UnitSource>* embedded, std::vector<UnitSource>* compiledUnits) {
    CompileOutcome out;
    auto prog = std::make_shared<Program>();
    prog->macros = macros;
    Compiler comp(*prog, s, lenient);
    QString folder = s->MainFileName.isEmpty() ? QString() : QFileInfo(s->MainFileName).absolutePath();
    std::vector<UnitSource> pool = embedded ? *embedded : std::vector<UnitSource>{};
    auto getUnit = [&](const QString& name) -> UnitSource {
        for (const auto& u : pool)
            if (u.name.compare(name, Qt::CaseInsensitive) == 0) return u;
        if (embedded || name.contains(QChar(0))) throw rtl::Exception(QStringLiteral("Unit not found: ") + name);
        QString base, text;
        if (s->OnGetUnit) {
            s->OnGetUnit(s, name, base, text);
        } else {
            QString fn = name;
            fn.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (QFileInfo(fn).suffix().isEmpty()) fn += QStringLiteral(".pfs");
            if (QFileInfo(fn).isRelative() && !folder.isEmpty()) fn = QDir(folder).filePath(fn);
            // Cuts the suffix and its dot: "math" became "math.pfs" above, 8 - 3 - 1 = 4, so base
            // is "math" again, the stem for the .pfe name.
            base = fn.left(fn.size() - QFileInfo(fn).suffix().size() - 1);
            if (isReadableSource(fn))
                text = decodeSource(rtl::ReadCodeFile(fn, QStringLiteral("Модуль скрипта")));
            else if (!QFile::exists(base + QStringLiteral(".pfe")))
                throw rtl::Exception(QStringLiteral("Unit not found: ") + name);
        }
        // Empty text means the compiled module is to be used: the host gave only a base name, the
        // source is missing but a .pfe exists, or the source file is empty.
        if (text.isEmpty()) {
            const QString pfe = base + QStringLiteral(".pfe");
            if (!isReadableSource(pfe))
                throw rtl::Exception(QStringLiteral("Cannot open unit module: ") + pfe);
            const QByteArray moduleBytes = rtl::ReadCodeFile(pfe, QStringLiteral("Модуль скрипта"));
            ModuleData md;
            QString err;
            if (!readModule(moduleBytes, md, err)) throw rtl::Exception(QStringLiteral("%1.pfe: %2").arg(base, err));
            if (md.units.empty()) throw rtl::Exception(QStringLiteral("%1.pfe: no unit").arg(base));
            // The first unit of a module is the one asked for and takes the requested name. The
            // others join the pool, where later requests find them before OnGetUnit or the disk is
            // tried. None of them goes to compiledUnits, since they were not built from text.
            UnitSource u = md.units[0];
            u.name = name;
            for (size_t k = 1; k < md.units.size(); ++k) pool.push_back(md.units[k]);
            return u;
        }
        UnitSource u;
        try {
            // includes of a unit are found beside the unit
            QString unitFolder =
                !base.isEmpty() && !QFileInfo(base).isRelative() ? QFileInfo(base).absolutePath() : folder;
            u = tokenizeSource(name, base, text, macros, unitFolder);
        } catch (const LexError& e) { throw CompileError{e.msg, -1, e.row, e.col, name}; }
        if (compiledUnits) compiledUnits->push_back(u);
        return u;
    };
    try {
        try {
            // File -2 says that the place lies in the unit now being compiled, at the token that
            // asked for the other unit; the handler below then names that unit through
            // currentUnitName. A CompileError already carries its own place and passes unchanged.
            comp.compileProgram(main, [&](const QString& n, const Token& at) -> UnitSource {
                try {
                    return getUnit(n);
                } catch (const CompileError&) { throw; } catch (const std::exception& e) {
                    throw CompileError{rtl::ExceptionText(e), -2, at.row, at.col};
                }
            });
        } catch (const std::bad_alloc& e) {
            // the tree built so far goes first, so the error can be put together
            prog->nodes.clear();
            prog->routines.clear();
            prog->types.clear();
            throw comp.errorHere(rtl::ExceptionText(e)); // where the compiler was
        }
    } catch (CompileError& e) {
        out.msg = e.msg;
        out.pos = QStringLiteral("%1:%2").arg(e.row).arg(e.col);
        if (!e.unitName.isEmpty() || e.file == -1)
            out.unit = e.unitName;
        else
            out.unit = e.file >= 0 ? unitNameOf(prog.get(), e.file) : comp.currentUnitName();
        out.unit = errorUnitName(out.unit);
        return out;
    } catch (const std::exception& e) {
        out.msg = rtl::ExceptionText(e);
        return out;
    }
    out.prog = prog;
    return out;
}

void TfsScript::Clear() {
    if (d->running) throw rtl::Exception(QStringLiteral("Cannot clear a running script"));
    d->inst.reset();
    d->prog.reset();
    d->stmtObjs.clear();
    dropAdaptersOfScript(this);
    // The global script keeps its registered items. For another script their removal raises
    // regGen, which makes programs cached by SetILCode under the old registrations stop matching.
    if (this != engine().global.get() && !d->items.empty()) {
        d->items.clear();
        d->names.clear();
        ++engine().regGen;
    }
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
}

bool TfsScript::IsCompiled() const { return bool(d->prog); }

// Memory ran out while a module was written: the program goes first, so the message can be put
// together, and the error stands where the writer was.
static void failModuleWrite(TfsScript* s, std::shared_ptr<const Program>& prog, const ModuleWritePos& at,
                            const std::bad_alloc& e) {
    // The name must be read while the program still exists. The caller's pointer and the script's
    // own are then both dropped, because the memory comes back only when the last owner lets go.
    QString unit = unitNameOf(prog.get(), at.file);
    prog.reset();
    s->impl()->inst.reset();
    s->impl()->prog.reset();
    s->ErrorMsg = rtl::ExceptionText(e);
    s->ErrorPos = QStringLiteral("%1:%2").arg(at.row).arg(at.col);
    s->ErrorUnit = errorUnitName(unit);
}

// The old instance is dropped before the program it was built on, and the new one is created last
// because it takes the new program from the script.
static void installProgram(TfsScript* s, std::shared_ptr<const Program> p) {
    s->impl()->inst.reset();
    s->impl()->stmtObjs.clear();
    s->impl()->prog = std::move(p);
    s->impl()->inst = std::make_unique<Instance>(s->impl()->prog);
}

// Once past the check for a running script, a failed compile also discards the previous program
// and its instance. Lines are joined with a line feed, so a reported row counts entries of Lines
// from the top.
bool TfsScript::Compile() {
    if (d->running) {
        ErrorMsg = QStringLiteral("Cannot compile a running script");
        return false;
    }
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
    QString folder = MainFileName.isEmpty() ? QString() : QFileInfo(MainFileName).absolutePath();
    UnitSource main;
    try {
        main = tokenizeSource(QString(), QString(), Lines.join(QLatin1Char('\n')), Macros, folder);
    } catch (const LexError& e) {
        ErrorMsg = e.msg;
        ErrorPos = QStringLiteral("%1:%2").arg(e.row).arg(e.col);
        ErrorUnit.clear();
        d->prog.reset();
        d->inst.reset();
        return false;
    } catch (const rtl::Exception& e) {
        ErrorMsg = e.Message();
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    std::vector<UnitSource> compiledUnits;
    CompileOutcome o = compileSources(this, std::move(main), Macros, false, nullptr, &compiledUnits);
    if (!o.prog) {
        ErrorMsg = o.msg;
        ErrorPos = o.pos;
        ErrorUnit = o.unit;
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    ModuleWritePos reached;
    try {
        // The module bytes are stored before installing, because the script holds its program as
        // const. GetILCode and the overload that writes a file read them from there.
        o.prog->code = writeModule(*o.prog, false, &reached);
        installProgram(this, o.prog);
    } catch (const std::bad_alloc& e) {
        std::shared_ptr<const Program> prog = std::move(o.prog);
        failModuleWrite(this, prog, reached, e);
        return false;
    }
    d->unitsFromText = compiledUnits;
    return true;
}

// Replaces a module file only when the new bytes are completely written (the runtime's checked
// writer): a failed compile or a failed write leaves the previous module as it was. Gives the
// reason of a failure, empty on success.
static QString replaceFile(const QString& name, const QByteArray& bytes) {
    try {
        rtl::WriteFileAtomic(name, bytes);
        return QString();
    } catch (const rtl::Exception& e) { return e.Message(); }
}

bool TfsScript::Compile(const QString& ModuleFileName) {
    if (!Compile()) return false;
    if (const QString why = replaceFile(ModuleFileName, d->prog->code); !why.isEmpty()) {
        ErrorMsg = why; // the runtime's writer names the module's file and the reason
        return false;
    }
    // units compiled from text get their own module beside their source
    for (const UnitSource& u : d->unitsFromText) {
        // Without a base name there is no place beside a source to put the module, as when
        // OnGetUnit supplied text but no base.
        if (u.base.isEmpty()) continue;
        ModuleWritePos reached;
        QByteArray bytes;
        try {
            bytes = writeUnitModule(*d->prog, u.name, &reached);
        } catch (const std::bad_alloc& e) {
            std::shared_ptr<const Program> prog = d->prog;
            failModuleWrite(this, prog, reached, e);
            return false;
        }
        if (bytes.isEmpty()) continue;
        replaceFile(u.base + QStringLiteral(".pfe"), bytes);
    }
    engine().mainUnitFileName = ModuleFileName;
    return true;
}

bool TfsScript::SetILCode(const QByteArray& Bytes) {
    if (d->running) {
        ErrorMsg = QStringLiteral("Cannot load code into a running script");
        return false;
    }
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
    uint64_t h = moduleHash(Bytes);
    // The hash is a quick filter and the full comparison of the bytes decides, so two modules with
    // equal hashes are not confused. The generation must match as well, since the names in a
    // program were resolved against the items registered at that time.
    if (d->cacheProg && d->cacheHash == h && d->cacheGen == engine().regGen && d->cacheProg->code == Bytes) {
        installProgram(this, d->cacheProg);
        return true;
    }
    ModuleData md;
    QString err;
    if (!readModule(Bytes, md, err)) {
        ErrorMsg = err;
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    if (md.units.empty()) {
        ErrorMsg = QStringLiteral("Неверный модуль скрипта: в нём нет программы");
        return false;
    }
    UnitSource main = std::move(md.units[0]);
    std::vector<UnitSource> rest(std::make_move_iterator(md.units.begin() + 1),
                                 std::make_move_iterator(md.units.end()));
    // Passing rest keeps unit lookup inside the module. The lenient mode lets names unknown to
    // this host compile as late-bound references instead of failing the load.
    CompileOutcome o = compileSources(this, std::move(main), md.macros, true, &rest, nullptr);
    if (!o.prog) {
        ErrorMsg = QStringLiteral("Неверный модуль скрипта: ") + o.msg;
        ErrorPos = o.pos;
        ErrorUnit = o.unit;
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    // The bytes are kept as they were loaded, not written anew: GetILCode returns them and the
    // cache test above compares against them.
    o.prog->code = Bytes;
    installProgram(this, o.prog);
    d->cacheProg = o.prog;
    d->cacheHash = h;
    d->cacheGen = engine().regGen;
    return true;
}

bool TfsScript::SetILCode(QIODevice& Stream) {
    QByteArray b = Stream.readAll();
    if (!SetILCode(b)) return false;
    // a module loaded from a named file makes that file the main module file
    if (auto* f = qobject_cast<QFile*>(&Stream); f && !f->fileName().isEmpty())
        engine().mainUnitFileName = f->fileName();
    return true;
}

QByteArray TfsScript::GetILCode() const { return d->prog ? d->prog->code : QByteArray(); }

bool TfsScript::GetILCode(QIODevice& Stream) const {
    if (!d->prog) return false;
    return Stream.write(d->prog->code) == d->prog->code.size();
}

} // namespace fs
