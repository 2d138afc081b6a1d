// A database file of SQLite's that lies in a folder another user may write,
// or below one. Whoever may write such a folder may put a pipe at the name
// of the database's journal (the open of a hot journal waits for ever) or a
// journal of his own making (played back into a database he cannot write),
// or rename the folder away and put a link in its place. Such a database is
// opened by the name given through its folder held open, with a file
// system layer of SQLite's that keeps every file the library opens there to
// the writer's rule: nothing but a regular file with one name, and a
// journal only of this user's own. What it refuses is said in Russian,
// naming the file.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

struct sqlite3;

namespace rtl {
class TLibraryWriteName;
}

namespace localdb {

class THeldDatabase {
public:
    // Opens (creating when missing) the database file; raises
    // cds::EDatabaseError-free rtl::EInOutError with the reason, naming the
    // file. Elsewhere than under a folder another user may write the file
    // is opened as SQLite opens it.
    explicit THeldDatabase(const QString& fileName);
    ~THeldDatabase();
    THeldDatabase(const THeldDatabase&) = delete;
    THeldDatabase& operator=(const THeldDatabase&) = delete;

    sqlite3* Handle() const { return FDb; }

private:
    QString FFileName;
    std::unique_ptr<rtl::TLibraryWriteName> FName;
    sqlite3* FDb = nullptr;
};

// The reason of this thread's last failure of SQLite when it was a refusal of
// a file of a held database (empty otherwise), naming the file; taken once.
QString TakeDatabaseRefusal();

} // namespace localdb
