// MD5 digests (RFC 1321) of texts, buffers, streams and files.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class QIODevice;

namespace qimlib {

using TMD5Digest = std::array<uint8_t, 16>;

// Digest of the text's CP1251 bytes (the client's 8-bit text).
TMD5Digest MD5String(const QString& s);
// Digest of the bytes as they are.
TMD5Digest MD5Bytes(const QByteArray& bytes);
TMD5Digest MD5Buffer(const void* data, size_t length);
// The whole stream from its beginning; the position is restored afterwards,
// also when reading fails.
TMD5Digest MD5Stream(QIODevice& stream);
// Throws rtl::EFOpenError when the file cannot be opened.
TMD5Digest MD5File(const QString& fileName);
// 32 upper-case hexadecimal digits.
QString MD5DigestToStr(const TMD5Digest& digest);
bool MD5DigestCompare(const TMD5Digest& a, const TMD5Digest& b);

} // namespace qimlib
