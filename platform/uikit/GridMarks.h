// TGridMarks: the marks of a grid, the keys of its marked rows, each once, in
// the order they were marked. Asking for a key, adding one and removing one
// cost the same however many rows are marked: the keys sit in slots in their
// order with an index from key to slot; a removed key leaves an empty slot
// until the empty ones outnumber the kept ones and the slots are closed up.
// A key that is an integer written plainly (a row's id, the usual key) is
// kept and indexed by its value, so that finding it reads no text and
// keeping it holds none; other keys by their text.
// Read as a QStringList (the keys in order) it is built once per change.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace uikit {

// An integer key of the marks. Numbers close in value hash close together:
// the lowest three bits stay and the rest are mixed, so that ids marked in
// turn fill neighbouring buckets (several to a cache line) while no pattern of
// ids (a stride of a power of two, say) crowds one part of the table.
struct TMarkNumber {
    qint64 value;
    friend bool operator==(TMarkNumber a, TMarkNumber b) { return a.value == b.value; }
};
inline size_t qHash(TMarkNumber n, size_t seed) noexcept {
    quint64 g = (quint64(n.value) >> 3) ^ seed;
    g ^= g >> 33;
    g *= 0xff51afd7ed558ccdULL;
    g ^= g >> 33;
    g *= 0xc4ceb9fe1a85ec53ULL;
    g ^= g >> 33;
    return size_t(g << 3 | (quint64(n.value) & 7));
}

class TGridMarks {
public:
    TGridMarks() = default;
    TGridMarks(const QStringList& keys) { assign(keys); } // NOLINT: a list of keys converts
    TGridMarks& operator=(const QStringList& keys) {
        assign(keys);
        return *this;
    }

    qsizetype size() const { return numbers_.size() + texts_.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    bool contains(const QString& key) const { return find(key) != nullptr; }

    // Adds a key after the others; a key marked already keeps its place. True when added.
    bool append(const QString& key) {
        const qsizetype before = size();
        qint64 n = 0;
        const bool number = integerKey(key, n);
        qsizetype& slot = number ? numbers_[TMarkNumber{n}] : texts_[key]; // one look-up: added, or the key's own
        if (size() == before) return false;
        slot = qsizetype(slots_.size());
        if (number) {
            slots_.push_back(Slot{n, kNumber});
        } else {
            slots_.push_back(Slot{qint64(textKeys_.size()), kText});
            textKeys_.push_back(key);
        }
        changed();
        return true;
    }
    TGridMarks& operator<<(const QString& key) {
        append(key);
        return *this;
    }
    // Removes a key; the number removed (0 or 1).
    qsizetype removeAll(const QString& key) {
        const qsizetype* at = find(key);
        if (!at) return 0;
        const size_t slot = size_t(*at);
        unindex(slots_[slot]);
        drop(slot);
        closeUp();
        return 1;
    }
    bool removeOne(const QString& key) { return removeAll(key) == 1; }
    // Removes the keys for which pred holds; the rest keep their order.
    template <class Pred> qsizetype removeIf(Pred pred) {
        qsizetype removed = 0;
        for (size_t i = first_; i < slots_.size(); ++i)
            if (slots_[i].kind != kDead && pred(static_cast<const QString&>(textOf(slots_[i])))) {
                unindex(slots_[i]);
                drop(i);
                ++removed;
            }
        closeUp();
        return removed;
    }
    void clear() {
        slots_.clear();
        textKeys_.clear();
        numbers_.clear();
        texts_.clear();
        first_ = 0;
        dead_ = 0;
        changed();
    }
    // The key marked first (the list must not be empty).
    QString first() const { return textOf(slots_[first_]); }

    // The keys in their order.
    const QStringList& list() const {
        if (!listValid_) {
            list_.clear();
            list_.reserve(size());
            for (size_t i = first_; i < slots_.size(); ++i)
                if (slots_[i].kind != kDead) list_.append(textOf(slots_[i]));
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
    // A slot: an integer key's value, or the place of a text key among
    // textKeys_; small, as a large marking holds one per marked row.
    enum : qint32 { kNumber, kText, kDead };
    struct Slot {
        qint64 value;
        qint32 kind;
    };
    QString textOf(const Slot& s) const {
        return s.kind == kNumber ? QString::number(s.value) : textKeys_[size_t(s.value)];
    }
    void assign(const QStringList& keys) {
        clear();
        for (const QString& k : keys) append(k);
    }
    void changed() { listValid_ = false; }
    // An integer written plainly: digits with an optional minus, no leading zero, "-0" or "+",
    // at most 18 digits; its value in n.
    static bool integerKey(const QString& key, qint64& n) {
        const qsizetype size = key.size();
        const QChar* p = key.constData();
        const qsizetype from = size > 0 && p[0] == u'-' ? 1 : 0;
        if (size == from || size - from > 18 || (p[from] == u'0' && (size - from > 1 || from == 1))) return false;
        qint64 v = 0;
        for (qsizetype i = from; i < size; ++i) {
            const char16_t c = p[i].unicode();
            if (c < u'0' || c > u'9') return false;
            v = v * 10 + (c - u'0');
        }
        n = from ? -v : v;
        return true;
    }
    const qsizetype* find(const QString& key) const {
        qint64 n;
        if (integerKey(key, n)) {
            const auto it = numbers_.constFind(TMarkNumber{n});
            return it == numbers_.cend() ? nullptr : &it.value();
        }
        const auto it = texts_.constFind(key);
        return it == texts_.cend() ? nullptr : &it.value();
    }
    qsizetype& indexed(const Slot& s) {
        return s.kind == kNumber ? numbers_[TMarkNumber{s.value}] : texts_[textKeys_[size_t(s.value)]];
    }
    // by key, not by iterator: erasing at an iterator looks for the next entry, which
    // crosses the emptied buckets of a hash that lost most of its keys
    void unindex(const Slot& s) {
        if (s.kind == kNumber)
            numbers_.remove(TMarkNumber{s.value});
        else
            texts_.remove(textKeys_[size_t(s.value)]);
    }
    void drop(size_t i) {
        if (slots_[i].kind == kText) textKeys_[size_t(slots_[i].value)] = QString();
        slots_[i].kind = kDead;
        ++dead_;
        while (first_ < slots_.size() && slots_[first_].kind == kDead) ++first_;
        changed();
    }
    // Closes up the slots when the empty ones outnumber the kept ones.
    void closeUp() {
        if (dead_ <= 64 || dead_ <= size_t(size())) return;
        std::vector<Slot> kept;
        std::vector<QString> keptTexts;
        kept.reserve(size_t(size()));
        for (size_t i = first_; i < slots_.size(); ++i)
            if (slots_[i].kind != kDead) {
                indexed(slots_[i]) = qsizetype(kept.size());
                Slot s = slots_[i];
                if (s.kind == kText) {
                    keptTexts.push_back(std::move(textKeys_[size_t(s.value)]));
                    s.value = qint64(keptTexts.size() - 1);
                }
                kept.push_back(s);
            }
        slots_ = std::move(kept);
        textKeys_ = std::move(keptTexts);
        first_ = 0;
        dead_ = 0;
    }

    std::vector<Slot> slots_;
    std::vector<QString> textKeys_;         // the text keys by place (null once removed)
    QHash<TMarkNumber, qsizetype> numbers_; // an integer key's value -> its slot
    QHash<QString, qsizetype> texts_;       // any other key -> its slot
    size_t first_ = 0;                      // the first slot in use (or slots_.size())
    size_t dead_ = 0;                       // empty slots
    mutable QStringList list_;
    mutable bool listValid_ = true;
};

} // namespace uikit
