/*
 * Keeps an object's members in three parallel sequences, where one index gives a member's
 * descriptor, name and mandatory flag. Lookups in small objects scan the names; larger ones use an
 * index held in Object_extras. The extras are made on first need and reached through the atomic
 * extras_, so that const lookups in several threads agree on one instance. Additions made through
 * add_member are passed on to that index if it exists.
 */
#include "velkin/object.hpp"

#include <cstring>
#include <stdexcept>

#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/output/tree_writer.hpp"
#include "velkin/detail/tree/object_extras.hpp"
#include "velkin/errors.hpp"

namespace velkin {

void replace_descriptor_at(Json_descriptors& descriptors, std::size_t index,
                           const Json_descriptor& descriptor) {
    if (index >= descriptors.size()) throw std::runtime_error(messages::index_not_found);
    // The clone is complete before the old entry is destroyed, so a failed clone leaves the entry
    // as it was, and an entry may even be replaced by a clone of itself.
    descriptors[index] = descriptor.clone();
}

// extras_ is not copied and starts null: the copy makes its own name index when it first needs
// one.
Json_object_descriptor::Json_object_descriptor(const Json_object_descriptor& other)
    : Json_descriptor(other),
      member_names(other.member_names),
      mandatory_flags(other.mandatory_flags),
      allow_undefined_members(other.allow_undefined_members) {
    detail::Depth_guard depth(detail::walk_depth());
    member_descriptors.reserve(other.member_descriptors.size());
    for (const auto& d : other.member_descriptors) member_descriptors.push_back(d->clone());
}

Json_object_descriptor::~Json_object_descriptor() {
    detail::Teardown teardown;
    teardown.release(member_descriptors);
    detail::Object_extras::destroy(*this);
}

void Json_object_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_object_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_object_descriptor::clone() const {
    return std::make_unique<Json_object_descriptor>(*this);
}

void Json_object_descriptor::add_member(const std::string& name, const Json_descriptor& descriptor,
                                        bool mandatory) {
    append_member(name, descriptor.clone(), mandatory);
}

int Json_object_descriptor::find_member(const std::string& name) const {
    if (member_names.size() <= detail::Name_table::scan_limit) return index_of(name);
    return detail::Object_extras::of(*this).index.find(member_names, name);
}

int Json_object_descriptor::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < member_names.size(); ++i) {
        const std::string& candidate = member_names[i];
        // Lengths are compared first, so memcmp stays within both strings.
        if (candidate.size() == name.size() &&
            std::memcmp(candidate.data(), name.data(), name.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

Json_descriptor& Json_object_descriptor::member(const std::string& name) {
    int index = find_member(name);
    if (index < 0) throw std::runtime_error(messages::member_not_found);
    // The descriptor has its own heap allocation, so the reference survives members being
    // appended, but not the removal or replacement of this one.
    return *member_descriptors[static_cast<std::size_t>(index)];
}

Json_object_members Json_object_descriptor::members_by_name() {
    Json_object_members members;
    for (std::size_t i = 0; i < member_names.size(); ++i)
        members[member_names[i]] = member_descriptors[i].get();
    return members;
}

void Json_object_descriptor::add_mandatory_members(const Json_object_members& members) {
    for (const auto& [name, descriptor] : members) add_member(name, *descriptor, true);
}

// Makes room in all three sequences first, so that they stay the same length
// even when memory runs out.
void Json_object_descriptor::append_member(std::string name,
                                           std::unique_ptr<Json_descriptor> descriptor,
                                           bool mandatory) {
    // Taken before the names can move to new storage; the index is given this old address along
    // with the names as they are after the append.
    const std::string* names_before = member_names.data();
    std::size_t n = member_descriptors.size();
    if (n == member_descriptors.capacity()) {
        std::size_t room = n < 4 ? 4 : 2 * n;
        member_descriptors.reserve(room);
        member_names.reserve(room);
        mandatory_flags.reserve(room);
    }
    member_descriptors.push_back(std::move(descriptor));
    member_names.push_back(std::move(name));
    mandatory_flags.push_back(mandatory);
    // Unlike of, find makes nothing: an object that has not needed extras so far has no index to
    // update.
    if (detail::Object_extras* extras = detail::Object_extras::find(*this))
        extras->index.appended(member_names, names_before);
}

namespace detail {

Object_extras& Object_extras::of(const Json_object_descriptor& object) {
    Object_extras* extras = find(object);
    if (extras) return *extras;
    auto made = std::make_unique<Object_extras>();
    // Two threads may both get here. One exchange succeeds and passes its instance to the object;
    // in the other, the exchange loads the winner's pointer into extras, and made frees the spare.
    // The strong form matters because there is no loop: a spurious failure would leave extras null
    // for the dereference below.
    if (object.extras_.compare_exchange_strong(extras, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire))
        return *made.release();
    return *extras;  // made by another thread meanwhile
}

void Object_extras::destroy(Json_object_descriptor& object) noexcept {
    // Swapping in null first means that a second call finds nothing to free.
    Object_extras* extras = object.extras_.exchange(nullptr, std::memory_order_acquire);
    if (!extras) return;
    Teardown().release(extras->retired);
    delete extras;
}

void Object_extras::release_retired(Json_object_descriptor& object) noexcept {
    // Lets go of the retired descriptors only; the extras and their name index stay in use.
    if (Object_extras* extras = find(object)) Teardown().release(extras->retired);
}

}  // namespace detail

}  // namespace velkin
