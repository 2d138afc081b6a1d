#pragma once
// Schema collection over several target namespaces (XSD 1.0, libxml2), as
// the classic DOM's schema cache: schemas are added per namespace, and a
// document is validated against all of them at once. Schema files may
// import or include other local files; nothing is loaded from the network.

#include "xmldom/XmlDom.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace xmldom {

class SchemaCache {
public:
    SchemaCache();
    ~SchemaCache();
    SchemaCache(const SchemaCache&) = delete;
    SchemaCache& operator=(const SchemaCache&) = delete;

    // Adds the schema file under namespaceUri (replacing an earlier one of
    // that namespace). A file that does not parse gives its parse error
    // (errorCode != 0); a schema whose targetNamespace differs from
    // namespaceUri, or that does not compile, throws DomError.
    ParseError add(const QString& namespaceUri, const QString& schemaFile);
    bool has(const QString& namespaceUri) const;
    QStringList namespaces() const;

    // Validates a text (its declared encoding is ignored) or a file (its
    // declaration decides). The result's errorCode is 0 for a valid
    // document; well-formedness errors are reported the same way. loaded
    // tells whether the document parsed; rootNamespace is the namespace URI
    // of its document element.
    ParseError validateText(const QString& text, QString* rootNamespace = nullptr, bool* loaded = nullptr);
    ParseError validateFile(const QString& path, QString* rootNamespace = nullptr, bool* loaded = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace xmldom
