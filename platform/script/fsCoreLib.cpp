// The engine's core library: routines and classes every script can use.
#include "fsEngine.h"
#include "script/fsUI.h"

#include "olecom/OleCom.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>

namespace fs {

namespace {
const char kOwnerToken = 0;
} // namespace
const void* const kCoreLibOwner = &kOwnerToken;

// ---- dialogs --------------------------------------------------------------------------------

void TfsConsoleUI::ShowMessage(const QString& Text) {
    QByteArray b = Text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int TfsConsoleUI::MessageDlg(const QString& Text, int, int Buttons) {
    ShowMessage(Text);
    static const int order[] = {2, 0, 3, 1, 4, 5, 6, 7, 8, 9};
    static const int result[] = {6, 7, 1, 2, 3, 4, 5, 8, 9, 10, 0};
    for (int b : order)
        if (Buttons & (1 << b)) return result[b];
    return 1;
}

bool TfsConsoleUI::InputQuery(const QString&, const QString&, QString&) { return true; }

namespace {
TfsConsoleUI g_consoleUI;
TfsUI* g_ui = &g_consoleUI;
} // namespace

TfsUI* ScriptUI() { return g_ui; }
void SetScriptUI(TfsUI* UI) { g_ui = UI ? UI : &g_consoleUI; }

// ---- host classes ---------------------------------------------------------------------------

namespace {

struct TListObj {
    VariantList items;
};

// Streams are QIODevices so that host code can take them with ObjectOf<QIODevice>.
class TMemoryStreamObj : public QBuffer {
public:
    TMemoryStreamObj() { open(QIODevice::ReadWrite); }
};
class TFileStreamObj : public QFile {
public:
    using QFile::QFile;
};

using P = TfsParams;
using CM = TfsCallMethod;

QString S(const Variant& v) { return rtl::VarToStr(v); }
int I(const Variant& v) { return v.ToInteger(); }
double D(const Variant& v) { return v.ToDouble(); }
double DT(const Variant& v) { return v.ToDate(); }
bool B(const Variant& v) { return v.ToBoolean(); }
Variant Date(double d) { return Variant::FromDate(d); }

rtl::TStringList* SL(const Variant& inst) {
    auto* s = ObjectOf<rtl::TStringList>(inst);
    if (!s) throw rtl::Exception(QStringLiteral("Access violation: object is not a string list"));
    return s;
}

QIODevice* ST(const Variant& inst) {
    auto* s = ObjectOf<QIODevice>(inst);
    if (!s) throw rtl::Exception(QStringLiteral("Access violation: object is not a stream"));
    return s;
}

int setMask(const Variant& v) {
    if (v.IsArray()) {
        int m = 0;
        for (int k = rtl::VarArrayLowBound(v, 1); k <= rtl::VarArrayHighBound(v, 1); ++k)
            m |= 1 << (v.Item(k).ToInteger() & 31);
        return m;
    }
    return v.IsEmpty() ? 0 : v.ToInteger();
}

// A global routine by declaration, with its category.
struct Reg {
    TfsScript* u;
    QString cat;
    void operator()(const char* decl, std::function<Variant(P&)> f) {
        u->AddMethod(
            QString::fromLatin1(decl),
            [f = std::move(f)](const Variant&, TfsClassVariable*, const QString&, P& p) { return f(p); }, cat);
    }
};

void registerClasses(TfsScript* u) {
    TfsClassVariable* c;

    c = u->AddClass(QStringLiteral("TObject"), QString());
    c->AddMethod(QStringLiteral("procedure Free"), [](const Variant& o, TfsClassVariable*, const QString&, P&) {
        FreeObject(o);
        return Variant();
    });
    c->AddMethod(QStringLiteral("function ClassName: String"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P&) {
                     if (TfsClassVariable* k = ObjectClass(o)) {
                         if (k->InheritsFrom(QStringLiteral("Exception"))) return Variant(exceptionObjectClass(o));
                         return Variant(k->Name());
                     }
                     return Variant(QString());
                 });

    c = u->AddClass(QStringLiteral("TPersistent"), QStringLiteral("TObject"));
    c->AddMethod(QStringLiteral("procedure Assign(Source: TPersistent)"), [](const Variant& o, TfsClassVariable*,
                                                                             const QString&, P& p) {
        auto* d = ObjectOf<rtl::TStringList>(o);
        auto* s = ObjectOf<rtl::TStringList>(p[0]);
        if (d && s)
            d->Assign(*s);
        else
            throw rtl::Exception(QStringLiteral("Cannot assign %1 to %2")
                                     .arg(ObjectClass(p[0]) ? ObjectClass(p[0])->Name() : QStringLiteral("nil"),
                                          ObjectClass(o) ? ObjectClass(o)->Name() : QString()));
        return Variant();
    });

    c = u->AddClass(QStringLiteral("TComponent"), QStringLiteral("TPersistent"));
    c->AddProperty(
        QStringLiteral("Name"), QStringLiteral("String"),
        [](const Variant& o, TfsClassVariable*, const QString&) {
            QObject* q = ObjectQObject(o);
            return Variant(q ? q->objectName() : QString());
        },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
            if (QObject* q = ObjectQObject(o)) q->setObjectName(S(v));
        });
    c->AddProperty(
        QStringLiteral("Owner"), QStringLiteral("TComponent"), [](const Variant& o, TfsClassVariable*, const QString&) {
            QObject* q = ObjectQObject(o);
            QObject* p = q ? q->parent() : nullptr;
            return p ? MakeObjectRaw(p, p, QString(), [](void* x) { delete static_cast<QObject*>(x); }) : Variant();
        });

    // owned components: the named children of a Qt object, in creation order
    auto components = [](const Variant& o) {
        QList<QObject*> out;
        if (QObject* q = ObjectQObject(o))
            for (QObject* ch : q->children())
                if (!ch->objectName().isEmpty() && !ch->objectName().startsWith(QLatin1String("qt_"))) out << ch;
        return out;
    };
    auto wrapQ = [](QObject* q) {
        return q ? MakeObjectRaw(q, q, QString(), [](void* x) { delete static_cast<QObject*>(x); }) : Variant();
    };
    c->AddProperty(QStringLiteral("ComponentCount"), QStringLiteral("Integer"),
                   [components](const Variant& o, TfsClassVariable*, const QString&) {
                       return Variant(int(components(o).size()));
                   });
    c->AddIndexProperty(
        QStringLiteral("Components"), QStringLiteral("Integer"), QStringLiteral("TComponent"),
        [components, wrapQ](const Variant& o, TfsClassVariable*, const QString&, P& p) {
            QList<QObject*> l = components(o);
            int i = I(p[0]);
            if (i < 0 || i >= l.size()) throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
            return wrapQ(l[i]);
        },
        true);
    c->AddMethod(QStringLiteral("function FindComponent(const AName: String): TComponent"),
                 [wrapQ](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     QObject* q = ObjectQObject(o);
                     if (!q) return Variant();
                     for (QObject* ch : q->findChildren<QObject*>())
                         if (ch->objectName().compare(S(p[0]), Qt::CaseInsensitive) == 0) return wrapQ(ch);
                     return Variant();
                 });

    c = u->AddClass(QStringLiteral("Exception"), QStringLiteral("TObject"));
    c->AddConstructor(QStringLiteral("constructor Create(Msg: String)"),
                      [](const Variant& inst, TfsClassVariable*, const QString&, P& p) {
                          TfsClassVariable* k = ClassOf(inst);
                          return makeExceptionObject(k ? k->Name() : QStringLiteral("Exception"), S(p[0]));
                      });
    c->AddProperty(
        QStringLiteral("Message"), QStringLiteral("String"),
        [](const Variant& o, TfsClassVariable*, const QString&) {
            auto* e = ObjectOf<rtl::Exception>(o);
            return Variant(e ? e->Message() : QString());
        },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
            if (auto* e = ObjectOf<rtl::Exception>(o)) e->SetMessage(S(v));
        });
    for (const char* n : {"EAbort", "EConvertError", "EVariantError", "EMathError", "EIntError", "EDivByZero",
                          "ERangeError", "EZeroDivide", "EInvalidOp", "EOverflow", "EListError", "EStringListError",
                          "EStreamError", "EFOpenError", "EFCreateError", "EInOutError"}) {
        QString anc = QStringLiteral("Exception");
        QString name = QString::fromLatin1(n);
        if (name == u"EDivByZero" || name == u"ERangeError") anc = QStringLiteral("EIntError");
        if (name == u"EZeroDivide" || name == u"EInvalidOp" || name == u"EOverflow") anc = QStringLiteral("EMathError");
        if (name == u"EStringListError") anc = QStringLiteral("EListError");
        if (name == u"EFOpenError" || name == u"EFCreateError") anc = QStringLiteral("EStreamError");
        u->AddClass(name, anc);
    }

    // TStrings / TStringList on the runtime's string list
    c = u->AddClass(QStringLiteral("TStrings"), QStringLiteral("TPersistent"));
    c->AddMethod(
        QStringLiteral("function Add(const S: string): Integer"),
        [](const Variant& o, TfsClassVariable*, const QString&, P& p) { return Variant(SL(o)->Add(S(p[0]))); });
    c->AddMethod(QStringLiteral("function AddObject(const S: string; AObject: TObject): Integer"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     return Variant(SL(o)->AddObject(S(p[0]), ObjectPtr(p[1])));
                 });
    c->AddMethod(QStringLiteral("procedure AddStrings(Strings: TStrings)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->AddStrings(*SL(p[0]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure Insert(Index: Integer; const S: string)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->Insert(I(p[0]), S(p[1]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure Delete(Index: Integer)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->Delete(I(p[0]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure Clear"), [](const Variant& o, TfsClassVariable*, const QString&, P&) {
        SL(o)->Clear();
        return Variant();
    });
    c->AddMethod(QStringLiteral("procedure Exchange(Index1, Index2: Integer)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->Exchange(I(p[0]), I(p[1]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure Move(CurIndex, NewIndex: Integer)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->Move(I(p[0]), I(p[1]));
                     return Variant();
                 });
    c->AddMethod(
        QStringLiteral("function IndexOf(const S: string): Integer"),
        [](const Variant& o, TfsClassVariable*, const QString&, P& p) { return Variant(SL(o)->IndexOf(S(p[0]))); });
    c->AddMethod(
        QStringLiteral("function IndexOfName(const Name: string): Integer"),
        [](const Variant& o, TfsClassVariable*, const QString&, P& p) { return Variant(SL(o)->IndexOfName(S(p[0]))); });
    c->AddMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->LoadFromFile(S(p[0]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     SL(o)->SaveToFile(S(p[0]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure LoadFromStream(Stream: TStream)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     QIODevice* s = ST(p[0]);
                     SL(o)->LoadFromBytes(s->readAll());
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure SaveToStream(Stream: TStream)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     QIODevice* s = ST(p[0]);
                     s->write(SL(o)->SaveToBytes());
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure BeginUpdate"), [](const Variant& o, TfsClassVariable*, const QString&, P&) {
        SL(o)->BeginUpdate();
        return Variant();
    });
    c->AddMethod(QStringLiteral("procedure EndUpdate"), [](const Variant& o, TfsClassVariable*, const QString&, P&) {
        SL(o)->EndUpdate();
        return Variant();
    });
    auto strProp = [&](const char* name, std::function<QString(rtl::TStringList*)> get,
                       std::function<void(rtl::TStringList*, const Variant&)> set) {
        c->AddProperty(
            QString::fromLatin1(name), QStringLiteral("String"),
            [get](const Variant& o, TfsClassVariable*, const QString&) { return Variant(get(SL(o))); },
            set ? TfsSetValue(
                      [set](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) { set(SL(o), v); })
                : TfsSetValue());
    };
    strProp(
        "Text", [](rtl::TStringList* s) { return s->Text(); },
        [](rtl::TStringList* s, const Variant& v) { s->SetText(S(v)); });
    strProp(
        "CommaText", [](rtl::TStringList* s) { return s->CommaText(); },
        [](rtl::TStringList* s, const Variant& v) { s->SetCommaText(S(v)); });
    strProp(
        "DelimitedText", [](rtl::TStringList* s) { return s->DelimitedText(); },
        [](rtl::TStringList* s, const Variant& v) { s->SetDelimitedText(S(v)); });
    c->AddProperty(
        QStringLiteral("Delimiter"), QStringLiteral("Char"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(QString(SL(o)->Delimiter())); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
            QString s = S(v);
            if (!s.isEmpty()) SL(o)->SetDelimiter(s[0]);
        });
    c->AddProperty(
        QStringLiteral("QuoteChar"), QStringLiteral("Char"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(QString(SL(o)->QuoteChar())); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
            QString s = S(v);
            if (!s.isEmpty()) SL(o)->SetQuoteChar(s[0]);
        });
    c->AddProperty(QStringLiteral("Count"), QStringLiteral("Integer"),
                   [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(SL(o)->Count()); });
    c->AddDefaultProperty(QStringLiteral("Strings"), QStringLiteral("Integer"), QStringLiteral("String"),
                          [](const Variant& o, TfsClassVariable*, const QString& m, P& p) {
                              if (m == u"STRINGS.GET") return Variant(SL(o)->Strings(I(p[0])));
                              SL(o)->SetStrings(I(p[0]), S(p[1]));
                              return Variant();
                          });
    c->AddIndexProperty(
        QStringLiteral("Objects"), QStringLiteral("Integer"), QStringLiteral("TObject"),
        [](const Variant& o, TfsClassVariable*, const QString& m, P& p) {
            if (m == u"OBJECTS.GET") {
                void* x = SL(o)->Objects(I(p[0]));
                return x ? MakeObjectRaw(x, nullptr, QString(), nullptr) : Variant();
            }
            SL(o)->SetObjects(I(p[0]), nullptr);
            return Variant();
        },
        true);
    c->AddIndexProperty(
        QStringLiteral("Names"), QStringLiteral("Integer"), QStringLiteral("String"),
        [](const Variant& o, TfsClassVariable*, const QString&, P& p) { return Variant(SL(o)->Names(I(p[0]))); }, true);
    c->AddIndexProperty(QStringLiteral("Values"), QStringLiteral("String"), QStringLiteral("String"),
                        [](const Variant& o, TfsClassVariable*, const QString& m, P& p) {
                            if (m == u"VALUES.GET") return Variant(SL(o)->Values(S(p[0])));
                            SL(o)->SetValues(S(p[0]), S(p[1]));
                            return Variant();
                        });
    c->AddIndexProperty(QStringLiteral("ValueFromIndex"), QStringLiteral("Integer"), QStringLiteral("String"),
                        [](const Variant& o, TfsClassVariable*, const QString& m, P& p) {
                            if (m == u"VALUEFROMINDEX.GET") return Variant(SL(o)->ValueFromIndex(I(p[0])));
                            SL(o)->SetValueFromIndex(I(p[0]), S(p[1]));
                            return Variant();
                        });

    c = u->AddClass(QStringLiteral("TStringList"), QStringLiteral("TStrings"));
    c->AddConstructor(QStringLiteral("constructor Create"),
                      [](const Variant& inst, TfsClassVariable*, const QString&, P&) {
                          TfsClassVariable* k = ClassOf(inst);
                          return MakeObject(new rtl::TStringList, k ? k->Name() : QStringLiteral("TStringList"));
                      });
    c->AddMethod(QStringLiteral("function Find(const S: string; var Index: Integer): Boolean"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     int idx = 0;
                     bool r = SL(o)->Find(S(p[0]), idx);
                     p[1] = Variant(idx);
                     return Variant(r);
                 });
    c->AddMethod(QStringLiteral("procedure Sort"), [](const Variant& o, TfsClassVariable*, const QString&, P&) {
        SL(o)->Sort();
        return Variant();
    });
    c->AddProperty(
        QStringLiteral("Sorted"), QStringLiteral("Boolean"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(SL(o)->Sorted()); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) { SL(o)->SetSorted(B(v)); });
    c->AddProperty(
        QStringLiteral("CaseSensitive"), QStringLiteral("Boolean"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(SL(o)->CaseSensitive()); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) { SL(o)->SetCaseSensitive(B(v)); });
    c->AddProperty(
        QStringLiteral("Duplicates"), QStringLiteral("TDuplicates"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(int(SL(o)->Duplicates())); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
            SL(o)->SetDuplicates(rtl::TDuplicates(I(v)));
        });
    u->AddEnum(QStringLiteral("TDuplicates"), QStringLiteral("dupIgnore, dupAccept, dupError"));

    // TList of references
    c = u->AddClass(QStringLiteral("TList"), QStringLiteral("TObject"));
    auto L = [](const Variant& o) {
        auto* l = ObjectOf<TListObj>(o);
        if (!l) throw rtl::Exception(QStringLiteral("Access violation: object is not a list"));
        return l;
    };
    c->AddConstructor(QStringLiteral("constructor Create"),
                      [](const Variant& inst, TfsClassVariable*, const QString&, P&) {
                          TfsClassVariable* k = ClassOf(inst);
                          return MakeObject(new TListObj, k ? k->Name() : QStringLiteral("TList"));
                      });
    c->AddMethod(QStringLiteral("function Add(Item: Variant): Integer"),
                 [L](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     L(o)->items.push_back(p[0]);
                     return Variant(int(L(o)->items.size()) - 1);
                 });
    auto chk = [](TListObj* l, int i) {
        if (i < 0 || size_t(i) >= l->items.size())
            throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
    };
    c->AddMethod(QStringLiteral("procedure Insert(Index: Integer; Item: Variant)"),
                 [L](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     auto* l = L(o);
                     int i = I(p[0]);
                     if (i < 0 || size_t(i) > l->items.size())
                         throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
                     l->items.insert(l->items.begin() + i, p[1]);
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure Delete(Index: Integer)"),
                 [L, chk](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     auto* l = L(o);
                     chk(l, I(p[0]));
                     l->items.erase(l->items.begin() + I(p[0]));
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure Clear"), [L](const Variant& o, TfsClassVariable*, const QString&, P&) {
        L(o)->items.clear();
        return Variant();
    });
    c->AddMethod(QStringLiteral("function IndexOf(Item: Variant): Integer"),
                 [L](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     auto* l = L(o);
                     for (size_t k = 0; k < l->items.size(); ++k) {
                         const Variant& x = l->items[k];
                         bool eq = (x.IsDispatch() || p[0].IsDispatch())
                                       ? (x.IsDispatch() && p[0].IsDispatch() && x.ToDispatch() == p[0].ToDispatch())
                                       : rtl::VarSameValue(x, p[0]);
                         if (eq) return Variant(int(k));
                     }
                     return Variant(-1);
                 });
    c->AddMethod(QStringLiteral("function Remove(Item: Variant): Integer"), [L](const Variant& o, TfsClassVariable*,
                                                                                const QString&, P& p) {
        auto* l = L(o);
        for (size_t k = 0; k < l->items.size(); ++k)
            if ((l->items[k].IsDispatch() && p[0].IsDispatch() && l->items[k].ToDispatch() == p[0].ToDispatch()) ||
                (!p[0].IsDispatch() && rtl::VarSameValue(l->items[k], p[0]))) {
                l->items.erase(l->items.begin() + long(k));
                return Variant(int(k));
            }
        return Variant(-1);
    });
    c->AddProperty(
        QStringLiteral("Count"), QStringLiteral("Integer"),
        [L](const Variant& o, TfsClassVariable*, const QString&) { return Variant(int(L(o)->items.size())); });
    c->AddDefaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("Variant"),
                          [L, chk](const Variant& o, TfsClassVariable*, const QString& m, P& p) {
                              auto* l = L(o);
                              int i = I(p[0]);
                              chk(l, i);
                              if (m == u"ITEMS.GET") return l->items[size_t(i)];
                              l->items[size_t(i)] = p[1];
                              return Variant();
                          });

    // streams
    c = u->AddClass(QStringLiteral("TStream"), QStringLiteral("TObject"));
    c->AddProperty(
        QStringLiteral("Size"), QStringLiteral("Int64"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant((long long)ST(o)->size()); });
    c->AddProperty(
        QStringLiteral("Position"), QStringLiteral("Int64"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant((long long)ST(o)->pos()); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) { ST(o)->seek(v.ToInt64()); });
    c->AddMethod(QStringLiteral("function Seek(Offset: Int64; Origin: Word): Int64"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     QIODevice* s = ST(o);
                     int64_t off = p[0].ToInt64();
                     int org = I(p[1]);
                     int64_t np = org == 0 ? off : org == 1 ? s->pos() + off : s->size() + off;
                     s->seek(np);
                     return Variant((long long)s->pos());
                 });
    c->AddMethod(QStringLiteral("function CopyFrom(Source: TStream; Count: Int64): Int64"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     QIODevice* d = ST(o);
                     QIODevice* s = ST(p[0]);
                     int64_t n = p[1].ToInt64();
                     if (n == 0) {
                         s->seek(0);
                         n = s->size();
                     }
                     QByteArray b = s->read(n);
                     if (b.size() != n) throw rtl::EStreamError(QStringLiteral("Stream read error"));
                     d->write(b);
                     return Variant((long long)n);
                 });
    c = u->AddClass(QStringLiteral("TMemoryStream"), QStringLiteral("TStream"));
    c->AddConstructor(QStringLiteral("constructor Create"),
                      [](const Variant& inst, TfsClassVariable*, const QString&, P&) {
                          TfsClassVariable* k = ClassOf(inst);
                          return MakeObject(static_cast<QIODevice*>(new TMemoryStreamObj),
                                            k ? k->Name() : QStringLiteral("TMemoryStream"));
                      });
    c->AddMethod(QStringLiteral("procedure LoadFromFile(const FileName: string)"),
                 [](const Variant& o, TfsClassVariable*, const QString&, P& p) {
                     auto* b = qobject_cast<QBuffer*>(ST(o));
                     QFile f(S(p[0]));
                     if (!f.open(QIODevice::ReadOnly))
                         throw rtl::EFOpenError(
                             QStringLiteral("Cannot open file \"%1\". %2").arg(S(p[0]), f.errorString()));
                     b->close();
                     b->setData(f.readAll());
                     b->open(QIODevice::ReadWrite);
                     return Variant();
                 });
    c->AddMethod(QStringLiteral("procedure SaveToFile(const FileName: string)"), [](const Variant& o, TfsClassVariable*,
                                                                                    const QString&, P& p) {
        auto* b = qobject_cast<QBuffer*>(ST(o));
        QFile f(S(p[0]));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw rtl::EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(S(p[0]), f.errorString()));
        f.write(b->data());
        return Variant();
    });
    c->AddMethod(QStringLiteral("procedure Clear"), [](const Variant& o, TfsClassVariable*, const QString&, P&) {
        auto* b = qobject_cast<QBuffer*>(ST(o));
        b->close();
        b->setData(QByteArray());
        b->open(QIODevice::ReadWrite);
        return Variant();
    });
    c = u->AddClass(QStringLiteral("TFileStream"), QStringLiteral("TStream"));
    c->AddConstructor(
        QStringLiteral("constructor Create(const FileName: string; Mode: Word)"),
        [](const Variant& inst, TfsClassVariable*, const QString&, P& p) {
            auto* f = new TFileStreamObj(S(p[0]));
            int mode = I(p[1]);
            QIODevice::OpenMode om = (mode & 0xFF00) == 0xFF00 ? (QIODevice::ReadWrite | QIODevice::Truncate)
                                     : (mode & 3) == 1         ? QIODevice::WriteOnly
                                     : (mode & 3) == 2         ? QIODevice::ReadWrite
                                                               : QIODevice::ReadOnly;
            if (!f->open(om)) {
                QString why = f->errorString();
                delete f;
                if ((mode & 0xFF00) == 0xFF00)
                    throw rtl::EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(S(p[0]), why));
                throw rtl::EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(S(p[0]), why));
            }
            TfsClassVariable* k = ClassOf(inst);
            return MakeObject(static_cast<QIODevice*>(f), k ? k->Name() : QStringLiteral("TFileStream"));
        });
    u->AddConst(QStringLiteral("fmCreate"), QStringLiteral("Integer"), Variant(0xFF00));
    u->AddConst(QStringLiteral("fmOpenRead"), QStringLiteral("Integer"), Variant(0));
    u->AddConst(QStringLiteral("fmOpenWrite"), QStringLiteral("Integer"), Variant(1));
    u->AddConst(QStringLiteral("fmOpenReadWrite"), QStringLiteral("Integer"), Variant(2));
    u->AddConst(QStringLiteral("fmShareCompat"), QStringLiteral("Integer"), Variant(0));
    u->AddConst(QStringLiteral("fmShareExclusive"), QStringLiteral("Integer"), Variant(0x10));
    u->AddConst(QStringLiteral("fmShareDenyWrite"), QStringLiteral("Integer"), Variant(0x20));
    u->AddConst(QStringLiteral("fmShareDenyNone"), QStringLiteral("Integer"), Variant(0x40));
    u->AddConst(QStringLiteral("soFromBeginning"), QStringLiteral("Integer"), Variant(0));
    u->AddConst(QStringLiteral("soFromCurrent"), QStringLiteral("Integer"), Variant(1));
    u->AddConst(QStringLiteral("soFromEnd"), QStringLiteral("Integer"), Variant(2));

    // script objects that scripts make themselves (loaded and run through the script binding)
    c = u->AddClass(QStringLiteral("TfsScript"), QStringLiteral("TComponent"));
    c->AddConstructor(QStringLiteral("constructor Create(AOwner: TComponent = nil)"),
                      [](const Variant&, TfsClassVariable*, const QString&, P&) {
                          return MakeObject(new TfsScript(fsGlobalUnit()), QStringLiteral("TfsScript"));
                      });
}

void registerRoutines(TfsScript* u) {
    u->AddConst(QStringLiteral("True"), QStringLiteral("Boolean"), Variant(true));
    u->AddConst(QStringLiteral("False"), QStringLiteral("Boolean"), Variant(false));
    u->AddConst(QStringLiteral("MaxInt"), QStringLiteral("Integer"), Variant(2147483647));
    Reg r{u, QStringLiteral("ctString")};
    // inline routines, registered so that reflection and CallFunctionEx see them
    r("function Length(S: Variant): Integer",
      [](P& p) { return p[0].IsArray() ? Variant(rtl::VarArrayLength(p[0])) : Variant(int(S(p[0]).size())); });
    r("function Copy(S: String; Index, Count: Integer): String", [](P& p) {
        QString s = S(p[0]);
        int i = I(p[1]), n = I(p[2]);
        if (i < 1) i = 1;
        if (i > s.size() || n <= 0) return Variant(QString());
        return Variant(s.mid(i - 1, n));
    });
    r("function Pos(SubStr, S: String): Integer", [](P& p) {
        QString sub = S(p[0]);
        return Variant(sub.isEmpty() ? 0 : int(S(p[1]).indexOf(sub)) + 1);
    });
    r("function IntToStr(I: Int64): String", [](P& p) { return Variant(rtl::IntToStr(p[0].ToInt64())); });
    r("function StrToInt(S: String): Integer", [](P& p) { return Variant(rtl::StrToInt(S(p[0]))); });
    r("function UpperCase(S: String): String", [](P& p) { return Variant(rtl::UpperCase(S(p[0]))); });
    r("function LowerCase(S: String): String", [](P& p) { return Variant(rtl::LowerCase(S(p[0]))); });
    r("function Trim(S: String): String", [](P& p) { return Variant(rtl::Trim(S(p[0]))); });
    r("function FloatToStr(E: Extended): String", [](P& p) { return Variant(rtl::FloatToStr(D(p[0]))); });
    r("function VarToStr(V: Variant): String", [](P& p) { return Variant(rtl::VarToStr(p[0])); });
    r("function Chr(I: Integer): Char", [](P& p) { return Variant(QString(ansiChr(I(p[0])))); });
    r("function Ord(Ch: Char): Integer", [](P& p) {
        QString s = S(p[0]);
        return Variant(s.isEmpty() ? 0 : ansiOrd(s[0]));
    });

    r("function IntToHex(Value: Integer; Digits: Integer): String",
      [](P& p) { return Variant(rtl::IntToHex(p[0].ToInt64(), I(p[1]))); });
    r("function StrToIntDef(const S: String; Default: Integer): Integer",
      [](P& p) { return Variant(rtl::StrToIntDef(S(p[0]), I(p[1]))); });
    r("function StrToInt64(const S: String): Int64", [](P& p) { return Variant((long long)rtl::StrToInt64(S(p[0]))); });
    r("function StrToInt64Def(const S: String; Default: Int64): Int64",
      [](P& p) { return Variant((long long)rtl::StrToInt64Def(S(p[0]), p[1].ToInt64())); });
    r("function StrToFloat(const S: String): Extended", [](P& p) { return Variant(rtl::StrToFloat(S(p[0]))); });
    r("function StrToFloatDef(const S: String; Default: Extended): Extended",
      [](P& p) { return Variant(rtl::StrToFloatDef(S(p[0]), D(p[1]))); });
    r("function FormatFloat(const Format: String; Value: Extended): String",
      [](P& p) { return Variant(rtl::FormatFloat(S(p[0]), D(p[1]))); });
    r("function Format(const Fmt: String; Args: array of const): String", [](P& p) {
        std::vector<Variant> args;
        if (p[1].IsArray())
            for (int k = rtl::VarArrayLowBound(p[1], 1); k <= rtl::VarArrayHighBound(p[1], 1); ++k)
                args.push_back(p[1].Item(k));
        else if (!p[1].IsEmpty())
            args.push_back(p[1]);
        return Variant(rtl::Format(S(p[0]), args));
    });
    r("function CurrToStr(Value: Currency): String", [](P& p) { return Variant(rtl::CurrToStr(p[0].ToCurrency())); });
    r("function StrToCurr(const S: String): Currency", [](P& p) { return Variant(rtl::StrToCurr(S(p[0]))); });
    r("function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): String",
      [](P& p) { return Variant(rtl::BoolToStr(B(p[0]), B(p[1]))); });
    r("function StrToBool(const S: String): Boolean", [](P& p) { return Variant(rtl::StrToBool(S(p[0]))); });
    r("function AnsiUpperCase(const S: String): String", [](P& p) { return Variant(rtl::AnsiUpperCase(S(p[0]))); });
    r("function AnsiLowerCase(const S: String): String", [](P& p) { return Variant(rtl::AnsiLowerCase(S(p[0]))); });
    r("function TrimLeft(const S: String): String", [](P& p) { return Variant(rtl::TrimLeft(S(p[0]))); });
    r("function TrimRight(const S: String): String", [](P& p) { return Variant(rtl::TrimRight(S(p[0]))); });
    r("function CompareStr(const S1, S2: String): Integer",
      [](P& p) { return Variant(rtl::CompareStr(S(p[0]), S(p[1]))); });
    r("function CompareText(const S1, S2: String): Integer",
      [](P& p) { return Variant(rtl::CompareText(S(p[0]), S(p[1]))); });
    r("function SameText(const S1, S2: String): Boolean",
      [](P& p) { return Variant(rtl::SameText(S(p[0]), S(p[1]))); });
    r("function AnsiCompareText(const S1, S2: String): Integer",
      [](P& p) { return Variant(rtl::AnsiCompareText(S(p[0]), S(p[1]))); });
    r("function AnsiCompareStr(const S1, S2: String): Integer",
      [](P& p) { return Variant(rtl::AnsiCompareStr(S(p[0]), S(p[1]))); });
    r("function QuotedStr(const S: String): String", [](P& p) { return Variant(rtl::QuotedStr(S(p[0]))); });
    r("function StringOfChar(Ch: Char; Count: Integer): String", [](P& p) {
        QString c = S(p[0]);
        return Variant(rtl::StringOfChar(c.isEmpty() ? QChar(u' ') : c[0], I(p[1])));
    });
    r("function StringReplace(const S, OldPattern, NewPattern: String; Flags: TReplaceFlags): String",
      [](P& p) { return Variant(rtl::StringReplace(S(p[0]), S(p[1]), S(p[2]), setMask(p[3]))); });
    r("function PosEx(const SubStr, S: String; Offset: Integer = 1): Integer", [](P& p) {
        QString sub = S(p[0]);
        int off = I(p[2]);
        if (sub.isEmpty() || off < 1) return Variant(0);
        return Variant(int(S(p[1]).indexOf(sub, off - 1)) + 1);
    });
    r("function LastDelimiter(const Delimiters, S: String): Integer",
      [](P& p) { return Variant(rtl::LastDelimiter(S(p[0]), S(p[1]))); });
    r("function AdjustLineBreaks(const S: String): String",
      [](P& p) { return Variant(rtl::AdjustLineBreaks(S(p[0]))); });
    r("procedure Delete(var S: String; Index, Count: Integer)", [](P& p) {
        QString s = S(p[0]);
        int i = I(p[1]), n = I(p[2]);
        if (i >= 1 && i <= s.size() && n > 0) s.remove(i - 1, n);
        p[0] = Variant(s);
        return Variant();
    });
    r("procedure Insert(Source: String; var S: String; Index: Integer)", [](P& p) {
        QString s = S(p[1]);
        int i = std::clamp(I(p[2]), 1, int(s.size()) + 1);
        s.insert(i - 1, S(p[0]));
        p[1] = Variant(s);
        return Variant();
    });
    u->AddEnumSet(QStringLiteral("TReplaceFlags"), QStringLiteral("rfReplaceAll, rfIgnoreCase"));

    r.cat = QStringLiteral("ctConv");
    r("function VarArrayOf(const Values: array of Variant): Variant", [](P& p) {
        if (p[0].IsArray()) return p[0];
        return rtl::VarArrayOf(VariantList{p[0]});
    });
    r("function VarArrayCreate(const Bounds: array of Integer; VarType: Integer): Variant", [](P& p) {
        std::vector<rtl::VarArrayBound> bounds;
        if (!p[0].IsArray())
            throw rtl::EVariantArrayCreateError(QStringLiteral("Error creating variant or safe array"));
        int lo = rtl::VarArrayLowBound(p[0], 1), hi = rtl::VarArrayHighBound(p[0], 1);
        if ((hi - lo + 1) % 2 != 0)
            throw rtl::EVariantArrayCreateError(QStringLiteral("Error creating variant or safe array"));
        for (int k = lo; k < hi; k += 2) {
            int l = p[0].Item(k).ToInteger(), h = p[0].Item(k + 1).ToInteger();
            if (h < l - 1 || int64_t(h) - l > 100000000)
                throw rtl::EVariantArrayCreateError(QStringLiteral("Error creating variant or safe array"));
            bounds.push_back({l, h - l + 1});
        }
        return rtl::VarArrayCreate(bounds, uint16_t(I(p[1])));
    });
    r("function VarArrayLowBound(const A: Variant; Dim: Integer): Integer",
      [](P& p) { return Variant(rtl::VarArrayLowBound(p[0], I(p[1]))); });
    r("function VarArrayHighBound(const A: Variant; Dim: Integer): Integer",
      [](P& p) { return Variant(rtl::VarArrayHighBound(p[0], I(p[1]))); });
    r("function VarArrayDimCount(const A: Variant): Integer",
      [](P& p) { return Variant(rtl::VarArrayDimCount(p[0])); });
    r("procedure VarArrayRedim(var A: Variant; HighBound: Integer)", [](P& p) {
        rtl::VarArrayRedim(p[0], I(p[1]));
        return Variant();
    });
    r("function VarIsNull(const V: Variant): Boolean", [](P& p) { return Variant(p[0].IsNull()); });
    r("function VarIsEmpty(const V: Variant): Boolean", [](P& p) { return Variant(p[0].IsEmpty()); });
    r("function VarIsClear(const V: Variant): Boolean", [](P& p) { return Variant(rtl::VarIsClear(p[0])); });
    r("function VarIsArray(const V: Variant): Boolean", [](P& p) { return Variant(p[0].IsArray()); });
    r("function VarIsStr(const V: Variant): Boolean", [](P& p) { return Variant(p[0].IsString()); });
    r("function VarIsNumeric(const V: Variant): Boolean", [](P& p) { return Variant(p[0].IsNumeric()); });
    r("function VarType(const V: Variant): Integer", [](P& p) { return Variant(int(p[0].VarType())); });
    r("function VarAsType(const V: Variant; VarType: Integer): Variant",
      [](P& p) { return rtl::VarAsType(p[0], uint16_t(I(p[1]))); });
    r("function VarToStrDef(const V: Variant; const ADefault: String): String",
      [](P& p) { return Variant(rtl::VarToStrDef(p[0], S(p[1]))); });
    r("function Null: Variant", [](P&) { return Variant::Null(); });
    r("function Unassigned: Variant", [](P&) { return Variant(); });
    r("function Round(E: Extended): Int64", [](P& p) {
        double d = D(p[0]);
        double r = std::round(d);
        if (std::fabs(d - std::trunc(d)) == 0.5) r = 2.0 * std::round(d / 2.0);
        return Variant((long long)r);
    });
    r("function Trunc(E: Extended): Int64", [](P& p) { return Variant((long long)std::trunc(D(p[0]))); });
    r("function Int(E: Extended): Extended", [](P& p) { return Variant(std::trunc(D(p[0]))); });
    r("function Frac(X: Extended): Extended", [](P& p) {
        double d = D(p[0]);
        return Variant(d - std::trunc(d));
    });
    r("function Abs(E: Extended): Extended", [](P& p) { return Variant(std::fabs(D(p[0]))); });
    r("function Sqrt(E: Extended): Extended", [](P& p) { return Variant(std::sqrt(D(p[0]))); });
    r("function Random(Range: Integer = 0): Variant", [](P& p) {
        int n = I(p[0]);
        if (n > 0) return Variant(int(QRandomGenerator::global()->bounded(n)));
        return Variant(QRandomGenerator::global()->generateDouble());
    });
    r("procedure Randomize", [](P&) { return Variant(); });
    r("function Assigned(Obj: Variant): Boolean",
      [](P& p) { return Variant(ObjectPtr(p[0]) != nullptr || (p[0].IsDispatch() && p[0].ToDispatch())); });
    r("function CreateOleObject(const ClassName: String): Variant", [](P& p) {
        auto obj = olecom::CreateOleObject(S(p[0]));
        return Variant(static_cast<rtl::IDispatchLike*>(obj.get()));
    });
    for (auto [n, v] : std::initializer_list<std::pair<const char*, int>>{{"varEmpty", 0},
                                                                          {"varNull", 1},
                                                                          {"varSmallint", 2},
                                                                          {"varInteger", 3},
                                                                          {"varSingle", 4},
                                                                          {"varDouble", 5},
                                                                          {"varCurrency", 6},
                                                                          {"varDate", 7},
                                                                          {"varOleStr", 8},
                                                                          {"varDispatch", 9},
                                                                          {"varBoolean", 11},
                                                                          {"varVariant", 12},
                                                                          {"varByte", 17},
                                                                          {"varWord", 18},
                                                                          {"varLongWord", 19},
                                                                          {"varInt64", 20},
                                                                          {"varString", 0x100},
                                                                          {"varArray", 0x2000}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));

    r.cat = QStringLiteral("ctDate");
    r("function Now: TDateTime", [](P&) { return Date(rtl::Now()); });
    r("function Date: TDateTime", [](P&) { return Date(rtl::Date()); });
    r("function Time: TDateTime", [](P&) { return Date(rtl::Time()); });
    r("function EncodeDate(Year, Month, Day: Word): TDateTime",
      [](P& p) { return Date(rtl::EncodeDate(I(p[0]), I(p[1]), I(p[2]))); });
    r("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
      [](P& p) { return Date(rtl::EncodeTime(I(p[0]), I(p[1]), I(p[2]), I(p[3]))); });
    r("procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)", [](P& p) {
        rtl::Word y, m, d;
        rtl::DecodeDate(DT(p[0]), y, m, d);
        p[1] = Variant(int(y));
        p[2] = Variant(int(m));
        p[3] = Variant(int(d));
        return Variant();
    });
    r("procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)", [](P& p) {
        rtl::Word h, m, s, ms;
        rtl::DecodeTime(DT(p[0]), h, m, s, ms);
        p[1] = Variant(int(h));
        p[2] = Variant(int(m));
        p[3] = Variant(int(s));
        p[4] = Variant(int(ms));
        return Variant();
    });
    r("function DayOfWeek(const DateTime: TDateTime): Word", [](P& p) { return Variant(rtl::DayOfWeek(DT(p[0]))); });
    r("function IncMonth(const DateTime: TDateTime; NumberOfMonths: Integer = 1): TDateTime",
      [](P& p) { return Date(rtl::IncMonth(DT(p[0]), I(p[1]))); });
    r("function IsLeapYear(Year: Word): Boolean", [](P& p) { return Variant(rtl::IsLeapYear(I(p[0]))); });
    r("function DateToStr(const DateTime: TDateTime): String", [](P& p) { return Variant(rtl::DateToStr(DT(p[0]))); });
    r("function TimeToStr(const DateTime: TDateTime): String", [](P& p) { return Variant(rtl::TimeToStr(DT(p[0]))); });
    r("function DateTimeToStr(const DateTime: TDateTime): String",
      [](P& p) { return Variant(rtl::DateTimeToStr(DT(p[0]))); });
    r("function StrToDate(const S: String): TDateTime", [](P& p) { return Date(rtl::StrToDate(S(p[0]))); });
    r("function StrToTime(const S: String): TDateTime", [](P& p) { return Date(rtl::StrToTime(S(p[0]))); });
    r("function StrToDateTime(const S: String): TDateTime", [](P& p) { return Date(rtl::StrToDateTime(S(p[0]))); });
    r("function FormatDateTime(const Format: String; DateTime: TDateTime): String",
      [](P& p) { return Variant(rtl::FormatDateTime(S(p[0]), DT(p[1]))); });

    r.cat = QStringLiteral("ctOther");
    r("function ExtractFileName(const FileName: String): String",
      [](P& p) { return Variant(rtl::ExtractFileName(S(p[0]))); });
    r("function ExtractFilePath(const FileName: String): String",
      [](P& p) { return Variant(rtl::ExtractFilePath(S(p[0]))); });
    r("function ExtractFileExt(const FileName: String): String",
      [](P& p) { return Variant(rtl::ExtractFileExt(S(p[0]))); });
    r("function ChangeFileExt(const FileName, Extension: String): String",
      [](P& p) { return Variant(rtl::ChangeFileExt(S(p[0]), S(p[1]))); });
    r("function FileExists(const FileName: String): Boolean", [](P& p) { return Variant(rtl::FileExists(S(p[0]))); });
    r("function DirectoryExists(const Directory: String): Boolean",
      [](P& p) { return Variant(rtl::DirectoryExists(S(p[0]))); });
    r("function ForceDirectories(Dir: String): Boolean", [](P& p) { return Variant(rtl::ForceDirectories(S(p[0]))); });
    r("function DeleteFile(const FileName: String): Boolean", [](P& p) { return Variant(rtl::DeleteFile(S(p[0]))); });
    r("function IncludeTrailingPathDelimiter(const S: String): String",
      [](P& p) { return Variant(rtl::IncludeTrailingPathDelimiter(S(p[0]))); });

    r("function RenameFile(const OldName, NewName: String): Boolean",
      [](P& p) { return Variant(rtl::RenameFile(S(p[0]), S(p[1]))); });
    r("function ExtractFileDir(const FileName: String): String",
      [](P& p) { return Variant(rtl::ExtractFileDir(S(p[0]))); });
    r("function ExpandFileName(const FileName: String): String",
      [](P& p) { return Variant(rtl::ExpandFileName(S(p[0]))); });
    r("function ExcludeTrailingPathDelimiter(const S: String): String",
      [](P& p) { return Variant(rtl::ExcludeTrailingPathDelimiter(S(p[0]))); });
    r("function IncludeTrailingBackslash(const S: String): String",
      [](P& p) { return Variant(rtl::IncludeTrailingPathDelimiter(S(p[0]))); });
    r("function GetCurrentDir: String", [](P&) { return Variant(rtl::GetCurrentDir()); });
    r("function CreateDir(const Dir: String): Boolean", [](P& p) { return Variant(QDir().mkdir(S(p[0]))); });
    r("function RemoveDir(const Dir: String): Boolean", [](P& p) { return Variant(QDir().rmdir(S(p[0]))); });
    r("procedure Sleep(Milliseconds: Cardinal)", [](P& p) {
        QThread::msleep(unsigned(std::max(0, I(p[0]))));
        return Variant();
    });
    r("function GetTickCount: Cardinal", [](P&) {
        static QElapsedTimer t = [] {
            QElapsedTimer e;
            e.start();
            return e;
        }();
        return Variant(unsigned(t.elapsed()));
    });

    r.cat = QStringLiteral("ctMath");
    r("function Max(A, B: Variant): Variant", [](P& p) { return p[0] < p[1] ? p[1] : p[0]; });
    r("function Min(A, B: Variant): Variant", [](P& p) { return p[1] < p[0] ? p[1] : p[0]; });
    r("function Power(Base, Exponent: Extended): Extended", [](P& p) { return Variant(std::pow(D(p[0]), D(p[1]))); });
    r("function Ceil(X: Extended): Integer", [](P& p) { return Variant(int(std::ceil(D(p[0])))); });
    r("function Floor(X: Extended): Integer", [](P& p) { return Variant(int(std::floor(D(p[0])))); });
    r("function AnsiPos(const Substr, S: String): Integer", [](P& p) {
        QString sub = S(p[0]);
        return Variant(sub.isEmpty() ? 0 : int(S(p[1]).indexOf(sub)) + 1);
    });
    r("function UpCase(Ch: Char): Char", [](P& p) { return Variant(S(p[0]).left(1).toUpper()); });
    r("function DupeString(const AText: String; ACount: Integer): String",
      [](P& p) { return Variant(S(p[0]).repeated(std::max(0, I(p[1])))); });

    r.cat = QStringLiteral("ctDialogs");
    r("procedure ShowMessage(Msg: Variant)", [](P& p) {
        ScriptUI()->ShowMessage(rtl::VarToStr(p[0]));
        return Variant();
    });
    r("function MessageDlg(const Msg: String; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: Longint): "
      "Integer",
      [](P& p) { return Variant(ScriptUI()->MessageDlg(S(p[0]), I(p[1]), setMask(p[2]))); });
    r("function InputQuery(const ACaption, APrompt: String; var Value: String): Boolean", [](P& p) {
        QString v = S(p[2]);
        bool ok = ScriptUI()->InputQuery(S(p[0]), S(p[1]), v);
        p[2] = Variant(v);
        return Variant(ok);
    });
    r("function InputBox(const ACaption, APrompt, ADefault: String): String", [](P& p) {
        QString v = S(p[2]);
        if (!ScriptUI()->InputQuery(S(p[0]), S(p[1]), v)) v = S(p[2]);
        return Variant(v);
    });
    u->AddEnum(QStringLiteral("TMsgDlgType"),
               QStringLiteral("mtWarning, mtError, mtInformation, mtConfirmation, mtCustom"));
    u->AddEnumSet(QStringLiteral("TMsgDlgButtons"),
                  QStringLiteral(
                      "mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp"));
    for (auto [n, v] : std::initializer_list<std::pair<const char*, int>>{{"mrNone", 0},
                                                                          {"mrOk", 1},
                                                                          {"mrCancel", 2},
                                                                          {"mrAbort", 3},
                                                                          {"mrRetry", 4},
                                                                          {"mrIgnore", 5},
                                                                          {"mrYes", 6},
                                                                          {"mrNo", 7},
                                                                          {"mrAll", 8},
                                                                          {"mrNoToAll", 9},
                                                                          {"mrYesToAll", 10}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));

    r.cat = QStringLiteral("Systems");
    r("function LastException: Exception", [](P&) { return LastException(); });
}

} // namespace

void registerCoreLibrary(TfsScript* unit) {
    registerClasses(unit);
    registerRoutines(unit);
}

} // namespace fs
