// Software double: square root, cosine, sine, exponential, logarithm and power,
// built only from the basic operations of kvr_double.cpp.
//
// Powers and factorials of the series start at their first term (x^2, a^1 and
// 1!) rather than at 1: a product with 1.0 would round the other factor's
// significand to 32 bits.
#include "kelvor/kvr_double.h"

#include "core/kvr_double_bits.h"

using namespace kvr_double_bits;

namespace {

constexpr uint64_t kPi = 0x400921FB54442D18ull;       // 3.141592653589793
constexpr uint64_t kE = 0x4005BF0A8B145769ull;        // 2.718281828459045
constexpr uint64_t kExpUpper = 0x4086300000000000ull; // 710: above it the result overflows
constexpr uint64_t kExpLower = 0xC086200000000000ull; // -708: below it the result is 0
constexpr uint64_t kNegativeInfinity = 0xFFF0000000000000ull;

inline uint64_t negate(uint64_t a) { return a ^ kSignBit; }
inline bool isAbove(uint64_t a, uint64_t b) { return kvr_Double_isLessThan(b, a) != 0; }
inline bool isBelow(uint64_t a, uint64_t b) { return kvr_Double_isLessThan(a, b) != 0; }

// Brings x into [0, 2pi]: coarse steps of pi * 2^30, 2^20, 2^10 first, so that a
// large argument needs a few hundred subtractions rather than millions.
uint64_t reduceToTwoPi(uint64_t x) {
    const uint64_t limit = kvr_Double_mul2(kPi, 40);
    if (isBelow(x, negate(limit)) || isAbove(x, limit)) x = 0;
    const int32_t stepScales[3] = {30, 20, 10};
    for (int32_t scale : stepScales) {
        const uint64_t step = kvr_Double_mul2(kPi, scale);
        while (isBelow(x, negate(step))) x = kvr_Double_add(x, step);
        while (isAbove(x, step)) x = kvr_Double_sub(x, step);
    }
    const uint64_t twoPi = kvr_Double_mul2(kPi, 1);
    while (isBelow(x, 0)) x = kvr_Double_add(x, twoPi);
    while (isAbove(x, twoPi)) x = kvr_Double_sub(x, twoPi);
    return x;
}

// 1 - x^2/2! + x^4/4! - ... + x^12/12!, for x in [0, pi/2].
uint64_t cosineSeries(uint64_t x) {
    const uint64_t square = kvr_Double_mul(x, x);
    uint64_t power = square;
    uint64_t factorial = kTwo;
    uint64_t sum = kOne;
    for (int32_t k = 1; k <= 6; ++k) {
        if (k > 1) {
            power = kvr_Double_mul(power, square);
            factorial = kvr_Double_mul(factorial, kvr_Int32ToDouble(2 * k - 1));
            factorial = kvr_Double_mul(factorial, kvr_Int32ToDouble(2 * k));
        }
        const uint64_t term = kvr_Double_div(power, factorial);
        sum = (k & 1) ? kvr_Double_sub(sum, term) : kvr_Double_add(sum, term);
    }
    return sum;
}

} // namespace

extern "C" {

uint64_t kvr_Double_sqrt(uint64_t a) {
    // Negative numbers and -0: the infinity with a's sign (-infinity).
    if (isBelow(a, 0)) return infinity(signOf(a));
    if (a == 0) return 0;

    // Start from a's fraction with the unbiased exponent halved (arithmetic shift).
    const int32_t halfExponent = (exponentOf(a) - 1023) >> 1;
    uint64_t x = pack(0, halfExponent + 1023, fractionOf(a));
    for (int32_t round = 0; round < 16; ++round) {
        const uint64_t next = kvr_Double_add(kvr_Double_mul2(x, -1), kvr_Double_div(a, kvr_Double_mul(kTwo, x)));
        if (next == x) return x;
        x = next;
    }
    return x;
}

uint64_t kvr_Double_cos(uint64_t a) {
    const uint64_t x = reduceToTwoPi(a);
    const uint64_t halfPi = kvr_Double_mul2(kPi, -1);
    const uint64_t threeHalfPi = kvr_Double_add(kPi, halfPi); // exact: 0x4012D97C7F3321D2
    const uint64_t twoPi = kvr_Double_mul2(kPi, 1);

    // Fold into [0, pi/2] and remember the sign of the quadrant.
    if (isAbove(x, threeHalfPi)) return cosineSeries(kvr_Double_sub(twoPi, x));
    if (isAbove(x, kPi)) return negate(cosineSeries(kvr_Double_sub(x, kPi)));
    if (isAbove(x, halfPi)) return negate(cosineSeries(kvr_Double_sub(kPi, x)));
    return cosineSeries(x);
}

uint64_t kvr_Double_sin(uint64_t a) { return kvr_Double_cos(kvr_Double_sub(a, kvr_Double_mul2(kPi, -1))); }

uint64_t kvr_Double_exp(uint64_t a) {
    if (isAbove(a, kExpUpper)) return kNotANumber; // overflow, unsigned
    if (isBelow(a, kExpLower)) return 0;

    // Whole steps of e until a lies in [0, 1].
    uint64_t r = kOne;
    while (isAbove(a, kOne)) {
        r = kvr_Double_mul(r, kE);
        a = kvr_Double_sub(a, kOne);
    }
    while (isBelow(a, 0)) {
        r = kvr_Double_div(r, kE);
        a = kvr_Double_add(a, kOne);
    }

    // 1 + a + a^2/2! + ... + a^7/7!, summed left to right.
    uint64_t sum = kvr_Double_add(kOne, a);
    uint64_t power = a;
    uint64_t factorial = kOne;
    for (int32_t k = 2; k <= 7; ++k) {
        power = kvr_Double_mul(power, a);
        factorial = kvr_Double_mul(factorial, kvr_Int32ToDouble(k));
        sum = kvr_Double_add(sum, kvr_Double_div(power, factorial));
    }
    return kvr_Double_mul(r, sum);
}

uint64_t kvr_Double_log(uint64_t a) {
    // Operands the reduction loops would never finish on.
    if (isNotANumber(a)) return signOf(a) | kNotANumber;
    if (isZero(a)) return kNegativeInfinity;    // log(+-0) = -infinity
    if (signOf(a)) return notANumber(kSignBit); // negative numbers and -infinity
    if (a == kInfinity) return kInfinity;       // dividing by e keeps it infinite

    // Initial guess: count the factors of e, starting one above.
    uint64_t x = a;
    uint64_t y = kOne;
    while (isAbove(x, kE)) {
        y = kvr_Double_add(y, kOne);
        x = kvr_Double_div(x, kE);
    }
    while (isBelow(x, kOne)) {
        y = kvr_Double_sub(y, kOne);
        x = kvr_Double_mul(x, kE);
    }
    // Newton on exp(y) = a.
    for (int32_t step = 0; step < 8; ++step) {
        y = kvr_Double_add(kvr_Double_sub(y, kOne), kvr_Double_div(a, kvr_Double_exp(y)));
    }
    return y;
}

uint64_t kvr_Double_pow(uint64_t x, uint64_t y) {
    if (x == 0) return 0; // only the all-zero pattern: -0 goes through log
    return kvr_Double_exp(kvr_Double_mul(y, kvr_Double_log(x)));
}

} // extern "C"
