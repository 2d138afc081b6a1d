#pragma once
// Version information of our own binaries. A binary carries one record: the
// line "QIMVERSIONINFO1", then "Key=Value" lines, then an empty line, as a
// string constant kept in the file (QIM_VERSION_INFO below writes one).

#include <QString>

// Embeds a version record into the binary that compiles it. body: "Key=Value\n" lines.
#define QIM_VERSION_INFO(id, body) \
  extern "C" __attribute__((used, visibility("default"))) const char id[] = "QIMVERSIONINFO1\n" body "\n";

namespace zembo {

class TFileInfo {
 public:
  // Reads the record of fileName. Throws rtl::EFOpenError "File not found: " + name,
  // rtl::EStreamError "Invalid version info record in file " + name, or
  // "Invalid language info in file " + name when the translation is shorter than 8 digits.
  explicit TFileInfo(const QString &fileName);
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
  QString Translation;  // language and code page, 8 hex digits (041904E3)
  QString Comments;
};

}  // namespace zembo
