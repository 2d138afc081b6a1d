// Helpers for the member tables of the message classes.
#pragma once

#include "EDBase.h"

#include "rtl/Variant.h"

namespace paxel::disp {

using Fn = olecom::DispatchTable::Fn;

// Argument i, or an empty Variant when the list is shorter. The reference may point into a, so it
// must not outlive the list.
inline const Variant& Arg(const VariantList& a, size_t i) {
    // Static because a reference to it is returned; a plain local would be gone by then.
    static const Variant empty;
    return i < a.size() ? a[i] : empty;
}
inline QString Str(const VariantList& a, size_t i) { return rtl::VarToStr(Arg(a, i)); }
// A missing or empty argument gives 0 without a conversion; Bool and Date follow the same pattern
// with false and 0.
inline int Int(const VariantList& a, size_t i) { return Arg(a, i).IsEmpty() ? 0 : Arg(a, i).ToInteger(); }
inline bool Bool(const VariantList& a, size_t i) { return Arg(a, i).IsEmpty() ? false : Arg(a, i).ToBoolean(); }
inline TDateTime Date(const VariantList& a, size_t i) { return Arg(a, i).IsEmpty() ? 0 : Arg(a, i).ToDate(); }
// The value of a property put (the last argument).
inline const Variant& Value(const VariantList& a) { return Arg(a, a.empty() ? 0 : a.size() - 1); }

// The cast is unchecked: a table filled for T may only be used with objects that really are a T.
template <class T> T& Self(olecom::ComObject& o) { return static_cast<T&>(o); }

// Property of a plain field: text, integer, date, Boolean.
template <class T> void TextProp(olecom::DispatchTable& t, const QString& name, int id, QString T::*field) {
    // The lambdas capture the member pointer, not an object, so one table entry serves every
    // instance of T.
    t.property(
        name, id, [field](olecom::ComObject& o, VariantList&) { return Variant(Self<T>(o).*field); },
        [field](olecom::ComObject& o, VariantList& a) {
            // Value takes the last argument, so with a single argument it is a[0], and with an
            // empty list it is an empty Variant.
            Self<T>(o).*field = rtl::VarToStr(Value(a));
            return Variant();
        });
}
template <class T> void IntProp(olecom::DispatchTable& t, const QString& name, int id, int T::*field) {
    t.property(
        name, id, [field](olecom::ComObject& o, VariantList&) { return Variant(Self<T>(o).*field); },
        [field](olecom::ComObject& o, VariantList& a) {
            // Putting an empty value resets the field to 0 instead of converting it.
            Self<T>(o).*field = Value(a).IsEmpty() ? 0 : Value(a).ToInteger();
            return Variant();
        });
}
template <class T> void DateProp(olecom::DispatchTable& t, const QString& name, int id, TDateTime T::*field) {
    // FromDate makes the script receive a date rather than a plain number.
    t.property(
        name, id, [field](olecom::ComObject& o, VariantList&) { return Variant::FromDate(Self<T>(o).*field); },
        [field](olecom::ComObject& o, VariantList& a) {
            Self<T>(o).*field = Value(a).IsEmpty() ? 0 : Value(a).ToDate();
            return Variant();
        });
}
template <class T> void BoolProp(olecom::DispatchTable& t, const QString& name, int id, bool T::*field) {
    t.property(
        name, id, [field](olecom::ComObject& o, VariantList&) { return Variant(Self<T>(o).*field); },
        [field](olecom::ComObject& o, VariantList& a) {
            // Unlike a numeric switch, the value goes straight to ToBoolean; empty means false.
            Self<T>(o).*field = Value(a).IsEmpty() ? false : Value(a).ToBoolean();
            return Variant();
        });
}

// An object reference as a Variant (an empty dispatch for none).
template <class T> Variant Obj(const olecom::ComPtr<T>& p) {
    // The cast to the dispatch interface selects the Variant constructor for objects, and a null p
    // passes through it as a null dispatch.
    return Variant(static_cast<rtl::IDispatchLike*>(p.get()));
}

} // namespace paxel::disp
