// Workloads written in Pascal for our engine and the same algorithm in Lua 5.4, run in one
// process. Results are checked equal before timing; the two sides run in alternating rounds and
// their medians are compared.
#include "script/fsLexer.h"
#include "script/fsScript.h"
#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlDom.h"
#include "olecom/OleCom.h"

#include "rtl/Exception.h"

#include "bench/BenchTiming.h"

#include <lua.hpp>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace fs;

namespace {

// ---- the DOM arena both engines use: nodes by integer handle ---------------------------------
std::vector<xmldom::Node> g_nodes;
// Documents are held a second time here because createElement and setDocumentElement are called on
// the Document type, while g_nodes stores plain Nodes. newElem and append look only at the last
// entry, so the arena works for one document at a time.
std::vector<xmldom::Document> g_docs;

// The handle is the node's index in g_nodes. After resetDom the document gets 0, the root element
// 1 and the first row 2, the same on both sides as they create nodes in the same order.
int newDoc() {
    g_docs.emplace_back();
    g_nodes.push_back(g_docs.back());
    return int(g_nodes.size() - 1);
}
// The element comes from the newest document, whatever handle is passed, and belongs to no parent
// until append is called. Call newDoc first: with g_docs empty there is no back() to ask.
int newElem(int doc, const QString& name) {
    g_nodes.push_back(static_cast<xmldom::Document&>(g_docs.back()).createElement(name));
    (void)doc;
    return int(g_nodes.size() - 1);
}
void setAttr(int n, const QString& name, const QString& v) { g_nodes[size_t(n)].setAttribute(name, v); }
// A document takes its child as the document element, set on the newest document rather than
// through the handle p; other parents get an ordinary appended child.
void append(int p, int c) {
    if (g_nodes[size_t(p)].nodeType() == xmldom::NODE_DOCUMENT)
        g_docs.back().setDocumentElement(g_nodes[size_t(c)]);
    else
        g_nodes[size_t(p)].appendChild(g_nodes[size_t(c)]);
}
int xmlLen(int n) { return int(g_nodes[size_t(n)].xml().size()); }
// Invalidates all handles given out so far. Without it the nodes of earlier runs would pile up,
// and later runs would work in an ever larger arena.
void resetDom() {
    g_nodes.clear();
    g_docs.clear();
}

// The main block is empty, so the work starts through CallFunction. Sums in VarArr and MixedArr
// are Int64 because a million doubled indexes add up to 999,999,000,000. In RecSort the product x
// * 1103 + 12345 stays below 1,103,014,552, so it fits 32 bits. In StrWork the 12-character window
// holds a whole number and its semicolon, as 200000 has six digits. RecSort's checksum mixes in
// the position i, so it depends on the sorted order and not just on the contents.
const char* kPascal = R"PAS(
function IntLoop(n: Integer): Integer;
var i, s: Integer;
begin
  s := 0;
  for i := 1 to n do
    s := (s + (i mod 7) * 3) xor i;
  Result := s;
end;

function FloatLoop(n: Integer): Double;
var i: Integer; x: Double;
begin
  x := 0;
  for i := 1 to n do
    x := x + Sqrt(i) * 0.5 - i / 3.0;
  Result := x;
end;

function StrWork(n: Integer): Integer;
var s: String; i, p, cnt: Integer;
begin
  s := '';
  for i := 1 to n do
    s := s + IntToStr(i) + ';';
  cnt := 0;
  i := 1;
  while i <= Length(s) do
  begin
    p := Pos(';', Copy(s, i, 12));
    cnt := cnt + StrToInt(Copy(s, i, p - 1)) mod 7;
    i := i + p;
  end;
  Result := cnt + Length(s);
end;

function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n
  else Result := Fib(n - 1) + Fib(n - 2);
end;

function HostCalls(n: Integer): Integer;
var i, x: Integer;
begin
  x := 0;
  for i := 1 to n do
    HostIncr(x, i mod 3);
  Result := x;
end;

function VarArr(n: Integer): Int64;
var a: Variant; i: Integer; s: Int64;
begin
  a := VarArrayCreate([0, n - 1], varVariant);
  for i := 0 to n - 1 do
    a[i] := i * 2;
  s := 0;
  for i := 0 to n - 1 do
    s := s + a[i];
  Result := s;
end;

function MixedArr(n: Integer): Int64;
var a: Variant; i: Integer; s: Int64;
begin
  a := VarArrayCreate([0, n - 1], varVariant);
  for i := 0 to n - 1 do
    if i mod 7 = 0 then
      a[i] := IntToStr(i)
    else
      a[i] := i * 2;
  s := 0;
  for i := 0 to n - 1 do
    if VarIsStr(a[i]) then
      s := s + Length(a[i])
    else
      s := s + a[i];
  Result := s;
end;

function XmlPacket(n: Integer): Integer;
var doc, root, row, i: Integer;
begin
  doc := XDoc;
  root := XElem(doc, 'EXCHQUERY');
  XAppend(doc, root);
  for i := 1 to n do
  begin
    row := XElem(doc, 'ROW');
    XSetAttr(row, 'ID', IntToStr(i));
    XSetAttr(row, 'NUM', 'N' + IntToStr(i * 7));
    XSetAttr(row, 'SUMMA', IntToStr(i * 100) + '.00');
    XSetAttr(row, 'NOTE', 'payment ' + IntToStr(i mod 13));
    XAppend(root, row);
  end;
  Result := XXmlLen(doc);
end;

function XmlDispatch(n: Integer): Integer;
var doc, root, row: Variant; i: Integer;
begin
  doc := CreateOleObject('Msxml2.DOMDocument');
  root := doc.createElement('EXCHQUERY');
  doc.appendChild(root);
  for i := 1 to n do
  begin
    row := doc.createElement('ROW');
    row.setAttribute('ID', IntToStr(i));
    row.setAttribute('NUM', 'N' + IntToStr(i * 7));
    row.setAttribute('SUMMA', IntToStr(i * 100) + '.00');
    row.setAttribute('NOTE', 'payment ' + IntToStr(i mod 13));
    root.appendChild(row);
  end;
  Result := Length(doc.xml);
end;

function Exceptions(n: Integer): Integer;
var i, c: Integer;
begin
  c := 0;
  for i := 1 to n do
    try
      raise Exception.Create('x');
    except
      c := c + 1;
    end;
  Result := c;
end;

// several statements in a loop body: an iterative Fibonacci modulo a prime
function MultiStmt(n: Integer): Integer;
var i, a, b, t: Integer;
begin
  a := 0;
  b := 1;
  for i := 1 to n do
  begin
    t := (a + b) mod 1000007;
    a := b;
    b := t;
  end;
  Result := a;
end;

// an addition and an if/else in a loop body
function IfElse(n: Integer): Integer;
var i, s, k: Integer;
begin
  s := 0;
  k := 0;
  for i := 1 to n do
  begin
    k := k + 3;
    if k >= 7 then k := k - 7 else s := s + k;
  end;
  Result := s;
end;

type
  TRec = record
    Key: Integer;
    Val: Integer;
    Amount: Double;
  end;

var
  RA: array of TRec;

procedure QSortRec(lo, hi: Integer);
var i, j, p: Integer; t: TRec;
begin
  i := lo;
  j := hi;
  p := RA[(lo + hi) div 2].Key;
  repeat
    while RA[i].Key < p do i := i + 1;
    while RA[j].Key > p do j := j - 1;
    if i <= j then
    begin
      t := RA[i];
      RA[i] := RA[j];
      RA[j] := t;
      i := i + 1;
      j := j - 1;
    end;
  until i > j;
  if lo < j then QSortRec(lo, j);
  if i < hi then QSortRec(i, hi);
end;

// an array of records filled after SetLength, sorted by hand (records swapped by assignment)
function RecSort(n: Integer): Integer;
var i, x, s: Integer;
begin
  SetLength(RA, 0);
  SetLength(RA, n);
  x := 12345;
  for i := 0 to n - 1 do
  begin
    x := (x * 1103 + 12345) mod 1000003;
    RA[i].Key := x;
    RA[i].Val := i;
    RA[i].Amount := i * 0.5;
  end;
  QSortRec(0, n - 1);
  s := 0;
  for i := 0 to n - 1 do
    s := s xor (RA[i].Val * 3 + i + Trunc(RA[i].Amount));
  SetLength(RA, 0);
  Result := s;
end;

// a while loop over variables of the main block
var
  GI, GS, GN: Integer;

function GlobalWhile(n: Integer): Integer;
begin
  GN := n;
  GI := 0;
  GS := 0;
  while GI < GN do
  begin
    GS := GS + GI mod 5;
    GI := GI + 1;
  end;
  Result := GS;
end;

begin
end.
)PAS";

// Results must print the same as the Pascal ones. string.sub takes an inclusive end where Copy
// takes a count, so i + 11 is the same 12 characters and i + p - 2 the same p - 1. The operands of
// % and math.floor are not negative, so they agree with mod and Trunc. The quicksort picks the
// same pivots and makes the same swaps as the Pascal one; even records with equal keys would end
// in the same order, which the checksum needs.
const char* kLua = R"LUA(
function IntLoop(n)
  local s = 0
  for i = 1, n do
    s = (s + (i % 7) * 3) ~ i
  end
  return s
end

local sqrt = math.sqrt
function FloatLoop(n)
  local x = 0.0
  for i = 1, n do
    x = x + sqrt(i) * 0.5 - i / 3.0
  end
  return x
end

function StrWork(n)
  local parts = {}
  for i = 1, n do
    parts[#parts + 1] = tostring(i) .. ';'
  end
  local s = table.concat(parts)
  local cnt, i, len = 0, 1, #s
  while i <= len do
    local w = string.sub(s, i, i + 11)
    local p = string.find(w, ';', 1, true)
    cnt = cnt + tonumber(string.sub(s, i, i + p - 2)) % 7
    i = i + p
  end
  return cnt + len
end

-- a local function, as Lua recursion is written (a global one looks its name up on every call)
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
function Fib(n) return fib(n) end

function HostCalls(n)
  local x = 0
  for i = 1, n do
    x = HostIncr(x, i % 3)
  end
  return x
end

function VarArr(n)
  local a = {}
  for i = 0, n - 1 do a[i] = i * 2 end
  local s = 0
  for i = 0, n - 1 do s = s + a[i] end
  return s
end

function MixedArr(n)
  local a = {}
  for i = 0, n - 1 do
    if i % 7 == 0 then a[i] = tostring(i) else a[i] = i * 2 end
  end
  local s = 0
  for i = 0, n - 1 do
    local v = a[i]
    if type(v) == 'string' then s = s + #v else s = s + v end
  end
  return s
end

function XmlPacket(n)
  local doc = XDoc()
  local root = XElem(doc, 'EXCHQUERY')
  XAppend(doc, root)
  for i = 1, n do
    local row = XElem(doc, 'ROW')
    XSetAttr(row, 'ID', tostring(i))
    XSetAttr(row, 'NUM', 'N' .. tostring(i * 7))
    XSetAttr(row, 'SUMMA', tostring(i * 100) .. '.00')
    XSetAttr(row, 'NOTE', 'payment ' .. tostring(i % 13))
    XAppend(root, row)
  end
  return XXmlLen(doc)
end

function XmlDispatch(n)
  local doc = CreateOleObject('Msxml2.DOMDocument')
  local root = dcall(doc, 'createElement', 'EXCHQUERY')
  dcall(doc, 'appendChild', root)
  for i = 1, n do
    local row = dcall(doc, 'createElement', 'ROW')
    dcall(row, 'setAttribute', 'ID', tostring(i))
    dcall(row, 'setAttribute', 'NUM', 'N' .. tostring(i * 7))
    dcall(row, 'setAttribute', 'SUMMA', tostring(i * 100) .. '.00')
    dcall(row, 'setAttribute', 'NOTE', 'payment ' .. tostring(i % 13))
    dcall(root, 'appendChild', row)
  end
  return #dget(doc, 'xml')
end

function Exceptions(n)
  local c = 0
  local function thrower() error('x') end
  for i = 1, n do
    if not pcall(thrower) then c = c + 1 end
  end
  return c
end

-- the literal form of raising an exception object: a table carries the message (a string raised
-- with error() also gets the raising position prepended, which the Pascal raise does not make)
function ExceptionObjects(n)
  local c = 0
  local function thrower() error({message = 'x'}) end
  for i = 1, n do
    if not pcall(thrower) then c = c + 1 end
  end
  return c
end
function MultiStmt(n)
  local a, b = 0, 1
  for i = 1, n do
    local t = (a + b) % 1000007
    a = b
    b = t
  end
  return a
end

function IfElse(n)
  local s, k = 0, 0
  for i = 1, n do
    k = k + 3
    if k >= 7 then k = k - 7 else s = s + k end
  end
  return s
end

-- records as tables, swapped by reference (the plain Lua way)
local function qsortRec(ra, lo, hi)
  local i, j = lo, hi
  local p = ra[(lo + hi) // 2].key
  repeat
    while ra[i].key < p do i = i + 1 end
    while ra[j].key > p do j = j - 1 end
    if i <= j then
      ra[i], ra[j] = ra[j], ra[i]
      i = i + 1
      j = j - 1
    end
  until i > j
  if lo < j then qsortRec(ra, lo, j) end
  if i < hi then qsortRec(ra, i, hi) end
end

function RecSort(n)
  local ra = {}
  local x = 12345
  for i = 0, n - 1 do
    x = (x * 1103 + 12345) % 1000003
    ra[i] = {key = x, val = i, amount = i * 0.5}
  end
  qsortRec(ra, 0, n - 1)
  local s = 0
  for i = 0, n - 1 do
    local r = ra[i]
    s = s ~ (r.val * 3 + i + math.floor(r.amount))
  end
  return s
end

function GlobalWhile(n)
  local i, s = 0, 0
  while i < n do
    s = s + i % 5
    i = i + 1
  end
  return s
end
)LUA";

// The length comes from Lua, so text with embedded zero bytes is kept whole. A number at that
// index is accepted and converted to text; any other type raises a Lua error and the function does
// not return.
QString luaStr(lua_State* L, int i) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, i, &n);
    return QString::fromUtf8(s, qsizetype(n));
}

// Late-bound objects for Lua: a userdata holding an IDispatchLike reference, called through
// dcall/dget with the same Invoke the Pascal engine uses.
const char* kDispMeta = "bench.dispatch";
void pushVariant(lua_State* L, const Variant& v);
// Goes by the exact Lua type, so the text '5' stays text and is not turned into a number. Nil,
// tables and functions become an empty Variant.
Variant toVariant(lua_State* L, int i) {
    switch (lua_type(L, i)) {
    case LUA_TNUMBER:
        // Lua 5.4 keeps integers and floats apart, and the Variant keeps that difference: 3 goes
        // over as an integer and 3.0 as a double.
        return lua_isinteger(L, i) ? Variant((long long)lua_tointeger(L, i)) : Variant(lua_tonumber(L, i));
    case LUA_TSTRING:
        return Variant(luaStr(L, i));
    case LUA_TBOOLEAN:
        return Variant(bool(lua_toboolean(L, i)));
    case LUA_TUSERDATA:
        // luaL_checkudata raises a Lua error unless the userdata carries the kDispMeta metatable,
        // so the pointer is read only from blocks that pushVariant made.
        return Variant(*static_cast<rtl::IDispatchLike**>(luaL_checkudata(L, i, kDispMeta)));
    default:
        return Variant();
    }
}
// Pushes exactly one value in each branch, which luaInvoke and CreateOleObject count on. The
// integer test comes before the general numeric one, so whole numbers reach Lua as integers and
// not as floats.
void pushVariant(lua_State* L, const Variant& v) {
    // A dispatch Variant with a null pointer fails this test and goes on to the later ones, so no
    // userdata ever holds a null object.
    if (v.IsDispatch() && v.ToDispatch()) {
        // The userdata is just a slot for one pointer. The AddRef below gives the slot a reference
        // of its own, which __gc later gives back.
        auto** ud = static_cast<rtl::IDispatchLike**>(lua_newuserdata(L, sizeof(rtl::IDispatchLike*)));
        *ud = v.ToDispatch();
        (*ud)->AddRef();
        // Set last, once the slot holds a counted pointer: the metatable brings __gc with it, and
        // that would release whatever the slot contains.
        luaL_setmetatable(L, kDispMeta);
    } else if (v.IsString()) {
        // Lua strings are bytes, so # counts UTF-8 bytes. XmlDispatch can compare that with
        // Pascal's Length because the text it puts into the XML is plain ASCII.
        QByteArray b = v.ToString().toUtf8();
        lua_pushlstring(L, b.constData(), size_t(b.size()));
    } else if (v.IsBoolean())
        lua_pushboolean(L, v.ToBoolean());
    else if (v.IsInteger())
        lua_pushinteger(L, v.ToInt64());
    else if (v.IsNumeric())
        lua_pushnumber(L, v.ToDouble());
    else
        lua_pushnil(L);
}
// Expects the object at stack index 1, the member name at 2 and the arguments from 3 on:
// dcall(row, 'setAttribute', 'ID', '1') passes two arguments. One value goes back to Lua even when
// the script ignores the result.
int luaInvoke(lua_State* L, rtl::InvokeKind kind) {
    auto* d = *static_cast<rtl::IDispatchLike**>(luaL_checkudata(L, 1, kDispMeta));
    QString name = luaStr(L, 2);
    VariantList args;
    for (int k = 3; k <= lua_gettop(L); ++k) args.push_back(toVariant(L, k));
    pushVariant(L, d->Invoke(name, kind, args));
    return 1;
}

// Has to run before any Lua workload is called, since pushVariant needs the metatable by name and
// the workloads look these functions up as globals at call time.
void registerLuaHost(lua_State* L) {
    luaL_newmetatable(L, kDispMeta);
    // Lua calls this when it collects the userdata, at the latest in lua_close. It pairs with the
    // AddRef in pushVariant, so the two must change together.
    lua_pushcfunction(L, [](lua_State* L) -> int {
        (*static_cast<rtl::IDispatchLike**>(luaL_checkudata(L, 1, kDispMeta)))->Release();
        return 0;
    });
    lua_setfield(L, -2, "__gc");
    // The metatable stays in Lua's registry under its name, so it can be taken off the stack here.
    lua_pop(L, 1);
    lua_register(L, "dcall", [](lua_State* L) -> int { return luaInvoke(L, rtl::InvokeKind::Method); });
    lua_register(L, "dget", [](lua_State* L) -> int { return luaInvoke(L, rtl::InvokeKind::PropertyGet); });
    lua_register(L, "CreateOleObject", [](lua_State* L) -> int {
        auto obj = olecom::CreateOleObject(luaStr(L, 1));
        // pushVariant takes a separate reference for Lua, so the object lives on after the local
        // obj goes out of scope.
        pushVariant(L, Variant(static_cast<rtl::IDispatchLike*>(obj.get())));
        return 1;
    });
    // Lua passes numbers by value, so the sum is returned and the script assigns it to x, where
    // the Pascal version changes its var parameter.
    lua_register(L, "HostIncr", [](lua_State* L) -> int {
        lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
        return 1;
    });
    // The DOM functions from here on call the same arena helpers as the Pascal host methods, so
    // the difference measured is the cost of getting from script to host and back.
    lua_register(L, "XDoc", [](lua_State* L) -> int {
        lua_pushinteger(L, newDoc());
        return 1;
    });
    lua_register(L, "XElem", [](lua_State* L) -> int {
        lua_pushinteger(L, newElem(int(luaL_checkinteger(L, 1)), luaStr(L, 2)));
        return 1;
    });
    lua_register(L, "XSetAttr", [](lua_State* L) -> int {
        setAttr(int(luaL_checkinteger(L, 1)), luaStr(L, 2), luaStr(L, 3));
        return 0;
    });
    lua_register(L, "XAppend", [](lua_State* L) -> int {
        append(int(luaL_checkinteger(L, 1)), int(luaL_checkinteger(L, 2)));
        return 0;
    });
    lua_register(L, "XXmlLen", [](lua_State* L) -> int {
        lua_pushinteger(L, xmlLen(int(luaL_checkinteger(L, 1))));
        return 1;
    });
}

// Each method is given by its Pascal declaration, and the handler reads its arguments from p by
// position. main calls this before Compile, so that the names are known when the script is
// compiled.
void registerPascalHost(TfsScript* u) {
    u->AddMethod(QStringLiteral("procedure HostIncr(var X: Integer; Step: Integer)"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                     // X is declared var, so the value written to p[0] goes back to the script's
                     // variable: with x = 2 and a step of 1 the script sees 3.
                     p[0] = Variant(p[0].ToInteger() + p[1].ToInteger());
                     return Variant();
                 });
    u->AddMethod(QStringLiteral("function XDoc: Integer"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(newDoc()); });
    u->AddMethod(QStringLiteral("function XElem(Doc: Integer; const Name: String): Integer"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                     return Variant(newElem(p[0].ToInteger(), p[1].ToString()));
                 });
    u->AddMethod(QStringLiteral("procedure XSetAttr(Node: Integer; const Name, Value: String)"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                     // Name and Value share one type in the declaration but are separate
                     // parameters, at p[1] and p[2].
                     setAttr(p[0].ToInteger(), p[1].ToString(), p[2].ToString());
                     return Variant();
                 });
    u->AddMethod(QStringLiteral("procedure XAppend(Parent, Child: Integer)"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                     append(p[0].ToInteger(), p[1].ToInteger());
                     return Variant();
                 });
    u->AddMethod(QStringLiteral("function XXmlLen(Doc: Integer): Integer"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                     return Variant(xmlLen(p[0].ToInteger()));
                 });
}

// Both sides alternate, round by round, and the medians are compared, so a change of machine
// load during the run falls on both alike; the process is pinned to one CPU, so both run on the
// same core.
constexpr int kRounds = 9;

// The first figure belongs to a and the second to b, both in seconds; callers unpack them in that
// order and multiply by 1000 to print milliseconds.
std::pair<double, double> alternate(const std::function<void()>& a, const std::function<void()>& b) {
    return bench::Alternate(kRounds, a, b);
}

// Leaves the Lua stack as it found it on both paths, so it can be called any number of times on
// one state.
QString luaCall(lua_State* L, const char* fn, long long n) {
    lua_getglobal(L, fn);
    lua_pushinteger(L, n);
    // One argument and one result; on failure the error message takes the result's place. The ERR
    // text cannot equal a numeric result, so main reports a failed call as a mismatch.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        // Copied before the pop, because Lua may collect the string once it is off the stack.
        QString e = QString::fromUtf8(lua_tostring(L, -1));
        lua_pop(L, 1);
        return QStringLiteral("ERR ") + e;
    }
    QString r;
    // True only for Lua's integer subtype. Floats are cut to 12 significant digits, so a
    // difference in the last bits of FloatLoop's sum does not count as a mismatch.
    if (lua_isinteger(L, -1))
        r = QString::number(lua_tointeger(L, -1));
    else
        r = QString::number(lua_tonumber(L, -1), 'g', 12);
    lua_pop(L, 1);
    return r;
}

// Returns the result as text for comparison with luaCall, so a float has to use the same 'g'
// format with 12 digits; change the two together.
QString ourCall(TfsScript& s, const char* fn, long long n) {
    Variant v = s.CallFunction(QString::fromLatin1(fn), rtl::VarArrayOf({Variant(n)}));
    if (v.IsFloat()) return QString::number(v.ToDouble(), 'g', 12);
    return rtl::VarToStr(v);
}

// One Pascal function may have several rows with different Lua counterparts, as Exceptions does;
// luaFn is then what tells the rows apart.
struct Work {
    // Serves as the Pascal function's name, as the command-line name and, while luaFn is null, as
    // the Lua function's name.
    const char* fn;
    long long n;
    const char* what;
    const char* luaFn = nullptr; // the Lua function, when its name differs
};

// The workloads, in the order they run; their names pick them on the command line.
const Work kWorks[] = {
    {"IntLoop", 5000000, "integer loop arithmetic"},
    {"FloatLoop", 3000000, "floating arithmetic"},
    {"StrWork", 200000, "string building, Copy/Pos scanning"},
    {"Fib", 27, "recursive calls fib(27)"},
    {"HostCalls", 1000000, "host function with a var parameter"},
    {"VarArr", 1000000, "variant array fill and read"},
    {"MixedArr", 1000000, "variant array, every 7th a text, summed"}, // texts add their length
    {"XmlPacket", 10000, "XML packet of 10,000 rows via the DOM"},
    {"XmlDispatch", 10000, "same, late-bound DOM objects (dispatch)"},
    {"Exceptions", 100000, "raise/catch in a loop"},
    {"Exceptions", 100000, "same, Lua raising a table", "ExceptionObjects"},
    {"MultiStmt", 5000000, "three statements in a loop body"},
    {"IfElse", 5000000, "an addition and an if/else in a body"},
    {"RecSort", 300000, "300,000 records filled and quicksorted"},
    {"GlobalWhile", 20000000, "while loop over main-block variables"},
};

// Builds the list of names from kWorks, so a new row shows up in the help without further work.
std::string Usage() {
    std::string u = "usage: bench_script [WORKLOAD ...]\n"
                    "Script workloads against the same work in Lua 5.4, in one process on one pinned CPU, then the cost\n"
                    "of a no-op line hook and of a module reset. Named workloads run alone (for profiling):\n ";
    // Only neighbouring rows are compared, so rows with the same fn must stand together in kWorks,
    // or the name would be listed twice.
    const char* prev = nullptr;
    for (const Work& w : kWorks)
        if (!prev || std::strcmp(prev, w.fn) != 0) {
            u += ' ';
            // The inner assignment runs first: prev takes the new name, and that name is then
            // appended.
            u += prev = w.fn;
        }
    return u + ".\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::string usage = Usage();
    // An argument is accepted here when it equals the fn of some row in kWorks.
    bench::CheckArgs(argc, argv, usage.c_str(), {}, [](const char* a) {
        return std::any_of(std::begin(kWorks), std::end(kWorks), [a](const Work& w) { return std::strcmp(a, w.fn) == 0; });
    });
    bench::PinToOneCpu();
    xmldom::RegisterDomClasses();
    TfsScript s(fsGlobalUnit());
    registerPascalHost(fsGlobalUnit());
    // The raw string begins with a line break, so the first entry is empty and IntLoop stands on
    // the second line. Keep this in mind when matching an error position to the Pascal text.
    s.Lines = QString::fromUtf8(kPascal).split(QLatin1Char('\n'));
    if (!s.Compile()) {
        std::printf("compile error %s: %s\n", qPrintable(s.ErrorPos), qPrintable(s.ErrorMsg));
        return 1;
    }
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    registerLuaHost(L);
    // Running the chunk only defines the functions; the workloads start later through luaCall.
    if (luaL_dostring(L, kLua) != LUA_OK) {
        std::printf("lua error: %s\n", lua_tostring(L, -1));
        return 1;
    }

    std::printf("%-40s %12s %12s %8s %8s\n", "workload", "ours (ms)", "Lua (ms)", "ratio", "of mins");
    double logSum = 0;
    int count = 0;
    // Turns false on a result mismatch, or when a source nested too deep compiles after all. The
    // run goes on in both cases, and the exit code reports it at the end.
    bool ok = true;
    for (const Work& w : kWorks) {
        // names on the command line pick workloads (for profiling one of them)
        if (argc > 1 && std::find_if(argv + 1, argv + argc, [&](const char* a) { return std::strcmp(a, w.fn) == 0; }) ==
                            argv + argc)
            continue;
        resetDom();
        // This untimed call of each side also serves as a warm-up before the rounds.
        QString a = ourCall(s, w.fn, w.n);
        const char* luaFn = w.luaFn ? w.luaFn : w.fn;
        resetDom();
        QString b = luaCall(L, luaFn, w.n);
        // Times are worth comparing only for equal work, so a mismatched workload is neither timed
        // nor counted in the mean.
        if (a != b) {
            std::printf("%-40s MISMATCH ours=%s lua=%s\n", w.what, qPrintable(a), qPrintable(b));
            ok = false;
            continue;
        }
        // The single run times are needed here and not just the medians, because the last column
        // compares the fastest runs.
        auto [ro, rl] = bench::AlternateRuns(
            kRounds,
            [&] {
                // Emptying the arena lies inside the timed call on both sides, so neither gets it
                // for free.
                resetDom();
                ourCall(s, w.fn, w.n);
            },
            [&] {
                resetDom();
                luaCall(L, luaFn, w.n);
            });
        const double to = bench::Median(ro), tl = bench::Median(rl);
        // Above 1 means our engine is slower: 30 ms against 20 ms prints 1.50.
        const double r = to / tl;
        // Logarithms are summed for a geometric mean, in which ratios of 2 and 0.5 cancel out to
        // 1; an arithmetic mean would give 1.25.
        logSum += std::log(r);
        ++count;
        std::printf("%-40s %12.2f %12.2f %8.2f %8.2f\n", w.what, to * 1000, tl * 1000, r,
                    *std::min_element(ro.begin(), ro.end()) / *std::min_element(rl.begin(), rl.end()));
    }
    // With no workload counted there is no mean to print, and the division by count would have
    // nothing to divide by.
    if (count) std::printf("%-40s %12s %12s %8.2f\n", "geometric mean (of the medians)", "", "", std::exp(logSum / count));

    if (argc > 1) { // a profiling run of chosen workloads
        lua_close(L);
        return ok ? 0 : 1;
    }
    // the cost of a no-op line hook
    for (const Work& w :
         {Work{"IntLoop", 5000000, "hook overhead: integer loop"}, Work{"Fib", 27, "hook overhead: fib(27)"}}) {
        // The same compiled script runs on both sides, and only the hook differs. Both sides are
        // our engine here, so the Lua column of the table holds the run without a hook.
        auto [hooked, plain] = alternate(
            [&] {
                s.OnRunLine = [](TfsScript*, const QString&, const QString&) {};
                ourCall(s, w.fn, w.n);
                // Taken off again within the same call, or the plain side's next round would run
                // with the hook too.
                s.OnRunLine = nullptr;
            },
            [&] { ourCall(s, w.fn, w.n); });
        std::printf("%-40s %12.2f %12.2f %8.2f\n", w.what, hooked * 1000, plain * 1000, hooked / plain);
    }
    // module reset as document windows do it after every packet: Clear + SetILCode from memory
    {
        // Taken from the script that is already compiled, so the loads below need no file.
        QByteArray code = s.GetILCode();
        // a first load compiles the module: the median of five fresh script objects (the heap the
        // Lua side left behind makes the very first allocations here slow, pages touched anew)
        std::vector<double> firsts;
        // Each script object is constructed and destroyed outside the timed call, so the figure
        // covers SetILCode alone.
        for (int k = 0; k < 5; ++k) {
            TfsScript fresh(fsGlobalUnit());
            firsts.push_back(bench::Seconds([&] { fresh.SetILCode(code); }));
        }
        double first = bench::Median(firsts);
        TfsScript r(fsGlobalUnit());
        // Loaded once before timing, so that even the first of the timed passes clears a filled
        // module.
        r.SetILCode(code);
        const int n = 1000;
        double all = bench::Seconds([&] {
            for (int k = 0; k < n; ++k) {
                r.Clear();
                r.SetILCode(code);
            }
        });
        // all is in seconds for n resets, so 0.5 s over 1000 resets prints as 0.5000 ms each.
        std::printf("%-40s %12.3f ms first load, %.4f ms per reset\n", "module reset (Clear + SetILCode)", first * 1000,
                    all * 1000 / n);
    }
    // sources nested far deeper than the stack allows are refused where the stack ends; what any
    // refusal has to do at least is to read the source's tokens, so that is the baseline
    {
        const int deep = 100000;
        // Reads as a flat chain, but each if sits in the else branch of the one before, so the
        // last is nested 100,000 deep.
        QString elseIfs = QStringLiteral("var x: Integer; begin ");
        for (int k = 0; k < deep; ++k) elseIfs += QStringLiteral("if x = %1 then x := 1 else ").arg(k);
        elseIfs += QStringLiteral("x := 2; end.");
        // In the blocks source the extra begin is the main block, closed by the final end with a
        // full stop. With a depth of 2 it would be three begins, two closed by a semicolon and one
        // by the full stop.
        const std::pair<const char*, QString> hostile[] = {
            {"refused: 100,000 nested routines",
             QStringLiteral("procedure P; ").repeated(deep) + QStringLiteral("begin end. ")},
            {"refused: 100,000 nested blocks", QStringLiteral("begin ").repeated(deep + 1) +
                                                   QStringLiteral("end; ").repeated(deep) + QStringLiteral("end.")},
            {"refused: 100,000 else-ifs", elseIfs},
        };
        for (const auto& [what, src] : hostile) {
            auto [compile, read] = alternate(
                [&] {
                    TfsScript h(fsGlobalUnit());
                    // The whole source goes in as a single line.
                    h.Lines = QStringList{src};
                    // These sources have to be refused, so a successful compile makes the
                    // benchmark fail.
                    if (h.Compile()) ok = false;
                },
                [&] {
                    // A new token list for each run, so both sides start from nothing and pay for
                    // their own memory.
                    std::vector<Token> toks;
                    QStringList defines;
                    tokenize(src, 0, defines, {}, toks);
                });
            std::printf("%-40s %12.2f %12.2f %8.2f  (compile / reading the tokens)\n", what, compile * 1000,
                        read * 1000, compile / read);
        }
    }
    // Collects the userdata still alive, which releases the DOM objects they hold.
    lua_close(L);
    return ok ? 0 : 1;
}
