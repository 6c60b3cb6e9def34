/*
 * Seeks by moving the get pointer, since the whole text is already in the get area. A refused seek
 * returns -1 and leaves the position as it was.
 */
#include "velkin/detail/input/buffers.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace velkin::detail {

Memory_buffer::pos_type Memory_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg   ? 0
                    : dir == std::ios_base::cur ? gptr() - eback()
                                                : egptr() - eback();
    off_type target = base + off;
    // The end itself is a valid target: in a text of 10 bytes, 10 is accepted and 11 refused.
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    advance_to(eback() + target);
    return pos_type(target);
}

Memory_buffer::pos_type Memory_buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace velkin::detail
