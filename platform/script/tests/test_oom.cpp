// Memory that runs out while a compiled module is written: Compile fails with "Out of memory"
// at the source position the writer had reached (the string it was writing), never with a bare
// message or a crash, and the script compiles again once memory is back. This program's
// malloc, calloc and realloc are interposed so that, while a test arms them, every request of
// at least a given size fails; the sanitizers bring their own allocator, so the test is
// skipped under them.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIM_NO_MALLOC_INTERPOSE 1
#endif

namespace {
std::atomic<size_t> g_failFrom{0}; // requests of at least this many bytes fail; 0 = none
[[maybe_unused]] bool refused(size_t n) {
    const size_t from = g_failFrom.load(std::memory_order_relaxed);
    if (from && n >= from) {
        errno = ENOMEM;
        return true;
    }
    return false;
}
struct FailLargeAllocations {
    explicit FailLargeAllocations(size_t from) { g_failFrom = from; }
    ~FailLargeAllocations() { g_failFrom = 0; }
};
} // namespace

#ifndef QIM_NO_MALLOC_INTERPOSE
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) { return refused(n) ? nullptr : __libc_malloc(n); }
void* calloc(size_t n, size_t size) { return n && refused(n * size) ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t n) { return refused(n) ? nullptr : __libc_realloc(p, n); }
}
#endif

TEST(ModuleWrite, OutOfMemoryStandsWhereTheWriterWas) {
#ifdef QIM_NO_MALLOC_INTERPOSE
    GTEST_SKIP() << "the sanitizer's allocator cannot be interposed";
#endif
    // K assignments of distinct 1,000-character CJK literals: the source holds them in UTF-16
    // (2 bytes a character), the module in UTF-8 (3 bytes), so the module's buffer is the one
    // request that passes the limit
    const int K = 1000;
    const QString cjk(1000, QChar(0x4E2D));
    QStringList body;
    for (int k = 0; k < K; ++k) body << QStringLiteral("  s := '%1%2';").arg(k).arg(cjk);
    const size_t limit = 2600000;

    struct Case {
        const char* what;
        bool inUnit;
        QString unit; // expected ErrorUnit
        int firstRow; // of the literals
    } cases[] = {{"main program", false, QString(), 3}, {"unit", true, QStringLiteral("big.pfs"), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::TfsScript s(fs::fsGlobalUnit());
        if (c.inUnit) {
            const QString unit = QStringLiteral("procedure Fill;\nvar s: String;\nbegin\n") +
                                 body.join(QLatin1Char('\n')) + QStringLiteral("\nend;\nend.\n");
            s.OnGetUnit = [unit](fs::TfsScript*, const QString&, QString&, QString& text) { text = unit; };
            s.Lines = QStringList{QStringLiteral("uses big;"), QStringLiteral("begin"), QStringLiteral("  Fill;"),
                                  QStringLiteral("end.")};
        } else {
            s.Lines = QStringList{QStringLiteral("var s: String;"), QStringLiteral("begin")} + body +
                      QStringList{QStringLiteral("end.")};
        }
        bool compiled;
        {
            FailLargeAllocations fail(limit);
            compiled = s.Compile();
        }
        ASSERT_FALSE(compiled);
        EXPECT_EQ(s.ErrorMsg, QStringLiteral("Out of memory"));
        EXPECT_EQ(s.ErrorUnit, c.unit);
        const QStringList pos = s.ErrorPos.split(QLatin1Char(':'));
        ASSERT_EQ(pos.size(), 2) << s.ErrorPos.toStdString();
        EXPECT_GE(pos[0].toInt(), c.firstRow) << s.ErrorPos.toStdString();
        EXPECT_LT(pos[0].toInt(), c.firstRow + K) << s.ErrorPos.toStdString();
        EXPECT_EQ(pos[1], QStringLiteral("8")) << s.ErrorPos.toStdString(); // the literal's column
        EXPECT_FALSE(s.IsCompiled());
        EXPECT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    }
}
