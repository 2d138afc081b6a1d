// One stored column of the client dataset (internal).
#pragma once

#include "cds/ClientDataSet.h"

#include <cstring>
#include <string>
#include <vector>

namespace cds {

// Keeps one field's values for all records in arrays indexed by record number. Store decides which
// typed vector is in use, and Resize and Reserve touch just that one and Nulls, so the two stay
// equally long. Strings are packed references in Refs into the shared bytes of Pool, so reading
// one copies nothing. Writers that go to the vectors directly must also clear the Null flag
// themselves.
enum class TStore { Int32, Int64, Double, Curr, Bool, Str };

TStore StoreOf(TFieldType t);

class TDataColumn {
public:
    explicit TDataColumn(TFieldType t, int size) : Type(t), Size(size), Store(StoreOf(t)) {}

    TFieldType Type;
    int Size;
    TStore Store;
    std::vector<uint8_t> Nulls; // 1 = Null
    std::vector<int32_t> I32;
    std::vector<int64_t> I64; // Int64 and Currency (raw)
    std::vector<double> D;
    std::vector<uint64_t> Refs; // strings: offset << 24 | length
    std::string Pool;           // UTF-8 bytes
    size_t Garbage = 0;

    // The low 24 bits of a reference hold the length, at most 16777215 bytes, and the upper 40
    // bits the offset. Offset 10 with length 3 is stored as 167772163.
    static constexpr uint64_t MaxLen = (1u << 24) - 1;

    // New rows start as Null with a zero value behind them. Pool is not touched here, even when n
    // is smaller than before.
    void Resize(size_t n) {
        if (n == Nulls.size() + 1) { // one more row: the common case while loading
            Nulls.push_back(1);
            switch (Store) {
            case TStore::Int32:
            case TStore::Bool:
                I32.push_back(0);
                break;
            case TStore::Int64:
            case TStore::Curr:
                I64.push_back(0);
                break;
            case TStore::Double:
                D.push_back(0.0);
                break;
            case TStore::Str:
                Refs.push_back(0);
                break;
            }
            return;
        }
        Nulls.resize(n, 1);
        switch (Store) {
        case TStore::Int32:
        case TStore::Bool:
            I32.resize(n, 0);
            break;
        case TStore::Int64:
        case TStore::Curr:
            I64.resize(n, 0);
            break;
        case TStore::Double:
            D.resize(n, 0.0);
            break;
        case TStore::Str:
            Refs.resize(n, 0);
            break;
        }
    }
    // Drops every row but keeps the storage, so the next load of a similar
    // size does not grow each vector again from nothing.
    void Clear() {
        Nulls.clear();
        I32.clear();
        I64.clear();
        D.clear();
        Refs.clear();
        Pool.clear();
        Garbage = 0;
    }
    void Reserve(size_t n) {
        Nulls.reserve(n);
        switch (Store) {
        case TStore::Int32:
        case TStore::Bool:
            I32.reserve(n);
            break;
        case TStore::Int64:
        case TStore::Curr:
            I64.reserve(n);
            break;
        case TStore::Double:
            D.reserve(n);
            break;
        case TStore::Str:
            Refs.reserve(n);
            break;
        }
    }
    bool IsNull(uint32_t r) const { return Nulls[r] != 0; }
    const char* StrData(uint32_t r) const { return Pool.data() + (Refs[r] >> 24); }
    size_t StrLen(uint32_t r) const { return size_t(Refs[r] & MaxLen); }
    void SetStr(uint32_t r, const char* p, size_t len);
    // The old bytes stay in Pool and are counted in Garbage. Testing the flag first keeps a second
    // call from counting them twice.
    void SetNull(uint32_t r) {
        if (Store == TStore::Str && !Nulls[r]) {
            Garbage += StrLen(r);
            Refs[r] = 0;
        }
        Nulls[r] = 1;
    }
    void Compact();
    // Counts capacity, not size, so room kept for later rows is included.
    size_t Memory() const {
        return Nulls.capacity() + I32.capacity() * 4 + I64.capacity() * 8 + D.capacity() * 8 + Refs.capacity() * 8 +
               Pool.capacity();
    }
};

} // namespace cds
