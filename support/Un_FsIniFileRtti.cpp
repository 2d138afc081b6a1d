// INI files for scripts: TCustomIniFile, TMemIniFile and TIniFile.
#include "support/FsRttiUnits.h"

#include "rtl/IniFiles.h"
#include "rtl/StringList.h"
#include "script/fsBind.h"

#include <QIODevice>

namespace zembo {

namespace {
using fs::Variant;
using rtl::TCustomIniFile;
using rtl::TMemIniFile;

// The function name is passed along for the check, so each caller gives the name of the script
// method it serves.
rtl::TStringList* strings(const Variant& v, const char* function) {
    return CheckedObject<rtl::TStringList>(v, "TStrings", function);
}
// Turns a script argument into a stream that is not null, so callers can use the result directly.
// A nil argument to ReadBinaryStream raises "ReadBinaryStream: the stream is nil".
QIODevice* stream(const Variant& v, const char* function) {
    auto* s = fs::ObjectArg<QIODevice>(v, QStringLiteral("TStream"));
    if (!s) throw rtl::Exception(QStringLiteral("%1: the stream is nil").arg(QString::fromLatin1(function)));
    return s;
}
// Replaces the contents of a script's list. Callers pass the checked list and the finished items
// as arguments, so if the check or the INI read throws, the list has not been cleared yet.
void fill(rtl::TStringList* list, const QStringList& items) {
    list->Clear();
    list->AddStrings(items);
}
} // namespace

// The classes are registered from the ancestor down, each naming the one before it as its parent:
// TCustomIniFile, TMemIniFile, TIniFile. Nearly all members sit on the first, so the other two
// inherit them.
TFsIniFileRtti::TFsIniFileRtti() {
    fs::TfsScript* u = Begin();
    // Every class makes a complete object of the class the script named: a memory INI for
    // TMemIniFile, a file INI for TIniFile and for the abstract TCustomIniFile.
    fs::Class<TCustomIniFile>(u, QStringLiteral("TCustomIniFile"), QStringLiteral("TObject"), "an INI file")
        .constructor("constructor Create(const FileName: string)",
                     [](fs::TfsClassVariable* k, const QString& file) -> Variant {
                         // made as its own C++ class, so that the members of every class it is
                         // (a TMemIniFile's Clear, Rename) find it
                         const QString name = k ? k->Name() : QStringLiteral("TIniFile");
                         // The TIniFile test is needed because script TIniFile descends from
                         // TMemIniFile and would pass the second test as well. TMemIniFile fails
                         // the first and passes the second, giving a memory INI; TIniFile and
                         // TCustomIniFile both fall through to the file INI below.
                         if (k && !k->InheritsFrom(QStringLiteral("TIniFile")) &&
                             k->InheritsFrom(QStringLiteral("TMemIniFile")))
                             return fs::MakeObject(new TMemIniFile(file), name);
                         // The object carries the name the script used, so one created as
                         // TCustomIniFile keeps that name although it is a TIniFile in C++.
                         // Without a class variable the name is TIniFile.
                         return fs::MakeObject(new rtl::TIniFile(file), name);
                     })
        .method("function SectionExists(const Section: string): Boolean", &TCustomIniFile::SectionExists)
        .method("function ReadInteger(const Section, Ident: string; Default: Longint): Longint",
                &TCustomIniFile::ReadInteger)
        .method("procedure WriteInteger(const Section, Ident: string; Value: Longint)", &TCustomIniFile::WriteInteger)
        .method("function ReadBool(const Section, Ident: string; Default: Boolean)", &TCustomIniFile::ReadBool)
        .method("procedure WriteBool(const Section, Ident: string; Value: Boolean)", &TCustomIniFile::WriteBool)
        .method("function ReadBinaryStream(const Section, Name: string; Value: TStream): Integer",
                [](TCustomIniFile& ini, const QString& s, const QString& n, const Variant& v) {
                    // The stream is checked before the INI is read, so a nil argument stops the
                    // call at once.
                    QIODevice* dev = stream(v, "ReadBinaryStream");
                    const QByteArray bytes = ini.ReadBinary(s, n);
                    // An empty value writes nothing and the method returns 0. A short write counts
                    // as a failure: if the stream takes 6 of 10 bytes, the script gets an
                    // exception and not a count of 6.
                    if (!bytes.isEmpty() && dev->write(bytes) != bytes.size())
                        throw rtl::EStreamError(QStringLiteral("Ошибка записи в поток"));
                    // The count is that of the bytes written at the stream's current position; the
                    // stream is not rewound afterwards, so a script that wants to read them back
                    // has to move it first.
                    return int(bytes.size());
                })
        .method("function ReadDate(const Section, Name: string; Default: TDateTime): TDateTime",
                [](TCustomIniFile& ini, const QString& s, const QString& n, fs::DateValue d) {
                    // The date methods go through lambdas so that the default and the result both
                    // travel as DateValue, keeping them dates on the script's side. ReadFloat
                    // deals in plain numbers and is bound directly.
                    return fs::DateValue(ini.ReadDate(s, n, d));
                })
        .method("function ReadDateTime(const Section, Name: string; Default: TDateTime): TDateTime",
                [](TCustomIniFile& ini, const QString& s, const QString& n, fs::DateValue d) {
                    return fs::DateValue(ini.ReadDateTime(s, n, d));
                })
        .method("function ReadFloat(const Section, Name: string; Default: Double): Double", &TCustomIniFile::ReadFloat)
        .method("function ReadTime(const Section, Name: string; Default: TDateTime): TDateTime",
                [](TCustomIniFile& ini, const QString& s, const QString& n, fs::DateValue d) {
                    return fs::DateValue(ini.ReadTime(s, n, d));
                })
        .method("procedure WriteBinaryStream(const Section, Name: string; Value: TStream)",
                [](TCustomIniFile& ini, const QString& s, const QString& n, const Variant& v) {
                    // Reading starts at the stream's current position, not its beginning: a
                    // 10-byte stream standing at 4 stores 6 bytes, and one left at its end after
                    // writing stores an empty value. A nil stream raises before WriteBinary is
                    // called, so the stored value is left as it was.
                    ini.WriteBinary(s, n, stream(v, "WriteBinaryStream")->readAll());
                })
        .method(
            "procedure WriteDate(const Section, Name: string; Value: TDateTime)",
            [](TCustomIniFile& ini, const QString& s, const QString& n, fs::DateValue d) { ini.WriteDate(s, n, d); })
        .method("procedure WriteDateTime(const Section, Name: string; Value: TDateTime)",
                [](TCustomIniFile& ini, const QString& s, const QString& n, fs::DateValue d) {
                    // The value arrives as DateValue and is handed on with its date and time
                    // together, whereas WriteDate and WriteTime are separate calls.
                    ini.WriteDateTime(s, n, d);
                })
        .method("procedure WriteFloat(const Section, Name: string; Value: Double)", &TCustomIniFile::WriteFloat)
        .method(
            "procedure WriteTime(const Section, Name: string; Value: TDateTime)",
            [](TCustomIniFile& ini, const QString& s, const QString& n, fs::DateValue d) { ini.WriteTime(s, n, d); })
        .method("function ValueExists(const Section, Ident: string): Boolean", &TCustomIniFile::ValueExists)
        // every INI file reads and writes text and saves what it holds (a memory INI file
        // only by UpdateFile; a file INI has written it already)
        .method("function ReadString(const Section, Ident, Default: string): string", &TCustomIniFile::ReadString)
        .method("procedure WriteString(const Section, Ident, Value: String)", &TCustomIniFile::WriteString)
        .method("procedure ReadSection(const Section: string; Strings: TStrings)",
                [](TCustomIniFile& ini, const QString& s, const Variant& l) {
                    // The list argument stays a Variant until strings has checked it, as in the
                    // other methods that fill a list.
                    fill(strings(l, "ReadSection"), ini.ReadSection(s));
                })
        .method("procedure ReadSections(Strings: TStrings)",
                [](TCustomIniFile& ini, const Variant& l) { fill(strings(l, "ReadSections"), ini.ReadSections()); })
        .method("procedure ReadSectionValues(const Section: string; Strings: TStrings)",
                [](TCustomIniFile& ini, const QString& s, const Variant& l) {
                    fill(strings(l, "ReadSectionValues"), ini.ReadSectionValues(s));
                })
        .method("procedure EraseSection(const Section: string)", &TCustomIniFile::EraseSection)
        .method("procedure DeleteKey(const Section, Ident: String)", &TCustomIniFile::DeleteKey)
        .method("procedure UpdateFile", &TCustomIniFile::UpdateFile);

    // Objects of these classes are made by the constructor above, so the memory INI's members
    // always find a complete TMemIniFile (TIniFile derives from it).
    fs::Class<TMemIniFile>(u, QStringLiteral("TMemIniFile"), QStringLiteral("TCustomIniFile"), "a memory INI file")
        .method("procedure Clear", &TMemIniFile::Clear)
        .method("procedure Rename(const FileName: string; Reload: Boolean)", &TMemIniFile::Rename);

    // Adds no members of its own: the constructor comes from TCustomIniFile, Clear and Rename from
    // TMemIniFile. The parent named here is what makes the constructor's test for TIniFile
    // necessary, so changing it affects which C++ class is created.
    fs::Class<rtl::TIniFile>(u, QStringLiteral("TIniFile"), QStringLiteral("TMemIniFile"), "an INI file");
    End(u);
}

} // namespace zembo
