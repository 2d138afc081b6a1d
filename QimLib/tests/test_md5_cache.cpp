/*
 * Checks the MD5 entry points against known digests, and the file cache that finds its entries by
 * such a digest. The digest test sends equal input through strings, bytes, buffers, streams and
 * files and expects one result. The cache tests choose a key with SetText, then store or look up
 * under it, and follow the entry order through Digests. The last test loosens the mode of the
 * private temporary folder and puts it back, so that the second attempt to create a file there can
 * succeed.
 */
#include "QimLib/QueryCachMD5.h"
#include "QimLib/md5.h"

#include "rtl/Exception.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qimlib;

TEST(Md5, Rfc1321SuiteAndBlockBoundaries) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (auto [in, hex] : suite) {
        EXPECT_EQ(MD5DigestToStr(MD5String(QString::fromLatin1(in))), QString::fromLatin1(hex));
        QByteArray bytes(in);
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadOnly);
        // The buffer is left in its middle before the digest is taken. The result must still cover
        // the whole content, and the position must come back afterwards: for "abc" it is 3 / 2 = 1
        // before and after, for the empty text 0.
        buf.seek(bytes.size() / 2);
        EXPECT_EQ(MD5DigestToStr(MD5Stream(buf)), QString::fromLatin1(hex));
        EXPECT_EQ(buf.pos(), bytes.size() / 2);
    }
    // CP1251 bytes of a Cyrillic text (A8 E6), digest computed by an independent tool
    EXPECT_EQ(MD5DigestToStr(MD5String(QStringLiteral("Ёж"))), QStringLiteral("3683C95ADF62230135E8E9DAFA6F3F35"));
    // Lengths around the 64-byte block and its 56-byte padding limit; known
    // digests of n times 'x', through every entry point.
    const std::pair<int, const char*> blocks[] = {
        {55, "04364420E25C512FD958A70738AA8F72"},   {56, "668A72D5BA17F08E62DABCAFAD6DB14B"},
        {63, "7DC2CA208106A2F703567BDFF99D8981"},   {64, "C1BB4F81D892B2D57947682AEB252456"},
        {65, "1BC932052302D074BDEC39795FE00CF6"},   {128, "D69CB61A6EE87200676EB0D4B90EDBCB"},
        {1000, "398533D48111E9F664B1F64CB10C4B63"},
    };
    QTemporaryDir tmp;
    // MD5 adds one marker byte and an eight-byte length to the input. With 55 bytes this fills one
    // block exactly (55 + 1 + 8 = 64), while 56 bytes already need a second block.
    for (auto [n, hex] : blocks) {
        const QByteArray bytes(n, 'x');
        const QString expected = QString::fromLatin1(hex);
        EXPECT_EQ(MD5DigestToStr(MD5Bytes(bytes)), expected) << n;
        EXPECT_EQ(MD5DigestToStr(MD5Buffer(bytes.constData(), size_t(n))), expected) << n;
        const QString file = tmp.filePath(QStringLiteral("x%1").arg(n));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closed before MD5File opens it by name: QFile buffers writes, so an open file could
        // still be short on disk.
        f.close();
        EXPECT_EQ(MD5DigestToStr(MD5File(file)), expected) << n;
    }
    EXPECT_TRUE(MD5DigestCompare(MD5Bytes("abc"), MD5String(QStringLiteral("abc"))));
    EXPECT_FALSE(MD5DigestCompare(MD5Bytes("abc"), MD5Bytes("abd")));
}

TEST(CachMD5, StoreLookupMoveToFrontAndClear) {
    TCachMD5 c;
    c.SetText(QStringLiteral("select 1"));
    EXPECT_FALSE(c.Exists());
    EXPECT_EQ(c.GetValue(), QString());
    c.SetValue(QStringLiteral("<a/>"));
    // The name is kept now because the last check needs it after Clear, to see that the file
    // itself is gone.
    const QString file = c.GetFileName();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(file.endsWith(QStringLiteral("-CachMD5.кэш")));
    struct stat st {};
    ASSERT_EQ(::stat(QFileInfo(file).absolutePath().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    c.SetText(QStringLiteral("запрос 2"));
    c.SetValue(QString()); // an empty value is still a hit
    c.SetText(QStringLiteral("select 1"));
    EXPECT_TRUE(c.Exists());
    EXPECT_EQ(c.GetValue(), QStringLiteral("<a/>"));
    c.SetText(QStringLiteral("запрос 2"));
    // Only Exists tells a stored empty value from a miss, since GetValue gives an empty string for
    // both.
    EXPECT_TRUE(c.Exists());
    EXPECT_EQ(c.GetValue(), QString());
    EXPECT_EQ(c.Count(), 2);
    c.Clear();
    c.SetText(QStringLiteral("select 1"));
    EXPECT_FALSE(c.Exists());
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(CachMD5, AHitMovesToTheFrontAndADigestHitWithOtherKeyTextIsAMiss) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("cache.bin"));
    TCachMD5 c(file);
    const QString keys[] = {QStringLiteral("select 1"), QStringLiteral("select 22"), QStringLiteral("select 333")};
    for (const QString& k : keys) {
        c.SetText(k);
        c.SetValue(k + QStringLiteral(" value"));
    }
    auto digest = [](const QString& k) { return MD5Bytes(k.toUtf8()); };
    using Order = std::vector<TMD5Digest>;
    // Each store puts its entry at the head, so keys stored as 0, 1, 2 are listed as 2, 1, 0.
    EXPECT_EQ(c.Digests(), (Order{digest(keys[2]), digest(keys[1]), digest(keys[0])}));
    // a hit in the middle and one at the tail each move their entry to the head
    for (const auto& [hit, order] : {std::pair{1, Order{digest(keys[1]), digest(keys[2]), digest(keys[0])}},
                                     std::pair{0, Order{digest(keys[0]), digest(keys[1]), digest(keys[2])}}}) {
        // The rounds build on each other: from 2, 1, 0 a hit on key 1 gives 1, 2, 0, and from
        // there a hit on key 0 gives 0, 1, 2.
        c.SetText(keys[hit]);
        EXPECT_EQ(c.GetValue(), keys[hit] + QStringLiteral(" value"));
        EXPECT_EQ(c.Digests(), order) << hit;
    }
    // The first entry's stored key text is changed on disk ("select 1" ->
    // "select 9"): its digest still matches "select 1", its text does not.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The entry stored first still begins at offset 0 although it was moved since, so a move
        // changes the order and not the place of the data in the file.
        ASSERT_EQ(f.read(8), QByteArray("select 1"));
        // Offset 7 is the last character of the eight, the digit. One byte replaces one byte, so
        // the lengths stay right.
        f.seek(7);
        f.write("9");
    }
    c.SetText(keys[0]);
    EXPECT_FALSE(c.Exists());
    EXPECT_EQ(c.GetValue(), QString());
    EXPECT_EQ(c.Digests(), (Order{digest(keys[0]), digest(keys[1]), digest(keys[2])})); // a miss moves nothing
    c.SetText(keys[2]);
    EXPECT_EQ(c.GetValue(), QStringLiteral("select 333 value"));
}

TEST(CachMD5, UnsafeFolderIsRefused) {
    const QString dir = PrivateTempFolder();
    // Mode 0755 lets other users list and enter the folder, which is enough for the creation of a
    // file to be refused.
    ASSERT_EQ(::chmod(dir.toUtf8().constData(), 0755), 0);
    EXPECT_THROW(CreatePrivateTempFile(QStringLiteral(".x")), rtl::Exception);
    ::chmod(dir.toUtf8().constData(), 0700);
    EXPECT_NO_THROW(QFile::remove(CreatePrivateTempFile(QStringLiteral(".x"))));
}
