/*
 * Lets streams read from and write to memory without an intermediate copy. Memory_buffer
 * repositions within a fixed range, while String_sink uses the string's whole size as its put area
 * and tracks the written part by the put pointer. The string is therefore longer than its content
 * until finish trims it.
 */
#include "velkin/detail/buffers.hpp"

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
    // The end itself is a valid position. With 10 characters and the cursor at 4, an offset of 6
    // is accepted and 7 is refused.
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    advance_to(eback() + target);
    return pos_type(target);
}

Memory_buffer::pos_type Memory_buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

String_sink::String_sink(std::string& out) : out_(out) {
    out_.clear();
    out_.resize(std::max<std::size_t>(out_.capacity(), 256));
    setp(out_.data(), out_.data() + out_.size());
}

void String_sink::finish() {
    out_.resize(static_cast<std::size_t>(pptr() - pbase()));
    setp(out_.data() + out_.size(), out_.data() + out_.size());
}

void String_sink::make_room(std::size_t n) {
    if (room() >= n) return;
    std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    // At least doubles, so repeated small writes rarely reallocate. From size 256 with 250 used, n
    // = 10 gives 512 and n = 1000 gives 1250.
    out_.resize(std::max(out_.size() * 2, used + n));
    // resize may move the storage, and setp puts the cursor back at the start, so the used length
    // is applied again below.
    setp(out_.data(), out_.data() + out_.size());
    // pbump takes an int: move in steps for outputs beyond 2 GiB.
    for (std::size_t left = used; left;) {
        int step = static_cast<int>(std::min<std::size_t>(left, INT_MAX));
        pbump(step);
        left -= static_cast<std::size_t>(step);
    }
}

String_sink::int_type String_sink::overflow(int_type c) {
    // An eof argument carries no character to store; a value other than eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    make_room(1);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize String_sink::xsputn(const char* s, std::streamsize n) {
    make_room(static_cast<std::size_t>(n));
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    advance_to(pptr() + n);
    return n;
}

}  // namespace velkin::detail
