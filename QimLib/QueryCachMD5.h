// A cache of text values keyed by the MD5 digest of a request text. Entries
// live in one cache file; the index is a move-to-front list in memory. A hit
// also compares the stored key text, so a digest collision is a miss.
#pragma once

#include "QimLib/md5.h"

#include <QFile>
#include <QString>
#include <memory>
#include <vector>

namespace qimlib {

// The per-user private folder of cache and spill files: "<temp>/QimExchange-<uid>",
// created with mode 0700; an existing entry that is not a directory owned by
// the user with mode 0700 (a symlink, another owner, wider rights) is refused
// with rtl::EInOutError.
QString PrivateTempFolder();
// Creates a new file in that folder exclusively (O_CREAT|O_EXCL, mode 0600)
// whose name ends with suffix; returns its full name.
QString CreatePrivateTempFile(const QString& suffix);

class TCachMD5 {
public:
    explicit TCachMD5(const QString& fileName = QString());
    ~TCachMD5();
    TCachMD5(const TCachMD5&) = delete;
    TCachMD5& operator=(const TCachMD5&) = delete;

    void Clear(); // closes and deletes the file, frees the entries
    QString GetFileName() const { return FFileName; }
    void SetFileName(const QString& name);
    void DoEraseFile();

    void SetText(const QString& key);
    bool Exists();
    QString GetValue();
    void SetValue(const QString& value);

    int Count() const;
    // The entries' digests in list order, the head first (for checks).
    std::vector<TMD5Digest> Digests() const;

private:
    struct Entry {
        TMD5Digest digest;
        qint64 keyOffset;
        quint32 keyLength;
        qint64 valueOffset;
        quint32 valueLength;
        std::unique_ptr<Entry> next;
    };
    bool keyMatches(const Entry& e);
    void takeName(const QString& name);

    std::unique_ptr<Entry> FHead;
    std::unique_ptr<QFile> FFile;
    QString FFileName;
    bool FOwnFile = false; // the name came from CreatePrivateTempFile
    QByteArray FKey;       // UTF-8 of the key text
    TMD5Digest FDigest{};
    Entry* FCurrent = nullptr;
};

} // namespace qimlib
