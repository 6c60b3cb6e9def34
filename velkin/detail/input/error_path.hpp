// Errors tell where in the document they happened: each container adds its
// step to an error on its way out. Nothing of it runs while a read succeeds.
// Every reader and filler wraps the reading of a member or an item in these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velkin/errors.hpp"

namespace velkin::detail {

template <class Step>
decltype(auto) within_member(std::string_view name, Step&& step) {
    try {
        return step();
    } catch (Read_error_position& e) {
        e.steps.push_back(Path_step{std::string(name), 0, false});
        throw;
    }
}

template <class Step>
decltype(auto) within_item(std::size_t index, Step&& step) {
    try {
        return step();
    } catch (Read_error_position& e) {
        e.steps.push_back(Path_step{std::string(), index, true});
        throw;
    }
}

}  // namespace velkin::detail
