/*
 * Checks compression and expansion in the Zlib and Gzip formats, through whole buffers and through
 * the streaming call, and which error kind bad input raises. Round trips compare against the
 * generated sample data, while failing calls are wrapped in callables that failureOf runs and
 * reduces to a ZlibError kind.
 */
#include "rtl/Zlib.h"

#include <gtest/gtest.h>

namespace {

// The numbers repeat after 1000 steps, so the data is the same on every run and compresses well.
QByteArray sample() {
    QByteArray s;
    for (int i = 0; i < 20000; ++i) s += QByteArray::number(i * 7919 % 1000) + ';';
    return s;
}

rtl::ZlibError::Kind failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::ZlibError& e) { return e.kind(); }
    // Without an exception the test is marked as failed here; the value returned next merely
    // completes the function.
    ADD_FAILURE() << "no failure";
    return rtl::ZlibError::Init;
}

TEST(Zlib, RoundTripsBothFormatsBufferAndStream) {
    const QByteArray data = sample();
    for (rtl::ZFormat f : {rtl::ZFormat::Zlib, rtl::ZFormat::Gzip}) {
        const QByteArray z = rtl::ZDeflate(data, f);
        EXPECT_LT(z.size(), data.size());
        EXPECT_EQ(rtl::ZInflate(z, f), data);
        EXPECT_EQ(rtl::ZInflate(z, f, {-1, 16, false}), data); // a small hint only grows the buffer
        qsizetype at = 0;
        QByteArray streamed;
        rtl::ZInflate(
            f,
            [&](char* buf, qsizetype max) { // three bytes at a time: every step boundary is crossed
                // The smallest of the room offered, three bytes and what is left. At the end this
                // is 0, which tells the reader that the input is used up.
                const qsizetype n = qMin<qsizetype>(qMin<qsizetype>(max, 3), z.size() - at);
                memcpy(buf, z.constData() + at, size_t(n));
                at += n;
                return n;
            },
            [&](const char* d, qsizetype n) { streamed.append(d, n); }, true);
        EXPECT_EQ(streamed, data);
    }
    EXPECT_EQ(rtl::ZInflate(rtl::ZDeflate(QByteArray(), rtl::ZFormat::Gzip), rtl::ZFormat::Gzip), QByteArray());
}

TEST(Zlib, GzipHeaderSystemByte) {
    const QByteArray z = rtl::ZDeflate("abc", rtl::ZFormat::Gzip, {-1, 0});
    // Stops the test if the result is too short for the index 9 read below.
    ASSERT_GT(z.size(), 10);
    EXPECT_EQ(uchar(z[0]), 0x1f);
    EXPECT_EQ(uchar(z[9]), 0);
}

TEST(Zlib, BadInputIsNamed) {
    const QByteArray data = sample();
    const QByteArray z = rtl::ZDeflate(data, rtl::ZFormat::Gzip);
    auto inflate = [](const QByteArray& in, rtl::ZInflateOptions o = {}) {
        // Input and options are captured by value, so temporaries such as z.left(...) are still
        // there when failureOf makes the call.
        return [in, o] { rtl::ZInflate(in, rtl::ZFormat::Gzip, o); };
    };
    EXPECT_EQ(failureOf(inflate(z.left(z.size() / 2))), rtl::ZlibError::Truncated);
    EXPECT_EQ(failureOf(inflate(QByteArray())), rtl::ZlibError::Truncated);
    EXPECT_EQ(failureOf(inflate("not a gzip stream at all")), rtl::ZlibError::Corrupt);
    EXPECT_EQ(failureOf(inflate(rtl::ZDeflate(data, rtl::ZFormat::Zlib))), rtl::ZlibError::Corrupt);
    EXPECT_EQ(failureOf(inflate(z, {1000, 0, false})), rtl::ZlibError::TooLarge);
    EXPECT_EQ(failureOf(inflate(z + "x", {-1, 0, true})), rtl::ZlibError::Trailing);
    EXPECT_EQ(rtl::ZInflate(z + "x", rtl::ZFormat::Gzip), data); // trailing input is ignored unless refused
    QByteArray damaged = z;
    // A gzip stream ends with a four-byte checksum and a four-byte length, so the sixth byte from
    // the end belongs to the checksum.
    damaged[damaged.size() - 6] = char(damaged[damaged.size() - 6] ^ 0x55); // the checksum
    EXPECT_EQ(failureOf(inflate(damaged)), rtl::ZlibError::Corrupt);
}

} // namespace
