// Software double arithmetic: stated examples, the fault decisions, and
// cross-checks against the hardware where the software result must be exact.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "kelvor/kvr_double.h"

namespace {

// Passes doubles to the library as 64-bit patterns and compares patterns, not values, wherever the
// result is exact; D and V convert between the two without changing a bit. Comparing patterns
// tells +0 from -0 and makes NaN results testable, since a NaN never equals itself as a double.
// Fixed examples pin down the special operands, random operands are kept to ranges where the
// hardware gives the same answer, and the approximate functions are checked within a tolerance.
uint64_t D(double v) { return std::bit_cast<uint64_t>(v); }
double V(uint64_t p) { return std::bit_cast<double>(p); }

constexpr uint64_t kPosZero = 0x0000000000000000ull;
constexpr uint64_t kNegZero = 0x8000000000000000ull;
constexpr uint64_t kPosInf = 0x7FF0000000000000ull;
constexpr uint64_t kNegInf = 0xFFF0000000000000ull;
// The NaN patterns have the lowest fraction bit set and no other, so a result must be exactly
// these bits: the quiet NaN 0x7FF8000000000000 would not match. The sign counts as well, and
// overflow of a negative result is expected as kNegNaN.
constexpr uint64_t kNaN = 0x7FF0000000000001ull;
constexpr uint64_t kNegNaN = 0xFFF0000000000001ull;

TEST(DoubleConversion, StatedExamples) {
    EXPECT_EQ(kvr_Int32ToDouble(-1), 0xBFF0000000000000ull);
    EXPECT_EQ(kvr_Int32ToDouble(0), kPosZero);
    EXPECT_EQ(kvr_Int32ToDouble(INT32_MIN), D(-2147483648.0));
    EXPECT_EQ(kvr_DoubleToInt32(D(-2.75)), -2);
    EXPECT_EQ(kvr_DoubleToInt32(D(0.5)), 0);
    EXPECT_EQ(kvr_DoubleToInt32(kPosZero), 0);
    EXPECT_EQ(kvr_F32ToDouble(32768), D(1.0));
    EXPECT_EQ(kvr_F32ToDouble(-16384), D(-0.5));
    EXPECT_EQ(kvr_F32ToDouble(0), kPosZero);
    EXPECT_EQ(kvr_DoubleToF32(D(0.5)), 16384);
    // F32 values count in units of 1/32768: -1.25 * 32768 = -40960.
    EXPECT_EQ(kvr_DoubleToF32(D(-1.25)), -40960);
    EXPECT_EQ(kvr_DoubleToUint32(D(-7.9)), 7u); // magnitude, sign ignored
    EXPECT_EQ(kvr_DoubleToUint64(D(18446744073709549568.0)), 18446744073709549568ull);
    EXPECT_EQ(kvr_DoubleToInt64(D(-0x1p63)), INT64_MIN);
    EXPECT_EQ(kvr_DoubleToInt64(D(-123456789012.75)), -123456789012ll);
}

TEST(DoubleConversion, IntegersMatchHardwareWhereExact) {
    std::mt19937_64 gen(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t r = gen();
        const int32_t i32 = static_cast<int32_t>(r);
        const uint32_t u32 = static_cast<uint32_t>(r >> 32);
        // Every 32-bit integer fits in the 53-bit significand, so the hardware conversion is exact
        // and rounding plays no part.
        ASSERT_EQ(kvr_Int32ToDouble(i32), D(static_cast<double>(i32)));
        ASSERT_EQ(kvr_Uint32ToDouble(u32), D(static_cast<double>(u32)));
        ASSERT_EQ(kvr_DoubleToInt32(kvr_Int32ToDouble(i32)), i32);
        ASSERT_EQ(kvr_DoubleToUint32(kvr_Uint32ToDouble(u32)), u32);

        // 64-bit: the significand is truncated, so clear the bits below the top 53 first.
        const uint64_t u64 = r >> (r & 31);
        // p is the position of the highest set bit; the | 1 keeps the argument nonzero, as
        // __builtin_clzll(0) is undefined. With p = 60 the next line clears the low 8 bits and
        // leaves the 53 bits a significand can hold.
        const int p = 63 - __builtin_clzll(u64 | 1);
        const uint64_t kept = p > 52 ? (u64 >> (p - 52)) << (p - 52) : u64;
        ASSERT_EQ(kvr_Uint64ToDouble(u64), D(static_cast<double>(kept)));
        ASSERT_EQ(kvr_DoubleToUint64(kvr_Uint64ToDouble(u64)), kept);
        // Halving brings the magnitude below 2^63, so it fits int64_t with either sign.
        const int64_t s64 = static_cast<int64_t>(kept >> 1) * ((r & 1) ? -1 : 1);
        const uint64_t sMag = static_cast<uint64_t>(s64 < 0 ? -s64 : s64);
        const int ps = 63 - __builtin_clzll(sMag | 1);
        const uint64_t sKept = ps > 52 ? (sMag >> (ps - 52)) << (ps - 52) : sMag;
        const double sExpected = (s64 < 0 ? -1.0 : 1.0) * static_cast<double>(sKept);
        ASSERT_EQ(kvr_Int64ToDouble(s64), D(sExpected));
        ASSERT_EQ(kvr_DoubleToInt64(D(sExpected)), static_cast<int64_t>(sExpected));

        // Truncation toward zero of an arbitrary finite double in int32 range.
        const double x = static_cast<double>(i32) / 1024.0;
        ASSERT_EQ(kvr_DoubleToInt32(D(x)), static_cast<int32_t>(x)) << x;
    }
    // The loop cannot reach INT64_MIN, because its magnitudes stay below 2^63.
    EXPECT_EQ(kvr_Int64ToDouble(INT64_MIN), D(-9223372036854775808.0));
}

struct BinaryCase {
    const char *name;
    uint64_t (*op)(uint64_t, uint64_t);
    uint64_t a, b, expected;
};

TEST(DoubleArithmetic, StatedExamplesAndSpecialOperands) {
    // Many of these results differ from IEEE 754, so they are written out rather than computed:
    // overflow gives a NaN pattern instead of an infinity, 0/0 and 1/inf give +inf, inf*0 gives
    // inf, and a zero product or quotient is +0 even with a negative operand. A NaN first operand
    // does not win over an infinite second one: nan-inf is expected as +inf.
    const BinaryCase cases[] = {
        {"1+1 carries", kvr_Double_add, D(1.0), D(1.0), D(2.0)},
        {"1-1 is +0", kvr_Double_sub, D(1.0), D(1.0), kPosZero},
        {"-1+1 is +0", kvr_Double_add, D(-1.0), D(1.0), kPosZero},
        {"1-2", kvr_Double_sub, D(1.0), D(2.0), D(-1.0)},
        {"-3-(-5)", kvr_Double_sub, D(-3.0), D(-5.0), D(2.0)},
        {"1-inf", kvr_Double_sub, D(1.0), kPosInf, kNegInf},
        {"1+-inf", kvr_Double_add, D(1.0), kNegInf, kNegInf},
        {"inf-inf keeps a", kvr_Double_sub, kPosInf, kPosInf, kPosInf},
        {"nan-inf", kvr_Double_sub, kNaN, kPosInf, kPosInf},
        {"nan+1", kvr_Double_add, 0x7FF8000000000000ull, D(1.0), kNaN},
        {"-1-nan", kvr_Double_sub, D(-1.0), kNegNaN, kNegNaN},
        {"0-b flips b", kvr_Double_sub, kPosZero, D(3.0), D(-3.0)},
        {"-0+-0 returns b", kvr_Double_add, kNegZero, kNegZero, kNegZero},
        {"a-0", kvr_Double_sub, D(-4.0), kNegZero, D(-4.0)},
        {"max+max overflows", kvr_Double_add, D(1.7976931348623157e308), D(1.7976931348623157e308), kNaN},
        {"inf*0", kvr_Double_mul, kPosInf, kPosZero, kPosInf},
        {"-inf*-0", kvr_Double_mul, kNegInf, kNegZero, kPosInf},
        {"nan*0", kvr_Double_mul, kNaN, kPosZero, kNaN},
        {"-2*0 is +0", kvr_Double_mul, D(-2.0), kPosZero, kPosZero},
        {"-3*5", kvr_Double_mul, D(-3.0), D(5.0), D(-15.0)},
        {"mul overflow", kvr_Double_mul, D(-1e300), D(1e300), kNegNaN},
        {"mul underflow", kvr_Double_mul, D(1e-300), D(1e-300), kPosZero},
        {"1/0", kvr_Double_div, D(1.0), kPosZero, kPosInf},
        {"0/0", kvr_Double_div, kPosZero, kPosZero, kPosInf},
        {"-1/0", kvr_Double_div, D(-1.0), kPosZero, kNegInf},
        {"1/inf", kvr_Double_div, D(1.0), kPosInf, kPosInf},
        {"nan/0", kvr_Double_div, kNaN, kPosZero, kNaN},
        {"0/5", kvr_Double_div, kNegZero, D(5.0), kPosZero},
        {"6/3", kvr_Double_div, D(6.0), D(3.0), D(2.0)},
        {"-1/-8", kvr_Double_div, D(-1.0), D(-8.0), D(0.125)},
        {"div overflow", kvr_Double_div, D(1e300), D(1e-300), kNaN},
        {"div underflow", kvr_Double_div, D(1e-300), D(1e300), kPosZero},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.op(c.a, c.b), c.expected) << c.name;
    }
}

// The truncating alignment: the bits shifted out of the smaller operand are lost.
TEST(DoubleArithmetic, AdditionTruncatesAndRoundsTheCarryHalfUp) {
    // Adding 1 to the pattern of a positive double moves to the next larger one. The step depends
    // on the exponent: 2^-52 from 1.0, 2^-51 upward from 2.0, but only 2^-52 downward from 2.0.
    const uint64_t oneUlp = D(1.0) + 1; // 1 + 2^-52
    // 2^-53 is shifted out entirely: 1 + 2^-53 stays 1 (hardware rounds to even, also 1).
    EXPECT_EQ(kvr_Double_add(D(1.0), D(0x1p-53)), D(1.0));
    // 1.75 * 2^-52 truncates to 2^-52 where the hardware would round to 2 ulps.
    EXPECT_EQ(kvr_Double_add(D(1.0), D(0x1.cp-52)), oneUlp);
    // Carry with an odd sum: (1+2^-52) + 1 = 2 + 2^-52 needs rounding; half goes up to 2 + 2^-51.
    EXPECT_EQ(kvr_Double_add(oneUlp, D(1.0)), D(2.0) + 1);
    // Subtraction keeps 11 guard bits: 2 - 2^-60 stays below 2 after truncation.
    EXPECT_EQ(kvr_Double_sub(D(2.0), D(0x1p-60)), D(2.0) - 1);
}

TEST(DoubleArithmetic, ExactResultsMatchHardware) {
    std::mt19937_64 gen(11);
    for (int i = 0; i < 20000; ++i) {
        // Integers below 2^25 scaled by nearby powers of two: sums, differences
        // and products are exact, and the 32-bit rounding of mul loses nothing.
        const int64_t ia = static_cast<int64_t>(gen() % (1u << 26)) - (1 << 25);
        const int64_t ib = static_cast<int64_t>(gen() % (1u << 26)) - (1 << 25);
        const int sa = static_cast<int>(gen() % 41) - 20;
        // sb stays within 4 of sa, so the operands overlap and their sum fits easily in the
        // significand; with exponents far apart the alignment would drop bits and the hardware
        // result could differ.
        const int sb = static_cast<int>(gen() % 9) - 4 + sa;
        const double a = std::ldexp(static_cast<double>(ia), sa);
        const double b = std::ldexp(static_cast<double>(ib), sb);
        ASSERT_EQ(kvr_Double_add(D(a), D(b)), D(a + b + 0.0)) << a << " + " << b;
        ASSERT_EQ(kvr_Double_sub(D(a), D(b)), D(a - b + 0.0)) << a << " - " << b;
        // Adding 0.0 turns the hardware's -0 into +0: -3 * 0 is -0 in IEEE arithmetic, but the
        // library returns +0 for a zero product.
        ASSERT_EQ(kvr_Double_mul(D(a), D(b)), D(a * b + 0.0)) << a << " * " << b;
        if (ia != 0 && ib != 0) {
            // Exact quotient: (a * b) / b.
            ASSERT_EQ(kvr_Double_div(D(a * b), D(b)), D(a)) << a * b << " / " << b;
        }
        // Neither operand can be -0, as both are scaled from integers, so the library's ordering
        // of -0 below +0 does not disturb the comparison.
        ASSERT_EQ(kvr_Double_isLessThan(D(a), D(b)), a < b ? 1 : 0) << a << " < " << b;
    }
}

TEST(DoubleArithmetic, MultiplicationRoundsSignificandsTo32Bits) {
    // 1 + 2^-52 rounds to 1 before the product.
    EXPECT_EQ(kvr_Double_mul(D(1.0) + 1, D(3.0)), D(3.0));
    // Both significands round up to 2^32: the 64-bit product wraps to 0.
    const uint64_t nearTwo = D(2.0) - 1; // 2 - 2^-52
    // (2^53 - 1) / 2^21 rounds up to 2^32, and 2^32 * 2^32 = 2^64 leaves 0 in 64 bits. The
    // expected 4.0 is the square of the rounded operands; the exact square is near 4 - 2^-50,
    // which a double could represent.
    EXPECT_EQ(kvr_Double_mul(nearTwo, nearTwo), D(4.0));
}

TEST(DoubleArithmetic, MultiplicationCarryIntoNewExponent) {
    // Rounded significands 3042268490 * 3031741632 = 2^63 - 128: bit 63 clear,
    // and the rounding carries the result up to 2^53, which must become 2.0.
    const uint64_t a = (1023ull << 52) | ((3042268490ull << 21) & 0xFFFFFFFFFFFFFull);
    // The mask clears bit 52, where the shift puts the leading 1 of the significand, since the
    // format leaves that bit implicit. With biased exponent 1023 the operands are about 1.4167 and
    // 1.4118, and their exact product is 2 - 2^-55, nearer to 2.0 than to the double before it.
    const uint64_t b = (1023ull << 52) | ((3031741632ull << 21) & 0xFFFFFFFFFFFFFull);
    EXPECT_EQ(kvr_Double_mul(a, b), D(2.0));
    EXPECT_EQ(kvr_Double_mul(a | kNegZero, b), D(-2.0));
    // The carry can take the exponent past the largest finite one.
    const uint64_t bigA = a + (1000ull << 52), bigB = b + (23ull << 52);
    // Biased exponents 2023 and 1046 give 2023 + 1046 - 1023 = 2046, the largest finite one, so it
    // is the carry alone that makes the product overflow.
    EXPECT_EQ(kvr_Double_mul(bigA, bigB), kNaN);
}

TEST(DoubleArithmetic, ComparisonAndScaling) {
    EXPECT_EQ(kvr_Double_isLessThan(kNegZero, kPosZero), 1);
    EXPECT_EQ(kvr_Double_isLessThan(kPosZero, kNegZero), 0);
    EXPECT_EQ(kvr_Double_isLessThan(D(-2.0), D(-1.0)), 1);
    EXPECT_EQ(kvr_Double_isLessThan(D(-1.0), D(-1.0)), 0);
    EXPECT_EQ(kvr_Double_isLessThan(D(1e308), kNaN), 1); // patterns compare by their bits

    EXPECT_EQ(kvr_Double_mul2(D(1.0), 3), D(8.0));
    EXPECT_EQ(kvr_Double_mul2(D(-3.0), -2), D(-0.75));
    EXPECT_EQ(kvr_Double_mul2(kPosZero, 3), kPosZero);
    EXPECT_EQ(kvr_Double_mul2(kNegZero, 3), kPosZero);
    EXPECT_EQ(kvr_Double_mul2(D(1.0), 2000), kNaN);
    EXPECT_EQ(kvr_Double_mul2(D(-1.0), 2000), kNegNaN);
    // The biased exponent 1023 - 1023 = 0 would mean a subnormal; the library returns +0 instead.
    EXPECT_EQ(kvr_Double_mul2(D(1.0), -1023), kPosZero);
    EXPECT_EQ(kvr_Double_mul2(D(1.0), INT32_MIN), kPosZero);
    // 1023 + INT32_MAX does not fit in int32_t. A wrapped sum would turn negative and pass for
    // underflow, giving 0 instead of NaN.
    EXPECT_EQ(kvr_Double_mul2(D(1.0), INT32_MAX), kNaN);
}

TEST(DoubleFunctions, StatedExamples) {
    EXPECT_EQ(kvr_Double_sqrt(D(4.0)), D(2.0));
    EXPECT_EQ(kvr_Double_sqrt(D(-4.0)), kNegInf);
    EXPECT_EQ(kvr_Double_sqrt(kNegZero), kNegInf); // -0 counts as below 0
    EXPECT_EQ(kvr_Double_sqrt(kPosZero), kPosZero);
    EXPECT_EQ(kvr_Double_exp(D(711.0)), kNaN);
    // e^-709 is about 1.2e-308, below the smallest normal double (about 2.2e-308), and is expected
    // as 0.
    EXPECT_EQ(kvr_Double_exp(D(-709.0)), kPosZero);
    EXPECT_EQ(kvr_Double_pow(kPosZero, D(2.5)), kPosZero);
    EXPECT_EQ(kvr_Double_cos(kPosZero), D(1.0));
    EXPECT_EQ(kvr_Double_sin(0x3FF921FB54442D18ull), D(1.0)); // sin(pi/2) = cos(0)
    // Beyond pi * 2^40 the argument is replaced by 0.
    EXPECT_EQ(kvr_Double_cos(D(1e13)), D(1.0));
    EXPECT_EQ(kvr_Double_cos(D(-1e13)), D(1.0));
}

// Not correctly rounded, but each function must land near the true value.
TEST(DoubleFunctions, CloseToTheTrueValues) {
    struct Case {
        const char *name;
        uint64_t (*f)(uint64_t);
        double x, expected, tolerance;
    };
    // Tolerances are absolute, so they follow the size of the result: 1e141 on 1e150 and 1e-159 on
    // 1e-150 are both a relative 1e-9. For cos they grow with the argument instead, from 1e-8 at 1
    // to 1e-3 at 1e9, as reducing a large argument costs accuracy.
    const Case cases[] = {
        {"sqrt 2", kvr_Double_sqrt, 2.0, 1.4142135623730951, 1e-9},
        {"sqrt 1e300", kvr_Double_sqrt, 1e300, 1e150, 1e141},
        {"sqrt 1e-300", kvr_Double_sqrt, 1e-300, 1e-150, 1e-159},
        {"cos 1", kvr_Double_cos, 1.0, 0.5403023058681398, 1e-8},
        {"cos 2", kvr_Double_cos, 2.0, -0.4161468365471424, 1e-8},
        {"cos 4", kvr_Double_cos, 4.0, -0.6536436208636119, 1e-8},
        {"cos 5.5", kvr_Double_cos, 5.5, 0.70866977429126, 1e-8},
        {"cos -1", kvr_Double_cos, -1.0, 0.5403023058681398, 1e-8},
        {"cos 1000", kvr_Double_cos, 1000.0, 0.5623790762907029, 1e-6},
        {"cos 1e9", kvr_Double_cos, 1e9, 0.8378871813639024, 1e-3},
        {"sin 1", kvr_Double_sin, 1.0, 0.8414709848078965, 1e-8},
        {"sin -2", kvr_Double_sin, -2.0, -0.9092974268256817, 1e-8},
        // The series stops at a^7/7!: up to 3e-5 relative on [0, 1].
        {"exp 1", kvr_Double_exp, 1.0, 2.718281828459045, 1e-4},
        {"exp 0.5", kvr_Double_exp, 0.5, 1.6487212707001282, 1e-6},
        {"exp -2.5", kvr_Double_exp, -2.5, 0.0820849986238988, 1e-7},
        {"exp 20", kvr_Double_exp, 20.0, 485165195.4097903, 1e4},
        {"log 10", kvr_Double_log, 10.0, 2.302585092994046, 1e-6},
        {"log 0.01", kvr_Double_log, 0.01, -4.605170185988091, 1e-6},
        {"log 1", kvr_Double_log, 1.0, 0.0, 1e-8},
    };
    for (const auto &c : cases) {
        const double got = V(c.f(D(c.x)));
        EXPECT_NEAR(got, c.expected, c.tolerance) << c.name;
    }
    // pow is exp(y log x), so the error of the logarithm is multiplied by y before the exponential
    // adds its own; 0.1 on 1024 allows about 1e-4 relative.
    EXPECT_NEAR(V(kvr_Double_pow(D(2.0), D(10.0))), 1024.0, 0.1);
    EXPECT_NEAR(V(kvr_Double_pow(D(9.0), D(0.5))), 3.0, 1e-5);
}

TEST(DoubleFunctions, LogarithmOfOperandsWithoutAResultTerminates) {
    // A NaN comes back with its sign but with the payload replaced: 0xFFF8000000000000 gives
    // kNegNaN. Both zeros give -inf, and other negative operands, -inf included, give kNegNaN.
    const struct {
        uint64_t x, expected;
    } cases[] = {
        {kNaN, kNaN},
        {0x7FF8000000000000ull, kNaN},
        {0xFFF8000000000000ull, kNegNaN},
        {kPosZero, kNegInf},
        {kNegZero, kNegInf},
        {D(-1.0), kNegNaN},
        {D(-1e-300), kNegNaN},
        {kNegInf, kNegNaN},
        {kPosInf, kPosInf},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kvr_Double_log(c.x), c.expected) << std::hex << c.x;
    }
    // pow follows through exp(y log x).
    // log(-2) is the negative NaN; as an exponent it compares below -708 or,
    // with its sign flipped, above 710.
    EXPECT_EQ(kvr_Double_pow(D(-2.0), D(2.0)), kPosZero);
    EXPECT_EQ(kvr_Double_pow(D(-2.0), D(-2.0)), kNaN);
    EXPECT_EQ(kvr_Double_pow(kNegZero, D(2.0)), kPosZero); // exp(-inf) = 0
    EXPECT_EQ(kvr_Double_pow(kNegZero, D(-2.0)), kNaN);    // exp(+inf)
}

} // namespace
