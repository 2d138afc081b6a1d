#include "support/Un_FsRtti.h"

#include "support/FsRttiUnits.h"

#include "rtl/SysUtils.h"

namespace zembo {

namespace {
TFsRttiUnitList& units() {
    static TFsRttiUnitList list;
    return list;
}
} // namespace

void RegisterScriptUnits() {
    units()
        .Register<TFsScriptRtti, TZipForgeRtti, TFsDateTimeRtti, TFsFileSearchRtti, TFsAppEventsRtti, TFsEhLibRtti,
                  TFsSystemRtti, TFsIniFileRtti, TFsCdsRtti, TFsExceptRtti, TFsRegisterRtti>();
}

TScriptCallScope::~TScriptCallScope() { rtl::ResetFormatSettings(); }

void UnregisterScriptUnits() { units().Clear(); }

} // namespace zembo
