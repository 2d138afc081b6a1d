// The component classes that form descriptions may name, and script classes for the ones the
// form reader builds on Qt widgets (with the form class itself).
#include "support/FsRttiUnits.h"

#include "script/fsBind.h"
#include "uikit/FormReader.h"

#include <QSet>
#include <QWidget>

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

bool IsFormComponentClass(const QString& className) {
    return g_live && g_live->Classes().contains(className.toUpper());
}

TFsRegisterRtti::TFsRegisterRtti() {
    fs::TfsScript* u = Begin();
    for (const char* n : kStreamClasses) FClasses.insert(QString::fromLatin1(n).toUpper());
    g_live = this;
    fs::Class<QWidget>(u, QStringLiteral("TForm"), QStringLiteral("TComponent"), "a form")
        .constructor("constructor Create(AOwner: TComponent)", [](const Variant& owner) -> QWidget* {
            auto* form = new QWidget(qobject_cast<QWidget*>(fs::ObjectQObject(owner)), Qt::Window);
            form->setProperty("ClassName", QStringLiteral("TForm"));
            return form;
        });
    for (const QString& name : uikit::FormComponentClasses()) {
        if (!IsFormComponentClass(name)) continue;
        fs::Class<QObject>(u, name, QStringLiteral("TComponent"), "a component")
            .constructor("constructor Create(AOwner: TComponent)", [](fs::TfsClassVariable* k, const Variant& owner) {
                QObject* o =
                    uikit::CreateFormComponent(k ? k->Name() : QStringLiteral("TPanel"), fs::ObjectQObject(owner));
                return fs::MakeObject(o, k ? k->Name() : QStringLiteral("TComponent"));
            });
    }
    End(u);
}

TFsRegisterRtti::~TFsRegisterRtti() {
    if (g_live == this) g_live = nullptr;
}

} // namespace zembo
