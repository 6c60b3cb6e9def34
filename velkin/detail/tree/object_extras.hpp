// What an object keeps besides its public members, made when first needed:
// most objects never need it, and take 8 bytes for it.
#pragma once

#include <atomic>

#include "velkin/detail/tree/member_index.hpp"
#include "velkin/object.hpp"

namespace velkin::detail {

struct Object_extras {
    // Member descriptors that a null value replaced. Callers (the Python
    // layer) may still refer to them, so they live as long as the object.
    // A member is replaced at most once: a null member stays null.
    Json_descriptors retired;
    // find_member's, for objects of more than Name_table::scan_limit members.
    Member_index index;

    // The object's extras, or null while it has none.
    static Object_extras* find(const Json_object_descriptor& object) {
        return object.extras_.load(std::memory_order_acquire);
    }
    // The object's extras, made on first use. Lookups, which are const, may
    // get here from several threads at once: one of them makes the extras.
    static Object_extras& of(const Json_object_descriptor& object);

    // Destroys the retired descriptors and the extras.
    static void destroy(Json_object_descriptor& object) noexcept;
    static bool has_retired(const Json_object_descriptor& object) {
        const Object_extras* extras = find(object);
        return extras && !extras->retired.empty();
    }
    static Json_descriptors& retired_of(Json_object_descriptor& object) {
        return of(object).retired;
    }
    static void release_retired(Json_object_descriptor& object) noexcept;
    // The reader renamed members in place.
    static void names_rewritten(const Json_object_descriptor& object) {
        if (Object_extras* extras = find(object)) extras->index.forget();
    }
};

}  // namespace velkin::detail
