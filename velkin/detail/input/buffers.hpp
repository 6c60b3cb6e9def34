// A stream buffer over text in memory, owned by someone else. Readers that
// find one under their stream work on its bytes directly.
#pragma once

#include <cstddef>
#include <ios>
#include <streambuf>
#include <string>

namespace velkin::detail {

// A read-only stream buffer over text owned by someone else. Readers that
// find one under their stream scan its bytes directly.
class Memory_buffer final : public std::streambuf {
public:
    Memory_buffer(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);  // never written through: no put area
        setg(p, p, p + size);
    }
    // Puts the buffer over other text, from its start.
    void reset(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
    const char* begin() const { return eback(); }
    const char* next() const { return gptr(); }
    const char* end() const { return egptr(); }
    void advance_to(const char* p) { setg(eback(), const_cast<char*>(p), egptr()); }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

}  // namespace velkin::detail
