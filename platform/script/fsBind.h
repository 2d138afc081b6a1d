#pragma once
// Declarative bindings: C++ functions and members exposed to scripts by name.
//
// A script-visible member is declared once, as its declaration text (or, for a property, its
// name and type) next to the C++ accessor that implements it. The dispatcher the engine calls
// (TfsCallMethod, TfsGetValue, TfsSetValue) is derived from the accessor's C++ signature:
//
// - Arguments: the engine fills omitted arguments from the declaration's defaults, then each
//   parameter of the accessor is converted from its Variant with Conv<T>::From, in order.
//   The accessor takes exactly as many value parameters as the declaration has; a mismatch
//   fails the registration (rtl::Exception naming the declaration), not the first call.
// - Var parameters: a parameter taken by non-const reference (`int&`, `QString&`) is written
//   back after the call with Conv<T>::To, so the script's variable receives it. Parameters by
//   value or const reference are never written back.
// - Result: converted with Conv<R>::To; a void accessor gives Empty (procedures).
// - Self (class members): the first parameter of a member's accessor names the object:
//     `T&` / `const T&` / `T*`  the object, found with ObjectOf<T>; an instance that holds no
//                               live T fails with "Access violation: object is not <noun>";
//     `const Variant&`          the instance Variant itself (objects the engine made, QObjects
//                               that need not be of a given class, class references);
//   a pointer to a member function of T (or of a base of T) is the same as the `T&` form.
// - Constructors: the accessor takes the declared arguments (optionally preceded by
//   `TfsClassVariable*`, the class the script named, which may be a descendant) and returns
//   a new U* (wrapped with MakeObject under the named class; the script frees it with Free)
//   or a ready Variant.
// - Indexed properties: the getter takes the indexes, the setter the indexes and the value
//   last. No setter: read-only.
// - Raw form: an accessor whose only (non-self) parameter is `TfsParams&` receives the
//   arguments unconverted (open arrays, optional arguments of any type); its writes to var
//   positions reach the script as with the plain dispatcher contract (README.md).
// - Errors: throw rtl::Exception (or any std::exception); the text reaches the script unchanged.
//
// Conv<T> exists for Variant, bool, the integer types, double, rtl::Currency,
// DateValue (a TDateTime that travels as a date), QString, QChar (the first character; an empty
// text gives QChar()) and object pointers (From: ObjectArg<U>: nil gives nullptr, an object of
// another class or a freed one raises; To: QObjects only, see WrapQObject). Add a specialisation for another type next to the binding that needs it.
//
// Example:
//
//   fs::Functions f(fsGlobalUnit(), "ctString");
//   f.add("function Trim(const S: String): String", [](const QString& s) { return rtl::Trim(s); });
//   f.add("procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)",
//         [](fs::DateValue d, rtl::Word& y, rtl::Word& m, rtl::Word& dd) { rtl::DecodeDate(d, y, m, dd); });
//
//   fs::Class<rtl::TStringList>(u, "TStringList", "TStrings", "a string list")
//       .constructor("constructor Create", [] { return new rtl::TStringList; })
//       .method("function Add(const S: string): Integer", &rtl::TStringList::Add)
//       .method("function Find(const S: string; var Index: Integer): Boolean", &rtl::TStringList::Find)
//       .property("Count", "Integer", &rtl::TStringList::Count)
//       .property("Sorted", "Boolean", &rtl::TStringList::Sorted, &rtl::TStringList::SetSorted)
//       .defaultProperty("Strings", "Integer", "String", &rtl::TStringList::Strings, &rtl::TStringList::SetStrings);
//
// Registration goes to the unit's current AddedBy owner like every other Add*; the accessors
// are copied into the dispatchers (capture what they need by value).
#include "script/fsScript.h"

#include "rtl/Currency.h"

#include <QChar>
#include <QString>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace fs {

// A date-time value that goes to scripts as a date (Variant::FromDate) and is read with ToDate.
struct DateValue {
    double Value = 0;
    DateValue(double v = 0) : Value(v) {}
    operator double() const { return Value; }
};

// ---- value conversion between C++ and Variant -------------------------------------------------

template <class T, class = void> struct Conv; // no conversion for T: add a specialisation

template <> struct Conv<Variant> {
    static const Variant& From(const Variant& v) { return v; }
    static Variant To(Variant v) { return v; }
};
template <> struct Conv<bool> {
    static bool From(const Variant& v) { return v.ToBoolean(); }
    static Variant To(bool b) { return Variant(b); }
};
// Integers: 32-bit and smaller travel as Integer (Cardinal as LongWord), 64-bit ones as Int64.
template <class I> struct Conv<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static I From(const Variant& v) {
        if constexpr (sizeof(I) < 4 || (sizeof(I) == 4 && std::is_signed_v<I>))
            return I(v.ToInteger());
        else
            return I(v.ToInt64());
    }
    static Variant To(I i) {
        if constexpr (sizeof(I) == 8)
            return Variant((long long)i);
        else if constexpr (sizeof(I) == 4 && std::is_unsigned_v<I>)
            return Variant(unsigned(i));
        else
            return Variant(int(i));
    }
};
template <> struct Conv<double> {
    static double From(const Variant& v) { return v.ToDouble(); }
    static Variant To(double d) { return Variant(d); }
};
template <> struct Conv<rtl::Currency> {
    static rtl::Currency From(const Variant& v) { return v.ToCurrency(); }
    static Variant To(rtl::Currency c) { return Variant(c); }
};
template <> struct Conv<DateValue> {
    static DateValue From(const Variant& v) { return DateValue(v.ToDate()); }
    static Variant To(DateValue d) { return Variant::FromDate(d.Value); }
};
template <> struct Conv<QString> {
    static QString From(const Variant& v) { return rtl::VarToStr(v); }
    static Variant To(QString s) { return Variant(std::move(s)); }
};
template <> struct Conv<QChar> {
    static QChar From(const Variant& v) {
        QString s = rtl::VarToStr(v);
        return s.isEmpty() ? QChar() : s[0];
    }
    static Variant To(QChar c) { return Variant(QString(c)); }
};
template <class U> struct Conv<U*, std::enable_if_t<std::is_class_v<U>>> {
    static U* From(const Variant& v) { return ObjectArg<U>(v); }
    static Variant To(U* p) {
        static_assert(std::is_base_of_v<QObject, U>, "return a Variant made with MakeObject for non-QObjects");
        return WrapQObject(p);
    }
};

namespace bind_detail {

template <class T> using Bare = std::remove_cvref_t<T>;

// Signature of a callable: return type and parameter list.
template <class F> struct Sig : Sig<decltype(&Bare<F>::operator())> {};
template <class R, class... A> struct Sig<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A> struct Sig<R (*)(A...) noexcept> : Sig<R (*)(A...)> {};
template <class C, class R, class... A> struct Sig<R (C::*)(A...)> : Sig<R (*)(A...)> {};
template <class C, class R, class... A> struct Sig<R (C::*)(A...) const> : Sig<R (*)(A...)> {};
template <class C, class R, class... A> struct Sig<R (C::*)(A...) noexcept> : Sig<R (*)(A...)> {};
template <class C, class R, class... A> struct Sig<R (C::*)(A...) const noexcept> : Sig<R (*)(A...)> {};

template <class Tuple> struct Split {
    using Head = void;
    using Tail = std::tuple<>;
};
template <class H, class... R> struct Split<std::tuple<H, R...>> {
    using Head = H;
    using Tail = std::tuple<R...>;
};

template <class A>
constexpr bool isVarParam = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

// Calls f(pre..., converted p[0..]), writes var parameters back and converts the result.
template <class Tuple> struct Invoke;
template <class... A> struct Invoke<std::tuple<A...>> {
    static constexpr bool Raw = sizeof...(A) == 1 && (std::is_same_v<A, TfsParams&> && ...);
    static constexpr int Arity = Raw ? -1 : int(sizeof...(A));

    template <class F, class... Pre> static Variant run(F& f, TfsParams& p, Pre&&... pre) {
        if constexpr (Raw)
            return result(f, std::forward<Pre>(pre)..., p);
        else
            return convert(f, p, std::index_sequence_for<A...>{}, std::forward<Pre>(pre)...);
    }

private:
    template <class F, size_t... I, class... Pre>
    static Variant convert(F& f, TfsParams& p, std::index_sequence<I...>, Pre&&... pre) {
        std::tuple<Bare<A>...> v{Conv<Bare<A>>::From(p[int(I)])...};
        Variant r = result(f, std::forward<Pre>(pre)..., std::get<I>(v)...);
        (writeBack<A>(p[int(I)], std::get<I>(v)), ...);
        return r;
    }
    template <class F, class... X> static Variant result(F& f, X&&... x) {
        using R = decltype(f(std::forward<X>(x)...));
        if constexpr (std::is_void_v<R>) {
            f(std::forward<X>(x)...);
            return Variant();
        } else {
            return Conv<Bare<R>>::To(f(std::forward<X>(x)...));
        }
    }
    template <class P, class V> static void writeBack(Variant& slot, const V& v) {
        if constexpr (isVarParam<P>) slot = Conv<V>::To(v);
    }
};

// Registration with the check of the accessor's arity against the declaration (fsBind.cpp).
void addFunction(TfsScript* unit, const QString& decl, TfsCallMethod call, const QString& category, int arity);
void addMethod(TfsClassVariable* cls, const QString& decl, TfsCallMethod call, int arity, bool constructor);
[[noreturn]] void notAn(const QString& noun);

} // namespace bind_detail

// Global functions of one category.
class Functions {
public:
    Functions(TfsScript* Unit, const QString& Category) : FUnit(Unit), FCategory(Category) {}
    void SetCategory(const QString& Category) { FCategory = Category; }

    template <class F> Functions& add(const char* Declaration, F Fn) {
        using Args = typename bind_detail::Sig<F>::Args;
        TfsCallMethod call = [f = std::move(Fn)](const Variant&, TfsClassVariable*, const QString&,
                                                 TfsParams& p) mutable { return bind_detail::Invoke<Args>::run(f, p); };
        bind_detail::addFunction(FUnit, QString::fromUtf8(Declaration), std::move(call), FCategory,
                                 bind_detail::Invoke<Args>::Arity);
        return *this;
    }

private:
    TfsScript* FUnit;
    QString FCategory;
};

// The members of one script class implemented by the C++ type T.
template <class T> class Class {
public:
    // Noun: how a wrong instance is named in "Access violation: object is not <Noun>".
    Class(TfsScript* Unit, const QString& Name, const QString& AncestorName, const char* Noun = nullptr)
        : FEntry(Unit->AddClass(Name, AncestorName)),
          FNoun(Noun ? QString::fromUtf8(Noun) : QStringLiteral("a ") + Name) {
        RegisterObjectClassName(typeid(T), Name);
    }
    TfsClassVariable* Entry() const { return FEntry; }

    template <class F> Class& constructor(const char* Declaration, F Fn) {
        using Args = typename bind_detail::Sig<F>::Args;
        constexpr bool named = std::is_same_v<typename bind_detail::Split<Args>::Head, TfsClassVariable*>;
        using Rest = std::conditional_t<named, typename bind_detail::Split<Args>::Tail, Args>;
        TfsCallMethod call = [Fn = std::move(Fn), fallback = FEntry->Name()](const Variant& inst, TfsClassVariable*,
                                                                             const QString&, TfsParams& p) mutable {
            TfsClassVariable* k = ClassOf(inst);
            auto make = [&](auto&... a) -> Variant {
                auto made = [&] {
                    if constexpr (named)
                        return Fn(k, a...);
                    else
                        return Fn(a...);
                }();
                if constexpr (std::is_same_v<bind_detail::Bare<decltype(made)>, Variant>)
                    return made;
                else
                    return MakeObject(made, k ? k->Name() : fallback);
            };
            return bind_detail::Invoke<Rest>::run(make, p);
        };
        bind_detail::addMethod(FEntry, QString::fromUtf8(Declaration), std::move(call),
                               bind_detail::Invoke<Rest>::Arity, true);
        return *this;
    }

    template <class F> Class& method(const char* Declaration, F Fn) {
        bind_detail::addMethod(FEntry, QString::fromUtf8(Declaration), call(std::move(Fn)), Member<F>::Arity, false);
        return *this;
    }

    template <class G> Class& property(const QString& Name, const QString& TypeName, G Get) {
        FEntry->AddProperty(Name, TypeName, getter(std::move(Get)));
        return *this;
    }
    template <class G, class S> Class& property(const QString& Name, const QString& TypeName, G Get, S Set) {
        FEntry->AddProperty(Name, TypeName, getter(std::move(Get)), setter(std::move(Set)));
        return *this;
    }

    template <class G>
    Class& indexProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName, G Get) {
        FEntry->AddIndexProperty(Name, IndexTypes, TypeName, call(std::move(Get)), true);
        return *this;
    }
    template <class G, class S>
    Class& indexProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName, G Get, S Set) {
        FEntry->AddIndexProperty(Name, IndexTypes, TypeName, indexed(std::move(Get), std::move(Set)));
        return *this;
    }
    template <class G>
    Class& defaultProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName, G Get) {
        FEntry->AddDefaultProperty(Name, IndexTypes, TypeName, call(std::move(Get)), true);
        return *this;
    }
    template <class G, class S>
    Class& defaultProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName, G Get, S Set) {
        FEntry->AddDefaultProperty(Name, IndexTypes, TypeName, indexed(std::move(Get), std::move(Set)));
        return *this;
    }
    Class& event(const QString& Name, TfsEventFactory Factory) {
        FEntry->AddEvent(Name, std::move(Factory));
        return *this;
    }

private:
    // A member accessor: a pointer to a member function of T (or a base), or a callable whose
    // first parameter names the object (T&, const T&, T* or const Variant&).
    template <class F> struct Member {
        static constexpr bool Pointer = std::is_member_function_pointer_v<F>;
        using Args = typename bind_detail::Sig<F>::Args;
        using SelfArg = std::conditional_t<Pointer, T&, typename bind_detail::Split<Args>::Head>;
        using Rest = std::conditional_t<Pointer, Args, typename bind_detail::Split<Args>::Tail>;
        static constexpr int Arity = bind_detail::Invoke<Rest>::Arity;
        static constexpr bool ByVariant = std::is_same_v<bind_detail::Bare<SelfArg>, Variant>;
        static_assert(ByVariant || std::is_base_of_v<bind_detail::Bare<std::remove_pointer_t<SelfArg>>, T>,
                      "the first parameter of a member accessor names the object: T&, T* or const Variant&");

        static Variant run(F& f, const Variant& inst, TfsParams& p, const QString& noun) {
            if constexpr (ByVariant) {
                return bind_detail::Invoke<Rest>::run(f, p, inst);
            } else {
                T* self = ObjectOf<T>(inst);
                if (!self) bind_detail::notAn(noun);
                if constexpr (Pointer) {
                    auto m = [&](auto&... a) -> decltype(auto) { return (self->*f)(a...); };
                    return bind_detail::Invoke<Rest>::run(m, p);
                } else if constexpr (std::is_pointer_v<SelfArg>) {
                    return bind_detail::Invoke<Rest>::run(f, p, self);
                } else {
                    return bind_detail::Invoke<Rest>::run(f, p, *self);
                }
            }
        }
    };

    template <class F> TfsCallMethod call(F Fn) const {
        return [f = std::move(Fn), noun = FNoun](const Variant& inst, TfsClassVariable*, const QString&,
                                                 TfsParams& p) mutable { return Member<F>::run(f, inst, p, noun); };
    }
    template <class G> TfsGetValue getter(G Get) const {
        return [f = std::move(Get), noun = FNoun](const Variant& inst, TfsClassVariable*, const QString&) mutable {
            TfsParams none;
            return Member<G>::run(f, inst, none, noun);
        };
    }
    template <class S> TfsSetValue setter(S Set) const {
        return [f = std::move(Set), noun = FNoun](const Variant& inst, TfsClassVariable*, const QString&,
                                                  const Variant& v) mutable {
            TfsParams one(1);
            one[0] = v;
            Member<S>::run(f, inst, one, noun);
        };
    }
    // Index reads arrive as "NAME.GET" with the indexes, writes as "NAME.SET" with the value last.
    template <class G, class S> TfsCallMethod indexed(G Get, S Set) const {
        return [g = std::move(Get), s = std::move(Set), noun = FNoun](const Variant& inst, TfsClassVariable*,
                                                                      const QString& m, TfsParams& p) mutable {
            if (m.endsWith(QLatin1String(".SET"))) return Member<S>::run(s, inst, p, noun);
            return Member<G>::run(g, inst, p, noun);
        };
    }

    TfsClassVariable* FEntry;
    QString FNoun;
};

} // namespace fs
