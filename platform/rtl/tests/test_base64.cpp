#include "rtl/Base64.h"

#include <gtest/gtest.h>

using rtl::Base64Decode;
using rtl::Base64Encode;

TEST(Base64, EncodeDecode) {
    struct Case {
        QByteArray raw, b64;
    };
    const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                          {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {QByteArray("\xff\xfe\x00", 3), "//4A"}};
    for (const Case& k : cases) {
        EXPECT_EQ(Base64Encode(k.raw), k.b64);
        EXPECT_EQ(Base64Decode(k.b64), k.raw);
    }
    EXPECT_EQ(Base64Decode("Zm9v\r\nYm Fy"), QByteArray("foobar"));
    EXPECT_EQ(Base64Decode("Zg==Zm9v"), QByteArray("f")); // stops after the group with "="
    EXPECT_EQ(Base64Decode("Zm9vYm"), QByteArray("foo")); // an incomplete last group yields nothing
    EXPECT_EQ(Base64Decode("Zm8=Zm9v"), QByteArray("fo"));
}

TEST(Base64, LinesAndAllByteValues) {
    const QByteArray b57(57, 'x');
    const QByteArray enc = Base64Encode(b57, 76);
    EXPECT_EQ(enc.size(), 78); // a full last line ends with CR LF too
    EXPECT_TRUE(enc.endsWith("\r\n"));
    EXPECT_EQ(Base64Decode(enc), b57);
    QByteArray spaced = enc;
    spaced.insert(10, "  \t");
    EXPECT_EQ(Base64Decode(spaced), b57);
    EXPECT_EQ(Base64Encode(QByteArray(58, 'x'), 76).count("\r\n"), 1); // no break after a short last line

    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    EXPECT_EQ(Base64Decode(Base64Encode(all, 76)), all);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    EXPECT_FALSE(Base64Encode(all).contains('\n'));
}
