/*
 * Turns the token lists of a program's units into a binary module and reads such a module back.
 * Both write functions pass units through writeUnit, which replaces strings with indices into one
 * shared table, and then call assemble, which puts that table, the macros and a checksummed header
 * in front. The table is complete only after the last unit and macro, so assemble has to come
 * last. readModule checks the header and checksum before it parses the payload, and must mirror
 * the writers field by field.
 */
#include "fsModule.h"

#include <QHash>
#include <cstring>

namespace fs {

namespace {

const char kMagic[4] = {'P', 'F', 'E', '\x1A'};
// Raise this when the layout or the numbering of Tok changes: token kinds are stored as their enum
// values, so a member inserted in the middle would give old modules another meaning.
const uint16_t kVersion = 1;
// Magic 4 bytes, version 2, flags 2, payload size 4, hash 8, a zero field 4.
const int kHeader = 24;
const uint32_t kMaxUnits = 256, kMaxFiles = 1000, kMaxRowCol = 10000000;

uint64_t fnv1a(const char* p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t k = 0; k < n; ++k) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed. The
        // hash is part of the format: another constant or order of steps makes readModule refuse
        // existing modules.
        h ^= uint8_t(p[k]);
        h *= 1099511628211ULL;
    }
    return h;
}

class Writer {
public:
    QByteArray b;
    QHash<QString, uint32_t> strIdx;
    std::vector<QString> strs;
    std::vector<ModuleWritePos> strPos; // where each string was first used
    // Must be set before str() adds a string, since str() reads through it. It points to the
    // caller's position where one was given, so the caller can see how far the writing got.
    ModuleWritePos* reached = nullptr;  // the position being written
    void u8(uint8_t v) { b.append(char(v)); }
    // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC
    // 02, and 0 takes one byte.
    void var(uint64_t v) {
        while (v >= 0x80) {
            u8(uint8_t(v) | 0x80);
            v >>= 7;
        }
        u8(uint8_t(v));
    }
    // Moves the sign to the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3.
    void zig(int64_t v) { var((uint64_t(v) << 1) ^ uint64_t(v >> 63)); }
    void f64(double d) {
        char x[8];
        std::memcpy(x, &d, 8);
        b.append(x, 8);
    }
    uint32_t str(const QString& s) {
        auto it = strIdx.constFind(s);
        if (it != strIdx.constEnd()) return *it;
        uint32_t k = uint32_t(strs.size());
        strs.push_back(s);
        strPos.push_back(*reached);
        strIdx.insert(s, k);
        return k;
    }
};

bool hasText(Tok k) { return k == Tok::Ident || k == Tok::Str || k == Tok::CharCode; }

void writeUnit(Writer& w, QByteArray& body, const Program& p, size_t u) {
    // Has its own byte buffer but starts from the shared string table, which is copied back at the
    // end, so indices run on from unit to unit.
    Writer local;
    local.strIdx = w.strIdx;
    local.strs = w.strs;
    local.strPos = w.strPos;
    local.reached = w.reached;
    const UnitInfo& ui = p.units[u];
    const auto& toks = p.unitTokens[u];
    *w.reached = toks.empty() ? ModuleWritePos{ui.firstFile, 1, 1}
                              : ModuleWritePos{ui.firstFile + toks[0].file, toks[0].row, toks[0].col};
    local.var(local.str(p.unitNames[u]));
    local.var(local.str(p.unitBases[u]));
    local.var(uint64_t(ui.nfiles));
    for (int f = 0; f < ui.nfiles; ++f) local.var(local.str(p.files[size_t(ui.firstFile + f)].name));
    size_t n = toks.size();
    // The closing Eof is not stored; readModule rejects a token of that kind.
    if (n && toks.back().kind == Tok::Eof) --n;
    local.var(n);
    for (size_t k = 0; k < n; ++k) {
        const Token& t = toks[k];
        *w.reached = ModuleWritePos{ui.firstFile + t.file, t.row, t.col};
        local.u8(uint8_t(t.kind));
        local.var(t.file);
        local.var(uint64_t(t.row));
        local.var(uint64_t(t.col));
        // Keywords and punctuation are stored by kind alone. readModule repeats this choice, so
        // both must change together.
        if (hasText(t.kind))
            local.var(local.str(t.text));
        else if (t.kind == Tok::Int)
            local.zig(t.ival);
        else if (t.kind == Tok::Float)
            local.f64(t.fval);
    }
    body.append(local.b);
    w.strIdx = local.strIdx;
    w.strs = local.strs;
    w.strPos = local.strPos;
}

QByteArray assemble(Writer& w, const QByteArray& units, const QStringList& macros, bool unitModule, size_t nunits) {
    // payload: strings, macros, units
    std::vector<uint32_t> macroIdx;
    // Before the table is written, because a macro may add a new string to it.
    for (const QString& m : macros) macroIdx.push_back(w.str(m));
    Writer pay;
    pay.var(w.strs.size());
    for (size_t k = 0; k < w.strs.size(); ++k) {
        *w.reached = w.strPos[k];
        QByteArray u = w.strs[k].toUtf8();
        pay.var(uint64_t(u.size()));
        pay.b.append(u);
    }
    pay.var(macroIdx.size());
    for (uint32_t k : macroIdx) pay.var(k);
    pay.var(nunits);
    pay.b.append(units);
    QByteArray out;
    out.append(kMagic, 4);
    auto put16 = [&](uint16_t v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.append(char((v >> (8 * k)) & 0xFF));
    };
    put16(kVersion);
    put16(unitModule ? 1 : 0);
    put32(uint32_t(pay.b.size()));
    // Covers the payload, not the header.
    uint64_t h = fnv1a(pay.b.constData(), size_t(pay.b.size()));
    put32(uint32_t(h & 0xFFFFFFFF));
    put32(uint32_t(h >> 32));
    put32(0);
    out.append(pay.b);
    return out;
}

class Reader {
public:
    const uint8_t* p;
    const uint8_t* end;
    QString err{};
    bool ok = true;
    bool need(size_t n) {
        // Compares with the bytes left instead of computing p + n, which a huge n from a damaged
        // file could push out of range.
        if (size_t(end - p) < n) {
            ok = false;
            err = QStringLiteral("данные модуля обрываются");
        }
        return ok;
    }
    uint64_t var() {
        uint64_t v = 0;
        // At most ten bytes; a tenth with the high bit set is an error. Failure returns 0, so
        // callers must look at ok.
        for (int shift = 0; shift < 64; shift += 7) {
            if (!need(1)) return 0;
            uint8_t b = *p++;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        err = QStringLiteral("неверно записано число");
        return 0;
    }
    int64_t zig() {
        uint64_t v = var();
        return int64_t(v >> 1) ^ -int64_t(v & 1);
    }
    double f64() {
        double d = 0;
        if (need(8)) {
            std::memcpy(&d, p, 8);
            p += 8;
        }
        return d;
    }
    void fail(const QString& m) {
        // Keeps the first error, since later ones tend to follow from it.
        if (ok) {
            ok = false;
            err = m;
        }
    }
};

} // namespace

uint64_t moduleHash(const QByteArray& bytes) { return fnv1a(bytes.constData(), size_t(bytes.size())); }

QByteArray writeModule(const Program& p, bool unitModule, ModuleWritePos* reached) {
    ModuleWritePos here;
    Writer w;
    w.reached = reached ? reached : &here;
    QByteArray units;
    if (p.units.empty()) return QByteArray();
    // The last unit goes first, then the others in order: A, B, Main are stored as Main, A, B.
    writeUnit(w, units, p, p.units.size() - 1);
    for (size_t u = 0; u + 1 < p.units.size(); ++u) writeUnit(w, units, p, u);
    return assemble(w, units, p.macros, unitModule, p.units.size());
}

QByteArray writeUnitModule(const Program& p, const QString& unitName, ModuleWritePos* reached) {
    ModuleWritePos here;
    // The last unit is not searched. The unit found is followed by those before it; with A, B, C,
    // Main the name "b" gives B, A and a count of 2. An unknown name gives an empty array.
    for (size_t u = 0; u + 1 < p.units.size(); ++u) {
        if (p.unitNames[u].compare(unitName, Qt::CaseInsensitive) != 0) continue;
        Writer w;
        w.reached = reached ? reached : &here;
        QByteArray units;
        writeUnit(w, units, p, u);
        for (size_t k = 0; k < u; ++k) writeUnit(w, units, p, k);
        return assemble(w, units, p.macros, true, u + 1);
    }
    return QByteArray();
}

// Fills out while parsing, so its contents count only when true is returned.
bool readModule(const QByteArray& bytes, ModuleData& out, QString& error) {
    auto bad = [&](const QString& m) {
        error = QStringLiteral("Неверный модуль скрипта: ") + m;
        return false;
    };
    if (bytes.size() < kHeader) return bad(QStringLiteral("файл слишком короткий"));
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (std::memcmp(b, kMagic, 4) != 0) return bad(QStringLiteral("файл не является скомпилированным модулем скрипта"));
    auto get16 = [&](int o) { return uint16_t(b[o] | (b[o + 1] << 8)); };
    auto get32 = [&](int o) {
        return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
    };
    uint16_t ver = get16(4);
    if (ver != kVersion) return bad(QStringLiteral("модуль собран в формате версии %1, которую программа не читает; скомпилируйте "
                                                     "его заново")
                                          .arg(ver));
    uint16_t flags = get16(6);
    if (flags & ~1u) return bad(QStringLiteral("неизвестные признаки модуля"));
    uint32_t size = get32(8);
    if (size_t(size) != size_t(bytes.size()) - kHeader) return bad(QStringLiteral("длина файла не совпадает с записанной в нём (файл обрезан или дописан)"));
    uint64_t h = uint64_t(get32(12)) | (uint64_t(get32(16)) << 32);
    if (fnv1a(bytes.constData() + kHeader, size) != h) return bad(QStringLiteral("не совпадает контрольная сумма (файл повреждён)"));
    if (get32(20) != 0) return bad(QStringLiteral("повреждён заголовок модуля"));
    Reader r{b + kHeader, b + bytes.size()};
    uint64_t nstr = r.var();
    // A string takes at least its length byte, so a larger count is impossible; the test also
    // bounds the reserve.
    if (!r.ok || nstr > size) return bad(QStringLiteral("повреждена таблица строк"));
    std::vector<QString> strs;
    strs.reserve(size_t(nstr));
    for (uint64_t k = 0; k < nstr && r.ok; ++k) {
        uint64_t len = r.var();
        if (!r.ok || !r.need(size_t(len))) return bad(QStringLiteral("повреждена таблица строк"));
        strs.push_back(QString::fromUtf8(reinterpret_cast<const char*>(r.p), qsizetype(len)));
        r.p += len;
    }
    auto str = [&](uint64_t k) -> QString {
        if (k >= strs.size()) {
            r.fail(QStringLiteral("повреждена таблица строк"));
            return QString();
        }
        return strs[size_t(k)];
    };
    uint64_t nmac = r.var();
    if (!r.ok || nmac > strs.size()) return bad(QStringLiteral("повреждён список определений"));
    for (uint64_t k = 0; k < nmac && r.ok; ++k) out.macros << str(r.var());
    uint64_t nunits = r.var();
    if (!r.ok || nunits == 0 || nunits > kMaxUnits) return bad(QStringLiteral("повреждён список модулей"));
    for (uint64_t u = 0; u < nunits && r.ok; ++u) {
        UnitSource us;
        us.name = str(r.var());
        us.base = str(r.var());
        uint64_t nf = r.var();
        if (!r.ok || nf == 0 || nf > kMaxFiles) return bad(QStringLiteral("повреждена таблица файлов"));
        for (uint64_t f = 0; f < nf && r.ok; ++f) us.fileNames.push_back(str(r.var()));
        uint64_t nt = r.var();
        // A token takes at least four bytes (kind, file, row, column), so 40 bytes left allow 10
        // tokens at most.
        if (!r.ok || nt > uint64_t(r.end - r.p) / 4) return bad(QStringLiteral("повреждён код модуля"));
        us.tokens.reserve(size_t(nt) + 1);
        for (uint64_t k = 0; k < nt && r.ok; ++k) {
            if (!r.need(1)) break;
            uint8_t kind = *r.p++;
            if (kind == uint8_t(Tok::Eof) || kind >= uint8_t(Tok::Count_)) {
                r.fail(QStringLiteral("повреждён код модуля"));
                break;
            }
            Token t;
            t.kind = Tok(kind);
            uint64_t file = r.var(), row = r.var(), col = r.var();
            // Also catches a failed read, which yields row or column 0; fail() then keeps the
            // earlier message.
            if (file >= nf || row == 0 || col == 0 || row > kMaxRowCol || col > kMaxRowCol) {
                r.fail(QStringLiteral("повреждён код модуля"));
                break;
            }
            t.file = uint16_t(file);
            t.row = int32_t(row);
            t.col = int32_t(col);
            if (hasText(t.kind))
                t.text = str(r.var());
            else if (isKeywordTok(t.kind))
                t.text = QString::fromLatin1(tokName(t.kind));
            else if (t.kind == Tok::Int)
                t.ival = r.zig();
            else if (t.kind == Tok::Float)
                t.fval = r.f64();
            us.tokens.push_back(std::move(t));
        }
        out.units.push_back(std::move(us));
    }
    // The loops above just stop on an error, so it is reported here.
    if (!r.ok) return bad(r.err);
    if (r.p != r.end) return bad(QStringLiteral("лишние данные в конце файла"));
    out.unitModule = (flags & 1) != 0;
    return true;
}

} // namespace fs
