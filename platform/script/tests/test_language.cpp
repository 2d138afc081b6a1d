// Language: statements, expressions, types and errors, each script checked by its Log trace.
#include "script/fsScript.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

using namespace fs;

namespace {
// Runs one script source and turns what it did into a single string that can be compared with an
// expected one. A trace collects in log through the Log routine that addLog attaches, runOnce
// joins it, and run repeats the execution over source and module forms. Compile errors, load
// errors and disagreements between runs come back as text too, so a caller needs just one string
// comparison. The script and its log live together here, and the second script that run creates
// writes to the same log.
struct Env {
    TfsScript s;
    // Shared by s and by the second script inside run. It holds one entry per Log call, plus a
    // last ERROR entry when a run throws, and runOnce empties it first so that the traces of two
    // runs never mix.
    QStringList log;
    Env() : s(fsGlobalUnit()) {}
    // Leaves the failure details in s.ErrorUnit, s.ErrorPos and s.ErrorMsg, which the caller reads
    // after a false result. The same Env can compile again, since the script is cleared and its
    // text replaced on each call.
    bool compile(const QString& src) {
        s.Clear();
        // Log has to be attached after Clear and before Compile, because the sources call it
        // without declaring it. Compiling first would leave the name unknown to the compiler.
        addLog(s, log);
        // Splitting at the newline decides the positions that errors report, with lines and
        // columns both counted from 1. In "begin\n  x := 1;\nend." the x is the third character of
        // the second piece, hence 2:3.
        s.Lines = src.split(QLatin1Char('\n'));
        return s.Compile();
    }
    // Takes the script as a parameter because run uses it both for s and for the script loaded
    // from module bytes. It executes what is already compiled or loaded and does no preparation
    // itself.
    QString runOnce(TfsScript& sc) {
        // Without this the second run would append to the first one's trace, and equal runs would
        // compare as different.
        log.clear();
        try {
            // An rtl::Exception becomes the last entry of the trace, after whatever was logged
            // before it. A script that logs "ge" and then divides by zero gives "ge|ERROR 15:3:
            // Division by zero", so the output before a failure is checked as well. An exception
            // of another type is not caught here and reaches the test framework.
            sc.Execute();
        } catch (const rtl::Exception& e) { log << QStringLiteral("ERROR %1: %2").arg(sc.ErrorPos, e.Message()); }
        // The bar separates entries, so '1' and '2' logged in turn read "1|2". A run that logs
        // nothing and a run that logs one empty text both give an empty string, so a case should
        // log something visible.
        return log.join(QLatin1Char('|'));
    }
    // Runs three ways: compiled from source, loaded from module bytes into a fresh script, and
    // with a line hook attached. The results must agree.
    QString run(const QString& src) {
        log.clear();
        // A compile failure is an ordinary result, which lets a table case expect one. For
        // Log(High(Double)) the text is "COMPILE  at 1:16: Ordinal type required", with two spaces
        // because ErrorUnit is empty for the script's own text. The three values go into one arg
        // call, which substitutes them in a single pass, so a percent sign inside a message is not
        // taken for a placeholder.
        if (!compile(src)) return QStringLiteral("COMPILE %1 at %2: %3").arg(s.ErrorUnit, s.ErrorPos, s.ErrorMsg);
        // Taken before the direct run, so the module image reflects the compiled script and
        // nothing that executing it may change.
        QByteArray code = s.GetILCode();
        QString direct = runOnce(s);
        // A separate script object, so nothing left in s by compiling or running can help the
        // module run. It gets its own Log before the bytes are loaded, in the same order as
        // compile does it, and that Log writes to the shared list.
        TfsScript loaded(fsGlobalUnit());
        addLog(loaded, log);
        if (!loaded.SetILCode(code)) return QStringLiteral("LOAD: ") + loaded.ErrorMsg;
        // Writing the loaded module out again must give the same bytes. This catches a detail lost
        // or altered in loading even when the script at hand would run the same without it.
        if (loaded.GetILCode() != code) return QStringLiteral("MODULE BYTES DIFFER");
        QString viaModule = runOnce(loaded);
        int hooks = 0;
        // The run just made has changed the globals, and a script may rely on their initial
        // values. One case bumps a[1], r.N and d[1] from zero and logs their sum as 3; starting
        // from the values of the previous run, it would log more.
        if (!loaded.SetILCode(code)) return QStringLiteral("RELOAD: ") + loaded.ErrorMsg; // fresh globals
        // Attached after the reload, so the count covers the hooked run alone. The hook changes
        // nothing in the script and just counts, which means a different trace can come only from
        // running with a hook attached.
        loaded.OnRunLine = [&hooks](TfsScript*, const QString&, const QString&) { ++hooks; };
        QString hooked = runOnce(loaded);
        // The direct run is the reference for both others. The prefix cannot be mistaken for a
        // normal trace, and the differing trace follows it, so the failed comparison shows it
        // beside the expected text.
        if (viaModule != direct) return QStringLiteral("MODULE RUN DIFFERS: ") + viaModule;
        if (hooked != direct) return QStringLiteral("HOOKED RUN DIFFERS: ") + hooked;
        // Guards the comparison above: if the hook were never called, equal traces would say
        // nothing about hooked execution. A script with an empty trace is let through without this
        // demand.
        if (hooks == 0 && !direct.isEmpty()) return QStringLiteral("NO HOOK CALLS");
        return direct;
    }
};

// One row of the script table. The members point to string literals, which live for the whole
// program, so the framework can copy rows freely.
struct Case {
    // Shown in failure messages as written, and also turned into the test's name, where characters
    // other than letters and digits become underscores. Two names that differ just in punctuation
    // would therefore clash.
    const char* name;
    // UTF-8 text of a whole script. A \n in it starts a new script line and so shifts the
    // positions in any error the row expects.
    const char* src;
    // The string Env::run must return exactly: the logged values joined by bars, perhaps ending in
    // an ERROR entry, or a COMPILE text for a source that must be refused.
    const char* expected;
};

// The expected values pin down the arithmetic rules. The loop over a Byte from 254 to 257 runs
// four times and logs 254|255|0|1: the bounds set the number of passes, while the counter wraps at
// 256. For a Word of 65535, w * w is 4294836225, which in 32 bits reads -131071. Division
// truncates toward zero, so -7 div 2 is -3 and -7 mod 3 is -1, and Round sends halves to the even
// neighbour: 2.5 to 2, 3.5 to 4. Adjacent literals join, so a number may continue in the next one.
const Case kCases[] = {
    {"for loop", "var i, s: Integer;\nbegin\n  s := 0;\n  for i := 1 to 10 do s := s + i;\n  Log(s);\nend.", "55"},
    {"for loop bounds beyond the counter's type wrap it, local and global",
     "var g: Byte;\nprocedure P;\nvar b: Byte;\nbegin\n  for b := 254 to 257 do Log(b);\nend;\n"
     "begin\n  P;\n  for g := 1 downto -1 do Log(g);\n  for g := 3 to 4 do Log(g);\nend.",
     "254|255|0|1|1|0|255|3|4"},
    {"downto and break", "var i: Integer;\nbegin for i := 5 downto 1 do begin if i = 2 then Break; Log(i); end; end.",
     "5|4|3"},
    {"continue in while",
     "var i: Integer; begin i := 0; while i < 5 do begin Inc(i); if Odd(i) then Continue; Log(i); end; end.", "2|4"},
    {"repeat", "var i: Integer; begin i := 3; repeat Log(i); Dec(i); until i = 0; end.", "3|2|1"},
    {"if else chain",
     "var x: Integer; begin x := 7; if x > 10 then Log('big') else if x > 5 then Log('mid') else Log('small'); end.",
     "mid"},
    {"case ranges and lists",
     "var i: Integer;\nbegin for i := 0 to 6 do case i of 0: Log('zero'); 1, 2: Log('small'); 3..5: Log('mid'); else "
     "Log('other'); end; end.",
     "zero|small|small|mid|mid|mid|other"},
    {"case strings and chars",
     "var s: String; c: Char; begin s := 'b'; case s of 'a': Log(1); 'b': Log(2); end; c := 'x'; case c of 'a'..'m': "
     "Log('lo'); 'n'..'z': Log('hi'); end; end.",
     "2|hi"},
    {"string ops",
     "var s: String; begin s := 'Hello'; s := s + ', ' + 'World'; Log(Length(s)); Log(Copy(s, 1, 5)); Log(Pos('World', "
     "s)); Log(UpperCase(s)); s[1] := 'J'; Log(s); Log(s[2]); end.",
     "12|Hello|8|HELLO, WORLD|Jello, World|e"},
    {"string literals",
     "begin Log('It''s'); Log('a'#13#10'b' = 'a' + #13 + #10 + 'b'); Log(#65#66); Log(Ord('A')); Log(Chr(66)); end.",
     "It's|True|AB|65|B"},
    {"integer ops",
     "begin Log(7 div 2); Log(-7 div 2); Log(7 mod 3); Log(-7 mod 3); Log(1 shl 4); Log(255 shr 4); Log(6 and 3); "
     "Log(6 or 3); Log(6 xor 3); Log(not 0); end.",
     "3|-3|1|-1|16|15|2|7|5|-1"},
    {"float ops",
     "var d: Double; begin d := 7 / 2; Log(d); Log(Trunc(3.7)); Log(Round(2.5)); Log(Round(-2.5)); Log(Round(3.5)); "
     "Log(Int(3.7)); Log(Sqrt(16)); Log(0.1 + 0.2); end.",
     "3.5|3|2|-2|4|3|4|0.3"},
    {"integer overflow narrows",
     "var i: Integer; j: Int64; begin i := 2147483647; i := i + 1; Log(i); j := 2147483647; j := j + 1; Log(j); end.",
     "-2147483648|2147483648"},
    // Integer operations wrap around in 32 bits; Int64 only when an operand is Int64.
    {"integer arithmetic wraps in 32 bits",
     "var i, m: Integer; s: SmallInt; b: Byte;\nbegin i := 2147483647; m := -2147483647 - 1; s := 32767; b := 255;\n"
     "Log(i + 1); Log(i * 2); Log(m - 1); Log(-m); Log(m div -1); Log(m mod -1); Log(Abs(m)); Log(Sqr(65536)); "
     "Log(IntToStr(1 shl 31));\n"
     "Log(s + 1); Log(b + 1); Log(b * b * b * b); Log(i + 1 > i); Log(-2147483648); Log(Succ(i)); Log(Pred(m)); "
     "Log(Succ(b)); Log(Ord(i) + 1);\n"
     "Log(Ord(Int64(i)) + 1); end.",
     "-2147483648|-2|2147483647|-2147483648|-2147483648|0|-2147483648|0|-2147483648|32768|256|-66716671|False|-"
     "2147483648|-2147483648|2147483647|0|-2147483648|"
     "2147483648"},
    {"shifts move the 32-bit pattern",
     "var i: Integer; k: Int64; c: Cardinal;\nbegin i := -7; k := -7; c := 4294967295;\n"
     "Log(i shr 1); Log(i shl 1); Log(1 shl 31); Log(1 shl 32); Log(i shr 32); Log(i shl 40); Log(i shr 0); Log((-1) "
     "shr 28);\n"
     "Log(k shr 1); Log(Int64(1) shl 40); Log(k shl 63); Log(c shr 4); Log(c shl 4); Log(1 shl k); end.",
     "2147483644|-14|-2147483648|0|0|0|-7|15|9223372036854775804|1099511627776|-9223372036854775808|268435455|"
     "4294967280|0"},
    // a sign binds to its factor, as `not` does: tighter than the multiplying operators
    {"unary sign binds to its factor",
     "var i, j: Integer; c: Cardinal; d: Double; v: Variant;\nbegin i := 7; j := 3; c := 4000000000; d := 1.5; v := "
     "6;\n"
     "Log(-7 shr 1); Log((-7) shr 1); Log(-(7 shr 1)); Log(-i shr 1); Log(-7 and 3); Log(-i and j); Log(2 * -3 + 4); "
     "Log(i * -j - 1);\n"
     "Log(10 - -3 * 2); Log(-i div 2); Log(-i mod 3); Log(-c * 2); Log(-2147483648 * 1); Log(- -i); Log(-d * 2 + 1); "
     "Log(2 * -v + 1); Log(+i shr 1); end.",
     "2147483644|2147483644|-3|2147483644|1|1|-2|-22|16|-3|-1|-8000000000|-2147483648|7|-2|-11|3"},
    {"not takes the operand's width",
     "var i: Integer; k: Int64; b: Byte; w: Word; c: Cardinal; sh: ShortInt;\nbegin i := 0; k := 0; b := 5; w := 0; c "
     ":= 0; sh := 0;\n"
     "Log(not i); Log(not 2147483647); Log(not k); Log(not b); Log(not w); Log(not c); Log(not sh); Log(not i shr 1); "
     "Log((not b) + 1); end.",
     "-1|-2147483648|-1|250|65535|4294967295|-1|2147483647|251"},
    {"mixed Integer, Int64 and Cardinal",
     "var i, j: Integer; k: Int64; c: Cardinal; w: Word;\nbegin i := 2147483647; k := 1; c := 4000000000; w := 65535;\n"
     "Log(i + k); Log(k + i); Log(Int64(i) * 4); Log(i * 4); Log(Integer(k + 4294967295)); Log(Cardinal(-1)); "
     "Log(Byte(300)); Log(SmallInt(40000));\n"
     "j := i + k; Log(j); Log(c + 1); Log(c * 2); Log(c + w); Log(c + i); Log(c - i); Log(c div 3); Log(c mod 7); k := "
     "c; Log(k);\n"
     "Log(i + k > i); Log(w * w); end.",
     "2147483648|2147483648|8589934588|-4|0|4294967295|44|-25536|-2147483648|4000000001|3705032704|4000065535|"
     "6147483647|1852516353|1333333333|3|4000000000|True|-131071"},
    {"High and Low of ordinal types",
     "type TC = (cRed, cGreen, cBlue); TA = array[2..5] of Integer; TB = Byte;\nvar i: Integer; b: Byte; e: TC; ch: "
     "Char; a: TA;\nbegin\n"
     "Log(High(Integer)); Log(Low(Integer)); Log(High(Longint)); Log(High(Int64)); Log(Low(Int64)); "
     "Log(High(Cardinal)); Log(Low(Cardinal));\n"
     "Log(High(Word)); Log(High(Byte)); Log(High(SmallInt)); Log(Low(SmallInt)); Log(High(ShortInt)); "
     "Log(Low(ShortInt)); Log(High(TB));\n"
     "Log(High(Boolean)); Log(Low(Boolean)); Log(Ord(High(Char))); Log(Ord(Low(Char))); Log(Ord(High(TC))); "
     "Log(High(TC) = cBlue); Log(Low(TA)); Log(High(TA));\n"
     "Log(High(i)); Log(Low(b)); Log(Ord(High(e))); Log(Ord(High(ch))); Log(High(a)); Log(High(Integer) + 1); "
     "Log(Low(Integer) - 1); Log(High(Cardinal) + 1);\n"
     "for b := Low(Byte) to High(Byte) do i := b; Log(i); end.",
     "2147483647|-2147483648|2147483647|9223372036854775807|-9223372036854775808|4294967295|0|65535|255|32767|-32768|"
     "127|-128|255|"
     "True|False|255|0|2|True|2|5|2147483647|0|2|255|5|-2147483648|2147483647|0|255"},
    {"High of a non-ordinal type", "begin Log(High(Double)); end.", "COMPILE  at 1:16: Ordinal type required"},
    {"boolean logic",
     "var a, b: Boolean; begin a := True; b := not a; Log(a and b); Log(a or b); Log(a xor b); Log(not b); end.",
     "False|True|True|True"},
    {"short circuit",
     "function Boom: Boolean; begin Log('boom'); Result := True; end;\nbegin if False and Boom then Log('x'); if True "
     "or Boom then Log('y'); end.",
     "y"},
    {"functions and recursion",
     "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); "
     "end;\nbegin Log(Fib(20)); end.",
     "6765"},
    {"function name assignment",
     "function Twice(x: Integer): Integer; begin Twice := x * 2; end;\nbegin Log(Twice(21)); end.", "42"},
    {"var and default params",
     "procedure P(var a: Integer; b: Integer = 10; const c: String = 'z'); begin a := a + b; Log(c); end;\nvar x: "
     "Integer;\nbegin x := 1; P(x); Log(x); P(x, 5, 'q'); Log(x); end.",
     "z|11|q|16"},
    {"nested routines",
     "function Outer(n: Integer): Integer;\n  var acc: Integer;\n  procedure Add(k: Integer); begin acc := acc + k * "
     "n; end;\nbegin acc := 0; Add(1); Add(2); Result := acc; end;\nbegin Log(Outer(10)); end.",
     "30"},
    {"forward declarations",
     "function IsEven(n: Integer): Boolean; forward;\nfunction IsOdd(n: Integer): Boolean; begin if n = 0 then Result "
     ":= False else Result := IsEven(n - 1); end;\nfunction IsEven(n: Integer): Boolean; begin if n = 0 then Result := "
     "True else Result := IsOdd(n - 1); end;\nbegin Log(IsEven(10)); Log(IsOdd(7)); end.",
     "True|True"},
    {"exit",
     "function F(x: Integer): String; begin Result := 'neg'; if x < 0 then Exit; Result := 'pos'; end;\nbegin "
     "Log(F(-1)); Log(F(1)); end.",
     "neg|pos"},
    {"consts and types",
     "const N = 3; S = 'abc'; F = 1.5;\ntype TColor = (clRed, clGreen, clBlue);\nvar c: TColor;\nbegin c := clBlue; "
     "Log(Ord(c)); Log(N * 2); Log(S + S); Log(F * 2); if c = clBlue then Log('blue'); end.",
     "2|6|abcabc|3|blue"},
    {"sets",
     "type TDay = (Mon, Tue, Wed);\nvar d: set of TDay; c: Char;\nbegin d := [Mon, Wed]; if Mon in d then Log('mon'); "
     "if not (Tue in d) then Log('no tue'); d := d + [Tue]; if Tue in d then Log('tue'); c := 'q'; if c in ['a'..'z', "
     "'_'] then Log('letter'); end.",
     "mon|no tue|tue|letter"},
    {"static arrays",
     "var a: array[1..5] of Integer; i, s: Integer;\nbegin for i := 1 to 5 do a[i] := i * i; s := 0; for i := Low(a) "
     "to High(a) do s := s + a[i]; Log(s); end.",
     "55"},
    {"dynamic arrays",
     "var a: array of String; i: Integer;\nbegin SetLength(a, 3); for i := 0 to 2 do a[i] := IntToStr(i); "
     "Log(Length(a)); Log(a[2]); SetLength(a, 5); Log(High(a)); end.",
     "3|2|4"},
    {"static array copy semantics",
     "var a, b: array[0..1] of Integer;\nbegin a[0] := 1; b := a; b[0] := 2; Log(a[0]); Log(b[0]); end.", "1|2"},
    {"records",
     "type TPt = record X, Y: Integer; Name: String; end;\nvar p, q: TPt;\nbegin p.X := 1; p.Y := 2; p.Name := 'a'; q "
     ":= p; q.X := 10; Log(p.X + p.Y); Log(q.X); Log(q.Name); end.",
     "3|10|a"},
    {"records swapped through a temporary, arrays of records after SetLength and resizing",
     "type TR = record K: Integer; S: String; end;\nvar a: array of TR; t: TR; i: Integer;\nbegin SetLength(a, 3); "
     "for i := 0 to 2 do begin a[i].K := i; a[i].S := IntToStr(i * 10); end; t := a[0]; a[0] := a[2]; a[2] := t; "
     "t.K := 99; a[0].K := a[0].K + 100; Log(a[0].K); Log(a[0].S); Log(a[2].K); Log(a[2].S); Log(t.K); "
     "SetLength(a, 5); Log(a[4].K); Log(a[4].S = ''); Log(a[2].S); a[4] := a[2]; a[2].S := 'x'; Log(a[4].S); "
     "SetLength(a, 2); Log(a[1].K); Log(Length(a)); t := t; Log(t.K); end.",
     "102|20|0|0|99|0|True|0|0|1|2|99"},
    {"nested records and arrays of records copy by value",
     "type TIn = record V: Integer; end;\nTOut = record I: TIn; A: array[0..1] of TIn; end;\nvar x, y: TOut; "
     "s: array[0..1] of TIn;\nfunction Bump(r: TOut): TOut; begin r.I.V := r.I.V + 1; Result := r; end;\nbegin "
     "x.I.V := 1; x.A[1].V := 2; y := x; y.I.V := 10; y.A[1].V := 20; Log(x.I.V); Log(x.A[1].V); x := y; "
     "y.A[1].V := 30; Log(x.A[1].V); s := x.A; s[1].V := 7; Log(x.A[1].V); y := Bump(x); Log(x.I.V); Log(y.I.V); "
     "x := Bump(x); Log(x.I.V); x.A := s; s[1].V := 8; Log(x.A[1].V); end.",
     "1|2|20|20|10|11|11|7"},
    {"integer assignments, while and if over main-block and local variables wrap and narrow",
     "var G, Z: Integer; H: Int64;\nprocedure P;\nvar L: Integer; M: Int64;\nbegin\n  L := 2147483647; L := L + 1; "
     "Log(L); M := 2147483647; M := M + 1; Log(M);\n  L := G + L; Log(L); G := L - 1; Log(G); M := 3000000000; L := M "
     "* 3; Log(L);\n  L := -7; L := L mod 3; Log(L); L := M; Log(L); L := M + M; Log(L); if G < L then Log('lt');\nend;\nbegin\n  G := "
     "2147483647; G := G + 1; Log(G); H := 2147483647; H := H + 1; Log(H);\n  H := 3000000000; G := H * 3; Log(G); G "
     ":= -7; G := G mod 3; Log(G); H := 4294967297; G := H; Log(G);\n  H := 3000000000; G := H + H; Log(G); G := 5; P;\n  G := 0; Z := 0; while G <> 10 do "
     "G := G + 3 - 2; Log(G); if G >= 10 then Log('ge') else Log('lt');\n  G := 7;\n  G := G div Z; Log(G);\nend.",
     "-2147483648|2147483648|410065408|-1|1|1705032704|-2147483648|2147483648|-2147483643|-2147483644|410065408|-1|"
     "-1294967296|1705032704|lt|"
     "10|ge|ERROR 15:3: Division by zero"},
    {"variants",
     "var v, w: Variant;\nbegin v := 5; w := '7'; Log(v + w); v := 'abc'; Log(v + 'd'); v := Null; Log(VarIsNull(v)); "
     "v := Unassigned; Log(VarIsEmpty(v)); Log(not v); end.",
     "12|abcd|True|True|-1"},
    {"variant arrays",
     "var a: Variant; i: Integer;\nbegin a := VarArrayCreate([1, 3], varVariant); for i := 1 to 3 do a[i] := i * 10; "
     "Log(a[2]); Log(VarArrayLowBound(a, 1)); Log(VarArrayHighBound(a, 1)); a := VarArrayOf([1, 'x', True]); "
     "Log(a[1]); Log(VarIsArray(a)); end.",
     "20|1|3|x|True"},
    {"try finally", "begin try Log('body'); finally Log('fin'); end; end.", "body|fin"},
    {"try except",
     "begin try raise Exception.Create('boom'); Log('no'); except Log('caught ' + LastException.Message); end; end.",
     "caught boom"},
    {"on handlers",
     "begin try StrToInt('x'); except on E: EConvertError do Log('conv: ' + E.Message); on E: Exception do "
     "Log('other'); end; end.",
     "conv: 'x' is not a valid integer value"},
    {"StrToInt takes leading blanks only",
     "procedure T(const S: String); begin try Log(StrToInt(S)); except on E: EConvertError do Log(E.Message); end; "
     "end;\nbegin T(' 12'); T('-7'); T('$1F'); T('12 '); T('1 2'); T(''); T('2147483648'); end.",
     "12|-7|31|'12 ' is not a valid integer value|'1 2' is not a valid integer value|'' is not a valid integer "
     "value|'2147483648' is not a valid integer value"},
    {"reraise",
     "begin try try raise Exception.Create('inner'); except Log('a'); raise; end; except on E: Exception do Log('b ' + "
     "E.Message); end; end.",
     "a|b inner"},
    {"raise text", "begin try Raise('plain'); except Log(LastException.Message); end; end.", "plain"},
    {"raise of a value that is no object: an Exception with its text",
     "procedure R(V: Variant); begin try raise V; except on E: Exception do Log(E.ClassName + ' ' + E.Message); end; "
     "end;\nbegin R(12345); R(Null); R(True); try raise 7; except on E: Exception do Log(E.Message + '!'); end; end.",
     "Exception 12345|Exception |Exception True|7!"},
    {"finally runs on exception",
     "begin try try raise Exception.Create('x'); finally Log('fin'); end; except Log('exc'); end; end.", "fin|exc"},
    {"exit through finally",
     "procedure P; begin try Exit; finally Log('fin'); end; Log('no'); end;\nbegin P; Log('after'); end.", "fin|after"},
    {"break in try",
     "var i: Integer; begin for i := 1 to 3 do try if i = 2 then Break; Log(i); finally Log('f' + IntToStr(i)); end; "
     "end.",
     "1|f1|f2"},
    {"uncaught error position", "var i: Integer;\nbegin\n  i := 0;\n  Log(10 div i);\nend.",
     "ERROR 4:3: Division by zero"},
    {"string list object",
     "var L: TStringList; i: Integer;\nbegin L := TStringList.Create; try L.Add('b'); L.Add('a'); L.Sort; "
     "Log(L.Count); Log(L[0]); Log(L.Strings[1]); L.Values['k'] := 'v'; Log(L.Values['k']); Log(L.IndexOf('b')); "
     "finally L.Free; end; end.",
     "2|a|b|v|1"},
    {"with statement",
     "var L: TStringList;\nbegin L := TStringList.Create; with L do begin Add('x'); Add('y'); Log(Count); end; L.Free; "
     "end.",
     "2"},
    {"format", "begin Log(Format('%s=%d', ['a', 5])); Log(Format('%.2f', [2.5])); end.", "a=5|2.50"},
    {"case insensitive names", "VAR Abc: INTEGER; BEGIN abc := 3; LOG(ABC); log(IntToStr(aBc)); END.", "3|3"},
    {"keywords in any case beside names that start or end like them",
     "Var iff, do_, end1, _of, initializations: Integer;\nbeGin iff := 1; do_ := 2; end1 := 3; _of := 4; "
     "initializations := 5; If iff = 1 THEN Log(iff + do_ + end1 + _of + initializations) eLsE Log(0); enD.",
     "15"},
    {"comments and directives",
     "{$DEFINE FOO}\nbegin\n  // line\n  { brace } (* paren *)\n  {$IFDEF FOO} Log('foo'); {$ELSE} Log('nofoo'); "
     "{$ENDIF}\n  {$IFNDEF BAR} Log('nobar'); {$ENDIF}\nend.",
     "foo|nobar"},
    {"hex and exponent literals", "begin Log($FF); Log(1.5e2); Log(-$10); end.", "255|150|-16"},
    {"inc dec forms",
     "var i: Integer; v: Variant; begin i := 1; Inc(i, 5); Dec(i); Log(i); v := 1; Inc(v); Log(v); end.", "5|2"},
    {"string compare", "begin Log('abc' < 'abd'); Log('a' = 'A'); Log('b' > 'a'); end.", "True|False|True"},
    {"char arithmetic",
     "var c: Char; s: String; i: Integer; begin s := ''; for i := 0 to 2 do s := s + Chr(Ord('a') + i); Log(s); c := "
     "s[3]; Log(c); Log(c = 'c'); end.",
     "abc|c|True"},
    {"globals in loops",
     "var g, i: Integer; f: Double; begin g := 0; f := 0; for i := 1 to 4 do begin g := g + i; f := f + 0.5; end; "
     "Log(g); Log(f); Log(i); end.",
     "10|2|4"},
    {"outer variable as for counter",
     "procedure P; var i: Integer; procedure Q; begin for i := 1 to 3 do Log(i); end; begin Q; Log(i); end;\nbegin P; "
     "end.",
     "1|2|3|3"},
    {"nested routine uses the parent's var parameter",
     "procedure P(var acc: Integer);\n  procedure Add(k: Integer); begin acc := acc + k; if k > 1 then Add(k - 1); "
     "end;\nbegin Add(3); end;\nvar t: Integer;\nbegin t := 10; P(t); Log(t); end.",
     "16"},
    {"var parameters of elements and fields",
     "type TR = record N: Integer; end;\nprocedure Bump(var x: Integer); begin x := x + 1; end;\nvar a: array[0..2] of "
     "Integer; r: TR; d: array of Integer;\nbegin Bump(a[1]); Bump(r.N); SetLength(d, 2); Bump(d[1]); Log(a[1] + r.N + "
     "d[1]); end.",
     "3"},
    {"arrays and records from functions",
     "type TR = record A: String; end;\nfunction MakeArr(n: Integer): array of Integer; var i: Integer; begin "
     "SetLength(Result, n); for i := 0 to n - 1 do Result[i] := i * i; end;\nfunction MakeRec: TR; begin Result.A := "
     "'rec'; end;\nvar x: array of Integer; r: TR;\nbegin x := MakeArr(4); Log(x[3]); r := MakeRec; Log(r.A); end.",
     "9|rec"},
    {"char and enum loops",
     "type TE = (a1, a2, a3);\nvar c: Char; e: TE; s: String;\nbegin s := ''; for c := 'a' to 'e' do s := s + c; "
     "Log(s); for e := a1 to a3 do Log(Ord(e)); case e of a3: Log('last'); end; end.",
     "abcde|0|1|2|last"},
    {"exit from a loop in a function",
     "function Find(x: Integer): Integer; var i: Integer; begin Result := -1; for i := 0 to 10 do if i * i = x then "
     "begin Result := i; Exit; end; end;\nbegin Log(Find(49)); Log(Find(50)); end.",
     "7|-1"},
    {"currency keeps four decimals",
     "var c: Currency; i: Integer; v: Variant;\nbegin c := 0; for i := 1 to 10 do c := c + 0.1; Log(c = 1); c := 1 / "
     "3; Log(c); v := c; Log(VarType(v)); c := 2.00005; Log(c); end.",
     "True|0.3333|6|2"},
    {"math and text helpers",
     "begin Log(Max(3, 7)); Log(Min('b', 'a')); Log(Power(2, 10)); Log(Ceil(1.2)); Log(Floor(-1.2)); Log(UpCase('q')); "
     "Log(DupeString('ab', 3)); Log(AnsiPos('c', 'abc')); end.",
     "7|a|1024|2|-2|Q|ababab|3"},
    {"initialised variables",
     "var G: Integer = 5;\nfunction F: String; var n: Integer = 2; t: String = 'x'; begin n := n + 1; Result := t + "
     "IntToStr(n); end;\nbegin Log(G); Log(F); Log(F); end.",
     "5|x3|x3"},
    {"with a constructed object",
     "begin with TStringList.Create do try Add('a'); Add('b'); Log(Count); finally Free; end; end.", "2"},
    {"var argument of another type",
     "procedure Store(var V: Variant; X: Integer); begin V := X * 2; end;\nprocedure Put(var S: String); begin S := S "
     "+ '!'; end;\nvar i: Integer; v: Variant;\nbegin i := 1; Store(i, 21); Log(i); v := 'hey'; Put(v); Log(v); end.",
     "42|hey!"},
    {"variant counters and strings",
     "var v, s: Variant; t: Integer;\nbegin t := 0; for v := 1 to 4 do t := t + v; Log(t); Log(VarType(v)); s := "
     "'abc'; s[2] := 'X'; Log(s); Log(s[3]); end.",
     "10|3|aXc|c"},
    {"with on a record",
     "type TR = record A, B: Integer; end;\nvar r: TR; a: array[1..2] of TR;\nbegin with r do begin A := 1; B := A + "
     "1; end; Log(r.A + r.B); with a[2] do A := 7; Log(a[2].A); end.",
     "3|7"},
    {"routines declared further down",
     "type TR = record A: Integer; end;\nprocedure First; begin Log(Second(2)); end;\nfunction Second(x: Integer): "
     "Integer;\n  function Inner: Integer; begin Result := Later2; end;\n  function Later2: Integer; begin Result := "
     "10; end;\nbegin Result := x + Inner; end;\nfunction Ping(n: Integer): Integer; begin if n = 0 then Result := 0 "
     "else Result := Pong(n - 1) + 1; end;\nfunction Pong(n: Integer): Integer; begin if n = 0 then Result := 0 else "
     "Result := Ping(n - 1) + 1; end;\nbegin First; Log(Ping(5)); end.",
     "12|5"},
    {"case conversion", "begin Log(UpperCase('abc абв')); Log(AnsiUpperCase('abc абв')); Log(LowerCase('ABC')); end.",
     "ABC абв|ABC АБВ|abc"},
    {"variant array elements and integer operands",
     "var g: Variant; gi: Integer;\nfunction Sum(const a: Variant; n: Integer): Int64;\nvar i: Integer; s: Int64;\n"
     "begin s := 0; for i := 0 to n do s := s + a[i]; Result := s; end;\nprocedure Fill(var a: Variant);\nvar i: "
     "Integer;\nbegin for i := 0 to 2 do a[i] := i + 1; end;\nprocedure Run;\nvar a: Variant; i, k: Integer; b: Byte; "
     "big: Int64;\n  procedure Inner; begin a[k] := 'inner'; Log(a[k - 1]); end;\nbegin\n  a := VarArrayCreate([0, "
     "3], varVariant); Fill(a); Log(Sum(a, 2)); Log(VarIsEmpty(a[3]));\n  k := 3; Inner; Log(a[k]);\n  i := MaxInt; "
     "Log(i + a[0]); Log(a[0] - i - i); i := i + a[0]; Log(i);\n  b := 250; b := b + a[2] * 3; Log(b);\n  big := "
     "High(Int64);\n  try big := big + a[0]; Log(big); except on E: EVariantError do Log(E.ClassName); end;\n  a[0] := "
     "'5'; i := 10; Log(i + a[0]); a[0] := 'x';\n  try i := i * a[0]; except on E: EVariantError do Log(E.ClassName); "
     "end;\n  try Log(a[4]); except on E: EVariantError do Log(E.ClassName); end;\n  try a[-2147483647 - 1] := 1; "
     "except on E: EVariantError do Log(E.ClassName); end;\n  g := VarArrayCreate([-2, 2], varInteger);\n  for gi := "
     "-2 to 2 do g[gi] := gi * 2.6;\n  big := 0; for gi := -2 to 2 do big := big * 10 + g[gi]; Log(big);\n  g := "
     "VarArrayCreate([1, 1000], varVariant); g[500] := 1; g[1000] := 2; VarArrayRedim(g, 1002);\n  big := 0; for gi "
     ":= 1 to 1002 do if not VarIsEmpty(g[gi]) then big := big + gi * g[gi]; Log(big);\nend;\nbegin Run; end.",
     "6|True|3|inner|2147483648|-4294967293|-2147483648|3|EVariantOverflowError|15|EVariantTypeCastError|"
     "EVariantBadIndexError|EVariantBadIndexError|-52965|2500"},
    {"integer operands of every width and place",
     "var g: Integer;\nprocedure Bump(var x: Integer; y: Byte);\nbegin x := x * 3 + y; if x > y then x := x - y mod "
     "4; end;\nprocedure Run;\nvar i, k: Integer; b: Byte; w: Word; c: Cardinal; q: Int64; sh: ShortInt;\n  procedure "
     "Inner; begin k := k * 2 + i; if k >= i then g := g + k - i; end;\nbegin\n  b := 200; w := 65535; c := "
     "4000000000; q := -5; sh := -100; g := 7;\n  i := b + b; Log(i); i := w * w; Log(i); q := c + c; Log(q); q := q "
     "* c; Log(q);\n  Log(b - w); Log(c - b); Log(sh * sh); Log(sh div 7); Log(sh mod 7); Log(c div b); Log(b shl "
     "30); Log(c shr 30);\n  Log(b < sh); Log(sh < b); Log(c > i); Log(q <= c); Log(b = 200); Log(w <> 65535);\n  k "
     ":= 3; i := 5; Inner; Log(k); Log(g); Bump(k, b); Log(k); Bump(g, b); Log(g);\n  k := 0; for i := 1 to 10 do k "
     ":= k + i * i - (i mod 3); Log(k);\n  k := MaxInt; k := k + i; Log(k); q := k; q := q - i * k; Log(q);\n  b := "
     "255; b := b + 1; Log(b); sh := 127; sh := sh + 1; Log(sh);\nend;\nbegin Run; end.",
     "400|-131071|3705032704|-3626613257709551616|-65335|3999999800|10000|-14|-2|20000000|0|3|False|True|True|True|"
     "True|False|11|13|233|239|375|-2147483639|-2147483729|0|-128"},
    {"integer comparisons with a constant and script arguments of every kind",
     "type TPair = array[1..2] of Integer;\nprocedure Pick(b: Byte; c: Currency; s: String; v: Variant; a: TPair; ch: "
     "Char);\nbegin Log(b); Log(c = 1.2346); Log(s); Log(VarIsNull(v)); a[1] := 99; Log(a[1]); Log(ch); end;\nvar i, "
     "n: Integer; x: TPair; ch: Char;\nbegin\n  n := 0;\n  for i := -3 to 3 do begin\n    if i = 0 then n := n + 1; "
     "if i <> -1 then n := n + 10; if i < -2 then n := n + 100;\n    if i <= 1 then n := n + 1000; if i > 2 then n := "
     "n + 10000; if i >= -1 then n := n + 100000;\n  end;\n  Log(n); ch := 'b'; Log(ch > 'a'); Log(ch = 'c'); Log(0 < "
     "n);\n  x[1] := 5; Pick(300, 1.23456, 'q', Null, x, ch); Log(x[1]);\nend.",
     "515161|True|False|True|44|True|q|True|99|b|5"},
    {"script exceptions of alternating classes",
     "var i: Integer;\nbegin\n  for i := 1 to 4 do\n    try\n      if i mod 2 = 1 then raise EConvertError.Create('c' + "
     "IntToStr(i)) else raise Exception.Create('e' + IntToStr(i));\n    except\n      on E: EConvertError do "
     "Log(E.ClassName + ' ' + E.Message);\n      on E: Exception do Log(E.ClassName + ' ' + E.Message + ' ' + "
     "LastException.Message);\n    end;\nend.",
     "EConvertError c1|Exception e2 e2|EConvertError c3|Exception e4 e4"},
    {"delete and insert",
     "var s: String; begin s := 'Hello World'; Delete(s, 6, 6); Log(s); Insert(' there', s, 6); Log(s); end.",
     "Hello|Hello there"},
};

// Adds nothing to the parameterised base, because each test builds its own Env and the rows share
// no script state. It gives the table's tests a suite name of their own.
class LanguageCase : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(LanguageCase, Runs) {
    // A new Env per row keeps the globals, types and log of one script away from the next, so rows
    // can be run alone or in any order.
    Env e;
    const Case& c = GetParam();
    // The sources are decoded as UTF-8 because some hold Cyrillic text, and toStdString encodes
    // the trace back to UTF-8, so both sides compare byte for byte. Comparing std::string values
    // also lets the framework print them readably.
    EXPECT_EQ(e.run(QString::fromUtf8(c.src)).toStdString(), std::string(c.expected)) << c.name;
}

// Makes one test per table row, so adding a row is enough to add a test. The function given last
// builds the test names, which the framework requires to be unique and made of letters, digits and
// underscores; without it the tests would carry just their index.
INSTANTIATE_TEST_SUITE_P(All, LanguageCase, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    // Each other byte becomes one underscore and runs are not merged, so "wrap it, local" turns
    // into "wrap_it__local". The cast matters because isalnum is undefined for a negative value,
    // which a plain char can hold for a byte outside ASCII.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A source that must not compile, with the exact place and wording of its error. It has no name,
// so failures are reported with the source itself.
struct ErrCase {
    const char* src;
    // Line and column in the source, both from 1, as the compiler reports them. The place is where
    // the error is noticed, which may lie after its cause: a semicolon left out after Log('a') is
    // reported at 3:3, the start of the next statement.
    const char* pos;
    // The engine's own English text in full, compared letter for letter, including the quotes
    // around names and tokens.
    const char* msg;
};
// The positions differ in what they point at. An unterminated string is reported at its opening
// quote, 1:11, whereas a constant passed to a var parameter is reported at the call's name, 2:7,
// and not at the argument. An unsatisfied forward declaration points back to the routine's name in
// its heading, 1:10.
const ErrCase kErrors[] = {
    {"begin\n  x := 1;\nend.", "2:3", "Undeclared identifier: 'x'"},
    {"begin\n  Log('a')\n  Log('b');\nend.", "3:3", "';' expected"},
    {"var i: Integer;\nbegin i := 'a' + ; end.", "2:18", "Expression expected"},
    {"begin Log('abc); end.", "1:11", "Unterminated string"},
    {"procedure P(var x: Integer); begin end;\nbegin P(5); end.", "2:7", "Variable required"},
    {"begin Break; end.", "1:7", "BREAK or CONTINUE outside of loop"},
    {"function F: Integer; forward;\nbegin end.", "1:10", "Unsatisfied forward declaration: F"},
};

TEST(Language, CompileErrors) {
    for (const auto& c : kErrors) {
        // Built inside the loop, so the error fields checked below can come only from this source
        // and not from the one before.
        Env e;
        // These checks are EXPECT and not ASSERT, so one wrong row still lets the remaining
        // sources be tried.
        EXPECT_FALSE(e.compile(QString::fromUtf8(c.src))) << c.src;
        EXPECT_EQ(e.s.ErrorPos.toStdString(), std::string(c.pos)) << c.src;
        EXPECT_EQ(e.s.ErrorMsg.toStdString(), std::string(c.msg)) << c.src;
        // An empty unit means that the error lies in the script's own text. An empty and a null
        // QString compare equal, so either is accepted.
        EXPECT_EQ(e.s.ErrorUnit, QString()) << c.src;
    }
}

// Integer div and mod by a constant (the divisor's reciprocal taken at compile time) against the
// machine's division, for divisors of both signs, powers of two and the extremes, and dividends
// across the whole Integer range; a variable divisor gives the same.
TEST(Language, DivModByConstant) {
    // Neither 0 nor -1 belongs in this list. Zero would make the C++ division below undefined, and
    // INT32_MIN by -1 gives 2147483648 in 64 bits, while the script wraps it to -2147483648, so
    // the unnarrowed quotient would not match. With a magnitude of at least 2 the quotient always
    // fits in 32 bits.
    const int32_t divisors[] = {2, 3, 7, 10, 13, 64, 100, 1000, 65535, 65536, 1000003, 1 << 30, INT32_MAX, -2, -3, -7,
                                -10, -64, -1000, -65536, INT32_MIN + 1, INT32_MIN};
    QString src;
    // Three functions per divisor go into one script, named by index because a negative divisor
    // cannot be part of an identifier. D and M see the divisor as a constant, while V copies it to
    // a variable first and folds quotient and remainder into one result. The brackets around %2
    // keep the smallest divisor whole: without them, x div -2147483647 - 1 would subtract 1 from
    // the quotient.
    for (size_t k = 0; k < std::size(divisors); ++k)
        src += QStringLiteral("function D%1(x: Integer): Integer; begin Result := x div (%2); end;\n"
                              "function M%1(x: Integer): Integer; begin Result := x mod (%2); end;\n"
                              "function V%1(x: Integer): Integer; var k: Integer; begin k := %2; "
                              "Result := (x div k) * 7 + x mod k; end;\n")
                   .arg(k)
                   .arg(divisors[k] == INT32_MIN ? QStringLiteral("-2147483647 - 1") : QString::number(divisors[k]));
    // The main block is empty because the functions are called directly from C++ and the script
    // itself is not executed here.
    src += QStringLiteral("begin end.");
    // No Log is attached, since the results come back as return values.
    TfsScript s(fsGlobalUnit());
    s.Lines = src.split(QLatin1Char('\n'));
    // An ASSERT, because without a compiled script every call below would fail and bury the one
    // message that matters.
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString() << " at " << s.ErrorPos.toStdString();
    // Values next to the divisors and their multiples, where a quotient that is off by one shows
    // up: 6, 7, 8 around 7, and 99, 100, 101 around 100. The ends of the range are there for both
    // signs.
    std::vector<int32_t> xs = {0, 1, -1, 2, -2, 6, 7, 8, -6, -7, -8, 99, 100, 101, -100, 65535, 65536, -65536,
                               INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, 1 << 30, -(1 << 30)};
    // A fixed seed gives the same dividends on every run, so a failure can be repeated. The type
    // is unsigned because the multiplication below is meant to overflow, which is defined for
    // unsigned values only.
    uint32_t r = 12345;
    for (int k = 0; k < 200; ++k) {
        r = r * 1103515245u + 12345u;
        // The shift mixes low bits into the high ones, and reading the 32-bit pattern as signed
        // gives dividends of either sign. With the 24 fixed values this makes 224 dividends for
        // each of the 22 divisors.
        xs.push_back(int32_t(r ^ (r << 13)));
    }
    for (size_t k = 0; k < std::size(divisors); ++k) {
        // Widened to 64 bits so that the expected quotient and remainder are computed without
        // overflow, even for the extremes.
        const int64_t d = divisors[k];
        for (int32_t x : xs) {
            // CallFunction takes its arguments as a variant array, here with one element. The
            // three calls below share it.
            const rtl::Variant arg = rtl::VarArrayOf({rtl::Variant(x)});
            // C++ truncates toward zero and gives the remainder the sign of the dividend, which is
            // the script's rule as well: for -7 by 3 both give -2 and -1. The machine's result can
            // therefore be used as the expected one directly.
            const int64_t q = int64_t(x) / d, m = int64_t(x) % d;
            // ASSERT stops at the first wrong pair, and the message names the dividend and the
            // divisor, since the index in the function's name does not tell the divisor.
            ASSERT_EQ(s.CallFunction(QStringLiteral("D%1").arg(k), arg).ToInt64(), q) << x << " div " << d;
            ASSERT_EQ(s.CallFunction(QStringLiteral("M%1").arg(k), arg).ToInt64(), m) << x << " mod " << d;
            // Here q * 7 + m can exceed 32 bits, and the script's Integer arithmetic wraps, so the
            // expected value is narrowed the same way. For 2147483647 by 2, q is 1073741823 and m
            // is 1; the sum 7516192762 keeps its low 32 bits, 3221225466, which read as signed are
            // -1073741830.
            ASSERT_EQ(s.CallFunction(QStringLiteral("V%1").arg(k), arg).ToInt64(), int64_t(int32_t(uint32_t(q * 7 + m))))
                << x << " by variable " << d;
        }
    }
}
