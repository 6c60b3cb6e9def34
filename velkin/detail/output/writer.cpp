#include "velkin/detail/output/writer.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "velkin/detail/output/digits.hpp"
#include "velkin/detail/output/float_format.hpp"
#include "velkin/detail/text/scan.hpp"
#include "velkin/errors.hpp"

namespace velkin::detail {

// ---------------------------------------------------------------- outputs

// A stream buffer that appends to an Output, for descriptors written
// through json_write(std::ostream&) in the middle of a document.
class Output::Adapter final : public std::streambuf {
public:
    explicit Adapter(Output& out) : out_(out) {}

protected:
    // The adapter sets up no put area, so a character written singly arrives here. An eof argument
    // carries no character and is answered with a value that means success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        out_.make_room(1);
        *out_.cursor++ = traits_type::to_char_type(c);
        return c;
    }
    // Reports all n as written, since make_room either provides the room or throws. Moving the
    // shared cursor puts the text right after what the Writer has written.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        out_.make_room(static_cast<std::size_t>(n));
        std::memcpy(out_.cursor, s, static_cast<std::size_t>(n));
        out_.cursor += n;
        return n;
    }

private:
    Output& out_;
};

Output::Output() = default;
Output::~Output() = default;

std::ostream& Output::memory_stream() {
    // Made on first use only: most documents hold no such descriptor.
    if (!adapter_) adapter_ = std::make_unique<Adapter>(*this);
    if (!stream_) stream_ = std::make_unique<std::ostream>(adapter_.get());
    return *stream_;
}

Buffer_output::Buffer_output(std::size_t expected) {
    // At least one byte, because malloc(0) may return null, which would look like a failure.
    std::size_t size = expected ? expected : 1;
    data_ = static_cast<char*>(std::malloc(size));
    if (!data_) throw std::bad_alloc();
    cursor = data_;
    limit = data_ + size;
}

Buffer_output::~Buffer_output() { std::free(data_); }

void Buffer_output::make_room(std::size_t n) {
    if (static_cast<std::size_t>(limit - cursor) >= n) return;
    std::size_t used = size();
    std::size_t capacity = static_cast<std::size_t>(limit - data_);
    // Doubling keeps the total cost of growth linear; used + n covers a large piece. With 64 bytes
    // of capacity and 60 used, a request for 10 gives 128, one for 200 gives 260.
    std::size_t wanted = std::max(capacity * 2, used + n);
    // realloc, unlike a string's resize, neither fills the new room nor (for
    // large blocks, which it remaps) copies the old.
    auto* grown = static_cast<char*>(std::realloc(data_, wanted));
    // A failed realloc leaves the old block valid and still held in data_, so the destructor can
    // free it.
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    cursor = data_ + used;
    limit = data_ + wanted;
}

void Buffer_output::clear(std::size_t keep) {
    if (static_cast<std::size_t>(limit - data_) > keep) {
        auto* smaller = static_cast<char*>(std::realloc(data_, keep));
        // If shrinking fails, the larger block simply stays in use.
        if (smaller) {
            data_ = smaller;
            limit = data_ + keep;
        }
    }
    cursor = data_;
}

namespace {
// Room a thread keeps for the next document.
constexpr std::size_t kept_scratch_room = 16u << 20;

struct Thread_scratch {
    Buffer_output output{64 * 1024};
    bool in_use = false;
};

Thread_scratch& thread_scratch() {
    static thread_local Thread_scratch scratch;
    return scratch;
}
}  // namespace

Scratch_output::Scratch_output() {
    Thread_scratch& scratch = thread_scratch();
    // The buffer is taken when a descriptor's json_write asks for a text while this thread is
    // still writing another. It holds the outer, half-finished text, so the inner call gets a
    // buffer of its own.
    if (scratch.in_use) {
        own_ = std::make_unique<Buffer_output>();
        out_ = own_.get();
        return;
    }
    scratch.in_use = true;
    out_ = &scratch.output;
    out_->clear(kept_scratch_room);
}

Scratch_output::~Scratch_output() {
    // A nested scratch must leave in_use set, as the outer one still holds the buffer.
    if (own_) return;
    Thread_scratch& scratch = thread_scratch();
    // Trims the buffer, so that a 40 MiB document leaves only 16 MiB held by the thread.
    scratch.output.clear(kept_scratch_room);
    scratch.in_use = false;
}

String_output::String_output(std::string& text, std::size_t expected) : text_(text) {
    text_.clear();
    // The string is stretched to its whole capacity so that writing through the cursor stays
    // within size(). Until finish() its length says nothing about the text.
    text_.resize(std::max(text_.capacity(), expected));
    cursor = text_.data();
    limit = cursor + text_.size();
}

String_output::~String_output() { finish(); }

void String_output::make_room(std::size_t n) {
    if (static_cast<std::size_t>(limit - cursor) >= n) return;
    // The used length comes from the cursor, as size() includes the unwritten room. resize may
    // move the characters, so both pointers are rebuilt from the offset.
    std::size_t used = static_cast<std::size_t>(cursor - text_.data());
    text_.resize(std::max(text_.size() * 2, used + n));
    cursor = text_.data() + used;
    limit = text_.data() + text_.size();
}

void String_output::finish() {
    text_.resize(static_cast<std::size_t>(cursor - text_.data()));
    // With no room left, a later write has to grow the string again, and a second finish(), such
    // as the destructor's, keeps the same length.
    cursor = limit = text_.data() + text_.size();
}

Stream_output::Stream_output(std::ostream& os)
    : os_(os), sb_(os.good() ? os.rdbuf() : nullptr) {
    block_ = inline_block_;
    cursor = block_;
    limit = block_ + sizeof inline_block_;
}

Stream_output::~Stream_output() { flush(); }

void Stream_output::flush() {
    std::size_t used = static_cast<std::size_t>(cursor - block_);
    // Reset before the early return: with a stream that was not good or has failed, text is
    // dropped and the block reused, so writing can go on.
    cursor = block_;
    if (!sb_ || used == 0) return;
    if (sb_->sputn(block_, static_cast<std::streamsize>(used)) !=
        static_cast<std::streamsize>(used)) {
        // After a short write nothing more is sent, so no later text follows a gap.
        sb_ = nullptr;
        os_.setstate(std::ios_base::badbit);
    }
}

void Stream_output::make_room(std::size_t n) {
    // Flushing first leaves the block empty, so it can be replaced without copying. A larger block
    // then stays in use for later pieces.
    flush();
    std::size_t size = static_cast<std::size_t>(limit - block_);
    if (n > size) {
        // A piece larger than the block: a block of its size, from the heap.
        heap_block_.reset(new char[n]);
        block_ = heap_block_.get();
        size = n;
    }
    cursor = block_;
    limit = block_ + size;
}

std::ostream& Stream_output::as_stream() {
    // The descriptor writes straight to os_, so the text before it must get there first.
    flush();
    return os_;
}

// ---------------------------------------------------------------- writer

namespace {
// The digits of v < 10^8 with one store: the word of eight digits, its
// leading zeros shifted out. Writes eight bytes.
char* write_below_10e8(char* out, std::uint32_t v) {
    const int n = digit_count(v | 1);  // 0 has a digit too
    store8(out, (eight_digits(v) + ascii_zeros) >> (8 * (8 - n)));
    return out + n;
}

// Small counts straight from the table; up to eight digits with one store;
// more as one or two digits, then eight.
char* write_32_bits(char* out, std::uint32_t v) {
    if (v < 10) {
        *out = static_cast<char>('0' + v);
        return out + 1;
    }
    if (v < 100) {
        std::memcpy(out, digit_pairs + 2 * v, 2);
        return out + 2;
    }
    if (v < 100000000) return write_below_10e8(out, v);
    const std::uint32_t head = v / 100000000;
    if (head >= 10) {
        std::memcpy(out, digit_pairs + 2 * head, 2);
        out += 2;
    } else {
        *out++ = static_cast<char>('0' + head);
    }
    store8(out, eight_digits(v - head * 100000000) + ascii_zeros);
    return out + 8;
}

// Up to 20 digits: the part above 10^16 (one to four digits), then two
// words of eight; or the part above 10^8, then a word of eight.
char* write_64_bits(char* out, std::uint64_t v) {
    if (v <= 0xFFFFFFFFu) return write_32_bits(out, static_cast<std::uint32_t>(v));
    const std::uint64_t high = v / 100000000;
    const auto low = static_cast<std::uint32_t>(v - high * 100000000);
    if (high < 100000000) {
        out = write_below_10e8(out, static_cast<std::uint32_t>(high));
    } else {
        const auto top = static_cast<std::uint32_t>(high / 100000000);
        out = write_32_bits(out, top);
        store8(out, eight_digits(static_cast<std::uint32_t>(high - std::uint64_t{top} * 100000000)) +
                        ascii_zeros);
        out += 8;
    }
    store8(out, eight_digits(low) + ascii_zeros);
    return out + 8;
}
}  // namespace

void Writer::put_int(std::int64_t value) {
    constexpr std::size_t widest = 21;  // a sign and 20 digits
    reserve(widest);
    char* out = out_.cursor;
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    out_.cursor = write_64_bits(out, magnitude);
}

void Writer::refuse_float() { throw std::logic_error(messages::float_not_finite); }

namespace {
// For each byte: 0 written as it is, 'u' as \u00XX, else the letter after a backslash.
struct Escape_table {
    char code[256] = {};
    constexpr Escape_table() {
        // Set first, so that the short forms below replace 'u' for \b, \f, \n, \r and \t. Bytes
        // from 0x20 up, apart from the quote and the backslash, keep 0, including those of UTF-8
        // sequences.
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
// Room past the text that copy_plain_tail may store into.
constexpr std::size_t tail_slack = 16;

// Writes the escape of a byte that has one.
char* write_escape(char* out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    char code = escapes.code[c];
    if (code == 'u') {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        std::memcpy(out, u, 6);
        return out + 6;
    }
    out[0] = '\\';
    out[1] = code;
    return out + 2;
}

char* escape_into(char* out, std::string_view bytes) {
    const char* in = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
        std::size_t plain = copy_plain_run(out, in + i, n - i);
        out += plain;
        i += plain;
        if (n - i < 16) {
            std::size_t tail = copy_plain_tail(out, in + i, n - i);
            out += tail;
            i += tail;
        }
        if (i == n) return out;
        out = write_escape(out, static_cast<unsigned char>(in[i++]));
    }
}
}  // namespace

char* escape_ascii(char* out, unsigned char c) {
    if (escapes.code[c] == 0) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    return write_escape(out, c);
}

void Writer::put_quoted_text(std::string_view bytes) {
    if (bytes.size() < (SIZE_MAX - 2 - tail_slack) / longest_escape) {
        reserve(bytes.size() * longest_escape + 2 + tail_slack);
        char* out = out_.cursor;
        *out++ = '"';
        out = escape_into(out, bytes);
        *out++ = '"';
        out_.cursor = out;
        return;
    }
    // Too long to reserve the worst case at once: escaped in slices.
    put('"');
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        reserve(1024 * longest_escape + tail_slack);
        out_.cursor = escape_into(out_.cursor, bytes.substr(at, 1024));
    }
    put('"');
}

void Writer::put_member_name_text(std::string_view name, bool first) {
    if (name.size() < (SIZE_MAX - 4 - tail_slack) / longest_escape) {
        reserve(name.size() * longest_escape + 4 + tail_slack);
        char* out = out_.cursor;
        if (!first) *out++ = ',';
        *out++ = '"';
        out = escape_into(out, name);
        *out++ = '"';
        *out++ = ':';
        out_.cursor = out;
        return;
    }
    if (!first) put(',');
    put_quoted(name);
    put(':');
}

}  // namespace velkin::detail
