// Error and stack state: positions of errors, the call stack snapshot, the last exception.
#include "fsEngine.h"

#include "rtl/Exception.h"

#include <QFileInfo>
#include <new>

namespace fs {

// ---------------------------------------------------------------------------------------------
// positions, errors, hooks

QString posText(const Node* n) { return n ? QStringLiteral("%1:%2").arg(n->row).arg(n->col) : QString(); }

QString unitNameOf(const Program* p, int file) {
    if (!p || file < 0 || size_t(file) >= p->files.size()) return QString();
    return p->files[size_t(file)].name;
}

// ErrorUnit of a compile or run error: the file's name, a unit named without extension in its
// uses clause being the file <name>.pfs; empty for the main source.
QString errorUnitName(const QString& name) {
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty()) return name + QStringLiteral(".pfs");
    return name;
}

namespace {
QString stackUnitLabel(const Program* p, int file) {
    if (!p || file < 0 || size_t(file) >= p->files.size()) return QString();
    const SourceFile& f = p->files[size_t(file)];
    if (file == 0) return MainUnitName;
    QString n = f.name;
    if (f.unit >= 0 && size_t(f.unit) < p->units.size() && p->units[size_t(f.unit)].firstFile == file) {
        QFileInfo fi(n);
        if (fi.suffix().isEmpty()) n += QStringLiteral(".pfs");
    }
    return QFileInfo(n).fileName();
}

QStringList liveStack(Ctx& c) {
    QStringList out;
    std::vector<const Frame*> frames;
    for (const Frame* f = c.frame; f; f = f->caller) frames.push_back(f);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        const Frame* f = *it;
        if (!f->cur || !f->inst) continue;
        out << posText(f->cur) << stackUnitLabel(f->inst->prog.get(), f->cur->file);
    }
    return out;
}
} // namespace

void noteErrorMessage(Ctx& c, const QString& msg) {
    if (c.errNoted) return;
    c.errNoted = true;
    engine().stackSnapshot = liveStack(c);
    const Frame* f = c.frame;
    if (f && f->cur && f->inst) {
        engine().errPos = posText(f->cur);
        engine().errUnit = errorUnitName(unitNameOf(f->inst->prog.get(), f->cur->file));
    } else {
        engine().errPos.clear();
        engine().errUnit.clear();
    }
    SetLastExceptionMessage(msg);
}

void noteErrorAt(Ctx& c) {
    if (c.errNoted) return;
    QString msg;
    try {
        throw;
    } catch (const TerminateSignal&) { return; } catch (const ScriptException& e) {
        msg = e.message;
    } catch (const std::exception& e) { msg = rtl::ExceptionText(e); } catch (...) {
    }
    noteErrorMessage(c, msg);
}

QString nativeErrorClass(const std::exception& e) {
    if (auto* r = dynamic_cast<const rtl::Exception*>(&e)) return QString::fromLatin1(r->ClassName());
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QStringLiteral("EOutOfMemory");
    return QStringLiteral("Exception");
}

void clearErrorNote() { ctx().errNoted = false; }

ErrorNote takeErrorNote(Ctx& c) {
    ErrorNote n;
    n.noted = c.errNoted;
    n.pos = engine().errPos;
    n.unit = engine().errUnit;
    n.stack = engine().stackSnapshot;
    n.lastMessage = LastExceptionMessage();
    c.errNoted = false;
    return n;
}

void putBackErrorNote(Ctx& c, ErrorNote&& n) {
    c.errNoted = n.noted;
    engine().errPos = std::move(n.pos);
    engine().errUnit = std::move(n.unit);
    engine().stackSnapshot = std::move(n.stack);
    SetLastExceptionMessage(n.lastMessage);
}

QStringList ListStack() {
    Ctx& c = ctx();
    // the error of a call that failed back into a host routine stays the answer until the script
    // goes on (hook or next statement)
    bool held = c.frame && c.frame == c.errHeldFrame && c.frame->cur == c.errHeldAt;
    if (c.frame && !c.errNoted && !held) return liveStack(c);
    return engine().stackSnapshot;
}

QPoint fsPosToPoint(const QString& pos) {
    int k = pos.indexOf(QLatin1Char(':'));
    if (k <= 0) return QPoint(0, 0);
    bool ok1 = false, ok2 = false;
    int row = pos.left(k).trimmed().toInt(&ok1);
    int col = pos.mid(k + 1).trimmed().toInt(&ok2);
    if (!ok1 || !ok2) return QPoint(0, 0);
    return QPoint(col, row);
}

namespace {
Variant& lastExcVar() {
    Variant& v = engine().lastException;
    if (v.IsEmpty()) v = makeExceptionObject(QStringLiteral("Exception"), QString());
    return v;
}
} // namespace

Variant LastException() { return lastExcVar(); }
QString LastExceptionMessage() {
    auto* e = ObjectOf<rtl::Exception>(lastExcVar());
    return e ? e->Message() : QString();
}
void SetLastExceptionMessage(const QString& m) {
    auto* e = ObjectOf<rtl::Exception>(lastExcVar());
    // a raise and its except block set the same text: the second time nothing changes
    if (e && (e->Message() != m || e->Message().isNull() != m.isNull())) e->SetMessage(m);
}

} // namespace fs
