/*
 * Allocates nodes with global operator new and frees them with sized delete, which needs the size
 * that was allocated.
 */
#include "velkin/node_pool.hpp"

#include <new>

namespace velkin::detail {

void* node_allocate(std::size_t size) { return ::operator new(size); }

void node_deallocate(void* p, std::size_t size) noexcept { ::operator delete(p, size); }

}  // namespace velkin::detail
