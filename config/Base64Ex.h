#pragma once
// Base64 of the working-copy archive: standard alphabet, groups completed
// with "=", no line breaks; the decoder is lenient as older archives need.
#include <QByteArray>

namespace dorvex {

QByteArray EncodeBase64(const QByteArray& bytes);
// Collects the symbols of the alphabet and "=" in groups of four, skipping
// every other character; "=" in the third place yields one byte and ends,
// in the fourth place two bytes and ends; an incomplete last group yields
// nothing.
QByteArray DecodeBase64(const QByteArray& text);

} // namespace dorvex
