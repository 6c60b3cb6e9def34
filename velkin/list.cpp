/*
 * Manages a list's items and the template they are read through, and hands reading and writing to
 * Read_access and write_kind. The setters and item_copy clone whatever passes through them, so the
 * caller's descriptor and the list's own stay independent.
 */
#include "velkin/list.hpp"

#include <stdexcept>

#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/output/tree_writer.hpp"
#include "velkin/errors.hpp"
#include "velkin/object.hpp"

namespace velkin {

Json_list_descriptor::~Json_list_descriptor() {
    detail::Teardown teardown;
    teardown.release(item_descriptor);
    teardown.release(items);
}

void Json_list_descriptor::json_parse(std::istream& is) { detail::Read_access::parse(*this, is); }

std::ostream& Json_list_descriptor::json_write(std::ostream& os) const {
    return detail::write_kind(*this, os);
}

std::unique_ptr<Json_descriptor> Json_list_descriptor::clone() const {
    // Nested lists and objects clone their children inside this call, so the guard counts one
    // level for each.
    detail::Depth_guard depth(detail::walk_depth());
    auto copy = std::make_unique<Json_list_descriptor>();
    copy->allow_null_values = allow_null_values;
    copy->items.reserve(items.size());
    for (const auto& item : items) copy->items.push_back(item->clone());
    return copy;
}

// Because a list's clone leaves out its template, a list descriptor passed in here arrives without
// one, and the inner lists then read their items as variants.
void Json_list_descriptor::set_item_descriptor(const Json_descriptor& descriptor) {
    item_descriptor = descriptor.clone();
}

std::unique_ptr<Json_descriptor> Json_list_descriptor::item_copy(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        throw std::out_of_range(messages::list_index_out_of_range);
    return items[static_cast<std::size_t>(index)]->clone();
}

void Json_list_descriptor::set_item(int index, const Json_descriptor& descriptor) {
    // A negative index, taken as unsigned, is past the end.
    replace_descriptor_at(items, static_cast<std::size_t>(index), descriptor);
}

void Json_list_descriptor::append_item(const Json_descriptor& descriptor) {
    items.push_back(descriptor.clone());
}

}  // namespace velkin
