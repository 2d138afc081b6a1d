// The component classes that form descriptions may name, and script classes for the ones the
// form reader builds on Qt widgets (with the form class itself).
#include "support/FsRttiUnits.h"
#include "support/Un_FsRtti.h"

#include "script/fsBind.h"
#include "cds/ClientDataSet.h"
#include "localdb/LocalTable.h"
#include "uikit/ComponentStrings.h"
#include "uikit/Dialogs.h"
#include "uikit/FormReader.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSet>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <memory>
#include <vector>

namespace zembo {

namespace {
using fs::Variant;

// The classes component streams may name (TPageControl is listed twice, as the platform does).
const char* const kStreamClasses[] = {"TLabel",
                                      "TEdit",
                                      "TMemo",
                                      "TButton",
                                      "TCheckBox",
                                      "TRadioButton",
                                      "TListBox",
                                      "TComboBox",
                                      "TScrollBar",
                                      "TGroupBox",
                                      "TRadioGroup",
                                      "TPanel",
                                      "TMainMenu",
                                      "TPopupMenu",
                                      "TActionList",
                                      "TAction",
                                      "TClientDataSet",
                                      "TDataSource",
                                      "TDataSetProvider",
                                      "TDBGridEh",
                                      "TDBGridColumnsEh",
                                      "TColumnEh",
                                      "TColumnTitleEh",
                                      "TDateTimeEh",
                                      "TPropStorageEh",
                                      "TIniPropStorageManEh",
                                      "TRegPropStorageManEh",
                                      "TSpeedButton",
                                      "TSplitter",
                                      "TScrollBox",
                                      "TBitBtn",
                                      "TMaskEdit",
                                      "TCheckListBox",
                                      "TStaticText",
                                      "TControlBar",
                                      "TApplicationEvents",
                                      "TTabControl",
                                      "TPageControl",
                                      "TImageList",
                                      "TRichEdit",
                                      "TTrackBar",
                                      "TProgressBar",
                                      "TUpDown",
                                      "THotKey",
                                      "TDateTimePicker",
                                      "TMonthCalendar",
                                      "TTreeView",
                                      "TListView",
                                      "THeaderControl",
                                      "TStatusBar",
                                      "TToolBar",
                                      "TCoolBar",
                                      "TPageScroller",
                                      "TComboBoxEx",
                                      "TTimer",
                                      "TDBGrid",
                                      "TDBNavigator",
                                      "TDBText",
                                      "TDBEdit",
                                      "TDBMemo",
                                      "TDBImage",
                                      "TDBListBox",
                                      "TDBComboBox",
                                      "TDBCheckBox",
                                      "TDBRadioGroup",
                                      "TDBLookupListBox",
                                      "TDBLookupComboBox",
                                      "TDBRichEdit",
                                      "TDBCtrlGrid",
                                      "TTable",
                                      "TQuery",
                                      "TStoredProc",
                                      "TDatabase",
                                      "TSession",
                                      "TBatchMove",
                                      "TUpdateSQL",
                                      "TNestedTable",
                                      "TSmallintField",
                                      "TIntegerField",
                                      "TWordField",
                                      "TBooleanField",
                                      "TFloatField",
                                      "TCurrencyField",
                                      "TDateField",
                                      "TTimeField",
                                      "TDateTimeField",
                                      "TBytesField",
                                      "TVarBytesField",
                                      "TAutoIncField",
                                      "TBlobField",
                                      "TMemoField",
                                      "TGraphicField",
                                      "TStringField",
                                      "TLargeintField",
                                      "TArrayField",
                                      "TReferenceField",
                                      "TDataSetField",
                                      "TVariantField",
                                      "TOpenDialog",
                                      "TBevel",
                                      "TDBNumberEditEh",
                                      "TTabSheet",
                                      "TPageControl",
                                      "TLabeledEdit"};

// The live registration (none before it is made and after it is freed).
const TFsRegisterRtti* g_live = nullptr;
} // namespace

// The names come out in table order and in their written case, with TPageControl twice, so a
// caller that needs each class once has to drop the repeat itself. The registration keeps its own
// upper-case set of the same table for lookups.
QStringList StreamComponentClasses() {
    QStringList out;
    for (const char* n : kStreamClasses) out << QString::fromLatin1(n);
    return out;
}

// Class names match without regard to case: the live registration holds them in upper case, so
// "tEdit" is looked up as "TEDIT". Before a registration is made, and after the live one is freed,
// the answer is false for every name, which makes this usable as a filter at any time.
bool IsFormComponentClass(const QString& className) {
    return g_live && g_live->Classes().contains(className.toUpper());
}

// Ties a form description's event lines to the script whose call is running now. With no script
// calling, the binding comes back empty, with neither Check nor Connect set. Both functions keep
// the bare script pointer, so the binding must not be used after that script is gone;
// LoadScriptForm uses it only for the length of one load.
uikit::TFormEventBinding ScriptFormEvents() {
    fs::TfsScript* script = fs::CallingScript();
    if (!script) return {};
    uikit::TFormEventBinding b;
    // An empty string means the handler exists; any other result is the error text to report. For
    // a handler named Foo that the script does not declare, it is "Undeclared identifier: 'Foo'".
    b.Check = [script](const QString& handler) {
        return fs::HasEventHandler(script, handler) ? QString()
                                                    : QStringLiteral("Undeclared identifier: '%1'").arg(handler);
    };
    // The component is wrapped as a script object first, because events are looked up by its
    // script class. An event that class does not have is passed over without an error, so a
    // description may name more events than the script classes offer.
    b.Connect = [script](QObject* component, const QString& event, const QString& handler) {
        const Variant obj = fs::WrapQObject(component);
        if (fs::HasEvent(obj, event)) fs::SetEventHandler(obj, event, script, handler);
    };
    return b;
}

// Loads a form description into Form with the calling script's handlers, then passes the form's
// script-made mark on to the components the load has added. Children that were there before keep
// whatever mark they had.
void LoadScriptForm(const QString& FileName, QWidget* Form, const uikit::TFormClassFilter& IsRegistered) {
    // The children must be listed before the load, as afterwards nothing tells old ones from new.
    // The set made from the list only compares addresses and never follows them, so it does no
    // harm if the load deletes one of these objects.
    const QList<QObject*> before = Form->findChildren<QObject*>();
    const QSet<QObject*> had(before.begin(), before.end());
    uikit::LoadFormFile(FileName, Form, IsRegistered, ScriptFormEvents());
    // The components are marked only when the form itself was made by a script. Children with no
    // ClassName property, such as the viewport or scroll bars a Qt widget builds for itself, are
    // left unmarked even though they are new.
    if (fs::IsScriptMade(Form))
        for (QObject* o : Form->findChildren<QObject*>())
            if (!had.contains(o) && o->property("ClassName").isValid()) fs::MarkScriptMade(o);
}

namespace {
// Qt builds a widget without exceptions: an allocation that fails inside it is a crash, not an
// error. A control is made only where the memory for it is sure; otherwise the script's call fails
// as out of memory (the run ends with its line), before Qt is reached.
void ensureMemoryForControl() {
    // 8 shifted left by 20 is 8,388,608 bytes, or 8 MiB. The size is a margin for all that one
    // control allocates while it is built, not the measured need of any one class.
    constexpr size_t kControlHeadroom = size_t(8) << 20;
    // The block is given back at once, so this tests that the memory can be had and does not
    // reserve it. The control therefore has to be made straight after the call, with no large
    // allocation in between.
    void* probe = std::malloc(kControlHeadroom);
    if (!probe) throw std::bad_alloc();
    std::free(probe);
}

// A component of the script's class, made by the form reader (so a script's TEdit.Create and a
// form description's TEdit are the same thing).
Variant makeComponent(fs::TfsClassVariable* k, const Variant& owner) {
    // The name of the script class decides what is built, so one function serves as constructor
    // for every class declared through family. Only a call with no class at all falls back to
    // TPanel.
    const QString name = k ? k->Name() : QStringLiteral("TPanel"); // (the reader makes it with the memory for it)
    // The owner value is turned into an object before the reader runs. The reader answers null for
    // a name it has no component for, and that becomes a script error on the next line rather than
    // a null object in the script's hands.
    QObject* o = uikit::CreateFormComponent(name, OwnerArg(owner));
    if (!o) throw rtl::Exception(QStringLiteral("%1.Create: the class has no components of its own").arg(name));
    // The object is handed over under the same name it was created by, so the script sees it as a
    // TEdit or a TMemo and not merely as the Qt type behind it.
    return fs::MakeObject(o, name);
}

// One family: script classes of one Qt type with the same members. Data controls also keep the
// names of their data source and field.
template <class T, class Members>
void family(fs::TfsScript* u, std::initializer_list<const char*> names, const char* ancestor, Members members) {
    // Each name becomes a separate script class with the same ancestor and constructor, and
    // members runs once for each, so it must be able to run repeatedly. The getters and setters
    // receive a T&, which means that the form reader has to build an object of type T for every
    // name in the list; a name whose widget is of another type belongs in another family.
    for (const char* n : names) {
        fs::Class<T> c(u, QString::fromLatin1(n), QString::fromLatin1(ancestor), "a component");
        c.constructor("constructor Create(AOwner: TComponent)", makeComponent);
        // The test is on the spelling, case included: TDBEdit and TDBGrid get DataField and
        // DataSource, while TDBNumberEditEh starts with TDB but ends with Eh and does not. A new
        // data control gets the pair just by its name.
        if (QLatin1String(n).startsWith(QLatin1String("TDB")) && !QLatin1String(n).endsWith(QLatin1String("Eh")))
            c.property(
                 QStringLiteral("DataField"), QStringLiteral("String"),
                 [](QObject& o) { return o.property("DataField").toString(); },
                 [](QObject& o, const QString& v) { o.setProperty("DataField", v); })
                .property(
                    QStringLiteral("DataSource"), QStringLiteral("TDataSource"),
                    [](QObject& o) { return fs::WrapQObject(o.property("DataSource").value<QPointer<QObject>>()); },
                    [](QObject& o, const Variant& v) {
                        // The source is kept as a QPointer, which turns null by itself when the
                        // data source is destroyed, so reading DataSource later cannot reach a
                        // dead object. The getter asks the QVariant for exactly QPointer<QObject>;
                        // storing another pointer type here would make it read back as null.
                        o.setProperty("DataSource", QVariant::fromValue(QPointer<QObject>(
                                                          ClassArg<QObject>(v, QStringLiteral("TDataSource")))));
                    });
        // The family's own members come last, after the constructor and the data properties, on
        // the same class object.
        members(c);
    }
}

// For families whose classes need no members of their own: they still get the constructor, the
// data properties where the name calls for them, and what their ancestor offers.
const auto none = [](auto&) {};

// Caption goes through the uikit helpers and takes any QObject, because it serves types that share
// no text property in Qt: plain widgets, buttons, group boxes, tab sheets and actions.
template <class C> void caption(C& c) {
    c.property(
        QStringLiteral("Caption"), QStringLiteral("String"), [](QObject& o) { return uikit::ComponentCaption(&o); },
        [](QObject& o, const QString& v) { uikit::SetComponentCaption(&o, v); });
}

// Items or Lines: read, the component's live list (it lives as long as the component); written,
// the list's strings and objects copied into it.
template <class C> void strings(C& c, const char* name) {
    // The setter keeps the name pointer itself and not a copy of the text, so callers must pass a
    // string literal or something else that lives as long as the script classes do.
    c.property(
        QString::fromLatin1(name), QStringLiteral("TStrings"),
        [](QObject& o) {
            // A component without a string list reads as an empty value. Otherwise the cast to
            // rtl::TStringList comes before the pointer is handed over, because the type given
            // with it is that of rtl::TStringList and the two have to agree.
            uikit::TComponentStrings* s = uikit::ComponentStrings(&o);
            return s ? fs::MakeObjectRaw(static_cast<rtl::TStringList*>(s), s, QStringLiteral("TStrings"), nullptr,
                                         fs::ObjectTypeOf<rtl::TStringList>())
                     : Variant();
        },
        [name](QObject& o, const Variant& v) {
            // Assigning copies into the component's own list and never swaps the list, so a script
            // that read Items earlier still holds the right one. For a component without a list
            // the assignment does nothing, and the value is not looked at.
            if (uikit::TComponentStrings* s = uikit::ComponentStrings(&o))
                s->Assign(*CheckedObject<rtl::TStringList>(v, "TStrings", name));
        });
}

// TDateTime (days since 30.12.1899, the time of day as the fraction) and Qt's date-time.
fs::DateValue toDateValue(const QDateTime& t) {
    // Whole days are counted from 30.12.1899 and the time is added as a part of 86,400,000
    // milliseconds. 1.1.1900 at 18:00 is 2 days plus 64,800,000 / 86,400,000, which gives 2.75.
    // Before the base date the days are negative but the time is still added: 29.12.1899 at 06:00
    // gives -1 + 0.25 = -0.75.
    return fs::DateValue(double(QDate(1899, 12, 30).daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0);
}
// The reverse of toDateValue, and the two must change together. Rounding down instead of towards
// zero keeps the time part between 0 and 1 for negative values too: -0.75 splits into day -1 and
// 0.25, which is 06:00 on 29.12.1899 again.
QDateTime fromDateValue(double v) {
    const double days = std::floor(v);
    // Rounding to the millisecond can reach a full day: a fraction of 0.999999999999 gives
    // 86,400,000, which is no valid time of day for QTime. The cap turns it into 23:59:59.999 of
    // the same day. An ordinary value such as 0.75 becomes 64,800,000, or 18:00.
    const int ms = int(std::min(std::llround((v - days) * 86400000.0), 86399999LL));
    return QDateTime(QDate(1899, 12, 30).addDays(qint64(days)), QTime::fromMSecsSinceStartOfDay(ms));
}

// The platform's dialog filter ("Text|*.txt|All|*.*") as Qt writes it.
QString qtFilter(const QString& filter) {
    // The text splits into pairs of description and patterns. "Text|*.txt;*.log|All|*.*" becomes
    // "Text (*.txt *.log);;All (*.*)": Qt wants spaces between patterns and two semicolons between
    // filters.
    const QStringList parts = filter.split(u'|');
    QStringList out;
    // The loop takes a pair only when both halves are there, so a last description without
    // patterns is dropped, and an empty filter, which splits into one empty part, gives an empty
    // result. Both values go into a single arg call, so a "%2" inside a description is not taken
    // for a place to fill.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    return out.join(QStringLiteral(";;"));
}

// Declares the visual classes, grouped by the Qt type behind them. Events are given as the text of
// a Qt signal's signature, so the signature must belong to the widget that is really built,
// whatever the family's type is.
void registerControls(fs::TfsScript* u) {
    // The position and size setters change one number and pass the other on from the widget, so
    // setting Left leaves Top alone. Visible reads the control's own hidden flag rather than
    // isVisible, so a control that is meant to be shown reads True even while its form is still
    // hidden. No constructor is declared here; those come with the families.
    fs::Class<QWidget>(u, QStringLiteral("TControl"), QStringLiteral("TComponent"), "a control")
        .property(
            QStringLiteral("Left"), QStringLiteral("Integer"), [](QWidget& w) { return w.x(); },
            [](QWidget& w, int v) { w.move(v, w.y()); })
        .property(
            QStringLiteral("Top"), QStringLiteral("Integer"), [](QWidget& w) { return w.y(); },
            [](QWidget& w, int v) { w.move(w.x(), v); })
        .property(
            QStringLiteral("Width"), QStringLiteral("Integer"), [](QWidget& w) { return w.width(); },
            [](QWidget& w, int v) { w.resize(v, w.height()); })
        .property(
            QStringLiteral("Height"), QStringLiteral("Integer"), [](QWidget& w) { return w.height(); },
            [](QWidget& w, int v) { w.resize(w.width(), v); })
        .property(
            QStringLiteral("Visible"), QStringLiteral("Boolean"), [](QWidget& w) { return !w.isHidden(); },
            [](QWidget& w, bool v) { w.setVisible(v); })
        .property(QStringLiteral("Enabled"), QStringLiteral("Boolean"), &QWidget::isEnabled, &QWidget::setEnabled)
        .property(QStringLiteral("Hint"), QStringLiteral("String"), &QWidget::toolTip, &QWidget::setToolTip)
        .method("procedure Show", [](QWidget& w) { w.show(); })
        .method("procedure Hide", [](QWidget& w) { w.hide(); })
        .method("procedure SetFocus", [](QWidget& w) { w.setFocus(); })
        .method("procedure Repaint", [](QWidget& w) { w.repaint(); });
    // Adds no members of its own; it stands between TControl and the many families that name it as
    // their ancestor.
    fs::Class<QWidget>(u, QStringLiteral("TWinControl"), QStringLiteral("TControl"), "a control");

    // captions
    family<QWidget>(u, {"TLabel", "TDBText"}, "TControl", [](auto& c) { caption(c); });
    family<QWidget>(u, {"TStaticText", "TPanel", "TGroupBox", "TControlBar", "TCoolBar"}, "TWinControl",
                    [](auto& c) { caption(c); });
    // buttons and checks
    family<QAbstractButton>(u, {"TButton", "TBitBtn", "TSpeedButton"}, "TWinControl", [](auto& c) {
        caption(c);
        // Click goes through the button itself, so it raises the same signal as the user's click
        // and runs OnClick. Qt ignores the call on a disabled button, and then no handler runs.
        c.method("procedure Click", [](QAbstractButton& b) {
             b.click();
         }).event(QStringLiteral("OnClick"), fs::SignalEventFactory("clicked()"));
    });
    family<QAbstractButton>(u, {"TCheckBox", "TRadioButton", "TDBCheckBox"}, "TWinControl", [](auto& c) {
        caption(c);
        // Setting Checked from a script does not run OnClick: Qt sends clicked() for a click by
        // the user or by click(), but not for setChecked.
        c.property(QStringLiteral("Checked"), QStringLiteral("Boolean"), &QAbstractButton::isChecked,
                   &QAbstractButton::setChecked)
            .event(QStringLiteral("OnClick"), fs::SignalEventFactory("clicked()"));
    });
    // texts
    family<QLineEdit>(u, {"TEdit", "TMaskEdit", "TLabeledEdit", "TDBEdit"}, "TWinControl", [](auto& c) {
        // textChanged is sent for changes made by code as well, so a script that assigns a
        // different Text runs its own OnChange before the assignment returns. A handler that
        // writes to the same edit is entered again as long as the text keeps changing. Lowering
        // MaxLength below the length of the present text cuts the text.
        c.property(QStringLiteral("Text"), QStringLiteral("String"), &QLineEdit::text, &QLineEdit::setText)
            .property(QStringLiteral("ReadOnly"), QStringLiteral("Boolean"), &QLineEdit::isReadOnly,
                      &QLineEdit::setReadOnly)
            .property(QStringLiteral("MaxLength"), QStringLiteral("Integer"), &QLineEdit::maxLength,
                      &QLineEdit::setMaxLength)
            .method("procedure Clear", [](QLineEdit& e) { e.clear(); })
            .method("procedure SelectAll", [](QLineEdit& e) { e.selectAll(); })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("textChanged(QString)"));
    });
    family<QPlainTextEdit>(u, {"TMemo", "TRichEdit", "TDBMemo", "TDBRichEdit"}, "TWinControl", [](auto& c) {
        strings(c, "Lines");
        // Text is the whole contents as one string, while Lines is the component's string list.
        // The change signal carries no argument here, unlike that of QLineEdit, so the signature
        // must stay "textChanged()" for the event to connect.
        c.property(QStringLiteral("Text"), QStringLiteral("String"), &QPlainTextEdit::toPlainText,
                   &QPlainTextEdit::setPlainText)
            .property(QStringLiteral("ReadOnly"), QStringLiteral("Boolean"), &QPlainTextEdit::isReadOnly,
                      &QPlainTextEdit::setReadOnly)
            .method("procedure Clear", [](QPlainTextEdit& e) { e.clear(); })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("textChanged()"));
    });
    // lists
    family<QListWidget>(u, {"TListBox", "TCheckListBox", "TDBListBox", "TDBLookupListBox"}, "TWinControl", [](auto& c) {
        strings(c, "Items");
        // ItemIndex is -1 while no row is current, and assigning -1 clears the current row.
        // OnClick follows the current row: it runs when the row changes, which includes a change
        // made by the script through ItemIndex.
        c.property(QStringLiteral("ItemIndex"), QStringLiteral("Integer"), &QListWidget::currentRow,
                   [](QListWidget& l, int i) { l.setCurrentRow(i); })
            .property(QStringLiteral("Count"), QStringLiteral("Integer"), &QListWidget::count)
            .method("procedure AddItem(Item: String; AObject: TObject)",
                    [](QListWidget& l, const QString& s, const Variant& object) {
                        fs::CheckAnyObject(object); // any live object or nil: checked, not kept
                        // Giving the list as parent both appends the item and makes the list its
                        // owner, so it is not to be added again or deleted here.
                        auto* it = new QListWidgetItem(s, &l);
                        // These members are shared by several list classes, so the component's own
                        // class name has to be asked at run time. In Qt an item shows a check box
                        // only once it has a check state; setting Unchecked is what makes the box
                        // appear, and plain lists stay without one.
                        if (l.property("ClassName").toString() == QLatin1String("TCheckListBox"))
                            it->setCheckState(Qt::Unchecked);
                    })
            .method("procedure Clear", [](QListWidget& l) { l.clear(); })
            .event(QStringLiteral("OnClick"), fs::SignalEventFactory("currentRowChanged(int)"));
    });
    // The family above has already given TCheckListBox the members all lists share. This
    // declaration repeats its name, Qt type and ancestor and brings in the indexed Checked, which
    // the other list classes do not have.
    fs::Class<QListWidget>(u, QStringLiteral("TCheckListBox"), QStringLiteral("TWinControl"), "a check list")
        .indexProperty(
            QStringLiteral("Checked"), QStringLiteral("Integer"), QStringLiteral("Boolean"),
            [](QListWidget& l, int i) {
                // The range test has to come before item(i), which returns null outside the list.
                // With three items, 0 to 2 are accepted, while -1 and 3 raise an error the script
                // can see.
                if (i < 0 || i >= l.count())
                    throw rtl::Exception(QStringLiteral("List index out of bounds (%1)").arg(i));
                // Only a full check counts: an item in Qt's partly checked state reads as False.
                return l.item(i)->checkState() == Qt::Checked;
            },
            [](QListWidget& l, int i, bool v) {
                // Writing needs the same test as reading, since the item is dereferenced here as
                // well.
                if (i < 0 || i >= l.count())
                    throw rtl::Exception(QStringLiteral("List index out of bounds (%1)").arg(i));
                l.item(i)->setCheckState(v ? Qt::Checked : Qt::Unchecked);
            });
    family<QComboBox>(u, {"TComboBox", "TComboBoxEx", "TDBComboBox", "TDBLookupComboBox"}, "TWinControl", [](auto& c) {
        strings(c, "Items");
        c.property(QStringLiteral("Text"), QStringLiteral("String"), &QComboBox::currentText,
                   [](QComboBox& b, const QString& s) {
                       // An editable box takes any text. A fixed list can only select, so the text
                       // must equal an item exactly, including case: with items "One" and "Two",
                       // "Two" selects index 1, while "two" is not found, and the resulting -1
                       // leaves nothing selected.
                       if (b.isEditable())
                           b.setEditText(s);
                       else
                           b.setCurrentIndex(b.findText(s));
                   })
            .property(QStringLiteral("ItemIndex"), QStringLiteral("Integer"), &QComboBox::currentIndex,
                      [](QComboBox& b, int i) { b.setCurrentIndex(i); })
            .method("procedure AddItem(Item: String; AObject: TObject)",
                    [](QComboBox& b, const QString& s, const Variant& object) {
                        fs::CheckAnyObject(object); // any live object or nil: checked, not kept
                        b.addItem(s);
                    })
            .method("procedure Clear", [](QComboBox& b) { b.clear(); })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("currentTextChanged(QString)"));
    });
    family<QGroupBox>(u, {"TRadioGroup", "TDBRadioGroup"}, "TWinControl", [](auto& c) {
        caption(c);
        strings(c, "Items");
        // The group keeps no index of its own; ItemIndex is worked out from the radio buttons each
        // time, so it also follows what the user has clicked.
        c.property(
            QStringLiteral("ItemIndex"), QStringLiteral("Integer"),
            [](QGroupBox& g) {
                // The index is a button's position among the group's radio buttons in child order.
                // Only direct children count, so buttons in a group nested inside do not shift the
                // numbers. With three buttons and the last one checked the result is 2; with none
                // checked it is -1.
                const auto radios = g.findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
                for (int i = 0; i < radios.size(); ++i)
                    if (radios[i]->isChecked()) return i;
                return -1;
            },
            [](QGroupBox& g, int i) {
                const auto radios = g.findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
                // Checking one button clears the others, as Qt makes radio buttons of one parent
                // exclusive by default. An index outside the buttons, -1 included, changes
                // nothing, so the button that was checked stays so.
                if (i >= 0 && i < radios.size()) radios[i]->setChecked(true);
            });
    });
    // ranges
    family<QWidget>(u, {"TScrollBar", "TTrackBar", "TProgressBar", "TUpDown"}, "TWinControl", [](auto& c) {
        // The family's type is plain QWidget, which has no range of its own, so the uikit helpers
        // are told which value is meant by number: 0 for Min, 1 for Max, 2 for Position. Each
        // lambda copies its number, because it is called long after the loop has ended.
        for (auto [name, which] : {std::pair{"Min", 0}, {"Max", 1}, {"Position", 2}})
            c.property(
                QString::fromLatin1(name), QStringLiteral("Integer"),
                [k = which](QWidget& w) { return uikit::ComponentRange(&w, k); },
                [k = which](QWidget& w, int v) { uikit::SetComponentRange(&w, k, v); });
        c.event(QStringLiteral("OnChange"), fs::SignalEventFactory("valueChanged(int)"));
    });
    // pages
    family<QTabWidget>(u, {"TPageControl"}, "TWinControl", [](auto& c) {
        // With no pages ActivePageIndex is -1 and ActivePage has no widget to wrap. Assigning an
        // ActivePage that yields no widget is ignored, and so is a widget that is not one of the
        // control's pages.
        c.property(QStringLiteral("ActivePageIndex"), QStringLiteral("Integer"), &QTabWidget::currentIndex,
                   [](QTabWidget& t, int i) { t.setCurrentIndex(i); })
            .property(QStringLiteral("PageCount"), QStringLiteral("Integer"), &QTabWidget::count)
            .property(
                QStringLiteral("ActivePage"), QStringLiteral("TTabSheet"),
                [](QTabWidget& t) { return fs::WrapQObject(t.currentWidget()); },
                [](QTabWidget& t, const Variant& v) {
                    if (auto* page = fs::ObjectArg<QWidget>(v, QStringLiteral("TTabSheet"))) t.setCurrentWidget(page);
                })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("currentChanged(int)"));
    });
    family<QWidget>(u, {"TTabSheet"}, "TWinControl", [](auto& c) {
        caption(c);
        c.property(QStringLiteral("PageIndex"), QStringLiteral("Integer"), [](QWidget& w) {
            // A page is not a direct child of its QTabWidget: Qt puts pages into an inner stacked
            // widget, so the tab widget is the parent's parent. Each step is tested, and a sheet
            // that is not on a page control answers -1. There is no setter, so scripts cannot move
            // a page by its index.
            auto* tabs = w.parentWidget() ? qobject_cast<QTabWidget*>(w.parentWidget()->parentWidget()) : nullptr;
            return tabs ? tabs->indexOf(&w) : -1;
        });
    });
    family<QTabBar>(u, {"TTabControl"}, "TWinControl", [](auto& c) {
        c.property(QStringLiteral("TabIndex"), QStringLiteral("Integer"), &QTabBar::currentIndex,
                   [](QTabBar& t, int i) { t.setCurrentIndex(i); })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("currentChanged(int)"));
    });
    // dates
    family<QDateTimeEdit>(u, {"TDateTimePicker"}, "TWinControl", [](auto& c) {
        // Despite its name, Date carries the time of day in both directions: assigning 2.75 sets
        // 1.1.1900 at 18:00, and reading gives 2.75 again.
        c.property(
             QStringLiteral("Date"), QStringLiteral("TDateTime"),
             [](QDateTimeEdit& e) { return toDateValue(e.dateTime()); },
             [](QDateTimeEdit& e, fs::DateValue d) { e.setDateTime(fromDateValue(d)); })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("dateTimeChanged(QDateTime)"));
    });
    family<QCalendarWidget>(u, {"TMonthCalendar"}, "TWinControl", [](auto& c) {
        // A calendar has no time of day, so midnight is used for reading and the fraction is
        // dropped on writing: after assigning 2.75 the property reads 2.
        c.property(
             QStringLiteral("Date"), QStringLiteral("TDateTime"),
             [](QCalendarWidget& w) { return toDateValue(QDateTime(w.selectedDate(), QTime(0, 0))); },
             [](QCalendarWidget& w, fs::DateValue d) { w.setSelectedDate(fromDateValue(d).date()); })
            .event(QStringLiteral("OnClick"), fs::SignalEventFactory("selectionChanged()"));
    });
    family<QDoubleSpinBox>(u, {"TDBNumberEditEh"}, "TWinControl", [](auto& c) {
        // The property is a Variant so that a script can assign a field's Null or an unset value;
        // both become 0 before any conversion is tried. Reading gives a number in every case, so
        // Null does not come back. Qt also holds the value to the box's range and number of
        // decimals.
        c.property(
             QStringLiteral("Value"), QStringLiteral("Variant"), &QDoubleSpinBox::value,
             [](QDoubleSpinBox& e, const Variant& v) { e.setValue(v.IsNull() || v.IsEmpty() ? 0 : v.ToDouble()); })
            .event(QStringLiteral("OnChange"), fs::SignalEventFactory("valueChanged(double)"));
    });
    family<QStatusBar>(u, {"TStatusBar"}, "TWinControl", [](auto& c) {
        // The text is shown as a status bar message with no time limit, so it stays until another
        // message replaces or clears it.
        c.property(QStringLiteral("SimpleText"), QStringLiteral("String"), &QStatusBar::currentMessage,
                   [](QStatusBar& b, const QString& s) { b.showMessage(s); });
    });
    // controls scripts only place and show
    family<QWidget>(u, {"TBevel", "TSplitter"}, "TControl", none);
    // Nothing is added here beyond the ancestor's members, but the names that start with TDB still
    // get DataField and DataSource from family.
    family<QWidget>(u,
                    {"TScrollBox", "TPageScroller", "TDBCtrlGrid", "THotKey", "THeaderControl", "TToolBar", "TTreeView",
                     "TListView", "TDBGrid", "TDBNavigator", "TDBImage"},
                    "TWinControl", none);
}

void registerNonVisual(fs::TfsScript* u) {
    family<QTimer>(u, {"TTimer"}, "TComponent", [](auto& c) {
        // Enabled is the timer's running state and not a separate flag. Assigning True to a
        // running timer starts its interval from the beginning, as start() does in Qt.
        c.property(QStringLiteral("Interval"), QStringLiteral("Integer"), &QTimer::interval,
                   [](QTimer& t, int v) { t.setInterval(v); })
            .property(QStringLiteral("Enabled"), QStringLiteral("Boolean"), &QTimer::isActive,
                      [](QTimer& t, bool v) {
                          if (v)
                              t.start();
                          else
                              t.stop();
                      })
            .event(QStringLiteral("OnTimer"), fs::SignalEventFactory("timeout()"));
    });
    family<QAction>(u, {"TAction"}, "TComponent", [](auto& c) {
        caption(c);
        c.property(QStringLiteral("Enabled"), QStringLiteral("Boolean"), &QAction::isEnabled, &QAction::setEnabled)
            .property(QStringLiteral("Checked"), QStringLiteral("Boolean"), &QAction::isChecked,
                      [](QAction& a, bool v) {
                          // Qt lets only a checkable action be checked, so this must come before
                          // setChecked. It happens even when False is assigned, and from then on
                          // each Execute flips the state.
                          a.setCheckable(true);
                          a.setChecked(v);
                      })
            .property(QStringLiteral("Visible"), QStringLiteral("Boolean"), &QAction::isVisible, &QAction::setVisible)
            .property(QStringLiteral("Hint"), QStringLiteral("String"), &QAction::toolTip, &QAction::setToolTip)
            .method("function Execute: Boolean",
                    [](QAction& a) {
                        // A disabled action runs no handler, and the script learns this from the
                        // False result.
                        if (!a.isEnabled()) return false;
                        // The handlers run from the signal itself, not through QAction::trigger: an
                        // error a handler raises comes back to the script, and the widgets' code, built
                        // without exceptions, must not be unwound by it (its guards would be skipped).
                        if (a.isCheckable()) a.setChecked(!a.isChecked());
                        // The state has been flipped by now, so handlers that read Checked see the
                        // new value. For an action that is not checkable nothing is flipped before
                        // the signal.
                        emit a.triggered(a.isChecked());
                        return true;
                    })
            .event(QStringLiteral("OnExecute"), fs::SignalEventFactory("triggered()"));
    });
    family<QMenu>(u, {"TPopupMenu"}, "TComponent", [](auto& c) {
        // The position is in screen coordinates, not relative to a control. The call returns at
        // once while the menu is still open, so script code after it does not wait for a choice.
        c.method("procedure Popup(X, Y: Integer)", [](QMenu& m, int x, int y) { m.popup(QPoint(x, y)); });
    });
    family<QObject>(u, {"TOpenDialog"}, "TComponent", [](auto& c) {
        // The component is a plain object that only stores these texts as properties; a dialog
        // exists just while Execute runs. A text that was never set reads as empty. Capturing n is
        // sound because it points to a literal and not to the loop's storage.
        for (const char* n : {"FileName", "Filter", "InitialDir", "Title", "DefaultExt"})
            c.property(
                QString::fromLatin1(n), QStringLiteral("String"), [n](QObject& o) { return o.property(n).toString(); },
                [n](QObject& o, const QString& v) { o.setProperty(n, v); });
        c.method("function Execute: Boolean", [](QObject& o) {
            // The stored filter is in the platform's form and is translated at each call, so a
            // script reads back from Filter exactly what it wrote.
            const QString file = uikit::dialogs().openFileName(nullptr, o.property("Title").toString(),
                                                               o.property("InitialDir").toString(),
                                                               qtFilter(o.property("Filter").toString()));
            // An empty name means that no file was chosen. FileName is left as it was, so the
            // result has to be tested before FileName is used.
            if (file.isEmpty()) return false;
            o.setProperty("FileName", file);
            return true;
        });
    });
    family<QObject>(u, {"TDataSource"}, "TComponent", [](auto& c) {
        c.property(
            QStringLiteral("DataSet"), QStringLiteral("TDataSet"),
            [](QObject& o) { return fs::WrapQObject(o.property("DataSet").value<QPointer<QObject>>()); },
            [](QObject& o, const Variant& v) {
                // Held as a QPointer, as DataSource is in family, so a destroyed dataset reads as
                // null instead of a dangling address. The type stored must stay the one the getter
                // asks for.
                o.setProperty("DataSet", QVariant::fromValue(QPointer<QObject>(
                                              fs::ObjectArg<cds::TClientDataSet>(v, QStringLiteral("TDataSet")))));
            });
    });
    // These classes have a constructor and their ancestor's members only, so scripts can create
    // them, name them and pass them on.
    family<QObject>(u,
                    {"TMainMenu", "TActionList", "TImageList", "TDataSetProvider", "TIniPropStorageManEh",
                     "TRegPropStorageManEh", "TStoredProc", "TDatabase", "TSession", "TBatchMove", "TUpdateSQL",
                     "TNestedTable"},
                    "TComponent", none);
    // Field classes: the fields scripts reach through their dataset.
    for (const char* n :
         {"TSmallintField",  "TIntegerField", "TWordField",     "TBooleanField", "TFloatField",    "TCurrencyField",
          "TDateField",      "TTimeField",    "TDateTimeField", "TBytesField",   "TVarBytesField", "TAutoIncField",
          "TBlobField",      "TMemoField",    "TGraphicField",  "TStringField",  "TLargeintField", "TArrayField",
          "TReferenceField", "TDataSetField", "TVariantField"})
        u->AddClass(QString::fromLatin1(n), QStringLiteral("TField"));
}
} // namespace

namespace {
// A query's named parameter as scripts set it (Q.ParamByName('X').AsString := ...). One object
// per query and name, kept by the query (in a child object of its own) and alive as long as it.
struct TParamRef {
    // Not owned. The pointer stays good because this object sits in a store that is a child of the
    // same query and is deleted along with it.
    localdb::TQuery* Query;
    // The name as it was spelled in the first request; later requests in another case get this
    // same object.
    QString Name;
    // The value is not kept here but fetched from the query each time, so every holder of the
    // parameter sees what was last set.
    Variant Value() const { return Query->Param(Name); }
    void SetValue(const Variant& v) const { Query->SetParam(Name, v); }
};
// The store is found by dynamic_cast among the query's children, as it has no Q_OBJECT macro for
// Qt's own lookup to use.
struct TParamStore : QObject {
    // Each parameter is allocated separately so that its address does not move when the vector
    // grows; scripts may still hold earlier ones.
    std::vector<std::unique_ptr<TParamRef>> Items;
};

// Finds the query's store, making it on first use, then the parameter in it, also made on first
// use. Whether the query has such a parameter is not checked here: the name reaches the query only
// when a value is read or set.
Variant paramByName(localdb::TQuery& q, const QString& name) {
    TParamStore* store = nullptr;
    for (QObject* c : q.children())
        if ((store = dynamic_cast<TParamStore*>(c))) break;
    if (!store) {
        store = new TParamStore;
        // Becoming a child of the query is what ties the store's life to it, and it is also how
        // the next call finds the store.
        store->setParent(&q);
    }
    TParamRef* found = nullptr;
    // Case is ignored, so 'X' and 'x' share one object. As a new one is added only when no match
    // is found, two entries cannot differ by case alone.
    for (const auto& p : store->Items)
        if (p->Name.compare(name, Qt::CaseInsensitive) == 0) found = p.get();
    if (!found) found = store->Items.emplace_back(new TParamRef{&q, name}).get();
    return fs::MakePart(found, QStringLiteral("TParam"), &q);
}

// A part of a dataset (its field definitions, a query's text) lives as long as the dataset.
template <class T> Variant datasetPart(T* part, QObject* dataset, const char* className) {
    // The part is passed by address, not copied, with the dataset as its owner, so changes a
    // script makes reach the dataset itself. The part must be one that stays at the same address
    // for as long as the dataset lives.
    return fs::MakePart(part, QString::fromLatin1(className), dataset);
}

// Local tables and queries (and what scripts need to make a table: its field definitions).
void registerLocalData(fs::TfsScript* u) {
    // A script's field type arrives as a plain number and is cast to cds::TFieldType in
    // TFieldDefs.Add, so the order of this list has to follow that enumeration. Counted from 0,
    // ftInteger is at place 3; a name put in the middle would shift all those after it.
    u->AddEnum(QStringLiteral("TFieldType"),
               QStringLiteral("ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, "
                              "ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, "
                              "ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, "
                              "ftWideString, ftLargeint"));
    // No constructor is declared: scripts reach field definitions through a table's FieldDefs, and
    // what they add goes into that table.
    fs::Class<cds::TFieldDefs>(u, QStringLiteral("TFieldDefs"), QStringLiteral("TPersistent"), "field definitions")
        .method("procedure Add(const Name: string; DataType: TFieldType; Size: Integer = 0; Required: Boolean = False)",
                [](cds::TFieldDefs& d, const QString& name, int type, int size, bool required) {
                    d.Add(name, cds::TFieldType(type), size, required);
                })
        .method("procedure Clear", &cds::TFieldDefs::Clear)
        .property(QStringLiteral("Count"), QStringLiteral("Integer"), &cds::TFieldDefs::Count);
    family<localdb::TTable>(u, {"TTable"}, "TDataSet", [](auto& c) {
        // To make a table, a script sets DatabaseName and TableName, fills FieldDefs, and only
        // then calls CreateTable. FieldDefs has no setter; its contents are changed in place.
        c.property(QStringLiteral("DatabaseName"), QStringLiteral("String"), &localdb::TTable::DatabaseName,
                   &localdb::TTable::SetDatabaseName)
            .property(QStringLiteral("TableName"), QStringLiteral("String"), &localdb::TTable::TableName,
                      &localdb::TTable::SetTableName)
            .property(QStringLiteral("Exists"), QStringLiteral("Boolean"), &localdb::TTable::Exists)
            .property(QStringLiteral("FieldDefs"), QStringLiteral("TFieldDefs"),
                      [](localdb::TTable& t) { return datasetPart(&t.FieldDefs(), &t, "TFieldDefs"); })
            .method("procedure CreateTable", &localdb::TTable::CreateTable)
            .method("procedure DeleteTable", &localdb::TTable::DeleteTable)
            .method("procedure EmptyTable", &localdb::TTable::EmptyTable)
            .method("function FindKey(const KeyValues: Variant): Boolean", [](localdb::TTable& t, const Variant& key) {
                // A Null key matches nothing and returns before CheckBrowseMode, so such a call
                // leaves the table's state alone.
                if (key.IsNull()) return false;
                t.CheckBrowseMode();
                // An array key goes to the search that takes several values, and a single value is
                // wrapped as a list of one. So 7 and an array holding only 7 take different ways
                // in.
                return key.IsArray() ? t.FindKeyArray(key) : t.FindKey({key});
            });
    });
    // All the As properties are views of the one value in the query: a setter stores the value in
    // the type it was given, and a getter converts on reading. After AsString := '5' the query
    // holds a string, and AsInteger converts it. AsDateTime stores a date Variant rather than a
    // bare number. Scripts get these objects from ParamByName.
    fs::Class<TParamRef>(u, QStringLiteral("TParam"), QStringLiteral("TPersistent"), "a query parameter")
        .property(QStringLiteral("Value"), QStringLiteral("Variant"), &TParamRef::Value, &TParamRef::SetValue)
        .property(
            QStringLiteral("AsString"), QStringLiteral("String"), [](TParamRef& p) { return rtl::VarToStr(p.Value()); },
            [](TParamRef& p, const QString& v) { p.SetValue(v); })
        .property(
            QStringLiteral("AsInteger"), QStringLiteral("Integer"), [](TParamRef& p) { return p.Value().ToInteger(); },
            [](TParamRef& p, int v) { p.SetValue(v); })
        .property(
            QStringLiteral("AsFloat"), QStringLiteral("Double"), [](TParamRef& p) { return p.Value().ToDouble(); },
            [](TParamRef& p, double v) { p.SetValue(v); })
        .property(
            QStringLiteral("AsDateTime"), QStringLiteral("TDateTime"),
            [](TParamRef& p) { return fs::DateValue(p.Value().ToDouble()); },
            [](TParamRef& p, fs::DateValue d) { p.SetValue(Variant::FromDate(d)); })
        .property(
            QStringLiteral("AsBoolean"), QStringLiteral("Boolean"), [](TParamRef& p) { return p.Value().ToBoolean(); },
            [](TParamRef& p, bool v) { p.SetValue(v); });
    family<localdb::TQuery>(u, {"TQuery"}, "TDataSet", [](auto& c) {
        // SQL is the query's own list, so SQL.Add changes the text that ExecSQL will run. It has
        // no setter here; a script replaces the text by changing the list's contents.
        c.property(QStringLiteral("DatabaseName"), QStringLiteral("String"), &localdb::TQuery::DatabaseName,
                   &localdb::TQuery::SetDatabaseName)
            .property(QStringLiteral("SQL"), QStringLiteral("TStrings"),
                      [](localdb::TQuery& q) { return datasetPart(&q.SQL(), &q, "TStrings"); })
            .property(QStringLiteral("RowsAffected"), QStringLiteral("Integer"), &localdb::TQuery::RowsAffected)
            .method("function ParamByName(const Value: string): TParam", paramByName)
            .method("procedure ExecSQL", [](localdb::TQuery& q) { q.ExecSQL(); });
    });
}
} // namespace

TFsRegisterRtti::TFsRegisterRtti() {
    // All classes are declared between Begin and End on the one script it returns, so anything new
    // has to be registered before End is reached.
    fs::TfsScript* u = Begin();
    // The names are stored in upper case because IsFormComponentClass looks them up that way. The
    // second TPageControl adds nothing to the set.
    for (const char* n : kStreamClasses) FClasses.insert(QString::fromLatin1(n).toUpper());
    // Set only after the names are in, so a lookup never meets a live registration with an empty
    // set. A registration made later takes the place of this one.
    g_live = this;
    fs::Class<QWidget>(u, QStringLiteral("TForm"), QStringLiteral("TWinControl"), "a form")
        .constructor("constructor Create(AOwner: TComponent)",
                     [](const Variant& owner) -> QWidget* {
                         // The owner value is turned into a parent widget, and a failure there
                         // ends the call before anything has been allocated.
                         QWidget* parent = ControlOwnerArg(owner, QStringLiteral("TForm"));
                         ensureMemoryForControl();
                         // With the window flag the form is a window of its own even when it has a
                         // parent, and the parent still deletes it along with its other children.
                         // It stays hidden until it is shown.
                         auto* form = new QWidget(parent, Qt::Window);
                         // Other code here tells script-visible components from Qt's inner widgets
                         // by this property, so a form made directly has to carry it too.
                         form->setProperty("ClassName", QStringLiteral("TForm"));
                         return form;
                     })
        .property(QStringLiteral("Caption"), QStringLiteral("String"), &QWidget::windowTitle, &QWidget::setWindowTitle);
    registerControls(u);
    registerNonVisual(u);
    registerLocalData(u);
    End(u);
}

TFsRegisterRtti::~TFsRegisterRtti() {
    // Only the current registration may clear the pointer. If a second one was made while this one
    // lived, g_live points to the second, and freeing the first must leave it in place.
    if (g_live == this) g_live = nullptr;
}

} // namespace zembo
