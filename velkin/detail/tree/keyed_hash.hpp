// A hash of byte strings under a key drawn at random once per process, so
// that names which collide cannot be worked out in advance (hash flooding).
#pragma once

#include <cstdint>
#include <string_view>

namespace velkin::detail {

// SipHash-1-3 of `bytes` under the process's key.
std::uint64_t keyed_hash(std::string_view bytes);

}  // namespace velkin::detail
