/*
 * Finds a member's position through a table kept between calls, and scans the names when the table
 * is out of date or lacks the name. storage_ and count_ describe the names the table was built
 * for, seen_storage_ and seen_count_ those that scans are being counted against. The public
 * methods take the lock; rebuild() and scan() need it held already and must not take it again.
 */
#include "velkin/detail/tree/member_index.hpp"

#include <new>

namespace velkin::detail {

int Member_index::find(const std::vector<std::string>& names, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!up_to_date(names)) {
        if (names.data() != seen_storage_ || names.size() != seen_count_) {
            seen_storage_ = names.data();
            seen_count_ = names.size();
            scanned_ = 0;
        }
        // With 100 names, lookups scan until 3200 compares have been counted, and the next one
        // rebuilds.
        if (scanned_ < names.size() * rebuild_cost) return scan(names, name);
        rebuild(names);
    }
    int found = table_.find(names, name);
    if (found >= 0) return found;
    found = scan(names, name);
    if (found >= 0) rebuild(names);
    return found;
}

void Member_index::appended(const std::vector<std::string>& names,
                            const std::string* storage_before) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t count_before = names.size() - 1;
    // The scan count carries over an append, so adding members between lookups does not put off
    // the rebuild.
    if (seen_storage_ == storage_before && seen_count_ == count_before) {
        seen_storage_ = names.data();
        seen_count_ = names.size();
    }
    if (table_.empty() || storage_ != storage_before || count_ != count_before) return;
    if (table_.holds(names.size())) {
        table_.insert(names, count_before);
        storage_ = names.data();
        count_ = names.size();
        return;
    }
    // Nothing may leave a noexcept method, and an index only saves time, so lookups can do without
    // the table.
    try {
        rebuild(names);
    } catch (const std::bad_alloc&) {
        table_.clear();
    }
}

void Member_index::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.clear();
    seen_storage_ = nullptr;
    seen_count_ = 0;
    scanned_ = 0;
}

std::size_t Member_index::name_compares() {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.compares() + scan_compares_;
}

void Member_index::rebuild(const std::vector<std::string>& names) {
    table_.rebuild(names, names.size());
    storage_ = names.data();
    count_ = names.size();
}

int Member_index::scan(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        ++scanned_;
        ++scan_compares_;
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace velkin::detail
