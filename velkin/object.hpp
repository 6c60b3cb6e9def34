// An object descriptor: named members that are at once schema and values.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/descriptor.hpp"

namespace velkin {

namespace detail {
struct Read_access;
struct Object_extras;
}

// Replaces entry `index` by a clone of `descriptor`; throws
// std::runtime_error "index not found." when there is no such entry.
void replace_descriptor_at(Json_descriptors& descriptors, std::size_t index,
                           const Json_descriptor& descriptor);

// Member name to member descriptor, owned by the object it was taken from.
using Json_object_members = std::map<std::string, Json_descriptor*>;

struct Json_object_descriptor : Json_descriptor {
    Json_descriptors member_descriptors;
    std::vector<std::string> member_names;
    std::vector<bool> mandatory_flags;
    bool allow_undefined_members = true;

    Json_object_descriptor() = default;
    Json_object_descriptor(const Json_object_descriptor& other);
    Json_object_descriptor& operator=(const Json_object_descriptor&) = delete;

    ~Json_object_descriptor() override;
    void json_parse(std::istream& is) override;
    std::ostream& json_write(std::ostream& os) const override;
    std::unique_ptr<Json_descriptor> clone() const override;
    Json_descriptor_type descriptor_type() const override { return object_type; }

    void add_member(const std::string& name, const Json_descriptor& descriptor,
                    bool mandatory = false);
    // Index of the first member of that name, or -1. Objects of more than 64
    // members keep an index of their names for it, which notices members
    // added, removed and renamed, through the object or directly in these
    // vectors, with one blind spot: after a member is renamed in place
    // (member_names[i] = ...) to the name of a later member, the later one
    // may be found.
    int find_member(const std::string& name) const;
    // The same for a name that is not a std::string (a view into the input),
    // by a scan in member order.
    int index_of(std::string_view name) const;
    // The first member of that name; std::runtime_error "member not found".
    Json_descriptor& member(const std::string& name);

    // Name to member descriptor; of repeated names, the last member.
    Json_object_members members_by_name();
    // Appends a mandatory clone of every entry, in ascending name order.
    void add_mandatory_members(const Json_object_members& members);


private:
    friend struct detail::Read_access;
    friend struct detail::Object_extras;

    void append_member(std::string name, std::unique_ptr<Json_descriptor> descriptor,
                       bool mandatory);

    // The member descriptors that a null value replaced and find_member's
    // index, made when first needed.
    mutable std::atomic<detail::Object_extras*> extras_{nullptr};
};

}  // namespace velkin
