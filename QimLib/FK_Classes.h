// Treasury file schemas: sections of fields described in XML, and field templates.
#pragma once

#include "ClassesEx.h"
#include "rtl/StringList.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "xmldom/XmlDom.h"

namespace qimlib {

class TSourceSection;
class TSourceElement;
class TTemplate;

// One field definition.
class TCustomElement : public TObjectEx {
public:
    TCustomElement();
    QString ClassName() const override { return QStringLiteral("TCustomElement"); }

    QString Caption;
    QString Annotation;
    // Every other XML attribute of the field as name=value lines, in document order.
    rtl::TStringList Attributes;
    QString Info;
    QString FieldType;
    bool Mandatory = false;
    int MaxLength = 0;
    QString Pattern;
    QString PatternText;

    void Assign(const TObjectEx* source) override;
    void Clear() override;
    TCustomElement* Clone() const override;

    QString GetFieldDefault() const;
    void SetFieldDefault(const QString& value);
    // Fills list with the known type names.
    static void TypeAsString(QStringList* list);

    // The compiled Pattern (script regular expression meaning); compiled once
    // per pattern text. Raises when the pattern is not a valid expression.
    const QRegularExpression& Regex() const;

    // Reads a field (or template) element of the schema vocabulary.
    void readXmlNode(const xmldom::Node& node, bool isTemplate);

private:
    mutable QRegularExpression FRegex;
    mutable QString FRegexPattern;
    mutable bool FRegexReady = false;
    friend class TSourceFile;
    friend class TSourceSection;
    friend class TTemplateList;
};

// A reusable field definition.
class TTemplate : public TCustomElement {
public:
    QString ClassName() const override { return QStringLiteral("TTemplate"); }
    TTemplate* Clone() const override;
    QString CopyToXml() const;
};

// One field of a schema section.
class TSourceElement : public TCustomElement {
public:
    QString ClassName() const override { return QStringLiteral("TSourceElement"); }
    TSourceElement* Clone() const override;
    QString CopyToXml() const;
};

// One section (record kind): its fields in order.
class TSourceSection : public TObjectExList {
public:
    TSourceSection();
    QString ClassName() const override { return QStringLiteral("TSourceSection"); }

    QString Caption;
    QString Annotation;
    QString Info;
    bool Mandatory = false;
    bool Reply = false;
    QString Parent;

    TSourceElement* GetItem(int index) const { return static_cast<TSourceElement*>(Item(index)); }
    TSourceElement* Element(int index) const { return static_cast<TSourceElement*>(FItems[size_t(index)]); }
    // Position of the first field whose caption matches, Latin letters folded; -1 when none.
    int IndexOfCaption(const QString& caption) const;
    QString CopyToXml() const;

    void Assign(const TObjectEx* source) override;
    void AssignInfo(const TObjectEx* source);
    TSourceSection* Clone() const override;
    void Clear() override;
};

// A schema: its sections in order.
class TSourceFile : public TObjectExList {
public:
    TSourceFile();
    QString ClassName() const override { return QStringLiteral("TSourceFile"); }

    QString Annotation;

    TSourceSection* GetItem(int index) const { return static_cast<TSourceSection*>(Item(index)); }
    TSourceSection* GetSectionByCaption(const QString& caption) const;

    // Raises when the file is missing or does not parse.
    void LoadXmlShema(const QString& fileName);
    void SaveXmlShema(const QString& fileName, bool full) const;
    // The schema in full form (root "schema") as text.
    QString CopyToXml() const;
    // -1: not XML or another root; 0: schema; 1: section; 2: element.
    int AssignFromXml(const QString& xml, bool checkOnly, TSourceSection** section, TSourceElement** element);

    // The line-list form of data files: each line one list, item 0 the caption.
    struct TDataLine {
        QStringList Items;
        TSourceSection* Section = nullptr; // item i (from 1) is field i-1 of it
    };
    void ParseData(const QString& fileName, QList<TDataLine>* list, const QString& delimiter) const;
    void ParseDataFromText(const QString& text, QList<TDataLine>* list, const QString& delimiter) const;
    void DoParseData(const QStringList& lines, QList<TDataLine>* list, const QString& delimiter) const;
    void SaveDataToFile(const QString& fileName, const QList<TDataLine>& list, const QString& delimiter) const;
    QString SaveDataToText(const QList<TDataLine>& list, const QString& delimiter) const;

    void Assign(const TObjectEx* source) override;
    TSourceFile* Clone() const override;
    void Clear() override;

protected:
    void readRoot(const xmldom::Node& root);
    // The schema root (annotation and sections) into an empty document.
    void writeSchema(xmldom::Document& doc, bool full) const;
};

// The templates file: an ordered list of templates.
class TTemplateList : public TObjectExList {
public:
    TTemplateList();
    QString ClassName() const override { return QStringLiteral("TTemplateList"); }

    TTemplate* GetItem(int index) const { return static_cast<TTemplate*>(Item(index)); }
    void LoadFromXmlFile(const QString& fileName);
    void SaveToXmlFile(const QString& fileName) const;
    QString CopyToXml() const;
    // -1: not XML or another root; 0: templates; 1: element.
    int AssignFromXml(const QString& xml, bool checkOnly, TTemplate** tmpl);
    // Each template's FieldType once, in order of first appearance.
    void TypeAsString(QStringList* list) const;

    void Assign(const TObjectEx* source) override;
    TTemplateList* Clone() const override;
    void Clear() override;

protected:
    // Appends a template for each child of root.
    void readItems(const xmldom::Node& root);
};

// Latin-only upper case (Cyrillic letters stay as they are).
QString fkUpperLatin(const QString& s);

} // namespace qimlib
