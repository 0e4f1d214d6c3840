// Field access and special patterns of the software double (kvr_double.h).
#ifndef KVR_CORE_KVR_DOUBLE_BITS_H
#define KVR_CORE_KVR_DOUBLE_BITS_H

#include <cstdint>

namespace kvr_double_bits {

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kImplicitBit = 0x0010000000000000ull; // 2^52
constexpr int32_t kMaxExponent = 2046;                   // largest finite E
constexpr uint64_t kInfinity = 0x7FF0000000000000ull;
constexpr uint64_t kNotANumber = 0x7FF0000000000001ull; // the library's own NaN: F = 1

constexpr uint64_t kOne = 0x3FF0000000000000ull; // 1.0
constexpr uint64_t kTwo = 0x4000000000000000ull; // 2.0

inline uint64_t signOf(uint64_t a) { return a & kSignBit; }
inline int32_t exponentOf(uint64_t a) { return static_cast<int32_t>((a >> 52) & 0x7FF); }
inline uint64_t fractionOf(uint64_t a) { return a & kFractionMask; }
// The implicit bit is added even for E = 0: there are no subnormals.
inline uint64_t significandOf(uint64_t a) { return fractionOf(a) | kImplicitBit; }

inline bool isZero(uint64_t a) { return (a & ~kSignBit) == 0; }
inline bool isInfinite(uint64_t a) { return (a & ~kSignBit) == kInfinity; }
inline bool isNotANumber(uint64_t a) { return exponentOf(a) == 2047 && fractionOf(a) != 0; }

inline uint64_t infinity(uint64_t sign) { return sign | kInfinity; }
inline uint64_t notANumber(uint64_t sign) { return sign | kNotANumber; }

inline uint64_t pack(uint64_t sign, int32_t exponent, uint64_t fraction) {
    return sign | (static_cast<uint64_t>(exponent) << 52) | (fraction & kFractionMask);
}

// Position of the highest set bit; x must be non-zero.
inline int32_t leadingBit(uint64_t x) { return 63 - __builtin_clzll(x); }

} // namespace kvr_double_bits

#endif // KVR_CORE_KVR_DOUBLE_BITS_H
