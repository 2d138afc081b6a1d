// Variant: the platform's tagged value with its conversion and operator rules.
//
// 32 bytes: a 16-bit type code and an 8-byte payload, or an inline QString.
// Scalars never allocate; strings share QString data; arrays and dispatch
// references are reference counted (arrays copy on write, so assignment
// keeps value semantics).
#pragma once

#include "rtl/Currency.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace rtl {

using TDateTime = double; // days since 1899-12-30, time as the fraction

// Type codes as VarType gives them.
enum : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varObject = 0x0048, // host object reference (not reference counted)
    varString = 0x0100,
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
};

class Variant;
struct TFormatSettings;
using VariantList = std::vector<Variant>;

// Late binding: invoke a member by name. Implemented by the COM-like
// runtime, the DOM facade and the script engine's objects.
enum class InvokeKind { Method, PropertyGet, PropertyPut };

class IDispatchLike {
public:
    virtual void AddRef() noexcept = 0;
    virtual void Release() noexcept = 0;

    // Member names are case-insensitive. args are positional (zero-based);
    // for PropertyPut the value is the last element. An implementation
    // writes var parameters back into args; the caller copies them out.
    // Failures are exceptions whose text reaches the caller unchanged.
    virtual Variant Invoke(const QString& name, InvokeKind kind, VariantList& args) = 0;

    // Optional fast path: a stable id for a name (-1 when unknown or
    // unsupported) and invocation by that id.
    virtual int GetIDOfName(const QString& name);
    virtual Variant InvokeByID(int id, InvokeKind kind, VariantList& args);

    // Class name for messages and diagnostics.
    virtual QString DispatchClassName() const;

protected:
    virtual ~IDispatchLike();
};

// Convenience base with an atomic reference count; deleted at zero.
class DispatchObject : public IDispatchLike {
public:
    void AddRef() noexcept override { FRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept override;
    int RefCount() const noexcept { return FRefs.load(std::memory_order_relaxed); }

protected:
    DispatchObject() = default;
    ~DispatchObject() override;

private:
    std::atomic<int> FRefs{0};
};

// Bounds of one array dimension.
struct VarArrayBound {
    int LowBound = 0;
    int ElementCount = 0;
};

class VarArrayData; // shared array body (Variant.cpp)

// The part of an array body that the inline element access reads; VarArrayData (Variant.cpp)
// holds the rest. Elements that own nothing (numbers, dates, Booleans, Empty, Null, object
// pointers) are kept unboxed: a type byte and an 8-byte payload in two parallel runs of one
// block, the type bytes zeroed (Empty) and a payload read only where its type is not Empty. A
// string, a dispatch reference or an array stored in such a body is boxed in its own cell alone:
// the type byte says "boxed" and the payload points to a Variant of its own, so the other cells
// (Empty ones too) stay as they are. Arrays whose elements start as strings or references (typed
// arrays of those) hold full Variants instead.
class VarArrayHead {
public:
    std::atomic<int> Refs{1};
    uint16_t ElemType = varVariant;

protected:
    friend class Variant;
    // Element count of a one-dimensional unboxed body (0 otherwise: the inline paths step aside).
    unsigned FFastCount = 0;
    int FLow = 0;              // its low bound
    uint8_t* FTypes = nullptr; // unboxed: type codes
    int64_t* FRaws = nullptr;  // unboxed: payloads
};

enum class VarOp { Add, Subtract, Multiply, Divide, IntDivide, Modulus, ShiftLeft, ShiftRight, And, Or, Xor };
enum class VarCompareResult { LessThan, Equal, GreaterThan, NotEqual };
Variant VarBinaryOp(VarOp op, const Variant& a, const Variant& b);
Variant VarNeg(const Variant& v);
VarCompareResult VarCompareValue(const Variant& a, const Variant& b);
bool VarEquals(const Variant& a, const Variant& b);

class Variant {
public:
    Variant() noexcept : FType(varEmpty) { FData.i64 = 0; }
    Variant(const Variant& other) {
        if (Managed(other.FType)) {
            FType = varEmpty;
            CopyFrom(other);
        } else {
            FType = other.FType;
            FData.i64 = other.FData.i64;
        }
    }
    // Moves take the payload as it is (QString is trivially relocatable) and leave Empty behind.
    // A scalar moves its 8 bytes only (a fresh scalar is read back at once, and a wider read of
    // it would wait for the narrower writes).
    Variant(Variant&& other) noexcept : FType(other.FType) {
        TakePayload(other);
        other.FType = varEmpty;
        other.FData.i64 = 0;
    }
    Variant& operator=(const Variant& other) {
        if (!Managed(FType) && !Managed(other.FType)) {
            FType = other.FType;
            FData.i64 = other.FData.i64;
            return *this;
        }
        return AssignSlow(other);
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            if (Managed(FType)) Release();
            FType = other.FType;
            TakePayload(other);
            other.FType = varEmpty;
            other.FData.i64 = 0;
        }
        return *this;
    }
    ~Variant() {
        if (Managed(FType)) Release();
    }

    Variant(bool v) noexcept : FType(varBoolean) { FData.i64 = v ? 1 : 0; }
    Variant(int v) noexcept : FType(varInteger) { FData.i64 = v; }
    Variant(unsigned v) noexcept : FType(varLongWord) { FData.i64 = v; }
    Variant(long v) noexcept : FType(varInt64) { FData.i64 = v; }
    Variant(long long v) noexcept : FType(varInt64) { FData.i64 = v; }
    Variant(unsigned long v) noexcept : FType(varInt64) { FData.i64 = int64_t(v); }
    Variant(unsigned long long v) noexcept : FType(varInt64) { FData.i64 = int64_t(v); }
    Variant(double v) noexcept : FType(varDouble) { FData.d = v; }
    Variant(Currency v) noexcept : FType(varCurrency) { FData.i64 = v.Raw; }
    Variant(const QString& v);
    Variant(QString&& v) noexcept;
    Variant(const char16_t* v);
    Variant(const char* utf8);
    Variant(QChar c) : Variant(QString(c)) {}
    Variant(QStringView v) : Variant(v.toString()) {}
    Variant(QLatin1String v) : Variant(QString(v)) {}
    Variant(IDispatchLike* disp) noexcept; // AddRef; nullptr gives an empty dispatch (Unassigned object)

    static Variant Null() noexcept {
        Variant v;
        v.FType = varNull;
        return v;
    }
    static Variant FromDate(TDateTime d) noexcept {
        Variant v;
        v.FType = varDate;
        v.FData.d = d;
        return v;
    }
    static Variant FromOleStr(const QString& s);
    static Variant FromObject(void* obj) noexcept {
        Variant v;
        v.FType = varObject;
        v.FData.p = obj;
        return v;
    }
    // Integer kinds by code (varSmallint, varShortInt, varByte, varWord, varLongWord, varInteger, varInt64, varUInt64).
    static Variant FromIntKind(uint16_t type, int64_t value);
    static Variant FromSingle(float v) noexcept {
        Variant v2;
        v2.FType = varSingle;
        v2.FData.d = v;
        return v2;
    }

    uint16_t VarType() const noexcept { return FType; }
    bool IsEmpty() const noexcept { return FType == varEmpty; }
    bool IsNull() const noexcept { return FType == varNull; }
    bool IsArray() const noexcept { return (FType & varArray) != 0; }
    bool IsString() const noexcept { return FType == varString || FType == varOleStr; }
    bool IsBoolean() const noexcept { return FType == varBoolean; }
    bool IsOrdinal() const noexcept; // integer kinds and Boolean
    bool IsInteger() const noexcept; // integer kinds
    bool IsFloat() const noexcept { return FType == varDouble || FType == varSingle; }
    bool IsNumeric() const noexcept; // integer kinds, floats, Currency
    bool IsDispatch() const noexcept { return FType == varDispatch; }
    bool IsObject() const noexcept { return FType == varObject; }

    // Conversions by the platform's rules; throw EVariantTypeCastError or
    // EVariantOverflowError.
    int ToInteger() const { return FType == varInteger ? int(FData.i64) : ToIntegerSlow(); }
    int64_t ToInt64() const { return FType == varInteger || FType == varInt64 ? FData.i64 : ToInt64Slow(); }
    double ToDouble() const { return FType == varDouble ? FData.d : ToDoubleSlow(); }
    Currency ToCurrency() const;
    TDateTime ToDate() const;
    bool ToBoolean() const;
    QString ToString() const; // Null fails; see VarToStr
    QString ToString(const TFormatSettings& fs) const;
    IDispatchLike* ToDispatch() const; // no AddRef; nullptr for an empty dispatch or Empty
    void* ToObject() const;            // varObject, integer 0 / Empty / Null as nullptr

    // Direct payload access (the type must match).
    int64_t RawInt() const noexcept { return FData.i64; }
    double RawDouble() const noexcept { return FData.d; }
    const QString& RawString() const noexcept { return *reinterpret_cast<const QString*>(FData.s); }

    // Arrays: element access by index of a one-dimensional array (bounds
    // checked; EVariantBadIndexError otherwise). Item gives a copy.
    Variant Item(int index) const {
        if (IsArray()) {
            const VarArrayHead* h = FData.arr;
            unsigned rel = unsigned(index) - unsigned(h->FLow);
            if (rel < h->FFastCount) return Cell(h, rel);
        }
        return ItemSlow(index);
    }
    // Unshares, converts to the element type.
    void SetItem(int index, const Variant& value) {
        if (IsArray() && Unboxed(value.FType)) {
            VarArrayHead* h = FData.arr;
            unsigned rel = unsigned(index) - unsigned(h->FLow);
            if (rel < h->FFastCount && h->ElemType == varVariant && h->Refs.load(std::memory_order_acquire) == 1) {
                PutCell(h, rel, value);
                return;
            }
        }
        SetItemSlow(index, value);
    }
    VarArrayData* ArrayData() const noexcept;

    friend Variant operator+(const Variant& a, const Variant& b) { return VarBinaryOp(VarOp::Add, a, b); }
    friend Variant operator-(const Variant& a, const Variant& b) { return VarBinaryOp(VarOp::Subtract, a, b); }
    friend Variant operator*(const Variant& a, const Variant& b) { return VarBinaryOp(VarOp::Multiply, a, b); }
    friend Variant operator/(const Variant& a, const Variant& b) { return VarBinaryOp(VarOp::Divide, a, b); }
    friend Variant operator-(const Variant& a) { return VarNeg(a); }
    friend bool operator==(const Variant& a, const Variant& b) { return VarEquals(a, b); }
    friend bool operator<(const Variant& a, const Variant& b) { return Cmp(a, b) == VarCompareResult::LessThan; }
    friend bool operator>(const Variant& a, const Variant& b) { return Cmp(a, b) == VarCompareResult::GreaterThan; }
    friend bool operator<=(const Variant& a, const Variant& b) {
        auto r = Cmp(a, b);
        return r == VarCompareResult::LessThan || r == VarCompareResult::Equal;
    }
    friend bool operator>=(const Variant& a, const Variant& b) {
        auto r = Cmp(a, b);
        return r == VarCompareResult::GreaterThan || r == VarCompareResult::Equal;
    }

    void Clear() noexcept {
        if (Managed(FType)) Release();
        FType = varEmpty;
        FData.i64 = 0;
    }
    void Swap(Variant& other) noexcept;

private:
    static constexpr bool Managed(uint16_t t) noexcept {
        return t == varString || t == varOleStr || t == varDispatch || (t & varArray) != 0;
    }
    // kept in an unboxed array element (a type byte and the payload)
    static constexpr bool Unboxed(uint16_t t) noexcept { return t <= 0xFF && !Managed(t); }
    // the type byte of a cell of an unboxed body that holds a boxed value (no type code has it)
    static constexpr uint8_t kBoxedCell = 0xFF;
    // element k of an unboxed body as a Variant
    static Variant Cell(const VarArrayHead* h, size_t k) {
        const uint8_t t = h->FTypes[k];
        if (t == kBoxedCell) return *reinterpret_cast<const Variant*>(h->FRaws[k]);
        Variant v;
        v.FType = t;
        if (t != varEmpty) v.FData.i64 = h->FRaws[k];
        return v;
    }
    // an Unboxed value stored in cell k of an unboxed body (a box there is freed)
    static void PutCell(VarArrayHead* h, size_t k, const Variant& v) noexcept {
        if (Q_UNLIKELY(h->FTypes[k] == kBoxedCell)) DropBox(h, k);
        h->FRaws[k] = v.FData.i64;
        h->FTypes[k] = uint8_t(v.FType);
    }
    static void DropBox(VarArrayHead* h, size_t k) noexcept;
    friend class VarArrayData;
    friend Variant VarArrayCreate(const std::vector<VarArrayBound>& bounds, uint16_t elemType);
    friend void VarArrayRedim(Variant& a, int highBound);
    friend void VarArrayPut(Variant& a, const Variant& value, const std::vector<int>& indices);
    friend void VarAddInPlace(Variant& a, const Variant& b);
    static VarCompareResult Cmp(const Variant& a, const Variant& b) { return VarCompareValue(a, b); }
    void Release() noexcept;
    void TakePayload(const Variant& other) noexcept {
        if (Managed(FType))
            std::memcpy(static_cast<void*>(&FData), &other.FData, sizeof(FData));
        else
            FData.i64 = other.FData.i64;
    }
    Variant& AssignSlow(const Variant& other);
    int ToIntegerSlow() const;
    int64_t ToInt64Slow() const;
    double ToDoubleSlow() const;
    void CopyFrom(const Variant& other);
    VarArrayData* MutableArray();
    Variant ItemSlow(int index) const;
    void SetItemSlow(int index, const Variant& value);
    // Stores value, coerced to the element type, at the given indices (copying a shared array first).
    void PutItem(const int* indices, size_t count, const Variant& value);

    uint16_t FType;
    union {
        int64_t i64;
        double d;
        void* p;
        IDispatchLike* disp;
        VarArrayHead* arr;
        alignas(QString) unsigned char s[sizeof(QString)];
    } FData;
};

// Names and predicates.
inline uint16_t VarType(const Variant& v) { return v.VarType(); }
QString VarTypeAsText(uint16_t type);
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsClear(const Variant& v); // Empty, or a dispatch reference to nothing
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline bool VarIsStr(const Variant& v) { return v.IsString(); }
inline bool VarIsNumeric(const Variant& v) { return v.IsNumeric(); }
inline bool VarIsOrdinal(const Variant& v) { return v.IsOrdinal(); }
inline bool VarIsFloat(const Variant& v) { return v.IsFloat(); }
bool VarIsEmptyParam(const Variant& v);

// Conversions.
QString VarToStr(const Variant& v); // Null gives ''
QString VarToStr(const Variant& v, const TFormatSettings& fs);
QString VarToStrDef(const Variant& v, const QString& def); // Null gives def
Variant VarAsType(const Variant& v, uint16_t type);        // EVariantTypeCastError
[[noreturn]] void VarCastError(uint16_t from, uint16_t to);

// Operators.
// a := a + b, appending in place when both are strings and a's text is not
// shared (the common "S := S + X" of scripts).
void VarAddInPlace(Variant& a, const Variant& b);
Variant VarNot(const Variant& v); // logical on Boolean, bitwise on integers, not Empty = -1
Variant VarNeg(const Variant& v);

bool VarSameValue(const Variant& a, const Variant& b); // Null never equals anything, Null = Null

// The C++ operators are hidden friends of Variant (found only when an operand
// is a Variant, so they never capture QString arithmetic).

// Variant arrays (any lower bound, one or more dimensions).
Variant VarArrayCreate(const std::vector<VarArrayBound>& bounds, uint16_t elemType = varVariant);
// Pairs of low/high bounds as the platform writes them: VarArrayCreate({0, 9}, varVariant).
Variant VarArrayCreate(std::initializer_list<int> lowHighPairs, uint16_t elemType = varVariant);
Variant VarArrayOf(const VariantList& values); // zero-based, Variant elements
Variant VarArrayOf(std::initializer_list<Variant> values);
int VarArrayDimCount(const Variant& a);          // 0 for a non-array
int VarArrayLowBound(const Variant& a, int dim); // dim counts from 1
int VarArrayHighBound(const Variant& a, int dim);
Variant VarArrayGet(const Variant& a, const std::vector<int>& indices);
void VarArrayPut(Variant& a, const Variant& value, const std::vector<int>& indices);
void VarArrayRedim(Variant& a, int highBound); // last dimension; keeps the elements that fit
uint16_t VarArrayElemType(const Variant& a);
int VarArrayLength(const Variant& a); // total element count

} // namespace rtl
