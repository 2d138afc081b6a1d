// The XML data packet of the client dataset:
//   <?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>
//   <FIELD attrname="ID" fieldtype="string" WIDTH="15"/>...</FIELDS><PARAMS/></METADATA>
//   <ROWDATA><ROW ID="1" .../>...</ROWDATA></DATAPACKET>
// A Null value is an absent attribute. Dates are "yyyymmdd", date-times
// "yyyymmddThh:nn:sszzz", numbers use the full stop.
#include "cds/ClientDataSet.h"

#include "cds/DataColumn.h"
#include "rtl/DateUtils.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cmath>

namespace cds {

namespace {

// Writes the client dataset as an XML packet and reads such a packet back. On the way out the
// field list comes first, then the view's rows are inserted before the closing tags, each value
// turned to text by its column's storage kind. On the way in one XML reader passes over the
// structure and then the rows, which fill a scratch dataset; its columns are moved into the real
// one when everything has parsed. The text helpers and the parsers mirror each other, so a change
// of format has to be made on both sides.
struct PacketType {
    const char* name;
    const char* subtype;
};

// The subtype separates types that share a packet name: an i4 with "Autoinc" is ftAutoInc, without
// it ftInteger, and an r8 with "Money" is ftCurrency. TypeOfPacket undoes this mapping, so a new
// entry belongs in both.
PacketType PacketTypeOf(TFieldType t) {
    switch (t) {
    case ftString:
        return {"string", nullptr};
    case ftWideString:
        return {"string.uni", nullptr};
    case ftSmallint:
        return {"i2", nullptr};
    case ftInteger:
        return {"i4", nullptr};
    case ftWord:
        return {"ui2", nullptr};
    case ftAutoInc:
        return {"i4", "Autoinc"};
    case ftLargeint:
        return {"i8", nullptr};
    case ftBoolean:
        return {"boolean", nullptr};
    case ftFloat:
        return {"r8", nullptr};
    case ftCurrency:
        return {"r8", "Money"};
    case ftBCD:
        return {"fixed", nullptr};
    case ftDate:
        return {"date", nullptr};
    case ftTime:
        return {"time", nullptr};
    case ftDateTime:
        return {"dateTime", nullptr};
    case ftMemo:
        return {"bin.hex", "Text"};
    default:
        return {"string", nullptr};
    }
}

// Accepts more names than PacketTypeOf writes. A ui4 goes to ftLargeint because its top value
// 4294967295 does not fit a signed 32-bit integer. The name is lowered first, which is why
// "dateTime" is compared as "datetime". An unknown name gives false and leaves out unset.
bool TypeOfPacket(const QString& type, const QString& subtype, TFieldType& out) {
    const QString t = type.toLower();
    if (t == QLatin1String("string"))
        out = ftString;
    else if (t == QLatin1String("string.uni"))
        out = ftWideString;
    else if (t == QLatin1String("i2"))
        out = ftSmallint;
    else if (t == QLatin1String("i4"))
        out = subtype.compare(QLatin1String("Autoinc"), Qt::CaseInsensitive) == 0 ? ftAutoInc : ftInteger;
    else if (t == QLatin1String("ui2") || t == QLatin1String("i1") || t == QLatin1String("ui1"))
        out = ftWord;
    else if (t == QLatin1String("i8") || t == QLatin1String("ui4"))
        out = ftLargeint;
    else if (t == QLatin1String("boolean"))
        out = ftBoolean;
    else if (t == QLatin1String("r8") || t == QLatin1String("r4"))
        out = subtype.compare(QLatin1String("Money"), Qt::CaseInsensitive) == 0 ? ftCurrency : ftFloat;
    else if (t == QLatin1String("fixed") || t == QLatin1String("fixedfmt"))
        out = ftBCD;
    else if (t == QLatin1String("date"))
        out = ftDate;
    else if (t == QLatin1String("time"))
        out = ftTime;
    else if (t == QLatin1String("datetime") || t == QLatin1String("sqldatetime"))
        out = ftDateTime;
    else if (t == QLatin1String("bin.hex"))
        out = ftMemo;
    else
        return false;
    return true;
}

// Line breaks and tabs become character references because an XML parser turns the raw characters
// inside an attribute value into spaces. Working character by character keeps the ampersands it
// adds from being escaped again.
void Escape(QString& out, QStringView s) {
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\n':
            out += QLatin1String("&#10;");
            break;
        case u'\r':
            out += QLatin1String("&#13;");
            break;
        case u'\t':
            out += QLatin1String("&#9;");
            break;
        default:
            out += c;
        }
    }
}

QString TwoDigits(int v) { return QString::number(v).rightJustified(2, u'0'); }

// Padding keeps the text at eight characters for four-digit years, the length by which
// ParseDatePart recognises this form.
QString DateText(double d) {
    rtl::Word y, m, day;
    rtl::DecodeDate(d, y, m, day);
    return QString::number(y).rightJustified(4, u'0') + TwoDigits(m) + TwoDigits(day);
}

// The milliseconds follow the seconds with no separator: 9:05:07 and 40 ms gives "09:05:07040".
QString TimeText(double d) {
    rtl::Word h, n, s, ms;
    rtl::DecodeTime(d, h, n, s, ms);
    return TwoDigits(h) + u':' + TwoDigits(n) + u':' + TwoDigits(s) + QString::number(ms).rightJustified(3, u'0');
}

// raw counts ten-thousandths. For -12500 the whole part is 1 and the rest 2500, which loses its
// trailing zeros, so the text is "-1.25"; a whole amount gets no decimal point.
QString CurrText(int64_t raw) {
    const bool neg = raw < 0;
    // Negating as unsigned also works for the lowest int64_t, whose positive counterpart does not
    // exist as a signed value.
    const uint64_t a = neg ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
    QString s = QString::number(a / 10000);
    uint64_t frac = a % 10000;
    if (frac) {
        QString f = QString::number(frac).rightJustified(4, u'0');
        while (f.endsWith(u'0')) f.chop(1);
        s += u'.' + f;
    }
    return neg ? u'-' + s : s;
}

// Reads an amount into ten-thousandths without going through a double, so no binary rounding
// creeps in. Outer blanks, one sign and either a full stop or a comma are accepted, but no
// thousands separators. raw is written on success only.
bool ParseCurr(QStringView s, int64_t& raw) {
    s = s.trimmed();
    bool neg = false;
    if (!s.isEmpty() && (s[0] == u'-' || s[0] == u'+')) {
        neg = s[0] == u'-';
        s = s.mid(1);
    }
    if (s.isEmpty()) return false;
    __int128 whole = 0;
    int fracDigits = 0;
    int64_t frac = 0;
    bool dot = false, any = false;
    bool roundUp = false;
    for (QChar c : s) {
        if (c == u'.' || c == u',') {
            if (dot) return false;
            dot = true;
            continue;
        }
        // isDigit is also true for digits of other scripts, for which subtracting '0' would give
        // nonsense, hence the limit to ASCII.
        if (!c.isDigit() || c.unicode() > 127) return false;
        any = true;
        const int d = c.unicode() - u'0';
        if (!dot) {
            whole = whole * 10 + d;
            // This is INT64_MAX / 10000. Stopping here also keeps a very long run of digits from
            // overflowing whole.
            if (whole > __int128(922337203685477)) return false;
        } else if (fracDigits < 4) {
            frac = frac * 10 + d;
            ++fracDigits;
        } else if (fracDigits == 4) {
            // The fifth decimal alone decides the rounding, and later ones are checked as digits
            // but otherwise ignored. "1.23456" has frac 2345 and a 6 next, so raw becomes 12346.
            roundUp = d >= 5;
            ++fracDigits;
        }
    }
    // Refuses text such as "." or "-." that has no digit at all.
    if (!any) return false;
    // Brings short fractions to four places: "1.5" has frac 5, which becomes 5000, so raw is
    // 15000.
    while (fracDigits < 4) {
        frac *= 10;
        ++fracDigits;
    }
    __int128 v = whole * 10000 + frac + (roundUp ? 1 : 0);
    // The whole part may have passed its limit while fraction and rounding push the total over.
    // The test is on the magnitude, so the negation below cannot overflow.
    if (v > __int128(INT64_MAX)) return false;
    raw = neg ? -int64_t(v) : int64_t(v);
    return true;
}

// The length picks the form: 8 characters for the compact one, 10 with dashes for the other. out
// keeps its value on failure.
bool ParseDatePart(QStringView s, double& out) {
    // yyyymmdd or yyyy-mm-dd
    int y, m, d;
    bool ok1, ok2, ok3;
    if (s.size() == 8) {
        y = s.mid(0, 4).toInt(&ok1);
        m = s.mid(4, 2).toInt(&ok2);
        d = s.mid(6, 2).toInt(&ok3);
    } else if (s.size() == 10 && s[4] == u'-' && s[7] == u'-') {
        y = s.mid(0, 4).toInt(&ok1);
        m = s.mid(5, 2).toInt(&ok2);
        d = s.mid(8, 2).toInt(&ok3);
    } else {
        return false;
    }
    rtl::TDateTime v;
    if (!ok1 || !ok2 || !ok3 || !rtl::TryEncodeDate(y, m, d, v)) return false;
    out = v;
    return true;
}

// Hours, minutes and seconds need two digits each, since they are cut out by position. out is set
// on success only.
bool ParseTimePart(QStringView s, double& out) {
    // hh:nn:ss[zzz] or hh:nn:ss[.zzz]
    if (s.size() < 8 || s[2] != u':' || s[5] != u':') return false;
    bool ok1, ok2, ok3, ok4 = true;
    const int h = s.mid(0, 2).toInt(&ok1);
    const int n = s.mid(3, 2).toInt(&ok2);
    const int sec = s.mid(6, 2).toInt(&ok3);
    int ms = 0;
    QStringView rest = s.mid(8);
    if (!rest.isEmpty() && rest[0] == u'.') rest = rest.mid(1);
    if (!rest.isEmpty()) {
        // The digits are a decimal fraction of a second, so they are padded on the right: ".5"
        // becomes "500", that is 500 ms. Anything past the third digit is dropped unread.
        QString digits = rest.left(3).toString();
        while (digits.size() < 3) digits += u'0';
        ms = digits.toInt(&ok4);
    }
    rtl::TDateTime t;
    if (!ok1 || !ok2 || !ok3 || !ok4 || !rtl::TryEncodeTime(h, n, sec, ms, t)) return false;
    out = t;
    return true;
}

} // namespace

QString TClientDataSet::EmptyDataPacket() const {
    QString out =
        QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    auto addField = [&out](const QString& name, TFieldType type, int size, bool required) {
        const PacketType pt = PacketTypeOf(type);
        out += QLatin1String("<FIELD attrname=\"");
        Escape(out, name);
        out += QLatin1String("\" fieldtype=\"") + QLatin1String(pt.name) + u'"';
        if (required) out += QLatin1String(" required=\"true\"");
        if (pt.subtype) out += QLatin1String(" SUBTYPE=\"") + QLatin1String(pt.subtype) + u'"';
        // WIDTH of a wide string is in bytes, two per character: size 20 is written as 40, and
        // SetXMLData halves it again. Other types get no WIDTH.
        if (type == ftString)
            out += QLatin1String(" WIDTH=\"") + QString::number(size) + u'"';
        else if (type == ftWideString)
            out += QLatin1String(" WIDTH=\"") + QString::number(size * 2) + u'"';
        out += QLatin1String("/>");
    };
    // An open dataset describes its real fields, leaving out calculated ones because their values
    // are not part of the packet. A closed one has just its definitions to go by.
    if (Active()) {
        for (const auto& f : FFields.FItems)
            if (f->FieldKind() == fkData) addField(f->FieldName(), f->DataType(), f->Size(), f->Required());
    } else {
        for (int i = 0; i < FFieldDefs.Count(); ++i) {
            const TFieldDef& d = FFieldDefs.Items(i);
            addField(d.Name, d.DataType, d.Size, d.Required);
        }
    }
    // ROWDATA is written as a separate start and end tag, not as a self-closing one, because
    // XMLData finds its insertion point by the length of this ending.
    out += QLatin1String("</FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>");
    return out;
}

// Exports the rows of the view in view order, so a filter or index in force shapes the packet. A
// closed dataset gives the structure alone.
QString TClientDataSet::XMLData() const {
    QString out = EmptyDataPacket();
    if (!Active() || FView.empty()) return out;
    // sizeof counts the terminating zero, hence the -1: the rows go in 23 characters before the
    // end.
    const qsizetype tail = out.size() - int(sizeof("</ROWDATA></DATAPACKET>") - 1);
    QString rows;
    for (uint32_t rec : FView) {
        rows += QLatin1String("<ROW");
        for (const auto& f : FFields.FItems) {
            if (f->FieldKind() != fkData) continue;
            const TDataColumn& c = *f->FColumnPtr();
            // Leaving the attribute out is what tells Null from an empty string, which is written
            // as an empty attribute and read back as not Null.
            if (c.IsNull(rec)) continue;
            rows += u' ' + f->FieldName() + QLatin1String("=\"");
            switch (c.Store) {
            case TStore::Str:
                Escape(rows, QString::fromUtf8(c.StrData(rec), qsizetype(c.StrLen(rec))));
                break;
            case TStore::Bool:
                rows += c.I32[rec] ? QLatin1String("TRUE") : QLatin1String("FALSE");
                break;
            case TStore::Int32:
                rows += QString::number(c.I32[rec]);
                break;
            case TStore::Int64:
                rows += QString::number(c.I64[rec]);
                break;
            case TStore::Curr:
                rows += CurrText(c.I64[rec]);
                break;
            case TStore::Double:
                switch (f->DataType()) {
                case ftDate:
                    rows += DateText(c.D[rec]);
                    break;
                case ftTime:
                    rows += TimeText(c.D[rec]);
                    break;
                case ftDateTime:
                    rows += DateText(c.D[rec]) + u'T' + TimeText(c.D[rec]);
                    break;
                default:
                    // 17 significant digits are enough for any finite double to be read back to
                    // the same value.
                    rows += QString::number(c.D[rec], 'g', 17);
                    break;
                }
                break;
            }
            rows += u'"';
        }
        rows += QLatin1String("/>");
    }
    out.insert(tail, rows);
    return out;
}

// Works in three stages: read the field list, load the rows into tmp, then take over tmp's
// columns. The dataset itself is untouched until the last stage.
void TClientDataSet::SetXMLData(const QString& xml) {
    struct Def {
        QString name;
        TFieldType type;
        int size;
        bool required;
    };
    std::vector<Def> defs;
    QXmlStreamReader r(xml);
    // Always throws, so code after a call to it may rely on the check having passed, as the use of
    // f after the field lookup does.
    auto fail = [&r](const QString& what) -> void {
        throw EDatabaseError(QStringLiteral("Неверный пакет данных (строка %1): %2").arg(r.lineNumber()).arg(what));
    };
    // structure first
    bool inFields = false, sawPacket = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto n = r.name();
            if (n == QLatin1String("DATAPACKET"))
                sawPacket = true;
            else if (n == QLatin1String("FIELDS"))
                inFields = true;
            else if (n == QLatin1String("FIELD") && inFields) {
                const auto a = r.attributes();
                Def d;
                d.name = a.value(QLatin1String("attrname")).toString();
                if (d.name.isEmpty()) fail(QStringLiteral("поле без имени"));
                // the name becomes an attribute name of the rows
                bool nameOk = d.name[0].isLetter() || d.name[0] == u'_';
                for (QChar c : d.name) nameOk = nameOk && (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.');
                if (!nameOk) fail(QStringLiteral("недопустимое имя поля '%1'").arg(d.name));
                for (const Def& other : defs)
                    if (other.name.compare(d.name, Qt::CaseInsensitive) == 0)
                        fail(QStringLiteral("поле '%1' описано дважды").arg(d.name));
                if (!TypeOfPacket(a.value(QLatin1String("fieldtype")).toString(),
                                  a.value(QLatin1String("SUBTYPE")).toString(), d.type))
                    fail(QStringLiteral("неизвестный тип поля '%1'").arg(a.value(QLatin1String("fieldtype"))));
                // A missing or unreadable WIDTH gives 0, which is accepted.
                d.size = a.value(QLatin1String("WIDTH")).toInt();
                if (d.type == ftWideString) d.size /= 2;
                if (d.size < 0 || d.size > 1 << 20) fail(QStringLiteral("неверная ширина поля '%1'").arg(d.name));
                d.required =
                    a.value(QLatin1String("required")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
                defs.push_back(d);
            } else if (n == QLatin1String("ROWDATA")) {
                // Leaves the reader just inside ROWDATA, so the row loop goes on with the first
                // ROW. Without a ROWDATA element the reader is at its end, that loop does not run
                // and the result has no rows.
                break;
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("FIELDS")) {
            inFields = false;
        }
    }
    if (r.hasError()) fail(r.errorString());
    if (!sawPacket) fail(QStringLiteral("нет элемента DATAPACKET"));

    // the rows go into a scratch dataset first, so a bad packet changes nothing
    TClientDataSet tmp;
    for (const Def& d : defs) tmp.FieldDefs().Add(d.name, d.type, d.size, d.required);
    if (defs.empty()) fail(QStringLiteral("нет описания полей"));
    tmp.CreateDataSet();
    const int nf = tmp.FieldCount();
    while (!r.atEnd()) {
        r.readNext();
        // End tags and white space between rows pass by here; any start tag other than ROW is an
        // error.
        if (!r.isStartElement()) continue;
        if (r.name() != QLatin1String("ROW")) fail(QStringLiteral("неожиданный элемент '%1'").arg(r.name()));
        const uint32_t rec = tmp.BulkAppend();
        const auto attrs = r.attributes();
        for (const auto& a : attrs) {
            TField* f = tmp.FindField(a.name().toString());
            if (!f) {
                // Row state marks are skipped, but the name is looked up as a field first, so a
                // real field called RowState still gets its value.
                if (a.name() == QLatin1String("RowState")) continue;
                fail(QStringLiteral("неизвестное поле '%1'").arg(a.name()));
            }
            const QStringView v = a.value();
            TDataColumn& c = *f->FColumnPtr();
            bool ok = true;
            switch (c.Store) {
            case TStore::Str: {
                const QByteArray u = v.toUtf8();
                c.SetStr(rec, u.constData(), size_t(u.size()));
                break;
            }
            case TStore::Bool:
                if (v.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
                    c.I32[rec] = 1;
                else if (v.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
                    c.I32[rec] = 0;
                else
                    ok = false;
                break;
            case TStore::Int32: {
                // Parsed as 64 bits and then checked, so that 3000000000 is reported as a bad
                // value and not cut down to 32 bits.
                const qlonglong x = v.toLongLong(&ok);
                ok = ok && x >= INT32_MIN && x <= INT32_MAX;
                c.I32[rec] = int32_t(x);
                break;
            }
            case TStore::Int64:
                c.I64[rec] = v.toLongLong(&ok);
                break;
            case TStore::Curr:
                ok = ParseCurr(v, c.I64[rec]);
                break;
            case TStore::Double:
                if (f->DataType() == ftFloat) {
                    c.D[rec] = v.toDouble(&ok);
                } else if (f->DataType() == ftDate) {
                    // A date field also takes a date-time and drops the time:
                    // "20240131T10:00:00000" is read as "20240131".
                    ok = ParseDatePart(v.left(v.indexOf(u'T') < 0 ? v.size() : v.indexOf(u'T')), c.D[rec]);
                } else if (f->DataType() == ftTime) {
                    ok = ParseTimePart(v, c.D[rec]);
                } else {
                    const qsizetype t = v.indexOf(u'T');
                    double dd = 0, tt = 0;
                    // Without a T the time stays 0, which means midnight.
                    ok = ParseDatePart(t < 0 ? v : v.left(t), dd) && (t < 0 || ParseTimePart(v.mid(t + 1), tt));
                    // In a TDateTime the fraction counts away from zero even for negative days, so
                    // the time is subtracted there: day -1 at 06:00 is -1.25, not -0.75.
                    c.D[rec] = dd + (dd < 0 ? -tt : tt);
                }
                break;
            }
            if (!ok) fail(QStringLiteral("неверное значение поля '%1': '%2'").arg(f->FieldName(), v.toString()));
            // Needed because the values above are written straight into the vectors. Fields
            // without an attribute never get here and so keep the state BulkAppend gave them.
            c.Nulls[rec] = 0;
        }
        (void)nf;
        // Passes over anything nested in the ROW, which would otherwise reach the element name
        // check above.
        r.skipCurrentElement();
    }
    // The last check of the packet. A document broken off in the middle of its rows raises here,
    // before the dataset is changed.
    if (r.hasError()) fail(r.errorString());

    // same structure: keep the fields (and calculated ones); else take the packet's
    bool same = Active() && FState != dsEdit && FState != dsInsert;
    // The fields match when each data field has a namesake with the same storage and the counts
    // agree. Exact types may differ, since the values can be moved over as long as they lie in the
    // same kind of vector.
    if (same) {
        int data = 0;
        for (const auto& f : FFields.FItems)
            if (f->FieldKind() == fkData) {
                ++data;
                TField* s = tmp.FindField(f->FieldName());
                same = same && s && StoreOf(s->DataType()) == StoreOf(f->DataType());
            }
        same = same && data == int(defs.size());
    }
    // The edit is dropped, not posted, as its record is about to be replaced.
    if (Active() && (FState == dsEdit || FState == dsInsert)) Cancel();
    if (!same) {
        Close();
        FFieldDefs.Clear();
        // persistent data fields give way to the packet's structure
        auto& items = FFields.FItems;
        // Destroys the data field objects, so a TField pointer to one of them must be looked up
        // again after such a load. Calculated fields stay in the list.
        items.erase(std::remove_if(items.begin(), items.end(), [](const auto& f) { return f->FieldKind() == fkData; }),
                    items.end());
        for (const Def& d : defs) FFieldDefs.Add(d.name, d.type, d.size, d.required);
        CreateDataSet();
    }
    for (const auto& f : FFields.FItems) {
        TDataColumn& c = *f->FColumnPtr();
        TField* s = f->FieldKind() == fkData ? tmp.FindField(f->FieldName()) : nullptr;
        if (s) {
            // Moves the whole column instead of copying values. The move also brings the packet's
            // type and size, so the field's own are put back after it; Store needs no such care
            // because both sides agree on it.
            c = std::move(*s->FColumnPtr());
            c.Type = f->DataType();
            c.Size = f->Size();
        } else {
            // Calculated fields have nothing in the packet. They get a new column with every row
            // Null, as long as the others, since all columns are indexed by the same record
            // number.
            c = TDataColumn(f->DataType(), f->Size());
            c.Resize(tmp.FRecCount);
        }
    }
    // The deletion marks and the record count belong to the moved columns and must come from the
    // same dataset.
    FDeleted = std::move(tmp.FDeleted);
    FRecCount = tmp.FRecCount;
    // The old view holds record numbers of the replaced data, so it is emptied before the load is
    // finished. First comes last because it needs the new rows in place.
    FView.clear();
    FRow = -1;
    EndBulkLoad();
    First();
}

// Saves what XMLData gives, so rows hidden by a filter are not in the file. The full text is built
// in memory before anything is written.
void TClientDataSet::SaveToFile(const QString& fileName) const {
    rtl::WriteFileAtomic(fileName, XMLData().toUtf8());
}

// The bytes are decoded as UTF-8 before the XML reader sees them, so an encoding named in the
// file's XML declaration has no effect. If the file cannot be opened, the dataset stays as it is.
void TClientDataSet::LoadFromFile(const QString& fileName) {
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EFOpenError(QStringLiteral("Не удается открыть файл \"%1\". %2").arg(fileName, f.errorString()));
    SetXMLData(QString::fromUtf8(f.readAll()));
}

} // namespace cds
