// Stream buffers over memory: a read-only view of text owned by someone
// else, and a sink writing into a string's own storage. Readers and writers
// that find one under their stream work on its bytes directly.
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
    const char* begin() const { return eback(); }
    const char* next() const { return gptr(); }
    const char* end() const { return egptr(); }
    void advance_to(const char* p) { setg(eback(), const_cast<char*>(p), egptr()); }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

// A stream buffer that writes into a string's own storage, growing it as
// needed. Writers that find one under their stream format straight into it.
class String_sink final : public std::streambuf {
public:
    explicit String_sink(std::string& out);
    ~String_sink() override { finish(); }
    // Trims the string to what was written.
    void finish();

    char* cursor() const { return pptr(); }
    std::size_t room() const { return static_cast<std::size_t>(epptr() - pptr()); }
    void advance_to(char* p) { pbump(static_cast<int>(p - pptr())); }
    // Makes room for at least n more characters.
    void make_room(std::size_t n);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::string& out_;
};

}  // namespace velkin::detail
