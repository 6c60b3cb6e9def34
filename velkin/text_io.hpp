// Low-level text helpers shared by every reader and writer of the core:
// a reader over a stream buffer, a writer, a read-only memory buffer, number
// conversion and the string escape tables. Internal: not part of the API.
#pragma once

#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/descriptor.hpp"
#include "velkin/errors.hpp"
#include "velkin/detail/nesting.hpp"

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

inline bool is_space(int c) { return c == ' ' || static_cast<unsigned>(c - '\t') < 5; }
inline bool is_digit(int c) { return static_cast<unsigned>(c - '0') < 10; }
inline bool is_alnum(int c) {
    return is_digit(c) || static_cast<unsigned>((c | 0x20) - 'a') < 26;
}

// One read in progress on a stream. Every reader of the core takes its
// characters through this class, straight from the stream buffer.
class Reader {
public:
    static constexpr int end_of_input = std::char_traits<char>::eof();

    explicit Reader(std::istream& is);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::istream& stream() const { return is_; }
    Memory_buffer* memory() const { return mem_; }

    int peek() { return sb_->sgetc(); }
    int take() { return sb_->sbumpc(); }
    void skip() { sb_->sbumpc(); }
    bool at_end() { return peek() == end_of_input; }
    void skip_ws() {
        int c = sb_->sgetc();
        if (c == ' ' || static_cast<unsigned>(c - '\t') < 5) skip_ws_run();
    }
    int peek_after_ws() {
        skip_ws();
        return peek();
    }
    int take_after_ws() {
        skip_ws();
        return take();
    }

    [[noreturn]] void fail(const std::string& message) const;
    // For a character that was taken and then found wrong: the position
    // given is that of the character, not the one after it.
    [[noreturn]] void fail_taken(const std::string& message, int taken) const;
    [[noreturn]] void fail_runtime(const std::string& message) const;
    Text_position position(std::size_t back = 0) const;

    unsigned depth = 0;
    // Items of the lists being read, gathered here so that each list's
    // vector is allocated once at its final size, and names of the members
    // being learned, likewise. Used as stacks; they belong to the thread and
    // keep their room from one read to the next.
    Json_descriptors& pending_items;
    std::vector<std::string>& pending_names;

private:
    void skip_ws_run();
    std::istream& is_;
    std::optional<Memory_buffer> empty_;  // stands in for a stream that has already failed
    std::streambuf* sb_;
    Memory_buffer* mem_;
};

// Gives a descriptor's json_parse the read in progress on its stream, or
// starts one. Nested descriptors thus share one Reader (and its depth count)
// while each still reads through the public json_parse(std::istream&).
class Reader_scope {
public:
    explicit Reader_scope(std::istream& is);
    ~Reader_scope();
    Reader_scope(const Reader_scope&) = delete;
    Reader_scope& operator=(const Reader_scope&) = delete;
    Reader& operator*() { return *reader_; }

private:
    std::istream& is_;
    Reader* reader_;
    std::optional<Reader> owned_;
};

// Counts one level of list or object nesting for the life of a read.
class Depth_guard {
public:
    explicit Depth_guard(Reader& r) : r_(r) {
        if (++r_.depth > max_nesting_depth) {
            --r_.depth;
            r_.fail(messages::too_deep);
        }
    }
    ~Depth_guard() { --r_.depth; }
    Depth_guard(const Depth_guard&) = delete;
    Depth_guard& operator=(const Depth_guard&) = delete;

private:
    Reader& r_;
};

// Cursors over the characters of one token (a number), for a scan written
// once as a template over the cursor: peek() shows the next character,
// accept() adds it to the token, finish() consumes the token from the input
// and returns its text. Over a memory buffer the text is a view in place;
// from any other stream it is gathered into the cursor.
class Memory_cursor {
public:
    explicit Memory_cursor(Memory_buffer& mem) : mem_(mem), start_(mem.next()), cur_(start_), end_(mem.end()) {}
    int peek() const { return cur_ != end_ ? static_cast<unsigned char>(*cur_) : Reader::end_of_input; }
    void accept() { ++cur_; }
    std::string_view finish() {
        mem_.advance_to(cur_);
        return {start_, static_cast<std::size_t>(cur_ - start_)};
    }

private:
    Memory_buffer& mem_;
    const char* start_;
    const char* cur_;
    const char* end_;
};

class Stream_cursor {
public:
    explicit Stream_cursor(Reader& r) : r_(r) {}
    int peek() const { return r_.peek(); }
    void accept() { text_.push_back(static_cast<char>(r_.take())); }
    std::string_view finish() const { return text_; }

private:
    Reader& r_;
    std::string text_;
};

// Calls scan(cursor) with the cursor that fits the reader's input; the text
// the cursor's finish() returns lives until scan returns.
template <class Scan>
decltype(auto) scan_token(Reader& r, Scan&& scan) {
    if (Memory_buffer* mem = r.memory()) {
        Memory_cursor cursor(*mem);
        return scan(cursor);
    }
    Stream_cursor cursor(r);
    return scan(cursor);
}

inline bool is_all_zeros(std::string_view digits) {
    return digits.find_first_not_of('0') == std::string_view::npos;
}

// Whole-text conversions: false unless every character is used.
bool parse_int64(std::string_view text, std::int64_t& out);
// Magnitudes below the double range give a signed zero.
bool parse_double(std::string_view text, double& out);
// False when a finite value is too large for single precision.
bool narrow_to_float(double value, float& out);

// Shared token readers over a Reader.
bool read_bool(Reader& r);
std::int64_t read_int(Reader& r);
double read_double(Reader& r);
float read_float(Reader& r);
void read_null(Reader& r);
// Reads a string literal. The view points into the input when the literal
// holds no escape, else into `scratch`; it lives until either changes.
std::string_view read_string_view(Reader& r, std::string& scratch);

// Writes to a stream buffer; marks the stream bad when the buffer refuses.
// Over a String_sink it formats in place.
class Writer {
public:
    explicit Writer(std::ostream& os)
        : os_(os),
          sb_(os.good() ? os.rdbuf() : nullptr),
          sink_(sb_ && typeid(*sb_) == typeid(String_sink) ? static_cast<String_sink*>(sb_)
                                                            : nullptr) {}
    void put(char c) {
        if (sb_ && sb_->sputc(c) == std::char_traits<char>::eof()) fail();
    }
    void put(std::string_view s) {
        if (sink_ && s.size() <= sink_->room()) {
            std::memcpy(sink_->cursor(), s.data(), s.size());
            sink_->advance_to(sink_->cursor() + s.size());
        } else if (sb_ && sb_->sputn(s.data(), static_cast<std::streamsize>(s.size())) !=
                              static_cast<std::streamsize>(s.size())) {
            fail();
        }
    }
    void put_int(std::int64_t value);
    void put_float(float value);  // throws std::logic_error for inf and nan
    void put_quoted(std::string_view bytes);  // a JSON string literal, escaped

private:
    void fail();
    std::ostream& os_;
    std::streambuf* sb_;
    String_sink* sink_;
};

}  // namespace velkin::detail
