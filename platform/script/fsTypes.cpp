/*
 * Builds, copies and ends the values that script variables hold, as directed by their static type.
 * A slot has no tag of its own, so initSlot, assignSlot and destroySlot each switch on the type's
 * storage, and one slot must see the same type from first to last. Boxed values come from
 * newBoxFor, and their elements or fields go back through the same three functions, which is how
 * nested arrays and records are handled. Array elements also count against one process-wide
 * budget, taken before memory is allocated and given back when the elements go.
 */
#include "fsTypes.h"

#include <algorithm>
#include <atomic>
#include <new>

#include <unistd.h>

namespace fs {

namespace {
// The built-in types made here have no owner and are not freed, so pointers to them stay good
// until the process ends.
TypeP mk(TK k, const char* name, uint8_t sub = 0) {
    auto* t = new Type;
    t->kind = k;
    t->sub = sub;
    t->name = QString::fromLatin1(name);
    return t;
}
} // namespace

const BuiltinTypes& BT() {
    static const BuiltinTypes b = [] {
        BuiltinTypes x;
        x.tVoid = mk(TK::Void, "");
        x.tInt = mk(TK::Int, "Integer", I32);
        x.tInt64 = mk(TK::Int, "Int64", I64);
        x.tWord = mk(TK::Int, "Word", U16);
        x.tByte = mk(TK::Int, "Byte", U8);
        x.tCardinal = mk(TK::Int, "Cardinal", U32);
        x.tSmallInt = mk(TK::Int, "SmallInt", I16);
        x.tShortInt = mk(TK::Int, "ShortInt", I8);
        x.tFloat = mk(TK::Float, "Double", FDouble);
        x.tDate = mk(TK::Float, "TDateTime", FDate);
        x.tSingle = mk(TK::Float, "Single", FSingle);
        x.tCurrency = mk(TK::Currency, "Currency");
        x.tBool = mk(TK::Bool, "Boolean");
        x.tChar = mk(TK::Char, "Char");
        x.tStr = mk(TK::Str, "String");
        x.tVar = mk(TK::Var, "Variant");
        x.tObj = mk(TK::Obj, "TObject");
        x.tObj->clsName = QStringLiteral("TObject");
        x.tNil = mk(TK::Nil, "nil");
        x.tSetOfChar = mk(TK::Set, "set of Char");
        x.tSetOfChar->elem = x.tChar;
        x.tSetOfChar->low = 0;
        x.tSetOfChar->high = 255;
        x.tSetAny = mk(TK::Set, "set");
        x.tSetAny->elem = x.tInt;
        x.tSetAny->low = 0;
        x.tSetAny->high = 255;
        x.tClassRef = mk(TK::ClassRef, "class");
        x.tProcRef = mk(TK::ProcRef, "procedure");
        return x;
    }();
    return b;
}

// Expects a slot with no live value: the string and variant are constructed in place without
// destroying what was there, and a box pointer is simply overwritten. A boxed type can throw here,
// because its array elements may exceed the budget.
void initSlot(Slot& s, const Type* t) {
    switch (t->storage()) {
    case SK::S:
        new (&s.s) QString();
        break;
    case SK::V:
        new (&s.v) Variant();
        break;
    case SK::P:
        s.p = newBoxFor(t);
        break;
    default:
        s.i = 0;
        break;
    }
}

// Afterwards a string or variant slot holds no live object and needs initSlot before it is
// assigned again. A box is deleted only when this was its last reference.
void destroySlot(Slot& s, const Type* t) {
    switch (t->storage()) {
    case SK::S:
        s.s.~QString();
        break;
    case SK::V:
        s.v.~Variant();
        break;
    case SK::P:
        boxUnref(s.p);
        s.p = nullptr;
        break;
    default:
        break;
    }
}

bool needsValueCopy(const Type* t) { return t->kind == TK::Array || t->kind == TK::Record || t->kind == TK::Set; }

// The destination must already be initialised, since its old value is assigned over or released.
// Dynamic arrays share their box: after b := a both slots point to one box with its count raised
// by one, and a change to an element shows through both.
void assignSlot(Slot& dst, const Slot& src, const Type* t) {
    switch (t->storage()) {
    case SK::S:
        dst.s = src.s;
        break;
    case SK::V:
        dst.v = src.v;
        break;
    case SK::P: {
        if (dst.p == src.p) break;
        Box* n = nullptr;
        if (src.p) {
            if (needsValueCopy(t)) {
                copyBoxValue(dst.p, src.p, t);
                break;
            } else {
                n = src.p;
                boxRef(n);
            }
        }
        // The source slot may sit inside the box released here, so its pointer was read and
        // referenced first.
        boxUnref(dst.p);
        dst.p = n;
        break;
    }
    case SK::F:
        dst.d = src.d;
        break;
    default:
        dst.i = src.i;
        break;
    }
}

namespace {
// The elements of every array alive (the static arrays of the frames of a recursion, of records in
// arrays, dynamic arrays) are bounded by the machine's memory: an array past half of it is refused
// as memory the script cannot have, before it is taken, not when the kernel ends the process.
std::atomic<int64_t> liveSlots{0};
// Half the physical memory, in slots, but at least 16 << 20 = 16,777,216 of them. When the system
// gives no page figures, 8 GiB is assumed; if a slot took 16 bytes, that would allow 268,435,456.
int64_t slotBudget() {
    static const int64_t budget = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
        const int64_t bytes = pages > 0 && size > 0 ? int64_t(pages) * size : (int64_t(8) << 30);
        return std::max<int64_t>(bytes / 2 / int64_t(sizeof(Slot)), 16 << 20);
    }();
    return budget;
}
// Adds first and checks afterwards, so two threads cannot both claim the last free room. fetch_add
// returns the old total, hence the second + n; a refused claim is taken back before the throw.
void takeSlots(int64_t n) {
    if (liveSlots.fetch_add(n, std::memory_order_relaxed) + n > slotBudget()) {
        liveSlots.fetch_sub(n, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
}
void giveSlots(int64_t n) { liveSlots.fetch_sub(n, std::memory_order_relaxed); }
} // namespace

ArrayBox::ArrayBox(TypeP e, int64_t lo, int64_t n) : elem(e), low(lo), count(0) { resize(n); }

ArrayBox::~ArrayBox() {
    for (int64_t k = 0; k < count; ++k) destroySlot(data[k], elem);
    ::operator delete[](data);
    giveSlots(count);
}

// Going from 3 to 5 elements claims 2 slots, moves elements 0 to 2 and initialises 3 and 4. Going
// from 5 to 2 moves 0 and 1, destroys 2 to 4 and gives 3 slots back. A negative size counts as
// zero.
void ArrayBox::resize(int64_t n) {
    if (n < 0) n = 0;
    if (n == count) return;
    if (n > count) takeSlots(n - count);
    struct Taken { // given back when the allocation fails
        int64_t n;
        ~Taken() { if (n > 0) giveSlots(n); }
    } taken{n > count ? n - count : 0};
    Slot* nd = n ? static_cast<Slot*>(::operator new[](size_t(n) * sizeof(Slot))) : nullptr;
    int64_t keep = n < count ? n : count;
    for (int64_t k = 0; k < keep; ++k) {
        // move the element bitwise: slots are trivially relocatable (QString, Variant, pointers)
        std::memcpy(static_cast<void*>(&nd[k]), static_cast<const void*>(&data[k]), sizeof(Slot));
    }
    // Only the elements past the new size are destroyed. The moved ones now belong to the new
    // block, and destroying them here too would release their strings and boxes twice.
    for (int64_t k = keep; k < count; ++k) destroySlot(data[k], elem);
    for (int64_t k = keep; k < n; ++k) {
        new (&nd[k]) Slot();
        initSlot(nd[k], elem);
    }
    ::operator delete[](data);
    if (n < count) giveSlots(count - n);
    taken.n = 0;
    data = nd;
    count = n;
}

Box* ArrayBox::clone() const {
    auto* b = new ArrayBox(elem, low, 0);
    if (count) {
        try {
            takeSlots(count);
        } catch (...) {
            delete b;
            throw;
        }
        try {
            b->data = static_cast<Slot*>(::operator new[](size_t(count) * sizeof(Slot)));
        } catch (...) {
            // The count of b is still 0, so its destructor would give nothing back; the claim has
            // to be returned by hand.
            giveSlots(count);
            delete b;
            throw;
        }
        for (int64_t k = 0; k < count; ++k) {
            new (&b->data[k]) Slot();
            initSlot(b->data[k], elem);
            assignSlot(b->data[k], data[k], elem);
            b->count = k + 1;
        }
    }
    return b;
}

namespace {
// Rounds the box size up to the slot alignment so that the first field is aligned: a box of 28
// bytes with alignment 8 gives (28 + 7) / 8 * 8 = 32.
constexpr size_t recordHead() { return (sizeof(RecordBox) + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot); }
} // namespace

RecordBox::RecordBox(TypeP r) : rec(r) {
    size_t n = r->fields.size();
    data = n ? reinterpret_cast<Slot*>(reinterpret_cast<char*>(this) + recordHead()) : nullptr;
    size_t k = 0;
    try {
        for (; k < n; ++k) {
            new (&data[k]) Slot();
            initSlot(data[k], r->fields[k].type);
        }
    } catch (...) {
        while (k--) destroySlot(data[k], r->fields[k].type);
        throw;
    }
}

// The field list must be complete before this call and keep its length while the box lives,
// because the destructor walks the same list over a block sized here.
RecordBox* RecordBox::make(TypeP r) {
    void* mem = ::operator new(recordHead() + r->fields.size() * sizeof(Slot));
    try {
        return new (mem) RecordBox(r);
    } catch (...) {
        ::operator delete(mem);
        throw;
    }
}

RecordBox::~RecordBox() {
    for (size_t k = 0; k < rec->fields.size(); ++k) destroySlot(data[k], rec->fields[k].type);
}

Box* RecordBox::clone() const {
    RecordBox* b = make(rec);
    for (size_t k = 0; k < rec->fields.size(); ++k) assignSlot(b->data[k], data[k], rec->fields[k].type);
    return b;
}

// With a reference count of 1 and matching shape the copy is made in place. A shared box, or an
// array of another length or element type, is replaced by a clone, so other holders keep the old
// value.
void copyBoxValue(Box*& dst, const Box* src, const Type* t) {
    if (dst == src) return;
    if (src && dst && dst->rc == 1) {
        // nobody else sees dst's box (a with statement or an argument being evaluated holds a
        // reference of its own): copy into it, no allocation
        if (t->kind == TK::Record) {
            auto* d = static_cast<RecordBox*>(dst);
            const auto* s = static_cast<const RecordBox*>(src);
            if (d->rec == s->rec) {
                for (size_t k = 0; k < d->rec->fields.size(); ++k)
                    assignSlot(d->data[k], s->data[k], d->rec->fields[k].type);
                return;
            }
        } else if (t->kind == TK::Array) {
            auto* d = static_cast<ArrayBox*>(dst);
            const auto* s = static_cast<const ArrayBox*>(src);
            if (d->elem == s->elem && d->count == s->count) {
                d->low = s->low;
                for (int64_t k = 0; k < d->count; ++k) assignSlot(d->data[k], s->data[k], d->elem);
                return;
            }
        } else if (t->kind == TK::Set) {
            static_cast<SetBox*>(dst)->bits = static_cast<const SetBox*>(src)->bits;
            return;
        }
    }
    Box* n = src ? src->clone() : nullptr;
    // The clone is finished before the old box is released: if cloning throws, dst is unchanged,
    // and src may be part of that old box.
    boxUnref(dst);
    dst = n;
}

Box* newBoxFor(const Type* t) {
    switch (t->kind) {
    case TK::Array:
        // Bounds are inclusive: 1..10 gives 10 - 1 + 1 = 10 elements.
        return new ArrayBox(t->elem, t->low, t->high - t->low + 1);
    case TK::DynArray:
        return new ArrayBox(t->elem, 0, 0);
    case TK::Set:
        return new SetBox;
    case TK::Record:
        return RecordBox::make(const_cast<TypeP>(t));
    default:
        return nullptr;
    }
}

QString typeName(const Type* t) {
    if (!t) return QStringLiteral("Variant");
    if (!t->name.isEmpty()) return t->name;
    switch (t->kind) {
    case TK::Array:
        return QStringLiteral("array");
    case TK::DynArray:
        return QStringLiteral("array of ") + typeName(t->elem);
    case TK::Set:
        return QStringLiteral("set");
    case TK::Record:
        return QStringLiteral("record");
    case TK::Obj:
        return t->clsName;
    default:
        return QStringLiteral("?");
    }
}

} // namespace fs
