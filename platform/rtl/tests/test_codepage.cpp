#include "rtl/CodePage.h"

#include <QSet>
#include "qstring_print.h"

#include <gtest/gtest.h>

#include <iconv.h>

using namespace rtl;

static QByteArray allBytes() {
    QByteArray b(256, '\0');
    for (int i = 0; i < 256; ++i) b[i] = char(i);
    return b;
}

TEST(CodePage, EveryByteRoundTrips) {
    const QByteArray bytes = allBytes();
    for (CodePage cp : {CodePage::Cp1251, CodePage::Cp866}) {
        QString text = DecodeText(bytes, cp);
        ASSERT_EQ(text.size(), 256);
        EXPECT_EQ(EncodeText(text, cp), bytes) << int(cp);
        // Every byte decodes to a distinct character.
        QSet<QChar> seen(text.begin(), text.end());
        EXPECT_EQ(seen.size(), 256);
    }
}

// A second, independent table: glibc's iconv agrees on every byte it maps
// (CP1251 0x98 is unassigned there and kept as U+0098 by us).
TEST(CodePage, AgreesWithIconv) {
    for (const char* name : {"CP1251", "CP866"}) {
        iconv_t cd = iconv_open("UTF-16LE", name);
        ASSERT_NE(cd, (iconv_t)-1);
        const CodePage cp = QByteArray(name) == "CP1251" ? CodePage::Cp1251 : CodePage::Cp866;
        for (int b = 0; b < 256; ++b) {
            char in = char(b);
            char16_t out = 0;
            char* pin = &in;
            char* pout = reinterpret_cast<char*>(&out);
            size_t inLeft = 1, outLeft = 2;
            if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == size_t(-1)) {
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                EXPECT_EQ(b, 0x98) << name;
                continue;
            }
            EXPECT_EQ(DecodeText(QByteArray(1, char(b)), cp).at(0).unicode(), out) << name << " byte " << b;
        }
        iconv_close(cd);
    }
}

TEST(CodePage, TextsAndUnmappableCharacters) {
    const QString ru = QString::fromUtf8("Платёжное поручение №5");
    EXPECT_EQ(StringToCp1251(ru).toHex(), QByteArray("cfebe0f2b8e6edeee520efeef0f3f7e5ede8e520b935"));
    EXPECT_EQ(Cp866ToString(StringToCp866(ru)), ru);
    EXPECT_EQ(StringToCp1251(QString::fromUtf8("a€中")), QByteArray("a\x88?"));
    EXPECT_EQ(AnsiOrd(QChar(0x0401)), 0xA8); // Ё
    EXPECT_EQ(AnsiChr(0xB9), QChar(0x2116)); // №
    // OEM conversion: the text whose ANSI bytes are the OEM bytes, and back.
    const QString oem = AnsiToOem(QString::fromUtf8("Привет"));
    EXPECT_EQ(StringToCp1251(oem), StringToCp866(QString::fromUtf8("Привет")));
    EXPECT_EQ(OemToAnsi(oem), QString::fromUtf8("Привет"));
}
