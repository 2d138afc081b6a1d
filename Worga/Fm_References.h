// The concrete reference windows as data: one description per window class
// (its framework kind, designed caption, fields and columns, and how its query
// is built from the window's parameters), and the reference names scripts
// open them by, with their default parameters.
#pragma once

#include "Worga/Fm_CustomReferenceForm.h"

#include <QList>
#include <QString>

#include <functional>

namespace worga {

enum class TReferenceKind { List, Tree, Classifier };

// A field of a window beyond the framework's, with its grid column.
struct TReferenceField {
    QString Name;
    int Size;
    QString Label;
    int Width;
};

// Builds the window's query and parameters (after the framework cleared them)
// from its parameters; may set the window caption.
using TReferenceQuery =
    std::function<void(TFmCustomReferenceForm& Form, QString& SQL, TSQLParams& Params, const rtl::TStringList& Values)>;

struct TReferenceClass {
    QString ClassName; // "TFmOrgReferenceForm"; the form name is the same without the "T"
    TReferenceKind Kind;
    QString Caption;      // designed caption (empty: the form name)
    int CaptionSize;      // length of the CAPTION field
    int CaptionWidth;     // width of the CAPTION column of a list (0: designed default)
    QString CaptionLabel; // title of the CAPTION column
    QList<TReferenceField> Fields;
    TReferenceQuery Query;
    // Classifiers: the name of the classifier in the code-type table, from the parameters.
    std::function<QString(const rtl::TStringList& Values)> ReferenceName;
};

// The window classes, in the order they are registered.
const QList<TReferenceClass>& ReferenceClasses();
// The class of that name (letter case ignored); nullptr when there is none.
const TReferenceClass* FindReferenceClass(const QString& ClassName);
// A new window of the class, its component name the class name without "T".
TFmCustomReferenceForm* CreateReferenceForm(const TReferenceClass& Class, QWidget* Owner);

// A reference name, its window and default parameters (comma text of name=value items).
struct TReferenceRow {
    QString Name;
    QString FormName;
    QString Params;
};
// The references the windows register, in the order of registration.
const QList<TReferenceRow>& ReferenceRows();

} // namespace worga
