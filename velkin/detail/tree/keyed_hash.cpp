/*
 * Takes the input as little-endian eight-byte words, mixes each into a four-word state seeded from
 * the key, and folds that state into one word after three closing rounds. The key lasts as long as
 * the process, so hashes can be compared within one run but mean nothing in another.
 */
#include "velkin/detail/tree/keyed_hash.hpp"

#include <cstring>
#include <random>

namespace velkin::detail {

namespace {
struct Key {
    std::uint64_t k0, k1;
};

Key draw_key() {
    std::random_device random;
    auto word = [&] { return (std::uint64_t{random()} << 32) ^ random(); };
    return {word(), word()};
}

const Key& process_key() {
    // Initialised once, even when several threads ask for the key at the same time.
    static const Key key = draw_key();
    return key;
}

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip_state {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le64(const char* p) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    m = __builtin_bswap64(m);
#endif
    return m;
}
}  // namespace

std::uint64_t keyed_hash(std::string_view bytes) {
    const Key& key = process_key();
    Sip_state s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) s.absorb(load_le64(p));
    // The length's low byte sits above the at most seven bytes left over, so "a" and "a" followed
    // by a zero byte give different words: their top bytes are 1 and 2.
    std::uint64_t last = std::uint64_t{bytes.size() & 0xFF} << 56;
    for (std::size_t i = 0; i < left; ++i)
        last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    s.absorb(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace velkin::detail
