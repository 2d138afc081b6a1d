#pragma once
// The registration objects of the library's binding units (one class per unit).

#include "support/FsRttiUnit.h"

#include <QSet>
#include <QString>

namespace zembo {

class TFsScriptRtti : public TFsRttiUnit {
public:
    TFsScriptRtti();
};
class TZipForgeRtti : public TFsRttiUnit {
public:
    TZipForgeRtti();
};
class TFsDateTimeRtti : public TFsRttiUnit {
public:
    TFsDateTimeRtti();
};
class TFsFileSearchRtti : public TFsRttiUnit {
public:
    TFsFileSearchRtti();
};
class TFsAppEventsRtti : public TFsRttiUnit {
public:
    TFsAppEventsRtti();
};
class TFsEhLibRtti : public TFsRttiUnit {
public:
    TFsEhLibRtti();
};
class TFsSystemRtti : public TFsRttiUnit {
public:
    TFsSystemRtti();
};
class TFsIniFileRtti : public TFsRttiUnit {
public:
    TFsIniFileRtti();
};
class TFsCdsRtti : public TFsRttiUnit {
public:
    TFsCdsRtti();
    ~TFsCdsRtti() override;
};
class TFsExceptRtti : public TFsRttiUnit {
public:
    TFsExceptRtti();
};
// The component classes that form descriptions may name (script classes backed by Qt).
class TFsRegisterRtti : public TFsRttiUnit {
public:
    TFsRegisterRtti();
    ~TFsRegisterRtti() override;
    const QSet<QString>& Classes() const { return FClasses; } // upper case

private:
    QSet<QString> FClasses;
};

} // namespace zembo
