/*
 * Cuts a text that arrives in chunks into lines and parses them one at a time into a descriptor.
 * The splitter hands out views into its own buffer, which its next call may move or overwrite, so
 * a line must be parsed before the next is asked for. A line is taken before it is parsed, so a
 * failed parse leaves the splitter at the line after it.
 */
#include "velkin/detail/input/json_lines.hpp"

#include <algorithm>
#include <cstring>
#include <istream>

#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/text/scan.hpp"
#include "velkin/errors.hpp"

namespace velkin::detail {

Chunk_reader chunks_of(std::istream& is) {
    return [&is](char* room, std::size_t size) -> std::size_t {
        if (is.bad()) throw std::ios_base::failure("error reading the stream");
        // A short last read sets eofbit and failbit though its bytes were handed over; the call
        // after it ends the text here.
        if (!is.good()) return 0;
        is.read(room, static_cast<std::streamsize>(size));
        std::size_t got = static_cast<std::size_t>(is.gcount());
        if (got == 0 && is.bad()) throw std::ios_base::failure("error reading the stream");
        return got;
    };
}

Line_splitter::Line_splitter(Chunk_reader read, std::size_t chunk_size)
    : read_(std::move(read)), chunk_size_(std::max<std::size_t>(chunk_size, 1)) {}

bool Line_splitter::next(Text_line& line) {
    while (take_line(line)) {
        const char* end = line.data + line.size;
        if (skip_whitespace(line.data, end) != end) return true;
    }
    return false;
}

bool Line_splitter::take_line(Text_line& line) {
    std::size_t scanned = 0;  // bytes after begin_ known to hold no line end
    for (;;) {
        const char* start = buffer_.get() + begin_;
        std::size_t unscanned = end_ - begin_ - scanned;
        const char* found =
            unscanned > 0 ? static_cast<const char*>(std::memchr(start + scanned, '\n', unscanned))
                          : nullptr;
        std::size_t length = found ? static_cast<std::size_t>(found - start) : end_ - begin_;
        if (found || (at_end_ && length > 0)) {
            std::size_t taken = found ? length + 1 : length;
            // The bytes taken are counted before the "\r" is dropped, so offsets stay true to the
            // text: "ab\r\n" gives a line of 2 bytes and moves the offset by 4.
            if (length > 0 && start[length - 1] == '\r') --length;
            line = Text_line{start, length, ++line_number_, offset_};
            begin_ += taken;
            offset_ += taken;
            return true;
        }
        if (at_end_) return false;
        // Counted from begin_, so it still holds after read_chunk moves the bytes, and a long line
        // is not searched again from its start.
        scanned = end_ - begin_;
        if (!read_chunk()) at_end_ = true;
    }
}

bool Line_splitter::read_chunk() {
    std::size_t unread = end_ - begin_;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, unread);
        begin_ = 0;
        end_ = unread;
    }
    // A line longer than a chunk grows the buffer to hold it, and no more.
    if (capacity_ - end_ < chunk_size_) {
        // Growing by at least half keeps the copying for a very long line in proportion to its
        // length: with full chunks of 100 bytes the capacity goes 100, 200, 300, 450.
        std::size_t capacity = std::max(unread + chunk_size_, capacity_ + capacity_ / 2);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (unread > 0) std::memcpy(grown.get(), buffer_.get(), unread);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    std::size_t got = read_(buffer_.get() + end_, capacity_ - end_);
    // Keeps end_ inside the buffer even if the callback reports more than it had room for.
    end_ += std::min(got, capacity_ - end_);
    return got > 0;
}

Line_reader::Line_reader() : buffer_(nullptr, 0), stream_(&buffer_) {}

void Line_reader::read(Json_descriptor& d, const Text_line& line) {
    buffer_.reset(line.data, line.size);
    // End or failure flags left by the line before would stop this read.
    stream_.clear();
    absent_.clear();
    try {
        // The read of `d` takes this one as the read in progress.
        Read_scope scope(stream_);
        scope->absent = &absent_;
        d.json_parse(stream_);
        Reader& r = scope->reader;
        if (r.peek_after_ws() != Reader::end_of_input) r.fail(messages::text_after_value);
    } catch (Read_error_position& e) {
        // A line holds no line end, so the reader saw a single line.
        e.position.offset += line.offset;
        e.position.line = line.number;
        throw;
    }
}

bool read_next_line(Line_splitter& lines, Line_reader& reader, Json_descriptor& d) {
    Text_line line;
    if (!lines.next(line)) return false;
    reader.read(d, line);
    return true;
}

}  // namespace velkin::detail
