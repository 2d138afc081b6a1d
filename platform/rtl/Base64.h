// Base64 (standard alphabet, "=" padding) of byte strings.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace rtl {

// Groups completed with "="; lineLength > 0 puts CR LF after every
// lineLength output characters (after a full last line too), 0 gives one
// line without a break.
QByteArray Base64Encode(QByteArrayView bytes, int lineLength = 0);

// Lenient, as stored files and peers need: collects the symbols of the
// alphabet and "=" in groups of four, skipping every other character (line
// breaks, blanks); "=" in the third place yields one byte and ends, in the
// fourth place two bytes and ends; "=" in the first two places ends; an
// incomplete last group yields nothing.
QByteArray Base64Decode(QByteArrayView text);

} // namespace rtl
