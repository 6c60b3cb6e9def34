// The writer every descriptor writes its text through, and the outputs it
// writes into. One writer serves a whole document: it formats numbers and
// escapes strings in place in its output's buffer, and grows the buffer
// only when a piece does not fit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "velkin/detail/output/float_format.hpp"
#include "velkin/detail/text/scan.hpp"

namespace velkin::detail {

// A contiguous buffer that text is written into: [cursor, limit) is free.
class Output {
public:
    char* cursor = nullptr;
    char* limit = nullptr;

    // Makes room for at least `n` more bytes at `cursor`; may move the buffer.
    virtual void make_room(std::size_t n) = 0;
    // A stream that writes at the cursor, for a descriptor that only knows
    // json_write(std::ostream&).
    virtual std::ostream& as_stream() = 0;

protected:
    Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    // The stream as_stream gives for outputs that hold their text in memory.
    std::ostream& memory_stream();

private:
    class Adapter;
    std::unique_ptr<Adapter> adapter_;
    std::unique_ptr<std::ostream> stream_;
};

// Writes into a block of its own, grown with realloc.
class Buffer_output final : public Output {
public:
    explicit Buffer_output(std::size_t expected = 4096);
    ~Buffer_output();
    void make_room(std::size_t n) override;
    std::ostream& as_stream() override { return memory_stream(); }
    const char* data() const { return data_; }
    std::size_t size() const { return static_cast<std::size_t>(cursor - data_); }
    // Empties the output, keeping its block unless it grew beyond `keep`.
    void clear(std::size_t keep);

private:
    char* data_;
};

// A Buffer_output for one document, whose block this thread keeps for the
// next document: fresh memory for every document would cost a page fault
// per 4 KiB written. A document written while another is being written on
// the same thread (by a program's own json_write) gets an output of its own.
class Scratch_output {
public:
    Scratch_output();
    ~Scratch_output();
    Scratch_output(const Scratch_output&) = delete;
    Scratch_output& operator=(const Scratch_output&) = delete;
    Buffer_output& operator*() { return *out_; }
    Buffer_output* operator->() { return out_; }

private:
    Buffer_output* out_;
    std::unique_ptr<Buffer_output> own_;
};

// Writes into a std::string, which ends up holding exactly the text.
class String_output final : public Output {
public:
    explicit String_output(std::string& text, std::size_t expected = 256);
    ~String_output();
    void make_room(std::size_t n) override;
    std::ostream& as_stream() override { return memory_stream(); }
    // Trims the string to what was written.
    void finish();

private:
    std::string& text_;
};

// Writes into a stream buffer through a block of its own. A stream that is
// not good takes nothing; a buffer that refuses bytes marks the stream bad
// and takes nothing more. Whatever was written reaches the stream when the
// output ends, a failed write included.
class Stream_output final : public Output {
public:
    explicit Stream_output(std::ostream& os);
    ~Stream_output();
    void make_room(std::size_t n) override;
    std::ostream& as_stream() override;

private:
    void flush();
    std::ostream& os_;
    std::streambuf* sb_;
    char* block_;
    std::unique_ptr<char[]> heap_block_;
    char inline_block_[2048];
};

// The most bytes one byte of a string takes escaped (\u00XX).
inline constexpr std::size_t longest_escape = 6;

// Writes the ASCII byte `c` at `out` as a JSON string holds it, escaped
// where the writer escapes it; returns the end. Room: longest_escape bytes.
char* escape_ascii(char* out, unsigned char c);

class Writer {
public:
    explicit Writer(Output& out) : out_(out) {}

    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(out_.limit - out_.cursor) < n) out_.make_room(n);
    }
    // Stores bytes that room was reserved for.
    void store(char c) { *out_.cursor++ = c; }
    void store(std::string_view s) {
        std::memcpy(out_.cursor, s.data(), s.size());
        out_.cursor += s.size();
    }

    void put(char c) {
        reserve(1);
        store(c);
    }
    void put(std::string_view s) {
        reserve(s.size());
        store(s);
    }
    // A word of a length known where it is written (null, true, false):
    // its copy is a store or two.
    template <std::size_t N>
    void put_word(const char (&word)[N]) {
        reserve(N);
        std::memcpy(out_.cursor, word, N);
        out_.cursor += N - 1;
    }
    void put_int(std::int64_t value);
    // Throws std::logic_error for inf and nan.
    void put_float(float value) {
        if (!std::isfinite(value)) refuse_float();
        reserve(float_text_room);
        out_.cursor = format_float(out_.cursor, value);
    }
    // A JSON string literal, escaped.
    void put_quoted(std::string_view bytes) {
        if (!put_short_plain(bytes, nullptr, 1)) put_quoted_text(bytes);
    }
    // `"name":`, escaped, preceded by a comma unless it is the first member.
    void put_member_name(std::string_view name, bool first) {
        if (!put_short_plain(name, first ? nullptr : ",", 2)) put_member_name_text(name, first);
    }

    Output& output() { return out_; }

private:
    // Most names and many strings are short and need no escape: written
    // here with one load and one store for the text. False, with nothing
    // written, for any other.
    bool put_short_plain(std::string_view text, const char* before, std::size_t after) {
        constexpr std::size_t room = 1 + 1 + 16 + 2;
        if (text.size() >= 16) return false;
        reserve(room);
        char* out = out_.cursor;
        if (before) *out++ = *before;
        *out++ = '"';
        if (copy_plain_tail(out, text.data(), text.size()) != text.size()) return false;
        out += text.size();
        out[0] = '"';
        out[1] = ':';
        out_.cursor = out + after;
        return true;
    }
    [[noreturn]] static void refuse_float();
    void put_quoted_text(std::string_view bytes);
    void put_member_name_text(std::string_view name, bool first);

    Output& out_;
};

}  // namespace velkin::detail
