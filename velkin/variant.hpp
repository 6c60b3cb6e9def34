// A descriptor for a value of any kind, decided by the text it reads.
#pragma once

#include <memory>

#include "velkin/descriptor.hpp"

namespace velkin {

struct Json_variant_descriptor : Json_descriptor {
    // The descriptor of the value last read; empty until the first read.
    std::unique_ptr<Json_descriptor> held_descriptor;

    Json_variant_descriptor() = default;
    ~Json_variant_descriptor() override;
    void json_parse(std::istream& is) override;
    std::ostream& json_write(std::ostream& os) const override;
    std::unique_ptr<Json_descriptor> clone() const override;
    // The held descriptor's kind; null_type while empty.
    Json_descriptor_type descriptor_type() const override;

    // A copy of the held value; a plain null descriptor while empty.
    std::unique_ptr<Json_descriptor> value_copy() const;
};

}  // namespace velkin
