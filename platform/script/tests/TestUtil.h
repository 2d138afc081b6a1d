/*
 * Gives script tests readable failure output, a way to observe what a script did, and a set of
 * declaration strings. The PrintTo overloads have the signature GoogleTest looks up for a value's
 * type, and addLog gives a script a procedure whose calls end up in a string list the test can
 * compare. The declarations include parameters and functions without a type, a default that is a
 * lone quote and a trailing semicolon. Long entries are split into adjacent literals that the
 * compiler joins, so a comma dropped between two entries would silently merge them.
 */
#pragma once
#include "script/fsScript.h"

#include <QString>
#include <QStringList>
#include <ostream>

// The quotes make an empty string or outer spaces visible in the output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& s, std::ostream* os) {
    *os << '[' << s.join(QStringLiteral(", ")).toStdString() << ']';
}

// Registers `procedure Log(S: Variant)` on `s`; each call appends its argument as text to `log`.
inline void addLog(fs::TfsScript& s, QStringList& log, const QString& category = QString()) {
    // The handler keeps a reference to the list, not a copy, so the list must outlive every call
    // the script can make to Log.
    s.AddMethod(
        QStringLiteral("procedure Log(S: Variant)"),
        [&log](const rtl::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
            // The argument is declared as Variant and turned into text here, so a test compares
            // strings whatever type the script passed: Log(5) appends "5".
            log << rtl::VarToStr(p[0]);
            return rtl::Variant();
        },
        category);
}

// Declaration shapes the host bindings register, awkward spacing and odd defaults included.
inline constexpr const char* kBindingDeclShapes[] = {
    "procedure Clear",
    "function Now: TDateTime",
    "function EncodeDate(Year, Month, Day: Word): TDateTime",
    "function CompareDate(const A, B: TDateTime): Integer",
    "function ReadInteger(const Section, Ident: string; Default: Longint): Longint",
    "function CopyFile(const ExistingFileName, NewFileName: string; FaillExists: Boolean = True): Boolean",
    "function EncodeDateWeek(const AYear, AWeekOfYear: Word; const ADayOfWeek: Word = 1): TDateTime",
    "function ExecXML(const XMLTask: String; BudgetID: String = ') : String",
    "function ExecProc(const ProcessName: String; const Params: Variant; BudgetID: String = '): String",
    "function IfThen(AValue: Boolean; const ATrue: Variant; const AFalse: Variant = ''): Variant",
    "function ShowReferenceForm(const AReferenceName, AParams: string; AMultiSelect: Boolean; var AKeyValues, "
    "AResultValues: string; AsStringKeyValues: boolean = false): Boolean",
    "procedure LoadForm(FileName: String;var Value: TForm)",
    "function ProcessSpecialServerException(const ErrorMsg: String; var ErrorXML: IXMLDOMElement): "
    "TSpecialServerExceptionTypes",
    "procedure DisableControls(var SkipControls: Variant)",
    "procedure DateTimeToString(var Result: string; const Format: string; DateTime: TDateTime)",
    "procedure CdsQuery(ClientDataSet: TClientDataSet; const SQLText: String; EmptyDataSet: Boolean = True)",
    "procedure FormatKBKElement(Elem: IXMLDOMElement; FormatPoint: Boolean = False)",
    "procedure LogQuerySetPrefix( aValue: string)",
    "function EncodeDateTime(const AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word):TDateTime",
    "function RunQuery(const SQLText: String): WideString",
    "function ReadBool(const Section, Ident: string; Default: Boolean)",
    "function StartOfAYear(const AYear): TDateTime",
    "function LoadCSV(SourceList, List: TStrings; SrcIndex: Integer; QuoteChar, Delimiter: Char): Integer",
    "function ValidateFileFKbySchema( aFileNameFK, aFileNameSchema, aFileNameXSLT: String): string;",
    "function AnsiToOem(const S : String ) : String",
    "procedure ProcessFile65N(const FileName: String; Documents: TTable; Form: TFmStdDataForm; Terms: TList; cdsKADMD, "
    "cdsKBK: TClientDataSet; FExcludeRefKind, FKBK: String; chkExcludeRefKind, chkKBK: Boolean)",
};
