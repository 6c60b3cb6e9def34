// find_member's index over an object's member names, kept from one lookup
// to the next.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/detail/input/member_lookup.hpp"

namespace velkin::detail {

// Looking up each of n members once costs O(n) with it, where scanning costs
// O(n^2), which takes seconds for an object of tens of thousands of members.
//
// An index kept across calls can go stale: member_names is a public vector
// that C++ callers may change directly, and no check cheaper than a scan can
// see every change (a name assigned in place leaves the vector's size and
// storage as they were). Building an index per call would be safe but no
// faster than the scan. So the index is kept, and trusted only as far as
// cheap checks reach:
// - It is used while member_names has the size and storage it had when the
//   index was last brought up to date: an append through the object keeps
//   it up to date, the reader drops it where it renames members in place,
//   and any other change of size or storage (a direct push_back, erase or
//   assignment) puts it aside.
// - A position found always holds the name: the table compares the names as
//   they are now.
// - A name the table does not find is looked for by a scan, so "no member of
//   that name" is always right, and a name found only by the scan (renamed
//   in place) has the table rebuilt.
// What it cannot see is a member renamed in place, with the size and storage
// unchanged, to a name that a later member already has: that later member
// is found until the table is next rebuilt. Python code cannot rename a
// member in place.
//
// After a change of size or storage, lookups scan until their scans have
// compared about as many names as a rebuild costs, and only then rebuild: a
// caller that changes the names between every few lookups pays a small
// multiple of what scanning costs it, while one that looks up many names
// pays one rebuild.
//
// Lookups lock, since find_member is const and may be called from several
// threads at once; changing the object at the same time is a data race, as
// for any other change of it.
class Member_index {
public:
    // The first member named `name` among `names` (the object's
    // member_names), or -1.
    int find(const std::vector<std::string>& names, std::string_view name);
    // The object appended one name; `storage_before` is what names.data()
    // was before. Without memory for a larger table, the table is dropped.
    void appended(const std::vector<std::string>& names,
                  const std::string* storage_before) noexcept;
    // The reader renamed members in place.
    void forget();
    // Names compared with the names looked up, over all lookups (for tests).
    std::size_t name_compares();

private:
    // A rebuild hashes every name and sets its slot, which takes as long as
    // comparing each name a few dozen times in a scan (benches/README.md,
    // "Member index").
    static constexpr std::size_t rebuild_cost = 32;

    bool up_to_date(const std::vector<std::string>& names) const {
        return !table_.empty() && names.data() == storage_ && names.size() == count_;
    }
    void rebuild(const std::vector<std::string>& names);
    int scan(const std::vector<std::string>& names, std::string_view name);

    std::mutex mutex_;
    Name_table table_;
    // names.data() and names.size() when the table was last brought up to
    // date; only ever compared, never followed.
    const std::string* storage_ = nullptr;
    std::size_t count_ = 0;
    // The same when a lookup last found the table out of date, and the
    // names compared by scans since then.
    const std::string* seen_storage_ = nullptr;
    std::size_t seen_count_ = 0;
    std::size_t scanned_ = 0;
    std::size_t scan_compares_ = 0;
};

}  // namespace velkin::detail
