#include "rtl/StringList.h"

#include "rtl/Exception.h"
#include "rtl/FileTexts.h"
#include "rtl/FileWrite.h"
#include "rtl/LongWork.h"
#include "rtl/SysUtils.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <memory>

namespace rtl {

TStringList::TStringList() = default;

TStringList::TStringList(const TStringList& other)
    : FItems(other.FItems), FDelimiter(other.FDelimiter), FQuoteChar(other.FQuoteChar),
      FNameValueSeparator(other.FNameValueSeparator), FSorted(other.FSorted), FCaseSensitive(other.FCaseSensitive),
      FDuplicates(other.FDuplicates) {}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        Changing();
        FItems = other.FItems;
        FDelimiter = other.FDelimiter;
        FQuoteChar = other.FQuoteChar;
        FNameValueSeparator = other.FNameValueSeparator;
        FSorted = other.FSorted;
        FCaseSensitive = other.FCaseSensitive;
        FDuplicates = other.FDuplicates;
        Changed();
    }
    return *this;
}

TStringList::~TStringList() = default;

void TStringList::Changing() {
    if (FUpdateCount == 0 && OnChanging) OnChanging();
}

void TStringList::Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange();
}

void TStringList::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

[[noreturn]] static void sortedError() {
    throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
}

const QString& TStringList::Strings(int index) const {
    CheckIndex(index);
    return FItems[size_t(index)].s;
}

void TStringList::SetStrings(int index, const QString& s) {
    if (FSorted) sortedError();
    CheckIndex(index);
    Changing();
    FItems[size_t(index)].s = s;
    Changed();
}

void* TStringList::Objects(int index) const {
    CheckIndex(index);
    return FItems[size_t(index)].object;
}

void TStringList::SetObjects(int index, void* object) {
    CheckIndex(index);
    Changing();
    FItems[size_t(index)].object = object;
    Changed();
}

int TStringList::CompareStrings(const QString& a, const QString& b) const {
    return QString::compare(a, b, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

void TStringList::InsertItem(int index, const QString& s, void* object) {
    Changing();
    FItems.insert(FItems.begin() + index, Item{s, object});
    Changed();
}

int TStringList::Add(const QString& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const QString& s, void* object) {
    int index = Count();
    if (FSorted) {
        if (Find(s, index)) {
            if (FDuplicates == TDuplicates::dupIgnore) return index;
            if (FDuplicates == TDuplicates::dupError) throw EStringListError(QStringLiteral("Duplicates not allowed"));
        }
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::AddStrings(const TStringList& other) {
    BeginUpdate();
    const TStringList copy(other); // the list may be added to itself
    for (int i = 0; i < copy.Count(); ++i) AddObject(copy.FItems[size_t(i)].s, copy.FItems[size_t(i)].object);
    EndUpdate();
}

void TStringList::AddStrings(const QStringList& other) {
    BeginUpdate();
    for (const QString& s : other) Add(s);
    EndUpdate();
}

void TStringList::Insert(int index, const QString& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const QString& s, void* object) {
    if (FSorted) sortedError();
    if (index < 0 || index > Count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    InsertItem(index, s, object);
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    Changing();
    FItems.erase(FItems.begin() + index);
    Changed();
}

void TStringList::Clear() {
    if (FItems.empty()) return;
    Changing();
    FItems.clear();
    Changed();
}

void TStringList::Exchange(int a, int b) {
    CheckIndex(a);
    CheckIndex(b);
    Changing();
    std::swap(FItems[size_t(a)], FItems[size_t(b)]);
    Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    if (FSorted) sortedError();
    Changing();
    Item item = FItems[size_t(curIndex)];
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, item);
    Changed();
}

void TStringList::Assign(const TStringList& other) {
    if (this == &other) return;
    BeginUpdate();
    FItems.clear();
    if (FSorted) {
        for (const Item& it : other.FItems) AddObject(it.s, it.object);
    } else {
        FItems = other.FItems;
    }
    EndUpdate();
}

int TStringList::IndexOf(const QString& s) const {
    if (FSorted) {
        int index;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FItems[size_t(i)].s, s) == 0) return i;
    return -1;
}

int TStringList::IndexOfName(const QString& name) const {
    for (int i = 0; i < Count(); ++i) {
        const QString& s = FItems[size_t(i)].s;
        qsizetype p = s.indexOf(FNameValueSeparator);
        if (p >= 0 && CompareStrings(s.left(p), name) == 0) return i;
    }
    return -1;
}

int TStringList::IndexOfObject(const void* object) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].object == object) return i;
    return -1;
}

bool TStringList::Find(const QString& s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = CompareStrings(FItems[size_t(mid)].s, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort() {
    if (Count() < 2) return;
    Changing();
    // The order of CompareStrings, stable, without a comparison call per step: a case-insensitive
    // comparison is that of the strings folded unit by unit, so each string is folded once, into
    // one buffer, and the folded keys are compared as they are, most of them by their first four
    // units packed into one integer. A string with a surrogate unit (outside the Basic
    // Multilingual Plane) keeps the full comparison.
    const size_t n = FItems.size();
    struct Key {
        quint64 head; // the first four units, the first in the highest bits (0 past the end)
        const char16_t* text;
        int size;
        int index; // in FItems; below 0 (-1 - index): compared by CompareStrings
    };
    const auto key = [](const char16_t* text, qsizetype size, int index) {
        quint64 head = 0;
        for (int k = 0; k < 4; ++k) head = head << 16 | (k < size ? text[k] : 0);
        return Key{head, text, int(size), index};
    };
    std::vector<Key> keys;
    keys.reserve(n);
    std::unique_ptr<char16_t[]> folded;
    // Latin and Cyrillic text folds through a table (no branch per letter that depends on the letter)
    static constexpr char16_t kFoldTableSize = 0x530;
    static const auto fold = [] {
        std::array<char16_t, kFoldTableSize> t{};
        for (char16_t c = 0; c < kFoldTableSize; ++c) t[c] = char16_t(QChar::toCaseFolded(char32_t(c)));
        return t;
    }();
    if (FCaseSensitive) {
        for (size_t i = 0; i < n; ++i)
            keys.push_back(key(reinterpret_cast<const char16_t*>(FItems[i].s.constData()), FItems[i].s.size(), int(i)));
    } else {
        size_t total = 0;
        for (const Item& it : FItems) total += size_t(it.s.size());
        folded.reset(new char16_t[total]); // every unit is written below
        char16_t* out = folded.get();
        for (size_t i = 0; i < n; ++i) {
            const QString& str = FItems[i].s;
            const char16_t* in = reinterpret_cast<const char16_t*>(str.constData());
            const qsizetype size = str.size();
            bool full = false;
            for (qsizetype k = 0; k < size; ++k) {
                const char16_t c = in[k];
                if (c < kFoldTableSize) {
                    out[k] = fold[c];
                } else if (QChar::isSurrogate(c)) {
                    full = true;
                    out[k] = c;
                } else {
                    out[k] = char16_t(QChar::toCaseFolded(char32_t(c)));
                }
            }
            keys.push_back(key(out, size, full ? -1 - int(i) : int(i)));
            out += size;
        }
    }
    const auto item = [](const Key& k) { return size_t(k.index < 0 ? -1 - k.index : k.index); };
    // Equal strings keep their order by their place in the list, which makes the sort stable. A
    // long sort hears the stop (only the keys are moved: the list stays as it was).
    unsigned steps = 0;
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if ((++steps & 0xFFFF) == 0) CheckLongWork();
        int c;
        if (a.index < 0 || b.index < 0) {
            c = CompareStrings(FItems[item(a)].s, FItems[item(b)].s);
        } else {
            // keys that differ in their first four units are in the order of those
            if (a.head != b.head) return a.head < b.head;
            c = QStringView(a.text, a.size).compare(QStringView(b.text, b.size), Qt::CaseSensitive);
        }
        return c != 0 ? c < 0 : item(a) < item(b);
    });
    std::vector<Item> sorted;
    sorted.reserve(n);
    for (const Key& k : keys) sorted.push_back(std::move(FItems[item(k)]));
    FItems = std::move(sorted);
    Changed();
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
    if (Count() < 2) return;
    Changing();
    // Sort an index permutation so that the comparer sees the list as it is.
    std::vector<int> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    unsigned steps = 0;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if ((++steps & 0xFFFF) == 0) CheckLongWork();
        return compare(*this, a, b) < 0;
    });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    for (int i : order) sorted.push_back(FItems[size_t(i)]);
    FItems = std::move(sorted);
    Changed();
}

void TStringList::SetSorted(bool sorted) {
    if (FSorted == sorted) return;
    if (sorted) Sort();
    FSorted = sorted;
}

void TStringList::SetCaseSensitive(bool cs) {
    if (FCaseSensitive == cs) return;
    FCaseSensitive = cs;
    if (FSorted) Sort();
}

// ---------------------------------------------------------------- text forms

QString TStringList::Text() const {
    QString r;
    qsizetype size = 0;
    for (const Item& it : FItems) size += it.s.size() + 2;
    r.reserve(size);
    for (const Item& it : FItems) {
        r += it.s;
        r += QLatin1String("\r\n");
    }
    return r;
}

void TStringList::SetText(const QString& text) {
    BeginUpdate();
    FItems.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    unsigned lines = 0; // a text of millions of lines hears the stop
    while (i < n) {
        if ((++lines & 0xFFFF) == 0) CheckLongWork();
        qsizetype start = i;
        while (i < n && text[i] != u'\r' && text[i] != u'\n') ++i;
        Add(text.mid(start, i - start));
        if (i < n && text[i] == u'\r') ++i;
        if (i < n && text[i] == u'\n') ++i;
    }
    EndUpdate();
}

// Writing: items joined by the delimiter; an item holding a blank, a
// control character, the quote or the delimiter is quoted with inner quotes
// doubled; a list of one empty item is written as two quotes.
QString TStringList::DelimitedText() const { return DelimitedTextWith(FDelimiter, FQuoteChar); }

QString TStringList::DelimitedTextWith(QChar delimiter, QChar quoteChar) const {
    if (Count() == 1 && FItems[0].s.isEmpty()) return QString(2, quoteChar);
    QString r;
    for (int i = 0; i < Count(); ++i) {
        const QString& s = FItems[size_t(i)].s;
        bool quote = false;
        for (QChar c : s)
            if (c.unicode() <= u' ' || c == quoteChar || c == delimiter) {
                quote = true;
                break;
            }
        if (i > 0) r += delimiter;
        r += quote ? AnsiQuotedStr(s, quoteChar) : s;
    }
    return r;
}

// Reading: leading blanks and control characters are skipped; a field that
// begins with the quote runs to the closing quote (a doubled quote is one);
// any other field runs to the next delimiter, blank or control character;
// blanks around a delimiter are skipped; a delimiter at the very end adds an
// empty item.
void TStringList::SetDelimitedText(const QString& text) { SetDelimitedTextWith(text, FDelimiter, FQuoteChar); }

void TStringList::SetDelimitedTextWith(const QString& text, QChar delimiter, QChar quoteChar) {
    BeginUpdate();
    FItems.clear();
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto blank = [&](qsizetype i) { return i < n && text[i].unicode() >= 1 && text[i].unicode() <= u' '; };
    while (blank(p)) ++p;
    while (p < n) {
        QString s;
        if (text[p] == quoteChar) {
            s = AnsiExtractQuotedStr(text, p, quoteChar);
        } else {
            qsizetype start = p;
            while (p < n && text[p].unicode() > u' ' && text[p] != delimiter) ++p;
            s = text.mid(start, p - start);
        }
        Add(s);
        while (blank(p)) ++p;
        if (p < n && text[p] == delimiter) {
            if (p + 1 == n) Add(QString());
            do ++p;
            while (blank(p));
        } else if (p < n && text[p].unicode() == 0) {
            ++p; // an embedded NUL separates like a blank
        }
    }
    EndUpdate();
}

QString TStringList::CommaText() const { return DelimitedTextWith(u',', u'"'); }

void TStringList::SetCommaText(const QString& text) { SetDelimitedTextWith(text, u',', u'"'); }

// ---------------------------------------------------------------- name=value

QString TStringList::Names(int index) const {
    const QString& s = Strings(index);
    qsizetype p = s.indexOf(FNameValueSeparator);
    return p >= 0 ? s.left(p) : QString();
}

QString TStringList::Values(const QString& name) const {
    int i = IndexOfName(name);
    return i >= 0 ? ValueFromIndex(i) : QString();
}

void TStringList::SetValues(const QString& name, const QString& value) {
    int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0) Delete(i);
        return;
    }
    const QString line = name + FNameValueSeparator + value;
    if (i < 0) {
        Add(line);
    } else if (FSorted) {
        void* obj = FItems[size_t(i)].object;
        BeginUpdate();
        Delete(i);
        AddObject(line, obj);
        EndUpdate();
    } else {
        SetStrings(i, line);
    }
}

QString TStringList::ValueFromIndex(int index) const {
    const QString& s = Strings(index);
    qsizetype p = s.indexOf(FNameValueSeparator);
    return p >= 0 ? s.mid(p + 1) : QString();
}

void TStringList::SetValueFromIndex(int index, const QString& value) {
    if (value.isEmpty()) {
        Delete(index);
        return;
    }
    SetValues(Names(index), value);
}

// ---------------------------------------------------------------- files

QStringList TStringList::ToQStringList() const {
    QStringList r;
    r.reserve(Count());
    for (const Item& it : FItems) r << it.s;
    return r;
}

void TStringList::LoadFromBytes(const QByteArray& bytes, CodePage cp) {
    QByteArray b = bytes;
    if (cp == CodePage::Utf8 && b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    SetText(DecodeText(b, cp));
}

QByteArray TStringList::SaveToBytes(CodePage cp) const { return EncodeText(Text(), cp); }

void TStringList::LoadFromFile(const QString& fileName, CodePage cp) {
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(CannotOpenFileText(fileName, OpenFailureReason(f)));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EFOpenError(CannotOpenFileText(fileName, OpenFailureReason(f)));
    LoadFromBytes(bytes, cp);
}

void TStringList::SaveToFile(const QString& fileName, CodePage cp) const {
    WriteFileAtomic(fileName, SaveToBytes(cp));
}

} // namespace rtl
