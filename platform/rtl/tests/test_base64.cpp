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

namespace {

using rtl::Base64Decoder;
using rtl::Base64Error;

// The outcome of a text fed in the given pieces: the bytes, or the failure.
struct Outcome {
    QByteArray bytes;
    int error = -1; // Base64Error::Kind, -1 for none
    qint64 offset = -1;
    bool operator==(const Outcome&) const = default;
};

template <class Text> Outcome Feed(Base64Decoder::Mode mode, const Text& text, const std::vector<qsizetype>& cuts) {
    Base64Decoder d(mode);
    Outcome r;
    try {
        qsizetype at = 0;
        for (qsizetype cut : cuts) {
            const auto piece = Text(text).mid(at, cut - at);
            QByteArray out(d.MaxOutput(piece.size()), '\0');
            r.bytes += out.left(d.Decode(piece, out.data()));
            at = cut;
        }
        const auto rest = Text(text).mid(at);
        QByteArray out(d.MaxOutput(rest.size()), '\0');
        r.bytes += out.left(d.Decode(rest, out.data()));
        d.Finish();
    } catch (const Base64Error& e) {
        r.error = e.kind();
        r.offset = e.offset();
        r.bytes.clear();
    }
    return r;
}

} // namespace

// Every case fed whole, cut once at every offset, cut at every pair of
// offsets, and one character at a time, as bytes and as UTF-16 text: the
// pieces never change the result.
TEST(Base64, DecoderCutAnywhere) {
    constexpr int none = -1;
    struct Case {
        Base64Decoder::Mode mode;
        const char* text;
        QByteArray bytes;
        int error;
        qint64 offset;
    };
    const auto S = Base64Decoder::Strict, L = Base64Decoder::Lenient;
    const Case cases[] = {
        {S, "", "", none, -1},
        {S, "Zg==", "f", none, -1},
        {S, "Zm8=", "fo", none, -1},
        {S, "Zm9vYmFy", "foobar", none, -1},
        {S, "Zm9vYg==", "foob", none, -1},
        {S, "//4A+/+/", QByteArray("\xff\xfe\x00\xfb\xff\xbf", 6), none, -1},
        {S, "Zm9v!mFy", "", Base64Error::BadCharacter, 4},
        {S, "Zm9v\r\nYmFy", "", Base64Error::BadCharacter, 4}, // no line breaks in a strict text
        {S, "Zm9vYmF", "", Base64Error::Truncated, 7},
        {S, "Zg=", "", Base64Error::Truncated, 3},
        {S, "Z===", "", Base64Error::BadPadding, 1},
        {S, "=AAA", "", Base64Error::BadPadding, 0},
        {S, "Zg=A", "", Base64Error::BadPadding, 3},
        {S, "Zg==Zm9v", "", Base64Error::AfterEnd, 4},
        {S, "Zm8=\n", "", Base64Error::AfterEnd, 4},
        {L, "Zm9v\r\nYm Fy", "foobar", none, -1},
        {L, " \tZ\r\nm\r\n9\r\nv\r\n", "foo", none, -1},
        {L, "Zg==Zm9v", "f", none, -1}, // stops after the group with "="
        {L, "Zm8=Zm9v", "fo", none, -1},
        {L, "Zg=AZm9v", "f", none, -1},       // "=" in the third place ends whatever follows
        {L, "Zm9v=AAAZm9v", "foo", none, -1}, // "=" in the first place ends
        {L, "Zm9vYm", "foo", none, -1},       // an incomplete last group yields nothing
        {L,
         "Zm9v!@#$Ym\xff"
         "Fy",
         "foobar", none, -1},
    };
    for (const Case& c : cases) {
        const QByteArray text(c.text);
        const Outcome want{c.error == none ? c.bytes : QByteArray(), c.error, c.offset};
        std::vector<std::vector<qsizetype>> cutLists{{}};
        std::vector<qsizetype> each;
        for (qsizetype i = 1; i < text.size(); ++i) {
            cutLists.push_back({i});
            each.push_back(i);
            for (qsizetype j = i + 1; j < text.size(); ++j) cutLists.push_back({i, j});
        }
        cutLists.push_back(each);
        for (const auto& cuts : cutLists) {
            SCOPED_TRACE(testing::Message() << c.text << " cut at " << testing::PrintToString(cuts));
            EXPECT_EQ(Feed(c.mode, text, cuts), want);
            EXPECT_EQ(Feed(c.mode, QString::fromLatin1(text), cuts), want);
        }
        if (c.mode == Base64Decoder::Lenient) {
            EXPECT_EQ(Base64Decode(text), c.bytes) << c.text;
            EXPECT_EQ(Base64Decode(QStringView(QString::fromLatin1(text))), c.bytes) << c.text;
        }
    }
}

TEST(Base64, DecoderWideCharacters) {
    // A UTF-16 unit whose low byte is a symbol ("ŧ" is U+0167, "g" is 0x67)
    // is still outside the alphabet.
    const QString wide = QStringLiteral("Zm9vYmFy").replace(5, 1, QChar(0x0167));
    EXPECT_EQ(Feed(Base64Decoder::Strict, wide, {}), (Outcome{{}, Base64Error::BadCharacter, 5}));
    EXPECT_EQ(Feed(Base64Decoder::Lenient, wide, {}).bytes, QByteArray("foo")); // skipped: the last group is short
    try {
        Base64Decoder d;
        char out[3];
        d.Decode(QByteArrayView("Zm9v!"), out);
        ADD_FAILURE();
    } catch (const Base64Error& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Base64: a character outside the alphabet at offset 4"));
    }
}

TEST(Base64, DecoderLongTextInUnevenPieces) {
    QByteArray all;
    for (int i = 0; i < 3000; ++i) all.append(char(i * 7 + i / 256));
    for (const int line : {0, 76}) {
        const QByteArray text = Base64Encode(all, line);
        const auto mode = line ? Base64Decoder::Lenient : Base64Decoder::Strict;
        for (const qsizetype piece : {1, 2, 3, 5, 7, 64, 1000}) {
            Base64Decoder d(mode);
            QByteArray out;
            for (qsizetype at = 0; at < text.size(); at += piece) d.Decode(text.mid(at, piece), out);
            d.Finish();
            EXPECT_EQ(out, all) << line << " " << piece;
        }
    }
}
