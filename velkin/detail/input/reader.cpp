#include "velkin/detail/input/reader.hpp"

#include <algorithm>
#include <cstring>

#include "velkin/detail/exact_type.hpp"
#include "velkin/detail/text/number_text.hpp"
#include "velkin/detail/text/utf8.hpp"

namespace velkin::detail {

Reader::Reader(std::istream& is)
    : is_(is) {
    // A stream that has already failed shows end of input to every reader.
    if (!is.good() || !is.rdbuf()) {
        empty_.emplace(nullptr, 0);
        sb_ = stopped_ = &*empty_;
    } else {
        sb_ = is.rdbuf();
    }
    mem_ = is_exactly<Memory_buffer>(*sb_) ? static_cast<Memory_buffer*>(sb_) : nullptr;
}

void skip_blank_run(Memory_buffer& text) {
    // The first character is known to be whitespace. A single blank, as
    // after a ':' or ',', is the common run: no scan for it.
    const char* p = text.next() + 1;
    const char* end = text.end();
    if (p == end || static_cast<unsigned char>(*p) > ' ') {
        text.advance_to(p);
        return;
    }
    // A line end and the indentation of the next line: the blanks of one
    // block, then the byte after them, before any loop.
#if defined(__SSE2__)
    if (end - p >= 16) {
        int blanks = _mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(' ')));
        if (blanks != 0xFFFF) {
            p += __builtin_ctz(static_cast<unsigned>(~blanks));
            if (static_cast<unsigned char>(*p) > ' ') {
                text.advance_to(p);
                return;
            }
        }
    }
#endif
    text.advance_to(skip_whitespace(p, end));
}

void Reader::skip_ws_run() {
    if (mem_) {
        skip_blank_run(*mem_);
        return;
    }
    while (is_space(sb_->sgetc())) sb_->sbumpc();
}

void Reader::stop() {
    stopped_at_ = position();
    empty_.emplace(nullptr, 0);
    sb_ = stopped_ = &*empty_;
    mem_ = nullptr;
}

Text_position Reader::position(std::size_t back) const {
    if (stopped_at_) return *stopped_at_;
    Text_position at;
    if (mem_) {
        const char* begin = mem_->begin();
        const char* here = mem_->next();
        here -= std::min<std::size_t>(back, static_cast<std::size_t>(here - begin));
        at.offset = static_cast<std::size_t>(here - begin);
        at.line = 1 + static_cast<std::size_t>(std::count(begin, here, '\n'));
        const char* line_start = here;
        while (line_start != begin && line_start[-1] != '\n') --line_start;
        at.column = 1 + static_cast<std::size_t>(here - line_start);
        return at;
    }
    auto pos = sb_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (pos != std::streambuf::pos_type(std::streambuf::off_type(-1))) {
        auto offset = static_cast<std::size_t>(std::streamoff(pos));
        at.offset = offset - std::min(back, offset);
    }
    return at;
}

void Reader::fail(const std::string& message) const {
    throw Read_logic_error(message, position());
}

void Reader::fail_taken(const std::string& message, int taken) const {
    throw Read_logic_error(message, position(taken == end_of_input ? 0 : 1));
}

void Reader::fail_runtime(const std::string& message) const {
    throw Read_runtime_error(message, position());
}

// ---------------------------------------------------------------- token readers

namespace {
// The word scan: letters and digits, skipping whitespace between them.
// Returns the word when it fits `capacity`, else an empty view with `too_long`.
std::string_view scan_word(Reader& r, char* buffer, std::size_t capacity, bool& too_long) {
    std::size_t n = 0;
    too_long = false;
    for (int c = r.peek_after_ws(); is_alnum(c); c = r.peek_after_ws()) {
        if (n < capacity)
            buffer[n++] = static_cast<char>(c);
        else
            too_long = true;
        r.skip();
    }
    return {buffer, n};
}
}  // namespace

namespace {
// The common case of the word scan, over a memory buffer: exactly `word`,
// followed by neither a letter, a digit nor whitespace (which could join
// more letters to the word). The whitespace after it is left to the caller.
// The word's length is known where it is compared: no call to memcmp.
template <std::size_t N>
bool take_plain_word(Reader& r, const char (&word)[N]) {
    constexpr std::size_t size = N - 1;
    Memory_buffer* mem = r.memory();
    if (!mem) return false;
    const char* p = mem->next();
    std::size_t left = static_cast<std::size_t>(mem->end() - p);
    if (left < size || std::memcmp(p, word, size) != 0) return false;
    if (left > size) {
        int after = static_cast<unsigned char>(p[size]);
        if (is_alnum(after) || is_space(after)) return false;
    }
    mem->advance_to(p + size);
    return true;
}
}  // namespace

bool read_bool(Reader& r) {
    int first = r.peek_after_ws();
    if (first == 't' && take_plain_word(r, "true")) return true;
    if (first == 'f' && take_plain_word(r, "false")) return false;
    char buffer[8];
    bool too_long;
    std::string_view word = scan_word(r, buffer, sizeof buffer, too_long);
    if (!too_long) {
        if (word == "true" || word == "True" || word == "1") return true;
        if (word == "false" || word == "False" || word == "0") return false;
    }
    r.fail(messages::to_bool);
}

void read_null(Reader& r) {
    if (r.peek_after_ws() == 'n' && take_plain_word(r, "null")) return;
    char buffer[8];
    bool too_long;
    std::string_view word = scan_word(r, buffer, sizeof buffer, too_long);
    if (too_long || word != "null") r.fail(messages::to_null);
}

namespace {
// read_int's token over text in memory: a '-' or digit, then digits.
std::int64_t read_int_in(Reader& r, Memory_buffer& text) {
    const char* start = text.next();
    const char* digits = start + (*start == '-');
    std::uint64_t value = 0;
    const char* end = number_scan::add_digits(digits, text.end(), value);
    text.advance_to(end);
    if (end - digits >= 1 && end - digits <= 18) {
        const auto magnitude = static_cast<std::int64_t>(value);
        return *start == '-' ? -magnitude : magnitude;
    }
    std::int64_t parsed;
    if (!parse_int64({start, static_cast<std::size_t>(end - start)}, parsed)) r.fail(messages::to_int);
    return parsed;
}
}  // namespace

std::int64_t read_int(Reader& r) {
    int c = r.peek_after_ws();
    if (!is_digit(c) && c != '-') r.fail(messages::to_int);
    if (Memory_buffer* text = r.memory()) return read_int_in(r, *text);
    return scan_token(r, [&](auto& t) {
        if (c == '-') t.accept();
        while (is_digit(t.peek())) t.accept();
        std::int64_t value;
        if (!parse_int64(t.finish(), value)) r.fail(messages::to_int);
        return value;
    });
}

double read_double(Reader& r) {
    int c = r.peek_after_ws();
    if (!is_digit(c) && c != '-' && c != '.') r.fail(messages::to_double);
    return scan_token(r, [&](auto& t) {
        bool mantissa = false;
        if (c == '-') t.accept();
        while (is_digit(t.peek())) t.accept(), mantissa = true;
        if (t.peek() == '.') {
            t.accept();
            while (is_digit(t.peek())) t.accept(), mantissa = true;
        }
        if (mantissa && (t.peek() == 'e' || t.peek() == 'E')) {
            t.accept();
            if (t.peek() == '+' || t.peek() == '-') t.accept();
            while (is_digit(t.peek())) t.accept();
        }
        double value;
        if (!parse_double(t.finish(), value)) r.fail(messages::to_double);
        return value;
    });
}

float read_float(Reader& r) {
    float value;
    if (!narrow_to_float(read_double(r), value)) r.fail(messages::to_double);
    return value;
}

namespace {
constexpr int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int take_in_literal(Reader& r) {
    int c = r.take();
    if (c == Reader::end_of_input) r.fail(messages::to_string);
    return c;
}

unsigned read_hex4(Reader& r) {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
        int c = take_in_literal(r);
        int digit = hex_value(c);
        if (digit < 0) r.fail_taken(messages::bad_escape, c);
        code = code * 16 + static_cast<unsigned>(digit);
    }
    return code;
}

void append_utf8(std::string& out, unsigned code) {
    char bytes[4];
    out.append(bytes, put_utf8(code, bytes));
}

bool is_high_surrogate(unsigned code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(unsigned code) { return code >= 0xDC00 && code <= 0xDFFF; }

// A surrogate escape not in a pair has no UTF-8 form, which strings are
// held in. A malformed escape after a high surrogate is reported as such.
void read_unicode_escape(Reader& r, std::string& out) {
    unsigned code = read_hex4(r);
    if (is_low_surrogate(code)) r.fail(messages::lone_surrogate(code));
    if (is_high_surrogate(code)) {
        int c = take_in_literal(r);
        if (c != '\\') r.fail_taken(messages::lone_surrogate(code), c);
        if ((c = take_in_literal(r)) != 'u') r.fail_taken(messages::lone_surrogate(code), c);
        unsigned low = read_hex4(r);
        if (!is_low_surrogate(low)) r.fail(messages::lone_surrogate(code));
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
}

// Decodes the escape after a backslash, which has been taken.
void read_escape(Reader& r, std::string& out) {
    int e = take_in_literal(r);
    switch (e) {
        case '"': case '\'': case '?': case '\\': case '/':
            out.push_back(static_cast<char>(e));
            return;
        case 'a': out.push_back('\a'); return;
        case 'b': out.push_back('\b'); return;
        case 'f': out.push_back('\f'); return;
        case 'n': out.push_back('\n'); return;
        case 'r': out.push_back('\r'); return;
        case 't': out.push_back('\t'); return;
        case 'v': out.push_back('\v'); return;
        case 'u': read_unicode_escape(r, out); return;
        case 'x': {
            // Two characters are taken whatever they are; only 0-9 and A-F count.
            int high = take_in_literal(r);
            int low = take_in_literal(r);
            auto nibble = [](int c) { return is_digit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1; };
            if (nibble(high) < 0 || nibble(low) < 0) r.fail(messages::bad_escape);
            out.push_back(static_cast<char>(nibble(high) * 16 + nibble(low)));
            return;
        }
        default:
            if (is_digit(e)) {
                int value = e - '0';
                for (int i = 0; i < 2; ++i) {
                    int d = take_in_literal(r);
                    if (!is_digit(d)) r.fail_taken(messages::bad_escape, d);
                    value = value * 8 + (d - '0');
                }
                out.push_back(static_cast<char>(value % 256));
                return;
            }
            r.fail_taken(messages::bad_escape, e);
    }
}

// The value of each byte as a hex digit, or -1.
struct Hex_digits {
    signed char value[256] = {};
    constexpr Hex_digits() {
        for (int c = 0; c < 256; ++c) value[c] = static_cast<signed char>(hex_value(c));
    }
};
constexpr Hex_digits hex_digits;

// The value of four hex digits at `p`, or -1.
int hex4(const char* p) {
    int digits[4];
    for (int i = 0; i < 4; ++i) digits[i] = hex_digits.value[static_cast<unsigned char>(p[i])];
    if ((digits[0] | digits[1] | digits[2] | digits[3]) < 0) return -1;
    return digits[0] << 12 | digits[1] << 8 | digits[2] << 4 | digits[3];
}

// The escapes text is full of (\uXXXX, surrogate pairs, \n, \", \\, \/, \t,
// \r), decoded straight from memory into `out` (room for 4 bytes). Returns
// the byte after the escape at `p`, or nullptr to leave the escape to
// read_escape, which decodes the rest and reports malformed escapes at their
// exact place.
const char* escape_in_memory(const char* p, const char* end, char* out, std::size_t& written) {
    if (end - p < 2) return nullptr;
    written = 1;
    switch (p[1]) {
        case '"': case '\\': case '/': *out = p[1]; return p + 2;
        case 'n': *out = '\n'; return p + 2;
        case 't': *out = '\t'; return p + 2;
        case 'r': *out = '\r'; return p + 2;
        case 'u': break;
        default: return nullptr;
    }
    if (end - p < 6) return nullptr;
    int code = hex4(p + 2);
    if (code < 0 || is_low_surrogate(static_cast<unsigned>(code))) return nullptr;
    if (!is_high_surrogate(static_cast<unsigned>(code))) {
        written = put_utf8(static_cast<unsigned>(code), out);
        return p + 6;
    }
    if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return nullptr;
    int low = hex4(p + 8);
    if (low < 0 || !is_low_surrogate(static_cast<unsigned>(low))) return nullptr;
    written = put_utf8(0x10000 + ((static_cast<unsigned>(code) - 0xD800) << 10) +
                           (static_cast<unsigned>(low) - 0xDC00),
                       out);
    return p + 12;
}

#if defined(VELKIN_UTF8_BLOCKS)
// Of the four escapes in the 24 bytes at `p`: how many lead that are \uXXXX
// of a three-byte character (U+0800-U+FFFF but the surrogates), the usual
// escape of text in such a script, decoded all four at once to `out` (room
// for 16 bytes, the first three a character for each one counted).
__attribute__((target("ssse3"))) unsigned three_byte_escapes(const char* p, char* out) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // The backslash and u of each escape, and its four digits, in a 32-bit
    // lane of its own: escapes 0-2 from the first sixteen bytes, escape 3
    // (and the last two digits of 2) from the sixteen at byte 8.
    const __m128i marks = _mm_or_si128(
        _mm_shuffle_epi8(first, _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(second, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1)));
    const __m128i digits = _mm_or_si128(
        _mm_shuffle_epi8(first, _mm_setr_epi8(2, 3, 4, 5, 8, 9, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(second, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, 9, 12, 13, 14, 15)));
    const __m128i marked = _mm_cmpeq_epi32(marks, _mm_setr_epi8('\\', 'u', 0, 0, '\\', 'u', 0, 0, '\\', 'u', 0, 0,
                                                                 '\\', 'u', 0, 0));
    // A digit's value, 0-9 from '0'-'9' and 10-15 from 'a'-'f' or 'A'-'F'.
    const __m128i decimal = _mm_sub_epi8(digits, _mm_set1_epi8('0'));
    const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(digits, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    const __m128i values = _mm_or_si128(_mm_and_si128(is_decimal, decimal),
                                        _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    const __m128i all_hex = _mm_cmpeq_epi32(_mm_or_si128(is_decimal, is_letter), _mm_set1_epi32(-1));
    // Digits to bytes (16 * high + low), bytes to code points (256 * high + low).
    const __m128i codes = _mm_madd_epi16(_mm_maddubs_epi16(values, _mm_set1_epi16(0x0110)),
                                         _mm_set1_epi32(0x00010100));
    // Below U+0800 or a surrogate: bits 11-15 are 0 or 11011.
    const __m128i top = _mm_and_si128(codes, _mm_set1_epi32(0xF800));
    const __m128i ruled_out =
        _mm_or_si128(_mm_cmpeq_epi32(top, _mm_setzero_si128()), _mm_cmpeq_epi32(top, _mm_set1_epi32(0xD800)));
    const __m128i taken = _mm_andnot_si128(ruled_out, _mm_and_si128(marked, all_hex));
    const auto leading = static_cast<unsigned>(_mm_movemask_epi8(taken));
    // 1110xxxx 10xxxxxx 10xxxxxx, in the low three bytes of each lane.
    const __m128i six_bits = _mm_set1_epi32(0x3F);
    const __m128i continuation = _mm_set1_epi32(0x80);
    const __m128i lead = _mm_or_si128(_mm_srli_epi32(codes, 12), _mm_set1_epi32(0xE0));
    const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(codes, 6), six_bits), continuation);
    const __m128i last = _mm_or_si128(_mm_and_si128(codes, six_bits), continuation);
    const __m128i utf8 = _mm_or_si128(lead, _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(utf8, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
    return leading == 0xFFFF ? 4 : static_cast<unsigned>(__builtin_ctz(~leading)) / 4;
}
#endif

// Decodes the run of escapes at `p` (text in a language written with \u
// escapes is little else), appending to `out` once per run rather than once
// per escape. Returns the byte after the last one decoded: `p` when
// escape_in_memory leaves the first to read_escape.
const char* escapes_in_memory(const char* p, const char* end, std::string& out) {
    char decoded[128];
    std::size_t used = 0;
    while (p != end && *p == '\\') {
        if (used > sizeof decoded - 16) {
            out.append(decoded, used);
            used = 0;
        }
#if defined(VELKIN_UTF8_BLOCKS)
        // A run of them, four at a time.
        if (end - p >= 24 && p[6] == '\\' && has_byte_shuffle()) {
            const unsigned taken = three_byte_escapes(p, decoded + used);
            used += 3 * taken;
            p += 6 * taken;
            if (taken) continue;  // the escape that stopped them: one by one, next turn
        }
#endif
        // The usual escape of such text first: \uXXXX of a character that is
        // not a surrogate.
        if (end - p >= 6 && p[1] == 'u') {
            const int code = hex4(p + 2);
            if (code >= 0 && !is_surrogate(static_cast<unsigned>(code))) {
                used += put_utf8(static_cast<unsigned>(code), decoded + used);
                p += 6;
                continue;
            }
        }
        std::size_t written = 0;
        const char* next = escape_in_memory(p, end, decoded + used, written);
        if (!next) break;
        used += written;
        p = next;
    }
    out.append(decoded, used);
    return p;
}
}  // namespace

// The literal at the opening quote of `mem`, whose first quote or
// backslash is at `p`.
std::string_view read_escaped_string(Reader& r, Memory_buffer& mem, const char* p,
                                     std::string& scratch) {
    const char* start = mem.next() + 1;  // past the opening quote
    if (p != mem.end() && *p == '"') {  // no escapes: a view of the input
        mem.advance_to(p + 1);
        return {start, static_cast<std::size_t>(p - start)};
    }
    scratch.clear();
    for (;;) {
        scratch.append(start, static_cast<std::size_t>(p - start));
        if (p == mem.end()) {
            mem.advance_to(p);
            r.fail(messages::to_string);
        }
        if (*p == '"') {
            mem.advance_to(p + 1);
            return scratch;
        }
        start = escapes_in_memory(p, mem.end(), scratch);
        if (start == p) {
            mem.advance_to(p + 1);
            read_escape(r, scratch);
            start = mem.next();
        }
        p = find_quote_or_backslash(start, mem.end());
    }
}

std::string_view read_string_view(Reader& r, std::string& scratch) {
    if (r.peek_after_ws() != '"') r.fail(messages::to_string);
    if (Memory_buffer* mem = r.memory())
        return read_escaped_string(r, *mem, find_quote_or_backslash(mem->next() + 1, mem->end()), scratch);
    r.skip();
    scratch.clear();
    for (;;) {
        int c = take_in_literal(r);
        if (c == '"') return scratch;
        if (c == '\\')
            read_escape(r, scratch);
        else
            scratch.push_back(static_cast<char>(c));
    }
}

}  // namespace velkin::detail
