#pragma once
// Version record of a binary, read by the support library's file-version
// reader. A binary carries one record: the line "QIMVERSIONINFO1", then
// "Key=Value" lines (CompanyName, FileDescription, FileVersion, InternalName,
// LegalCopyright, OriginalFileName, ProductName, ProductVersion, Comments,
// and Translation as 8 hex digits such as 041904E3), then an empty line.
// Put one QIM_VERSION_INFO in one source file of the binary:
//   QIM_VERSION_INFO(qimcdsVersionInfo, "ProductVersion=7.1\nTranslation=041904E3\n")

#define QIM_VERSION_INFO(id, body)                                                                                     \
    extern "C" __attribute__((used, visibility("default"))) const char id[] = "QIMVERSIONINFO1\n" body "\n";
