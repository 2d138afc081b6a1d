// The order the bank's albums give the child elements of the elements the
// classes write, for placing what a read kept (an element no row takes)
// where the album puts it.
#pragma once

#include <QByteArray>
#include <QList>

#include <libxml/tree.h>

#include <map>
#include <utility>
#include <vector>

namespace paxel {

// The local names of the child elements of an element, in the order of the
// album of the format version in force (2017 from the albums' first calendar
// version, 2021 from 2021.1), for the element's type where it stands: found
// by its path from the global element it is written in (a message, a packet,
// an envelope: "ED101/Payer", "ED238/Account"). Null below the albums'
// versions; empty at them for an element whose type has no child elements
// or that the album does not place there (it takes no child).
const QList<QByteArray>* AlbumChildOrder(const xmlNode* element);
// Of those, the ones every instance of the element has there (found alike).
const QList<QByteArray>* AlbumRequiredChildren(const xmlNode* element);

// The attributes (local names) the album gives the element's type there,
// found alike: null below the albums' versions, empty where it gives none.
const QList<QByteArray>* AlbumAttributes(const xmlNode* element);
// Of those, the ones every instance of the element has there (null: none).
const QList<QByteArray>* AlbumRequiredAttributes(const xmlNode* element);

// The whole table of one album ("2017" or "2021"): element path, children.
struct AlbumOrderEntry {
    const char* element;  // the path
    const char* children; // separated by blanks; one every instance has ends with "!"
};
const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear);
// Its attributes: element path, attributes separated by blanks (one every
// instance has ends with "!").
const std::vector<AlbumOrderEntry>& AlbumAttributeTable(int albumYear);
// Its choices: element path, "A B|C;D|E" (branches of a choice separated by
// "|", choices by ";").
const std::vector<AlbumOrderEntry>& AlbumChoiceTable(int albumYear);
// Of the element's children where it stands, two the album makes branches
// of one choice, as "EDCopy", "EDCopyBrf"; empty: none such.
std::pair<QByteArray, QByteArray> AlbumChoiceClash(const xmlNode* element);

// The content models of one album's complex types where they stand.
struct AlbumContentEntry {
    const char* element; // the path
    const char* type;    // the type's name, "{namespace}local" (empty: the element's own)
    const char* model;   // "(A B? (C|D)+)"; "%" in front: mixed; "#": text only; "~ns": an element of ns
};
const std::vector<AlbumContentEntry>& AlbumContentTable(int albumYear);

// One child element as the content check sees it: its local name and its
// namespace (empty: none).
struct AlbumChild {
    QByteArray local;
    QByteArray uri;
};
// What is wrong with the element's content where it stands, by the content
// model of its type in the album in force: children too many, too few, out
// of the album's order, a required choice left empty, text in an element
// that takes elements only (textInside: the element holds text other than
// blanks). Empty: nothing, or no model for it (below the albums' versions, a
// simple type, a place the album does not give it).
QString AlbumContentMisfit(const xmlNode* element, const std::vector<AlbumChild>& children, bool textInside);
// The same, of the element's children as they stand in the tree.
QString AlbumContentMisfit(const xmlNode* element);
// Whether text is blanks only (spaces, tabs, line ends), as between elements.
bool IsBlankXmlText(const QByteArray& text);
// Whether a child node is text where only elements may stand: text other than
// blanks, a CDATA section (also of blanks), an entity reference.
bool IsTextAmongElements(const xmlNode* node);
// Text in an element of elements only, the element or one below it (as
// AlbumContentMisfit names it); empty: none.
QString AlbumTextMisfitBelow(const xmlNode* element);
// The name of the element's complex type there ("{namespace}local"), for an
// xsi:type naming it: null where the album gives it no complex type, empty
// where its type is its own (no xsi:type may name it). An element whose
// xsi:type names a type the album derives from the type it declares there,
// one that may stand in for it, has that type: its content, attributes and
// what stands in it are that type's.
const QByteArray* AlbumComplexTypeName(const xmlNode* element);
// Why an xsi:type naming typeName ("{namespace}local") does not give the
// element a complex type the album takes there: empty where it is the type
// the album declares there or one derived from it that may stand in for it
// (not abstract, its derivation not blocked, in a schema file the message or
// packet the element stands in sees); else what the album wants and why the
// type is not that (an unknown type, one not derived, ...). Empty too where
// the album gives the element no complex type.
QString AlbumTypeSubstitutionMisfit(const xmlNode* element, const QByteArray& typeName);

// While one lives (on its thread), the elements checked stand in the message
// or packet named (a packet's messages made one at a time, each in a tree of
// its own): the types an xsi:type may name are those of its schema files.
class AlbumScopeOf {
public:
    explicit AlbumScopeOf(const QByteArray& root);
    ~AlbumScopeOf();
    AlbumScopeOf(const AlbumScopeOf&) = delete;
    AlbumScopeOf& operator=(const AlbumScopeOf&) = delete;

private:
    QByteArray FOuter;
};

// The named complex types of one album: name, base, how it derives from it,
// flags ("abstract", "block:extension", ...), its schema file, and the path
// of the tables' entries that are its content and attributes.
struct AlbumTypeEntry {
    const char* type;
    const char* base;
    const char* method;
    const char* flags;
    const char* file;
    const char* home;
};
const std::vector<AlbumTypeEntry>& AlbumTypeTable(int albumYear);
// The schema files each message, packet and envelope sees: its name, the files.
const std::vector<AlbumOrderEntry>& AlbumScopeTable(int albumYear);
// The namespace a prefix names where the element stands (declared as parsed,
// or by an "xmlns"/"xmlns:p" attribute of a tree as built); empty: none.
QByteArray UriOfPrefixWhereItStands(const xmlNode* element, const QByteArray& prefix);

// The simple type an album gives an attribute where it restricts the
// attribute's built-in type: the facets along its chain of restrictions.
struct AlbumValueType {
    const char* name;                  // the album's name of it ("path@attribute": an attribute's own)
    const char* base;                  // the built-in type restricted ("string", "decimal", ...)
    const char* values;                // its list of values, separated by "|" (empty: any)
    std::vector<const char*> patterns; // each one matches (one a restriction)
    int length, minLength, maxLength, totalDigits, fractionDigits; // (-1: none)
    const char* minInclusive;          // (empty: none)
    const char* maxInclusive;
};
// Which attribute of an element where it stands has which of those types.
struct AlbumValueEntry {
    const char* element; // the path
    const char* attribute;
    const char* type;
};
// The tables of one album ("2017" or "2021").
const std::vector<AlbumValueType>& AlbumValueTypes(int albumYear);
const std::vector<AlbumValueEntry>& AlbumValueTable(int albumYear);

// What the album in force allows an attribute, compiled.
class AlbumValueRule;
// The rules of the attributes of the element's type where it stands (found as
// AlbumAttributes finds its attributes), by local name: null below the albums'
// versions and where no attribute of it is restricted.
const std::map<QByteArray, const AlbumValueRule*>* AlbumValueRules(const xmlNode* element);
// Whether the rule takes the value (as written in the file).
bool AlbumValueFits(const AlbumValueRule& rule, const QByteArray& value);
// The album's name of the rule's type ("Max210TextType"; "path@attribute": one
// of its own; null: a built-in type the album restricts nothing of).
const char* AlbumValueTypeName(const AlbumValueRule& rule);
// The built-in type the rule's type restricts ("string", "date").
const char* AlbumValueTypeBase(const AlbumValueRule& rule);

} // namespace paxel
