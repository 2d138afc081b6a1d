// Internal type system of the script engine: static types, value slots and boxes.
#pragma once

#include "fsValue.h"

#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace fs {

class TfsClassVariable;

// Static kinds. Storage: I = int64 (Int, Bool, Char, Enum), F = double (Float, Currency),
// S = QString, V = Variant (Var, Obj), P = box (Set, Array, DynArray, Record).
enum class TK : uint8_t {
    Void,
    Int,
    Float,
    Bool,
    Char,
    Str,
    Var,
    Obj,
    Enum,
    Set,
    Array,
    DynArray,
    Record,
    Currency,
    Nil,
    ClassRef,
    ProcRef
};
enum class SK : uint8_t { None, I, F, S, V, P };

enum IntSub : uint8_t { I64 = 0, I32, U32, I16, U16, I8, U8 };
enum FloatSub : uint8_t { FDouble = 0, FDate, FSingle };

struct Type;
using TypeP = Type*;

struct Field {
    QString name;
    TypeP type;
    int index;
};

struct Type {
    TK kind = TK::Void;
    uint8_t sub = 0;
    QString name;               // declared name (for messages)
    QString clsName;            // Obj / ClassRef: script class name (resolved at use)
    TypeP elem = nullptr;       // Array, DynArray, Set
    int64_t low = 0, high = -1; // static array bounds; set base range
    QStringList enumNames;      // Enum
    std::vector<Field> fields;  // Record
    TypeP indexType = nullptr;  // static array index type (enum/char/int)

    SK storage() const {
        switch (kind) {
        case TK::Int:
        case TK::Bool:
        case TK::Char:
        case TK::Enum:
            return SK::I;
        case TK::Float:
        case TK::Currency:
            return SK::F;
        case TK::Str:
            return SK::S;
        case TK::Var:
        case TK::Obj:
        case TK::Nil:
        case TK::ClassRef:
        case TK::ProcRef:
            return SK::V;
        case TK::Set:
        case TK::Array:
        case TK::DynArray:
        case TK::Record:
            return SK::P;
        default:
            return SK::None;
        }
    }
    bool isOrdinal() const { return kind == TK::Int || kind == TK::Bool || kind == TK::Char || kind == TK::Enum; }
    bool isNumeric() const { return kind == TK::Int || kind == TK::Float || kind == TK::Currency; }
    bool isStringish() const { return kind == TK::Str || kind == TK::Char; }
};

// Built-in types (process-wide, immutable).
struct BuiltinTypes {
    TypeP tVoid, tInt, tInt64, tWord, tByte, tCardinal, tSmallInt, tShortInt, tFloat, tDate, tSingle, tCurrency, tBool,
        tChar, tStr, tVar, tObj, tNil, tSetOfChar, tSetAny, tClassRef, tProcRef;
};
const BuiltinTypes& BT();

struct Box;

// One storage cell. Which member is alive follows from the static type of the variable.
union Slot {
    int64_t i;
    double d;
    QString s;
    Variant v;
    Box* p;
    Slot* ref; // var parameters
    Slot() : i(0) {}
    ~Slot() {}
};

// Reference-counted heap values: arrays, sets, records.
struct Box {
    int rc = 1;
    virtual ~Box() = default;
    virtual Box* clone() const = 0;
};
inline void boxRef(Box* b) {
    if (b) ++b->rc;
}
inline void boxUnref(Box* b) {
    if (b && --b->rc == 0) delete b;
}
// Owns one reference to a box while an expression is evaluated, so a failure in a later operand
// does not lose it; release() hands the reference on.
class BoxHold {
public:
    explicit BoxHold(Box* b) : p(b) {}
    ~BoxHold() { boxUnref(p); }
    BoxHold(const BoxHold&) = delete;
    BoxHold& operator=(const BoxHold&) = delete;
    Box* get() const { return p; }
    Box* release() { return std::exchange(p, nullptr); }

private:
    Box* p;
};

void initSlot(Slot& s, const Type* t);
void destroySlot(Slot& s, const Type* t);
// Copies a value with the type's assignment semantics (static arrays, records and sets by value).
void assignSlot(Slot& dst, const Slot& src, const Type* t);
// dst := src for a value-copied box type (record, static array, set): the fields or elements are
// copied into dst's box when nothing else holds it, else dst gets a fresh copy. Takes no
// reference of src.
void copyBoxValue(Box*& dst, const Box* src, const Type* t);

struct ArrayBox : Box {
    TypeP elem;
    int64_t low = 0;
    int64_t count = 0;
    Slot* data = nullptr;
    ArrayBox(TypeP elem, int64_t low, int64_t count);
    ~ArrayBox() override;
    Box* clone() const override;
    void resize(int64_t n);
};

struct SetBox : Box {
    std::bitset<256> bits;
    Box* clone() const override {
        auto* b = new SetBox;
        b->bits = bits;
        return b;
    }
};

// A record's fields live in the same allocation as the box (one heap object per record value).
struct RecordBox : Box {
    TypeP rec;
    Slot* data = nullptr; // the fields, right after the box
    static RecordBox* make(TypeP rec);
    ~RecordBox() override;
    Box* clone() const override;
    static void operator delete(void* p) { ::operator delete(p); }

private:
    explicit RecordBox(TypeP rec);
};

// A fresh value of a box type (static array of its bounds, empty dynamic array, empty set, record).
Box* newBoxFor(const Type* t);
bool needsValueCopy(const Type* t); // static arrays, records and sets copy on assignment

QString typeName(const Type* t);

} // namespace fs
