// Base64 (MIME) and gzip conversions of the plan-exchange scripts.
//
// Base64 text made here is MIME Base64: the standard alphabet with "="
// padding and CR LF after every 76 output characters (also after the last
// ones when the length is a multiple of 76). Decoding is rtl's lenient
// Base64Decode: it skips every character outside the alphabet, the group
// holding "=" ends the text, and an incomplete last group yields nothing.
// Gzip data is an RFC 1952 stream made and read with zlib: a 10-byte header
// without name and comment, time 0, extra flags 0, system byte 0, deflate at
// zlib's default level, CRC-32 and length; reading checks the magic, skips
// optional header fields and verifies CRC and length.
// Texts travel as their CP1251 bytes (the system's ANSI code page).
#pragma once

#include <QByteArray>
#include <QString>

namespace worga {

// Unit Base64.
QString Base64Encode(const QByteArray& data);
QByteArray Base64Decode(const QString& text);

// Unit CompressionUtils.
QByteArray GzipBytes(const QByteArray& data);
// Raises rtl::Exception with zlib's text when the stream is not a whole, sound gzip stream.
QByteArray GunzipBytes(const QByteArray& gzip);
QString Base64EncodeAndZipString(const QString& Data);
// Empty input gives an empty text. The whole decompressed data comes back,
// zero bytes included (nothing is cut at the first zero byte).
QString Base64DecodeAndUnZipString(const QString& inData);
QString Base64EncodeArray(const QByteArray& data);
QByteArray Base64DecodeArray(const QString& text);
// The gzip stream of Data's CP1251 bytes.
QByteArray ZipString(const QString& Data);

} // namespace worga
