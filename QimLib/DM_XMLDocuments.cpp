/*
 * Runs XSLT transformations through one shared object that keeps the parsed XML, the stylesheet
 * and an active flag between calls. A call parses the XML first, then the stylesheet, transforms,
 * and closes the XML document before returning the result. Nested handlers each put their own
 * stage in front of the caught text, so a message reads from the outermost stage to the actual
 * cause. Callers obtain the object from the lock function, and it lives until the free function
 * resets it.
 */
#include "DM_XMLDocuments.h"
#include "rtl/Exception.h"

#include "xmldom/XmlXslt.h"

#include <QFileInfo>
#include <memory>

namespace qimlib {

namespace {

// Holding the pointer in a function-local static delays its construction to the first use.
std::unique_ptr<TXMLDocumentsDM>& instance() {
    static std::unique_ptr<TXMLDocumentsDM> dm;
    return dm;
}

// "DM_XMLDocuments" + class + method + text, with nothing between them.
[[noreturn]] void fail(const char* method, const QString& text) {
    throw rtl::Exception(QStringLiteral("DM_XMLDocumentsTXMLDocumentsDM") + QLatin1String(method) + text);
}

QString quoted(const QString& s) { return u'"' + s + u'"'; }

} // namespace

TXMLDocumentsDM::TXMLDocumentsDM() = default;
TXMLDocumentsDM::~TXMLDocumentsDM() = default;

// The flag drops before parsing and rises only after success, so a failed parse never counts as an
// open document. A fresh Document keeps the previous content out.
void TXMLDocumentsDM::setXml(const QByteArray& xml) {
    FActive = false;
    FXmlDocument = xmldom::Document();
    if (!FXmlDocument.loadBytes(xml)) throw rtl::Exception(xmldom::ParseErrorText(FXmlDocument.parseError()));
    FActive = true;
}

QString TXMLDocumentsDM::XMLDataParse(const QByteArray& xml) {
    QString result;
    const QString file = XSLFileName;
    // Checked before any parsing, so a missing stylesheet leaves the current document state
    // untouched.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        fail("XMLDataParse", QStringLiteral("Файл XSLT ") + quoted(file) + QStringLiteral(" не найден"));
    try {
        setXml(xml);
        try {
            FStylesheet = xmldom::Document();
            // xsl:text of blanks and line ends must survive the parse.
            FStylesheet.setPreserveWhiteSpace(true);
            if (!FStylesheet.load(file)) throw rtl::Exception(FStylesheet.parseError().reason.trimmed());
            try {
                const QString encoding = QStringLiteral("windows-1251");
                try {
                    result = xmldom::transformNode(FXmlDocument, FStylesheet, encoding);
                } catch (...) {
                    // This text passes through the three outer handlers too, so a failed
                    // transformation is reported with the prefixes for XML, stylesheet file,
                    // encoding and transformation, in that order.
                    fail("XMLDataParse",
                         QStringLiteral("Сбой преобразования XSLT(XML): ") + rtl::CurrentExceptionText());
                }
            } catch (...) {
                fail("XMLDataParse", QStringLiteral("Сбой установки кодировки: ") + rtl::CurrentExceptionText());
            }
        } catch (...) {
            fail("XMLDataParse", QStringLiteral("Сбой загрузки файла XSLT ") + quoted(file) + QStringLiteral(": ") +
                                     rtl::CurrentExceptionText());
        }
    } catch (...) {
        fail("XMLDataParse", QStringLiteral("Сбой обработки документа XML: ") + rtl::CurrentExceptionText());
    }
    // Reached only on success. After a failed transformation the document stays active until the
    // next setXml or an explicit close.
    DoDocumentClose();
    return result;
}

QString TXMLDocumentsDM::XMLDataParseEx(const QByteArray& xsl, const QByteArray& xml) {
    QString result;
    if (xsl.trimmed().isEmpty()) fail("XMLDataParseEx", QStringLiteral("Исходный XML - пустой"));
    try {
        setXml(xml);
        try {
            FStylesheet = xmldom::Document();
            // Blank text nodes of the stylesheet are kept here for the same reason as in
            // XMLDataParse.
            FStylesheet.setPreserveWhiteSpace(true);
            if (!FStylesheet.loadBytes(xsl)) throw rtl::Exception(FStylesheet.parseError().reason.trimmed());
            try {
                result = xmldom::transformNode(FXmlDocument, FStylesheet);
            } catch (...) {
                fail("XMLDataParseEx", QStringLiteral("Сбой преобразования XSLT(XML): ") + rtl::CurrentExceptionText());
            }
        } catch (...) { fail("XMLDataParseEx", QStringLiteral("Сбой обработки XSLT: ") + rtl::CurrentExceptionText()); }
    } catch (...) {
        fail("XMLDataParseEx", QStringLiteral("Сбой обработки документа XML: ") + rtl::CurrentExceptionText());
    }
    DoDocumentClose();
    return result;
}

// A second call does nothing, because the flag is already down. The stylesheet is kept until the
// next transformation replaces it.
void TXMLDocumentsDM::DoDocumentClose() {
    try {
        if (FActive) {
            FActive = false;
            FXmlDocument = xmldom::Document(nullptr);
        }
    } catch (...) {
        fail("DoDocumentClose", QStringLiteral("Сбой закрытия документа: ") + rtl::CurrentExceptionText());
    }
}

// Uses are not counted, so the matching unlock has nothing to undo. After a free, the next call
// makes a new object.
TXMLDocumentsDM* XMLDocumentsDM_Lock() {
    try {
        auto& dm = instance();
        if (!dm) dm = std::make_unique<TXMLDocumentsDM>();
        return dm.get();
    } catch (...) {
        throw rtl::Exception(QStringLiteral("DM_XMLDocumentsфункцияXMLDocumentsDM_LockСбой создания документа: ") +
                             rtl::CurrentExceptionText());
    }
}

void XMLDocumentsDM_UnLock() {}

// Pointers obtained earlier from the lock function are dangling after this.
void XMLDocumentsDM_Free() {
    try {
        instance().reset();
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("DM_XMLDocuments"), QStringLiteral("XMLDocumentsDM_Freebeginend"));
    }
}

} // namespace qimlib
