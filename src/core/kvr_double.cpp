// Software double: conversions, the four operations, comparison and scaling.
#include "kelvor/kvr_double.h"

#include "core/kvr_double_bits.h"

using namespace kvr_double_bits;

namespace {

// Exact for up to 53 significant bits; below that the low bits are dropped.
uint64_t fromMagnitude(uint64_t sign, uint64_t magnitude) {
    if (magnitude == 0) return 0;
    const int32_t p = leadingBit(magnitude);
    const uint64_t fraction = p > 52 ? magnitude >> (p - 52) : magnitude << (52 - p);
    return pack(sign, p + 1023, fraction);
}

// |value| truncated toward zero, as an unsigned 64-bit integer.
uint64_t truncatedMagnitude(uint64_t value) {
    const int32_t e = exponentOf(value);
    const uint64_t m = significandOf(value);
    if (e >= 1075) {
        // Only the 64-bit conversions reach here in range; a shift past the
        // word leaves nothing rather than undefined bits.
        const int32_t shift = e - 1075;
        return shift >= 64 ? 0 : m << shift;
    }
    int32_t shift = 1075 - e;
    if (shift >= 64) shift = 63; // leaves 0: every such value is below 1
    return m >> shift;
}

uint64_t subSameSign(uint64_t a, uint64_t b);

// a + b with equal signs.
uint64_t addSameSign(uint64_t a, uint64_t b) {
    const uint64_t sign = signOf(a);
    // An infinity wins over a not-a-number.
    if (isInfinite(a) || isInfinite(b)) return infinity(sign);
    if (isNotANumber(a) || isNotANumber(b)) return notANumber(sign);
    if (isZero(a)) return b;
    if (isZero(b)) return a;

    uint64_t small = a, big = b;
    if (exponentOf(a) > exponentOf(b) || (exponentOf(a) == exponentOf(b) && significandOf(a) > significandOf(b))) {
        small = b;
        big = a;
    }
    int32_t exponent = exponentOf(big);
    int32_t d = exponent - exponentOf(small);
    if (d > 63) d = 63;
    const uint64_t sum = (significandOf(small) >> d) + significandOf(big);
    if (sum < (kImplicitBit << 1)) return pack(sign, exponent, sum);

    // Carry into bit 53: one more exponent step, the dropped bit rounds half up.
    exponent += 1;
    if (exponent > kMaxExponent) return notANumber(sign);
    return pack(sign, exponent, (sum + 1) >> 1);
}

// a - b with equal signs.
uint64_t subSameSign(uint64_t a, uint64_t b) {
    const uint64_t signA = signOf(a);
    if (isInfinite(a) || (isNotANumber(a) && isInfinite(b))) return infinity(signA);
    if (isInfinite(b)) return infinity(signOf(b) ^ kSignBit); // a is finite here
    if (isNotANumber(a) || isNotANumber(b)) return notANumber(signA);
    if (isZero(a)) return b ^ kSignBit;
    if (isZero(b)) return a;

    const bool aIsBig =
        exponentOf(a) > exponentOf(b) || (exponentOf(a) == exponentOf(b) && significandOf(a) >= significandOf(b));
    const uint64_t big = aIsBig ? a : b;
    const uint64_t small = aIsBig ? b : a;
    const uint64_t sign = aIsBig ? signA : signA ^ kSignBit;

    // Work 11 bits up so that the smaller operand keeps 11 guard bits.
    const int32_t d = exponentOf(big) - exponentOf(small);
    uint64_t aligned = 0;
    if (d <= 11) {
        aligned = significandOf(small) << (11 - d);
    } else if (d < 74) {
        aligned = significandOf(small) >> (d - 11);
    }
    const uint64_t difference = (significandOf(big) << 11) - aligned;
    if (difference == 0) return 0; // exact cancellation is +0

    const int32_t p = leadingBit(difference);
    const int32_t exponent = exponentOf(big) + p - 63;
    if (exponent < 0) return 0;
    const uint64_t fraction = p >= 52 ? difference >> (p - 52) : difference << (52 - p);
    return pack(sign, exponent, fraction);
}

// Significand rounded to its top 32 bits: a value in [2^31, 2^32].
uint64_t rounded32(uint64_t significand) { return (significand + (1ull << 20)) >> 21; }

} // namespace

extern "C" {

uint64_t kvr_Int32ToDouble(int32_t value) {
    // The most negative value's magnitude 2^31 is representable in uint32.
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return fromMagnitude(value < 0 ? kSignBit : 0, magnitude);
}

int32_t kvr_DoubleToInt32(uint64_t value) {
    uint64_t magnitude = truncatedMagnitude(value);
    if (signOf(value)) magnitude = 0 - magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
}

uint64_t kvr_Uint32ToDouble(uint32_t value) { return fromMagnitude(0, value); }

uint32_t kvr_DoubleToUint32(uint64_t value) { return static_cast<uint32_t>(truncatedMagnitude(value)); }

uint64_t kvr_Int64ToDouble(int64_t value) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return fromMagnitude(value < 0 ? kSignBit : 0, magnitude);
}

int64_t kvr_DoubleToInt64(uint64_t value) {
    uint64_t magnitude = truncatedMagnitude(value);
    if (signOf(value)) magnitude = 0 - magnitude;
    return static_cast<int64_t>(magnitude);
}

uint64_t kvr_Uint64ToDouble(uint64_t value) { return fromMagnitude(0, value); }

uint64_t kvr_DoubleToUint64(uint64_t value) { return truncatedMagnitude(value); }

uint64_t kvr_F32ToDouble(int32_t value) {
    const uint64_t d = kvr_Int32ToDouble(value);
    if (d == 0) return 0;
    const int32_t exponent = exponentOf(d) - 15;
    if (exponent < 1) return 0;
    return pack(signOf(d), exponent, fractionOf(d));
}

int32_t kvr_DoubleToF32(uint64_t value) {
    // An exponent pushed to 2047 or beyond is outside the range; it wraps.
    const int32_t exponent = (exponentOf(value) + 15) & 0x7FF;
    return kvr_DoubleToInt32(pack(signOf(value), exponent, fractionOf(value)));
}

uint64_t kvr_Double_add(uint64_t a, uint64_t b) {
    if (signOf(a) != signOf(b)) return subSameSign(a, b ^ kSignBit);
    return addSameSign(a, b);
}

uint64_t kvr_Double_sub(uint64_t a, uint64_t b) {
    if (signOf(a) != signOf(b)) return addSameSign(a, b ^ kSignBit);
    return subSameSign(a, b);
}

uint64_t kvr_Double_mul(uint64_t a, uint64_t b) {
    const uint64_t sign = signOf(a) ^ signOf(b);
    if (isInfinite(a) || isInfinite(b)) return infinity(sign); // even against zero
    if (isNotANumber(a) || isNotANumber(b)) return notANumber(sign);
    if (isZero(a) || isZero(b)) return 0;

    const uint64_t product = rounded32(significandOf(a)) * rounded32(significandOf(b));
    int32_t exponent = exponentOf(a) + exponentOf(b);
    uint64_t fraction = 0;
    if (product == 0) {
        // Both rounded significands were 2^32: the product wrapped to 2^64.
        exponent -= 1021;
    } else if (product & kSignBit) {
        fraction = (product + 1024) >> 11;
        exponent -= 1022;
    } else {
        fraction = (product + 512) >> 10;
        exponent -= 1023;
        // A product just below 2^63 can round up to 2^53: renormalise the carry.
        if (fraction >= (kImplicitBit << 1)) {
            fraction = 0;
            exponent += 1;
        }
    }
    if (exponent < 1) return 0;
    if (exponent > kMaxExponent) return notANumber(sign);
    return pack(sign, exponent, fraction);
}

uint64_t kvr_Double_div(uint64_t a, uint64_t b) {
    const uint64_t sign = signOf(a) ^ signOf(b);
    if (isInfinite(a) || isInfinite(b)) return infinity(sign);
    if (isNotANumber(a) || isNotANumber(b)) return notANumber(sign);
    if (isZero(b)) return infinity(sign); // also 0 / 0
    if (isZero(a)) return 0;

    const uint64_t quotient = (significandOf(a) << 11) / rounded32(significandOf(b));
    int32_t exponent = exponentOf(a) - exponentOf(b);
    uint64_t fraction;
    if (quotient > 0xFFFFFFFFull) {
        fraction = quotient << 20;
        exponent += 1023;
    } else {
        fraction = quotient << 21;
        exponent += 1022;
    }
    if (exponent < 0) return 0;
    if (exponent > kMaxExponent) return notANumber(sign);
    return pack(sign, exponent, fraction);
}

int32_t kvr_Double_isLessThan(uint64_t a, uint64_t b) {
    const bool negativeA = signOf(a) != 0;
    const bool negativeB = signOf(b) != 0;
    if (negativeA != negativeB) return negativeA ? 1 : 0; // so -0 < +0
    const int32_t ea = exponentOf(a), eb = exponentOf(b);
    const uint64_t ma = significandOf(a), mb = significandOf(b);
    if (!negativeA) return (ea < eb || (ea == eb && ma < mb)) ? 1 : 0;
    return (ea > eb || (ea == eb && ma > mb)) ? 1 : 0;
}

uint64_t kvr_Double_mul2(uint64_t a, int32_t k) {
    if (isZero(a)) return 0;
    const int64_t exponent = static_cast<int64_t>(exponentOf(a)) + k;
    if (exponent > kMaxExponent) return notANumber(signOf(a));
    if (exponent < 1) return 0;
    return pack(signOf(a), static_cast<int32_t>(exponent), fractionOf(a));
}

} // extern "C"
