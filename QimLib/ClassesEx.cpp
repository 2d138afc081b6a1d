#include "ClassesEx.h"
#include "FK_Fail.h"

#include "rtl/SysUtils.h"

#include <atomic>

namespace qimlib {

namespace {

// The failure form of this unit: line break, Class.Operation, line break,
// description, line break, caught text.
[[noreturn]] void failEx(const char* where, const QString& description, const QString& caught) {
    const QString lb = fkfail::lineBreak();
    fkfail::raise(lb + QString::fromLatin1(where) + lb + description + lb + caught);
}

#define CLASSESEX_GUARD(where, description, ...)                                                                       \
    do {                                                                                                               \
        try {                                                                                                          \
            __VA_ARGS__                                                                                                \
        } catch (...) { failEx(where, QStringLiteral(description), fkfail::textOfCurrent()); }                         \
    } while (0)

std::atomic<qint64> gNextLID{1};

} // namespace

// ---------------------------------------------------------------- TObjectEx

TObjectEx::TObjectEx() = default;

TObjectEx::~TObjectEx() = default;

qint64 TObjectEx::NextLID() { return gNextLID.fetch_add(1, std::memory_order_relaxed); }

void TObjectEx::Assign(const TObjectEx*) {}
void TObjectEx::Associate(TAssociateCloneObjectList*) {}
void TObjectEx::Clear() {}

TObjectEx* TObjectEx::Clone() const {
    CLASSESEX_GUARD("TObjectEx.Clone", "Сбой клонирования объекта", { return CloneByAssign<TObjectEx>(this); });
}

void TObjectEx::CopyTo(TObjectEx*) const {}
void TObjectEx::Exclude(TObjectEx*) {}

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
    if (index < 0 || index >= Count()) fkfail::raise(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
}

TObjectEx* TObjectExList::Item(int index) const {
    checkIndex(index);
    return FItems[size_t(index)];
}

int TObjectExList::Add(TObjectEx* obj) {
    FItems.push_back(obj);
    return Count() - 1;
}

void TObjectExList::Insert(int index, TObjectEx* obj) {
    if (index < 0 || index > Count()) fkfail::raise(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
    FItems.insert(FItems.begin() + index, obj);
}

void TObjectExList::removeAt(int index) {
    checkIndex(index);
    TObjectEx* o = FItems[size_t(index)];
    FItems.erase(FItems.begin() + index);
    if (FOwnsObjects) delete o;
}

void TObjectExList::Delete(int index) { removeAt(index); }

int TObjectExList::IndexOf(const TObjectEx* obj) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == obj) return int(i);
    return -1;
}

void TObjectExList::Clear() {
    std::vector<TObjectEx*> items;
    items.swap(FItems);
    if (FOwnsObjects)
        for (TObjectEx* o : items) delete o;
}

void TObjectExList::Assign(const TObjectEx* source) {
    CLASSESEX_GUARD("TObjectExList.Assign", "Сбой импорта", {
        auto* src = dynamic_cast<const TObjectExList*>(source);
        if (!src || src == this) return;
        Clear();
        for (TObjectEx* o : src->FItems) FItems.push_back(o->Clone());
    });
}

TObjectEx* TObjectExList::Clone() const { return CloneByAssign<TObjectExList>(this, OwnsObjects()); }

void TObjectExList::Associate(TAssociateCloneObjectList* map) {
    CLASSESEX_GUARD("TObjectExList.Associate", "Сбой ассициации объектов списка", {
        for (TObjectEx* o : FItems) o->Associate(map);
    });
}

void TObjectExList::CopyListTo(TObjectExList* list) const {
    CLASSESEX_GUARD("TObjectExList.CopyListTo", "Сбой копирования списка ссылок", {
        if (!list) fkfail::raise(QStringLiteral("не указан список результатов"));
        for (TObjectEx* o : FItems) list->Add(o);
    });
}

void TObjectExList::Exclude(TObjectEx* obj) {
    CLASSESEX_GUARD("TObjectExList.Exclude", "Сбой изъятия данных", {
        if (!obj) return;
        const QString lb = fkfail::lineBreak();
        auto removeNoFree = [&](int i) {
            try {
                FItems.erase(FItems.begin() + i);
            } catch (...) {
                fkfail::raise(QStringLiteral("Сбой удаления объекта с индексом %1 в списке").arg(i) + lb +
                              fkfail::textOfCurrent());
            }
        };
        // Steps 2 and 3 free nothing: the objects belong to whoever holds them.
        if (auto* other = dynamic_cast<TObjectExList*>(obj)) {
            for (int i = Count() - 1; i >= 0; --i)
                if (other->IndexOf(FItems[size_t(i)]) >= 0) removeNoFree(i);
        }
        for (int i = Count() - 1; i >= 0; --i)
            if (FItems[size_t(i)] == obj) removeNoFree(i);
        try {
            for (int i = Count() - 1; i >= 0; --i) {
                if (i >= Count()) continue;
                if (FItems[size_t(i)]->NecessaryExclude(obj)) {
                    try {
                        removeAt(i);
                    } catch (...) {
                        fkfail::raise(QStringLiteral("Сбой удаления объекта с индексом %1 в списке").arg(i) + lb +
                                      fkfail::textOfCurrent());
                    }
                }
            }
        } catch (...) {
            fkfail::raise(QStringLiteral("Сбой разрушения связанных объектов при изъятии") + lb +
                          fkfail::textOfCurrent());
        }
        for (int i = 0; i < Count(); ++i) {
            try {
                FItems[size_t(i)]->Exclude(obj);
            } catch (...) {
                fkfail::raise(QStringLiteral("Сбой изъятия данных в объекте с индексом %1 в списке").arg(i) + lb +
                              fkfail::textOfCurrent());
            }
        }
    });
}

TObjectEx* TObjectExList::GetObjectOfLID(qint64 lid) {
    CLASSESEX_GUARD("TObjectExList.GetObjectOfLID", "Сбой поиска объекта по локальному идентификатору", {
        for (TObjectEx* o : FItems)
            if (TObjectEx* r = o->GetObjectOfLID(lid)) return r;
        return nullptr;
    });
}

void TObjectExList::ResetLID(int mode) {
    CLASSESEX_GUARD("TObjectExList.ResetLID", "Сбой сброса локального идентификатора у всех объектов в списке", {
        for (TObjectEx* o : FItems) o->ResetLID(mode);
    });
}

TObjectEx* TObjectExList::Withdraw(int index) {
    CLASSESEX_GUARD("TObjectExList.Withdraw", "Сбой изъятия элемента из списка", {
        checkIndex(index);
        TObjectEx* o = FItems[size_t(index)];
        FItems.erase(FItems.begin() + index);
        return o;
    });
}

// ------------------------------------------------ TAssociateCloneObjectList

TAssociateCloneObjectList::~TAssociateCloneObjectList() {
    for (auto* p : FItems) delete p;
}

TAssociateCloneObject* TAssociateCloneObjectList::AddAssociate(TObjectEx* source, TObjectEx* newObj) {
    CLASSESEX_GUARD("TAssociateCloneObjectList.AddAssociate", "Сбой добавления ассоциации", {
        auto* p = new TAssociateCloneObject(source, newObj);
        FItems.push_back(p);
        return p;
    });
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
    CLASSESEX_GUARD("TStringListEx.CopyEx", "Сбой клонирования строковых объектов", {
        if (!to) fkfail::raise(QStringLiteral("Не указан объект xTo"));
        if (!from) fkfail::raise(QStringLiteral("Не указан объект xFrom"));
        if (from == to) return;
        to->Clear();
        for (int i = 0; i < from->Count(); ++i) to->AddObject(from->Strings(i), from->Objects(i));
    });
}

QString TStringListEx::GetAsText(const rtl::TStringList* list) {
    CLASSESEX_GUARD("TStringListEx.GetAsText", "Сбой экспорта в текст", {
        if (!list) fkfail::raise(QStringLiteral("Объект SL не указан"));
        QString out;
        for (int i = 0; i < list->Count(); ++i) {
            out += QString::number(qint64(reinterpret_cast<intptr_t>(list->Objects(i))));
            out += QLatin1Char(',');
            out += list->Strings(i);
            out += QChar(1);
        }
        return out;
    });
}

void TStringListEx::SetAsText(rtl::TStringList* list, const QString& text) {
    CLASSESEX_GUARD("TStringListEx.SetAsText", "Сбой импорта из текста", {
        if (!list) fkfail::raise(QStringLiteral("Объект SL не указан"));
        list->Clear();
        qsizetype from = 0;
        for (;;) {
            const qsizetype end = text.indexOf(QChar(1), from);
            const qsizetype comma = text.indexOf(QLatin1Char(','), from);
            if (end < 0 || comma < 0 || end < comma) break;
            const qint64 n = rtl::StrToInt64(text.mid(from, comma - from));
            list->AddObject(text.mid(comma + 1, end - comma - 1), reinterpret_cast<void*>(intptr_t(n)));
            from = end + 1;
        }
    });
}

} // namespace qimlib
