// Base objects of the treasury format classes: objects with a local id that can
// clear, assign, clone and detach themselves, and owning lists of them.
#pragma once

#include "rtl/StringList.h"

#include <QString>
#include <QStringList>
#include <QList>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qimlib {

class TAssociateCloneObjectList;
class TObjectExList;
class TObjectEx;

// The body of a Clone(): a new T (made from args) assigned from source. The new
// object is freed when Assign throws; the caller owns what is returned.
template <class T, class... Args> T* CloneByAssign(const TObjectEx* source, Args&&... args) {
    auto copy = std::make_unique<T>(std::forward<Args>(args)...);
    copy->Assign(source);
    return copy.release();
}

// Base of the treasury schema, data and error objects.
class TObjectEx {
public:
    static constexpr qint64 NoLID = -2;

    TObjectEx();
    virtual ~TObjectEx();
    TObjectEx(const TObjectEx&) = delete;
    TObjectEx& operator=(const TObjectEx&) = delete;

    qint64 LID() const { return FLID; }
    void SetLID(qint64 lid) { FLID = lid; }

    // The run-time class name, as failure texts show it.
    virtual QString ClassName() const { return QStringLiteral("TObjectEx"); }

    virtual void Assign(const TObjectEx* source);
    virtual void Associate(TAssociateCloneObjectList* map);
    virtual void Clear();
    // A new object of the same class assigned from this one; the caller owns it.
    virtual TObjectEx* Clone() const;
    virtual void CopyTo(TObjectEx* dest) const;
    // Drop every reference this object holds to obj.
    virtual void Exclude(TObjectEx* obj);
    virtual TObjectEx* GetObjectOfLID(qint64 lid);
    // True when this object cannot live on without obj.
    virtual bool NecessaryExclude(TObjectEx* obj) const;
    // Mode 0: no id (-2); any other mode: a fresh process-wide id.
    virtual void ResetLID(int mode);

    // The next fresh id (never reused in the process).
    static qint64 NextLID();

private:
    qint64 FLID = NoLID;
};

// An ordered list of TObjectEx that frees its items when it owns them.
class TObjectExList : public TObjectEx {
public:
    explicit TObjectExList(bool ownsObjects = true);
    ~TObjectExList() override;

    QString ClassName() const override { return QStringLiteral("TObjectExList"); }

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool v) { FOwnsObjects = v; }

    int Count() const { return int(FItems.size()); }
    TObjectEx* Item(int index) const;
    int Add(TObjectEx* obj);
    void Insert(int index, TObjectEx* obj);
    // Removes the item at index, freeing it when the list owns its items.
    void Delete(int index);
    int IndexOf(const TObjectEx* obj) const;

    // Frees (when owning) and removes every item.
    void Clear() override;
    // Replaces the items by clones of the source list's items.
    void Assign(const TObjectEx* source) override;
    TObjectEx* Clone() const override;
    void Associate(TAssociateCloneObjectList* map) override;
    // Withdraws obj and what cannot live without it.
    void Exclude(TObjectEx* obj) override;
    TObjectEx* GetObjectOfLID(qint64 lid) override;
    void ResetLID(int mode) override;

    // Appends every item (the same objects) to list.
    void CopyListTo(TObjectExList* list) const;
    // Removes the item at index without freeing it and returns it.
    TObjectEx* Withdraw(int index);

protected:
    void checkIndex(int index) const;
    std::vector<TObjectEx*> FItems;

private:
    void removeAt(int index); // honours FOwnsObjects
    bool FOwnsObjects;
};

// One source object and its clone.
class TAssociateCloneObject {
public:
    TAssociateCloneObject(TObjectEx* source, TObjectEx* newObj) : Source(source), New(newObj) {}
    TObjectEx* Source;
    TObjectEx* New;
};

// Source objects and their clones while a graph of objects is cloned.
class TAssociateCloneObjectList {
public:
    TAssociateCloneObjectList() = default;
    ~TAssociateCloneObjectList();
    TAssociateCloneObjectList(const TAssociateCloneObjectList&) = delete;
    TAssociateCloneObjectList& operator=(const TAssociateCloneObjectList&) = delete;

    int Count() const { return int(FItems.size()); }
    TAssociateCloneObject* AddAssociate(TObjectEx* source, TObjectEx* newObj);
    TAssociateCloneObject* GetItem(int index) const; // none outside the list
    int IndexOfSource(const TObjectEx* obj) const;
    int IndexOfNew(const TObjectEx* obj) const;
    TObjectEx* GetNewOfSource(const TObjectEx* source) const;
    TObjectEx* GetSourceOfNew(const TObjectEx* newObj) const;

private:
    std::vector<TAssociateCloneObject*> FItems;
};

// Class operations on the platform's string lists whose lines carry numbers
// (the attached objects read as integers).
class TStringListEx {
public:
    static void CopyEx(const rtl::TStringList* from, rtl::TStringList* to);
    // "%d,%s" + chr(1) for every line.
    static QString GetAsText(const rtl::TStringList* list);
    static void SetAsText(rtl::TStringList* list, const QString& text);
};

} // namespace qimlib
