#include "QimLib/Kandri_ZipDataSet.h"

#include "kandri/QueryKinds.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "xmldom/XmlDom.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace qimlib {

namespace {

[[noreturn]] void Damaged(const QString& what)
{
    throw rtl::Exception(QStringLiteral("Ответ сервера повреждён: ") + what);
}

// ---------------------------------------------------------------- spill files

// The private folder of the spill files: <temp>/qimexchange-<uid>, mode 0700,
// owned by the user and not a link.
QString SpillFolder()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/qimexchange-") + QString::number(getuid());
    const QByteArray path = QFile::encodeName(dir);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw rtl::EFCreateError(QStringLiteral("Не удается создать папку \"%1\"").arg(dir));
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        throw rtl::EFCreateError(QStringLiteral("Папка временных файлов \"%1\" небезопасна").arg(dir));
    return dir;
}

class SpillFile {
public:
    explicit SpillFile(const QString& name) : FFile(name)
    {
        if (!FFile.open(QIODevice::ReadWrite | QIODevice::NewOnly))
            throw rtl::EFCreateError(QStringLiteral("Не удается создать файл \"%1\". %2").arg(name, FFile.errorString()));
        FFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ~SpillFile() { Drop(); }
    QFile& File() { return FFile; }
    void Write(const char* p, qsizetype n)
    {
        if (FFile.write(p, n) != n)
            throw rtl::EInOutError(QStringLiteral("Сбой записи файла \"%1\". %2").arg(FFile.fileName(), FFile.errorString()));
    }
    void Rewind()
    {
        FFile.flush();
        FFile.seek(0);
    }
    void Drop()
    {
        if (FMap) {
            FFile.unmap(FMap);
            FMap = nullptr;
        }
        if (FFile.isOpen() || FFile.exists())
            FFile.remove(); // errors ignored
    }
    const char* Map()
    {
        FFile.flush();
        if (FFile.size() == 0)
            return "";
        FMap = FFile.map(0, FFile.size());
        if (!FMap)
            throw rtl::EInOutError(QStringLiteral("Сбой чтения файла \"%1\"").arg(FFile.fileName()));
        return reinterpret_cast<const char*>(FMap);
    }

private:
    QFile FFile;
    uchar* FMap = nullptr;
};

// ---------------------------------------------------------------- codecs

using Reader = std::function<qsizetype(char* buf, qsizetype max)>; // 0 = end
using Writer = std::function<void(const char* p, qsizetype n)>;

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict Base64: the alphabet, padding only at the very end, length a multiple of 4.
void DecodeBase64(const Reader& read, const Writer& write)
{
    constexpr qsizetype Chunk = 1 << 18; // a multiple of 4
    QByteArray in(Chunk, Qt::Uninitialized);
    qsizetype got;
    bool ended = false;
    while ((got = read(in.data(), Chunk)) > 0) {
        if (ended)
            Damaged(QStringLiteral("данные после конца Base64."));
        if (got % 4 != 0 && got == Chunk)
            Damaged(QStringLiteral("ошибка в данных Base64."));
        const char* p = in.constData();
        qsizetype pad = 0;
        for (qsizetype i = 0; i < got; ++i) {
            const char c = p[i];
            if (c == '=') {
                ++pad;
                continue;
            }
            if (pad || !IsBase64Char(c))
                Damaged(QStringLiteral("недопустимый символ в данных Base64."));
        }
        if (got % 4 != 0 || pad > 2)
            Damaged(QStringLiteral("ошибка в данных Base64."));
        if (pad)
            ended = true;
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(p, got),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            Damaged(QStringLiteral("ошибка в данных Base64."));
        write(decoded.decoded.constData(), decoded.decoded.size());
    }
}

void Gunzip(const Reader& read, const Writer& write)
{
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        throw rtl::Exception(QStringLiteral("Сбой распаковки ZIP\r\nzlib"));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    constexpr qsizetype Chunk = 1 << 16;
    QByteArray in(Chunk, Qt::Uninitialized), out(Chunk * 4, Qt::Uninitialized);
    int rc = Z_OK;
    bool eof = false;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && !eof) {
            const qsizetype got = read(in.data(), Chunk);
            eof = got == 0;
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = uInt(got);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype produced = out.size() - qsizetype(zs.avail_out);
        if (produced)
            write(out.constData(), produced);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && eof && zs.avail_in == 0)
            throw rtl::Exception(QStringLiteral("Сбой распаковки ZIP\r\nпоток gzip оборван"));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw rtl::Exception(QStringLiteral("Сбой распаковки ZIP\r\n")
                                 + (zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("данные не являются потоком gzip")));
    }
    // nothing may follow the stream
    if (zs.avail_in != 0 || read(in.data(), 1) != 0)
        throw rtl::Exception(QStringLiteral("Сбой распаковки ZIP\r\nлишние данные после потока gzip"));
}

// ---------------------------------------------------------------- values

bool Digits(const char* p, int n, int& out)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

// yyyy-mm-dd (10 characters) or yyyy-mm-dd hh:nn:ss[.fff...] (19 or more);
// false for a malformed text; assign=false for other lengths.
bool ParseDateValue(const char* p, size_t len, double& out, bool& assign)
{
    assign = len == 10 || len >= 19;
    if (!assign)
        return true;
    int y, m, d;
    if (!Digits(p, 4, y) || !Digits(p + 5, 2, m) || !Digits(p + 8, 2, d))
        return false;
    rtl::TDateTime date;
    if (!rtl::TryEncodeDate(y, m, d, date))
        return false;
    if (len == 10) {
        out = date;
        return true;
    }
    int h, n, s, ms = 0;
    if (!Digits(p + 11, 2, h) || !Digits(p + 14, 2, n) || !Digits(p + 17, 2, s))
        return false;
    if (len > 20) {
        // the fraction of the second: ".5" is 500 ms
        char frac[3] = {'0', '0', '0'};
        for (size_t i = 20; i < len; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            if (i - 20 < 3)
                frac[i - 20] = p[i];
        }
        Digits(frac, 3, ms);
    }
    rtl::TDateTime time;
    if (!rtl::TryEncodeTime(h, n, s, ms, time))
        return false;
    out = date >= 0 ? date + time : date - time;
    return true;
}

bool ParseInt(const char* p, size_t len, int64_t& out)
{
    size_t i = 0;
    while (i < len && p[i] == ' ')
        ++i;
    while (len > i && p[len - 1] == ' ')
        --len;
    bool neg = false;
    if (i < len && (p[i] == '-' || p[i] == '+'))
        neg = p[i++] == '-';
    if (i >= len || len - i > 19)
        return false;
    uint64_t v = 0;
    for (; i < len; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + uint64_t(p[i] - '0');
    }
    if (v > uint64_t(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0))
        return false;
    out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

// A decimal text as currency (four decimals, the fifth rounds half up).
bool ParseCurrency(const char* p, size_t len, int64_t& raw)
{
    size_t i = 0;
    while (i < len && p[i] == ' ')
        ++i;
    while (len > i && p[len - 1] == ' ')
        --len;
    bool neg = false;
    if (i < len && (p[i] == '-' || p[i] == '+'))
        neg = p[i++] == '-';
    uint64_t whole = 0;
    int64_t frac = 0;
    int fd = 0;
    bool dot = false, any = false, up = false;
    for (; i < len; ++i) {
        const char c = p[i];
        if (c == '.' || c == ',') {
            if (dot)
                return false;
            dot = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        any = true;
        if (!dot) {
            whole = whole * 10 + uint64_t(c - '0');
            if (whole > 922337203685477ull)
                return false;
        } else if (fd < 4) {
            frac = frac * 10 + (c - '0');
            ++fd;
        } else if (fd == 4) {
            up = c >= '5';
            ++fd;
        }
    }
    if (!any)
        return false;
    for (; fd < 4; ++fd)
        frac *= 10;
    const int64_t v = int64_t(whole) * 10000 + frac + (up ? 1 : 0);
    raw = neg ? -v : v;
    return true;
}

// Byte length of the first maxChars characters of UTF-8 text.
size_t Utf8Prefix(const char* p, size_t len, size_t maxChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < len; ++i)
        if ((uint8_t(p[i]) & 0xC0) != 0x80) {
            if (chars == maxChars)
                return i;
            ++chars;
        }
    return len;
}

struct Column {
    QString name;
    cds::TField* field = nullptr;
};

void AssignValue(cds::TClientDataSet& ds, uint32_t rec, cds::TField* f, const char* v, size_t len)
{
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
    case cds::ftString: case cds::ftWideString: case cds::ftMemo: {
        size_t n = len;
        if (t != cds::ftMemo && f->Size() > 0 && len > size_t(f->Size()))
            n = Utf8Prefix(v, len, size_t(f->Size()));
        ds.BulkSetString(rec, fi, v, n);
        return;
    }
    case cds::ftDate: case cds::ftDateTime: {
        double d = 0;
        bool assign = false;
        ok = ParseDateValue(v, len, d, assign);
        if (ok && assign)
            ds.BulkSetDouble(rec, fi, t == cds::ftDate ? std::floor(d) : d);
        if (!ok)
            failure = QStringLiteral("'%1' не является датой").arg(QString::fromUtf8(v, qsizetype(len)));
        break;
    }
    case cds::ftSmallint: case cds::ftInteger: case cds::ftWord: case cds::ftAutoInc: case cds::ftLargeint: {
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
            failure = QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(v, qsizetype(len)));
        }
        break;
    }
    case cds::ftCurrency: case cds::ftBCD: {
        int64_t raw = 0;
        ok = ParseCurrency(v, len, raw);
        if (ok)
            ds.BulkSetCurrency(rec, fi, raw);
        else
            failure = QStringLiteral("'%1' is not a valid floating point value").arg(QString::fromUtf8(v, qsizetype(len)));
        break;
    }
    default:
        try {
            ds.BulkSetValue(rec, fi, rtl::Variant(QString::fromUtf8(v, qsizetype(len))));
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
                                 .arg(QString::fromUtf8(v, qsizetype(std::min<size_t>(len, 1000))))
                             + QStringLiteral("\r\nСбой: \r\n") + failure);
}

void LoadRows(cds::TClientDataSet& ds, const std::vector<Column>& cols, const char* p, qsizetype n, TRunQuery* progress)
{
    if (cols.empty() && n > 0)
        Damaged(QStringLiteral("данные без списка полей."));
    const int scale = n > std::numeric_limits<int>::max() ? int(n / std::numeric_limits<int>::max()) + 1 : 1;
    if (progress)
        progress->DoProgressSet(0, int(n / scale));
    int lastShown = -1;
    qsizetype q = 0;
    int64_t row = 0;
    while (q < n) {
        ++row;
        const uint32_t rec = ds.BulkAppend();
        for (const Column& c : cols) {
            qsizetype k = q;
            uint64_t len = 0;
            while (k < n && p[k] != ':') {
                const char ch = p[k];
                if (ch < '0' || ch > '9' || k - q >= 10)
                    Damaged(QStringLiteral("неверная длина значения поля \"%1\" в строке %2.").arg(c.name).arg(row));
                len = len * 10 + uint64_t(ch - '0');
                ++k;
            }
            if (k >= n)
                Damaged(QStringLiteral("данные оборваны в строке %1.").arg(row));
            if (k == q)
                Damaged(QStringLiteral("нет длины значения поля \"%1\" в строке %2.").arg(c.name).arg(row));
            if (len > uint64_t(n - (k + 1)))
                Damaged(QStringLiteral("значение поля \"%1\" в строке %2 длиннее данных.").arg(c.name).arg(row));
            if (c.field)
                AssignValue(ds, rec, c.field, p + k + 1, size_t(len));
            q = k + 1 + qsizetype(len);
        }
        if (progress) {
            // the bar moves in steps of a thousandth of the payload
            const int permille = int(q * 1000 / n);
            if (permille != lastShown) {
                lastShown = permille;
                progress->DoProgressShow(int(q / scale));
            }
        }
    }
}

} // namespace

void LoadZipReply(const QString& reply, cds::TClientDataSet& ds, bool emptyFirst, TRunQuery* progress)
{
    ds.DisableControls();
    uint32_t first = 0;
    bool loading = false;
    try {
        if (!ds.Active())
            ds.CreateDataSet();
        if (emptyFirst)
            ds.EmptyDataSet();
        if (reply.size() < 24)
            throw rtl::Exception(QStringLiteral("В результате ответа от сервера секция CDATA не указана."));
        const qsizetype start = reply.indexOf(QLatin1String("<![CDATA["));
        if (start < 0)
            throw rtl::Exception(QStringLiteral("Не найдено начало секции CDATA."));
        const qsizetype p = start + 9;
        qsizetype end = -1;
        for (qsizetype i = reply.size() - 2; i >= 0 && i >= reply.size() - 31; --i)
            if (reply[i] == QLatin1Char(']') && reply[i + 1] == QLatin1Char(']')) {
                end = i;
                break;
            }
        if (end < 0)
            throw rtl::Exception(QStringLiteral("Не найдено окончание секции CDATA."));
        if (end <= p) {
            ds.Close();
        } else {
            // names, each closed by "~", the list by an empty one
            std::vector<Column> cols;
            qsizetype i = p + 1;
            bool closed = false;
            while (i < end) {
                const qsizetype t = reply.indexOf(QLatin1Char('~'), i);
                if (t < 0 || t >= end)
                    break;
                if (t == i) {
                    closed = true;
                    i = t + 1;
                    break;
                }
                Column c;
                c.name = reply.mid(i, t - i);
                for (int f = 0; f < ds.FieldCount() && !c.field; ++f)
                    if (ds.Fields()[f]->FieldName().toUpper() == c.name)
                        c.field = ds.Fields()[f];
                if (c.field && c.field->Calculated())
                    c.field = nullptr;
                cols.push_back(c);
                i = t + 1;
            }
            if (!closed)
                Damaged(QStringLiteral("список полей не завершён."));
            const QStringView b64 = QStringView(reply).mid(i, end - i);
            first = ds.StoredRecordCount();
            loading = true;
            if (b64.size() > vCDATASizeMemory) {
                const QString base = SpillFolder() + u'/' + QUuid::createUuid().toString() + QStringLiteral(".$$$");
                auto text = std::make_unique<SpillFile>(base);
                for (qsizetype at = 0; at < b64.size(); at += 1 << 18) {
                    const QByteArray chunk = b64.mid(at, 1 << 18).toLatin1();
                    text->Write(chunk.constData(), chunk.size());
                }
                text->Rewind();
                auto gz = std::make_unique<SpillFile>(base + QStringLiteral(".ZIP"));
                DecodeBase64([&](char* b, qsizetype m) { return qsizetype(text->File().read(b, m)); },
                             [&](const char* d, qsizetype m) { gz->Write(d, m); });
                text.reset();
                gz->Rewind();
                SpillFile payload(base + QStringLiteral(".ZIP.TXT"));
                Gunzip([&](char* b, qsizetype m) { return qsizetype(gz->File().read(b, m)); },
                       [&](const char* d, qsizetype m) { payload.Write(d, m); });
                gz.reset();
                const qsizetype size = payload.File().size();
                LoadRows(ds, cols, payload.Map(), size, progress);
            } else {
                QByteArray gz;
                {
                    const QByteArray text = b64.toLatin1();
                    qsizetype at = 0;
                    gz.reserve(text.size() / 4 * 3);
                    DecodeBase64(
                        [&](char* b, qsizetype m) {
                            const qsizetype k = std::min(m, text.size() - at);
                            std::memcpy(b, text.constData() + at, size_t(k));
                            at += k;
                            return k;
                        },
                        [&](const char* d, qsizetype m) { gz.append(d, m); });
                }
                QByteArray payload;
                if (gz.size() >= 4) {
                    // the gzip trailer's size as a hint, bounded by a sane ratio
                    uint32_t isize;
                    std::memcpy(&isize, gz.constData() + gz.size() - 4, 4);
                    payload.reserve(qsizetype(std::min<uint64_t>(isize, uint64_t(gz.size()) * 64 + (1 << 20))));
                }
                qsizetype at = 0;
                Gunzip(
                    [&](char* b, qsizetype m) {
                        const qsizetype k = std::min(m, gz.size() - at);
                        std::memcpy(b, gz.constData() + at, size_t(k));
                        at += k;
                        return k;
                    },
                    [&](const char* d, qsizetype m) { payload.append(d, m); });
                gz = QByteArray();
                LoadRows(ds, cols, payload.constData(), payload.size(), progress);
            }
            loading = false;
            ds.EndBulkLoad();
        }
    } catch (...) {
        // no half-loaded rows and no pending record
        if (loading && ds.Active()) {
            ds.TruncateRecords(first);
            ds.EndBulkLoad();
        }
        if (progress) {
            progress->DoProgressSet(0, 1);
            progress->DoProgressShow(0);
        }
        if (!ds.Active())
            ds.CreateDataSet();
        ds.EnableControls();
        throw;
    }
    if (progress) {
        progress->DoProgressSet(0, 1);
        progress->DoProgressShow(0);
    }
    if (!ds.Active())
        ds.CreateDataSet();
    ds.First();
    ds.EnableControls();
}

void RunQueryZip(TRunQuery& query, cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache)
{
    ds.DisableControls();
    QString reply;
    try {
        if (!ds.Active())
            ds.CreateDataSet();
        if (emptyFirst)
            ds.EmptyDataSet();
        {
            xmldom::Document doc;
            xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
            doc.appendChild(root);
            root.setAttribute(QStringLiteral("action"), QString::fromLatin1(kandri::queryAction(4)));
            root.setAttribute(QStringLiteral("GUID"), QString::fromLatin1(kandri::queryGuid(4)));
            query.PrepareXml(sql, root);
            const bool saved = vProcessTransactJobCach;
            vProcessTransactJobCach = cache;
            try {
                reply = ExecXML(root.xml(), QString());
            } catch (...) {
                vProcessTransactJobCach = saved;
                throw;
            }
            vProcessTransactJobCach = saved;
        }
        LoadZipReply(reply, ds, false, &query);
    } catch (...) {
        if (!ds.Active())
            ds.CreateDataSet();
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
}

// ---------------------------------------------------------------- dataset forms of the query layer

void TRunQuery::Run4(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache)
{
    RunQueryZip(*this, ds, sql, emptyFirst, cache);
}

void TRunQuery::Run3(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache)
{
    Run4(ds, sql, emptyFirst, cache);
}

void TRunQuery::Run(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool, bool)
{
    try {
        Run3(ds, sql, emptyFirst, false);
    } catch (...) {
        Clear();
        rtl::RaiseMethod(QStringLiteral("Kandri"), QStringLiteral("TRunQuery"), QStringLiteral("Run"));
    }
    Clear();
}

void TRunQuery::Run(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst, bool unused1,
                    bool unused2)
{
    try {
        DoAddParameter(params);
    } catch (...) {
        Clear();
        rtl::RaiseMethod(QStringLiteral("Kandri"), QStringLiteral("TRunQuery"), QStringLiteral("Run"));
    }
    Run(ds, sql, emptyFirst, unused1, unused2);
}

void TRunQuery::Run3Ex(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                       QProgressBar* bar, bool cache)
{
    TRunQuery q;
    q.AttachProgressBar(bar);
    q.AddVariant(params);
    q.Run4(ds, sql, emptyFirst, cache);
}

void RunQueryEx(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                QProgressBar* bar, bool, bool cache)
{
    try {
        TRunQuery::Run3Ex(ds, sql, params, emptyFirst, bar, cache);
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("RunQueryEx"));
    }
}

void RunQuery(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst, bool unused,
              QProgressBar* bar, bool cache)
{
    try {
        RunQueryEx(ds, sql, params, emptyFirst, bar, unused, cache);
    } catch (const std::exception& e) {
        throw rtl::Exception(QStringLiteral("Модуль: \"Kandri\", Подпрограмма: \"RunQuery\"-1.\r\nСбой: \r\n") + rtl::ExceptionText(e));
    }
}

void RunQuery(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool unused, QProgressBar* bar, bool cache)
{
    try {
        RunQuery(ds, sql, rtl::Variant::Null(), emptyFirst, unused, bar, cache);
    } catch (const std::exception& e) {
        throw rtl::Exception(QStringLiteral("Модуль: \"Kandri\", Подпрограмма: \"RunQuery\"-2.\r\nСбой: \r\n") + rtl::ExceptionText(e));
    }
}

} // namespace qimlib
