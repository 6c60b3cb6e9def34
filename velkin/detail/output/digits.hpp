// Decimal digits written a word at a time, for the number writers.
// Internal: not part of the API.
#pragma once

#include <cstdint>
#include <cstring>

namespace velkin::detail {

inline constexpr std::uint32_t powers_of_ten[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of v (1 for 0).
inline int digit_count(std::uint32_t v) {
    int bits = 32 - __builtin_clz(v | 1);
    int guess = (bits * 1233) >> 12;  // floor(log10(2^bits)), one short at most
    return guess + (v >= powers_of_ten[guess]);
}

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight digits of v < 10^8, most significant first, byte i of the
// result (bits 8i to 8i + 7) holding digit i as a value 0-9: the halves,
// then the pairs of each, then the digits of each pair, all lanes at once.
inline std::uint64_t eight_digits(std::uint32_t v) {
    const std::uint32_t high = v / 10000;
    const std::uint64_t halves = high | (std::uint64_t{v - high * 10000} << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    return tens | ((pairs - tens * 10) << 8);
}

// The digits of eight_digits as text.
inline constexpr std::uint64_t ascii_zeros = 0x3030303030303030ULL;

// Stores the eight bytes of a word of digits, byte i (bits 8i to 8i + 7) at out + i.
inline void store8(char* out, std::uint64_t bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);
#endif
    std::memcpy(out, &bytes, 8);
}

}  // namespace velkin::detail
