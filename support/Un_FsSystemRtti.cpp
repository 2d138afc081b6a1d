// System functions for scripts: texts, process-wide formats, files and folders, the command line,
// conversions, the busy state, logs and the form description reader.
#include "support/FsRttiUnits.h"

#include "support/Un_AnsiOem.h"
#include "support/Un_FsRtti.h"
#include "support/Un_Tools.h"

#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "rtl/FileWrite.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include "script/fsBind.h"
#include "uikit/FormReader.h"
#include "xmldom/XmlDispatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QWidget>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace zembo {

namespace {
using fs::Variant;

// One node per line, nested nodes indented by their depth.
QString formatXmlData(const QString& xml) {
    // Tokens are copied one by one from the reader to an indenting writer, and the declaration is
    // held back and put in front at the end. An element with one child that holds text comes out
    // in three lines, the child's indented by two blanks.
    QXmlStreamReader in(xml);
    QString out, declaration;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    while (!in.atEnd()) {
        in.readNext();
        // Blank text between nodes is the old layout; copied, it would mix with the writer's own
        // indentation. An element that holds nothing but blanks comes out empty.
        if (in.isWhitespace()) continue;
        if (in.isStartDocument()) {
            if (in.documentVersion().isEmpty()) continue; // the text has no declaration
            // the declaration as the text gives it: its encoding names the code page the text is
            // sent or saved in, which the writer would not repeat
            declaration = QStringLiteral("<?xml version=\"%1\"").arg(in.documentVersion().toString());
            if (!in.documentEncoding().isEmpty())
                declaration += QStringLiteral(" encoding=\"%1\"").arg(in.documentEncoding().toString());
            if (in.isStandaloneDocument()) declaration += QStringLiteral(" standalone=\"yes\"");
            declaration += QStringLiteral("?>");
            continue;
        }
        w.writeCurrentToken(in);
    }
    // A parse error ends the loop as the end of the text does, so it is told apart only here; what
    // was written up to then is dropped.
    if (in.hasError()) throw rtl::Exception(QStringLiteral("XML: %1").arg(in.errorString()));
    // one node per line, no line break after the last one
    qsizetype from = 0, to = out.size();
    while (from < to && out[from] == u'\n') ++from;
    while (to > from && out[to - 1] == u'\n') --to;
    const QString body = out.mid(from, to - from);
    return declaration.isEmpty() ? body : declaration + u'\n' + body;
}

// The last-write time of a file as a local date-time of two-second resolution.
double fileDate(const QString& fileName) {
    const QFileInfo fi(fileName);
    if (!fi.exists()) throw rtl::EConvertError(QStringLiteral("Invalid argument to date encode"));
    const QDateTime t = fi.lastModified();
    const QDate d = t.date();
    const QTime tm = t.time();
    // Milliseconds are passed as 0, and the way through the packed file date drops an odd second,
    // so comparing with a finer time may show a difference.
    return rtl::FileDateToDateTime(rtl::DateTimeToFileDate(
        rtl::EncodeDateTime(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(), 0)));
}

// Scripts hand a Char over as a text: an empty one gives the null character, and of a longer one
// only the first character counts.
QChar firstChar(const QString& s) { return s.isEmpty() ? QChar() : s[0]; }
} // namespace

TFsSystemRtti::TFsSystemRtti() {
    fs::TfsScript* u = Begin();
    fs::Functions f(u, QStringLiteral("ctString"));
    f.add("function StringReplace(const S, OldPattern, NewPattern: string): string",
          [](const QString& s, const QString& o, const QString& n) {
              // Both flags are fixed: replacing 'a' by 'x' in 'aAbA' gives 'xxbx'.
              return rtl::StringReplace(s, o, n, rtl::rfReplaceAll | rtl::rfIgnoreCase);
          });
    f.add("function StringOfChar(Ch: Char; Count: Integer): string",
          [](const QString& c, int n) { return rtl::StringOfChar(firstChar(c), n); });
    f.add("function AnsiQuotedStr(const S: string; Quote: Char): string",
          [](const QString& s, const QString& q) { return rtl::AnsiQuotedStr(s, firstChar(q)); });

    // Holds for the functions added below until the next SetCategory, so moving an add call can
    // change its category.
    f.SetCategory(QStringLiteral("Systems"));
    // An empty text leaves a separator as it was.
    f.add("procedure DecimalSeparator(const DecimalSeparator: Char)", [](const QString& c) {
        // The setting is process-wide. It lasts until the outermost TScriptCallScope ends and
        // resets the formats, so later statements of the same run see it too.
        if (!c.isEmpty()) rtl::FormatSettings().DecimalSeparator = c[0];
    });
    f.add("procedure DateSeparator(const DateSeparator: Char)", [](const QString& c) {
        if (!c.isEmpty()) rtl::FormatSettings().DateSeparator = c[0];
    });
    // Unlike the separators, the four formats take an empty text as it is.
    f.add("procedure ShortDateFormat(const S: string)",
          [](const QString& s) { rtl::FormatSettings().ShortDateFormat = s; });
    f.add("procedure LongDateFormat(const S: string)",
          [](const QString& s) { rtl::FormatSettings().LongDateFormat = s; });
    f.add("procedure ShortTimeFormat(const S: string)",
          [](const QString& s) { rtl::FormatSettings().ShortTimeFormat = s; });
    f.add("procedure LongTimeFormat(const S: string)",
          [](const QString& s) { rtl::FormatSettings().LongTimeFormat = s; });
    f.add("function FileExists(const FileName: string): Boolean", [](const QString& s) { return rtl::FileExists(s); });
    f.add("function DeleteFile(const FileName: string): Boolean", [](const QString& s) { return rtl::DeleteFile(s); });
    f.add("function CopyFile(const ExistingFileName, NewFileName: string; FaillExists: Boolean = True): Boolean",
          [](const QString& from, const QString& to, bool failIfExists) {
              const QString src = rtl::ExpandFileName(from), dst = rtl::ExpandFileName(to);
              // Equal full paths are refused even with FaillExists False: if the file exists, the
              // answer is False and it is not touched.
              if ((failIfExists || src == dst) && QFileInfo::exists(dst)) return false;
              // whole and synced, or the target as it was
              try {
                  rtl::CopyFileWhole(src, dst, !failIfExists);
                  return true;
              } catch (const rtl::Exception&) { return false; }
          });
    // The outcome is not reported; a move across file systems whose copy
    // fails keeps the source and is kept as a failed write of the run.
    f.add("procedure MoveFile(const ExistingFileName, NewFileName: string)",
          [](const QString& from, const QString& to) {
              rtl::MoveFileNoReplace(rtl::ExpandFileName(from), rtl::ExpandFileName(to));
          });
    f.add("function SetCurrentDir(const Dir: string): Boolean", [](const QString& s) { return rtl::SetCurrentDir(s); });
    f.add("function GetCurrentDir: string", [] { return rtl::GetCurrentDir(); });
    f.add("function ExtractFileDrive(const FileName: string): string",
          [](const QString& s) { return rtl::ExtractFileDrive(s); });
    f.add("function ExtractFileDir(const FileName: string): string",
          [](const QString& s) { return rtl::ExtractFileDir(s); });
    f.add("function ExtractFilePath(const FileName: string): string",
          [](const QString& s) { return rtl::ExtractFilePath(s); });
    f.add("function ExtractFileName(const FileName: string): string",
          [](const QString& s) { return rtl::ExtractFileName(s); });
    f.add("function ExtractFileExt(const FileName: string): string",
          [](const QString& s) { return rtl::ExtractFileExt(s); });
    f.add("function ChangeFileExt(const FileName, Extension: string): string",
          [](const QString& s, const QString& e) { return rtl::ChangeFileExt(s, e); });
    f.add("function ParamCount: Integer", [] { return int(QCoreApplication::arguments().size()) - 1; });
    f.add("function ParamStr(Index: Integer): string", [](int i) {
        const QStringList a = QCoreApplication::arguments();
        // Index 0 gives the program's full path rather than the first argument. With two
        // parameters, 1 and 2 give their texts and 3 or -1 an empty one.
        if (i == 0) return QCoreApplication::applicationFilePath();
        return i > 0 && i < a.size() ? a[i] : QString();
    });
    f.add("function VarIsNull(const V: Variant): Boolean", [](const Variant& v) { return v.IsNull(); });
    f.add("function VarIsArray(const V: Variant): Boolean", [](const Variant& v) { return v.IsArray(); });
    f.add("function AnsiToOem(const S : String ) : String", [](const QString& s) { return AnsiToOem(s); });
    f.add("function OemToAnsi(const S : String ) : String", [](const QString& s) { return OemToAnsi(s); });
    // Pads with zeros but does not cut: 255 in base 16 gives '00FF' for length 4 and 'FF' for
    // length 1. IntToSS below keeps only the last digits: 'F' for length 1, and nothing for length
    // 0. A base outside 2 to 36 raises in both.
    f.add("function IntToFromat(Value, Format, LenghtRes: Integer): String",
          [](int v, int base, int len) { return IntToFromat(v, base, len); });
    f.add("procedure LoadForm(FileName: String;var Value: TForm)", [](fs::TfsParams& p) {
        auto* form = ClassArg<QWidget>(p[1], QStringLiteral("TForm"));
        if (!form) throw rtl::Exception(QStringLiteral("LoadForm: the form object is not assigned"));
        LoadScriptForm(rtl::VarToStr(p[0]), form, IsFormComponentClass);
        return Variant();
    });
    // While the flag is off, SetCursor and RestCursor do nothing. Switching it between the two
    // leaves a saved cursor on the stack or takes one too many off, so it belongs outside such a
    // pair.
    f.add("procedure CursorDisable", [] { CursorEnable = false; });
    f.add("procedure CursorEnable", [] { CursorEnable = true; });
    // With StateWait, True means that the program started and ended, whatever its exit code; a
    // requested end of runs stops the program and gives False. Without it, True means only that
    // the start succeeded.
    f.add("function ShellExecute(const FileName, Params: String; StateWait: Boolean = True): boolean",
          [](const QString& file, const QString& params, bool wait) { return ShellExecute(file, params, wait); });
    f.add("function DirectoryExists(const Directory: string): Boolean",
          [](const QString& s) { return rtl::DirectoryExists(s); });
    // The call gives an error number, 0 for success.
    f.add("function RemoveDir(const Dir: string): Boolean",
          [](const QString& s) { return rtl::RemoveFolderName(QDir::fromNativeSeparators(s)) == 0; });
    f.add("function ForceDirectories(Dir: string): Boolean", [](const QString& s) { return rtl::ForceDirectories(s); });
    f.add("function MatchesMask(const Filename, Mask: string): Boolean",
          [](const QString& s, const QString& m) { return rtl::MatchesMask(s, m); });
    // Against the folder of BaseName, without touching the process's current folder.
    f.add("function ExpandFileName(const BaseName, FileName: string): string",
          [](const QString& base, const QString& name) {
              const QString dir = rtl::ExtractFileDir(base);
              // With base '/data/in/a.xml' the name 'b.xml' becomes '/data/in/b.xml'. If the base
              // has no folder part, or its folder does not exist, the process's current folder
              // serves.
              return dir.isEmpty() || !rtl::DirectoryExists(dir) ? rtl::ExpandFileName(name)
                                                                 : rtl::ExpandFileNameFrom(dir, name);
          });
    f.add("function ChooseFolder(const Title: String; var FolderPath: string): Boolean",
          [](const QString& title, QString& folder) {
              QString chosen = folder;
              if (!ChooseFolder(title, chosen)) return false;
              folder = chosen;
              return true;
          });
    // Raises when the line cannot be written, unlike WriteLogFileEx, and puts the time in front by
    // itself.
    f.add("procedure WriteLogFile(const FileName, Message: string)",
          [](const QString& file, const QString& msg) { WriteLogFile(file, msg); });
    f.add("function CompareVersion(CompVersion, Version: String): Integer",
          [](const QString& a, const QString& b) { return CompareVersion(a, b); });
    f.add("function GetFileDate(FileName: String): TDateTime",
          [](const QString& s) { return fs::DateValue(fileDate(s)); });
    // The exact size (files of 2 GB and more do not fit the declared Integer and raise).
    f.add("function FileSize(FileName: String): Integer", [](const QString& s) {
        // Also 0 for a missing file or a folder, so a script that must tell these from an empty
        // file needs FileExists.
        const qint64 n = GetFileSize(s);
        // 2147483647 bytes still pass, one more raises.
        if (n > 0x7FFFFFFF) throw rtl::ERangeError(QStringLiteral("FileSize: %1 is too large").arg(s));
        return int(n);
    });

    f.SetCategory(QStringLiteral("ctConv"));
    f.add("function BooleanToStr(Value: Boolean): String",
          [](bool b) { return b ? QStringLiteral("Да") : QStringLiteral("Нет"); });
    f.add("function IntToSS(nValue, nSS, nLenght: Integer): String",
          [](int v, int base, int len) { return IntToSS(v, base, len); });
    // Calls come in pairs: SetAppDisable saves the cursor and shows the hourglass, SetAppEnable
    // takes one saved cursor back. After two disables one enable sets AppEnable again, but the
    // cursor needs both. Each also processes waiting messages, so other handlers may run before it
    // returns.
    f.add("procedure SetAppDisable", [] { SetAppDisable(); });
    f.add("procedure SetAppEnable", [] { SetAppEnable(); });
    f.add("function AppEnable: Boolean", [] { return AppEnable; });
    f.SetCategory(QString());
    f.add("function FormatXMLData(const XMLData: String): String", [](const QString& s) { return formatXmlData(s); });
    f.SetCategory(QStringLiteral("ctConv"));
    f.add("function StrToIntDef(const S: string; const Default: Integer): Integer",
          [](const QString& s, int d) { return rtl::StrToIntDef(s, d); });
    f.add("function StrToCurrDef(const S: string; const Default: Currency): Currency",
          [](const QString& s, rtl::Currency d) { return rtl::StrToCurrDef(s, d); });
    f.add("function StrToFloatDef(const S: string; const Default: Extended): Extended",
          [](const QString& s, double d) { return rtl::StrToFloatDef(s, d); });
    f.add("procedure Check_Author_Id(el: IXMLDOMElement)", [](const Variant& el) {
        const xmldom::Node node = xmldom::NodeFromVariant(el);
        if (node.isNull()) throw rtl::Exception(QStringLiteral("Check_Author_Id: the argument is no XML element"));
        // Changes the tree in place, child elements first. Where AUTHOR_ID is present but empty or
        // '0', seven attributes are emptied if PI_BUDGET_CODE holds more than zeros and blanks:
        // '0100' leaves '1' and clears them, '0000' leaves nothing and keeps them.
        Check_Author_Id(node);
    });
    f.add("function StrToBool(const S: string): Boolean", [](const QString& s) { return rtl::StrToBool(s); });
    f.add("function CreateGuid: String", [] { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); });
    // The result is a text whatever was passed: a number 5 comes back as '5'.
    f.add("function IfThen(AValue: Boolean; const ATrue: Variant; const AFalse: Variant = ''): Variant",
          [](bool b, const Variant& t, const Variant& e) { return Variant(rtl::VarToStr(b ? t : e)); });
    f.SetCategory(QStringLiteral("ctSystem"));
    // Every script on the running chain from the global unit is asked to stop.
    f.add("procedure Halt", [] {
        fs::TfsScript* g = fs::fsGlobalUnit();
        // Starts at the global unit's ParentLead, not at the unit itself, and does nothing without
        // a unit or a running chain. The Halt method of a TfsScript object, by contrast,
        // terminates that one script.
        for (fs::TfsScript* s = g ? g->ParentLead() : nullptr; s; s = s->ParentLead()) s->Terminate();
    });
    f.SetCategory(QStringLiteral("ctConv"));
    // Replaces the whole trace prefix, including the three blanks that each open traced procedure
    // has added.
    f.add("procedure LogQuerySetPrefix( aValue: string)", [](const QString& s) { _LogQueryPrefix(s); });
    // An empty name switches the trace off.
    f.add("procedure LogQuerySetFileName( aValue: string)", [](const QString& s) { _LogQueryFile(s); });
    // aDTEnable adds no time by itself: it only replaces the %DateTimeLog% mark where the text has
    // one. A file that cannot be opened or written loses the line without an error.
    f.add("procedure WriteLogFileEx( const aFileName, aStr: string; aDTEnable: boolean = TRUE)",
          [](const QString& file, const QString& text, bool withTime) { _Log(file, text, withTime); });
    End(u);
}

} // namespace zembo
