// TGridMarks: the marks of a grid, the keys of its marked rows, each once, in
// the order they were marked. Asking for a key, adding one and removing one
// cost the same however many rows are marked: the keys sit in slots in their
// order with an index from key to slot; a removed key leaves an empty slot
// until the empty ones outnumber the kept ones and the slots are closed up.
// Read as a QStringList (the keys in order) it is built once per change.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace uikit {

class TGridMarks {
public:
    TGridMarks() = default;
    TGridMarks(const QStringList& keys) { assign(keys); } // NOLINT: a list of keys converts
    TGridMarks& operator=(const QStringList& keys) {
        assign(keys);
        return *this;
    }

    qsizetype size() const { return index_.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return index_.isEmpty(); }
    bool contains(const QString& key) const { return index_.contains(key); }

    // Adds a key after the others; a key marked already keeps its place. True when added.
    bool append(const QString& key) {
        const qsizetype before = index_.size();
        qsizetype& slot = index_[key]; // one look-up: added, or the key's own
        if (index_.size() == before) return false;
        slot = qsizetype(slots_.size());
        slots_.push_back(Slot{key, true});
        changed();
        return true;
    }
    TGridMarks& operator<<(const QString& key) {
        append(key);
        return *this;
    }
    // Removes a key; the number removed (0 or 1).
    qsizetype removeAll(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.cend()) return 0;
        const size_t slot = size_t(*it);
        // by key, not by iterator: erasing at an iterator looks for the next entry, which
        // crosses the emptied buckets of a hash that lost most of its keys
        index_.remove(key);
        drop(slot);
        closeUp();
        return 1;
    }
    bool removeOne(const QString& key) { return removeAll(key) == 1; }
    // Removes the keys for which pred holds; the rest keep their order.
    template <class Pred> qsizetype removeIf(Pred pred) {
        qsizetype removed = 0;
        for (size_t i = first_; i < slots_.size(); ++i)
            if (slots_[i].live && pred(std::as_const(slots_[i].key))) {
                index_.remove(slots_[i].key);
                drop(i);
                ++removed;
            }
        closeUp();
        return removed;
    }
    void clear() {
        slots_.clear();
        index_.clear();
        first_ = 0;
        dead_ = 0;
        changed();
    }
    // The key marked first (the list must not be empty).
    const QString& first() const { return slots_[first_].key; }

    // The keys in their order.
    const QStringList& list() const {
        if (!listValid_) {
            list_.clear();
            list_.reserve(size());
            for (size_t i = first_; i < slots_.size(); ++i)
                if (slots_[i].live) list_.append(slots_[i].key);
            listValid_ = true;
        }
        return list_;
    }
    operator const QStringList&() const { return list(); } // NOLINT: read as a list of keys
    QStringList::const_iterator begin() const { return list().cbegin(); }
    QStringList::const_iterator end() const { return list().cend(); }
    QStringList::const_iterator cbegin() const { return begin(); }
    QStringList::const_iterator cend() const { return end(); }

    friend bool operator==(const TGridMarks& a, const QStringList& b) { return a.list() == b; }
    friend bool operator==(const TGridMarks& a, const TGridMarks& b) { return a.list() == b.list(); }

private:
    struct Slot {
        QString key;
        bool live = false;
    };
    void assign(const QStringList& keys) {
        clear();
        for (const QString& k : keys) append(k);
    }
    void changed() { listValid_ = false; }
    void drop(size_t i) {
        slots_[i].live = false;
        slots_[i].key = QString();
        ++dead_;
        while (first_ < slots_.size() && !slots_[first_].live) ++first_;
        changed();
    }
    // Closes up the slots when the empty ones outnumber the kept ones.
    void closeUp() {
        if (dead_ <= 64 || dead_ <= size_t(index_.size())) return;
        std::vector<Slot> kept;
        kept.reserve(size_t(index_.size()));
        for (size_t i = first_; i < slots_.size(); ++i)
            if (slots_[i].live) {
                index_[slots_[i].key] = qsizetype(kept.size());
                kept.push_back(std::move(slots_[i]));
            }
        slots_ = std::move(kept);
        first_ = 0;
        dead_ = 0;
    }

    std::vector<Slot> slots_;
    QHash<QString, qsizetype> index_; // key -> its slot
    size_t first_ = 0;                // the first slot in use (or slots_.size())
    size_t dead_ = 0;                 // empty slots
    mutable QStringList list_;
    mutable bool listValid_ = true;
};

} // namespace uikit
