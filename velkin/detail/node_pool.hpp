// Allocation of descriptor nodes.
#pragma once

#include <cstddef>

namespace velkin::detail {

void* node_allocate(std::size_t size);
void node_deallocate(void* p, std::size_t size) noexcept;

}  // namespace velkin::detail
