#pragma once
// Helpers shared by the DOM facade's source files.

#include "xmldom/XmlDomRaw.h"

namespace xmldom::detail {

void ensureInit();
QString nodeTypeName(int type);
[[noreturn]] void wrongKind(xmlNodePtr n);
void appendQName(QByteArray& out, xmlNodePtr n);
bool qnameEquals(xmlNodePtr n, const QByteArray& qname);
bool nsDeclEquals(xmlNsPtr ns, const QByteArray& qname);
void appendAttrValue(QByteArray& out, xmlAttrPtr a);
void appendText(QByteArray& out, xmlNodePtr n);
QString fromX(const xmlChar* s);
// What appendText() gives, as a QString (empty, never null).
QString textOf(xmlNodePtr n);
void linkChild(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref);
void setAttrValue(xmlAttrPtr a, const QByteArray& value);
void checkName(const QByteArray& name);
// d, when given, keeps the attribute found last (see DocData::lastAttr).
void* findAttr(xmlNodePtr el, const QByteArray& qname, DocData* d = nullptr);
void insertChecked(DocData* d, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref);

} // namespace xmldom::detail
