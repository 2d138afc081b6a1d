// The document windows register their classes when the library is loaded, so
// that the shell, the engine and scripts open them by name only. The
// registration itself runs at the registry's first use: the document-type
// windows are made from tables of another file, which the loader may not have
// made yet while it initialises this one.
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_BudgetTree.h"
#include "exchange/windows/Fm_DocTypes.h"
#include "exchange/windows/Fm_MainLoad.h"
#include "exchange/windows/Fm_OrgLookups.h"
#include "exchange/windows/Fm_PlatPorArhiv.h"
#include "exchange/windows/Fm_PlatPorUnload.h"
#include "exchange/windows/Fm_Remark.h"

namespace exchange {
namespace {

template <class T> void add(const char* className) {
    qimexch::RegisterWindowClass(QString::fromLatin1(className),
                                 [](QWidget* owner) -> QWidget* { return new T(owner); });
}

void registerWindows() {
    add<TFmPlatPorUnload>("TFmPlatPorUnload");
    add<TFmPlatPorArhiv>("TFmPlatPorArhiv");
    add<TFmRemark>("TFmRemark");
    add<TFmOrgRole>("TFmOrgRole");
    add<TFmOrg>("TFmOrg");
    add<TFmOrgAccType>("TFmOrgAccType");
    add<TFmOrgAccount>("TFmOrgAccount");
    add<TFmDocumentClass>("TFmDocumentClass");
    add<TFmBudgetTree>("TFmBudgetTree");
    RegisterDocTypeWindows();
    add<TFmMainLoad>("TFmMainLoad");
}

struct TWindowsRegistration {
    TWindowsRegistration() { qimexch::AddWindowRegistrar(&registerWindows); }
} registration;

} // namespace

// Referenced by the program so that the library (and its registration) is loaded.
void LinkDocumentWindows() {}

} // namespace exchange
