// TStringList: the platform's ordered list of strings with objects.
#pragma once

#include "rtl/CodePage.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace rtl {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList();
    TStringList(const TStringList& other); // strings, objects and settings
    TStringList& operator=(const TStringList& other);
    virtual ~TStringList();

    int Count() const { return int(FItems.size()); }
    // EStringListError "List index out of bounds (n)" for a bad index.
    const QString& Strings(int index) const;
    const QString& operator[](int index) const { return Strings(index); }
    void SetStrings(int index, const QString& s); // not on a sorted list
    void* Objects(int index) const;
    void SetObjects(int index, void* object);

    // Add keeps a sorted list in order and applies Duplicates; returns the index.
    int Add(const QString& s);
    int AddObject(const QString& s, void* object);
    void Append(const QString& s) { Add(s); }
    void AddStrings(const TStringList& other);
    void AddStrings(const QStringList& other);
    void Insert(int index, const QString& s); // EStringListError on a sorted list
    void InsertObject(int index, const QString& s, void* object);
    void Delete(int index);
    void Clear();
    void Exchange(int a, int b);
    void Move(int curIndex, int newIndex);
    void Assign(const TStringList& other); // strings and objects

    int IndexOf(const QString& s) const;
    int IndexOfName(const QString& name) const;
    int IndexOfObject(const void* object) const;
    // Binary search of a sorted list: true when found; index is the
    // position of the first match or where s would go.
    bool Find(const QString& s, int& index) const;
    void Sort();
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

    // Lines joined with CR LF after every line; reading splits at CR, LF and CR LF.
    QString Text() const;
    void SetText(const QString& text);
    // Delimiter-separated form with quoting (see the .cpp for the rules).
    QString DelimitedText() const;
    void SetDelimitedText(const QString& text);
    QString CommaText() const; // DelimitedText with ',' and '"'
    void SetCommaText(const QString& text);
    QChar Delimiter() const { return FDelimiter; }
    void SetDelimiter(QChar c) { FDelimiter = c; }
    QChar QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(QChar c) { FQuoteChar = c; }
    QChar NameValueSeparator() const { return FNameValueSeparator; }
    void SetNameValueSeparator(QChar c) { FNameValueSeparator = c; }

    // name=value lines.
    QString Names(int index) const; // '' when the line has no separator
    QString Values(const QString& name) const;
    void SetValues(const QString& name, const QString& value); // '' deletes the line
    QString ValueFromIndex(int index) const;                   // '' when the line has no separator
    void SetValueFromIndex(int index, const QString& value);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates d) { FDuplicates = d; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool cs);

    // Files in a code page (CP1251 by default, the platform's ANSI).
    // EFOpenError / EFCreateError with the file name and the system's reason.
    void LoadFromFile(const QString& fileName, CodePage cp = CodePage::Cp1251);
    void SaveToFile(const QString& fileName, CodePage cp = CodePage::Cp1251) const;
    void LoadFromBytes(const QByteArray& bytes, CodePage cp = CodePage::Cp1251);
    QByteArray SaveToBytes(CodePage cp = CodePage::Cp1251) const;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    std::function<void()> OnChange;
    std::function<void()> OnChanging;

    QStringList ToQStringList() const;

    // Compares two strings by CaseSensitive (used by sorting and searching).
    virtual int CompareStrings(const QString& a, const QString& b) const;

private:
    struct Item {
        QString s;
        void* object = nullptr;
    };
    void CheckIndex(int index) const;
    QString DelimitedTextWith(QChar delimiter, QChar quoteChar) const;
    void SetDelimitedTextWith(const QString& text, QChar delimiter, QChar quoteChar);
    void InsertItem(int index, const QString& s, void* object);
    void Changing();
    void Changed();

    std::vector<Item> FItems;
    QChar FDelimiter = u',';
    QChar FQuoteChar = u'"';
    QChar FNameValueSeparator = u'=';
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    int FUpdateCount = 0;
};

} // namespace rtl
