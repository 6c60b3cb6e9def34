// The character-level reader and the token readers built on it. This layer
// knows nothing of descriptors: it reads characters, words, numbers and
// string literals, and reports malformed input with its position.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "velkin/detail/input/buffers.hpp"
#include "velkin/detail/text/scan.hpp"
#include "velkin/errors.hpp"

namespace velkin::detail {

// Whether a character begins a run of whitespace. Most looks find a
// token's first character, above the blank: one comparison tells them apart.
inline bool starts_blank(int c) { return c <= ' ' && (c == ' ' || static_cast<unsigned>(c - '\t') < 5); }
// Skips the whitespace at the next character of `text`, known to be whitespace.
void skip_blank_run(Memory_buffer& text);

// One read in progress on a stream. Every reader of the core takes its
// characters through this class, straight from the stream buffer; over a
// Memory_buffer the token readers scan its bytes in place.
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
        if (starts_blank(sb_->sgetc())) skip_ws_run();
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

    // To be called after a descriptor read the stream through its own
    // json_parse: once the stream has failed (an extraction that
    // overflowed), every later look shows the end of input, so that the
    // enclosing read fails instead of going on past the bad value.
    void stop_if_stream_failed() {
        if (is_.fail() && sb_ != stopped_) stop();
    }
    // The empty text every look sees once the reader has stopped.
    Memory_buffer& stopped_text() { return *empty_; }

private:
    void stop();
    Memory_buffer* stopped_ = nullptr;
    std::optional<Text_position> stopped_at_;
    void skip_ws_run();
    std::istream& is_;
    std::optional<Memory_buffer> empty_;  // stands in for a stream that has already failed
    std::streambuf* sb_;
    Memory_buffer* mem_;
};

// The source of a Schema_reader: the Reader's character operations, for a
// read that chooses once, when it starts, between text in memory and any
// other stream. Memory_source looks at the bytes through the buffer's
// pointers, without the stream buffer's checks or the reader's look at its
// input on each operation; Stream_source is the Reader as it is. Either
// gives the Reader itself to whatever takes one (token readers, targets, a
// descriptor's own json_parse).
class Memory_source {
public:
    explicit Memory_source(Reader& r) : r_(r), text_(r.memory()) {}
    Memory_buffer* memory() const { return r_.memory(); }
    int peek() const {
        const char* p = text_->next();
        return p != text_->end() ? static_cast<unsigned char>(*p) : Reader::end_of_input;
    }
    int take() {
        int c = peek();
        if (c != Reader::end_of_input) text_->advance_to(text_->next() + 1);
        return c;
    }
    void skip() { take(); }
    void skip_ws() {
        if (starts_blank(peek())) skip_blank_run(*text_);
    }
    int peek_after_ws() {
        skip_ws();
        return peek();
    }
    int take_after_ws() {
        skip_ws();
        return take();
    }
    // A stopped reader shows the end of input from then on.
    void stop_if_stream_failed() {
        r_.stop_if_stream_failed();
        if (!r_.memory()) text_ = &r_.stopped_text();
    }

private:
    Reader& r_;
    Memory_buffer* text_;
};

class Stream_source {
public:
    explicit Stream_source(Reader& r) : r_(r) {}
    Memory_buffer* memory() const { return r_.memory(); }
    int peek() { return r_.peek(); }
    int take() { return r_.take(); }
    void skip() { r_.skip(); }
    void skip_ws() { r_.skip_ws(); }
    int peek_after_ws() { return r_.peek_after_ws(); }
    int take_after_ws() { return r_.take_after_ws(); }
    void stop_if_stream_failed() { r_.stop_if_stream_failed(); }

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

// Shared token readers over a Reader.
bool read_bool(Reader& r);
std::int64_t read_int(Reader& r);
double read_double(Reader& r);
float read_float(Reader& r);
void read_null(Reader& r);
// Reads a string literal. The view points into the input when the literal
// holds no escape, else into `scratch`; it lives until either changes.
std::string_view read_string_view(Reader& r, std::string& scratch);

// The same, with the literal without escapes in memory read inline: most
// names and strings are such, and the call to the whole reader costs more
// than the scan of a short one. read_escaped_string reads on from `stop`,
// the first quote or backslash of the literal (or the end of the text).
std::string_view read_escaped_string(Reader& r, Memory_buffer& mem, const char* stop,
                                     std::string& scratch);
// read_string_at_quote: the same for a literal whose opening quote is known
// to be the next character.
__attribute__((always_inline)) inline std::string_view read_string_at_quote(Reader& r,
                                                                            std::string& scratch) {
    Memory_buffer* mem = r.memory();
    if (!mem) return read_string_view(r, scratch);
    const char* start = mem->next() + 1;  // past the opening quote
    const char* p = find_quote_or_backslash(start, mem->end());
    if (p == mem->end() || *p != '"') return read_escaped_string(r, *mem, p, scratch);
    mem->advance_to(p + 1);
    return {start, static_cast<std::size_t>(p - start)};
}
__attribute__((always_inline)) inline std::string_view read_string_inline(Reader& r,
                                                                          std::string& scratch) {
    if (!r.memory() || r.peek_after_ws() != '"') return read_string_view(r, scratch);
    return read_string_at_quote(r, scratch);
}

}  // namespace velkin::detail
