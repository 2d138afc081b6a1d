// Declarative members of a late-bound class: the one way a class of an
// in-process server (or any ComObject) tells what callers reach by name.
//
// Contract
//   - A class declares each member once, in one list built with
//     ClassMembers<T>: its name (kept as written, found case-insensitively),
//     its dispatch id (the type library's DISPID, kept as data; -1 for none),
//     its accessor (a field, a getter and setter, a method, a sub-object
//     accessor) and, optionally, an annotation that belongs to the library
//     that owns the class (bank messages put the member's XML row there).
//   - Everything else is derived from that list and never written by hand:
//       * dispatch by name (ComObject::Invoke) and by id (GetIDOfName /
//         InvokeByID, positions in the list) and by dispatch id
//         (DispatchTable::findDispId);
//       * the reflection list (DispatchTable::members(): name, dispatch id,
//         kind, value type, level), for object browsers and tests;
//       * what the owning library derives from the annotations (bankmsg:
//         makeXML and readXML walk the rows of the list).
//   - Values cross the boundary through one set of conversions (Conv<V>
//     below): QString, int, bool, double, rtl::Currency, dates (declared with
//     the date helpers, since TDateTime is a double), object references
//     (ComPtr<U>) and Variant itself. An empty Variant converts to the
//     type's zero value.
//   - A derived class starts from its parent's list: ClassMembers<T>(&Parent's
//     table). Members keep the parent's order; declaring a name again
//     replaces the parent's member in its place (an override). Every member
//     records the level of the list that declared it (the root class 0, each
//     derived list one more), so a walker can take parents' members before or
//     after a class's own.
//   - Methods check their argument count: a call with fewer arguments than
//     the method declares fails with "Invalid number of parameters".
//   - An entry without a name (note()) carries only an annotation: a step of
//     the owning library at its place in the list; no caller reaches it and
//     the reflection list shows it with an empty name.
//   - Failures inside an accessor reach the caller as an EOleError with the
//     member's text and the called object's ProgID and interface (OleCom.h).
//
// Example
//
//   class TCounter : public olecom::ComObject {
//   public:
//       int FValue = 0;
//       QString FName;
//       rtl::TDateTime FStarted = 0;
//       int Add(int step) { return FValue += step; }
//       olecom::ComPtr<TCounter> Child();
//
//       const olecom::DispatchTable& Table() const override {
//           static const olecom::DispatchTable t = olecom::ClassMembers<TCounter>()
//               .field(u"Value", 1, &TCounter::FValue)
//               .field(u"Name", 2, &TCounter::FName)
//               .dateField(u"Started", 3, &TCounter::FStarted)
//               .method(u"Add", 4, &TCounter::Add)     // one argument, converted to int
//               .object(u"Child", 5, &TCounter::Child) // made on first use, same object after
//               .table();
//           return t;
//       }
//       ...
//   };
//
//   A class deriving from TCounter: ClassMembers<TTimer>(&TCounter's table)
//   .field(u"Interval", 101, &TTimer::FInterval).table().
//   An annotation is attached to the member just declared:
//   .field(u"Name", 2, &TCounter::FName).annotate(MyRow{...}); the owner
//   finds it again with Member::annotationAs<MyRow>().
#pragma once

#include "olecom/OleCom.h"
#include "rtl/Currency.h"
#include "rtl/DateUtils.h"

#include <any>
#include <type_traits>
#include <utility>

namespace olecom {

// ---- value conversion at the boundary -------------------------------------------

template <class V, class = void> struct Conv;

template <> struct Conv<Variant> {
    static constexpr ValueType type = ValueType::Variant;
    static Variant to(const Variant& v) { return v; }
    static Variant from(const Variant& v) { return v; }
};
template <> struct Conv<QString> {
    static constexpr ValueType type = ValueType::Text;
    static Variant to(const QString& v) { return Variant(v); }
    static QString from(const Variant& v) { return rtl::VarToStr(v); }
};
template <> struct Conv<int> {
    static constexpr ValueType type = ValueType::Integer;
    static Variant to(int v) { return Variant(v); }
    static int from(const Variant& v) { return v.IsEmpty() || v.IsNull() ? 0 : v.ToInteger(); }
};
template <> struct Conv<bool> {
    static constexpr ValueType type = ValueType::Boolean;
    static Variant to(bool v) { return Variant(v); }
    static bool from(const Variant& v) { return v.IsEmpty() || v.IsNull() ? false : v.ToBoolean(); }
};
template <> struct Conv<double> {
    static constexpr ValueType type = ValueType::Double;
    static Variant to(double v) { return Variant(v); }
    static double from(const Variant& v) { return v.IsEmpty() || v.IsNull() ? 0.0 : v.ToDouble(); }
};
template <> struct Conv<rtl::Currency> {
    static constexpr ValueType type = ValueType::Currency;
    static Variant to(rtl::Currency v) { return Variant(v); }
    static rtl::Currency from(const Variant& v) { return v.IsEmpty() || v.IsNull() ? rtl::Currency() : v.ToCurrency(); }
};
// A date-time (TDateTime is a double: the date helpers pick this conversion).
struct DateConv {
    static constexpr ValueType type = ValueType::Date;
    static Variant to(rtl::TDateTime v) { return Variant::FromDate(v); }
    static rtl::TDateTime from(const Variant& v) { return v.IsEmpty() || v.IsNull() ? 0 : v.ToDate(); }
};
template <class U> struct Conv<ComPtr<U>> {
    static constexpr ValueType type = ValueType::Object;
    static Variant to(const ComPtr<U>& p) { return Variant(static_cast<rtl::IDispatchLike*>(p.get())); }
    // Another object (not a U) gives nullptr: the member decides whether
    // that is an error.
    static ComPtr<U> from(const Variant& v) {
        return ComPtr<U>(v.IsDispatch() ? dynamic_cast<U*>(v.ToDispatch()) : nullptr);
    }
};

template <class V> using ConvOf = Conv<std::remove_cv_t<std::remove_reference_t<V>>>;

// The argument at i (an empty Variant past the end).
inline const Variant& ArgAt(const VariantList& a, size_t i) {
    static const Variant empty;
    return i < a.size() ? a[i] : empty;
}
// The value of a property put: the last argument.
inline const Variant& PutValue(const VariantList& a) { return ArgAt(a, a.empty() ? 0 : a.size() - 1); }

namespace detail {

template <class R, class F> Variant resultOf(F&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return Variant();
    } else {
        return ConvOf<R>::to(call());
    }
}

template <class T, class R, class... A, size_t... I>
Variant invokeMember(T& self, R (T::*fn)(A...), const VariantList& a, std::index_sequence<I...>) {
    return resultOf<R>([&]() -> R { return (self.*fn)(ConvOf<A>::from(ArgAt(a, I))...); });
}
template <class T, class R, class... A, size_t... I>
Variant invokeMember(T& self, R (T::*fn)(A...) const, const VariantList& a, std::index_sequence<I...>) {
    return resultOf<R>([&]() -> R { return (self.*fn)(ConvOf<A>::from(ArgAt(a, I))...); });
}

template <class R> constexpr ValueType typeOf() {
    if constexpr (std::is_void_v<R>)
        return ValueType::None;
    else
        return ConvOf<R>::type;
}

} // namespace detail

// Builder of one class's member list (see the contract above).
template <class T> class ClassMembers {
public:
    using Fn = DispatchTable::Fn;

    ClassMembers() = default;
    explicit ClassMembers(const DispatchTable* parent) : FTable(parent) {}

    // Read-write property of a plain field.
    template <class V> ClassMembers& field(QStringView name, int dispId, V T::*f) {
        return fieldAs<ConvOf<V>>(name, dispId, f);
    }
    ClassMembers& dateField(QStringView name, int dispId, rtl::TDateTime T::*f) {
        return fieldAs<DateConv>(name, dispId, f);
    }
    // Read-only property of a plain field.
    template <class V> ClassMembers& readOnlyField(QStringView name, int dispId, V T::*f) {
        FTable.property(name.toString(), dispId, [f](ComObject& o, VariantList&) { return ConvOf<V>::to(self(o).*f); });
        return typed(ConvOf<V>::type);
    }

    // Property through a getter and a setter (member functions of T).
    template <class G, class S> ClassMembers& property(QStringView name, int dispId, G get, S set) {
        using V = std::remove_cv_t<std::remove_reference_t<std::invoke_result_t<G, const T&>>>;
        FTable.property(
            name.toString(), dispId,
            [get](ComObject& o, VariantList&) { return ConvOf<V>::to(std::invoke(get, self(o))); },
            [set](ComObject& o, VariantList& a) {
                std::invoke(set, self(o), ConvOf<V>::from(PutValue(a)));
                return Variant();
            });
        return typed(ConvOf<V>::type);
    }
    // Read-only property through a getter: a member function (its
    // parameters are the indices of an indexed property) or a callable on T&.
    template <class G> ClassMembers& readOnly(QStringView name, int dispId, G get) {
        FTable.property(name.toString(), dispId, adapt(get));
        return typed(resultType(get));
    }
    // Method: a member function of T (arguments converted by their declared
    // types; all of them required) or a callable taking (T&, VariantList&)
    // and returning Variant, with the count of required arguments.
    template <class F> ClassMembers& method(QStringView name, int dispId, F fn) {
        FTable.method(name.toString(), dispId, adapt(fn), arity(fn));
        return typed(resultType(fn));
    }
    template <class F> ClassMembers& method(QStringView name, int dispId, F fn, int minArgs) {
        FTable.method(name.toString(), dispId, adapt(fn), minArgs);
        return typed(resultType(fn));
    }
    // Sub-object accessor: a method without arguments returning ComPtr<U>;
    // a script may also read it as a property.
    template <class F> ClassMembers& object(QStringView name, int dispId, F accessor) {
        FTable.method(name.toString(), dispId, adapt(accessor), 0);
        return typed(ValueType::Object);
    }
    // Write-only property: a callable on (T&, VariantList& args) where the
    // value is the last argument.
    ClassMembers& writeOnly(QStringView name, int dispId, std::function<void(T&, VariantList&)> put) {
        FTable.property(name.toString(), dispId, nullptr, [put](ComObject& o, VariantList& a) {
            put(self(o), a);
            return Variant();
        });
        return *this;
    }
    // A property of any shape: raw getter and setter on (T&, VariantList&).
    ClassMembers& custom(QStringView name, int dispId, ValueType type, std::function<Variant(T&, VariantList&)> get,
                         std::function<void(T&, VariantList&)> put = nullptr) {
        Fn g, p;
        if (get) g = [get](ComObject& o, VariantList& a) { return get(self(o), a); };
        if (put)
            p = [put](ComObject& o, VariantList& a) {
                put(self(o), a);
                return Variant();
            };
        FTable.property(name.toString(), dispId, std::move(g), std::move(p));
        return typed(type);
    }

    // Attaches the owning library's annotation to the member just declared.
    template <class A> ClassMembers& annotate(A annotation) {
        FTable.annotateLast(std::any(std::move(annotation)));
        return *this;
    }

    // An unnamed entry with only an annotation (see DispatchTable::note).
    template <class A> ClassMembers& note(A annotation) {
        FTable.note(std::any(std::move(annotation)));
        return *this;
    }

    DispatchTable table() && { return std::move(FTable); }
    DispatchTable table() & { return FTable; }

    static T& self(ComObject& o) { return static_cast<T&>(o); }

private:
    template <class C, class V> ClassMembers& fieldAs(QStringView name, int dispId, V T::*f) {
        FTable.property(
            name.toString(), dispId, [f](ComObject& o, VariantList&) { return C::to(self(o).*f); },
            [f](ComObject& o, VariantList& a) {
                self(o).*f = C::from(PutValue(a));
                return Variant();
            });
        return typed(C::type);
    }
    ClassMembers& typed(ValueType t) {
        FTable.setLastType(t);
        return *this;
    }

    template <class R, class... A> static Fn adapt(R (T::*fn)(A...)) {
        return [fn](ComObject& o, VariantList& a) {
            return detail::invokeMember(self(o), fn, a, std::index_sequence_for<A...>{});
        };
    }
    template <class R, class... A> static Fn adapt(R (T::*fn)(A...) const) {
        return [fn](ComObject& o, VariantList& a) {
            return detail::invokeMember(self(o), fn, a, std::index_sequence_for<A...>{});
        };
    }
    // A callable: (T&, VariantList&) -> Variant, or (T&) -> R.
    template <class F> static Fn adapt(F fn) {
        if constexpr (std::is_invocable_v<F, T&, VariantList&>) {
            return [fn](ComObject& o, VariantList& a) -> Variant { return fn(self(o), a); };
        } else {
            using R = std::invoke_result_t<F, T&>;
            return [fn](ComObject& o, VariantList&) { return detail::resultOf<R>([&]() -> R { return fn(self(o)); }); };
        }
    }
    template <class R, class... A> static int arity(R (T::*)(A...)) { return int(sizeof...(A)); }
    template <class R, class... A> static int arity(R (T::*)(A...) const) { return int(sizeof...(A)); }
    template <class F> static int arity(F) { return 0; }

    template <class R, class... A> static ValueType resultType(R (T::*)(A...)) { return detail::typeOf<R>(); }
    template <class R, class... A> static ValueType resultType(R (T::*)(A...) const) { return detail::typeOf<R>(); }
    template <class F> static ValueType resultType(F) {
        if constexpr (std::is_invocable_v<F, T&, VariantList&>)
            return ValueType::Variant;
        else
            return detail::typeOf<std::invoke_result_t<F, T&>>();
    }

    DispatchTable FTable;
};

} // namespace olecom
