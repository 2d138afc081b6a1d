// INI files: the platform's TCustomIniFile, TMemIniFile and TIniFile.
//
// Files are Windows-1251 text with CR LF line ends. Section and key names compare without
// regard to letter case (Cyrillic letters included); blanks around names and values are
// dropped. Lines that are no "key=value" line (comments, blank lines) are kept where they stand,
// so a file written back loses nothing a person put into it.
//
// TMemIniFile reads the file once when it is made and holds it in memory until UpdateFile
// writes it. TIniFile works like the platform's profile functions: every read sees the file as
// it is on disk and every write goes to the file at once.
//
// Typed readers give their default when the key is missing or its text does not convert;
// writers raise EIniFileException when the file cannot be written, and refuse what would not
// read back as written (a line break, a key with "=", a section with "]", a character the
// file's code page lacks). A value with blanks at its ends, or in quotes of its own, is written
// in quotes, which the readers drop. Lines no write changed are written back as they were read,
// and a file read as UTF-8 (with or without its byte order mark) is written back so.
#pragma once

#include "rtl/DateUtils.h"
#include "rtl/Exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace rtl {

RTL_DECLARE_EXCEPTION(EIniFileException, Exception)

class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString& fileName);
    virtual ~TCustomIniFile();
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const QString& FileName() const { return FFileName; }

    // Overridable operations of the platform's base class.
    virtual QString ReadString(const QString& section, const QString& ident, const QString& def) = 0;
    virtual void WriteString(const QString& section, const QString& ident, const QString& value) = 0;
    virtual QStringList ReadSection(const QString& section) = 0;   // key names in file order
    virtual QStringList ReadSections() = 0;                        // section names in file order
    virtual QStringList ReadSectionValues(const QString& section); // "key=value" lines
    virtual void EraseSection(const QString& section) = 0;
    virtual void DeleteKey(const QString& section, const QString& ident) = 0;
    virtual void UpdateFile() = 0;

    virtual int ReadInteger(const QString& section, const QString& ident, int def);
    virtual void WriteInteger(const QString& section, const QString& ident, int value);
    virtual bool ReadBool(const QString& section, const QString& ident, bool def);
    virtual void WriteBool(const QString& section, const QString& ident, bool value);
    virtual TDateTime ReadDate(const QString& section, const QString& ident, TDateTime def);
    virtual TDateTime ReadDateTime(const QString& section, const QString& ident, TDateTime def);
    virtual TDateTime ReadTime(const QString& section, const QString& ident, TDateTime def);
    virtual double ReadFloat(const QString& section, const QString& ident, double def);
    virtual void WriteDate(const QString& section, const QString& ident, TDateTime value);
    virtual void WriteDateTime(const QString& section, const QString& ident, TDateTime value);
    virtual void WriteTime(const QString& section, const QString& ident, TDateTime value);
    virtual void WriteFloat(const QString& section, const QString& ident, double value);
    // Binary values are stored as upper-case hexadecimal digits; a text that is no such
    // digits gives the bytes before the first bad pair.
    virtual QByteArray ReadBinary(const QString& section, const QString& ident);
    virtual void WriteBinary(const QString& section, const QString& ident, const QByteArray& value);

    bool SectionExists(const QString& section);
    bool ValueExists(const QString& section, const QString& ident);

protected:
    QString FFileName;
};

class TMemIniFile : public TCustomIniFile {
public:
    // Reads the file when it exists (a missing file is an empty INI).
    explicit TMemIniFile(const QString& fileName);

    QString ReadString(const QString& section, const QString& ident, const QString& def) override;
    void WriteString(const QString& section, const QString& ident, const QString& value) override;
    QStringList ReadSection(const QString& section) override;
    QStringList ReadSections() override;
    void EraseSection(const QString& section) override;
    void DeleteKey(const QString& section, const QString& ident) override;
    void UpdateFile() override; // writes the sections held in memory to the file

    void Clear(); // drops every section held in memory
    // Takes the new file name; with reload, reads that file instead of what is held.
    void Rename(const QString& fileName, bool reload);

    // The whole INI as text, as UpdateFile writes it (lines joined with CR LF).
    QString Text() const;
    void SetText(const QString& text);

protected:
    struct Line {
        QString key; // empty: a line kept as it is (comment, blank, no '=')
        QString value;
        QString raw; // the line as read; empty once written (then made from key and value)
    };
    struct Section {
        QString name;
        std::vector<Line> lines;
        QString raw; // the header line as read
    };
    // Refuses (EIniFileException naming the fault) a section, key or value that would not read
    // back as written: a line break anywhere, a key with "=" or starting with "[" or ";", a
    // section with "]", a character the file's code page lacks.
    void CheckWrite(const QString& section, const QString& ident, const QString& value) const;
    void LoadFromFile();
    void SaveToFile() const;
    Section* FindSection(const QString& name);
    Line* FindKey(Section& s, const QString& ident);

    std::vector<Line> FHead; // lines before the first section
    std::vector<Section> FSections;
    int FEncoding = 0; // TextFileEncoding of the file as read (Windows-1251 for a new one)
};

class TIniFile : public TMemIniFile {
public:
    explicit TIniFile(const QString& fileName);

    QString ReadString(const QString& section, const QString& ident, const QString& def) override;
    void WriteString(const QString& section, const QString& ident, const QString& value) override;
    QStringList ReadSection(const QString& section) override;
    QStringList ReadSections() override;
    void EraseSection(const QString& section) override;
    void DeleteKey(const QString& section, const QString& ident) override;
    void UpdateFile() override; // nothing is held back: writes already went to the file

private:
    void Reload();
};

} // namespace rtl
