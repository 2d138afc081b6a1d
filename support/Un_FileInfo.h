#pragma once
// Version information of our own binaries: the record that QIM_VERSION_INFO
// (uikit/VersionInfo.h) puts into a binary.

#include <QString>

#include "rtl/VersionInfo.h"

namespace zembo {

class TFileInfo {
public:
    // Reads the record of fileName. Throws rtl::EFOpenError "File not found: " + name,
    // rtl::EStreamError "Invalid version info record in file " + name, or
    // "Invalid language info in file " + name when the translation is shorter than 8 digits.
    explicit TFileInfo(const QString& fileName);
    void ClearAll();

    int InfoSize = 0;
    QString FileVersion;
    QString FileDescription;
    QString InternalName;
    QString OriginalFileName;
    QString CompanyName;
    QString ProductVersion;
    QString ProductName;
    QString LegalCopyright;
    QString Translation; // language and code page, 8 hex digits (041904E3)
    QString Comments;
};

} // namespace zembo
