/*
 * Keeps the name compares out of line, away from kind_of()'s inlined address compares.
 */
#include "velkin/detail/tree/kind_of.hpp"

namespace velkin::detail {

Kind kind_by_name(const std::type_info& type) noexcept { return core_kind<By_name>(type); }

}  // namespace velkin::detail
