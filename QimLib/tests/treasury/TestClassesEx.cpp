/*
 * Checks the object helpers and the buffered stream writer by their visible results: ids, live
 * object counts and exact text. Probe carries two kinds of link to other objects, and the
 * exclusion tests read from its live count which items a list freed and which it gave back. Items
 * taken out of an owning list belong to the test again, which deletes them. The writer tests
 * follow bytes from the queue into a QBuffer, where a flush, an oversized piece or the destructor
 * moves them on in the order written.
 */
#include "QimLib/ClassesEx.h"
#include "QimLib/ClassesExFastStream.h"
#include "TreasuryTestUtil.h"

#include <QBuffer>

using namespace qimlib;
using treasurytest::failureText;

namespace {

// Counts live instances; depends on another object when told so.
struct Probe : TObjectEx {
    // Shared by the tests, so those that check absolute counts set it to 0 first.
    static int alive;
    // A hard link, not owned: NecessaryExclude reports it, and the list then frees this probe when
    // the linked object is excluded.
    TObjectEx* dependsOn = nullptr;
    // A soft link, not owned: Exclude clears it and the probe itself stays in the list.
    TObjectEx* refersTo = nullptr;
    int value = 0;
    Probe() { ++alive; }
    ~Probe() override { --alive; }
    // Copies the value but neither link, so a clone depends on nothing. A null source or one of
    // another type fails the cast and changes nothing.
    void Assign(const TObjectEx* s) override {
        if (auto* p = dynamic_cast<const Probe*>(s)) value = p->value;
    }
    Probe* Clone() const override {
        auto* p = new Probe;
        p->Assign(this);
        return p;
    }
    bool NecessaryExclude(TObjectEx* o) const override { return o == dependsOn; }
    void Exclude(TObjectEx* o) override {
        if (refersTo == o) refersTo = nullptr;
    }
};
int Probe::alive = 0;

} // namespace

TEST(ClassesEx, LocalIdsComeFromACounterAndAreNeverReused) {
    auto* a = new TObjectEx;
    // An object has the id -2 until ResetLID(1) draws a positive one; ResetLID(0) below brings -2
    // back.
    EXPECT_EQ(a->LID(), -2);
    a->ResetLID(1);
    const qint64 first = a->LID();
    EXPECT_GT(first, 0);
    EXPECT_EQ(a->GetObjectOfLID(first), a);
    EXPECT_EQ(a->GetObjectOfLID(first + 1000), nullptr);
    delete a;
    // A new object at (possibly) the same address gets another id.
    auto* b = new TObjectEx;
    b->ResetLID(1);
    EXPECT_NE(b->LID(), first);
    b->ResetLID(0);
    EXPECT_EQ(b->LID(), -2);
    delete b;
}

TEST(ClassesEx, AssignClonesItemsAndLidLookupSearchesThem) {
    TObjectExList src;
    auto* p = new Probe;
    p->value = 7;
    p->ResetLID(1);
    src.Add(p);
    TObjectExList copy;
    copy.Assign(&src);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_NE(copy.Item(0), p);
    EXPECT_EQ(static_cast<Probe*>(copy.Item(0))->value, 7);
    // The id belongs to the item, not to the list, so a match shows that the lookup descends into
    // the items.
    EXPECT_EQ(src.GetObjectOfLID(p->LID()), p);
    EXPECT_EQ(src.GetObjectOfLID(-99), nullptr);
}

TEST(ClassesEx, ExcludeWithdrawsHeldObjectAndFreesDependants) {
    Probe::alive = 0;
    auto* target = new Probe;
    {
        TObjectExList list;
        auto* dependant = new Probe;
        dependant->dependsOn = target;
        auto* referrer = new Probe;
        referrer->refersTo = target;
        list.Add(target);
        list.Add(dependant);
        list.Add(referrer);
        ASSERT_EQ(Probe::alive, 3);
        // One call has three effects: target leaves unfreed, dependant is deleted, and referrer
        // stays with its link cleared. Live probes go from 3 to 2.
        list.Exclude(target);
        EXPECT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Item(0), referrer);
        EXPECT_EQ(referrer->refersTo, nullptr);
        EXPECT_EQ(Probe::alive, 2); // the dependant is freed, the target is not
        TObjectEx* w = list.Withdraw(0);
        EXPECT_EQ(w, referrer);
        EXPECT_EQ(list.Count(), 0);
        delete w;
    }
    // Two probes were alive before w was deleted, so 1 means that target outlived the list.
    EXPECT_EQ(Probe::alive, 1);
    delete target;
}

// Excluding a list withdraws every item the two lists share (unfreed), then
// the list object itself if held, then frees the items that depend on it.
TEST(ClassesEx, ExcludeWithAListArgumentWithdrawsTheSharedItems) {
    Probe::alive = 0;
    auto* shared1 = new Probe;
    auto* shared2 = new Probe;
    auto* own = new Probe;
    auto* other = new TObjectExList(false); // holds without owning
    other->Add(shared1);
    other->Add(shared2);
    {
        TObjectExList list;
        auto* dependant = new Probe;
        // Depends on the list object itself, not on one of the shared probes.
        dependant->dependsOn = other;
        list.Add(shared1);
        list.Add(own);
        list.Add(shared2);
        list.Add(dependant);
        list.Add(other);
        ASSERT_EQ(Probe::alive, 4);
        list.Exclude(other);
        // Of five items, the two shared ones, the held list and the dependant go, which leaves
        // own.
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Item(0), own);
        EXPECT_EQ(Probe::alive, 3); // the shared items and the list live on; the dependant is freed
        EXPECT_EQ(other->Count(), 2);
    }
    // The inner list freed own when it was destroyed, so 3 became 2.
    EXPECT_EQ(Probe::alive, 2);
    // This list does not own its items, so the shared probes survive it and must be deleted
    // separately.
    delete other;
    delete shared1;
    delete shared2;
    EXPECT_EQ(Probe::alive, 0);
}

TEST(ClassesEx, AssociationsAndFailureTexts) {
    TAssociateCloneObjectList map;
    // Stack objects: the map must hold the pair without ever freeing it.
    TObjectEx a, b;
    map.AddAssociate(&a, &b);
    EXPECT_EQ(map.GetNewOfSource(&a), &b);
    EXPECT_EQ(map.GetSourceOfNew(&b), &a);
    EXPECT_EQ(map.IndexOfSource(&b), -1);
    EXPECT_EQ(map.GetItem(5), nullptr);
    EXPECT_EQ(map.GetItem(-1), nullptr);

    TObjectExList l;
    EXPECT_EQ(failureText([&] { l.CopyListTo(nullptr); }),
              QStringLiteral(
                  "\r\nTObjectExList.CopyListTo\r\nСбой копирования списка ссылок\r\nне указан список результатов"));
    rtl::TStringList lines;
    EXPECT_TRUE(
        failureText([&] { TStringListEx::CopyEx(&lines, nullptr); }).endsWith(QStringLiteral("Не указан объект xTo")));
    // With both arguments null the message names xTo, so the target is checked before the source.
    EXPECT_TRUE(
        failureText([&] { TStringListEx::CopyEx(nullptr, nullptr); }).endsWith(QStringLiteral("Не указан объект xTo")));
    EXPECT_TRUE(failureText([&] {
                    TStringListEx::CopyEx(nullptr, &lines);
                }).endsWith(QStringLiteral("Не указан объект xFrom")));
}

TEST(ClassesEx, NumberedTextRoundTrip) {
    rtl::TStringList lines;
    // The object slot carries a plain number cast to a pointer, which must not be dereferenced.
    lines.AddObject(QStringLiteral("a"), reinterpret_cast<void*>(intptr_t(1)));
    lines.AddObject(QStringLiteral("b,c"), reinterpret_cast<void*>(intptr_t(2)));
    const QString text = TStringListEx::GetAsText(&lines);
    // Each entry is number, comma, text and character 1. The import has to split at the first
    // comma, so "2,b,c" gives 2 and "b,c".
    EXPECT_EQ(text, QStringLiteral("1,a") + QChar(1) + QStringLiteral("2,b,c") + QChar(1));
    rtl::TStringList back;
    // The import replaces the old content: the count below is 2, not 3.
    back.Add(QStringLiteral("old"));
    TStringListEx::SetAsText(&back, text);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.ToQStringList(), (QStringList{"a", "b,c"}));
    EXPECT_EQ(reinterpret_cast<intptr_t>(back.Objects(1)), 2);
    rtl::TStringList copy;
    TStringListEx::CopyEx(&back, &copy);
    EXPECT_EQ(TStringListEx::GetAsText(&copy), text);
    // A number that is not one stops the import with a failure.
    EXPECT_TRUE(failureText([&] {
                    TStringListEx::SetAsText(&back, QStringLiteral("x,a") + QChar(1));
                }).contains(QStringLiteral("Сбой импорта из текста")));
}

TEST(FastStreamWriter, QueuesUntilFlushAndKeepsOrder) {
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    {
        TFastStreamWriter w(&buf);
        w.Write("abc");
        w.WriteFKFileDelimiter();
        w.WriteEOLN();
        EXPECT_EQ(buf.data().size(), 0); // nothing reaches the stream before a flush
        w.FlushBuffer();
        EXPECT_EQ(buf.data(), QByteArray("abc|\r\n"));
        // A piece over the piece limit goes straight to the stream after what was queued.
        w.Write("q");
        const QByteArray big(TFastStreamWriter::MaxPiece + 1, 'x');
        w.WriteEx(big.constData(), big.size());
        EXPECT_EQ(buf.data(), QByteArray("abc|\r\nq") + big);
        // The second argument adds a line end, hence "tail\r\n" after the block.
        w.Write("tail", true);
    }
    // The destructor writes what was still queued.
    EXPECT_TRUE(buf.data().endsWith("tail\r\n"));

    TFastStreamWriter s(nullptr);
    s.Write("abc");
    s.WriteFKFileDelimiter();
    s.WriteEOLN();
    const QByteArray big(40000, 'y');
    s.WriteEx(big.constData(), big.size());
    EXPECT_EQ(s.AsString(), QByteArray("abc|\r\n") + big);
    // AsString empties the queue as it returns it, so a second call gives nothing.
    EXPECT_EQ(s.AsString(), QByteArray());
}

TEST(FastStreamWriter, FlushesOnceTheLimitIsReached) {
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    TFastStreamWriter w(&buf);
    const QByteArray piece(1000, 'z');
    qsizetype written = 0;
    // Stops one piece short of the limit. With a limit of 10,000, nine pieces would stay queued
    // and the tenth would send them all.
    while (written + piece.size() < TFastStreamWriter::FlushLimit) {
        w.Write(piece);
        written += piece.size();
    }
    EXPECT_EQ(buf.data().size(), 0);
    w.Write(piece);
    EXPECT_EQ(buf.data().size(), written + piece.size());
    EXPECT_EQ(w.Queued(), 0);
}
