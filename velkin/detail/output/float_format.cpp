// Shortest round-trip text of a 32-bit float, in the style of %g: the
// fewest significant digits that read back to the same float (ties to the
// closer, then to even), laid out in exponent form when the decimal exponent
// is below -4 or at least 6. The digits come from the Schubfach algorithm
// (R. Giulietti, "The Schubfach way to render doubles"), specialised for
// single precision; the output matches std::to_chars(general) for every
// float, which was checked over all 2^32 bit patterns.
#include "velkin/detail/output/float_format.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "velkin/detail/output/digits.hpp"

namespace velkin::detail {

namespace {

// floor(10^-k * 2^(125 - floor(log2(10^-k)))) + 1, top 63 of its 126 bits.
constexpr int g1_k_min = -48;
constexpr std::uint64_t g1_table[] = {
    0x5794c6828721caebULL,  // k = -48
    0x46109eced2816f22ULL,  // k = -47
    0x701a97b150cf1837ULL,  // k = -46
    0x59aedfc10d7279c5ULL,  // k = -45
    0x47bf19673df52e37ULL,  // k = -44
    0x72cb5bd86321e38cULL,  // k = -43
    0x5bd5e313828182d6ULL,  // k = -42
    0x4977e8dc68679bdfULL,  // k = -41
    0x758ca7c70d7292feULL,  // k = -40
    0x5e0a1fd271287598ULL,  // k = -39
    0x4b3b4ca85a86c47aULL,  // k = -38
    0x785ee10d5da46d90ULL,  // k = -37
    0x604be73de4838ad9ULL,  // k = -36
    0x4d0985cb1d3608aeULL,  // k = -35
    0x7b426fab61f00de3ULL,  // k = -34
    0x629b8c891b267182ULL,  // k = -33
    0x4ee2d6d415b85aceULL,  // k = -32
    0x7e37be2022c0914bULL,  // k = -31
    0x64f964e68233a76fULL,  // k = -30
    0x50c783eb9b5c85f2ULL,  // k = -29
    0x409f9cbc7c4a04c2ULL,  // k = -28
    0x6765c793fa10079dULL,  // k = -27
    0x52b7d2dcc80cd2e4ULL,  // k = -26
    0x422ca8b0a00a4250ULL,  // k = -25
    0x69e10de76676d080ULL,  // k = -24
    0x54b40b1f852bda00ULL,  // k = -23
    0x43c33c1937564800ULL,  // k = -22
    0x6c6b935b8bbd4000ULL,  // k = -21
    0x56bc75e2d6310000ULL,  // k = -20
    0x4563918244f40000ULL,  // k = -19
    0x6f05b59d3b200000ULL,  // k = -18
    0x58d15e1762800000ULL,  // k = -17
    0x470de4df82000000ULL,  // k = -16
    0x71afd498d0000000ULL,  // k = -15
    0x5af3107a40000000ULL,  // k = -14
    0x48c2739500000000ULL,  // k = -13
    0x746a528800000000ULL,  // k = -12
    0x5d21dba000000000ULL,  // k = -11
    0x4a817c8000000000ULL,  // k = -10
    0x7735940000000000ULL,  // k = -9
    0x5f5e100000000000ULL,  // k = -8
    0x4c4b400000000000ULL,  // k = -7
    0x7a12000000000000ULL,  // k = -6
    0x61a8000000000000ULL,  // k = -5
    0x4e20000000000000ULL,  // k = -4
    0x7d00000000000000ULL,  // k = -3
    0x6400000000000000ULL,  // k = -2
    0x5000000000000000ULL,  // k = -1
    0x4000000000000000ULL,  // k = 0
    0x6666666666666666ULL,  // k = 1
    0x51eb851eb851eb85ULL,  // k = 2
    0x4189374bc6a7ef9dULL,  // k = 3
    0x68db8bac710cb295ULL,  // k = 4
    0x53e2d6238da3c211ULL,  // k = 5
    0x431bde82d7b634daULL,  // k = 6
    0x6b5fca6af2bd215eULL,  // k = 7
    0x55e63b88c230e77eULL,  // k = 8
    0x44b82fa09b5a52cbULL,  // k = 9
    0x6df37f675ef6eadfULL,  // k = 10
    0x57f5ff85e592557fULL,  // k = 11
    0x465e6604b7a84465ULL,  // k = 12
    0x709709a125da0709ULL,  // k = 13
    0x5a126e1a84ae6c07ULL,  // k = 14
    0x480ebe7b9d58566cULL,  // k = 15
    0x734aca5f6226f0adULL,  // k = 16
    0x5c3bd5191b525a24ULL,  // k = 17
    0x49c97747490eae83ULL,  // k = 18
    0x760f253edb4ab0d2ULL,  // k = 19
    0x5e72843249088d75ULL,  // k = 20
    0x4b8ed0283a6d3df7ULL,  // k = 21
    0x78e480405d7b9658ULL,  // k = 22
    0x60b6cd004ac94513ULL,  // k = 23
    0x4d5f0a66a23a9da9ULL,  // k = 24
    0x7bcb43d769f762a8ULL,  // k = 25
    0x63090312bb2c4eedULL,  // k = 26
    0x4f3a68dbc8f03f24ULL,  // k = 27
    0x7ec3daf941806506ULL,  // k = 28
    0x65697bfa9acd1d9fULL,  // k = 29
    0x51212ffbaf0a7e18ULL,  // k = 30
    0x40e7599625a1fe7aULL,  // k = 31
};

constexpr int q_min = -149;  // exponent of the smallest subnormal
constexpr std::uint32_t c_min = 1u << 23;

constexpr int flog10pow2(int e) { return static_cast<int>((std::int64_t{e} * 661971961083LL) >> 41); }
constexpr int flog10_three_quarters_pow2(int e) {
    return static_cast<int>((std::int64_t{e} * 661971961083LL - 274743187321LL) >> 41);
}
constexpr int flog2pow10(int e) { return static_cast<int>((std::int64_t{e} * 913124641741LL) >> 38); }

// Round to odd of the product's high bits, keeping two extra bits.
std::uint32_t rop(std::uint64_t g, std::uint64_t cp) {
    auto x1 = static_cast<std::uint64_t>((static_cast<unsigned __int128>(g) * cp) >> 64);
    std::uint64_t vbp = x1 >> 31;
    return static_cast<std::uint32_t>(vbp | (((x1 & 0xFFFFFFFFu) + 0xFFFFFFFFu) >> 32));
}

struct Decimal {
    std::uint32_t digits;
    int exponent;  // value = digits * 10^exponent
};

// The scale of the rounding interval of c * 2^q: g, the power of ten's
// multiplier, k its exponent, h the shift of the interval's bounds.
struct Scale {
    std::uint64_t g;
    int k;
    int h;
};

constexpr Scale scale_of(int q, int k) {
    return {g1_table[k - g1_k_min] + 1, k, q + flog2pow10(-k) + 33};
}

// The scales of the significands other than 2^23, by biased exponent: the
// cost of finding one falls to a load.
struct Scale_table {
    Scale by_exponent[255] = {};
    constexpr Scale_table() {
        for (int biased = 1; biased < 255; ++biased) {
            const int q = biased + q_min - 1;
            by_exponent[biased] = scale_of(q, flog10pow2(q));
        }
    }
};
constexpr Scale_table scales;

// The shortest decimal in the rounding interval of c * 2^q, a normal value
// of biased exponent q - q_min + 1.
Decimal to_decimal(int biased, std::uint32_t c) {
    std::uint32_t out = c & 1;
    std::uint64_t cb = std::uint64_t{c} << 2;
    std::uint64_t cbr = cb + 2;
    std::uint64_t cbl;
    Scale scale;
    if (c != c_min) {
        cbl = cb - 2;
        scale = scales.by_exponent[biased];
    } else {
        const int q = biased + q_min - 1;
        cbl = cb - 1;
        scale = scale_of(q, flog10_three_quarters_pow2(q));
    }
    const int k = scale.k;
    const int h = scale.h;
    const std::uint64_t g = scale.g;
    std::uint32_t vb = rop(g, cb << h);
    std::uint32_t vbl = rop(g, cbl << h);
    std::uint32_t vbr = rop(g, cbr << h);
    std::uint32_t s = vb >> 2;
    if (s >= 100) {
        std::uint32_t sp10 = 10 * static_cast<std::uint32_t>((s * 1717986919ULL) >> 34);
        std::uint32_t tp10 = sp10 + 10;
        bool upin = vbl + out <= sp10 << 2;
        bool wpin = (tp10 << 2) + out <= vbr;
        if (upin != wpin) return {upin ? sp10 : tp10, k};
    }
    std::uint32_t t = s + 1;
    bool uin = vbl + out <= s << 2;
    bool win = (t << 2) + out <= vbr;
    if (uin != win) return {uin ? s : t, k};
    auto cmp = static_cast<std::int64_t>(vb) - static_cast<std::int64_t>((s + t) << 1);
    return {cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k};
}

// Lays out nine * 10^(x - 8), nine being nine digits (10^8 <= nine <
// 10^9), in %g style: the first digit apart and the other eight as the
// bytes of one word, so that each layout is a few whole-word stores; the
// trailing zeros fall out of the word's leading zero bits.
char* write_nine(char* out, std::uint32_t nine, int x) {
    const std::uint32_t first = nine / 100000000;
    const std::uint64_t rest = eight_digits(nine - first * 100000000);
    // Significant digits: the first, and those of `rest` up to its last nonzero.
    const int kept = rest ? 9 - (__builtin_clzll(rest) >> 3) : 1;
    const std::uint64_t text = rest + ascii_zeros;
    const char lead = static_cast<char>('0' + first);
    if (static_cast<unsigned>(x + 4) >= 10) {  // d.ddde+XX: x below -4 or at least 6
        out[0] = lead;
        out[1] = '.';
        store8(out + 2, text);
        out += kept > 1 ? kept + 1 : 1;
        const auto e = static_cast<unsigned>(x < 0 ? -x : x);  // below 100 for floats
        const char tail[4] = {'e', x < 0 ? '-' : '+', digit_pairs[2 * e], digit_pairs[2 * e + 1]};
        std::memcpy(out, tail, 4);
        return out + 4;
    }
    if (x < 0) {  // 0.000ddd
        std::memcpy(out, "0.000000", 8);
        out += 1 - x;
        out[0] = lead;
        store8(out + 1, text);
        return out + kept;
    }
    out[0] = lead;
    store8(out + 1, text);
    if (kept <= x + 1) return out + x + 1;  // a whole number: its zeros are in `text`
    // ddd.ddd: the fraction stored again one place on, past the point.
    store8(out + x + 2, text >> (8 * x));
    out[x + 1] = '.';
    return out + kept + 1;
}

}  // namespace

char* format_float(char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint32_t fraction = bits & (c_min - 1);
    int biased = static_cast<int>((bits >> 23) & 0xFF);
    if (biased == 0) {
        // Zero, and subnormals, which carry too few bits for the
        // one-digit-shorter test to find the shortest text: rare enough to
        // take the standard library's road.
        return std::to_chars(out, out + float_text_room, value, std::chars_format::general).ptr;
    }
    if (bits >> 31) *out++ = '-';
    int mq = -q_min + 1 - biased;
    std::uint32_t c = c_min | fraction;
    if (0 < mq && mq < 24) {  // a whole number below 2^24 is its own shortest text
        std::uint32_t whole = c >> mq;
        if (whole << mq == c) {
            const int n = digit_count(whole);
            return write_nine(out, whole * powers_of_ten[9 - n], n - 1);
        }
    }
    // The digits of a normal float's decimal lie in [2^23, 10 * 2^24]:
    // seven to nine of them.
    const Decimal d = to_decimal(biased, c);
    std::uint32_t nine = d.digits;
    int x = d.exponent + 8;
    if (nine < 10000000) {
        nine *= 10;
        --x;
    }
    if (nine < 100000000) {
        nine *= 10;
        --x;
    }
    return write_nine(out, nine, x);
}

}  // namespace velkin::detail
