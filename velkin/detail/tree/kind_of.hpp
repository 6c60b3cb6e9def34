// The core kind of a descriptor, and the walk step that hands a descriptor
// to a visitor as its core class.
//
// A descriptor is of a core kind only when its dynamic type is exactly one
// of the core's classes (exact_type.hpp says how types are compared). A
// program's own subclass, even of a core class, is of kind `other`: it may
// read and write differently from its base, so every walk takes it through
// what the program gave it:
//   - text (to_json, save, json_write): its json_write;
//   - reads (json_parse, from_json, decode, from_python, encode): its
//     json_parse, of the value's JSON text for a fill from a value, and
//     into a clone() of it where the descriptor is only a schema;
//   - Python values (to_python): its JSON text read back as a variant;
//   - JSON Schema export: the kind its descriptor_type() reports;
//   - snapshot (pickle): refused, as a snapshot holds core classes only;
//   - refilling a reused node: a fresh clone(), never reused.
#pragma once

#include <type_traits>
#include <typeinfo>
#include <utility>

#include "velkin/detail/exact_type.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin::detail {

enum class Kind : unsigned char {
    plain,  // Json_descriptor itself: what a null member or item is
    null,   // Json_null_descriptor
    boolean,
    integer,
    floating,
    string,
    variant,
    object,
    list,
    other,  // a program's own class
};

// Both read and write null.
inline bool is_null_kind(Kind kind) { return kind == Kind::plain || kind == Kind::null; }

struct By_address {
    template <class T>
    static bool same(const std::type_info& type) noexcept { return same_address<T>(type); }
};
struct By_name {
    template <class T>
    static bool same(const std::type_info& type) noexcept { return same_type<T>(type); }
};

// The core kind of `type` as `By` compares types; `other` for none. The most
// frequent kinds first: every walk asks this of every node.
template <class By>
inline Kind core_kind(const std::type_info& type) noexcept {
    if (By::template same<Json_variant_descriptor>(type)) return Kind::variant;
    if (By::template same<Json_string_descriptor>(type)) return Kind::string;
    if (By::template same<Json_int_descriptor>(type)) return Kind::integer;
    if (By::template same<Json_float_descriptor>(type)) return Kind::floating;
    if (By::template same<Json_object_descriptor>(type)) return Kind::object;
    if (By::template same<Json_list_descriptor>(type)) return Kind::list;
    if (By::template same<Json_bool_descriptor>(type)) return Kind::boolean;
    if (By::template same<Json_descriptor>(type)) return Kind::plain;
    if (By::template same<Json_null_descriptor>(type)) return Kind::null;
    return Kind::other;
}

// The names, for a type whose type_info is none of the core's by address.
[[gnu::cold]] Kind kind_by_name(const std::type_info& type) noexcept;

// Always inline, and so is visit(): a walk's switch on the kind then folds
// into the compares, as cheap as testing the classes one by one.
__attribute__((always_inline)) inline Kind kind_of(const Json_descriptor& d) noexcept {
    const std::type_info& type = dynamic_type(d);
    const Kind kind = core_kind<By_address>(type);
    return kind != Kind::other ? kind : kind_by_name(type);
}

// The kind of the core class T.
template <class T>
constexpr Kind kind_of_class() noexcept {
    if constexpr (std::is_same_v<T, Json_descriptor>) return Kind::plain;
    else if constexpr (std::is_same_v<T, Json_null_descriptor>) return Kind::null;
    else if constexpr (std::is_same_v<T, Json_bool_descriptor>) return Kind::boolean;
    else if constexpr (std::is_same_v<T, Json_int_descriptor>) return Kind::integer;
    else if constexpr (std::is_same_v<T, Json_float_descriptor>) return Kind::floating;
    else if constexpr (std::is_same_v<T, Json_string_descriptor>) return Kind::string;
    else if constexpr (std::is_same_v<T, Json_variant_descriptor>) return Kind::variant;
    else if constexpr (std::is_same_v<T, Json_object_descriptor>) return Kind::object;
    else if constexpr (std::is_same_v<T, Json_list_descriptor>) return Kind::list;
    else {
        static_assert(sizeof(T) == 0, "not a core descriptor class");
        return Kind::other;
    }
}

// Whether `d` is exactly of the core class T, as kind_of() tells, with T's
// own address compare first: where a caller expects T, one compare.
template <class T>
inline bool is_of_class(const Json_descriptor& d) noexcept {
    return same_address<T>(dynamic_type(d)) || kind_of(d) == kind_of_class<T>();
}

// Calls `visitor` with `d` as its core class of kind `kind`:
// visitor(const Json_bool_descriptor&) and so on for the scalars, variant,
// object and list; visitor(const Json_null_descriptor&) for a null, which a
// visitor may take as visitor(const Json_descriptor&) along with the plain
// kind; visitor.other(const Json_descriptor&) for a program's own class.
template <class Visitor>
__attribute__((always_inline)) inline decltype(auto) visit(const Json_descriptor& d, Kind kind,
                                                           Visitor&& visitor) {
    switch (kind) {
        case Kind::variant: return visitor(static_cast<const Json_variant_descriptor&>(d));
        case Kind::string: return visitor(static_cast<const Json_string_descriptor&>(d));
        case Kind::integer: return visitor(static_cast<const Json_int_descriptor&>(d));
        case Kind::floating: return visitor(static_cast<const Json_float_descriptor&>(d));
        case Kind::object: return visitor(static_cast<const Json_object_descriptor&>(d));
        case Kind::list: return visitor(static_cast<const Json_list_descriptor&>(d));
        case Kind::boolean: return visitor(static_cast<const Json_bool_descriptor&>(d));
        case Kind::plain: return visitor(d);
        case Kind::null: return visitor(static_cast<const Json_null_descriptor&>(d));
        case Kind::other: break;
    }
    return visitor.other(d);
}

template <class Visitor>
__attribute__((always_inline)) inline decltype(auto) visit(const Json_descriptor& d,
                                                           Visitor&& visitor) {
    return visit(d, kind_of(d), std::forward<Visitor>(visitor));
}

}  // namespace velkin::detail
