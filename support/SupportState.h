#pragma once
// The support library's process-wide values, one set per process. The
// library's headers give them their usual names (DirConfig, AppMutex, ...);
// each name refers into this one struct, and ResetSupportState() puts every
// one back to its start-up value and frees what the struct owns.

#include "rtl/StringList.h"

#include <QString>
#include <memory>
#include <vector>

namespace uikit {
class SingleInstance;
}

namespace zembo {

struct TSupportState {
    TSupportState();
    ~TSupportState();
    TSupportState& operator=(TSupportState&&) noexcept;

    // The configuration folder ("/" separators).
    QString DirConfig;
    rtl::TStringList CmdLine;
    rtl::TStringList FDirList;
    // The open document windows; made by the document window unit on first use.
    std::unique_ptr<rtl::TStringList> FmCustomList;
    bool LogFileEnabled = false;
    bool AppEnable = true;
    bool CursorEnable = true;
    // The single-instance lock taken last while this instance holds it; the locks taken before
    // it stay held too, for the life of the process (or until CloseAppMutex).
    std::unique_ptr<uikit::SingleInstance> AppMutex;
    std::vector<std::unique_ptr<uikit::SingleInstance>> HeldAppMutexes;
    // Why the last lock asked for could not be taken at all (empty: another instance holds it).
    QString AppMutexRefusal;
    QString Qim_Version;
    QString Qim_Db;
};

// The storage behind SupportState(); use the accessor or the names.
extern TSupportState gSupportState;
inline TSupportState& SupportState() { return gSupportState; }
void ResetSupportState();

} // namespace zembo
