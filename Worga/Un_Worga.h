// The registry of reference windows: reference names mapped to a window and
// default parameters, and ShowReferenceForm, through which scripts show a
// window, let the user pick records and get the keys and display values back.
#pragma once

#include <QList>
#include <QString>

namespace worga {

struct TReferenceRec {
    QString Name;
    QString FormName; // the window's component name; its class is "T" + FormName
    QString Params;   // default parameters, comma text of name=value items
    bool Found = false;
};

// Adds an entry; a name already registered fails the assertion
// "Reference "X" is already added".
void AddReference(const QString& Name, const QString& FormName, const QString& Params);
// The entry of that name (compared in its letter case), Found set; an empty one with Found unset otherwise.
TReferenceRec FindReference(const QString& Name);
const QList<TReferenceRec>& ReferenceList();
// Fills the registry with the reference windows' entries (once).
void InitializeReferences();
// Empties the registry and frees the windows it made.
void FinalizeReferences();

// Shows the reference window of AReferenceName with its default parameters
// overridden by AParams. Select: the keys and result values of the selection
// go back, true. Refuse: both emptied, true. Close: both left as they were,
// false. AsStringKeyValues: keys are given and returned each in single quotes.
bool ShowReferenceForm(const QString& AReferenceName, const QString& AParams, bool AMultiSelect, QString& AKeyValues,
                       QString& AResultValues, bool AsStringKeyValues = false);

} // namespace worga
