// The treasury state of the script functions: one schema and one data object
// for the whole process, with the operations the script function library
// forwards to (loading, conversion to XML, validation, the last error text).
//
// Expected failures (a missing file, nothing loaded, an unknown command) are
// reported without raising: through the result and GetErrorTextRTTI. Other
// failures are raised with their location.
#pragma once

#include "FK_Definition.h"
#include "xmldom/XmlDom.h"

#include <QString>

namespace qimlib {

struct TFKScriptState {
    TSourceFile* Schema = nullptr; // vFKFileShema
    TFKFileData* Data = nullptr;   // vFKFileData
    QString SchemaName;            // vFKFileShemaName
    QString DataName;              // vFKFileDataName
    bool SchemaLoaded = false;     // vFKFileShemaLoaded
    bool DataLoaded = false;       // vFKFileDataLoaded
    QString ErrorText;             // vErrorTextRTTI
};

// The state (made on first use).
TFKScriptState& FKScriptState();
// Frees the schema and the data and empties the names and the error text.
void FKScriptStateFree();

bool DoLoadFKFileExRTTI(const QString& fileName);
// text: the file's text (its characters are the file's single-byte code page).
bool DoLoadTextFKFileExRTTI(const QString& fileName, const QString& text);
// xml: the document, or none (null handle) for a script's Null.
bool DoLoadXmlFKFileExRTTI(const QString& fileName, const xmldom::Document& xml, bool saveTo);
// The data's XML form ("FORMAT"), or a null document.
xmldom::Document DoLoadFKFileExToXmlRTTI(const QString& fileName);
void DoClearFileFKDataRTTI();
bool DoLoadFKSchemaExToXmlRTTI(const QString& fileName);
void DoClearDataRTTI(const QString& cmd);
xmldom::Document DoLoadFKFileToXmlRTTI(const QString& fileNameFK, const QString& fileNameSchema);
// The rendered error report, or empty text (valid data, or see GetErrorTextRTTI).
QString DoValidateFKFileExRTTI(const QString& fileNameXSLT);
QString DoValidateFileFKbySchemaRTTI(const QString& fileNameFK, const QString& fileNameSchema,
                                     const QString& fileNameXSLT);
QString GetErrorTextRTTI();

} // namespace qimlib
