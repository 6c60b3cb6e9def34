// The members that a read of an object did not find in the text. A checking
// read changes only what the text holds: the members it leaves out keep the
// values they held. A reader whose values must be those of the text alone
// (each line of a JSON Lines text) has the read note them here, and passes
// over them when it hands the value out.
#pragma once

#include <cstddef>
#include <vector>

#include "velkin/object.hpp"

namespace velkin::detail {

class Absent_members {
public:
    // The indices of an object's absent members, ascending.
    struct Indices {
        const std::size_t* first = nullptr;
        const std::size_t* last = nullptr;
    };

    // Forgets what the last read noted.
    void clear() noexcept;
    bool empty() const noexcept { return objects_.empty(); }

    // Notes the members of `object` whose flag in `seen` is false.
    void note(const Json_object_descriptor& object, const std::vector<bool>& seen);

    // What was noted for `object`, if anything.
    Indices of(const Json_object_descriptor& object);

private:
    struct Noted {
        const Json_object_descriptor* object;
        std::size_t first;  // into indices_
        std::size_t last;
    };

    std::vector<Noted> objects_;
    std::vector<std::size_t> indices_;
    bool sorted_ = true;  // objects_ by address, for the lookups
};

}  // namespace velkin::detail
