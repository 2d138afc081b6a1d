// The platform's edit-mask text formatting.
#pragma once

#include <QString>

namespace rtl {

// Formats value with an edit mask "body[;save[;blank]]".
// Place-holders of the body take the characters of value in order: "0", "9",
// "#", "A", "a", "L", "l", "C", "c". "\" makes the next mask character a
// literal; ">" and "<" switch to upper / lower case ("<>" ends that) and "!"
// is ignored; every other character is a literal and is written as it
// stands. Place-holders left without a character get the blank character
// (the third section, "_" by default). With save "0" value holds no literals;
// otherwise value holds them at their places and they are passed over.
QString FormatMaskText(const QString& editMask, const QString& value);

} // namespace rtl
