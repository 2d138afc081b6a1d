/*
 * Keeps one schema and one data object for the process and runs the script operations over them. A
 * schema load empties the data, so the schema goes first, then data from a file, a text or XML,
 * then conversion or validation. Expected failures go through report(), which leaves the message
 * in ErrorText and gives False or an empty result. Other exceptions caught in the loading,
 * clearing and validation functions are raised again with the function's name. The SchemaLoaded
 * and DataLoaded flags decide whether validation may run.
 */
#include "FK_ScriptState.h"
#include "DM_XMLDocuments.h"
#include "rtl/Exception.h"

#include "rtl/CodePage.h"

#include <QBuffer>
#include <QFileInfo>

namespace qimlib {

namespace {

const QString kUnit = QStringLiteral("Un_FsQimRtti");

// A folder fails this test too, so it is reported as a missing file.
bool exists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QString missing(const QString& path) { return QStringLiteral("Файл %1 не найден или нет доступа.").arg(path); }

// The constant False lets a bool function end with "return report(...)"; functions with another
// result type call it and then return their own empty value.
bool report(const QString& text) {
    FKScriptState().ErrorText = text;
    return false;
}

// The reading errors from error `from` on, one a line, after the file's name; empty when none.
QString readingErrors(const QString& name, int from) {
    const TFKFileDataErrors* errors = FKScriptState().Data->Errors();
    // The parameter is a count taken before a read: with from = 2 and 5 errors now, those at
    // indexes 2 to 4 are listed, and with still 2 the result is empty, which callers take as a
    // whole read.
    if (errors->Count() <= from) return QString();
    QString text = QStringLiteral("Файл %1 прочитан с ошибками:").arg(name);
    for (int i = from; i < errors->Count(); ++i)
        text += QStringLiteral("\r\nСтрока %1: %2").arg(errors->GetItem(i)->Line).arg(errors->GetItem(i)->Text);
    return text;
}

} // namespace

TFKScriptState& FKScriptState() {
    static TFKScriptState s;
    // Schema and Data are made and freed together, so testing one pointer covers both. After
    // FKScriptStateFree the next call makes a fresh pair.
    if (!s.Schema) {
        s.Schema = new TSourceFile;
        s.Data = new TFKFileData(s.Schema);
    }
    return s;
}

void FKScriptStateFree() {
    TFKScriptState& s = FKScriptState();
    // The data object works over the schema and its records point to schema sections, so it goes
    // before the schema. Pointers to either object kept by a caller are dangling afterwards.
    delete s.Data;
    s.Data = nullptr;
    s.DataName.clear();
    delete s.Schema;
    s.Schema = nullptr;
    s.SchemaName.clear();
    s.SchemaLoaded = false;
    s.DataLoaded = false;
    s.ErrorText.clear();
}

bool DoLoadFKFileExRTTI(const QString& fileName) {
    try {
        TFKScriptState& s = FKScriptState();
        // A missing file is refused before anything changes: the earlier data, their name and
        // DataLoaded stay as they were.
        if (!exists(fileName)) return report(missing(fileName));
        s.DataName = fileName;
        s.Data->Clear();
        // Reading errors stay in the data's error list and show in the validation report.
        s.Data->LoadFromFile(fileName);
        s.DataLoaded = true;
        s.ErrorText.clear();
        return true;
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoLoadFKFileExRTTI")); }
}

bool DoLoadTextFKFileExRTTI(const QString& fileName, const QString& text) {
    try {
        TFKScriptState& s = FKScriptState();
        if (text.isEmpty()) return report(QStringLiteral("ФК данные не указаны (пустая строка)"));
        // A character the file's code page lacks would be read as '?': nothing is loaded.
        if (const qsizetype bad = fkUnmappable(text); bad >= 0) {
            const qsizetype lineStart = text.lastIndexOf(u'\n', bad) + 1;
            const qsizetype line = QStringView(text).left(bad).count(u'\n') + 1;
            return report(QStringLiteral("Строка %1, позиция %2: символ %3 не представим в кодировке Windows-1251. "
                                         "Данные не загружены.")
                              .arg(line)
                              .arg(bad - lineStart + 1)
                              .arg(fkCharName(text, bad)));
        }
        s.DataName = fileName;
        QBuffer buf;
        // The bytes must be set before open, because QBuffer ignores setData while it is open.
        buf.setData(rtl::StringToCp1251(text));
        buf.open(QIODevice::ReadOnly);
        // The text is added to data that may already hold errors; the count taken here keeps those
        // out of this call's answer.
        const int before = s.Data->Errors()->Count();
        s.Data->LoadFromStream(&buf, QString(), fileName); // appended to what is loaded
        s.DataLoaded = true;
        // A text that did not read whole answers False; what it gave stays
        // loaded, and its errors show in the validation report.
        if (const QString errors = readingErrors(fileName, before); !errors.isEmpty()) return report(errors);
        s.ErrorText.clear();
        return true;
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoLoadTextFKFileExRTTI")); }
}

bool DoLoadXmlFKFileExRTTI(const QString& fileName, const xmldom::Document& xml, bool saveTo) {
    try {
        TFKScriptState& s = FKScriptState();
        if (xml.isNull()) return report(QStringLiteral("XML не указана"));
        // A document without a root (a text that did not parse) holds no data:
        // nothing is loaded, and no (empty) file replaces the target.
        if (xml.documentElement().isNull()) {
            QString text = QStringLiteral("XML не указана (в документе нет корневого элемента).");
            if (saveTo) text += QStringLiteral(" Файл %1 не записан.").arg(fileName);
            return report(text);
        }
        s.DataName = fileName;
        const bool whole = s.Data->LoadFromXml(xml);
        s.DataLoaded = true;
        if (!whole) {
            // The reading stopped: the records before the stop are loaded (and
            // the stop is a validation error), but no file is written from them.
            const TFKFileDataErrors* errors = s.Data->Errors();
            QString text = errors->Count() ? errors->GetItem(errors->Count() - 1)->Text : QString();
            if (saveTo) text += QStringLiteral(" Файл %1 не записан.").arg(fileName);
            return report(text);
        }
        // Reached only after a whole read. If a value cannot be written, SaveToFile raises and the
        // target file stays as it was, while the records remain loaded.
        if (saveTo) s.Data->SaveToFile(s.DataName);
        s.ErrorText.clear();
        return true;
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoLoadXmlFKFileExRTTI")); }
}

xmldom::Document DoLoadFKFileExToXmlRTTI(const QString& fileName) {
    try {
        // On failure ErrorText already holds the reason, so only the null document is returned.
        if (!DoLoadFKFileExRTTI(fileName)) return xmldom::Document(nullptr);
        // A file that did not read whole has no XML form (the data stay loaded
        // for the validation report).
        if (const QString errors = readingErrors(fileName, 0); !errors.isEmpty()) {
            report(errors);
            return xmldom::Document(nullptr);
        }
        // Data XML cannot carry have no XML form (one that its own load refuses).
        if (const QString unfit = FKScriptState().Data->XmlUnfit(); !unfit.isEmpty()) {
            report(unfit);
            return xmldom::Document(nullptr);
        }
        return FKScriptState().Data->MakeDataXml(QStringLiteral("FORMAT"));
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoLoadFKFileExToXmlRTTI")); }
}

// Leaves the schema and ErrorText alone, so a caller that wants an empty error text clears it
// itself.
void DoClearFileFKDataRTTI() {
    try {
        TFKScriptState& s = FKScriptState();
        s.Data->Clear();
        s.DataLoaded = false;
        s.DataName.clear();
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoClearFileFKDataRTTI")); }
}

bool DoLoadFKSchemaExToXmlRTTI(const QString& fileName) {
    try {
        TFKScriptState& s = FKScriptState();
        if (!exists(fileName)) return report(missing(fileName));
        // Records point to sections of the schema, so they must be gone before the schema is
        // cleared and filled again.
        DoClearFileFKDataRTTI();
        s.SchemaName = fileName;
        s.Schema->Clear();
        // Lowered before the load and raised only after it, so a load that raises leaves the
        // schema marked as not loaded and validation refuses to run.
        s.SchemaLoaded = false;
        s.Schema->LoadXmlShema(fileName);
        s.SchemaLoaded = true;
        s.ErrorText.clear();
        return true;
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoLoadFKSchemaExToXmlRTTI")); }
}

void DoClearDataRTTI(const QString& cmd) {
    try {
        TFKScriptState& s = FKScriptState();
        s.ErrorText.clear();
        // The command is matched without regard to case, so "filefk" works. An unknown one changes
        // only ErrorText.
        const QString c = cmd.toUpper();
        if (c == QLatin1String("FILEFK")) {
            DoClearFileFKDataRTTI();
        } else if (c == QLatin1String("SCHEMAFK")) {
            DoClearFileFKDataRTTI();
            s.Schema->Clear();
            s.SchemaLoaded = false;
            s.SchemaName.clear();
        } else {
            s.ErrorText = QStringLiteral("Нераспознанная команда: %1").arg(cmd);
        }
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoClearDataRTTI")); }
}

xmldom::Document DoLoadFKFileToXmlRTTI(const QString& fileNameFK, const QString& fileNameSchema) {
    try {
        // The schema must come first: its load clears the data, so in the opposite order the file
        // just read would be lost.
        if (!DoLoadFKSchemaExToXmlRTTI(fileNameSchema)) return xmldom::Document(nullptr);
        return DoLoadFKFileExToXmlRTTI(fileNameFK);
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoLoadFKFileToXmlRTTI")); }
}

// An empty result has two meanings, told apart by ErrorText: empty text there means the data are
// valid, a message means a precondition failed. When the report is returned, ErrorText is empty as
// well. The stylesheet, the data and the schema are checked in that order, and the first one
// lacking is reported.
QString DoValidateFKFileExRTTI(const QString& fileNameXSLT) {
    try {
        TFKScriptState& s = FKScriptState();
        if (!exists(fileNameXSLT)) {
            report(missing(fileNameXSLT));
            return QString();
        }
        if (!s.DataLoaded) {
            report(QStringLiteral("Файл данных ФК не загружен."));
            return QString();
        }
        if (!s.SchemaLoaded) {
            report(QStringLiteral("Файл схемы ФК не загружен."));
            return QString();
        }
        s.ErrorText.clear();
        if (s.Data->Validate()) return QString();
        // The names are set before TextXml builds the report, and only when validation has found
        // errors.
        s.Data->Errors()->SchemaFileName = s.SchemaName;
        s.Data->Errors()->DataFileName = s.DataName;
        TXMLDocumentsDM* dm = XMLDocumentsDM_Lock();
        dm->XSLFileName = fileNameXSLT;
        const QString out = XMLDocumentsDM_Lock()->XMLDataParse(s.Data->Errors()->TextXml());
        // The script receives single-byte text.
        return rtl::Cp1251ToString(rtl::StringToCp1251(out));
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("DoValidateFKFileExRTTI")); }
}

QString DoValidateFileFKbySchemaRTTI(const QString& fileNameFK, const QString& fileNameSchema,
                                     const QString& fileNameXSLT) {
    try {
        // The short circuit keeps the data file from being read when the schema failed, so
        // ErrorText still holds the schema's message.
        if (DoLoadFKSchemaExToXmlRTTI(fileNameSchema) && DoLoadFKFileExRTTI(fileNameFK))
            return DoValidateFKFileExRTTI(fileNameXSLT);
        return QString();
    } catch (...) { rtl::RaiseMethod(kUnit, QString(), QStringLiteral("DoValidateFileFKbySchemaRTTI")); }
}

// Holds the outcome of the last operation that set or cleared it; reading it does not reset it.
QString GetErrorTextRTTI() { return FKScriptState().ErrorText; }

} // namespace qimlib
