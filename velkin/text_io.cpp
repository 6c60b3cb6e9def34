/*
 * Holds the lowest layer of reading and writing: stream buffers over memory and strings, the
 * Reader with its token functions, and the Writer's number and string output. Each token function
 * skips whitespace, checks the first character and then consumes the token, or fails with the
 * position reached. Input in a Memory_buffer is scanned directly through pointers, while other
 * streams go byte by byte with the same rules. Output to a String_sink is likewise formatted in
 * place after reserving the worst case, and other streams get it through a small local buffer.
 * Pointers into a sink are good only until the next make_room.
 */
#include "velkin/text_io.hpp"

#include "velkin/detail/float_format.hpp"

#include <algorithm>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkin::detail {

// ---------------------------------------------------------------- buffers

Memory_buffer::pos_type Memory_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    // Only the read position can be moved. In a text of 10 bytes, -3 from the end lands on 7, and
    // 10 itself is allowed as the end. A target outside the text returns -1 and leaves the
    // position alone.
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg   ? 0
                    : dir == std::ios_base::cur ? gptr() - eback()
                                                : egptr() - eback();
    off_type target = base + off;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    advance_to(eback() + target);
    return pos_type(target);
}

Memory_buffer::pos_type Memory_buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// The string's whole length serves as the write area, reusing capacity it already has. Until
// finish() cuts it, the string is therefore longer than the text written.
String_sink::String_sink(std::string& out) : out_(out) {
    out_.clear();
    out_.resize(std::max<std::size_t>(out_.capacity(), 256));
    setp(out_.data(), out_.data() + out_.size());
}

void String_sink::finish() {
    out_.resize(static_cast<std::size_t>(pptr() - pbase()));
    setp(out_.data() + out_.size(), out_.data() + out_.size());
}

// Doubling keeps the cost of many small writes low, and used + n covers one large write. The
// resize may move the bytes, so a cursor taken earlier must be fetched again.
void String_sink::make_room(std::size_t n) {
    if (room() >= n) return;
    std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    out_.resize(std::max(out_.size() * 2, used + n));
    // setp puts the write position back at the start, so it has to be moved past the bytes already
    // written.
    setp(out_.data(), out_.data() + out_.size());
    // pbump takes an int: move in steps for outputs beyond 2 GiB.
    for (std::size_t left = used; left;) {
        int step = static_cast<int>(std::min<std::size_t>(left, INT_MAX));
        pbump(step);
        left -= static_cast<std::size_t>(step);
    }
}

String_sink::int_type String_sink::overflow(int_type c) {
    // An eof argument asks for no character to be written, and not_eof turns it into a value that
    // means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    make_room(1);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize String_sink::xsputn(const char* s, std::streamsize n) {
    make_room(static_cast<std::size_t>(n));
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    advance_to(pptr() + n);
    return n;
}

// ---------------------------------------------------------------- reader

namespace {
// Kept for the life of the thread, so storage grown by one read serves the next. Readers alive at
// once on one thread share these two stacks.
struct Pending_stacks {
    Json_descriptors items;
    std::vector<std::string> names;
};
Pending_stacks& thread_pending_stacks() {
    static thread_local Pending_stacks stacks;
    return stacks;
}
}  // namespace

Reader::Reader(std::istream& is)
    : pending_items(thread_pending_stacks().items),
      pending_names(thread_pending_stacks().names),
      is_(is) {
    // A stream that has already failed shows end of input to every reader.
    if (!is.good() || !is.rdbuf()) {
        empty_.emplace(nullptr, 0);
        sb_ = &*empty_;
    } else {
        sb_ = is.rdbuf();
    }
    // An exact type test, since a class derived from Memory_buffer could override what the direct
    // scans bypass. A null mem_ sends every token function down the stream path.
    mem_ = typeid(*sb_) == typeid(Memory_buffer) ? static_cast<Memory_buffer*>(sb_) : nullptr;
}

// The next character must already be known to be whitespace: the memory path steps over it without
// looking.
void Reader::skip_ws_run() {
    if (mem_) {
        const char* p = mem_->next();
        const char* e = mem_->end();
        ++p;
        // Indentation comes in long runs of blanks: sixteen at a time.
#if defined(__SSE2__)
        const __m128i blank = _mm_set1_epi8(' ');
        // A set bit marks a blank, so the lowest clear bit is the first other byte: five blanks
        // before a brace give 5. The byte loop below then takes tabs, line ends and the last few
        // bytes.
        for (; e - p >= 16; p += 16) {
            int blanks = _mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), blank));
            if (blanks != 0xFFFF) {
                p += __builtin_ctz(static_cast<unsigned>(~blanks));
                break;
            }
        }
#endif
        while (p != e && is_space(static_cast<unsigned char>(*p))) ++p;
        mem_->advance_to(p);
        return;
    }
    while (is_space(sb_->sgetc())) sb_->sbumpc();
}

Text_position Reader::position(std::size_t back) const {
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
    // A stream can only be asked for its offset, so line and column keep their defaults. If it
    // cannot tell even that, the offset does too.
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

// For an error in a character already taken: the position steps back one byte to point at it. End
// of input took no byte, so there is nothing to step back over.
void Reader::fail_taken(const std::string& message, int taken) const {
    throw Read_logic_error(message, position(taken == end_of_input ? 0 : 1));
}

void Reader::fail_runtime(const std::string& message) const {
    throw Read_runtime_error(message, position());
}

namespace {
// xalloc hands out a new index at each call, so it is called once and the index shared by all
// streams.
int reader_slot() {
    static const int slot = std::ios_base::xalloc();
    return slot;
}
}  // namespace

// The outermost scope on a stream makes the Reader and leaves it in the stream's pword slot.
// Scopes opened inside it find and share that Reader.
Reader_scope::Reader_scope(std::istream& is) : is_(is) {
    void*& slot = is.pword(reader_slot());
    if (slot) {
        reader_ = static_cast<Reader*>(slot);
    } else {
        owned_.emplace(is);
        reader_ = &*owned_;
        slot = reader_;
    }
}

Reader_scope::~Reader_scope() {
    if (!owned_) return;
    // Cleared before the owned Reader goes, or the next read on this stream would pick up a
    // dangling pointer.
    is_.pword(reader_slot()) = nullptr;
    // Like std::ws, a read that ran into the end of input leaves eofbit set
    // (never where the stream would throw for it).
    if (owned_->at_end() && !(is_.exceptions() & std::ios_base::eofbit))
        is_.setstate(std::ios_base::eofbit);
}

// ---------------------------------------------------------------- numbers

bool parse_int64(std::string_view text, std::int64_t& out) {
    // The whole text must be the number: "12a", an empty text and 9223372036854775808 all fail. On
    // a range error from_chars leaves `out` as it was.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

namespace {
// Decimal exponent of the first significant digit of a number text that
// from_chars found out of range; negative means it underflowed.
long long leading_exponent(std::string_view text) {
    // Combines the place of the first nonzero digit with the written exponent. "0.00123e-400" has
    // two zeros after the point, so -3 and -400 give -403; "12345e400" gives 4 + 400 = 404.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long lead = 0;
    bool found = false;
    bool after_point = false;
    long long int_digits = 0;
    long long zeros_after_point = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        char c = text[i];
        if (c == '.') {
            after_point = true;
            continue;
        }
        // Leading zeros shift the first significant digit only when they stand after the point.
        if (!found && c == '0') {
            if (after_point) ++zeros_after_point;
            continue;
        }
        if (!found) {
            found = true;
            if (after_point) lead = -zeros_after_point - 1;
        }
        if (!after_point) ++int_digits;
    }
    if (found && int_digits > 0) lead = int_digits - 1;
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // The cap is applied at each digit, so an exponent of any length cannot overflow.
        for (; i < text.size(); ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}
}  // namespace

bool parse_double(std::string_view text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    // from_chars must have used up the text, so "1e" fails: it stops after the 1.
    if (ptr != end || text.empty()) return false;
    if (ec == std::errc()) return true;
    // Overflow and underflow share one error code, and only the exponent tells them apart.
    // "1e-400" becomes 0.0 and "-1e-400" becomes -0.0, while "1e400" is refused.
    if (ec == std::errc::result_out_of_range && leading_exponent(text) < 0) {
        out = text.front() == '-' ? -0.0 : 0.0;
        return true;
    }
    return false;
}

// A finite double that turns infinite as a float, such as 1e39, is refused and `out` stays
// untouched. A value that was infinite already passes.
bool narrow_to_float(double value, float& out) {
    float narrowed = static_cast<float>(value);
    if (std::isinf(narrowed) && std::isfinite(value)) return false;
    out = narrowed;
    return true;
}

// ---------------------------------------------------------------- token readers

namespace {
// The word scan: letters and digits, skipping whitespace between them.
// Returns the word when it fits `capacity`, else an empty view with `too_long`.
std::string_view scan_word(Reader& r, char* buffer, std::size_t capacity, bool& too_long) {
    // Whitespace between letters is dropped, so "t r u e" gives "true". An overlong word is still
    // consumed to its end; callers have to check too_long before using the view.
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
bool take_plain_word(Reader& r, std::string_view word) {
    // Takes nothing unless it succeeds, so the caller can fall back to scan_word from the same
    // place. A word that ends the input counts as plain.
    Memory_buffer* mem = r.memory();
    if (!mem) return false;
    const char* p = mem->next();
    std::size_t left = static_cast<std::size_t>(mem->end() - p);
    if (left < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    if (left > word.size()) {
        int after = static_cast<unsigned char>(p[word.size()]);
        if (is_alnum(after) || is_space(after)) return false;
    }
    mem->advance_to(p + word.size());
    return true;
}
}  // namespace

bool read_bool(Reader& r) {
    int first = r.peek_after_ws();
    if (first == 't' && take_plain_word(r, "true")) return true;
    if (first == 'f' && take_plain_word(r, "false")) return false;
    // The slower scan settles spaced-out words and the other spellings, "True", "False", "1" and
    // "0". "10" is one word here and matches none of them.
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

std::int64_t read_int(Reader& r) {
    int c = r.peek_after_ws();
    if (!is_digit(c) && c != '-') r.fail(messages::to_int);
    // Stops at the first character that is not a digit, so "1.5" yields 1 and leaves ".5" to
    // whoever reads next. A lone '-' gets this far and is refused by parse_int64, as is a number
    // beyond 64 bits.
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
        // Set once a digit has been seen before or after the point. An exponent is taken only
        // then, so "-e5" gives just "-" to parse_double, which refuses it.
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
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// End of input inside a literal is an error wherever it occurs, so callers can treat the result as
// a real byte.
int take_in_literal(Reader& r) {
    int c = r.take();
    if (c == Reader::end_of_input) r.fail(messages::to_string);
    return c;
}

// Exactly four digits in either case: "00E9" gives 233. The error points at the character that is
// not a digit.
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

// Spreads the code over one to four bytes, six bits in each byte after the first: 0x20AC becomes
// E2 82 AC. Surrogates are not caught here; read_unicode_escape has dealt with them.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void read_unicode_escape(Reader& r, std::string& out) {
    unsigned code = read_hex4(r);
    if (code >= 0xDC00 && code <= 0xDFFF) r.fail(messages::bad_escape);
    // A high surrogate must be followed at once by an escaped low one, and the two give one
    // character: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Either half alone is
    // refused.
    if (code >= 0xD800 && code <= 0xDBFF) {
        int c = take_in_literal(r);
        // The second take happens only if the first gave a backslash, so `c` is the character that
        // broke the pair.
        if (c != '\\' || (c = take_in_literal(r)) != 'u') r.fail_taken(messages::bad_escape, c);
        unsigned low = read_hex4(r);
        if (low < 0xDC00 || low > 0xDFFF) r.fail(messages::bad_escape);
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
}

// Decodes the escape after a backslash, which has been taken.
void read_escape(Reader& r, std::string& out) {
    // Accepts more than JSON defines: \', \?, \a, \v, \x and three-digit numeric escapes are read
    // as well.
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
            // Always three digits, the first being `e`: \101 is 1 * 64 + 0 * 8 + 1 = 65, the
            // letter A. Values above 255 wrap, so \777 stores 255.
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

// First quote or backslash in [p, e), or e; eight bytes at a time.
const char* find_quote_or_backslash(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; e - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#else
    // The xor turns a matching byte into zero, and (x - 1) & ~x then raises the top bit of a zero
    // byte. A borrow may also mark bytes above a real match, so the loop only stops here and the
    // byte loop finds the exact place.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (e - p >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        std::uint64_t q = v ^ (ones * '"');
        std::uint64_t b = v ^ (ones * '\\');
        std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b);
        if (hit & highs) break;
        p += 8;
    }
#endif
    while (p != e && *p != '"' && *p != '\\') ++p;
    return p;
}

// The next byte must be the opening quote. The result points into the input when there is no
// escape, otherwise into `scratch`, so it lasts only as long as the one it points to.
std::string_view read_string_from_memory(Reader& r, Memory_buffer& mem, std::string& scratch) {
    const char* start = mem.next() + 1;  // past the opening quote
    const char* p = find_quote_or_backslash(start, mem.end());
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
        // The buffer has to stand just past the backslash before read_escape, which takes its
        // characters through the Reader. Scanning resumes from wherever that left it.
        mem.advance_to(p + 1);
        if (*p == '"') return scratch;
        read_escape(r, scratch);
        start = mem.next();
        p = find_quote_or_backslash(start, mem.end());
    }
}
}  // namespace

std::string_view read_string_view(Reader& r, std::string& scratch) {
    if (r.peek_after_ws() != '"') r.fail(messages::to_string);
    if (Memory_buffer* mem = r.memory()) return read_string_from_memory(r, *mem, scratch);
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

// ---------------------------------------------------------------- writer

void Writer::fail() {
    // Dropped first because setstate throws when the stream is set to throw for badbit.
    sb_ = nullptr;
    os_.setstate(std::ios_base::badbit);
}

void Writer::put_int(std::int64_t value) {
    // The longest value, -9223372036854775808, has 19 digits and a sign.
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
    // Checked before any byte goes out, as JSON has no spelling for infinity or NaN.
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
        // Gives every control byte the long form first; the lines below then replace it where a
        // short one exists, so newline ends up as 'n'. Bytes from 0x80 up keep 0 and pass through
        // unchanged.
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

// Writes the escaped bytes at `out`, which has room for the worst case.
// Copies the run of bytes that need no escape, sixteen at a time while it
// lasts; returns how many were copied.
std::size_t copy_plain_run(char* out, const char* in, std::size_t n) {
    // May stop short of the whole run: fewer than 16 remaining bytes, or a build without SSE2, are
    // left to the caller's byte loop.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1F);
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Bytes 0x00-0x1F: the unsigned minimum with 0x1F equals the byte.
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
        int hits = _mm_movemask_epi8(_mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        if (hits) {
            unsigned plain = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(hits)));
            std::memcpy(out + i, in + i, plain);
            return i + plain;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#endif
    (void)out;
    (void)in;
    return i;
}

// `out` needs room for six bytes per input byte, as nothing is checked here. Returns the end of
// what was written.
char* escape_into(char* out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const char* in = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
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
    // Reserves the worst case once, six per byte and two quotes, so 10 bytes ask for 62. The size
    // test keeps that product from overflowing; a longer text takes the sliced path.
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
    // A slice of 1024 bytes grows to 6144 at most, which just fits the buffer. Cutting inside a
    // UTF-8 sequence does no harm, since escaping looks at single bytes and copies those
    // unchanged.
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        char* end = escape_into(buffer, bytes.substr(at, 1024));
        put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
    put('"');
}

}  // namespace velkin::detail
