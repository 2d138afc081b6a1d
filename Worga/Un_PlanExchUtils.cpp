/*
 * Helpers for plan exchange: listing and naming files, Base64 conversion, planning terms from the
 * server, CSV records and server error texts. The functions keep no state of their own between
 * calls; results go back by value or into lists the caller owns. CSV work is layered:
 * CorrectCSVList walks a list of lines, has LoadCSV read one record at a time and moves on by the
 * number of extra lines it reports. File access errors, a missing DeltaList and a failed GUID end
 * in exceptions, while a server reply that is not XML simply gives no terms.
 */
#include "Worga/Un_PlanExchUtils.h"

#include "QimLib/Kandri.h"
#include "Worga/CompressionUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace worga {

namespace {
// The platform's quoted-string extraction: the text between the opening
// quote and its closing quote, a doubled quote standing for one; without a
// closing quote the last character is dropped.
QString extractQuoted(const QString& s, QChar quote) {
    QString out;
    // Index 0 is the opening quote, which the caller has already seen, so the scan starts at 1.
    // With " as the quote, "a""b"x gives a"b; what follows the closing quote is not returned.
    qsizetype i = 1;
    for (; i < s.size(); ++i) {
        if (s.at(i) == quote) {
            if (i + 1 < s.size() && s.at(i + 1) == quote) {
                out += quote;
                ++i;
                continue;
            }
            return out;
        }
        out += s.at(i);
    }
    return out; // a quote that never closes: the text up to the end of the field, all of it
}

void ioError(const QFile& f) { throw rtl::EInOutError(QStringLiteral("%1: %2").arg(f.fileName(), f.errorString())); }
} // namespace

QString GetFiles(const QString& SourceDir) {
    QString dir = SourceDir;
    // An empty SourceDir gets no separator, so the files of the current folder come back as bare
    // names instead of looking like paths from the root.
    if (!dir.isEmpty() && !dir.endsWith(u'/') && !dir.endsWith(u'\\')) dir += u'/';
    rtl::TStringList list;
    const QFileInfoList entries = QDir(SourceDir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& e : entries) {
        if (e.fileName().isEmpty() || e.isDir()) continue;
        list.Add(dir + e.fileName());
    }
    return list.CommaText();
}

QString BoolTo01Str(bool B) { return B ? QStringLiteral("1") : QStringLiteral("0"); }

QString GetUniqueFileName(const QString& AFileName) {
    if (!QFileInfo::exists(AFileName)) return AFileName;
    const qsizetype slash = std::max(AFileName.lastIndexOf(u'/'), AFileName.lastIndexOf(u'\\'));
    const QString folder = AFileName.left(slash + 1);
    const QString name = AFileName.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot >= 0 ? name.left(dot) : name;
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    // The number goes before the last extension only: if dir/a.tar.gz exists, the first candidate
    // is dir/a.tar1.gz.
    for (int n = 1;; ++n) {
        const QString candidate = folder + base + QString::number(n) + ext;
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

int GetTermsByYear(int TermKind, int Year, TTermList& List) {
    // every value is bound (the budget id is a session value)
    const QString reply = qimlib::RunQuery(
        QStringLiteral("select caption, term_start, term, term_kind from planterm where budget_id=? and extract "
                       "(year from term_start)=? and term_kind=?"),
        rtl::VarArrayOf({rtl::Variant(qimlib::Budget_Id), rtl::Variant(Year), rtl::Variant(TermKind)}));
    xmldom::Document doc;
    // A reply that does not parse counts as no terms, and List stays as it was.
    if (!doc.loadXML(reply)) return 0;
    int added = 0;
    for (xmldom::Node row = doc.documentElement().firstChild(); row; row = row.nextSibling()) {
        if (row.nodeType() != xmldom::NODE_ELEMENT) continue;
        auto t = std::make_unique<TTermRec>();
        t->Caption = row.getAttribute(QStringLiteral("CAPTION"));
        t->Start = qimlib::XMLToDateTime(row.getAttribute(QStringLiteral("TERM_START")));
        t->Term = rtl::StrToInt(row.getAttribute(QStringLiteral("TERM")));
        t->Term_Kind = rtl::StrToInt(row.getAttribute(QStringLiteral("TERM_KIND")));
        t->Utilize = true;
        // The record joins List only when all its fields are converted; if a conversion throws,
        // unique_ptr frees this one, and the rows appended before it stay in List.
        List.push_back(std::move(t));
        ++added;
    }
    return added;
}

int LoadCSV(const rtl::TStringList& SourceList, rtl::TStringList& List, int SrcIndex, QChar QuoteChar,
            QChar Delimiter) {
    List.Clear();
    int extra = 0;
    bool quoted = false;
    QString field;
    // Only a field whose first character is the quote is unquoted. When the extraction is empty
    // the raw text is kept, so a field of just two quotes stays as those two quotes.
    auto endField = [&] {
        QString value = field;
        if (field.startsWith(QuoteChar)) {
            const QString inner = extractQuoted(field, QuoteChar);
            if (!inner.isEmpty()) value = inner;
        }
        List.Add(value);
        field.clear();
    };
    for (int line = SrcIndex; line < SourceList.Count(); ++line) {
        for (QChar c : SourceList.Strings(line)) {
            // A doubled quote flips the flag twice and so changes nothing. The quotes themselves
            // stay in the field, because endField needs them to recognise a quoted value.
            if (c == QuoteChar) quoted = !quoted;
            if (quoted || c != Delimiter)
                field += c;
            else
                endField();
        }
        if (!quoted) {
            endField();
            return extra;
        }
        // The parts of a field that spans lines are joined with nothing between them. The count
        // rises only if a next line exists, so SrcIndex plus the result stays within the list.
        if (line + 1 < SourceList.Count()) ++extra; // the record goes on in the next line
    }
    if (quoted) endField(); // the lines ran out inside quotes
    return extra;
}

void CorrectCSVList(rtl::TStringList& CSVSourceList, QChar QuoteChar, QChar Delimiter, rtl::TStringList* DeltaList) {
    if (!DeltaList) throw rtl::Exception(QStringLiteral("Необходимо указать DeltaList"));
    DeltaList->Clear();
    rtl::TStringList lines, fields;
    int total = 0, k = 0;
    for (int i = 0; i < CSVSourceList.Count();) {
        const int extra = LoadCSV(CSVSourceList, fields, i, QuoteChar, Delimiter);
        lines.Add(fields.CommaText());
        ++k;
        total += extra;
        // If the second of three records spans two lines, DeltaList gets "2=1" and "3=1": k plus
        // the total is the source line, counted from 1, on which record k ends.
        if (total > 0) DeltaList->Add(QStringLiteral("%1=%2").arg(k).arg(total));
        i += extra + 1;
    }
    // The source is replaced only after the loop, since LoadCSV reads from it on each pass.
    CSVSourceList.Assign(lines);
}

QString CreateGUID() {
    const QUuid id = QUuid::createUuid();
    if (id.isNull()) throw rtl::Exception(QStringLiteral("GUID creation failed!"));
    return id.toString(QUuid::WithBraces).toUpper();
}

TSpecialServerExceptionTypes ProcessSpecialServerException(const QString& ErrorMsg, xmldom::Node& ErrorXML) {
    bool ok = false;
    const int code = ErrorMsg.left(4).toInt(&ok);
    TSpecialServerExceptionTypes kind = sseUnknown;
    if (ok && code == 3020) kind = sseRefValueNotExists;
    if (ok && code == 3048) kind = sseNameFieldsValuesNotExists;
    if (ok && code == 3054) kind = sseRecordAlreadyExists;
    // Unrecognised texts leave here before ErrorXML is touched. A text such as 3054<a/> goes on,
    // and its element a becomes ErrorXML.
    if (kind == sseUnknown) return kind;
    xmldom::Document doc;
    if (!doc.loadXML(ErrorMsg.mid(4)) || doc.documentElement().isNull()) {
        ErrorXML = xmldom::Node();
        return sseUnknown;
    }
    ErrorXML = doc.documentElement();
    return kind;
}

QString EncodeFileToBase64(const QString& FileName) {
    rtl::TReadFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) ioError(f); // read-only files can be encoded too
    const QByteArray bytes = f.readAll();
    // readAll returns whatever it got before an error, so the error state must be checked or a
    // partial file would be encoded.
    if (f.error() != QFileDevice::NoError) ioError(f);
    return Base64Encode(bytes);
}

void DecodeBase64ToFile(const QString& FileName, const QString& Base64String) {
    // Decoding comes before any file access, so an exception from it leaves an existing file as it
    // was.
    const QByteArray bytes = Base64Decode(Base64String);
    rtl::WriteFileAtomic(FileName, bytes);
}

} // namespace worga
