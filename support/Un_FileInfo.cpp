/*
 * Finds the text record embedded in a binary by searching the file's raw bytes for a marker, then
 * copies its key=value lines into plain members. The constructor does it all in one pass and
 * throws on failure, so an object that exists holds a parsed record.
 */
#include "support/Un_FileInfo.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "rtl/Exception.h"

QIM_VERSION_INFO(qimZembo70VersionInfo,
                 "CompanyName=\nFileDescription=Client support library\nFileVersion=2.52.0.8\n"
                 "InternalName=Zembo70\nOriginalFileName=libZembo70.so\nProductName=QimExchange\n"
                 "ProductVersion=2.52.0.8\nTranslation=041904E3\n")

namespace zembo {

TFileInfo::TFileInfo(const QString& fileName) {
    ClearAll();
    rtl::TReadFile f(fileName);
    // open alone would not settle it, so isFile also turns away directories.
    if (!QFileInfo(fileName).isFile() || !f.open(QIODevice::ReadOnly))
        throw rtl::EFOpenError(QStringLiteral("File not found: ") + fileName);
    const QByteArray data = f.readAll();
    // The marker is put together at run time so that this library's own code
    // does not carry it as a constant.
    QByteArray marker("QIMVERSION");
    marker += "INFO1\n";
    const qsizetype at = data.indexOf(marker);
    if (at < 0) throw rtl::EStreamError(QStringLiteral("Invalid version info record in file ") + fileName);
    const qsizetype start = at + marker.size();
    qsizetype end = data.indexOf("\n\n", start);
    const qsizetype nul = data.indexOf('\0', start);
    // The record ends at a blank line or at a NUL byte, whichever comes first; with neither, it
    // runs to the end of the file.
    if (end < 0 || (nul >= 0 && nul < end)) end = nul < 0 ? data.size() : nul;
    const QByteArray record = data.mid(start, end - start);
    QHash<QString, QString> values;
    for (const QByteArray& line : record.split('\n')) {
        const int eq = line.indexOf('=');
        // Splits at the first '=', so a value may contain more of them. Lines without a key are
        // skipped, and a repeated key keeps its last value.
        if (eq > 0) values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    InfoSize = static_cast<int>(record.size());
    Translation = values.value(QStringLiteral("Translation"));
    if (Translation.size() < 8) throw rtl::EStreamError(QStringLiteral("Invalid language info in file ") + fileName);
    // A key missing from the record reads "n/a", while one present without a value, such as
    // "CompanyName=", stays empty.
    auto get = [&](const char* key) {
        const auto it = values.constFind(QString::fromLatin1(key));
        return it == values.constEnd() ? QStringLiteral("n/a") : *it;
    };
    CompanyName = get("CompanyName");
    FileDescription = get("FileDescription");
    FileVersion = get("FileVersion");
    InternalName = get("InternalName");
    LegalCopyright = get("LegalCopyright");
    OriginalFileName = get("OriginalFileName");
    ProductName = get("ProductName");
    ProductVersion = get("ProductVersion");
    Comments = get("Comments");
}

void TFileInfo::ClearAll() {
    InfoSize = 0;
    FileVersion.clear();
    FileDescription.clear();
    InternalName.clear();
    OriginalFileName.clear();
    CompanyName.clear();
    ProductVersion.clear();
    ProductName.clear();
    LegalCopyright.clear();
    Translation.clear();
    Comments.clear();
}

} // namespace zembo
