#pragma once
// Client-wide values shared by the shell, the document windows, the
// configuration editor and the script editor: the configuration folder, the
// command line, the directory history, the list of open document windows and
// the interface through which a document window refreshes itself.

#include <QString>

#include "rtl/StringList.h"
#include "support/SupportState.h"

class QComboBox;
class QObject;

namespace zembo {

// The configuration folder ("/" separators).
inline QString& DirConfig = gSupportState.DirConfig;

// The command line: the program path first, then one line per argument;
// switches are read as name=value lines after the first. Case-insensitive.
inline rtl::TStringList& CmdLine() { return gSupportState.CmdLine; }
// The directory history the shell keeps.
inline rtl::TStringList& FDirList() { return gSupportState.FDirList; }
// The open document windows (caption lines, each carrying its QWidget* as the
// object). Declared here; the document window unit creates it, so it is null in
// hosts without document windows.
inline std::unique_ptr<rtl::TStringList>& FmCustomList = gSupportState.FmCustomList;

// A window that refreshes itself when the configuration file it shows is the one named.
class IFormMaintenance_CM_REFRESHEXECUTE {
public:
    virtual ~IFormMaintenance_CM_REFRESHEXECUTE();
    virtual void RefreshByConfigFile(const QString& fileName) = 0;
};

// Settles the configuration folder: registry value "DirConfig", then the "/dir="
// switch (not written back), then the folder chooser "Каталог настроек" when
// forced or when the folder does not exist. False when no existing folder was chosen.
bool CheckDirConfig(bool forceChoice);

// The program's name: the executable's file name without its last extension.
QString ProgramName();
// "Software\<program>", or "Software\_<program>" for the designed defaults.
QString GetDefaultRegPath(bool designedDefaults);
// The folder of baseFile combined with relativePath ("." and ".." resolved;
// an absolute second path stands alone).
QString GetFullPath(const QString& baseFile, const QString& relativePath);
// Makes the combo box's items the names of the list's lines, keeping the order
// of the items that stay.
void SetConfigToComboBox(const rtl::TStringList& list, QComboBox* comboBox);
// The next-window command of the window menu.
void WindowNextExecute(QObject* sender);

} // namespace zembo
