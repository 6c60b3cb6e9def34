// A list descriptor: items read through a template descriptor.
#pragma once

#include <cstddef>
#include <memory>

#include "velkin/descriptor.hpp"

namespace velkin {

struct Json_list_descriptor : Json_descriptor {
    // An item that starts with 'n' is read as null, whatever the template.
    bool allow_null_values = true;
    Json_descriptors items;
    // Cloned for every item read; while empty, items are read as variants.
    std::unique_ptr<Json_descriptor> item_descriptor;

    Json_list_descriptor() = default;
    ~Json_list_descriptor() override;
    void json_parse(std::istream& is) override;
    std::ostream& json_write(std::ostream& os) const override;
    // Copies the items and allow_null_values, not the item descriptor.
    std::unique_ptr<Json_descriptor> clone() const override;
    Json_descriptor_type descriptor_type() const override { return list_type; }

    void set_item_descriptor(const Json_descriptor& descriptor);
    // A copy of item `index`; std::out_of_range when there is none.
    std::unique_ptr<Json_descriptor> item_copy(int index) const;
    // Item `index` becomes a clone; std::runtime_error "index not found."
    // for a negative index or one past the end.
    void set_item(int index, const Json_descriptor& descriptor);
    void append_item(const Json_descriptor& descriptor);
    std::size_t size() const { return items.size(); }

};

}  // namespace velkin
