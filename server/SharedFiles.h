// Opening one database from several operating-system users at once.
//
// The engine creates a database's side files (the write-ahead log "-wal" and
// its index "-shm") under the creating process's umask and gives them the
// database's own mode right after. A connection of another user that opens
// such a file in between (a group database 660, the creator's umask 022: the
// file is 640 for a moment) may only read it, and the engine then keeps the
// whole connection read-only. The file system layer here opens such a side
// file again once its mode has come, so every user whose rights allow writing
// the database gets a connection that writes; a user who may not write the
// database, or a side file whose mode never comes, stays read-only.
//
// A side file that a connection ended in that moment left behind (killed,
// a power cut), or that a user who could only read made, keeps its mode for
// good. When no connection uses the database, which an exclusive lock on it
// tells as it tells the engine's last connection, such a file is stale: the
// layer replaces it (an empty one and the index go, a log with content is
// copied into a file of the database's mode) and opens it again. A side file
// that a connection uses is never touched.
#pragma once

#include <QString>

#include <string>
#include <sys/stat.h>

namespace qimserver {

// The name of that layer for sqlite3_open_v2 (registered on the first call).
const char* sharedFilesVfs();

// Why the layer could not replace a stale side file in this thread since the
// last call (the engine then says only that it cannot open the file): the
// file, the system's error number, and whether the stale file could not be
// read (else its copy could not be written). False when nothing failed.
bool takeSideFileFailure(std::string* file, int* error, bool* reading);
// The file whose open the layer refused in this thread since the last call:
// a pipe, a device, a folder or a file with other names at the name of one of
// a database's files, or a link there in a folder held open
// (/proc/self/fd/N/...); what stood there (known: it could be looked at).
// False when none was refused.
bool takeRefusedFile(std::string* file, struct stat* st, bool* known);
// The refusal of takeRefusedFile in words: the file (by the name of its
// folder where it was reached through a held one), what stood there and what
// to do; empty when none was refused.
QString takeRefusedFileText();
// What stands at a name that is no regular file with one name ("именованный
// канал (FIFO) пользователя ..."); empty for such a file.
QString notAFileText(const struct stat& st);
// The name users know a database's folder by, for a folder held open
// (/proc/self/fd/N), while it is held; an empty folder forgets it.
void nameHeldFolder(const QString& held, const QString& folder);
// A file's name as messages say it: one through a held folder with the
// folder's own name.
QString shownFileName(const QString& file);
// Forgets such a failure (before an open whose failure is to be explained).
void forgetSideFileFailure();

} // namespace qimserver
