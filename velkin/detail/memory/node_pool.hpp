// Allocation of descriptor nodes.
#pragma once

#include <cstddef>

namespace velkin::detail {

// Nodes of up to this size come from the pool; larger ones from the heap.
constexpr std::size_t node_pool_largest = 256;
// The pool takes memory from the system in chunks of this size.
constexpr std::size_t node_chunk_bytes = 64 * 1024;
// Empty chunks kept for reuse instead of being returned at once, so that
// building and dropping trees in a loop does not fault pages in again and
// again; empty chunks beyond these go back to the system.
constexpr std::size_t node_reserve_chunks = 256;

void* node_allocate(std::size_t size);
void node_deallocate(void* p, std::size_t size) noexcept;

// False when nodes come from the plain heap (under AddressSanitizer).
bool node_pool_active() noexcept;
// Bytes of chunks held from the system, in use or in reserve.
std::size_t node_pool_system_bytes() noexcept;

}  // namespace velkin::detail
