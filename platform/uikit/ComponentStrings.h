// The string list behind a component's Items or Lines: list boxes and check lists, combo boxes,
// radio groups (the captions of their buttons) and memos (their lines).
//
// There is one list per component, made on first use and freed with it. It stays equal to
// what the component shows: every change made through the list reaches the component at once
// (BeginUpdate/EndUpdate hold it back until the end), and every change of the component (a
// user's typing, items added in C++) reaches the list. Strings that stay where they were keep
// their objects; a check list's boxes and a combo box's current item stay with their items.
#pragma once

#include "rtl/StringList.h"

#include <QObject>
#include <QStringList>

namespace uikit {

// A caption's text without the accelerator marks the platform uses ('&&' is a plain '&').
QString CaptionText(const QString& s);

class TComponentStrings : public QObject, public rtl::TStringList {
public:
    explicit TComponentStrings(QObject* Component);
    QObject* Component() const { return parent(); }

private:
    QStringList Shown() const;           // what the component shows
    void Show(const QStringList& Items); // makes it show that, touching only what differs
    void Pull();                         // component -> list
    void Push();                         // list -> component
    bool FSyncing = false;
};

// The list of a component that keeps strings; nullptr for any other.
TComponentStrings* ComponentStrings(QObject* Component);

} // namespace uikit
