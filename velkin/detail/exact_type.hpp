// Exact dynamic types, by one rule for the whole library: the only place
// that asks for a type_info.
//
// A type_info is compared by address first: one load and a compare, and the
// whole answer where the type has a single type_info, as it has within one
// shared object. A type may have several type_info objects across shared
// objects (a library loaded with RTLD_LOCAL, hidden visibility), so when the
// addresses differ the mangled names decide (type_info's operator==). Only a
// type that is none of those asked for pays for the name compare.
#pragma once

#include <typeinfo>

namespace velkin::detail {

// The dynamic type of `object`.
template <class Polymorphic>
const std::type_info& dynamic_type(const Polymorphic& object) noexcept {
    return typeid(object);
}

// Whether `type` is T's by address: the fast test, which may say no for T.
template <class T>
bool same_address(const std::type_info& type) noexcept {
    return &type == &typeid(T);
}

// Whether `type` is T's, by address or else by name: the sure test.
template <class T>
bool same_type(const std::type_info& type) noexcept {
    return same_address<T>(type) || type == typeid(T);
}

// Whether `object`'s dynamic type is exactly T, not a subclass of it.
template <class T, class Polymorphic>
bool is_exactly(const Polymorphic& object) noexcept {
    return same_type<T>(dynamic_type(object));
}

}  // namespace velkin::detail
