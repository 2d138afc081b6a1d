/*
 * Keeps one process-wide registry of reference windows and shows them modally for scripts.
 * InitializeReferences fills it from ReferenceRows; after that ShowReferenceForm looks up a name,
 * finds or creates the window, merges the parameters, runs the dialog and returns the outcome
 * through its reference arguments. Windows made while there is no main window are remembered
 * beside the registry, so that FinalizeReferences can delete them.
 */
#include "Worga/Un_Worga.h"

#include "Worga/Fm_References.h"

#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "uikit/Screen.h"

#include <QApplication>
#include <QPointer>

namespace worga {

namespace {
struct WorgaState {
    QList<TReferenceRec> references;
    // windows made without an owning main window (freed at finalisation)
    QList<QPointer<TFmCustomReferenceForm>> unowned;
};
WorgaState& state() {
    static WorgaState s;
    return s;
}

// A live reference window of that component name, or a new one of the class "T" + FormName.
TFmCustomReferenceForm* GetReferenceForm(const QString& FormName) {
    // Widgets exist only under a QApplication, so the search is skipped for any other application
    // object. A hidden window from an earlier call matches too and is used again.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().compare(FormName, Qt::CaseInsensitive) == 0)
                if (auto* form = qobject_cast<TFmCustomReferenceForm*>(w)) return form;
    const QString className = QStringLiteral("T") + FormName;
    const TReferenceClass* c = FindReferenceClass(className);
    if (!c) throw rtl::Exception(QStringLiteral("Class %1 not found").arg(className));
    QWidget* owner = uikit::applicationMainForm();
    TFmCustomReferenceForm* form = CreateReferenceForm(*c, owner);
    form->setObjectName(FormName);
    if (!owner) state().unowned << form;
    return form;
}

QStringList commaItems(const QString& text) {
    rtl::TStringList l;
    l.SetCommaText(text);
    QStringList out;
    for (int i = 0; i < l.Count(); ++i) out << l.Strings(i);
    return out;
}
} // namespace

void AddReference(const QString& Name, const QString& FormName, const QString& Params) {
    if (FindReference(Name).Found)
        throw EAssertionFailed(QStringLiteral("Reference \"%1\" is already added").arg(Name));
    state().references << TReferenceRec{Name, FormName, Params, false};
}

TReferenceRec FindReference(const QString& Name) {
    for (const TReferenceRec& r : state().references)
        if (r.Name == Name) {
            // Found is set on the copy only; the entries in the registry keep it false.
            TReferenceRec found = r;
            found.Found = true;
            return found;
        }
    return {};
}

const QList<TReferenceRec>& ReferenceList() { return state().references; }

void InitializeReferences() {
    // Without this check a second call would make AddReference throw on the first name.
    if (!state().references.isEmpty()) return;
    for (const TReferenceRow& r : ReferenceRows()) AddReference(r.Name, r.FormName, r.Params);
}

void FinalizeReferences() {
    WorgaState& s = state();
    s.references.clear();
    // QPointer turns null when a window was destroyed elsewhere, so nothing is deleted twice.
    for (const QPointer<TFmCustomReferenceForm>& f : s.unowned) delete f.data();
    s.unowned.clear();
}

bool ShowReferenceForm(const QString& AReferenceName, const QString& AParams, bool AMultiSelect, QString& AKeyValues,
                       QString& AResultValues, bool AsStringKeyValues) {
    const TReferenceRec ref = FindReference(AReferenceName);
    if (!ref.Found) throw rtl::Exception(QStringLiteral("Reference \"%1\" not found").arg(AReferenceName));
    TFmCustomReferenceForm* form = GetReferenceForm(ref.FormName);

    // the script's name=value items override the defaults; an empty value removes one
    rtl::TStringList params;
    params.SetCommaText(ref.Params);
    rtl::TStringList given;
    given.SetCommaText(AParams);
    for (int i = 0; i < given.Count(); ++i) {
        const QString item = given.Strings(i);
        // Items without a name or without "=" are skipped: defaults A=1,B=2 with B=5,=7,x given
        // become A=1,B=5.
        const qsizetype eq = item.indexOf(u'=');
        if (eq > 0) params.SetValues(item.left(eq), item.mid(eq + 1));
    }
    form->Init(AMultiSelect, params.CommaText());

    // The window works with bare keys: '1','2' becomes 1,2 before the bookmarks are set.
    if (AsStringKeyValues) AKeyValues.remove(u'\'');
    form->SetBookmarks(AKeyValues);
    bool result = false;
    switch (form->ShowModal()) {
    case 1:
        AKeyValues = form->GetBookmarks();
        AResultValues = form->GetResultValues();
        result = true;
        break;
    case 3:
        AKeyValues.clear();
        AResultValues.clear();
        result = true;
        break;
    default:
        break;
    }
    // This runs after every outcome, also when the window was just closed, because the quotes were
    // stripped from the caller's keys above: 1,2 becomes '1','2' again.
    if (AsStringKeyValues && !AKeyValues.isEmpty()) {
        QStringList quoted;
        for (const QString& k : commaItems(AKeyValues)) quoted << u'\'' + k + u'\'';
        AKeyValues = quoted.join(u',');
    }
    return result;
}

} // namespace worga
