// The user's home folder, the one place every path of the user's own files
// (settings, data, state, the registry store) is derived from.
#pragma once

#include <QString>

namespace rtl {

// HOME when it holds an absolute path other than "/", else the home of the
// account the process runs as (the password database), as a scheduler's bare
// environment (env -i, cron) gives no HOME. Empty when neither names one: the
// account has none, has "/" for it, or the process's user id has no account.
// "/" is never a home: the user's files would be written under the root.
QString FindHomeFolder();
// The same, raising EInOutError with NoHomeFolderText() (kept as the last
// failed write: what needed the home could not be written) when there is none.
QString HomeFolder();
// Why there is no home, naming the account (or the user id without one).
QString NoHomeFolderText();

// A base folder of the user's own files: the environment variable (such as
// XDG_DATA_HOME) when it holds an absolute path, else HomeFolder() followed by
// underHome (such as "/.local/share"). Raises as HomeFolder() does.
QString UserBaseFolder(const char* variable, const char* underHome);
// The same, empty when there is no home.
QString FindUserBaseFolder(const char* variable, const char* underHome);

// The pure choice of FindHomeFolder: the environment's HOME and the account's.
QString ChooseHomeFolder(const QString& envHome, const QString& accountHome);

} // namespace rtl
