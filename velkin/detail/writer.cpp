/*
 * Formats integers, floats and JSON strings along one of two paths. With sink_ set, each call
 * makes room for the longest possible result, formats at the cursor and advances to the real end.
 * Otherwise the text is built in a stack buffer and handed to put(), which calls fail() when the
 * stream refuses it.
 */
#include "velkin/detail/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "velkin/detail/float_format.hpp"
#include "velkin/detail/scan.hpp"
#include "velkin/errors.hpp"

namespace velkin::detail {

void Writer::fail() {
    // Cleared first, so later puts to an ordinary stream do nothing even if setstate throws.
    sb_ = nullptr;
    os_.setstate(std::ios_base::badbit);
}

void Writer::put_int(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    constexpr std::size_t widest = 20;
    if (sink_) {
        sink_->make_room(widest);
        sink_->advance_to(std::to_chars(sink_->cursor(), sink_->cursor() + widest, value).ptr);
        return;
    }
    char buffer[widest];
    auto result = std::to_chars(buffer, buffer + widest, value);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void Writer::put_float(float value) {
    if (!std::isfinite(value)) throw std::logic_error(messages::float_not_finite);
    if (sink_) {
        sink_->make_room(float_text_room);
        sink_->advance_to(format_float(sink_->cursor(), value));
        return;
    }
    char buffer[float_text_room];
    char* end = format_float(buffer, value);
    put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

namespace {
// For each byte: 0 written as it is, 'u' as \u00XX, else the letter after a backslash.
struct Escape_table {
    char code[256] = {};
    constexpr Escape_table() {
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        code[static_cast<unsigned char>('"')] = '"';
        code[static_cast<unsigned char>('\\')] = '\\';
        code[static_cast<unsigned char>('\b')] = 'b';
        code[static_cast<unsigned char>('\f')] = 'f';
        code[static_cast<unsigned char>('\n')] = 'n';
        code[static_cast<unsigned char>('\r')] = 'r';
        code[static_cast<unsigned char>('\t')] = 't';
    }
};
constexpr Escape_table escapes;
constexpr std::size_t longest_escape = 6;  // \u00XX

// Returns the end of the output. Nothing here checks room: the caller must provide longest_escape
// bytes per input byte.
char* escape_into(char* out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const char* in = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
        // This need not reach the next escape: the loop below copies any plain bytes left before
        // it.
        std::size_t plain = copy_plain_run(out, in + i, n - i);
        out += plain;
        i += plain;
        while (i < n && !escapes.code[static_cast<unsigned char>(in[i])]) *out++ = in[i++];
        if (i == n) return out;
        auto c = static_cast<unsigned char>(in[i++]);
        char code = escapes.code[c];
        if (code == 'u') {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            std::memcpy(out, u, 6);
            out += 6;
        } else {
            out[0] = '\\';
            out[1] = code;
            out += 2;
        }
    }
}
}  // namespace

void Writer::put_quoted(std::string_view bytes) {
    // The bound keeps the size computed below from wrapping around.
    if (sink_ && bytes.size() < (SIZE_MAX - 2) / longest_escape) {
        sink_->make_room(bytes.size() * longest_escape + 2);
        char* out = sink_->cursor();
        *out++ = '"';
        out = escape_into(out, bytes);
        *out++ = '"';
        sink_->advance_to(out);
        return;
    }
    // Other streams: escaped in slices through a small buffer.
    put('"');
    char buffer[1024 * longest_escape];
    // A slice of 1024 bytes grows to at most 6144, the buffer's size. Cutting inside a UTF-8
    // character does not change the output, since bytes from 0x80 up have no escape.
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        char* end = escape_into(buffer, bytes.substr(at, 1024));
        put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
    put('"');
}

}  // namespace velkin::detail
