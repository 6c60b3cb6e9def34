// JSON Lines: one JSON value per line. The text is taken in chunks and only
// the line being read is kept, so memory follows the longest line, not the
// size of the text.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>

#include "velkin/descriptor.hpp"
#include "velkin/detail/input/absent_members.hpp"
#include "velkin/detail/input/buffers.hpp"

namespace velkin::detail {

// Puts up to `size` bytes of the text at `room` and returns how many; 0 at
// the end of the text. A failure is thrown; the next call tries again.
using Chunk_reader = std::function<std::size_t(char* room, std::size_t size)>;

// The chunks of a stream, read until it ends or fails.
Chunk_reader chunks_of(std::istream& is);

// One line of the text, without its line end ("\n" or "\r\n").
struct Text_line {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t number = 0;  // 1-based, counting the blank lines too
    std::size_t offset = 0;  // 0-based, of the line's first byte in the text
};

// Cuts the text into lines. A final line without a line end is a line; a
// line of nothing but whitespace (as the reader skips it) is passed over.
class Line_splitter {
public:
    static constexpr std::size_t default_chunk_size = 1 << 18;

    explicit Line_splitter(Chunk_reader read, std::size_t chunk_size = default_chunk_size);

    // The next line that holds more than whitespace; false at the end of the
    // text. The line's bytes stay valid until the next call.
    bool next(Text_line& line);

private:
    bool take_line(Text_line& line);
    // Moves the unread bytes to the front, makes room for a chunk after
    // them and reads it; false at the end of the text.
    bool read_chunk();

    Chunk_reader read_;
    std::size_t chunk_size_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
    std::size_t end_ = 0;
    std::size_t offset_ = 0;       // in the text, of buffer_[begin_]
    std::size_t line_number_ = 0;  // of the last line taken
    bool at_end_ = false;
};

// Reads lines into descriptors as from_json reads a text, through one
// stream set anew on each line: making a stream costs more than reading a
// short line. Unlike from_json, a line must hold nothing but whitespace
// after its value: text there would be records dropped without a word.
class Line_reader {
public:
    Line_reader();
    Line_reader(const Line_reader&) = delete;
    Line_reader& operator=(const Line_reader&) = delete;

    // A failed read throws the reader's error with its position in the
    // whole text: the line's number, the byte offset from the start of the
    // text and the column in the line.
    void read(Json_descriptor& d, const Text_line& line);

    // The members of objects in `d` that the last line read left out: they
    // still hold what earlier lines put there, and are no part of the
    // line's value.
    Absent_members& absent() { return absent_; }

private:
    Memory_buffer buffer_;
    std::istream stream_;
    Absent_members absent_;
};

// Reads the next value of the text into `d`; false at the end of the text.
// After a failed line the next call goes on with the line after it.
bool read_next_line(Line_splitter& lines, Line_reader& reader, Json_descriptor& d);

}  // namespace velkin::detail
