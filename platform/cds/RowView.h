// The client dataset's visible rows (internal): record numbers in view order,
// kept in blocks of a few thousand, so that a row put in or taken out in the
// middle moves one block and a list of block starts, not every row after it.
// Reading a row finds its block by halving the starts; the block of the last
// read is tried first, so walking the rows in order costs what a flat array's
// walk costs. Whole-view work (sorting, merging) takes the rows out as one
// flat vector and puts them back.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace cds {

class TRowView {
public:
    // maxBlock: the longest block before it is split in two (small in tests only).
    explicit TRowView(size_t maxBlock = 4096) : FMax(std::max<size_t>(maxBlock, 4)) {}

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t*;
        using reference = uint32_t;

        const_iterator() = default;
        const_iterator(const TRowView* v, size_t i) : FV(v), FI(i) {}
        uint32_t operator*() const { return (*FV)[FI]; }
        uint32_t operator[](difference_type d) const { return (*FV)[size_t(difference_type(FI) + d)]; }
        const_iterator& operator++() { return ++FI, *this; }
        const_iterator operator++(int) { return {FV, FI++}; }
        const_iterator& operator--() { return --FI, *this; }
        const_iterator operator--(int) { return {FV, FI--}; }
        const_iterator& operator+=(difference_type d) { return FI = size_t(difference_type(FI) + d), *this; }
        const_iterator& operator-=(difference_type d) { return FI = size_t(difference_type(FI) - d), *this; }
        friend const_iterator operator+(const_iterator a, difference_type d) { return a += d; }
        friend const_iterator operator+(difference_type d, const_iterator a) { return a += d; }
        friend const_iterator operator-(const_iterator a, difference_type d) { return a -= d; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.FI) - difference_type(b.FI);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.FI == b.FI; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.FI <=> b.FI; }
        size_t Index() const { return FI; }

    private:
        const TRowView* FV = nullptr;
        size_t FI = 0;
    };

    static constexpr size_t npos = size_t(-1);

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, FSize}; }

    uint32_t operator[](size_t i) const {
        const size_t b = BlockOf(i);
        return FBlocks[b][i - FStarts[b]];
    }
    uint32_t at(size_t i) const {
        if (i >= FSize) throw std::out_of_range("row out of range");
        return (*this)[i];
    }
    uint32_t back() const { return FBlocks.back().back(); }

    void clear() {
        FBlocks.clear();
        FStarts.clear();
        FSize = 0;
        FLast = 0;
    }

    void push_back(uint32_t rec) {
        if (FBlocks.empty() || FBlocks.back().size() >= FMax) {
            FStarts.push_back(FSize);
            FBlocks.emplace_back();
        }
        FBlocks.back().push_back(rec);
        ++FSize;
    }

    void insert(size_t pos, uint32_t rec) {
        if (pos >= FSize) {
            push_back(rec);
            return;
        }
        const size_t b = BlockOf(pos);
        std::vector<uint32_t>& blk = FBlocks[b];
        blk.insert(blk.begin() + std::ptrdiff_t(pos - FStarts[b]), rec);
        ++FSize;
        if (blk.size() > FMax) {
            // split in two halves
            std::vector<uint32_t> tail(blk.begin() + std::ptrdiff_t(blk.size() / 2), blk.end());
            blk.resize(blk.size() / 2);
            FBlocks.insert(FBlocks.begin() + std::ptrdiff_t(b) + 1, std::move(tail));
            FStarts.insert(FStarts.begin() + std::ptrdiff_t(b) + 1, 0);
        }
        Restart(b);
    }

    void erase(size_t pos) {
        if (pos >= FSize) throw std::out_of_range("row out of range");
        size_t b = BlockOf(pos);
        std::vector<uint32_t>& blk = FBlocks[b];
        blk.erase(blk.begin() + std::ptrdiff_t(pos - FStarts[b]));
        --FSize;
        if (blk.empty()) {
            FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(b));
            FStarts.erase(FStarts.begin() + std::ptrdiff_t(b));
        } else if (blk.size() < FMax / 8) {
            // a small block joins a neighbour that has room for it
            if (b + 1 < FBlocks.size() && blk.size() + FBlocks[b + 1].size() <= FMax / 2) {
                blk.insert(blk.end(), FBlocks[b + 1].begin(), FBlocks[b + 1].end());
                FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(b) + 1);
                FStarts.erase(FStarts.begin() + std::ptrdiff_t(b) + 1);
            } else if (b > 0 && blk.size() + FBlocks[b - 1].size() <= FMax / 2) {
                FBlocks[b - 1].insert(FBlocks[b - 1].end(), blk.begin(), blk.end());
                FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(b));
                FStarts.erase(FStarts.begin() + std::ptrdiff_t(b));
                --b;
            }
        }
        Restart(std::min(b, FBlocks.size()));
    }

    // Keeps the first n rows.
    void truncate(size_t n) {
        if (n >= FSize) return;
        std::vector<uint32_t> flat = Take();
        flat.resize(n);
        Assign(std::move(flat));
    }

    // The position of a record (npos when it is not in the view).
    size_t find(uint32_t rec) const {
        for (size_t b = 0; b < FBlocks.size(); ++b) {
            const auto it = std::find(FBlocks[b].begin(), FBlocks[b].end(), rec);
            if (it != FBlocks[b].end()) return FStarts[b] + size_t(it - FBlocks[b].begin());
        }
        return npos;
    }

    // Calls f(rec) for every row in order.
    template <class F> void ForEach(F&& f) const {
        for (const auto& blk : FBlocks)
            for (const uint32_t r : blk) f(r);
    }

    // Every row as one flat vector; the view is left empty.
    std::vector<uint32_t> Take() {
        std::vector<uint32_t> flat;
        if (FBlocks.size() == 1) {
            flat.swap(FBlocks.front());
        } else {
            flat.reserve(FSize);
            for (const auto& blk : FBlocks) flat.insert(flat.end(), blk.begin(), blk.end());
        }
        clear();
        return flat;
    }

    // The rows of a flat vector, in its order.
    void Assign(std::vector<uint32_t> flat) {
        clear();
        if (flat.size() <= FMax) {
            if (!flat.empty()) {
                FStarts.push_back(0);
                FBlocks.push_back(std::move(flat));
                FSize = FBlocks.back().size();
            }
            return;
        }
        // blocks three quarters full: rows put in later split few of them
        const size_t step = FMax * 3 / 4;
        FBlocks.reserve(flat.size() / step + 1);
        for (size_t i = 0; i < flat.size(); i += step) {
            const size_t n = std::min(step, flat.size() - i);
            FStarts.push_back(i);
            FBlocks.emplace_back(flat.begin() + std::ptrdiff_t(i), flat.begin() + std::ptrdiff_t(i + n));
        }
        FSize = flat.size();
    }

    void reserve(size_t n) {
        FBlocks.reserve(n / FMax + 1);
        FStarts.reserve(n / FMax + 1);
    }
    void shrink_to_fit() {
        if (!FBlocks.empty()) FBlocks.back().shrink_to_fit();
        FBlocks.shrink_to_fit();
        FStarts.shrink_to_fit();
    }
    // Bytes held.
    size_t Memory() const {
        size_t n = FBlocks.capacity() * sizeof(std::vector<uint32_t>) + FStarts.capacity() * sizeof(size_t);
        for (const auto& blk : FBlocks) n += blk.capacity() * sizeof(uint32_t);
        return n;
    }

private:
    size_t BlockOf(size_t i) const {
        const size_t last = FLast;
        if (last < FBlocks.size() && i - FStarts[last] < FBlocks[last].size() && i >= FStarts[last]) return last;
        if (last + 1 < FBlocks.size() && i >= FStarts[last + 1] && i - FStarts[last + 1] < FBlocks[last + 1].size())
            return FLast = last + 1;
        const auto it = std::upper_bound(FStarts.begin(), FStarts.end(), i);
        return FLast = size_t(it - FStarts.begin()) - 1;
    }
    // The starts from block b on.
    void Restart(size_t b) {
        size_t s = b == 0 ? 0 : FStarts[b - 1] + FBlocks[b - 1].size();
        for (size_t k = b; k < FBlocks.size(); ++k) {
            FStarts[k] = s;
            s += FBlocks[k].size();
        }
        FLast = std::min(b, FBlocks.empty() ? 0 : FBlocks.size() - 1);
    }

    std::vector<std::vector<uint32_t>> FBlocks;
    std::vector<size_t> FStarts;
    size_t FSize = 0;
    size_t FMax;
    mutable size_t FLast = 0;
};

} // namespace cds
