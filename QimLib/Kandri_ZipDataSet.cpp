#include "QimLib/Kandri_ZipDataSet.h"

#include "QimLib/Kandri_ZipReply.h"

#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace qimlib {

namespace {

// ---------------------------------------------------------------- values

bool Digits(const char* p, int n, int& out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

// yyyy-mm-dd (10 characters) or yyyy-mm-dd hh:nn:ss[.fff...] (19 or more);
// false for a malformed text; assign=false for other lengths.
bool ParseDateValue(const char* p, size_t len, double& out, bool& assign) {
    assign = len == 10 || len >= 19;
    if (!assign) return true;
    int y, m, d;
    if (!Digits(p, 4, y) || !Digits(p + 5, 2, m) || !Digits(p + 8, 2, d)) return false;
    rtl::TDateTime date;
    if (!rtl::TryEncodeDate(y, m, d, date)) return false;
    if (len == 10) {
        out = date;
        return true;
    }
    int h, n, s, ms = 0;
    if (!Digits(p + 11, 2, h) || !Digits(p + 14, 2, n) || !Digits(p + 17, 2, s)) return false;
    if (len > 20) {
        // the fraction of the second: ".5" is 500 ms
        char frac[3] = {'0', '0', '0'};
        for (size_t i = 20; i < len; ++i) {
            if (p[i] < '0' || p[i] > '9') return false;
            if (i - 20 < 3) frac[i - 20] = p[i];
        }
        Digits(frac, 3, ms);
    }
    rtl::TDateTime time;
    if (!rtl::TryEncodeTime(h, n, s, ms, time)) return false;
    out = date >= 0 ? date + time : date - time;
    return true;
}

// Drops the blanks around a number (len is shortened) and reads an optional
// sign; returns the index of the first character after them.
size_t SkipBlanksAndSign(const char* p, size_t& len, bool& neg) {
    size_t i = 0;
    while (i < len && p[i] == ' ') ++i;
    while (len > i && p[len - 1] == ' ') --len;
    neg = false;
    if (i < len && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
    return i;
}

bool ParseInt(const char* p, size_t len, int64_t& out) {
    bool neg = false;
    size_t i = SkipBlanksAndSign(p, len, neg);
    if (i >= len || len - i > 19) return false;
    uint64_t v = 0;
    for (; i < len; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + uint64_t(p[i] - '0');
    }
    if (v > uint64_t(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0)) return false;
    out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

// A decimal text as currency (four decimals, the fifth rounds half up).
bool ParseCurrency(const char* p, size_t len, int64_t& raw) {
    bool neg = false;
    size_t i = SkipBlanksAndSign(p, len, neg);
    uint64_t whole = 0;
    int64_t frac = 0;
    int fd = 0;
    bool dot = false, any = false, up = false;
    for (; i < len; ++i) {
        const char c = p[i];
        if (c == '.' || c == ',') {
            if (dot) return false;
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any = true;
        if (!dot) {
            whole = whole * 10 + uint64_t(c - '0');
            if (whole > 922337203685477ull) return false;
        } else if (fd < 4) {
            frac = frac * 10 + (c - '0');
            ++fd;
        } else if (fd == 4) {
            up = c >= '5';
            ++fd;
        }
    }
    if (!any) return false;
    for (; fd < 4; ++fd) frac *= 10;
    const int64_t v = int64_t(whole) * 10000 + frac + (up ? 1 : 0);
    raw = neg ? -v : v;
    return true;
}

// A value as text: the reply's values are Windows-1251 bytes.
QString WireText(const char* v, size_t len) {
    return rtl::Cp1251ToString(QByteArray::fromRawData(v, qsizetype(len)));
}

void AssignValue(cds::TClientDataSet& ds, uint32_t rec, cds::TField* f, const char* v, size_t len) {
    const int fi = f->Index();
    const cds::TFieldType t = f->DataType();
    bool ok = true;
    QString failure;
    if (len == 0) {
        if (f->IsString())
            ds.BulkSetString(rec, fi, "", 0);
        else
            ds.BulkSetNull(rec, fi);
        return;
    }
    switch (t) {
    case cds::ftString:
    case cds::ftWideString:
    case cds::ftMemo: {
        // one byte per character on the wire
        size_t n = len;
        if (t != cds::ftMemo && f->Size() > 0 && len > size_t(f->Size())) n = size_t(f->Size());
        if (zipreply::IsAscii(v, n)) {
            ds.BulkSetString(rec, fi, v, n);
        } else {
            thread_local std::string utf8;
            zipreply::Cp1251ToUtf8(v, n, utf8);
            ds.BulkSetString(rec, fi, utf8.data(), utf8.size());
        }
        return;
    }
    case cds::ftDate:
    case cds::ftDateTime: {
        double d = 0;
        bool assign = false;
        ok = ParseDateValue(v, len, d, assign);
        if (ok && assign) ds.BulkSetDouble(rec, fi, t == cds::ftDate ? std::floor(d) : d);
        if (!ok) failure = QStringLiteral("'%1' не является датой").arg(WireText(v, len));
        break;
    }
    case cds::ftSmallint:
    case cds::ftInteger:
    case cds::ftWord:
    case cds::ftAutoInc:
    case cds::ftLargeint: {
        int64_t x = 0;
        ok = ParseInt(v, len, x);
        if (ok) {
            try {
                ds.BulkSetInt(rec, fi, x);
            } catch (const rtl::Exception& e) {
                ok = false;
                failure = e.Message();
            }
        } else {
            failure = QStringLiteral("'%1' is not a valid integer value").arg(WireText(v, len));
        }
        break;
    }
    case cds::ftCurrency:
    case cds::ftBCD: {
        int64_t raw = 0;
        ok = ParseCurrency(v, len, raw);
        if (ok)
            ds.BulkSetCurrency(rec, fi, raw);
        else
            failure =
                QStringLiteral("'%1' is not a valid floating point value").arg(WireText(v, len));
        break;
    }
    default:
        try {
            ds.BulkSetValue(rec, fi, rtl::Variant(WireText(v, len)));
        } catch (const rtl::Exception& e) {
            ok = false;
            failure = e.Message();
        }
        break;
    }
    if (!ok)
        throw rtl::Exception(QStringLiteral("Поле=\"%1\"   тип=%2   размер=\"%3\"  \"\"значение=\"%4\".")
                                 .arg(f->FieldName())
                                 .arg(int(t))
                                 .arg(f->Size())
                                 .arg(WireText(v, std::min<size_t>(len, 1000))) +
                             QStringLiteral("\r\nСбой: \r\n") + failure);
}

} // namespace

namespace {
// Opens the dataset from its fields or field definitions; one without any
// stays closed until a reply gives it its columns.
void OpenIfShaped(cds::TClientDataSet& ds) {
    if (!ds.Active() && (ds.FieldCount() > 0 || ds.FieldDefs().Count() > 0)) ds.CreateDataSet();
}
} // namespace

void LoadZipReply(const QString& reply, cds::TClientDataSet& ds, bool emptyFirst, TRunQuery* progress) {
    ds.DisableControls();
    uint32_t first = 0;
    bool loading = false;
    try {
        OpenIfShaped(ds);
        if (emptyFirst && ds.Active()) ds.EmptyDataSet();
        const zipreply::TFrame frame = zipreply::ParseFrame(reply);
        if (frame.empty) {
            ds.Close();
        } else {
            // A dataset without any field takes its structure from the reply:
            // one text field per column (the reply carries names, not types).
            if (!ds.Active() && ds.FieldCount() == 0 && ds.FieldDefs().Count() == 0) {
                for (const QString& name : frame.names) ds.FieldDefs().Add(name, cds::ftString);
                ds.CreateDataSet();
            }
            // each column's field: its name upper-cased equal to the column name
            std::vector<cds::TField*> fields;
            for (const QString& name : frame.names) {
                cds::TField* field = nullptr;
                for (int f = 0; f < ds.FieldCount() && !field; ++f)
                    if (ds.Fields()[f]->FieldName().toUpper() == name) field = ds.Fields()[f];
                fields.push_back(field && !field->Calculated() ? field : nullptr);
            }
            first = ds.StoredRecordCount();
            loading = true;
            // The payload streams: each piece of unpacked bytes is added to one
            // buffer, its whole rows go into the dataset, and only a row cut off
            // at the end of the piece stays for the next one. Nothing is kept
            // whole, so no size of reply needs temporary files here.
            // The size in the gzip trailer is the sender's word: bounded by
            // what deflate can make of the compressed bytes at most (about
            // 1032 to 1), so that a forged size cannot make the load below
            // reserve gigabytes for a small reply.
            const qsizetype packed = frame.base64.size() / 4 * 3;
            const qsizetype n = std::clamp<qsizetype>(zipreply::UnpackedSizeHint(frame.base64), 1,
                                                      std::max<qsizetype>(packed * 1032 + 1024, 1));
            // the bar moves in steps of a thousandth of the payload
            const int scale = n > std::numeric_limits<int>::max() ? int(n / std::numeric_limits<int>::max()) + 1 : 1;
            if (progress) progress->DoProgressSet(0, int(n / scale));
            int lastShown = -1;
            uint32_t rec = 0;
            int64_t row = 0;
            qsizetype done = 0; // payload bytes before the buffer's start
            std::string buffer;
            bool expected = false;
            auto walk = [&](bool final) {
                const qsizetype used = zipreply::WalkRowsPart(
                    buffer.data(), qsizetype(buffer.size()), frame.names, final, row, [&] { rec = ds.BulkAppend(); },
                    [&](int c, const char* v, size_t len) {
                        if (cds::TField* f = fields[size_t(c)]) AssignValue(ds, rec, f, v, len);
                    },
                    [&](qsizetype q) {
                        if (progress) {
                            const qsizetype at = std::min(done + q, n);
                            const int permille = int(at * 1000 / n);
                            if (permille != lastShown) {
                                lastShown = permille;
                                progress->DoProgressShow(int(at / scale));
                            }
                        }
                    });
                buffer.erase(0, size_t(used));
                done += used;
                // after the first piece of a load into an empty dataset: the rest
                // taken as alike, room for it all made at once (the payload's size
                // is known; a wrong size only costs the growing it would have had)
                if (!expected && !final && first == 0 && done > 0 && done < n) {
                    expected = true;
                    try {
                        ds.ExpectGrowth(std::min(double(n) / double(done) * 1.03, 4096.0));
                    } catch (const std::bad_alloc&) {}
                }
            };
            constexpr size_t Piece = 1 << 18;
            zipreply::UnpackStream(frame.base64, [&](const char* d, qsizetype m) {
                buffer.append(d, size_t(m));
                if (buffer.size() >= Piece) walk(false);
            });
            walk(true);
            loading = false;
            ds.EndBulkAppend(first);
        }
    } catch (...) {
        // no half-loaded rows and no pending record
        if (loading && ds.Active()) {
            ds.TruncateRecords(first);
            ds.EndBulkLoad();
            ds.ReleaseSpareRoom();
        }
        if (progress) {
            progress->DoProgressSet(0, 1);
            progress->DoProgressShow(0);
        }
        OpenIfShaped(ds);
        ds.EnableControls();
        throw;
    }
    if (progress) {
        progress->DoProgressSet(0, 1);
        progress->DoProgressShow(0);
    }
    OpenIfShaped(ds);
    if (ds.Active()) ds.First();
    ds.EnableControls();
}

void RunQueryZip(TRunQuery& query, cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache) {
    ds.DisableControls();
    QString reply;
    try {
        OpenIfShaped(ds);
        if (emptyFirst && ds.Active()) ds.EmptyDataSet();
        {
            const QString job = query.JobText(4, sql);
            const bool saved = vProcessTransactJobCach;
            vProcessTransactJobCach = cache;
            try {
                reply = ExecXML(job, QString());
            } catch (...) {
                vProcessTransactJobCach = saved;
                throw;
            }
            vProcessTransactJobCach = saved;
        }
        LoadZipReply(reply, ds, false, &query);
    } catch (...) {
        OpenIfShaped(ds);
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
}

// ---------------------------------------------------------------- dataset forms of the query layer

void TRunQuery::Run4(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache) {
    RunQueryZip(*this, ds, sql, emptyFirst, cache);
}

void TRunQuery::Run3(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache) {
    Run4(ds, sql, emptyFirst, cache);
}

void TRunQuery::Run(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool, bool) {
    try {
        Run3(ds, sql, emptyFirst, false);
    } catch (...) {
        Clear();
        rtl::RaiseMethod(QStringLiteral("Kandri"), QStringLiteral("TRunQuery"), QStringLiteral("Run"));
    }
    Clear();
}

void TRunQuery::Run(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                    bool unused1, bool unused2) {
    try {
        AddParamArray(params);
    } catch (...) {
        Clear();
        rtl::RaiseMethod(QStringLiteral("Kandri"), QStringLiteral("TRunQuery"), QStringLiteral("Run"));
    }
    Run(ds, sql, emptyFirst, unused1, unused2);
}

void TRunQuery::Run3Ex(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                       QProgressBar* bar, bool cache) {
    TRunQuery q;
    q.AttachProgressBar(bar);
    q.AddParamArray(params);
    q.Run4(ds, sql, emptyFirst, cache);
}

void RunQueryEx(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                QProgressBar* bar, bool, bool cache) {
    try {
        TRunQuery::Run3Ex(ds, sql, params, emptyFirst, bar, cache);
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("RunQueryEx")); }
}

void RunQuery(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst, bool unused,
              QProgressBar* bar, bool cache) {
    try {
        RunQueryEx(ds, sql, params, emptyFirst, bar, unused, cache);
    } catch (const std::exception& e) {
        throw rtl::Exception(QStringLiteral("Модуль: \"Kandri\", Подпрограмма: \"RunQuery\"-1.\r\nСбой: \r\n") +
                             rtl::ExceptionText(e));
    }
}

void RunQuery(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool unused, QProgressBar* bar,
              bool cache) {
    try {
        RunQuery(ds, sql, rtl::Variant::Null(), emptyFirst, unused, bar, cache);
    } catch (const std::exception& e) {
        throw rtl::Exception(QStringLiteral("Модуль: \"Kandri\", Подпрограмма: \"RunQuery\"-2.\r\nСбой: \r\n") +
                             rtl::ExceptionText(e));
    }
}

} // namespace qimlib
