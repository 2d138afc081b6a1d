// The small library of the plan-exchange scripts: file listing and unique
// file names, planning terms of a year from the server, a CSV reader that
// copes with quoted fields spanning lines, recognition of three server
// errors, a GUID, and Base64 conversions of files.
#pragma once

#include "rtl/DateUtils.h"
#include "xmldom/XmlDom.h"

#include <QString>

#include <memory>
#include <vector>

namespace rtl {
class TStringList;
}

namespace worga {

// A planning term.
struct TTermRec {
    QString Caption;
    rtl::TDateTime Start = 0;
    int Term = 0;
    int Term_Kind = 0;
    bool Utilize = false;
};
using TTermList = std::vector<std::unique_ptr<TTermRec>>;

enum TSpecialServerExceptionTypes {
    sseUnknown,
    sseRefValueNotExists,
    sseNameFieldsValuesNotExists,
    sseRecordAlreadyExists
};

// The entries of a folder (not the sub-folders) as folder + name, in the
// file system's order, as comma text.
QString GetFiles(const QString& SourceDir);
QString BoolTo01Str(bool B);
// The name itself when no such file exists, else folder + base name + n +
// extension for the first n = 1, 2, ... that does not exist.
QString GetUniqueFileName(const QString& AFileName);
// Appends the terms of that kind starting in that year (the session's
// budget) to List; returns how many were appended.
int GetTermsByYear(int TermKind, int Year, TTermList& List);
// Reads one CSV record starting at line SrcIndex of SourceList into List
// (one field per line); returns the number of lines used beyond the first.
int LoadCSV(const rtl::TStringList& SourceList, rtl::TStringList& List, int SrcIndex, QChar QuoteChar, QChar Delimiter);
// Rewrites CSVSourceList so that every record holds one line (its fields as
// comma text); DeltaList gets "k=total" after every record k while the
// running total of extra lines is above 0.
void CorrectCSVList(rtl::TStringList& CSVSourceList, QChar QuoteChar, QChar Delimiter, rtl::TStringList* DeltaList);
// A new GUID with braces and upper-case digits.
QString CreateGUID();
// Kinds 3020, 3048, 3054 from the first four characters of ErrorMsg; for
// them ErrorXML becomes the root element of the rest of the text (a null
// node and sseUnknown when that is not XML). Other texts leave ErrorXML alone.
TSpecialServerExceptionTypes ProcessSpecialServerException(const QString& ErrorMsg, xmldom::Node& ErrorXML);
// The Base64 text of a file's bytes; the file is only read.
QString EncodeFileToBase64(const QString& FileName);
// Creates or empties the file and writes the decoded bytes.
void DecodeBase64ToFile(const QString& FileName, const QString& Base64String);

} // namespace worga
