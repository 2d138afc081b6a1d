/*
 * Implements objects that carry a local id and can be cloned, lists of them, a map between
 * originals and clones, and a text form for string lists with attached numbers. Cloning runs
 * through virtual calls: Clone makes an empty object and hands it to Assign, and the Assign of a
 * list calls Clone on the source items, so nested lists are copied level by level. The lists store
 * raw pointers, and one flag decides whether removal and destruction free them. Failures pass
 * through a common routine that puts the operation's name before the caught text, so nested
 * operations leave a readable trail.
 */
#include "ClassesEx.h"
#include "rtl/Exception.h"

#include "rtl/SysUtils.h"

#include <atomic>

namespace qimlib {

namespace {

// The failure form of this unit: line break, Class.Operation, line break,
// description, line break, caught text.
// Call inside a catch block.
[[noreturn]] void raiseFailure(const char* where, const QString& description) {
    const QString lb = QStringLiteral("\r\n");
    throw rtl::Exception(lb + QString::fromLatin1(where) + lb + description + lb + rtl::CurrentExceptionText());
}

// Starts at 1 and counts upwards, which keeps issued ids apart from NoLID (-2).
std::atomic<qint64> gNextLID{1};

} // namespace

// ---------------------------------------------------------------- TObjectEx

TObjectEx::TObjectEx() = default;

TObjectEx::~TObjectEx() = default;

// The atomic increment alone keeps ids unique across threads. Relaxed order is enough because no
// other data is published through the counter.
qint64 TObjectEx::NextLID() { return gNextLID.fetch_add(1, std::memory_order_relaxed); }

void TObjectEx::Assign(const TObjectEx*) {}
void TObjectEx::Associate(TAssociateCloneObjectList*) {}
void TObjectEx::Clear() {}

// A class that does not override Clone comes out of here as a bare TObjectEx, because this body
// names the base type and the base Assign copies nothing. Lists clone their items through this
// virtual call, so item classes need their own override.
TObjectEx* TObjectEx::Clone() const {
    try {
        return CloneByAssign<TObjectEx>(this);
    } catch (...) { raiseFailure("TObjectEx.Clone", QStringLiteral("Сбой клонирования объекта")); }
}

void TObjectEx::CopyTo(TObjectEx*) const {}
void TObjectEx::Exclude(TObjectEx*) {}

// An object without an id matches a search for NoLID.
TObjectEx* TObjectEx::GetObjectOfLID(qint64 lid) { return FLID == lid ? this : nullptr; }

bool TObjectEx::NecessaryExclude(TObjectEx*) const { return false; }

void TObjectEx::ResetLID(int mode) {
    // A counter rather than the object's address: an address can come back for
    // another object once this one is freed, an id from the counter cannot.
    FLID = mode == 0 ? NoLID : NextLID();
}

// ------------------------------------------------------------ TObjectExList

TObjectExList::TObjectExList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}

TObjectExList::~TObjectExList() {
    if (FOwnsObjects)
        for (TObjectEx* o : FItems) delete o;
    FItems.clear();
}

void TObjectExList::checkIndex(int index) const {
    if (index < 0 || index >= Count()) throw rtl::Exception(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
}

TObjectEx* TObjectExList::Item(int index) const {
    checkIndex(index);
    return FItems[size_t(index)];
}

// The pointer is stored unchecked, while Assign, Associate, Exclude and the id methods dereference
// the items, so null must not be added. An owning list takes the object over.
int TObjectExList::Add(TObjectEx* obj) {
    FItems.push_back(obj);
    return Count() - 1;
}

void TObjectExList::Insert(int index, TObjectEx* obj) {
    // Unlike checkIndex, this accepts index == Count(), which inserts behind the last item.
    if (index < 0 || index > Count()) throw rtl::Exception(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
    FItems.insert(FItems.begin() + index, obj);
}

void TObjectExList::removeAt(int index) {
    checkIndex(index);
    TObjectEx* o = FItems[size_t(index)];
    // The pointer leaves the list before the object is freed, so a destructor that looks at the
    // list no longer finds it there.
    FItems.erase(FItems.begin() + index);
    if (FOwnsObjects) delete o;
}

void TObjectExList::Delete(int index) { removeAt(index); }

// Compares addresses, not contents: a clone of a listed object gives -1.
int TObjectExList::IndexOf(const TObjectEx* obj) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == obj) return int(i);
    return -1;
}

void TObjectExList::Clear() {
    std::vector<TObjectEx*> items;
    // The items are moved out first, so destructors that reach back to this list see it empty
    // instead of meeting half-freed entries.
    items.swap(FItems);
    if (FOwnsObjects)
        for (TObjectEx* o : items) delete o;
}

void TObjectExList::Assign(const TObjectEx* source) {
    try {
        auto* src = dynamic_cast<const TObjectExList*>(source);
        // Null or a source that is not a list leaves the target as it was. The self check must
        // come before Clear, which would otherwise remove the very items to be cloned.
        if (!src || src == this) return;
        // Clear is virtual: a derived list also loses its own properties here and has to copy them
        // after this method returns. If a later Clone throws, the clones made so far stay in the
        // list.
        Clear();
        for (TObjectEx* o : src->FItems) FItems.push_back(o->Clone());
    } catch (...) { raiseFailure("TObjectExList.Assign", QStringLiteral("Сбой импорта")); }
}

TObjectEx* TObjectExList::Clone() const { return CloneByAssign<TObjectExList>(this, OwnsObjects()); }

void TObjectExList::Associate(TAssociateCloneObjectList* map) {
    try {
        for (TObjectEx* o : FItems) o->Associate(map);
    } catch (...) { raiseFailure("TObjectExList.Associate", QStringLiteral("Сбой ассициации объектов списка")); }
}

void TObjectExList::CopyListTo(TObjectExList* list) const {
    try {
        if (!list) throw rtl::Exception(QStringLiteral("не указан список результатов"));
        // Both lists now hold the same pointers, so at most one of them may own the objects.
        for (TObjectEx* o : FItems) list->Add(o);
    } catch (...) { raiseFailure("TObjectExList.CopyListTo", QStringLiteral("Сбой копирования списка ссылок")); }
}

// Works in a fixed order: items shared with obj when it is a list, then obj itself, then items
// that cannot live without obj, and last the survivors, which drop their own references.
// Dependents go before the last step, so nobody is asked to detach from obj and then removed
// anyway.
void TObjectExList::Exclude(TObjectEx* obj) {
    try {
        if (!obj) return;
        const QString lb = QStringLiteral("\r\n");
        auto removeNoFree = [&](int i) {
            try {
                FItems.erase(FItems.begin() + i);
            } catch (...) {
                throw rtl::Exception(QStringLiteral("Сбой удаления объекта с индексом %1 в списке").arg(i) + lb +
                                     rtl::CurrentExceptionText());
            }
        };
        // Steps 2 and 3 free nothing: the objects belong to whoever holds them.
        if (auto* other = dynamic_cast<TObjectExList*>(obj)) {
            // Running backwards keeps the lower indices valid after each erase.
            for (int i = Count() - 1; i >= 0; --i)
                if (other->IndexOf(FItems[size_t(i)]) >= 0) removeNoFree(i);
        }
        for (int i = Count() - 1; i >= 0; --i)
            if (FItems[size_t(i)] == obj) removeNoFree(i);
        try {
            for (int i = Count() - 1; i >= 0; --i) {
                // Freeing one item can make its destructor shrink this list further, so the index
                // is checked again before use.
                if (i >= Count()) continue;
                if (FItems[size_t(i)]->NecessaryExclude(obj)) {
                    try {
                        removeAt(i);
                    } catch (...) {
                        throw rtl::Exception(QStringLiteral("Сбой удаления объекта с индексом %1 в списке").arg(i) +
                                             lb + rtl::CurrentExceptionText());
                    }
                }
            }
        } catch (...) {
            throw rtl::Exception(QStringLiteral("Сбой разрушения связанных объектов при изъятии") + lb +
                                 rtl::CurrentExceptionText());
        }
        for (int i = 0; i < Count(); ++i) {
            try {
                FItems[size_t(i)]->Exclude(obj);
            } catch (...) {
                throw rtl::Exception(QStringLiteral("Сбой изъятия данных в объекте с индексом %1 в списке").arg(i) +
                                     lb + rtl::CurrentExceptionText());
            }
        }
    } catch (...) { raiseFailure("TObjectExList.Exclude", QStringLiteral("Сбой изъятия данных")); }
}

// Nested lists are searched depth first through the virtual call, and the first match wins. The
// list's own id is not compared.
TObjectEx* TObjectExList::GetObjectOfLID(qint64 lid) {
    try {
        for (TObjectEx* o : FItems)
            if (TObjectEx* r = o->GetObjectOfLID(lid)) return r;
        return nullptr;
    } catch (...) {
        raiseFailure("TObjectExList.GetObjectOfLID",
                     QStringLiteral("Сбой поиска объекта по локальному идентификатору"));
    }
}

// Passes the mode down to the items, including those of nested lists; the list's own id stays
// unchanged.
void TObjectExList::ResetLID(int mode) {
    try {
        for (TObjectEx* o : FItems) o->ResetLID(mode);
    } catch (...) {
        raiseFailure("TObjectExList.ResetLID",
                     QStringLiteral("Сбой сброса локального идентификатора у всех объектов в списке"));
    }
}

// The caller becomes responsible for the returned object, whatever the ownership flag says.
TObjectEx* TObjectExList::Withdraw(int index) {
    try {
        checkIndex(index);
        TObjectEx* o = FItems[size_t(index)];
        FItems.erase(FItems.begin() + index);
        return o;
    } catch (...) { raiseFailure("TObjectExList.Withdraw", QStringLiteral("Сбой изъятия элемента из списка")); }
}

// ------------------------------------------------ TAssociateCloneObjectList

TAssociateCloneObjectList::~TAssociateCloneObjectList() {
    // Frees the pairs alone; the source and new objects they point to are left untouched.
    for (auto* p : FItems) delete p;
}

// Duplicates are not checked. If one source is added twice, the lookups find the earlier pair. The
// returned pair still belongs to this map.
TAssociateCloneObject* TAssociateCloneObjectList::AddAssociate(TObjectEx* source, TObjectEx* newObj) {
    try {
        auto* p = new TAssociateCloneObject(source, newObj);
        FItems.push_back(p);
        return p;
    } catch (...) {
        raiseFailure("TAssociateCloneObjectList.AddAssociate", QStringLiteral("Сбой добавления ассоциации"));
    }
}

TAssociateCloneObject* TAssociateCloneObjectList::GetItem(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return FItems[size_t(index)];
}

int TAssociateCloneObjectList::IndexOfSource(const TObjectEx* obj) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->Source == obj) return int(i);
    return -1;
}

int TAssociateCloneObjectList::IndexOfNew(const TObjectEx* obj) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->New == obj) return int(i);
    return -1;
}

// Null can mean an unknown source or a pair stored with a null clone.
TObjectEx* TAssociateCloneObjectList::GetNewOfSource(const TObjectEx* source) const {
    const int i = IndexOfSource(source);
    return i < 0 ? nullptr : FItems[size_t(i)]->New;
}

TObjectEx* TAssociateCloneObjectList::GetSourceOfNew(const TObjectEx* newObj) const {
    const int i = IndexOfNew(newObj);
    return i < 0 ? nullptr : FItems[size_t(i)]->Source;
}

// ------------------------------------------------------------ TStringListEx

void TStringListEx::CopyEx(const rtl::TStringList* from, rtl::TStringList* to) {
    try {
        if (!to) throw rtl::Exception(QStringLiteral("Не указан объект xTo"));
        if (!from) throw rtl::Exception(QStringLiteral("Не указан объект xFrom"));
        // Must precede Clear, which would empty the source as well.
        if (from == to) return;
        to->Clear();
        // Only the object pointer is copied, so both string lists refer to the same attached
        // object.
        for (int i = 0; i < from->Count(); ++i) to->AddObject(from->Strings(i), from->Objects(i));
    } catch (...) { raiseFailure("TStringListEx.CopyEx", QStringLiteral("Сбой клонирования строковых объектов")); }
}

QString TStringListEx::GetAsText(const rtl::TStringList* list) {
    try {
        if (!list) throw rtl::Exception(QStringLiteral("Объект SL не указан"));
        QString out;
        for (int i = 0; i < list->Count(); ++i) {
            // The attached pointer is read as a signed number. A line "abc" with the value 5
            // becomes "5,abc" and chr(1).
            out += QString::number(qint64(reinterpret_cast<intptr_t>(list->Objects(i))));
            out += QLatin1Char(',');
            out += list->Strings(i);
            out += QChar(1);
        }
        return out;
    } catch (...) { raiseFailure("TStringListEx.GetAsText", QStringLiteral("Сбой экспорта в текст")); }
}

// Reads the form GetAsText writes, splitting at the first comma of each record, so the string may
// itself contain commas but not chr(1).
void TStringListEx::SetAsText(rtl::TStringList* list, const QString& text) {
    try {
        if (!list) throw rtl::Exception(QStringLiteral("Объект SL не указан"));
        list->Clear();
        qsizetype from = 0;
        for (;;) {
            const qsizetype end = text.indexOf(QChar(1), from);
            const qsizetype comma = text.indexOf(QLatin1Char(','), from);
            // Reading stops at the first record that has no closing chr(1) or no comma of its own;
            // the text from there on is ignored.
            if (end < 0 || comma < 0 || end < comma) break;
            const qint64 n = rtl::StrToInt64(text.mid(from, comma - from));
            // For "5,abc" and chr(1), comma is 1 and end is 5, so 5 - 1 - 1 = 3 characters are
            // taken.
            list->AddObject(text.mid(comma + 1, end - comma - 1), reinterpret_cast<void*>(intptr_t(n)));
            from = end + 1;
        }
    } catch (...) { raiseFailure("TStringListEx.SetAsText", QStringLiteral("Сбой импорта из текста")); }
}

} // namespace qimlib
