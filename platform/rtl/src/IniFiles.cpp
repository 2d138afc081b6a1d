/*
 * Turns ini text into sections and keys and back. The typed getters and setters convert numbers,
 * dates and bytes to strings and go through ReadString and WriteString. TMemIniFile parses the
 * file once into head lines and sections that keep the raw text of their lines, so what was not
 * changed goes out as it was read, and the disk is written when UpdateFile or SaveToFile is
 * called. TIniFile reloads before it reads or edits and saves after a change. FEncoding, set by
 * the load, decides how a save encodes and which characters CheckWrite lets through.
 */
#include "rtl/IniFiles.h"

#include "rtl/CodePage.h"
#include "rtl/FileWrite.h"
#include "rtl/SysUtils.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {
// Section and key names match without regard to case. Blanks are not handled here, so callers trim
// the wanted name first.
bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The platform's profile reader drops one pair of quotes around a value.
QString unquote(const QString& v) {
    // The length test keeps a lone quote from serving as both ends: "" becomes empty, while a
    // single " stays as it is.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}
// The form a value is kept in the file: in quotes when the reader would drop its blanks or its
// own quotes.
QString quoted(const QString& v) {
    // front() and back() below need at least one character.
    if (v.isEmpty()) return v;
    const bool blanks = v.front().isSpace() || v.back().isSpace();
    // A value 'x' is stored as "'x'": unquote takes off one pair, so the reader gets 'x' back with
    // its own quotes.
    if (blanks || unquote(v) != v) return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}
QString visible(QChar c) { return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper(); }
// A file written by a program of the platform's wide profile functions: UTF-16 with its byte
// order mark. Read and written back so, never as 8-bit text over its bytes.
constexpr int kUtf16Le = 100, kUtf16Be = 101;
// The result is kept in FEncoding, the same int that holds TextFileEncoding values, so that enum
// must stay clear of 100 and 101. Zero means no mark was found.
int utf16Of(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) return kUtf16Le;
    if (bytes.startsWith("\xFE\xFF")) return kUtf16Be;
    return 0;
}
// Whatever is not kUtf16Le counts as big endian, so call it with one of the two kinds, not with
// the 0 of utf16Of.
QStringConverter::Encoding utf16Encoding(int kind) {
    return kind == kUtf16Le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
}
// A break inside a value would split its line in the file: "a" followed by a line feed and "[b]"
// would be read back as a value and a new section.
bool hasLineBreak(const QString& s) {
    for (const QChar c : s)
        if (c == u'\r' || c == u'\n' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029) || c == u'\0')
            return true;
    return false;
}
} // namespace

// ---- TCustomIniFile ---------------------------------------------------------------------------

TCustomIniFile::TCustomIniFile(const QString& fileName) : FFileName(fileName) {}
TCustomIniFile::~TCustomIniFile() = default;

// Values come without their quotes. A key that stands twice is listed twice, both times with the
// first one's value, since ReadString finds the first. In a TIniFile the file is loaded once for
// the names and once more per key.
QStringList TCustomIniFile::ReadSectionValues(const QString& section) {
    QStringList out;
    for (const QString& key : ReadSection(section)) out << key + QLatin1Char('=') + ReadString(section, key, QString());
    return out;
}

int TCustomIniFile::ReadInteger(const QString& section, const QString& ident, int def) {
    QString s = ReadString(section, ident, QString());
    // 0x1F becomes $1F, the Pascal form of a hexadecimal number. A bare "0x" has no digits and is
    // passed on unchanged.
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) s = QLatin1Char('$') + s.mid(2);
    return StrToIntDef(s, def);
}

void TCustomIniFile::WriteInteger(const QString& section, const QString& ident, int value) {
    WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const QString& section, const QString& ident, bool def) {
    // The default travels as 1 or 0, and a stored number other than 0 is true, so 2 reads as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString& section, const QString& ident, bool value) {
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

namespace {
// Shared by the three date getters, which differ in the parser they pass. A missing key, an empty
// value and text the parser refuses all give def.
template <class Try>
TDateTime readDate(TCustomIniFile& ini, const QString& section, const QString& ident, TDateTime def, Try tryRead) {
    const QString s = ini.ReadString(section, ident, QString());
    TDateTime v;
    return !s.isEmpty() && tryRead(s, v) ? v : def;
}
} // namespace

TDateTime TCustomIniFile::ReadDate(const QString& section, const QString& ident, TDateTime def) {
    return readDate(*this, section, ident, def, [](const QString& s, TDateTime& v) { return TryStrToDate(s, v); });
}
TDateTime TCustomIniFile::ReadDateTime(const QString& section, const QString& ident, TDateTime def) {
    return readDate(*this, section, ident, def, [](const QString& s, TDateTime& v) { return TryStrToDateTime(s, v); });
}
TDateTime TCustomIniFile::ReadTime(const QString& section, const QString& ident, TDateTime def) {
    return readDate(*this, section, ident, def, [](const QString& s, TDateTime& v) { return TryStrToTime(s, v); });
}

double TCustomIniFile::ReadFloat(const QString& section, const QString& ident, double def) {
    const QString s = ReadString(section, ident, QString());
    // Left unset on purpose: it is read only after TryStrToFloat has succeeded.
    double v;
    return !s.isEmpty() && TryStrToFloat(s, v) ? v : def;
}

// No format is passed here or in ReadDate, so both depend on the default settings of the
// conversion functions.
void TCustomIniFile::WriteDate(const QString& section, const QString& ident, TDateTime value) {
    WriteString(section, ident, DateToStr(value));
}
void TCustomIniFile::WriteDateTime(const QString& section, const QString& ident, TDateTime value) {
    WriteString(section, ident, DateTimeToStr(value));
}
void TCustomIniFile::WriteTime(const QString& section, const QString& ident, TDateTime value) {
    WriteString(section, ident, TimeToStr(value));
}
void TCustomIniFile::WriteFloat(const QString& section, const QString& ident, double value) {
    WriteString(section, ident, FloatToStr(value));
}

// Takes two hex digits per byte and stops at the first pair that is not hex, keeping the bytes
// before it: "0AFFZ1" gives 0A FF. An odd last digit is ignored, and a missing key gives an empty
// array.
QByteArray TCustomIniFile::ReadBinary(const QString& section, const QString& ident) {
    const QString s = ReadString(section, ident, QString());
    QByteArray out;
    auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        // The casts keep the returns of one type, which the lambda's deduced result needs.
        if (u >= u'0' && u <= u'9') return int(u - u'0');
        if (u >= u'A' && u <= u'F') return int(u - u'A' + 10);
        if (u >= u'a' && u <= u'f') return int(u - u'a' + 10);
        return -1;
    };
    for (qsizetype i = 0; i + 1 < s.size(); i += 2) {
        const int hi = hex(s[i]), lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.append(char(hi * 16 + lo));
    }
    return out;
}

void TCustomIniFile::WriteBinary(const QString& section, const QString& ident, const QByteArray& value) {
    WriteString(section, ident, QString::fromLatin1(value.toHex().toUpper()));
}

// A section whose header stands in the file without keys counts as absent here, though
// ReadSections lists it.
bool TCustomIniFile::SectionExists(const QString& section) { return !ReadSection(section).isEmpty(); }

bool TCustomIniFile::ValueExists(const QString& section, const QString& ident) {
    for (const QString& k : ReadSection(section))
        if (sameName(k, ident.trimmed())) return true;
    return false;
}

// ---- TMemIniFile ------------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const QString& fileName) : TCustomIniFile(fileName) { LoadFromFile(); }

// The old contents go first, so a missing or unreadable file leaves an empty document in
// Windows-1251, not the previous one. No error is raised for it.
void TMemIniFile::LoadFromFile() {
    FHead.clear();
    FSections.clear();
    FEncoding = int(TextFileEncoding::Cp1251);
    // Without a name the object works as an empty document in memory.
    if (FFileName.isEmpty()) return;
    // Only a regular file is read: a pipe planted at the name would hold
    // the read for ever, a device has no end. Anything else reads as a
    // missing file; a write there is refused by the writer.
    const int fd = OpenForReading(FFileName);
    if (fd < 0) return;
    struct stat st {};
    // The open descriptor is checked, not the name, so the file tested is the very one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    QFile f;
    // From a successful open on, f owns the descriptor and closes it; until then the early exits
    // close it by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const QByteArray bytes = f.readAll();
    if (const int wide = utf16Of(bytes)) {
        QStringDecoder decode(utf16Encoding(wide), QStringDecoder::Flag::Stateless);
        // The two bytes of the mark are cut off. Left in, they would become a character before the
        // first "[", and that header would not be recognised.
        SetText(decode(QByteArrayView(bytes).sliced(2)));
        FEncoding = wide;
        return;
    }
    TextFileEncoding found = TextFileEncoding::Cp1251;
    const QString text = DecodeTextFile(bytes, &found);
    SetText(text);
    // Remembered so that a save writes the file back in the encoding it came in.
    FEncoding = int(found);
}

// WriteString calls this before it touches the lists, so a refused write leaves the document
// unchanged.
void TMemIniFile::CheckWrite(const QString& section, const QString& ident, const QString& value) const {
    // The lambda always throws, so a check further down can rely on those above it having passed.
    const auto refuse = [this](const QString& why) {
        throw EIniFileException(QStringLiteral("Файл %1: %2").arg(FFileName, why));
    };
    if (hasLineBreak(section) || hasLineBreak(ident) || hasLineBreak(value))
        refuse(QStringLiteral("перевод строки в имени раздела, ключа или в значении не записывается (раздел "
                              "\"%1\", ключ \"%2\")")
                   .arg(section.left(64), ident.left(64)));
    // The name is tested as it will be stored, without outer blanks. A key "a=b" would be read
    // back as key "a", and one starting with ";" as a comment.
    const QString key = ident.trimmed();
    if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char('[')) ||
        key.startsWith(QLatin1Char(';')))
        refuse(QStringLiteral("недопустимое имя ключа \"%1\" (пустое, со знаком \"=\" или начинается с \"[\" "
                              "или \";\")")
                   .arg(ident));
    if (section.contains(QLatin1Char(']')))
        refuse(QStringLiteral("недопустимое имя раздела \"%1\" (содержит \"]\")").arg(section));
    if (TextFileEncoding(FEncoding) == TextFileEncoding::Cp1251)
        for (const QString* s : {&section, &ident, &value}) {
            // The text is converted to Windows-1251 and back. The first character that returns
            // changed, or not at all because the result is shorter, is named in the message.
            const QString back = Cp1251ToString(StringToCp1251(*s));
            for (qsizetype i = 0; i < s->size(); ++i)
                if (i >= back.size() || back[i] != s->at(i))
                    refuse(QStringLiteral("символ %1 (\"%2\") отсутствует в кодировке Windows-1251 файла")
                               .arg(visible(s->at(i)), QString(s->at(i))));
        }
}

void TMemIniFile::SetText(const QString& text) {
    FHead.clear();
    FSections.clear();
    QString t = text;
    // Pairs are replaced before lone carriage returns; the other way round, CR LF would count as
    // two line breaks.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    // Text that ends in a line break splits into one empty piece too many. Kept, it would add a
    // blank line at each load and save.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    // Points at the list that takes the next line. It is set again after each new section, so a
    // pointer from before FSections grew is not used.
    std::vector<Line>* target = &FHead;
    for (const QString& raw : lines) {
        const QString s = raw.trimmed();
        // "[ Main ]" is stored as "Main" with its raw text beside it. Repeated headers stay
        // separate sections.
        if (s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'))) {
            FSections.push_back({s.mid(1, s.size() - 2).trimmed(), {}, raw});
            target = &FSections.back().lines;
            continue;
        }
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        // Blank lines, comments, lines without a name before "=" and those ahead of the first
        // section get an empty key, which marks them as text to carry along. "a = b = c" splits at
        // the first "=" into "a" and "b = c".
        if (s.isEmpty() || s.startsWith(QLatin1Char(';')) || eq <= 0 || target == &FHead)
            target->push_back({QString(), QString(), raw});
        else
            target->push_back({s.left(eq).trimmed(), s.mid(eq + 1).trimmed(), raw});
    }
}

QString TMemIniFile::Text() const {
    QString out;
    auto put = [&out](const std::vector<Line>& lines) {
        // A null raw marks a line that was added or changed and is built from key and value. A
        // line without a key has just its raw text.
        for (const Line& l : lines)
            out += (l.key.isEmpty() || !l.raw.isNull() ? l.raw : l.key + QLatin1Char('=') + l.value) + "\r\n";
    };
    put(FHead);
    for (const Section& s : FSections) {
        out += (s.raw.isNull() ? QLatin1Char('[') + s.name + QLatin1Char(']') : s.raw) + "\r\n";
        put(s.lines);
    }
    return out;
}

void TMemIniFile::SaveToFile() const {
    // Failures of the writer or the encoder leave as EIniFileException with the same message, so
    // callers have one type to catch.
    try {
        if (FEncoding == kUtf16Le || FEncoding == kUtf16Be) {
            // WriteBom puts back the mark that the load cut off.
            QStringEncoder encode(utf16Encoding(FEncoding), QStringEncoder::Flag::WriteBom);
            WriteFileAtomic(FFileName, QByteArray(encode(Text())));
            return;
        }
        WriteFileAtomic(FFileName, EncodeTextFile(Text(), TextFileEncoding(FEncoding)));
    } catch (const Exception& e) { throw EIniFileException(e.Message()); }
}

// Names are kept without the blanks at their ends (as the file reads them back), so they are
// looked up so too: " K " written twice is one key, not a second line hidden behind the first.
TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) {
    const QString wanted = name.trimmed();
    // The first of several sections with the same name wins. The pointer holds until FSections is
    // next changed.
    for (Section& s : FSections)
        if (sameName(s.name, wanted)) return &s;
    return nullptr;
}

TMemIniFile::Line* TMemIniFile::FindKey(Section& s, const QString& ident) {
    const QString wanted = ident.trimmed();
    // Lines without a key are passed over, so an empty name cannot match a comment.
    for (Line& l : s.lines)
        if (!l.key.isEmpty() && sameName(l.key, wanted)) return &l;
    return nullptr;
}

QString TMemIniFile::ReadString(const QString& section, const QString& ident, const QString& def) {
    Section* s = FindSection(section);
    Line* l = s ? FindKey(*s, ident) : nullptr;
    // The default stands for a missing key only: "K=" gives an empty string.
    return l ? unquote(l->value) : def;
}

void TMemIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
    CheckWrite(section, ident, value);
    const QString kept = quoted(value);
    Section* s = FindSection(section);
    if (!s) {
        // The null raw makes Text build the header from the name.
        FSections.push_back({section.trimmed(), {}, QString()});
        s = &FSections.back();
    }
    // With "K = 5" in the file, writing 5 leaves the line alone, while writing 6 turns it into
    // "K=6". The key keeps the spelling it has in the file.
    if (Line* l = FindKey(*s, ident)) {
        if (l->value != kept) l->raw = QString(); // the line is written anew; an unchanged one stays as read
        l->value = kept;
        return;
    }
    // a new key goes after the section's last key, before trailing blank lines and comments
    auto at = s->lines.end();
    while (at != s->lines.begin() && (at - 1)->key.isEmpty()) --at;
    // For a key, a blank line and a comment, the new key lands at index 1. A section without keys
    // gets it at the very front.
    s->lines.insert(at, Line{ident.trimmed(), kept, QString()});
}

QStringList TMemIniFile::ReadSection(const QString& section) {
    QStringList out;
    if (Section* s = FindSection(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty()) out << l.key;
    return out;
}

QStringList TMemIniFile::ReadSections() {
    QStringList out;
    for (const Section& s : FSections) out << s.name;
    return out;
}

void TMemIniFile::EraseSection(const QString& section) {
    // Removes every section of that name; with just the first gone, FindSection would bring up the
    // next one and its old values.
    std::erase_if(FSections, [&](const Section& s) { return sameName(s.name, section.trimmed()); });
}

void TMemIniFile::DeleteKey(const QString& section, const QString& ident) {
    // Repeated lines of the key go together, for the same reason, but only within the first
    // section of that name.
    if (Section* s = FindSection(section))
        std::erase_if(s->lines, [&](const Line& l) { return !l.key.isEmpty() && sameName(l.key, ident.trimmed()); });
}

void TMemIniFile::UpdateFile() { SaveToFile(); }

// The file name and encoding stay, so a later save writes to the same file in the same encoding.
void TMemIniFile::Clear() {
    FHead.clear();
    FSections.clear();
}

// Without reload the contents and encoding are kept and the next save goes to the new name. With
// it, unsaved changes are lost.
void TMemIniFile::Rename(const QString& fileName, bool reload) {
    FFileName = fileName;
    if (reload) LoadFromFile();
}

// ---- TIniFile ---------------------------------------------------------------------------------

TIniFile::TIniFile(const QString& fileName) : TMemIniFile(fileName) {}

void TIniFile::Reload() { LoadFromFile(); }

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& def) {
    Reload();
    Section* s = FindSection(section);
    Line* l = s ? FindKey(*s, ident) : nullptr;
    return l ? unquote(l->value) : def;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
    // Comes before the write so that the check uses the file's present encoding and the save
    // carries its present contents.
    Reload();
    TMemIniFile::WriteString(section, ident, value);
    SaveToFile();
}

QStringList TIniFile::ReadSection(const QString& section) {
    Reload();
    return TMemIniFile::ReadSection(section);
}

QStringList TIniFile::ReadSections() {
    Reload();
    return TMemIniFile::ReadSections();
}

void TIniFile::EraseSection(const QString& section) {
    Reload();
    // The count shows whether something was removed; a section that is not there does not cause
    // the file to be rewritten.
    const size_t before = FSections.size();
    TMemIniFile::EraseSection(section);
    if (FSections.size() != before) SaveToFile();
}

void TIniFile::DeleteKey(const QString& section, const QString& ident) {
    Reload();
    // The calls name TMemIniFile because this class's own ReadSection reloads, which after the
    // deletion would bring the key back before it is saved.
    const QStringList before = TMemIniFile::ReadSection(section);
    TMemIniFile::DeleteKey(section, ident);
    if (TMemIniFile::ReadSection(section).size() != before.size()) SaveToFile();
}

// Nothing is left to do: WriteString, EraseSection and DeleteKey have already saved.
void TIniFile::UpdateFile() {}

} // namespace rtl
