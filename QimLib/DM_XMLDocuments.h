// One shared module that turns an XML text into the output of an XSLT
// transformation: with a stylesheet file or a stylesheet text.
#pragma once

#include "xmldom/XmlDom.h"

#include <QByteArray>
#include <QString>

namespace qimlib {

class TXMLDocumentsDM {
public:
    TXMLDocumentsDM();
    ~TXMLDocumentsDM();
    TXMLDocumentsDM(const TXMLDocumentsDM&) = delete;
    TXMLDocumentsDM& operator=(const TXMLDocumentsDM&) = delete;

    // The stylesheet file of XMLDataParse; set by the caller before each call.
    QString XSLFileName;

    // Transforms the XML text (8-bit, its declaration names its encoding) with
    // the stylesheet file XSLFileName, whose output encoding is windows-1251.
    QString XMLDataParse(const QByteArray& xml);
    // Transforms the XML text with the stylesheet given as text.
    QString XMLDataParseEx(const QByteArray& xsl, const QByteArray& xml);
    void DoDocumentClose();

    // XMLDocument1 holds a parsed document (it is closed after a successful call).
    bool XMLDocumentActive() const { return FActive; }

private:
    void setXml(const QByteArray& xml);

    xmldom::Document FXmlDocument{nullptr}; // XMLDocument1
    xmldom::Document FStylesheet{nullptr};  // XSLPageProducer1
    bool FActive = false;
};

// The shared instance, made on the first call.
TXMLDocumentsDM* XMLDocumentsDM_Lock();
void XMLDocumentsDM_UnLock();
void XMLDocumentsDM_Free();

} // namespace qimlib
