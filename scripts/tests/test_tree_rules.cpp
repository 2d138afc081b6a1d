// Rules of the whole tree, checked on the sources and the built files: each
// rule lives at one place and these tests find any road around it.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kSource = QStringLiteral(QIM_SOURCE_DIR);

// The product's sources: every C and C++ file but tests, benchmarks and
// the tools that run at build time.
QStringList productSources() {
    QStringList files;
    QDirIterator it(kSource, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.c")}, QDir::Files,
                    QDirIterator::Subdirectories);
    static const QRegularExpression skipped(QStringLiteral("^(build[^/]*|bench|\\.git)/|(^|/)tests?/|^spell/tools/"));
    while (it.hasNext()) {
        const QString rel = QDir(kSource).relativeFilePath(it.next());
        if (!skipped.match(rel).hasMatch()) files << rel;
    }
    files.sort();
    return files;
}

// The text with comments and string literals blanked (their line breaks
// kept), so that a word in a comment or a message is not taken for code.
QString codeOnly(const QString& text) {
    QString r = text;
    enum { Code, Line, Block, Str, Chr } state = Code;
    for (qsizetype i = 0; i < r.size(); ++i) {
        const QChar c = r[i], n = i + 1 < r.size() ? r[i + 1] : QChar();
        switch (state) {
        case Code:
            if (c == u'/' && n == u'/') state = Line;
            else if (c == u'/' && n == u'*') state = Block;
            else if (c == u'"') state = Str;
            else if (c == u'\'') state = Chr;
            continue;
        case Line:
            if (c == u'\n') state = Code;
            else r[i] = u' ';
            continue;
        case Block:
            if (c == u'*' && n == u'/') {
                r[i] = r[i + 1] = u' ';
                ++i;
                state = Code;
            } else if (c != u'\n') r[i] = u' ';
            continue;
        case Str:
        case Chr:
            if (c == u'\\') {
                r[i] = u' ';
                if (i + 1 < r.size() && r[i + 1] != u'\n') r[++i] = u' ';
            } else if (c == (state == Str ? u'"' : u'\'')) state = Code;
            else if (c != u'\n') r[i] = u' ';
            continue;
        }
    }
    return r;
}

QString readText(const QString& rel) {
    QFile f(kSource + u'/' + rel);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct Site {
    QString file;
    int line;
    QString text;
};

// The places of a pattern in the product's code.
QList<Site> sitesOf(const QRegularExpression& pattern) {
    QList<Site> sites;
    for (const QString& rel : productSources()) {
        const QString raw = readText(rel);
        const QString code = codeOnly(raw);
        const QStringList rawLines = raw.split(u'\n');
        for (auto m = pattern.globalMatch(code); m.hasNext();) {
            const auto hit = m.next();
            const int line = int(code.left(hit.capturedStart()).count(u'\n'));
            sites << Site{rel, line + 1, rawLines.value(line).trimmed()};
        }
    }
    return sites;
}

// Every open of a file for writing: a Qt open with a writing mode, a save
// file, fopen, a C++ output stream, open(2) with a writing flag, creat,
// mkstemp. A Qt device opened on a descriptor (the writer gave it) or an
// in-memory buffer is not an open by name.
TEST(TreeRules, EveryWriteByNameGoesThroughTheWriter) {
    const QRegularExpression write(QStringLiteral(
        "QSaveFile|\\bf(re)?open\\s*\\(|\\b(o|io)?fstream\\b|\\bcreat\\s*\\(|\\bmk[os]?temps?\\s*\\(|"
        "\\b(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)\\b|"
        "\\b(QIODevice|QFile|QFileDevice)::(WriteOnly|ReadWrite|Append|Truncate|NewOnly)\\b|QTemporaryFile"));
    // The writer itself and the database layer (the server's files).
    const QRegularExpression owners(QStringLiteral("^(platform/rtl/src/FileWrite\\.cpp|server/)"));
    // Known opens that are no write by name, each with its reason.
    const struct {
        const char* file;
        const char* text;
        const char* why;
    } known[] = {
        {"platform/registry/Registry.cpp", "O_RDWR | O_CREAT", "the settings store's lock, in the user's own folder"},
        {"platform/registry/Registry.cpp", "O_WRONLY | O_CREAT | O_TRUNC", "the settings store, written whole"},
        {"platform/uikit/SingleInstance.cpp", "O_NOFOLLOW", "the single-instance lock, in the private runtime folder"},
        {"QimLib/QueryCachMD5.cpp", "mkstemps", "made exclusively in the private temporary folder"},
        {"platform/script/fsCoreLib.cpp", "TMemoryStreamObj() { open(QIODevice::ReadWrite); }", "in memory"},
    };
    const QRegularExpression onDescriptor(QStringLiteral("AutoCloseHandle|DontCloseHandle"));
    QStringList outside, usedKnown;
    for (const Site& s : sitesOf(write)) {
        if (owners.match(s.file).hasMatch()) continue;
        // a Qt device opened on a descriptor that the writer opened; the
        // statement may span a few lines, before the site and after it
        const QString code = codeOnly(readText(s.file));
        const QStringList lines = code.split(u'\n');
        int first = s.line - 1;
        for (; first > 0 && first > s.line - 6; --first) {
            const QString before = lines[first - 1].trimmed();
            if (before.isEmpty() || before.endsWith(u';') || before.endsWith(u'{') || before.endsWith(u'}')) break;
        }
        QString statement;
        for (int i = first; i < lines.size() && i < s.line + 4; ++i) {
            statement += lines[i];
            if (i >= s.line - 1 && (lines[i].contains(u';') || lines[i].contains(u'{'))) break;
        }
        if (onDescriptor.match(statement).hasMatch()) continue;
        // flags handed to the writer's own opens, or made for them
        static const QRegularExpression flagsOnly(
            QStringLiteral("^(?:(?!QSaveFile|fopen|fstream|creat\\s*\\(|mk\\w*temp|QIODevice::|QFile::|QFileDevice::|"
                           "QTemporaryFile).)*$"));
        static const QRegularExpression rawOpen(QStringLiteral("(^|[^\\w:]|::)open(at)?\\s*\\("));
        static const QRegularExpression writerOpen(
            QStringLiteral("rtl::(OpenShared|OpenOrCreateShared|OpenAppend|CreateNewFile)\\s*\\("));
        if (flagsOnly.match(statement).hasMatch() &&
            (!rawOpen.match(statement).hasMatch() || writerOpen.match(statement).hasMatch()))
            continue;
        // an in-memory buffer: the receiver is declared a QBuffer in the file
        const QRegularExpression receiver(QStringLiteral("(\\w+)\\s*(\\.|->)\\s*open\\s*\\("));
        const auto r = receiver.match(s.text);
        if (r.hasMatch() &&
            QRegularExpression(QStringLiteral("QBuffer\\s*[&*]?\\s*%1\\b").arg(r.captured(1))).match(code).hasMatch())
            continue;
        bool isKnown = false;
        for (const auto& k : known)
            if (s.file == QLatin1String(k.file) && s.text.contains(QString::fromUtf8(k.text))) {
                isKnown = true;
                usedKnown << QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text);
            }
        const QString where = QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
        if (!isKnown && !outside.contains(where)) outside << where;
    }
    // a raw open whose flags are not in its call (a variable) may write
    static const QRegularExpression rawCall(QStringLiteral("(?<![\\w:>])::open(at)?\\s*\\("));
    static const QRegularExpression literalFlags(QStringLiteral("\\bO_(RDONLY|WRONLY|RDWR)\\b"));
    for (const Site& s : sitesOf(rawCall)) {
        if (owners.match(s.file).hasMatch()) continue;
        const QStringList lines = codeOnly(readText(s.file)).split(u'\n');
        QString call;
        for (int i = s.line - 1; i < lines.size() && i < s.line + 4; ++i) {
            call += lines[i];
            if (lines[i].contains(u';') || lines[i].contains(u'{')) break;
        }
        if (!literalFlags.match(call).hasMatch())
            outside << QStringLiteral("%1:%2: %3 (flags not in the call)").arg(s.file).arg(s.line).arg(s.text);
    }
    EXPECT_TRUE(outside.isEmpty()) << "opens for writing outside the writer (rtl/FileWrite.h):\n"
                                   << outside.join(u'\n').toStdString();
    for (const auto& k : known)
        EXPECT_TRUE(usedKnown.contains(QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text)))
            << "a known open that is gone: " << k.file << " " << k.text;
}

// Every open of a file for reading by name: a Qt file opened for reading,
// open(2) for reading. They go through the reader (rtl::OpenForReading,
// rtl::TReadFile, rtl::ReadFileWhole), which in a folder another user may
// write, or below one, goes through no link and opens nothing but a regular
// file: a pipe a member puts at a statement's name never holds a run, and a
// link he plants never takes a private file where he can read it. A raw
// open of a folder (O_DIRECTORY, O_PATH) is no read of a file.
TEST(TreeRules, EveryReadByNameGoesThroughTheReader) {
    const QRegularExpression read(QStringLiteral(
        "(\\w+)\\s*(?:\\.|->)\\s*open\\s*\\(\\s*(?:QIODevice|QFile|QFileDevice)::ReadOnly\\b|"
        "(?<![\\w:>])::open(at2?)?\\s*\\("));
    const QRegularExpression owners(QStringLiteral("^(platform/rtl/src/FileWrite\\.cpp|server/)"));
    // Known reads by name, each with its reason.
    const struct {
        const char* file;
        const char* text;
        const char* why;
    } known[] = {
        {"platform/rtl/src/CodeTrust.cpp", "::open(native.constData(), O_RDONLY",
         "the trust check's own reader: a file of code is read only from a way no one else may write"},
        {"platform/rtl/src/Display.cpp", "::open(file.constData(), O_RDONLY",
         "the display's authority file of the user's own home"},
        {"platform/rtl/src/CodeTrust.cpp", "cache.open(QIODevice::ReadOnly)",
         "the system's library cache, root's own file in a root folder"},
    };
    QStringList outside, usedKnown;
    for (const Site& s : sitesOf(read)) {
        if (owners.match(s.file).hasMatch()) continue;
        const QString code = codeOnly(readText(s.file));
        const QStringList lines = code.split(u'\n');
        QString statement;
        for (int i = s.line - 1; i < lines.size() && i < s.line + 4; ++i) {
            statement += lines[i];
            if (lines[i].contains(u';') || lines[i].contains(u'{')) break;
        }
        static const QRegularExpression rawOpen(QStringLiteral("(?<![\\w:>])::open(at2?)?\\s*\\("));
        if (rawOpen.match(s.text).hasMatch()) {
            // a folder, or a write (the writer's test lists those)
            static const QRegularExpression notARead(QStringLiteral("\\bO_(DIRECTORY|PATH|WRONLY|RDWR)\\b"));
            if (notARead.match(statement).hasMatch()) continue;
        } else {
            // a Qt file: only a QFile declared in the file or its header
            // reads by name (a buffer, the reader's TReadFile, a device
            // opened on a descriptor do not)
            // (the nearest declaration of the receiver before the open)
            const QString receiver = QRegularExpression(QStringLiteral("(\\w+)\\s*(?:\\.|->)\\s*open")).match(s.text).captured(1);
            const QRegularExpression declaration(
                QStringLiteral("\\b((?:rtl::)?TReadFile|QFile|QSaveFile|QTemporaryFile|QBuffer|QIODevice|QFileDevice)\\s*[&*]?\\s*%1\\b")
                    .arg(receiver));
            const qsizetype siteAt = lines.mid(0, s.line - 1).join(u'\n').size();
            QString type;
            for (auto m = declaration.globalMatch(code); m.hasNext();)
                if (const auto d = m.next(); d.capturedStart() < siteAt) type = d.captured(1);
            if (type.isEmpty()) {
                QString header = s.file;
                header.replace(QRegularExpression(QStringLiteral("\\.cpp$")), QStringLiteral(".h"));
                type = declaration.match(codeOnly(readText(header))).captured(1);
            }
            if (type != QLatin1String("QFile") && type != QLatin1String("QSaveFile") &&
                type != QLatin1String("QTemporaryFile"))
                continue;
        }
        bool isKnown = false;
        for (const auto& k : known)
            if (s.file == QLatin1String(k.file) && statement.contains(QString::fromUtf8(k.text))) {
                isKnown = true;
                usedKnown << QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text);
            }
        const QString where = QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
        if (!isKnown && !outside.contains(where)) outside << where;
    }
    // A library given a name to read opens it as it stands (a pipe waits,
    // a link is followed): libzip reads a file put into an archive through
    // a source that opens it with the reader.
    static const QRegularExpression libraryRead(QStringLiteral("\\bzip_source_file(_create)?\\s*\\("));
    for (const Site& s : sitesOf(libraryRead))
        outside << QStringLiteral("%1:%2: %3 (a library reads the name)").arg(s.file).arg(s.line).arg(s.text);
    EXPECT_TRUE(outside.isEmpty()) << "opens for reading outside the reader (rtl/FileWrite.h):\n"
                                   << outside.join(u'\n').toStdString();
    for (const auto& k : known)
        EXPECT_TRUE(usedKnown.contains(QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text)))
            << "a known read that is gone: " << k.file << " " << k.text;
}

// Every removal and rename of a name: Qt's file and folder calls, the C and
// POSIX calls, std::filesystem's. They go through the writer's
// RemoveFileName, RemoveFolderName, RenameOver and MoveFileNoReplace, which
// look at the entry and change it relative to the same open folder; one by
// name elsewhere checks one folder and changes another when a member swaps
// a folder on the way for a link meanwhile.
TEST(TreeRules, EveryRemovalAndRenameByNameGoesThroughTheWriter) {
    const QRegularExpression change(QStringLiteral(
        "QFile::(rename|remove|moveToTrash)\\s*\\(|std::filesystem::(rename|remove|remove_all)\\b|"
        "QDir\\s*\\([^;]*?\\)\\s*\\.\\s*(remove|rename|rmdir|removeRecursively)\\s*\\(|"
        "(?<![\\w.>:])(?:::)?(rename|unlink|rmdir|remove|unlinkat|renameat2?|linkat)\\s*\\(|"
        "(\\w+)\\s*(?:\\.|->)\\s*(remove|rename|rmdir|removeRecursively|moveToTrash)\\s*\\("));
    const QRegularExpression owners(QStringLiteral("^(platform/rtl/src/FileWrite\\.cpp|server/)"));
    // Known changes by name, each with its reason.
    const struct {
        const char* file;
        const char* text;
        const char* why;
    } known[] = {
        {"platform/registry/Registry.cpp", "::unlink(tmp.constData())", "the settings store, in the user's own folder"},
        {"platform/registry/Registry.cpp", "::rename(tmp.constData(), native_.constData())", "the settings store, in the user's own folder"},
    };
    QStringList outside, usedKnown;
    for (const Site& s : sitesOf(change)) {
        if (owners.match(s.file).hasMatch()) continue;
        // a member call: only on a receiver declared a file, a folder or a
        // temporary one of them (a string's or a list's remove is no file's)
        static const QRegularExpression member(
            QStringLiteral("(\\w+)\\s*(?:\\.|->)\\s*(remove|rename|rmdir|removeRecursively|moveToTrash)\\s*\\("));
        static const QRegularExpression qualified(QStringLiteral("QFile::|QDir\\s*\\(|std::filesystem::|(?<![\\w.>:])(?:::)?(rename|unlink|rmdir|remove|unlinkat|renameat2?|linkat)\\s*\\("));
        const auto m = member.match(s.text);
        if (m.hasMatch() && !qualified.match(s.text).hasMatch()) {
            // declared in the file or in its header
            QString header = s.file;
            header.replace(QRegularExpression(QStringLiteral("\\.cpp$")), QStringLiteral(".h"));
            const QString code = codeOnly(readText(s.file)) + codeOnly(readText(header));
            if (!QRegularExpression(QStringLiteral("\\b(QFile|QDir|QTemporaryFile|QTemporaryDir|QSaveFile)\\s*[&*]?\\s*%1\\b")
                                        .arg(m.captured(1)))
                     .match(code)
                     .hasMatch())
                continue;
        }
        bool isKnown = false;
        for (const auto& k : known)
            if (s.file == QLatin1String(k.file) && s.text.contains(QString::fromUtf8(k.text))) {
                isKnown = true;
                usedKnown << QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text);
            }
        const QString where = QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
        if (!isKnown && !outside.contains(where)) outside << where;
    }
    EXPECT_TRUE(outside.isEmpty()) << "removals and renames by name outside the writer (rtl/FileWrite.h):\n"
                                   << outside.join(u'\n').toStdString();
    for (const auto& k : known)
        EXPECT_TRUE(usedKnown.contains(QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text)))
            << "a known change that is gone: " << k.file << " " << k.text;
}

// Every folder made by name: Qt's, the C and POSIX calls, std::filesystem's.
// They go through the writer's MakeFolder, which makes each folder in its
// parent held open and goes through no link another member planted on the
// way; a mkdir by name makes the folder wherever such a link points.
TEST(TreeRules, EveryFolderMadeByNameGoesThroughTheWriter) {
    const QRegularExpression make(QStringLiteral(
        "std::filesystem::create_director(y|ies)\\b|\\.\\s*(mkdir|mkpath)\\s*\\(|"
        "(?<![\\w.>:])(?:::)?(mkdir|mkdirat)\\s*\\("));
    const QRegularExpression owners(QStringLiteral("^(platform/rtl/src/FileWrite\\.cpp|server/)"));
    // Known folders made by name, each with its reason.
    const struct {
        const char* file;
        const char* text;
        const char* why;
    } known[] = {
        {"platform/uikit/SingleInstance.cpp", "QDir().mkpath(QFileInfo(dir).path())", "the user's own runtime folder"},
        {"platform/uikit/SingleInstance.cpp", "::mkdir(path.constData(), 0700)", "a private folder, taken only when opened as the user's own with no link"},
        {"QimLib/QueryCachMD5.cpp", "::mkdir(path.constData(), 0700)", "a private folder, taken only when it is the user's own with no link"},
        {"support/Un_Tools.cpp", "QDir().mkpath(data)", "the program's folder in the user's home"},
    };
    QStringList outside, usedKnown;
    for (const Site& s : sitesOf(make)) {
        if (owners.match(s.file).hasMatch()) continue;
        bool isKnown = false;
        for (const auto& k : known)
            if (s.file == QLatin1String(k.file) && s.text.contains(QString::fromUtf8(k.text))) {
                isKnown = true;
                usedKnown << QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text);
            }
        if (!isKnown) outside << QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
    }
    EXPECT_TRUE(outside.isEmpty()) << "folders made by name outside the writer (rtl/FileWrite.h):\n"
                                   << outside.join(u'\n').toStdString();
    for (const auto& k : known)
        EXPECT_TRUE(usedKnown.contains(QString::fromUtf8(k.file) + u' ' + QString::fromUtf8(k.text)))
            << "a known folder made that is gone: " << k.file << " " << k.text;
}

// A file that a library writes by itself (a database file of the client's
// own: local tables, an import's file) gets its name from the writer's
// FileForLibraryWrite, which refuses a link planted on the way or at the
// name; the database library is told not to follow one put at the name
// meanwhile. libzip is given no name at all: the archive is read through the
// reader and written back by the writer. A database of SQLite's is opened
// only by localdb::THeldDatabase, which in a way another user may write
// gives the name through the folder held open and holds the journal to the
// writer's rule; the server's through its layer of shared files, which
// checks every file the engine opens for it.
TEST(TreeRules, EveryFileALibraryWritesIsNamedByTheWriter) {
    const QRegularExpression open(QStringLiteral("\\bsqlite3_open(_v2)?\\s*\\(|\\bzip_open\\s*\\("));
    const QRegularExpression fromWriter(
        QStringLiteral("(\\w+)\\s*=\\s*rtl::FileForLibraryWrite\\s*\\(\\s*\\w+\\s*,\\s*&(\\w+)\\s*\\)"));
    QStringList outside;
    int sites = 0;
    for (const Site& s : sitesOf(open)) {
        ++sites;
        // libzip opens no archive by name at all: an archive is read through
        // the reader and handed over as a descriptor or in memory
        // (zip_fdopen, zip_open_from_source), and the writer writes it back
        if (s.text.contains(QLatin1String("zip_open("))) {
            outside << QStringLiteral("%1:%2: %3 (libzip opens the archive by name)").arg(s.file).arg(s.line).arg(s.text);
            continue;
        }
        // The server's database: every file the engine opens for it goes
        // through the layer of shared files (sharedFilesVfs), given the name
        // through the folder held open; the rest of the server opens only
        // databases in memory.
        if (s.file.startsWith(QLatin1String("server/"))) {
            const QString code = codeOnly(readText(s.file));
            const QStringList lines = code.split(u'\n');
            QString statement;
            for (int i = s.line - 1; i < lines.size() && i < s.line + 4; ++i) {
                statement += lines[i];
                if (lines[i].contains(u';') || lines[i].contains(u'{')) break;
            }
            const bool inMemory = statement.contains(QLatin1String("SQLITE_OPEN_MEMORY"));
            const bool layered = statement.contains(QLatin1String("sharedFilesVfs()"));
            const bool held = s.file != QLatin1String("server/StandInServer.cpp") ||
                              (statement.contains(QLatin1String("held ? m_name->Path().constData()")) &&
                               code.contains(QLatin1String("m_name = std::make_unique<rtl::TLibraryWriteName>(file)")));
            if (!inMemory && !(layered && held))
                outside << QStringLiteral("%1:%2: %3 (not through the layer of shared files)").arg(s.file).arg(s.line).arg(s.text);
            continue;
        }
        const QString code = codeOnly(readText(s.file));
        const QStringList lines = code.split(u'\n');
        QString statement;
        for (int i = s.line - 1; i < lines.size() && i < s.line + 3; ++i) {
            statement += lines[i];
            if (lines[i].contains(u';') || lines[i].contains(u'{')) break;
        }
        // the name the writer gave last before the open, not made anew since
        const qsizetype siteAt = lines.mid(0, s.line - 1).join(u'\n').size();
        QRegularExpressionMatch named;
        for (auto m = fromWriter.globalMatch(code); m.hasNext();) {
            const auto candidate = m.next();
            if (candidate.capturedStart() < siteAt) named = candidate;
        }
        if (named.hasMatch() &&
            (s.line - int(code.left(named.capturedStart()).count(u'\n')) > 30 ||
             QRegularExpression(QStringLiteral("\\b%1\\s*=[^=]").arg(named.captured(1)))
                 .match(code.mid(named.capturedEnd(), siteAt - named.capturedEnd()))
                 .hasMatch()))
            named = QRegularExpressionMatch();
        // A database of SQLite's is opened only by the held database, which
        // gives the library the name through the folder held open and keeps
        // the library's own files (the journal) to the writer's rule.
        if (statement.contains(QLatin1String("sqlite3_open"))) {
            const bool ok = s.file == QLatin1String("platform/localdb/HeldDatabase.cpp") &&
                            statement.contains(QLatin1String("sqlite3_open_v2(path.constData()")) &&
                            code.contains(QLatin1String("shared ? FName->Path() : rtl::FileForLibraryWrite(fileName, &noFollow)")) &&
                            code.contains(QLatin1String("vfs = heldVfs()"));
            if (!ok) outside << QStringLiteral("%1:%2: %3 (not through localdb::THeldDatabase)").arg(s.file).arg(s.line).arg(s.text);
            continue;
        }
        // and its no-follow answer in the flags
        const bool ok = named.hasMatch() &&
                        QRegularExpression(QStringLiteral("(sqlite3_open_v2|zip_open)\\s*\\(\\s*%1\\.constData\\(\\)").arg(named.captured(1)))
                            .match(statement)
                            .hasMatch() &&
                        (statement.contains(QLatin1String("zip_open")) ||
                         code.contains(QStringLiteral("%1 ? SQLITE_OPEN_NOFOLLOW").arg(named.captured(2))));
        if (!ok) outside << QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
    }
    EXPECT_GT(sites, 0) << "the scan found no such open at all";
    EXPECT_TRUE(outside.isEmpty()) << "files a library writes, opened by a name the writer did not give:\n"
                                   << outside.join(u'\n').toStdString();
}

// Code runs only from files that the trust check passed. Each reader of a
// file of code reads it through rtl::ReadCodeFile (or asks
// CheckCodeFileTrusted / CodeFileDistrust first); the files that load code
// open nothing of their own for reading, and the engine's code is set from
// no file but through them.
TEST(TreeRules, EveryRoadThatRunsCodeAsksTheTrustCheck) {
    // the places that take code from a file, and the function each does it in
    const struct {
        const char* file;
        const char* function;
    } loaders[] = {
        {"scripthost/Fm_Compiler.cpp", "bool fsScriptLoadFromFile("},
        {"platform/script/fsCompile.cpp", "IncludeReader inc ="},
        {"platform/script/fsCompile.cpp", "auto getUnit ="},
        {"scripthost/Fm_CompilerIde.cpp", "void TFmCompiler::fsScriptGetUnit("},
        {"scripthost/Fm_CompilerIde.cpp", "void TFmCompiler::loadCompiled("},
        {"support/Un_FsScriptRtti.cpp", "void load("},
        {"platform/script/tools/fsrun.cpp", nullptr},
        {"platform/uikit/FormReader.cpp", "void LoadFormFile("},
        {"platform/xmldom/XmlXslt.cpp", "Result run("},
        {"config/Form_ConfigEditorExch.cpp", "bool TConfigEditorExchForm::loadAndCall("},
        {"exchange/shell/Un_QimExchange.cpp", nullptr},
        {"exchange/engine/Fm_CustomRun.cpp", nullptr},
        {"exchange/windows/Fm_PlatPorArhiv.cpp", nullptr},
    };
    const QRegularExpression asks(QStringLiteral("\\b(ReadCodeFile|CheckCodeFileTrusted|CodeFileDistrust)\\s*\\("));
    for (const auto& l : loaders) {
        SCOPED_TRACE(l.file);
        const QString code = codeOnly(readText(QString::fromLatin1(l.file)));
        ASSERT_FALSE(code.isEmpty());
        QString body = code;
        if (l.function) {
            const qsizetype at = code.indexOf(QString::fromLatin1(l.function));
            ASSERT_GE(at, 0) << l.function;
            // the function's body: from its first brace to the matching one
            qsizetype i = code.indexOf(u'{', at), depth = 0, end = i;
            for (; end < code.size(); ++end) {
                if (code[end] == u'{') ++depth;
                if (code[end] == u'}' && --depth == 0) break;
            }
            body = code.mid(at, end - at);
        }
        EXPECT_TRUE(asks.match(body).hasMatch()) << (l.function ? l.function : "the file") << " runs unchecked code";
        // a reader of its own in a loader bypasses the check
        EXPECT_FALSE(QRegularExpression(QStringLiteral("\\b(QIODevice|QFile|QFileDevice)::ReadOnly|\\breadAll\\s*\\(|O_RDONLY")).match(body).hasMatch())
            << (l.function ? l.function : "the file") << " reads a file of its own";
    }
    // Whoever hands the engine code (a module's bytes, a form's text) has
    // read it through the check within the lines before: the engine's own
    // definitions and the two hand-overs from a checked reader excepted.
    const QRegularExpression entry(QStringLiteral("\\bSetILCode\\s*\\(|\\bLoadFormText\\s*\\("));
    const struct {
        const char* file;
        const char* text;
        const char* why;
    } passed[] = {
        {"platform/script/fsScript.h", "SetILCode", "the engine's declaration"},
        {"platform/script/fsCompile.cpp", "bool TfsScript::SetILCode", "the engine's definition"},
        {"platform/script/fsCompile.cpp", "if (!SetILCode(b))", "the engine's definition"},
        {"platform/uikit/FormReader.h", "void LoadFormText", "the declaration"},
        {"platform/uikit/FormReader.cpp", "void LoadFormText", "the definition"},
        {"scripthost/Fm_Compiler.cpp", "SetILCode(st.Stream)", "the bytes fsScriptLoadFromFile read through the check"},
    };
    QStringList outside;
    for (const Site& s : sitesOf(entry)) {
        bool ok = false;
        for (const auto& p : passed)
            ok |= s.file == QLatin1String(p.file) && s.text.contains(QString::fromUtf8(p.text));
        if (ok) continue;
        const QStringList lines = codeOnly(readText(s.file)).split(u'\n');
        const QString before = lines.mid(std::max(0, s.line - 40), std::min(s.line, 40)).join(u'\n');
        if (!asks.match(before).hasMatch()) outside << QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
    }
    EXPECT_TRUE(outside.isEmpty()) << "code handed to the engine without the trust check:\n"
                                   << outside.join(u'\n').toStdString();
}

// Loading a library runs its code: every load goes through
// rtl::OpenCodeLibrary, which asks the trust check first. Anywhere else a
// dlopen may only ask whether a library is loaded already (RTLD_NOLOAD);
// Qt's loaders are not used at all.
TEST(TreeRules, EveryLibraryLoadAsksTheTrustCheck) {
    const QString home = QStringLiteral("platform/rtl/src/CodeTrust.cpp");
    const QRegularExpression load(QStringLiteral("\\b(dlopen|dlmopen|QLibrary|QPluginLoader)\\b"));
    int loads = 0;
    QStringList outside;
    for (const Site& s : sitesOf(load)) {
        const QString code = codeOnly(readText(s.file));
        if (s.file == home) {
            ++loads;
            continue;
        }
        // the whole call: from the name to its closing parenthesis
        const QStringList lines = code.split(u'\n');
        const QString from = lines.mid(s.line - 1, 6).join(u'\n');
        const qsizetype open = from.indexOf(u'(', from.indexOf(load));
        qsizetype end = open, depth = 0;
        for (; open >= 0 && end < from.size(); ++end) {
            if (from[end] == u'(') ++depth;
            if (from[end] == u')' && --depth == 0) break;
        }
        const QString call = open >= 0 ? from.mid(open, end - open) : QString();
        if (s.text.startsWith(QStringLiteral("#include"))) continue;
        if (s.text.contains(QStringLiteral("dlopen")) && call.contains(QStringLiteral("RTLD_NOLOAD"))) {
            continue;
        }
        outside << QStringLiteral("%1:%2: %3").arg(s.file).arg(s.line).arg(s.text);
    }
    EXPECT_GT(loads, 0) << "the trust check's loader was not found";
    EXPECT_TRUE(codeOnly(readText(home)).contains(QStringLiteral("CodeFileDistrust(path")));
    EXPECT_TRUE(outside.isEmpty()) << "libraries loaded without the trust check:\n" << outside.join(u'\n').toStdString();
    // the callers that load a library of their own name it through the check
    for (const char* file : {"platform/olecom/OleCom.cpp", "spell/SpellDictionary.cpp", "support/Un_Tools.cpp",
                             "platform/script/tools/fsrun.cpp"})
        EXPECT_TRUE(codeOnly(readText(QString::fromLatin1(file))).contains(QStringLiteral("OpenCodeLibrary(")))
            << file;
}

// No program or library of the build has an empty element in its run path:
// the loader reads one as the current folder, so a library planted in the
// folder a program is started from would be loaded.
TEST(TreeRules, NoRunPathHasAnEmptyElement) {
    const QDir bin(QStringLiteral(QIM_BIN_DIR));
    int looked = 0;
    QStringList empty;
    for (const QFileInfo& f : bin.entryInfoList(QDir::Files | QDir::Executable)) {
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != "\x7f" "ELF") continue;
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), f.filePath()});
        ASSERT_TRUE(readelf.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(readelf.readAllStandardOutput());
        ++looked;
        static const QRegularExpression path(QStringLiteral("\\((?:RUNPATH|RPATH)\\)\\s+Library r(?:un)?path: \\[(.*)\\]"));
        for (auto m = path.globalMatch(out); m.hasNext();) {
            const QString value = m.next().captured(1);
            if (value.split(u':').contains(QString())) empty << f.fileName() + QStringLiteral(": ") + value;
        }
    }
    EXPECT_GT(looked, 10);
    EXPECT_TRUE(empty.isEmpty()) << empty.join(u'\n').toStdString();
}

// Every test case that switches to another user carries the marker by which
// the install check runs it again with the clone closed to other users: an
// unmarked one is found here, before the check would stop on it.
TEST(TreeRules, EveryCaseThatSwitchesUserIsMarked) {
    QStringList sources;
    QDirIterator it(kSource, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    static const QRegularExpression inTests(QStringLiteral("^(?!build[^/]*/|\\.git/).*/tests/[^/]*\\.cpp$"));
    while (it.hasNext()) {
        const QString file = it.next();
        if (inTests.match(QDir(kSource).relativeFilePath(file)).hasMatch()) sources << file;
    }
    sources.sort();
    ASSERT_GT(sources.size(), 20);
    QProcess awk;
    awk.start(QStringLiteral("awk"), QStringList{QStringLiteral("-f"), kSource + QStringLiteral("/scripts/other-user-cases.awk")} + sources);
    ASSERT_TRUE(awk.waitForFinished(120000));
    ASSERT_EQ(awk.exitCode(), 0) << awk.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(awk.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_GT(lines.size(), 5) << "the marked cases were not found";
    QStringList unmarked;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("unmarked "))) unmarked << line;
    EXPECT_TRUE(unmarked.isEmpty()) << unmarked.join(u'\n').toStdString();
}

} // namespace
