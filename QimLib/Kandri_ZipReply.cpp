/*
 * Turns the text of a server reply into the raw bytes its rows are read from. ParseFrame cuts the
 * CDATA section into column names and a Base64 view. That view then goes either to Unpack, which
 * keeps the whole result in memory or in a mapped file, or to UnpackStream, which passes pieces to
 * a sink. Both join a Base64 stage to Gunzip through read and write callbacks. The view points
 * into the reply string, so that string must stay alive and unchanged until decoding ends.
 */
#include "QimLib/Kandri_ZipReply.h"

#include "QimLib/Kandri.h"
#include "QimLib/QueryCachMD5.h"
#include "rtl/Base64.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <unistd.h>
#include <QtEndian>
#include <QUuid>

#include "rtl/Zlib.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qimlib::zipreply {

void Damaged(const QString& what) { throw rtl::Exception(QStringLiteral("Ответ сервера повреждён: ") + what); }

void Cp1251ToUtf8(const char* p, size_t n, std::string& out) {
    // the UTF-8 bytes of the upper half of the code page, worked out once
    struct Table {
        char bytes[128][4] = {};
        unsigned char length[128] = {};
        Table() {
            for (int b = 0; b < 128; ++b) {
                const QByteArray u = QString(rtl::AnsiChr(static_cast<unsigned char>(b + 128))).toUtf8();
                length[b] = static_cast<unsigned char>(std::min<qsizetype>(u.size(), 4));
                std::copy_n(u.constData(), length[b], bytes[b]);
            }
        }
    };
    // Built by the first call even if several threads arrive together, and just read after that,
    // so callers share it without a lock.
    static const Table table;
    // at most three UTF-8 bytes per character (and four of room for the copy of the last one)
    out.resize(n * 3 + 1);
    char* d = out.data();
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            *d++ = char(c);
        } else {
            // Copies four bytes whatever the real length, then advances by the real length, so the
            // next character overwrites the surplus. With n = 2 and three-byte characters the
            // second copy covers bytes 3 to 6, which is why the buffer holds 2 * 3 + 1 = 7.
            std::memcpy(d, table.bytes[c - 0x80], 4);
            d += table.length[c - 0x80];
        }
    }
    out.resize(size_t(d - out.data()));
}

// Rows are counted from one in these messages: WalkRowsPart passes the number of rows already
// walked plus one.
void BadLength(const QString& name, int64_t row) {
    Damaged(QStringLiteral("неверная длина значения поля \"%1\" в строке %2.").arg(name).arg(row));
}

void NoLength(const QString& name, int64_t row) {
    Damaged(QStringLiteral("нет длины значения поля \"%1\" в строке %2.").arg(name).arg(row));
}

void CutShort(int64_t row) { Damaged(QStringLiteral("данные оборваны в строке %1.").arg(row)); }

void PastEnd(const QString& name, int64_t row) {
    Damaged(QStringLiteral("значение поля \"%1\" в строке %2 длиннее данных.").arg(name).arg(row));
}

void NoNames() { Damaged(QStringLiteral("данные без списка полей.")); }

namespace {

// ---------------------------------------------------------------- spill files

class SpillFile {
public:
    explicit SpillFile(const QString& name) : FName(name) {
        const int fd = rtl::CreateNewFile(name, 0600);
        if (fd < 0)
            throw rtl::EFCreateError(
                QStringLiteral("Не удается создать файл \"%1\". %2").arg(name, rtl::OsErrorText(errno)));
        // AutoCloseHandle hands the descriptor to FFile once the open succeeds; until then it is
        // still ours, hence the explicit close on failure.
        if (!FFile.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw rtl::EFCreateError(
                QStringLiteral("Не удается создать файл \"%1\". %2").arg(name, FFile.errorString()));
        }
    }
    ~SpillFile() { Drop(); }
    QFile& File() { return FFile; }
    void Write(const char* p, qsizetype n) {
        if (FFile.write(p, n) != n)
            throw rtl::EInOutError(
                QStringLiteral("Сбой записи файла \"%1\". %2").arg(FName, FFile.errorString()));
    }
    // Writing leaves the position at the end of the file. Without the seek the next reader would
    // get no bytes and gunzip would see a cut-off stream.
    void Rewind() {
        FFile.flush();
        FFile.seek(0);
    }
    // Unmaps before closing, then removes the file. Clearing FMap and FName makes a second call do
    // nothing, so the destructor may follow an explicit Drop.
    void Drop() {
        if (FMap) {
            FFile.unmap(FMap);
            FMap = nullptr;
        }
        if (FFile.isOpen()) FFile.close();
        if (!FName.isEmpty()) rtl::RemoveFileName(FName); // errors ignored
        FName.clear();
    }
    const char* Map() {
        FFile.flush();
        // An empty file cannot be mapped. The literal gives callers a non-null pointer, and FMap
        // stays null so that Drop does not try to unmap it.
        if (FFile.size() == 0) return "";
        FMap = FFile.map(0, FFile.size());
        if (!FMap) throw rtl::EInOutError(QStringLiteral("Сбой чтения файла \"%1\"").arg(FName));
        return reinterpret_cast<const char*>(FMap);
    }

private:
    QString FName;
    QFile FFile;
    uchar* FMap = nullptr;
};

// ---------------------------------------------------------------- codecs

using Reader = std::function<qsizetype(char* buf, qsizetype max)>; // 0 = end
using Writer = std::function<void(const char* p, qsizetype n)>;

// Reads data from its start; data must outlive the reader.
Reader ReaderOf(const QByteArray& data) {
    // The position lives inside the lambda and moves with each call: ten bytes read with a maximum
    // of four come as 4, 4, 2 and then 0, the end mark.
    return [&data, at = qsizetype(0)](char* b, qsizetype m) mutable {
        const qsizetype k = std::min(m, data.size() - at);
        std::memcpy(b, data.constData() + at, size_t(k));
        at += k;
        return k;
    };
}

// The decoder's verdict in the reply's words.
[[noreturn]] void BadBase64(const rtl::Base64Error& e) {
    switch (e.kind()) {
    case rtl::Base64Error::BadCharacter:
        Damaged(QStringLiteral("недопустимый символ в данных Base64."));
    case rtl::Base64Error::AfterEnd:
        Damaged(QStringLiteral("данные после конца Base64."));
    default:
        Damaged(QStringLiteral("ошибка в данных Base64."));
    }
}

// Strict Base64 read from a text piece by piece; text must outlive the reader.
class Base64Reader {
public:
    explicit Base64Reader(QStringView text) : FText(text) {}

    // Decodes the next piece into out (at most max bytes); 0 at the end.
    qsizetype Read(char* out, qsizetype max) {
        // Decoding straight into the caller's buffer is allowed only while the spare is empty;
        // otherwise its leftover bytes would be overtaken by later ones.
        if (max >= 3 && FSpareAt == FSpareEnd) return Fill(out, max);
        // Fewer than a group's three bytes wanted (the check for data after
        // the gzip stream asks for one): a group goes through the spare.
        if (FSpareAt == FSpareEnd) {
            FSpareAt = 0;
            FSpareEnd = Fill(FSpare, sizeof FSpare);
        }
        // After a one-byte request has put a full group in the spare, two bytes remain. A
        // following large request gets just those two, and the one after it decodes directly
        // again.
        const qsizetype n = std::min(max, FSpareEnd - FSpareAt);
        std::memcpy(out, FSpare + FSpareAt, size_t(n));
        FSpareAt += n;
        return n;
    }

private:
    // Decodes into out (max >= 3).
    qsizetype Fill(char* out, qsizetype max) {
        try {
            for (;;) {
                const qsizetype left = FText.size() - FAt;
                if (left <= 0) {
                    // Errors raised by this closing check are turned into the reply's wording by
                    // the catch below, like those of Decode.
                    FDecoder.Finish();
                    return 0;
                }
                // Limits the characters so that the decoded bytes fit into max, counting those the
                // decoder still holds. For max = 196608 that is 262144 characters, or 262142 with
                // two pending.
                const qsizetype take = std::min(left, max / 3 * 4 - FDecoder.Pending());
                const qsizetype got = FDecoder.Decode(FText.mid(FAt, take), out);
                FAt += take;
                // Zero means the end to the caller, so a piece that completes no group must loop
                // for more text instead of returning.
                if (got > 0) return got;
            }
        } catch (const rtl::Base64Error& e) { BadBase64(e); }
    }

    QStringView FText;
    qsizetype FAt = 0;
    rtl::Base64Decoder FDecoder;
    char FSpare[3];
    qsizetype FSpareAt = 0, FSpareEnd = 0;
};

void DecodeBase64(QStringView text, const Writer& write) {
    Base64Reader base64(text);
    QByteArray out(3 << 16, Qt::Uninitialized);
    qsizetype got;
    while ((got = base64.Read(out.data(), out.size())) > 0) write(out.constData(), got);
}

void Gunzip(const Reader& read, const Writer& write) {
    const QString failed = QStringLiteral("Сбой распаковки ZIP\r\n");
    // Only zlib errors are reworded here; damage found by the Base64 reader already carries its
    // own message.
    try {
        rtl::ZInflate(rtl::ZFormat::Gzip, read, write, true); // nothing may follow the stream
    } catch (const rtl::ZlibError& e) {
        switch (e.kind()) {
        case rtl::ZlibError::Init:
            throw rtl::Exception(failed + QStringLiteral("zlib"));
        case rtl::ZlibError::Truncated:
            throw rtl::Exception(failed + QStringLiteral("поток gzip оборван"));
        case rtl::ZlibError::Trailing:
            throw rtl::Exception(failed + QStringLiteral("лишние данные после потока gzip"));
        default:
            throw rtl::Exception(failed + (e.zlibMessage().isEmpty() ? QStringLiteral("данные не являются потоком gzip")
                                                                     : e.zlibMessage()));
        }
    }
}

class MemoryPayload : public TPayload {
public:
    explicit MemoryPayload(QByteArray bytes) : FBytes(std::move(bytes)) {
        // Taken after the move, since the pointer must refer to the bytes this object owns.
        FData = FBytes.constData();
        FSize = FBytes.size();
    }

private:
    QByteArray FBytes;
};

class FilePayload : public TPayload {
public:
    explicit FilePayload(std::unique_ptr<SpillFile> file) : FFile(std::move(file)) {
        FSize = FFile->File().size();
        FData = FFile->Map();
    }

private:
    // Owns the mapping behind FData: destroying the payload unmaps and deletes the file, so
    // pointers from Data() end with it.
    std::unique_ptr<SpillFile> FFile;
};

} // namespace

TFrame ParseFrame(const QString& reply) {
    TFrame r;
    if (reply.size() < 24)
        throw rtl::Exception(QStringLiteral("В результате ответа от сервера секция CDATA не указана."));
    const qsizetype start = reply.indexOf(QLatin1String("<![CDATA["));
    if (start < 0) throw rtl::Exception(QStringLiteral("Не найдено начало секции CDATA."));
    const qsizetype p = start + 9;
    qsizetype end = -1;
    // Searches backwards, so a "]]" earlier in the text is not taken for the end. The pair must
    // start within the last 31 characters: for a length of 100, positions 98 down to 69 are tried.
    for (qsizetype i = reply.size() - 2; i >= 0 && i >= reply.size() - 31; --i)
        if (reply[i] == QLatin1Char(']') && reply[i + 1] == QLatin1Char(']')) {
            end = i;
            break;
        }
    if (end < 0) throw rtl::Exception(QStringLiteral("Не найдено окончание секции CDATA."));
    // No characters between the markers, not even the filler, means an empty result rather than a
    // damaged one.
    if (end <= p) {
        r.empty = true;
        return r;
    }
    // one filler character, then names each closed by "~", the list by an empty one
    qsizetype i = p + 1;
    bool closed = false;
    while (i < end) {
        const qsizetype t = reply.indexOf(QLatin1Char('~'), i);
        if (t < 0 || t >= end) break;
        if (t == i) {
            closed = true;
            i = t + 1;
            break;
        }
        r.names += reply.mid(i, t - i);
        i = t + 1;
    }
    if (!closed) Damaged(QStringLiteral("список полей не завершён."));
    r.base64 = QStringView(reply).mid(i, end - i);
    return r;
}

std::unique_ptr<TPayload> Unpack(QStringView b64) {
    // The limit is compared with the length of the Base64 text, not with the unpacked size, so a
    // short but highly compressed reply is still unpacked in memory.
    if (b64.size() > vCDATASizeMemory) {
        // The text is decoded straight from the reply (which the caller holds
        // anyway) into the first file; a copy of it in a file of its own would
        // only be written and read back.
        const QString base = PrivateTempFolder() + u'/' + QUuid::createUuid().toString() + QStringLiteral(".$$$");
        auto gz = std::make_unique<SpillFile>(base + QStringLiteral(".ZIP"));
        DecodeBase64(b64, [&](const char* d, qsizetype m) { gz->Write(d, m); });
        gz->Rewind();
        auto payload = std::make_unique<SpillFile>(base + QStringLiteral(".ZIP.TXT"));
        Gunzip([&](char* b, qsizetype m) { return qsizetype(gz->File().read(b, m)); },
               [&](const char* d, qsizetype m) { payload->Write(d, m); });
        // Deletes the compressed file before the result is mapped, so both files exist together
        // only during unpacking.
        gz.reset();
        return std::make_unique<FilePayload>(std::move(payload));
    }
    QByteArray gz;
    gz.reserve(b64.size() / 4 * 3);
    DecodeBase64(b64, [&](const char* d, qsizetype m) { gz.append(d, m); });
    QByteArray payload;
    if (gz.size() >= 4) {
        // the gzip trailer's size as a hint, bounded by a sane ratio
        uint32_t isize;
        std::memcpy(&isize, gz.constData() + gz.size() - 4, 4);
        // Just a reservation; append still grows past it. For 1000 compressed bytes it is capped
        // at 64000 + 1048576 = 1112576 bytes, whatever the trailer claims.
        payload.reserve(qsizetype(std::min<uint64_t>(isize, uint64_t(gz.size()) * 64 + (1 << 20))));
    }
    Gunzip(ReaderOf(gz), [&](const char* d, qsizetype m) { payload.append(d, m); });
    gz = QByteArray();
    return std::make_unique<MemoryPayload>(std::move(payload));
}

// The sink receives bytes before the end of the stream has been checked, so a caller must be able
// to undo what it stored if this throws, as LoadZipReply does by truncating its records.
void UnpackStream(QStringView b64, const std::function<void(const char*, qsizetype)>& sink) {
    Base64Reader base64(b64);
    Gunzip([&](char* b, qsizetype m) { return base64.Read(b, m); }, sink);
}

qsizetype UnpackedSizeHint(QStringView b64) {
    // the last four bytes of a gzip stream: its unpacked size modulo 2^32
    if (b64.size() < 12 || b64.size() % 4 != 0) return 0;
    try {
        rtl::Base64Decoder tail;
        char b[9];
        // The length is a multiple of four, so the last 12 characters start on a group boundary
        // and decode alone into at most nine bytes. With one "=" at the end there are eight, and
        // the size is read from b + 4.
        const qsizetype n = tail.Decode(b64.right(12), b);
        return n >= 4 ? qsizetype(qFromLittleEndian<quint32>(b + n - 4)) : 0;
    } catch (const rtl::Base64Error&) {
        return 0; // the full decode reports it
    }
}

} // namespace qimlib::zipreply
