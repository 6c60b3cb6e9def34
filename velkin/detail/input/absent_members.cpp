/*
 * Keeps, for each noted object, a range of indices into one shared vector. Notes are appended as a
 * read goes on; a lookup first sorts the ranges by descriptor address if they came out of order,
 * then finds its object by binary search. Clearing separates one read from the next.
 */
#include "velkin/detail/input/absent_members.hpp"

#include <algorithm>
#include <functional>

#include "velkin/detail/input/read_context.hpp"

namespace velkin::detail {

namespace {
// Built-in < on pointers to unrelated objects gives no dependable order; std::less gives a total
// one.
bool before(const Json_object_descriptor* a, const Json_object_descriptor* b) {
    return std::less<const Json_object_descriptor*>()(a, b);
}
}  // namespace

void Absent_members::clear() noexcept {
    // Room that a line with many absent members needed is not kept for
    // the lines after it.
    trim_kept_room(objects_);
    trim_kept_room(indices_);
    objects_.clear();
    indices_.clear();
    sorted_ = true;
}

void Absent_members::note(const Json_object_descriptor& object, const std::vector<bool>& seen) {
    const std::size_t first = indices_.size();
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i]) indices_.push_back(i);
    // An object with nothing absent gets no entry, so empty() can stay true after a read.
    if (indices_.size() == first) return;
    try {
        if (!objects_.empty() && before(&object, objects_.back().object)) sorted_ = false;
        objects_.push_back(Noted{&object, first, indices_.size()});
    } catch (...) {
        // Indices without an entry would belong to no object, so they are taken back.
        indices_.resize(first);
        throw;
    }
}

Absent_members::Indices Absent_members::of(const Json_object_descriptor& object) {
    if (objects_.empty()) return {};
    if (!sorted_) {
        std::sort(objects_.begin(), objects_.end(),
                  [](const Noted& a, const Noted& b) { return before(a.object, b.object); });
        sorted_ = true;
    }
    auto found = std::lower_bound(
        objects_.begin(), objects_.end(), &object,
        [](const Noted& n, const Json_object_descriptor* o) { return before(n.object, o); });
    // The search yields the first entry not before the object, which may be another object's.
    if (found == objects_.end() || found->object != &object) return {};
    return {indices_.data() + found->first, indices_.data() + found->last};
}

}  // namespace velkin::detail
