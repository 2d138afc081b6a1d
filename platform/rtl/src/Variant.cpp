/*
 * Implements a reference-counted variant value: construction, copying, conversion, arithmetic,
 * comparison and arrays. Strings live inside the value, while dispatch objects and array bodies
 * are shared through counts that CopyFrom raises and Release lowers. Operators sort both operands
 * into a Kind, pick a common kind, then read them through the conversion methods, which raise when
 * a value does not fit. Array copies share one body until a write: PutItem and VarArrayRedim go
 * through MutableArray, which clones a shared body first. Bounds must be set before a body gets
 * its block, because the fast-access fields are worked out from them.
 */
#include "rtl/Variant.h"
#include "rtl/PartDeleted.h"

#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>

namespace rtl {

// ---------------------------------------------------------------- dispatch

IDispatchLike::~IDispatchLike() = default;

int IDispatchLike::GetIDOfName(const QString&) { return -1; }

// GetIDOfName answers -1 for each name and this raises, so a descendant that overrides neither
// offers no members to call.
Variant IDispatchLike::InvokeByID(int, InvokeKind, VariantList&) {
    throw EVariantInvalidOpError(QStringLiteral("Invalid variant operation"));
}

QString IDispatchLike::DispatchClassName() const { return QString(); }

DispatchObject::~DispatchObject() = default;

namespace {
std::atomic<PartDeletedHook> partDeletedHook{nullptr};
}
// Passing null switches the notification off, since PartDeleted calls nothing when it loads a null
// hook.
void SetPartDeletedHook(PartDeletedHook hook) noexcept { partDeletedHook.store(hook); }
void PartDeleted(void* part) noexcept {
    // The pointer is loaded once into h, so a hook cleared by another thread between the test and
    // the call cannot turn into a call through null.
    if (PartDeletedHook h = partDeletedHook.load(std::memory_order_relaxed)) h(part);
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
// acquire-release order makes writes done by other holders visible before the destructor runs. The
// object must come from new, as it deletes itself.
void DispatchObject::Release() noexcept {
    if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---------------------------------------------------------------- arrays

// Array body (the layout of unboxed elements is described at VarArrayHead). The type bytes start
// zeroed and a zero type is an Empty element, so a new array costs no pass over its elements;
// boxed elements start as zero bytes, which are an Empty Variant too.
class VarArrayData : public VarArrayHead {
public:
    std::vector<VarArrayBound> Bounds;

    VarArrayData() = default;
    // Copying is deleted because a member-wise copy would leave two bodies freeing the same block;
    // CopyItems does the deep copy instead.
    VarArrayData(const VarArrayData&) = delete;
    VarArrayData& operator=(const VarArrayData&) = delete;
    ~VarArrayData() { FreeItems(); }

    size_t Count() const noexcept { return FCount; }
    // Returns by value, since an unboxed cell is a payload and a type byte with no Variant in
    // memory to refer to. The index is not checked here; FlatIndex does that first.
    Variant Get(size_t k) const {
        if (FBoxed) return Items()[k];
        return Variant::Cell(this, k);
    }
    // Has three routes by layout and value type. A boxed body assigns to the Variant in place; an
    // unboxed body stores simple values in the cell itself and puts the others in a heap Variant
    // whose address becomes the payload.
    void Put(size_t k, const Variant& v) {
        if (FBoxed) {
            // Assignment releases the old element. This also works on a new block, whose zero
            // bytes are already a valid Empty Variant.
            Items()[k] = v;
        } else if (Variant::Unboxed(v.FType)) {
            Variant::PutCell(this, k, v);
        } else if (FTypes[k] == Variant::kBoxedCell) {
            *BoxAt(k) = v;
        } else {
            // The type byte and the box count change after new has succeeded, so a failed
            // allocation leaves the cell as it was.
            FRaws[k] = reinterpret_cast<int64_t>(new Variant(v));
            FTypes[k] = Variant::kBoxedCell;
            ++FBoxes;
        }
    }
    // Valid just for a cell whose type byte is kBoxedCell; in other cells the same eight bytes are
    // a number or were never written.
    Variant* BoxAt(size_t k) const noexcept { return reinterpret_cast<Variant*>(FRaws[k]); }
    // the box of cell k freed (the cell's type byte is left to the caller)
    void DropBox(size_t k) noexcept {
        delete BoxAt(k);
        --FBoxes;
    }

    // n elements, each a copy of fill (nothing to write for Empty).
    void Allocate(size_t n, const Variant& fill) {
        // The type of the fill decides the layout of the whole body. An Empty fill gives an
        // unboxed body, so a varVariant array starts unboxed and gets a box for each element that
        // needs one.
        const bool boxed = !Variant::Unboxed(fill.FType);
        // The new block is obtained before the old elements are freed, so running out of memory
        // leaves the body unchanged. CopyItems keeps the same order.
        void* mem = NewBlock(n, boxed);
        FreeItems();
        SetBlock(mem, n, boxed);
        if (!fill.IsEmpty())
            for (size_t k = 0; k < n; ++k) Put(k, fill);
    }
    // Replaces all the elements with copies of the list. The Empty fill makes the body unboxed
    // whatever the values are. Bounds are left alone, so the caller must already have set them to
    // match the list's size.
    void Assign(const VariantList& values) {
        Allocate(values.size(), Variant());
        for (size_t k = 0; k < values.size(); ++k) Put(k, values[k]);
    }
    // Deep copy of the elements alone: ElemType and Bounds are the caller's job and have to be set
    // first, as SetBlock reads Bounds.
    void CopyItems(const VarArrayData& other) {
        const size_t n = other.FCount;
        void* mem = NewBlock(n, other.FBoxed);
        FreeItems();
        SetBlock(mem, n, other.FBoxed);
        if (!FBoxed) {
            // payloads of Empty elements were never written: copied as bytes, never read
            if (n) std::memcpy(FMem, other.FMem, n * kCellSize);
            // boxed cells get boxes of their own (on a failure the cells not yet done are Empty)
            size_t k = 0;
            try {
                // FBoxes starts at 0 after SetBlock and counts the boxes made so far, so the scan
                // ends at the last boxed cell. With 2 boxes among 1000 cells, it stops right after
                // the second.
                for (; k < n && FBoxes < other.FBoxes; ++k)
                    if (FTypes[k] == Variant::kBoxedCell) {
                        // Until this assignment the payload is still the address of the other
                        // body's box, brought over by the memcpy.
                        FRaws[k] = reinterpret_cast<int64_t>(new Variant(*other.BoxAt(k)));
                        ++FBoxes;
                    }
            } catch (...) {
                // Marking the remaining cells Empty keeps this body's destructor from deleting
                // boxes that belong to the other body. FBoxes already equals the number of boxes
                // really made.
                for (; k < n; ++k)
                    if (FTypes[k] == Variant::kBoxedCell) FTypes[k] = varEmpty;
                throw;
            }
            return;
        }
        // The target elements are zeroed Variants, so plain assignment has nothing to release. If
        // it throws, the remaining ones are still valid Empty values for the destructor.
        for (size_t k = 0; k < n; ++k) Items()[k] = other.Items()[k];
    }
    // rows rows of oldRowLen elements become rows of newRowLen (the last index varies fastest):
    // each row keeps the elements that fit, new places get fill.
    void Reshape(size_t rows, size_t oldRowLen, size_t newRowLen, const Variant& fill) {
        const size_t keep = std::min(oldRowLen, newRowLen), n = rows * newRowLen;
        // This allocation comes before any element is touched, so if it throws the array is still
        // whole.
        void* mem = NewBlock(n, FBoxed);
        void* oldMem = FMem;
        if (FBoxed) {
            auto* to = static_cast<char*>(mem);
            for (size_t r = 0; r < rows; ++r) {
                // moved bitwise: QString and the references are trivially relocatable
                if (keep)
                    std::memcpy(to + r * newRowLen * sizeof(Variant), Items() + r * oldRowLen, keep * sizeof(Variant));
                // Elements that no longer fit are destroyed here, as nothing refers to them once
                // the old block is freed.
                for (size_t c = keep; c < oldRowLen; ++c) Items()[r * oldRowLen + c].~Variant();
            }
        } else {
            auto* raws = static_cast<int64_t*>(mem);
            auto* types = reinterpret_cast<uint8_t*>(raws + n);
            for (size_t r = 0; r < rows; ++r) {
                if (keep) {
                    std::memcpy(raws + r * newRowLen, FRaws + r * oldRowLen, keep * sizeof(int64_t));
                    // The type bytes move along with the payloads, so a boxed cell keeps its box
                    // and just its address changes place.
                    std::memcpy(types + r * newRowLen, FTypes + r * oldRowLen, keep);
                }
                if (FBoxes)
                    for (size_t c = keep; c < oldRowLen; ++c)
                        if (FTypes[r * oldRowLen + c] == Variant::kBoxedCell) DropBox(r * oldRowLen + c);
            }
        }
        // The raw block is freed without running destructors: kept elements now live in the new
        // block and dropped ones are already destroyed. FreeItems here would release the kept ones
        // as well.
        std::free(oldMem);
        // SetBlock resets FBoxes to 0, but the boxes that moved are still owned, so the count is
        // carried across. Were it lost, FreeItems would stop early and leak them.
        const size_t boxes = FBoxes;
        SetBlock(mem, n, FBoxed);
        FBoxes = boxes;
        if (!fill.IsEmpty())
            for (size_t r = 0; r < rows; ++r)
                for (size_t c = keep; c < newRowLen; ++c) Put(r * newRowLen + c, fill);
    }
    // The value a new element of this type starts with. Its type also settles, through Allocate,
    // whether the body is boxed. Types not listed go to FromIntKind, which turns a type that is
    // not an integer into varInt64.
    static Variant DefaultOf(uint16_t type) {
        switch (type) {
        case varVariant:
            return Variant();
        case varOleStr:
            return Variant::FromOleStr(QString());
        case varString:
            return Variant(QString());
        case varBoolean:
            return Variant(false);
        case varDouble:
            return Variant(0.0);
        case varSingle:
            return Variant::FromSingle(0.0f);
        case varCurrency:
            return Variant(Currency());
        case varDate:
            return Variant::FromDate(0);
        case varDispatch:
            return Variant(static_cast<IDispatchLike*>(nullptr));
        default:
            return Variant::FromIntKind(type, 0);
        }
    }

    // Turns one index per dimension into a position in row order. With bounds 1..3 and 0..3,
    // indices (2, 3) give offsets 1 and 3, so flat goes 0, then 0 * 3 + 1 = 1, then 1 * 4 + 3 = 7.
    int FlatIndex(const int* indices, size_t count) const {
        if (count != Bounds.size())
            throw EVariantBadIndexError(QStringLiteral("Variant or safe array index out of bounds"));
        int flat = 0;
        for (size_t i = 0; i < count; ++i) {
            const VarArrayBound& b = Bounds[i];
            // The subtraction is done in 64 bits because an index and a low bound at opposite ends
            // of the int range would overflow int.
            int64_t rel = int64_t(indices[i]) - b.LowBound;
            if (rel < 0 || rel >= b.ElementCount)
                throw EVariantBadIndexError(QStringLiteral("Variant or safe array index out of bounds"));
            flat = flat * b.ElementCount + int(rel);
        }
        return flat;
    }

    // varVariant is kept away from VarAsType because that function raises for a Null going to
    // varVariant, while an array of Variants may hold Null.
    Variant Coerce(const Variant& v) const { return ElemType == varVariant ? v : VarAsType(v, ElemType); }

private:
    // an unboxed element: the payload and the type byte
    static constexpr size_t kCellSize = sizeof(int64_t) + sizeof(uint8_t);

    Variant* Items() const noexcept { return static_cast<Variant*>(FMem); }

    // A block of n Empty elements: zeroed Variants when boxed, else the payloads and then the type
    // bytes (zeroed: Empty).
    static void* NewBlock(size_t n, bool boxed) {
        if (!n) return nullptr;
        void* p = boxed ? std::calloc(n, sizeof(Variant)) : std::malloc(n * kCellSize);
        if (!p) throw std::bad_alloc();
        // Payloads are left unwritten on purpose: a zero type byte marks the cell Empty, and its
        // payload is not read as a value.
        if (!boxed) std::memset(static_cast<int64_t*>(p) + n, 0, n);
        return p;
    }
    // Installs a block without freeing the previous one, which the caller must have freed or
    // moved. The derived pointers are null when they do not apply: a boxed body has no payload or
    // type arrays.
    void SetBlock(void* mem, size_t n, bool boxed) noexcept {
        FMem = mem;
        FCount = n;
        FBoxed = boxed;
        FBoxes = 0;
        FRaws = boxed ? nullptr : static_cast<int64_t*>(mem);
        FTypes = boxed || !mem ? nullptr : reinterpret_cast<uint8_t*>(FRaws + n);
        UpdateFast();
    }
    // FFastCount is nonzero only for a one-dimensional unboxed body, so a zero sends access
    // through the general path. It is taken from FCount, not from the bound, which is why Reshape
    // may call SetBlock before VarArrayRedim updates ElementCount.
    void UpdateFast() noexcept {
        const bool one = Bounds.size() == 1;
        FFastCount = one && !FBoxed ? unsigned(FCount) : 0;
        FLow = one ? Bounds[0].LowBound : 0;
    }
    // An unboxed body is scanned just until its box count reaches 0, so an array of plain numbers
    // is freed without a pass over its cells.
    void FreeItems() noexcept {
        if (FBoxed)
            for (size_t k = 0; k < FCount; ++k) Items()[k].~Variant();
        else
            for (size_t k = 0; k < FCount && FBoxes; ++k)
                if (FTypes[k] == Variant::kBoxedCell) DropBox(k);
        std::free(FMem);
        FMem = nullptr;
        FCount = 0;
    }

    void* FMem = nullptr; // Variant[FCount] when boxed, else FCount payloads and FCount type bytes
    size_t FCount = 0;
    // Tells which layout FMem has. It must change together with FMem, since each access chooses
    // its pointer type by it.
    bool FBoxed = false;
    size_t FBoxes = 0; // unboxed body: cells holding a box

public:
    VarArrayData* FNextDead = nullptr; // the bodies waiting to be freed (FreeBody)
};

namespace {
// Bodies whose last reference went while another body was being freed: freed one after another
// by the outermost FreeBody, so an array nested as deep as a script made it is freed in a loop,
// never by a recursion as deep as the nesting.
thread_local VarArrayData* tDeadBodies = nullptr;
thread_local bool tFreeingBodies = false;

// Suppose A holds B and B holds C. Freeing A sets the flag and deletes A; its destructor releases
// B, which comes back here, is put on the list and returns at once. The outer loop then deletes B,
// which lists C, so the stack depth stays constant.
void FreeBody(VarArrayData* a) noexcept {
    a->FNextDead = tDeadBodies;
    tDeadBodies = a;
    if (tFreeingBodies) return;
    tFreeingBodies = true;
    while (VarArrayData* d = tDeadBodies) {
        // The link is read before the delete, both because d is gone afterwards and because its
        // destructor may push more bodies onto the list head.
        tDeadBodies = d->FNextDead;
        delete d; // its elements' bodies join the list
    }
    tFreeingBodies = false;
}
} // namespace

// Lets code that sees just the array head free a box; the cast holds because array bodies are
// created as VarArrayData.
void Variant::DropBox(VarArrayHead* h, size_t k) noexcept { static_cast<VarArrayData*>(h)->DropBox(k); }

[[noreturn]] static void arrayCreateError() {
    throw EVariantArrayCreateError(QStringLiteral("Error creating variant or safe array"));
}

[[noreturn]] static void notAnArrayError() { throw EVariantInvalidOpError(QStringLiteral("Variant is not an array")); }

// Null for a non-array, without raising; arrayOf is the variant that raises. The body may be
// shared with other Variants, so writers must take it from MutableArray.
VarArrayData* Variant::ArrayData() const noexcept {
    return IsArray() ? static_cast<VarArrayData*>(FData.arr) : nullptr;
}

static inline VarArrayData* arrayOf(const Variant& v) {
    VarArrayData* a = v.ArrayData();
    if (Q_UNLIKELY(!a)) notAnArrayError();
    return a;
}

// ---------------------------------------------------------------- Variant basics

Variant& Variant::AssignSlow(const Variant& other) {
    if (this != &other) {
        Variant tmp(other);
        Swap(tmp);
    }
    return *this;
}

void Variant::Swap(Variant& other) noexcept {
    // QString is trivially relocatable, so raw swaps of the payload are safe.
    decltype(FData) tmp;
    std::memcpy(static_cast<void*>(&tmp), &FData, sizeof(FData));
    std::memcpy(static_cast<void*>(&FData), &other.FData, sizeof(FData));
    std::memcpy(static_cast<void*>(&other.FData), &tmp, sizeof(FData));
    std::swap(FType, other.FType);
}

// Overwrites the payload without releasing it, so this value must not own anything on entry.
void Variant::CopyFrom(const Variant& other) {
    FType = other.FType;
    if (!Managed(FType)) {
        // Numbers, dates and currency alike are copied as the same eight bytes, whichever member
        // they were written through.
        FData.i64 = other.FData.i64;
        return;
    }
    if (FType == varString || FType == varOleStr) {
        new (FData.s) QString(other.RawString());
    } else if (FType == varDispatch) {
        FData.disp = other.FData.disp;
        if (FData.disp) FData.disp->AddRef();
    } else {
        FData.arr = other.FData.arr;
        // Sharing is enough here, as MutableArray separates the bodies on the first write. Relaxed
        // order suffices for the increment because other already holds a reference that keeps the
        // body alive.
        FData.arr->Refs.fetch_add(1, std::memory_order_relaxed);
    }
}

// Gives up what the value owns but leaves FType and the payload as they are, so the value must be
// overwritten or end its life straight after.
void Variant::Release() noexcept {
    if (FType == varString || FType == varOleStr) {
        reinterpret_cast<QString*>(FData.s)->~QString();
    } else if (FType == varDispatch) {
        // A dispatch Variant may hold null, which is a valid value and has no count to lower.
        if (FData.disp) FData.disp->Release();
    } else if (FType & varArray) {
        if (FData.arr->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBody(static_cast<VarArrayData*>(FData.arr));
    }
}

Variant::Variant(const QString& v) : FType(varString) { new (FData.s) QString(v); }
Variant::Variant(QString&& v) noexcept : FType(varString) { new (FData.s) QString(std::move(v)); }
Variant::Variant(const char16_t* v) : FType(varString) { new (FData.s) QString(QString::fromUtf16(v)); }
Variant::Variant(const char* utf8) : FType(varString) { new (FData.s) QString(QString::fromUtf8(utf8)); }

Variant::Variant(IDispatchLike* disp) noexcept : FType(varDispatch) {
    FData.disp = disp;
    if (disp) disp->AddRef();
}

// Both string types have the same QString payload and differ in the tag alone, so retagging is
// enough. This is why the string branches test for varString and varOleStr together.
Variant Variant::FromOleStr(const QString& s) {
    Variant v(s);
    v.FType = varOleStr;
    return v;
}

// Cuts the value to the width of the type without a range check: 300 as varByte becomes 44, and
// 200 as varShortInt becomes -56. The result is widened back, so readers can use the 64-bit
// payload without knowing the width. Callers that must not lose digits check first, as VarAsType
// does.
Variant Variant::FromIntKind(uint16_t type, int64_t value) {
    Variant v;
    switch (type) {
    case varSmallint:
        value = int16_t(value);
        break;
    case varShortInt:
        value = int8_t(value);
        break;
    case varByte:
        value = uint8_t(value);
        break;
    case varWord:
        value = uint16_t(value);
        break;
    case varLongWord:
        value = uint32_t(value);
        break;
    case varInteger:
        value = int32_t(value);
        break;
    case varInt64:
    // varUInt64 keeps its bits in the signed payload, so values from 2^63 up look negative there
    // and have to be cast to uint64_t when read as numbers.
    case varUInt64:
        break;
    default:
        type = varInt64;
        break;
    }
    v.FType = type;
    v.FData.i64 = value;
    return v;
}

bool Variant::IsInteger() const noexcept {
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::IsOrdinal() const noexcept { return IsInteger() || FType == varBoolean; }

bool Variant::IsNumeric() const noexcept { return IsInteger() || IsFloat() || FType == varCurrency; }

// ---------------------------------------------------------------- names

QString VarTypeAsText(uint16_t type) {
    static const char* const names[] = {"Empty",    "Null",     "Smallint", "Integer",  "Single",   "Double",
                                        "Currency", "Date",     "OleStr",   "Dispatch", "Error",    "Boolean",
                                        "Variant",  "Unknown",  "Decimal",  "$000F",    "ShortInt", "Byte",
                                        "Word",     "LongWord", "Int64",    "UInt64"};
    // The base type is the index into names, so the order of the table must follow the numeric
    // type codes: code 3 gives "Integer". Other codes are shown as four hexadecimal digits, so 31
    // gives "$001F".
    uint16_t base = type & varTypeMask;
    QString name;
    if (base < sizeof(names) / sizeof(names[0]))
        name = QString::fromLatin1(names[base]);
    else if (base == varString)
        name = QStringLiteral("String");
    else if (base == varObject)
        name = QStringLiteral("Object");
    else
        name = QStringLiteral("$%1").arg(base, 4, 16, QLatin1Char('0')).toUpper();
    if (type & varArray) name = QStringLiteral("Array ") + name;
    return name;
}

// Always throws. The conversion methods rely on this, ending branches with it and returning
// nothing afterwards.
void VarCastError(uint16_t from, uint16_t to) {
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                    .arg(VarTypeAsText(from), VarTypeAsText(to)));
}

static void overflowError(uint16_t from, uint16_t to) {
    throw EVariantOverflowError(QStringLiteral("Overflow while converting variant of type (%1) into type (%2)")
                                    .arg(VarTypeAsText(from), VarTypeAsText(to)));
}

// ---------------------------------------------------------------- conversions

static bool boolText(const QString& s, bool& b) {
    QString t = s.trimmed();
    if (t.compare(u"True", Qt::CaseInsensitive) == 0) {
        b = true;
        return true;
    }
    if (t.compare(u"False", Qt::CaseInsensitive) == 0) {
        b = false;
        return true;
    }
    return false;
}

// Round half to even, as the platform's Round.
static bool roundToInt64(double d, int64_t& out) {
    if (std::isnan(d)) return false;
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4.
    double r = std::nearbyint(d);
    // The upper limit is exclusive because 2^63 is exactly representable as a double but is one
    // more than the largest int64_t; the lower limit fits and is allowed.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
    out = static_cast<int64_t>(r);
    return true;
}

// Null, dispatch values and arrays have no integer reading and end in the cast error. True reads
// as -1, all bits set, which the bitwise operators depend on.
int64_t Variant::ToInt64Slow() const {
    switch (FType) {
    case varEmpty:
        return 0;
    case varBoolean:
        return FData.i64 ? -1 : 0;
    case varObject:
        return int64_t(reinterpret_cast<intptr_t>(FData.p)); // the integer that stands for it
    case varSingle:
    case varDouble:
    case varDate: {
        int64_t r;
        if (!roundToInt64(FData.d, r)) overflowError(FType, varInt64);
        return r;
    }
    case varCurrency: {
        // exact half-even rounding on the fixed value
        int64_t q = FData.i64 / Currency::Scale, rem = FData.i64 % Currency::Scale;
        int64_t twice = (rem < 0 ? -rem : rem) * 2;
        if (twice > Currency::Scale || (twice == Currency::Scale && (q & 1))) q += rem < 0 ? -1 : 1;
        return q;
    }
    case varString:
    case varOleStr: {
        const QString& s = RawString();
        int64_t r;
        // The integer reading is tried before the floating one so that long digit strings keep all
        // their digits. "2.5" fails here, parses as a double and rounds to 2.
        if (TryStrToInt64(s, r)) return r;
        double d;
        if (TryStrToFloat(s, d)) {
            if (!roundToInt64(d, r)) overflowError(FType, varInt64);
            return r;
        }
        bool b;
        if (boolText(s, b)) return b ? -1 : 0;
        VarCastError(FType, varInt64);
    }
    default:
        if (IsInteger()) return FData.i64;
        VarCastError(FType, varInt64);
    }
}

int Variant::ToIntegerSlow() const {
    int64_t v;
    try {
        // Errors from the 64-bit conversion are raised again so that the message names Integer as
        // the target rather than Int64.
        v = ToInt64();
    } catch (const EVariantTypeCastError&) { VarCastError(FType, varInteger); } catch (const EVariantOverflowError&) {
        overflowError(FType, varInteger);
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        // Keeps the low 32 bits, so a LongWord of 4294967295 becomes -1. Values of the other types
        // outside the range raise instead.
        if (FType == varLongWord || FType == varUInt64)
            return int32_t(uint32_t(v)); // the platform reinterprets unsigned values
        overflowError(FType, varInteger);
    }
    return int(v);
}

double Variant::ToDoubleSlow() const {
    switch (FType) {
    case varEmpty:
        return 0;
    case varBoolean:
        return FData.i64 ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate:
        return FData.d;
    case varCurrency:
        return Currency::FromRaw(FData.i64).ToDouble();
    case varUInt64:
        // The cast to unsigned comes first; otherwise a payload with all bits set would read as -1
        // instead of about 1.8e19.
        return double(uint64_t(FData.i64));
    case varString:
    case varOleStr: {
        double d;
        if (TryStrToFloat(RawString(), d)) return d;
        bool b;
        if (boolText(RawString(), b)) return b ? -1 : 0;
        VarCastError(FType, varDouble);
    }
    default:
        if (IsInteger()) return double(FData.i64);
        VarCastError(FType, varDouble);
    }
}

Currency Variant::ToCurrency() const {
    switch (FType) {
    case varCurrency:
        return Currency::FromRaw(FData.i64);
    case varString:
    case varOleStr: {
        Currency c;
        // Text is parsed straight into the fixed-point type, so no digits are lost on a detour
        // through double.
        if (TryStrToCurr(RawString(), c)) return c;
        bool b;
        if (boolText(RawString(), b)) return Currency::FromInt(b ? -1 : 0);
        VarCastError(FType, varCurrency);
    }
    case varEmpty:
        return Currency();
    case varBoolean:
        return Currency::FromInt(FData.i64 ? -1 : 0);
    case varSingle:
    case varDouble:
    case varDate:
        try {
            return Currency::FromDouble(FData.d);
        } catch (const Exception&) { overflowError(FType, varCurrency); }
    default:
        if (IsInteger()) {
            try {
                return Currency::FromInt(FData.i64);
            } catch (const Exception&) { overflowError(FType, varCurrency); }
        }
        VarCastError(FType, varCurrency);
    }
}

// Numbers are taken as the date value itself, but a string must parse as a date or time and has no
// numeric fallback. Null, dispatch and object values are refused here so that the error names
// Date, not Double.
TDateTime Variant::ToDate() const {
    switch (FType) {
    case varDate:
    case varDouble:
    case varSingle:
        return FData.d;
    case varString:
    case varOleStr: {
        TDateTime d;
        if (TryStrToDateTime(RawString(), d)) return d;
        VarCastError(FType, varDate);
    }
    case varNull:
    case varDispatch:
    case varObject:
        VarCastError(FType, varDate);
    default:
        if (IsArray()) VarCastError(FType, varDate);
        return ToDouble();
    }
}

bool Variant::ToBoolean() const {
    switch (FType) {
    case varEmpty:
        return false;
    case varBoolean:
        return FData.i64 != 0;
    case varSingle:
    case varDouble:
    case varDate:
        return FData.d != 0;
    case varCurrency:
        return FData.i64 != 0;
    case varString:
    case varOleStr: {
        bool b;
        // The words are tried first, then a number: "false" and "0" give false, "2.5" gives true,
        // and other text raises.
        if (boolText(RawString(), b)) return b;
        double d;
        if (TryStrToFloat(RawString(), d)) return d != 0;
        VarCastError(FType, varBoolean);
    }
    default:
        if (IsInteger()) return FData.i64 != 0;
        VarCastError(FType, varBoolean);
    }
}

QString Variant::ToString() const { return ToString(FormatSettings()); }

QString Variant::ToString(const TFormatSettings& fs) const {
    switch (FType) {
    case varString:
    case varOleStr:
        return RawString();
    case varEmpty:
        return QString();
    case varBoolean:
        return FData.i64 ? QStringLiteral("True") : QStringLiteral("False");
    case varDouble:
        return FloatToStr(FData.d, fs);
    case varSingle:
        // Seven significant digits are about what a single holds; more would show the noise of its
        // widening to double.
        return FloatToStrF(FData.d, TFloatFormat::General, 7, 0, fs);
    case varCurrency:
        return CurrToStr(Currency::FromRaw(FData.i64), fs);
    case varDate:
        return DateTimeToStr(FData.d, fs);
    case varUInt64:
        return QString::number(uint64_t(FData.i64));
    default:
        if (IsInteger()) return QString::number(FData.i64);
        // Null ends here and raises, which is why VarToStr and VarToStrDef test for it beforehand.
        VarCastError(FType, varString);
    }
}

IDispatchLike* Variant::ToDispatch() const {
    // The pointer is borrowed: no reference is added, so it stays valid just as long as some
    // holder, such as this Variant, keeps the object.
    if (FType == varDispatch) return FData.disp;
    if (FType == varEmpty) return nullptr;
    VarCastError(FType, varDispatch);
}

// More lenient than ToDispatch: Null and an integer zero also count as a null object.
void* Variant::ToObject() const {
    if (FType == varObject) return FData.p;
    if (FType == varEmpty || FType == varNull) return nullptr;
    if (IsInteger() && FData.i64 == 0) return nullptr;
    VarCastError(FType, varObject);
}

QString VarToStr(const Variant& v) { return v.IsNull() ? QString() : v.ToString(); }

QString VarToStr(const Variant& v, const TFormatSettings& fs) { return v.IsNull() ? QString() : v.ToString(fs); }

// The default replaces Null alone; an Empty value still gives an empty string.
QString VarToStrDef(const Variant& v, const QString& def) { return v.IsNull() ? def : v.ToString(); }

// Null is not clear in this sense; just Empty and a dispatch value holding a null pointer are.
bool VarIsClear(const Variant& v) { return v.IsEmpty() || (v.IsDispatch() && !v.ToDispatch()); }

bool VarIsEmptyParam(const Variant& v) { return v.VarType() == varError; }

Variant VarAsType(const Variant& v, uint16_t type) {
    if (v.VarType() == type) return v;
    // Null converts to nothing but Null and Empty. The test stands ahead of the switch so that
    // each other target gives the same cast error.
    if (v.IsNull() && type != varNull) {
        if (type == varEmpty) return Variant();
        VarCastError(varNull, type);
    }
    switch (type) {
    case varEmpty:
        return Variant();
    case varNull:
        return Variant::Null();
    case varVariant:
        return v;
    case varBoolean:
        return Variant(v.ToBoolean());
    case varDouble:
        return Variant(v.ToDouble());
    case varSingle:
        return Variant::FromSingle(float(v.ToDouble()));
    case varCurrency:
        return Variant(v.ToCurrency());
    case varDate:
        return Variant::FromDate(v.ToDate());
    case varString:
        return Variant(v.ToString());
    case varOleStr:
        return Variant::FromOleStr(v.ToString());
    case varInteger:
        return Variant(v.ToInteger());
    case varInt64:
        return Variant(static_cast<long long>(v.ToInt64()));
    case varSmallint:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: {
        // These types share one range check because FromIntKind would cut an oversized value
        // silently. For varByte, 255 passes while 256 and -1 raise an overflow.
        int64_t x = v.ToInt64();
        int64_t lo = 0, hi = 0;
        switch (type) {
        case varSmallint:
            lo = -32768;
            hi = 32767;
            break;
        case varShortInt:
            lo = -128;
            hi = 127;
            break;
        case varByte:
            lo = 0;
            hi = 255;
            break;
        case varWord:
            lo = 0;
            hi = 65535;
            break;
        case varLongWord:
            lo = 0;
            hi = 4294967295LL;
            break;
        default:
            lo = 0;
            // The value has already been brought into a signed 64-bit integer, so that type's
            // maximum is the highest number that can arrive here.
            hi = std::numeric_limits<int64_t>::max();
            break;
        }
        if (x < lo || x > hi) overflowError(v.VarType(), type);
        return Variant::FromIntKind(type, x);
    }
    case varDispatch:
        if (v.IsDispatch()) return v;
        if (v.IsEmpty()) return Variant(static_cast<IDispatchLike*>(nullptr));
        VarCastError(v.VarType(), type);
    default:
        VarCastError(v.VarType(), type);
    }
}

// ---------------------------------------------------------------- operators

namespace {

enum class Kind { Empty, Null, Int, Int64, Float, Currency, Date, Bool, String, Other };

// Groups types by how the operators treat them. varLongWord counts as Int64 because its upper half
// does not fit 32 bits. Arrays, dispatch and object values become Other, which the arithmetic
// refuses.
Kind kindOf(const Variant& v) {
    switch (v.VarType()) {
    case varEmpty:
        return Kind::Empty;
    case varNull:
        return Kind::Null;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
        return Kind::Int;
    case varLongWord:
    case varInt64:
    case varUInt64:
        return Kind::Int64;
    case varSingle:
    case varDouble:
        return Kind::Float;
    case varCurrency:
        return Kind::Currency;
    case varDate:
        return Kind::Date;
    case varBoolean:
        return Kind::Bool;
    case varString:
    case varOleStr:
        return Kind::String;
    default:
        return Kind::Other;
    }
}

[[noreturn]] void invalidOp() { throw EVariantInvalidOpError(QStringLiteral("Invalid variant operation")); }

// Zero or NaN divided by zero has no defined value and raises EInvalidOp; another numerator, such
// as 5, raises EZeroDivide.
[[noreturn]] void floatDivByZero(double n) {
    if (n == 0 || std::isnan(n)) throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
    throw EZeroDivide(QStringLiteral("Floating point division by zero"));
}

// Chooses the result type. Narrow operands give an Integer while the value fits, so 2147483647 + 1
// becomes an Int64 of 2147483648. With wide set, even a small result such as 5 stays Int64.
Variant intResult(int64_t v, bool wide) {
    if (!wide && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(int(v));
    return Variant(static_cast<long long>(v));
}

// Infinity is turned into an exception, including one that came in with an operand; NaN passes
// through.
double checkedFloat(double r) {
    if (std::isinf(r)) throw EOverflow(QStringLiteral("Floating point overflow"));
    return r;
}

Variant floatOp(VarOp op, double a, double b) {
    switch (op) {
    case VarOp::Add:
        return Variant(checkedFloat(a + b));
    case VarOp::Subtract:
        return Variant(checkedFloat(a - b));
    case VarOp::Multiply:
        return Variant(checkedFloat(a * b));
    // Division is the default branch, so callers must pass one of the four arithmetic operators.
    default:
        if (b == 0) floatDivByZero(a);
        return Variant(checkedFloat(a / b));
    }
}

// +, -, *, / after Null, string concatenation and Empty+Empty are handled.
Variant arithmetic(VarOp op, const Variant& a, const Variant& b) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Other || kb == Kind::Other) invalidOp();
    // A string takes the kind of the other side where that is a date or
    // currency, otherwise it is read as a floating value.
    auto promoteString = [](Kind self, Kind other) {
        if (self != Kind::String) return self;
        if (other == Kind::Date || other == Kind::Currency) return other;
        return Kind::Float;
    };
    Kind pa = promoteString(ka, kb), pb = promoteString(kb, ka);
    auto isIntLike = [](Kind k) { return k == Kind::Int || k == Kind::Int64 || k == Kind::Bool || k == Kind::Empty; };

    if (pa == Kind::Date || pb == Kind::Date) {
        double x = a.ToDate(), y = b.ToDate();
        if (op == VarOp::Add) return Variant::FromDate(checkedFloat(x + y));
        if (op == VarOp::Subtract) {
            // The difference of two dates is a plain number of days, whereas a date less a number
            // is again a date.
            if (pa == Kind::Date && pb == Kind::Date) return Variant(x - y);
            return Variant::FromDate(x - y);
        }
        return floatOp(op, x, y);
    }
    if (pa == Kind::Currency || pb == Kind::Currency) {
        // A currency times or divided by a float is computed in doubles and rounded once at the
        // end. Turning the float into currency first would cut a factor such as 0.123456789 to the
        // fixed number of decimals.
        if ((op == VarOp::Multiply || op == VarOp::Divide) && (pa == Kind::Float || pb == Kind::Float)) {
            Variant r = floatOp(op, a.ToDouble(), b.ToDouble());
            return Variant(Currency::FromDouble(r.RawDouble()));
        }
        Currency x = a.ToCurrency(), y = b.ToCurrency();
        switch (op) {
        case VarOp::Add:
            return Variant(x + y);
        case VarOp::Subtract:
            return Variant(x - y);
        case VarOp::Multiply:
            return Variant(x * y);
        default:
            if (y.Raw == 0) floatDivByZero(double(x.Raw));
            return Variant(x / y);
        }
    }
    // Division is left out, so 6 / 2 gives the double 3. Booleans take part as -1 or 0 and Empty
    // as 0.
    if (isIntLike(pa) && isIntLike(pb) && op != VarOp::Divide) {
        int64_t x = a.ToInt64(), y = b.ToInt64(), r;
        bool wide = pa == Kind::Int64 || pb == Kind::Int64;
        bool ovf = false;
        switch (op) {
        case VarOp::Add:
            ovf = __builtin_add_overflow(x, y, &r);
            break;
        case VarOp::Subtract:
            ovf = __builtin_sub_overflow(x, y, &r);
            break;
        default:
            ovf = __builtin_mul_overflow(x, y, &r);
            break;
        }
        // A result beyond 64 bits is computed again in doubles, trading exactness for range
        // instead of wrapping round.
        if (ovf) return floatOp(op, double(x), double(y));
        return intResult(r, wide);
    }
    return floatOp(op, a.ToDouble(), b.ToDouble());
}

Variant integerOp(VarOp op, const Variant& a, const Variant& b) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Other || kb == Kind::Other) invalidOp();
    bool wide = ka == Kind::Int64 || kb == Kind::Int64;
    // Fractions are rounded to even before the operation, not after: 7.5 div 2 is computed as 8 /
    // 2 and gives 4.
    int64_t x = a.ToInt64(), y = b.ToInt64();
    switch (op) {
    case VarOp::IntDivide:
    case VarOp::Modulus:
        if (y == 0) throw EDivByZero(QStringLiteral("Division by zero"));
        // This quotient, 2^63, does not fit int64_t, and the division would be undefined in C++,
        // as would the remainder. The quotient is returned as a double and the remainder as 0.
        if (x == std::numeric_limits<int64_t>::min() && y == -1)
            return op == VarOp::IntDivide ? floatOp(VarOp::Multiply, double(x), -1.0) : Variant(0);
        return intResult(op == VarOp::IntDivide ? x / y : x % y, wide);
    case VarOp::ShiftLeft:
        // Counts that are negative or reach the operand width give 0, because C++ leaves such
        // shifts undefined. Working on unsigned values keeps shifts of negative numbers defined.
        if (wide) return intResult(y >= 64 || y < 0 ? 0 : int64_t(uint64_t(x) << y), true);
        return Variant(int32_t(y >= 32 || y < 0 ? 0 : uint32_t(x) << y));
    case VarOp::ShiftRight:
        if (wide) return intResult(y >= 64 || y < 0 ? 0 : int64_t(uint64_t(x) >> y), true);
        // The shift fills with zeros, not with the sign: -8 shifted right by 1 in 32 bits gives
        // 2147483644.
        return Variant(int32_t(y >= 32 || y < 0 ? 0 : uint32_t(x) >> y));
    default:
        break;
    }
    return Variant();
}

Variant logicalOp(VarOp op, const Variant& a, const Variant& b) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Other || kb == Kind::Other) invalidOp();
    // The result is Boolean when one side is Boolean and the other is Boolean, String or Empty.
    // Otherwise the bits are combined: True and 6 is -1 & 6, which gives the integer 6.
    bool boolish = (ka == Kind::Bool || kb == Kind::Bool) &&
                   (ka == Kind::Bool || ka == Kind::String || ka == Kind::Empty) &&
                   (kb == Kind::Bool || kb == Kind::String || kb == Kind::Empty);
    if (boolish) {
        bool x = a.ToBoolean(), y = b.ToBoolean();
        switch (op) {
        case VarOp::And:
            return Variant(x && y);
        case VarOp::Or:
            return Variant(x || y);
        default:
            return Variant(x != y);
        }
    }
    bool wide = ka == Kind::Int64 || kb == Kind::Int64;
    int64_t x = a.ToInt64(), y = b.ToInt64();
    switch (op) {
    case VarOp::And:
        return intResult(x & y, wide);
    case VarOp::Or:
        return intResult(x | y, wide);
    default:
        return intResult(x ^ y, wide);
    }
}

} // namespace

Variant VarBinaryOp(VarOp op, const Variant& a, const Variant& b) {
    // The common case of two 32-bit integers.
    if (a.VarType() == varInteger && b.VarType() == varInteger && op <= VarOp::Multiply) {
        // Two 32-bit operands cannot overflow a 64-bit sum, difference or product. This path
        // relies on Add, Subtract and Multiply being the lowest values of VarOp.
        int64_t x = a.RawInt(), y = b.RawInt();
        int64_t r = op == VarOp::Add ? x + y : op == VarOp::Subtract ? x - y : x * y;
        return intResult(r, false);
    }
    if (a.IsNull() || b.IsNull()) {
        // Null makes the result Null for operand kinds that could have been computed, but does not
        // hide an unsuitable one: Null + an array still raises.
        if ((a.IsNull() || kindOf(a) != Kind::Other) && (b.IsNull() || kindOf(b) != Kind::Other))
            return Variant::Null();
        invalidOp();
    }
    switch (op) {
    case VarOp::Add:
        if ((a.IsString() || a.IsEmpty()) && (b.IsString() || b.IsEmpty())) {
            if (a.IsEmpty() && b.IsEmpty()) return Variant();
            // Beside Empty the string is returned as it is, with its own string type; joining two
            // strings gives a varString.
            if (a.IsEmpty()) return b;
            if (b.IsEmpty()) return a;
            return Variant(a.RawString() + b.RawString());
        }
        [[fallthrough]];
    case VarOp::Subtract:
    case VarOp::Multiply:
        // Two Empty values stay Empty for +, - and *. Division skips this test, so Empty / Empty
        // is computed as 0 / 0 and raises EInvalidOp.
        if (a.IsEmpty() && b.IsEmpty()) return Variant();
        [[fallthrough]];
    case VarOp::Divide:
        return arithmetic(op, a, b);
    case VarOp::IntDivide:
    case VarOp::Modulus:
    case VarOp::ShiftLeft:
    case VarOp::ShiftRight:
        return integerOp(op, a, b);
    case VarOp::And:
    case VarOp::Or:
    case VarOp::Xor:
        return logicalOp(op, a, b);
    }
    invalidOp();
}

void VarAddInPlace(Variant& a, const Variant& b) {
    if (a.IsString() && b.IsString()) {
        // Appends to a's own string, so building text in a loop can reuse its spare capacity
        // instead of creating a new string each time. The type tag of a is unchanged.
        reinterpret_cast<QString*>(a.FData.s)->append(b.RawString());
        return;
    }
    a = VarBinaryOp(VarOp::Add, a, b);
}

Variant VarNot(const Variant& v) {
    switch (kindOf(v)) {
    case Kind::Null:
        return Variant::Null();
    case Kind::Empty:
        // Empty counts as 0, and the complement of 0 is -1.
        return Variant(-1);
    case Kind::Bool:
        return Variant(!v.ToBoolean());
    case Kind::Int:
        return intResult(~v.RawInt(), false);
    case Kind::Int64:
        // Keeps the operand's type, and FromIntKind cuts the complement back to its width: a
        // LongWord 0 becomes 4294967295 rather than -1.
        return Variant::FromIntKind(v.VarType(), ~v.RawInt());
    case Kind::String: {
        bool b;
        // Text that reads as a Boolean is negated logically, so "True" gives False; other text is
        // read as a number, so "5" gives -6.
        if (boolText(v.RawString(), b)) return Variant(!b);
        return intResult(~v.ToInt64(), false);
    }
    case Kind::Float:
    case Kind::Currency:
    case Kind::Date:
        return intResult(~v.ToInt64(), false);
    default:
        invalidOp();
    }
}

Variant VarNeg(const Variant& v) {
    switch (kindOf(v)) {
    case Kind::Null:
        return Variant::Null();
    case Kind::Empty:
        return Variant(0);
    case Kind::Bool:
    case Kind::Int:
        // True reads as -1, so its negation is the integer 1. Negating the smallest Integer gives
        // 2147483648, which intResult returns as Int64.
        return intResult(-v.ToInt64(), false);
    case Kind::Int64: {
        int64_t x = v.ToInt64();
        // The smallest Int64 has no positive counterpart in its type, so it is returned as a
        // double.
        if (x == std::numeric_limits<int64_t>::min()) return Variant(-double(x));
        return Variant(static_cast<long long>(-x));
    }
    case Kind::Float:
        return Variant(-v.RawDouble());
    case Kind::Currency:
        return Variant(-v.ToCurrency());
    case Kind::Date:
        return Variant::FromDate(-v.RawDouble());
    case Kind::String:
        return Variant(-v.ToDouble());
    default:
        invalidOp();
    }
}

static VarCompareResult cmp3(auto x, auto y) {
    if (x < y) return VarCompareResult::LessThan;
    if (x > y) return VarCompareResult::GreaterThan;
    return VarCompareResult::Equal;
}

// The tests run from special to general and their order decides the common kind. Beyond less,
// equal and greater, the answer can be NotEqual, used where values can be told apart but have no
// order.
VarCompareResult VarCompareValue(const Variant& a, const Variant& b) {
    Kind ka = kindOf(a), kb = kindOf(b);
    // Null equals Null and differs from everything else. Standing first, this test also covers
    // Null beside an array or object.
    if (ka == Kind::Null || kb == Kind::Null) return ka == kb ? VarCompareResult::Equal : VarCompareResult::NotEqual;
    if (ka == Kind::Other || kb == Kind::Other) {
        // Dispatch and object values compare by identity, pointer against pointer; pairing either
        // with something else raises.
        if (a.IsDispatch() && b.IsDispatch())
            return a.ToDispatch() == b.ToDispatch() ? VarCompareResult::Equal : VarCompareResult::NotEqual;
        if (a.IsObject() && b.IsObject())
            return a.ToObject() == b.ToObject() ? VarCompareResult::Equal : VarCompareResult::NotEqual;
        invalidOp();
    }
    if (ka == Kind::Empty && kb == Kind::Empty) return VarCompareResult::Equal;
    // Strings (and Empty beside a string) compare as text, case-sensitive.
    if ((ka == Kind::String || ka == Kind::Empty) && (kb == Kind::String || kb == Kind::Empty)) {
        int c = QString::compare(ka == Kind::Empty ? QString() : a.RawString(),
                                 kb == Kind::Empty ? QString() : b.RawString(), Qt::CaseSensitive);
        return cmp3(c, 0);
    }
    // Pairs made up of strings and Empty have returned by now, so at most one of sa and sb is
    // true, and the other side names the kind to read both as.
    bool sa = ka == Kind::String || ka == Kind::Empty, sb = kb == Kind::String || kb == Kind::Empty;
    if (sa || sb) {
        // A string (or Empty) beside another kind is read as that kind.
        switch (sa ? kb : ka) {
        case Kind::Bool:
            // Here Booleans compare as 0 and 1, so False comes before True.
            return cmp3(int(a.ToBoolean()), int(b.ToBoolean()));
        case Kind::Currency:
            return cmp3(a.ToCurrency().Raw, b.ToCurrency().Raw);
        case Kind::Date:
            return cmp3(a.ToDate(), b.ToDate());
        default:
            return cmp3(a.ToDouble(), b.ToDouble());
        }
    }
    if (ka == Kind::Bool && kb == Kind::Bool) return cmp3(int(a.ToBoolean()), int(b.ToBoolean()));
    // Float and Date are tested before Currency, so a currency beside a float is compared in
    // doubles. A Boolean beside an integer reaches the last line as -1 or 0, so True is less than
    // 1.
    if (ka == Kind::Float || kb == Kind::Float || ka == Kind::Date || kb == Kind::Date)
        return cmp3(a.ToDouble(), b.ToDouble());
    if (ka == Kind::Currency || kb == Kind::Currency) return cmp3(a.ToCurrency().Raw, b.ToCurrency().Raw);
    // The payload of a large varUInt64 looks negative as int64_t; reading both sides as doubles
    // keeps it above the smaller numbers.
    if (a.VarType() == varUInt64 || b.VarType() == varUInt64) return cmp3(a.ToDouble(), b.ToDouble());
    return cmp3(a.ToInt64(), b.ToInt64());
}

bool VarEquals(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == VarCompareResult::Equal; }

bool VarSameValue(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    return VarEquals(a, b);
}

// ---------------------------------------------------------------- array functions

Variant VarArrayCreate(const std::vector<VarArrayBound>& bounds, uint16_t elemType) {
    if (bounds.empty()) arrayCreateError();
    int64_t total = 1;
    for (const VarArrayBound& b : bounds) {
        if (b.ElementCount < 0) arrayCreateError();
        total *= b.ElementCount;
        // Checked after each factor: total and the next count are then both below 2^31, so the
        // product cannot overflow 64 bits. A count of 0 is allowed and gives an empty array.
        if (total > std::numeric_limits<int32_t>::max()) arrayCreateError();
    }
    auto d = std::make_unique<VarArrayData>(); // freed when its elements cannot be allocated
    d->ElemType = elemType;
    // Bounds come before Allocate, which installs the block and derives the fast-access fields
    // from them.
    d->Bounds = bounds;
    d->Allocate(size_t(total), VarArrayData::DefaultOf(elemType));
    Variant v;
    v.FType = uint16_t(varArray | elemType);
    // Ownership passes from the unique_ptr to v here, after the last step that can throw.
    v.FData.arr = d.release();
    return v;
}

Variant VarArrayCreate(std::initializer_list<int> lowHighPairs, uint16_t elemType) {
    // The list holds inclusive low and high bounds in turn, so its length must be even. {0, 9}
    // gives one dimension of 10 elements and {1, 0} an empty one.
    if (lowHighPairs.size() == 0 || lowHighPairs.size() % 2) arrayCreateError();
    std::vector<VarArrayBound> bounds;
    for (auto it = lowHighPairs.begin(); it != lowHighPairs.end(); it += 2)
        bounds.push_back({it[0], it[1] - it[0] + 1});
    return VarArrayCreate(bounds, elemType);
}

Variant VarArrayOf(const VariantList& values) {
    Variant v = VarArrayCreate({VarArrayBound{0, int(values.size())}}, varVariant);
    // The body can be written directly, without MutableArray, because v was just created and
    // nothing else shares it.
    v.ArrayData()->Assign(values);
    return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return VarArrayOf(VariantList(values)); }

// Gives 0 for a value that is not an array, where the other array queries raise.
int VarArrayDimCount(const Variant& a) {
    VarArrayData* d = a.ArrayData();
    return d ? int(d->Bounds.size()) : 0;
}

// Dimensions are numbered from 1. The reference points into the body, so it must not be kept past
// a change to the array.
static const VarArrayBound& boundOf(const Variant& a, int dim) {
    VarArrayData* d = arrayOf(a);
    if (dim < 1 || dim > int(d->Bounds.size()))
        throw EVariantInvalidOpError(QStringLiteral("Variant array bounds error"));
    return d->Bounds[size_t(dim - 1)];
}

int VarArrayLowBound(const Variant& a, int dim) { return boundOf(a, dim).LowBound; }

int VarArrayHighBound(const Variant& a, int dim) {
    const VarArrayBound& b = boundOf(a, dim);
    // For an empty dimension this is one below the low bound, so a loop from low to high runs zero
    // times.
    return b.LowBound + b.ElementCount - 1;
}

uint16_t VarArrayElemType(const Variant& a) { return arrayOf(a)->ElemType; }

int VarArrayLength(const Variant& a) { return int(arrayOf(a)->Count()); }

// Call this before each write: it returns a body that this Variant alone holds, cloning it if it
// is shared. The clone is complete before anything is exchanged, so a failure leaves the Variant
// with its old body.
VarArrayData* Variant::MutableArray() {
    VarArrayData* d = arrayOf(*this);
    if (d->Refs.load(std::memory_order_acquire) > 1) {
        auto copy = std::make_unique<VarArrayData>();
        copy->ElemType = d->ElemType;
        copy->Bounds = d->Bounds;
        copy->CopyItems(*d);
        // Other holders may have let go while the copy was being made, so this decrement can turn
        // out to be the last one and must then free the old body.
        if (d->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBody(d);
        d = copy.release();
        FData.arr = d;
    }
    return d;
}

Variant Variant::ItemSlow(int index) const {
    VarArrayData* d = arrayOf(*this);
    return d->Get(size_t(d->FlatIndex(&index, 1)));
}

void Variant::PutItem(const int* indices, size_t count, const Variant& value) {
    VarArrayData* d = arrayOf(*this);
    // The index is checked before MutableArray, so a bad index raises without cloning a shared
    // body.
    size_t flat = size_t(d->FlatIndex(indices, count));
    if (d->ElemType == varVariant) { // the common array of Variants: no conversion, no copy made first
        MutableArray()->Put(flat, value);
        return;
    }
    // The conversion also comes before the clone, for the same reason: a value that cannot become
    // the element type raises while the array is still untouched.
    Variant coerced = d->Coerce(value);
    MutableArray()->Put(flat, coerced);
}

void Variant::SetItemSlow(int index, const Variant& value) { PutItem(&index, 1, value); }

Variant VarArrayGet(const Variant& a, const std::vector<int>& indices) {
    VarArrayData* d = arrayOf(a);
    return d->Get(size_t(d->FlatIndex(indices.data(), indices.size())));
}

void VarArrayPut(Variant& a, const Variant& value, const std::vector<int>& indices) {
    a.PutItem(indices.data(), indices.size(), value);
}

// Only the last dimension can change, and its low bound stays. The elements that fit keep their
// indices.
void VarArrayRedim(Variant& a, int highBound) {
    VarArrayData* d = a.MutableArray();
    VarArrayBound& last = d->Bounds.back();
    int newCount = highBound - last.LowBound + 1;
    if (newCount < 0) arrayCreateError();
    // the last index varies fastest: each row keeps the elements that fit
    size_t rows = 1;
    // A row is one run of the last index, so the number of rows is the product of the other
    // counts, or 1 for a one-dimensional array.
    for (size_t i = 0; i + 1 < d->Bounds.size(); ++i) rows *= size_t(d->Bounds[i].ElementCount);
    d->Reshape(rows, size_t(last.ElementCount), size_t(newCount), VarArrayData::DefaultOf(d->ElemType));
    // Updated last, because Reshape needs the old count and, if its new block cannot be allocated,
    // the bounds must still match the old elements.
    last.ElementCount = newCount;
}

} // namespace rtl
