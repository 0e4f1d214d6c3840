// Special values and stated results of the RawDouble functions (bit-exact), and
// accuracy properties against the host's math library where no exact value is
// fixed.
#include "kelvor/kvr_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Results are compared as patterns because == would accept -0.0 for 0.0 and would reject any NaN,
// even the expected one.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
// Gives access to values that have no plain literal, such as a NaN with a chosen sign and payload.
double fromBits(uint64_t u) { return std::bit_cast<double>(u); }

constexpr double kPi = 3.141592653589793;
// Exactly half of kPi, as halving a double only lowers its exponent. That makes kPi - kHalfPi
// equal kHalfPi without rounding, which the atan2 table relies on.
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
const double kInf = fromBits(0x7FF0000000000000ull);
const double kNan = fromBits(0x7FF8000000000000ull);
// The smallest positive double, 2^-1074. It shows whether floor and ceil react to even the
// slightest fraction.
const double kMinSub = fromBits(1);

using Fn1 = double (*)(double);
using Fn2 = double (*)(double, double);

// The expected result is held as a bit pattern, so a row can demand a signed zero or one
// particular NaN.
struct Case1 {
    const char *name;
    Fn1 fn;
    double in;
    uint64_t expected;
};

struct Case2 {
    const char *name;
    Fn2 fn;
    double a, b;
    uint64_t expected;
};

// Uses EXPECT rather than ASSERT so that one run reports every failing row. The message calls the
// function a second time and prints the input in hex, because different NaNs look alike as decimal
// text.
void expectCases(const Case1 *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Case1 &c = cases[i];
        EXPECT_EQ(bits(c.fn(c.in)), c.expected)
            << c.name << "(" << c.in << " = 0x" << std::hex << bits(c.in) << ") gave " << c.fn(c.in);
    }
}

TEST(RawDoubleConstants, BitPatterns) {
    EXPECT_EQ(bits(kvr_RawDouble_const_NAN), 0x7FF8000000000000ull);
    EXPECT_EQ(bits(kvr_RawDouble_const_POSITIVE_INFINITY), 0x7FF0000000000000ull);
    EXPECT_EQ(bits(kvr_RawDouble_const_NEGATIVE_INFINITY), 0xFFF0000000000000ull);
}

TEST(RawDoubleRounding, StatedAndSpecialValues) {
    // The round rows fit floor(x + 0.5) applied to the magnitude, with the sign put back for
    // inputs below zero: -2.5 gives -floor(3.0) = -3, and -0.4 gives -floor(0.9) = -0.0. In the
    // floor and ceil rows, 4503599627370495.5 is 2^52 - 0.5, the largest double that still has a
    // fraction.
    const Case1 cases[] = {
        {"round", kvr_RawDouble_round, 2.5, bits(3.0)},
        {"round", kvr_RawDouble_round, -2.5, bits(-3.0)},
        {"round", kvr_RawDouble_round, -0.4, bits(-0.0)},
        {"round", kvr_RawDouble_round, 0.4, bits(0.0)},
        {"round", kvr_RawDouble_round, -0.0, bits(0.0)}, // -0 is not below 0: floor(0.5)
        // x + 0.5 rounds up to 1 before the floor is taken
        {"round", kvr_RawDouble_round, 0.49999999999999994, bits(1.0)},
        {"floor", kvr_RawDouble_floor, -0.5, bits(-1.0)},
        {"floor", kvr_RawDouble_floor, 0.5, bits(0.0)},
        {"floor", kvr_RawDouble_floor, -0.0, bits(-0.0)},
        {"floor", kvr_RawDouble_floor, kMinSub, bits(0.0)},
        {"floor", kvr_RawDouble_floor, -kMinSub, bits(-1.0)},
        {"floor", kvr_RawDouble_floor, -1.5, bits(-2.0)},
        {"floor", kvr_RawDouble_floor, -2.0, bits(-2.0)},
        {"floor", kvr_RawDouble_floor, 4503599627370495.5, bits(4503599627370495.0)},
        {"floor", kvr_RawDouble_floor, -4503599627370495.5, bits(-4503599627370496.0)},
        {"floor", kvr_RawDouble_floor, -kInf, bits(-kInf)},
        {"ceil", kvr_RawDouble_ceil, 0.5, bits(1.0)},
        {"ceil", kvr_RawDouble_ceil, -0.5, bits(-0.0)},
        {"ceil", kvr_RawDouble_ceil, 0.0, bits(0.0)},
        {"ceil", kvr_RawDouble_ceil, kMinSub, bits(1.0)},
        {"ceil", kvr_RawDouble_ceil, -kMinSub, bits(-0.0)},
        {"ceil", kvr_RawDouble_ceil, 1.5, bits(2.0)},
        {"ceil", kvr_RawDouble_ceil, -1.5, bits(-1.0)},
        {"ceil", kvr_RawDouble_ceil, 4503599627370495.5, bits(4503599627370496.0)},
        {"ceil", kvr_RawDouble_ceil, 1e300, bits(1e300)},
        {"ceil", kvr_RawDouble_ceil, kInf, bits(kInf)},
        // NaNs pass unchanged, payload and all
        {"ceil", kvr_RawDouble_ceil, fromBits(0x7FF0000000000001ull), 0x7FF0000000000001ull},
        {"floor", kvr_RawDouble_floor, fromBits(0xFFF8000000000123ull), 0xFFF8000000000123ull},
    };
    expectCases(cases, sizeof cases / sizeof cases[0]);
}

// Floor and ceiling are exact operations, so the host's must agree to the bit.
TEST(RawDoubleRounding, FloorAndCeilAgreeWithHostOnRandomBits) {
    // The fixed seed repeats the same inputs in every run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Spread over exponents where the fraction matters: |x| in [2^-3, 2^54).
        const uint64_t exponent = 1020 + rng() % 57;
        // The mask keeps the sign and the 52 fraction bits and clears the exponent, which is then
        // filled in from 1020 to 1076. No NaN or infinity can arise. From 2^52 upwards every
        // double is whole, so there both functions must return x itself.
        const double x = fromBits((rng() & 0x800FFFFFFFFFFFFFull) | (exponent << 52));
        ASSERT_EQ(bits(kvr_RawDouble_floor(x)), bits(std::floor(x))) << x;
        ASSERT_EQ(bits(kvr_RawDouble_ceil(x)), bits(std::ceil(x))) << x;
    }
}

TEST(RawDoubleKernels, Exp2SpecialValues) {
    // The rows walk along both ends of the range. Below -1022 the result is subnormal: 2^-1030 is
    // 2^44 units of 2^-1074, hence the pattern 1 << 44. 2^-1074.5 is about 0.71 of the smallest
    // unit and rounds up to it, while 2^-1075 is exactly half a unit and goes to zero.
    const Case1 cases[] = {
        {"exp2", kvr_RawDouble_exp2, 3.0, bits(8.0)},
        {"exp2", kvr_RawDouble_exp2, 0.0, bits(1.0)},
        {"exp2", kvr_RawDouble_exp2, -0.0, bits(1.0)},
        {"exp2", kvr_RawDouble_exp2, 1023.0, 0x7FE0000000000000ull},
        {"exp2", kvr_RawDouble_exp2, 1024.0, bits(kInf)},
        {"exp2", kvr_RawDouble_exp2, kInf, bits(kInf)},
        {"exp2", kvr_RawDouble_exp2, -kInf, bits(0.0)},
        {"exp2", kvr_RawDouble_exp2, -1022.0, 0x0010000000000000ull},
        {"exp2", kvr_RawDouble_exp2, -1030.0, 1ull << 44},
        {"exp2", kvr_RawDouble_exp2, -1074.0, 1ull},
        {"exp2", kvr_RawDouble_exp2, -1074.5, 1ull},
        {"exp2", kvr_RawDouble_exp2, -1075.0, bits(0.0)},
        {"exp2", kvr_RawDouble_exp2, -1e10, bits(0.0)},
        // NaNs come back quietened with sign and payload kept
        {"exp2", kvr_RawDouble_exp2, fromBits(0x7FF0000000000001ull), 0x7FF8000000000001ull},
        {"exp2", kvr_RawDouble_exp2, fromBits(0xFFF8000000000000ull), 0xFFF8000000000000ull},
        {"exp2", kvr_RawDouble_exp2, kNan, bits(kNan)},
    };
    expectCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(RawDoubleKernels, Log2SpecialValues) {
    // Arguments below zero give the NaN with its sign bit set, unlike cos of an infinity, which
    // gives the positive one. Subnormal arguments must still yield exact exponents: 1 << 44 stands
    // for 2^(44 - 1074), so its logarithm is -1030.
    const Case1 cases[] = {
        {"log2", kvr_RawDouble_log2, 8.0, bits(3.0)},
        {"log2", kvr_RawDouble_log2, 1.0, bits(0.0)},
        {"log2", kvr_RawDouble_log2, 0.5, bits(-1.0)},
        {"log2", kvr_RawDouble_log2, 0.0, bits(-kInf)},
        {"log2", kvr_RawDouble_log2, -0.0, bits(-kInf)},
        {"log2", kvr_RawDouble_log2, -1.0, 0xFFF8000000000000ull},
        {"log2", kvr_RawDouble_log2, -kMinSub, 0xFFF8000000000000ull},
        {"log2", kvr_RawDouble_log2, kInf, bits(kInf)},
        {"log2", kvr_RawDouble_log2, -kInf, 0xFFF8000000000000ull},
        {"log2", kvr_RawDouble_log2, kMinSub, bits(-1074.0)},
        {"log2", kvr_RawDouble_log2, fromBits(1ull << 44), bits(-1030.0)},
        {"log2", kvr_RawDouble_log2, fromBits(0x0010000000000000ull), bits(-1022.0)},
        // a positive NaN is returned as it stands, a negative one quietened
        {"log2", kvr_RawDouble_log2, fromBits(0x7FF0000000000001ull), 0x7FF0000000000001ull},
        {"log2", kvr_RawDouble_log2, fromBits(0xFFF0000000000001ull), 0xFFF8000000000001ull},
    };
    expectCases(cases, sizeof cases / sizeof cases[0]);
}

// Powers of two go through the kernels without rounding: m reduces to 1.
TEST(RawDoubleKernels, PowersOfTwoAreExactBothWays) {
    // Runs from the smallest subnormal to the largest finite power of two, 2098 exponents in all.
    for (int k = -1074; k <= 1023; ++k) {
        // ldexp is exact over this whole range, subnormals included, so p can serve as the
        // reference for both directions.
        const double p = std::ldexp(1.0, k);
        ASSERT_EQ(bits(kvr_RawDouble_exp2(static_cast<double>(k))), bits(p)) << k;
        ASSERT_EQ(bits(kvr_RawDouble_log2(p)), bits(static_cast<double>(k))) << k;
    }
}

TEST(RawDoubleCompositions, StatedAndSpecialValues) {
    // sqrt(-0.0) is fixed as +0.0, where std::sqrt keeps the minus sign, so the host's function
    // could not simply take its place. The ulp rows cross into the subnormals: the spacing at
    // 2^-971 is 2^-1023, which is 2^51 units of 2^-1074, and at 2^-970 it is 2^-1022, the smallest
    // normal number. For a NaN, ulp clears the sign but keeps the payload.
    const Case1 cases[] = {
        {"sqrt", kvr_RawDouble_sqrt, 0.0, bits(0.0)},
        {"sqrt", kvr_RawDouble_sqrt, -0.0, bits(0.0)},
        {"sqrt", kvr_RawDouble_sqrt, 1.0, bits(1.0)},
        {"sqrt", kvr_RawDouble_sqrt, 4.0, bits(2.0)},
        {"sqrt", kvr_RawDouble_sqrt, 0.25, bits(0.5)},
        {"sqrt", kvr_RawDouble_sqrt, -4.0, 0xFFF8000000000000ull},
        {"sqrt", kvr_RawDouble_sqrt, kInf, bits(kInf)},
        {"cbrt", kvr_RawDouble_cbrt, 8.0, bits(2.0)},
        {"cbrt", kvr_RawDouble_cbrt, -8.0, bits(-2.0)},
        {"cbrt", kvr_RawDouble_cbrt, 0.0, bits(0.0)},
        {"exp", kvr_RawDouble_exp, 0.0, bits(1.0)},
        {"log", kvr_RawDouble_log, 1.0, bits(0.0)},
        {"log", kvr_RawDouble_log, 0.0, bits(-kInf)},
        {"ulp", kvr_RawDouble_ulp, 1.0, bits(0x1p-52)},
        {"ulp", kvr_RawDouble_ulp, -1.0, bits(0x1p-52)},
        {"ulp", kvr_RawDouble_ulp, 0.0, 1ull},
        {"ulp", kvr_RawDouble_ulp, kMinSub, 1ull},
        {"ulp", kvr_RawDouble_ulp, 0x1p-1022, 1ull},
        {"ulp", kvr_RawDouble_ulp, 0x1p-971, 1ull << 51},
        {"ulp", kvr_RawDouble_ulp, 0x1p-970, 0x0010000000000000ull},
        {"ulp", kvr_RawDouble_ulp, -kInf, bits(kInf)},
        {"ulp", kvr_RawDouble_ulp, fromBits(0xFFF8000000000001ull), 0x7FF8000000000001ull},
    };
    expectCases(cases, sizeof cases / sizeof cases[0]);

    // An infinite side decides the hypot result even when the other side is NaN, in either
    // argument position.
    const Case2 cases2[] = {
        {"hypot", kvr_RawDouble_hypot, kInf, kNan, bits(kInf)},
        {"hypot", kvr_RawDouble_hypot, kNan, -kInf, bits(kInf)},
        {"hypot", kvr_RawDouble_hypot, -0.0, -0.0, bits(0.0)},
        {"hypot", kvr_RawDouble_hypot, 0.0, -3.0, bits(3.0)},
        {"hypot", kvr_RawDouble_hypot, -3.0, 0.0, bits(3.0)},
        {"pow", kvr_RawDouble_incomplete_pow, 2.0, 10.0, bits(1024.0)},
        {"pow", kvr_RawDouble_incomplete_pow, 0.0, 2.0, bits(0.0)},
    };
    for (const Case2 &c : cases2) {
        EXPECT_EQ(bits(c.fn(c.a, c.b)), c.expected) << c.name << "(" << c.a << ", " << c.b << ")";
    }
    // With no infinity present a NaN carries through; only its being a NaN is required here, not
    // its pattern.
    EXPECT_TRUE(std::isnan(kvr_RawDouble_hypot(kNan, 1.0)));
}

TEST(RawDoubleCompositions, UlpIsTheSpacingOfNormalNumbers) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        // Fields 1 to 2045 leave out zero, subnormals, infinities and NaNs. The top finite binade
        // is left out too, because the neighbour above the largest double is infinity and the
        // difference would not be a spacing.
        const uint64_t exponent = 1 + rng() % 2045; // below the top binade
        const double x = fromBits((rng() & 0x800FFFFFFFFFFFFFull) | (exponent << 52));
        const double ax = std::fabs(x);
        // The gap is measured away from zero, which matters at powers of two: above 1.0 it is
        // 2^-52, but below it only 2^-53. The subtraction of the two neighbours is exact, so the
        // bits can be compared.
        ASSERT_EQ(bits(kvr_RawDouble_ulp(x)), bits(std::nextafter(ax, kInf) - ax)) << x;
    }
}

TEST(RawDoubleTrig, StatedAndSpecialValues) {
    // cos answers infinities and NaNs alike with the one positive quiet NaN, dropping the sign and
    // payload that exp2 would keep. atan and asin must carry the sign of a zero through.
    const Case1 cases[] = {
        {"cos", kvr_RawDouble_cos, 0.0, bits(1.0)},
        {"cos", kvr_RawDouble_cos, -0.0, bits(1.0)},
        {"cos", kvr_RawDouble_cos, kInf, 0x7FF8000000000000ull},
        {"cos", kvr_RawDouble_cos, -kInf, 0x7FF8000000000000ull},
        {"cos", kvr_RawDouble_cos, fromBits(0xFFF8000000000042ull), 0x7FF8000000000000ull},
        // 4.0 is reduced once, to 2 pi - 4 (an exact difference)
        {"cos", kvr_RawDouble_cos, 4.0, bits(kvr_RawDouble_cos(6.283185307179586 - 4.0))},
        {"cos", kvr_RawDouble_cos, kPi, bits(-1.0)},
        {"sin", kvr_RawDouble_sin, kHalfPi, bits(1.0)},
        {"atan", kvr_RawDouble_atan, 0.0, bits(0.0)},
        {"atan", kvr_RawDouble_atan, -0.0, bits(-0.0)},
        {"atan", kvr_RawDouble_atan, kInf, bits(kHalfPi)},
        {"atan", kvr_RawDouble_atan, -kInf, bits(-kHalfPi)},
        {"asin", kvr_RawDouble_asin, 1.0, bits(kHalfPi)},
        {"asin", kvr_RawDouble_asin, -1.0, bits(-kHalfPi)},
        {"asin", kvr_RawDouble_asin, 0.0, bits(0.0)},
        {"asin", kvr_RawDouble_asin, -0.0, bits(-0.0)},
        {"acos", kvr_RawDouble_acos, 1.0, bits(0.0)},
        {"acos", kvr_RawDouble_acos, 0.0, bits(kHalfPi)},
    };
    expectCases(cases, sizeof cases / sizeof cases[0]);
    // Just outside [-1, 1] the result has to be a NaN, but its sign and payload are left open.
    EXPECT_TRUE(std::isnan(kvr_RawDouble_asin(1.0000001)));
    EXPECT_TRUE(std::isnan(kvr_RawDouble_asin(-1.0000001)));
    EXPECT_TRUE(std::isnan(kvr_RawDouble_acos(1.0000001)));
    EXPECT_TRUE(std::isnan(kvr_RawDouble_sin(kInf)));
    EXPECT_TRUE(std::isnan(kvr_RawDouble_tan(kNan)));
    // The reduction terminates and stays in range for huge arguments.
    EXPECT_LE(std::fabs(kvr_RawDouble_cos(1e300)), 1.0);
    // Only the range is checked, since neighbouring doubles of this size lie many whole turns
    // apart. A NaN would fail as well, because no comparison with it holds.
    EXPECT_LE(std::fabs(kvr_RawDouble_cos(-0x1p1023)), 1.0);
}

TEST(RawDoubleTrig, Atan2Quadrants) {
    // Formed by the same subtraction that the second-quadrant result is expected to match, so both
    // carry the same rounding.
    const double threeQuarterPi = kPi - kQuarterPi;
    // The sign of a zero counts as a direction: a zero y with x = -0.0 gives pi or -pi, not 0. Two
    // infinities are treated as equal lengths and give the diagonal, while a finite y against an
    // infinite x gives 0 or a half turn.
    const struct {
        double y, x;
        uint64_t expected;
    } cases[] = {
        {0.0, 0.0, bits(0.0)},
        {-0.0, 0.0, bits(-0.0)},
        {0.0, -0.0, bits(kPi)},
        {-0.0, -0.0, bits(-kPi)},
        {1.0, 1.0, bits(kQuarterPi)},
        {1.0, -1.0, bits(threeQuarterPi)},
        {-2.5, -2.5, bits(-threeQuarterPi)},
        {kInf, kInf, bits(kQuarterPi)},
        {-kInf, -kInf, bits(-threeQuarterPi)},
        {-1.0, 0.0, bits(-kHalfPi)},
        {1.0, -0.0, bits(kHalfPi)}, // pi - pi/2 is exact
        {1.0, kInf, bits(0.0)},
        {-1.0, -kInf, bits(-kPi)},
        {0.0, 5.0, bits(0.0)},
        {0.0, -5.0, bits(kPi)},
        {kInf, 3.0, bits(kHalfPi)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bits(kvr_RawDouble_atan2(c.y, c.x)), c.expected) << "atan2(" << c.y << ", " << c.x << ")";
    }
    // A NaN on either side must come through; neither argument may hide the other's.
    EXPECT_TRUE(std::isnan(kvr_RawDouble_atan2(kNan, 1.0)));
    EXPECT_TRUE(std::isnan(kvr_RawDouble_atan2(1.0, kNan)));
}

// Symmetries the constructions guarantee to the bit.
TEST(RawDoubleTrig, OddAndEvenSymmetryIsExact) {
    std::mt19937_64 rng(3);
    // Twenty is a little over three full turns, so the cosine check also covers arguments that
    // need reducing.
    std::uniform_real_distribution<double> dist(-20.0, 20.0);
    for (int i = 0; i < 20000; ++i) {
        const double x = dist(rng);
        const double y = dist(rng);
        ASSERT_EQ(bits(kvr_RawDouble_cos(-x)), bits(kvr_RawDouble_cos(x))) << x;
        // Negating a double flips its sign bit and nothing else, so equality to the bit is a fair
        // demand.
        ASSERT_EQ(bits(kvr_RawDouble_atan(-x)), bits(-kvr_RawDouble_atan(x))) << x;
        // This has to hold for negative x as well, where the result includes a half turn: the sign
        // of y must be applied after that is added, not before.
        ASSERT_EQ(bits(kvr_RawDouble_atan2(-y, x)), bits(-kvr_RawDouble_atan2(y, x))) << y << "," << x;
    }
}

// Accuracy of each function over its working range, relative to the host's
// correctly-rounded-or-close implementation. The bounds are what the
// polynomials achieve; a wrong coefficient or a reordered sum breaks them.
TEST(RawDoubleAccuracy, CloseToHostMathOverWorkingRanges) {
    // All ranges draw from this one generator in table order. Adding, removing or moving a row
    // therefore changes the samples of every row after it, and so its worst error.
    std::mt19937_64 rng(5);
    // One function, the interval to sample and the largest error accepted there. The host side is
    // given as lambdas because the std functions are overloaded; a lambda without captures
    // converts to the plain pointer and picks the double version.
    struct Range {
        const char *name;
        Fn1 ours;
        double (*host)(double);
        double lo, hi;
        double bound; // relative, or absolute for the trigonometric functions
        bool absolute;
    };
    // Intervals and bounds belong together. log starts at 2 because its value passes through zero
    // at 1, where a relative error would grow without limit. cos gets 4e-16 on [-4, 4] but 3e-14
    // out to 100, where the reduction adds its own rounding, and sqrt is likewise held tighter
    // near 1 than up to 1e6.
    const Range ranges[] = {
        {"exp2", kvr_RawDouble_exp2, [](double x) { return std::exp2(x); }, -1000.0, 1000.0, 6e-16, false},
        {"log2", kvr_RawDouble_log2, [](double x) { return std::log2(x); }, 1e-300, 1e300, 4e-16, false},
        {"sqrt", kvr_RawDouble_sqrt, [](double x) { return std::sqrt(x); }, 0.0, 1e6, 1e-13, false},
        {"sqrt01", kvr_RawDouble_sqrt, [](double x) { return std::sqrt(x); }, 1e-6, 2.0, 2e-15, false},
        {"exp", kvr_RawDouble_exp, [](double x) { return std::exp(x); }, -700.0, 700.0, 5e-13, false},
        {"log", kvr_RawDouble_log, [](double x) { return std::log(x); }, 2.0, 1e300, 4e-16, false},
        {"cbrt", kvr_RawDouble_cbrt, [](double x) { return std::cbrt(x); }, -1e9, 1e9, 1e-14, false},
        {"cos", kvr_RawDouble_cos, [](double x) { return std::cos(x); }, -100.0, 100.0, 3e-14, true},
        {"sin", kvr_RawDouble_sin, [](double x) { return std::sin(x); }, -100.0, 100.0, 3e-14, true},
        {"cos_small", kvr_RawDouble_cos, [](double x) { return std::cos(x); }, -4.0, 4.0, 4e-16, true},
        {"atan", kvr_RawDouble_atan, [](double x) { return std::atan(x); }, -50.0, 50.0, 4e-16, true},
        {"asin", kvr_RawDouble_asin, [](double x) { return std::asin(x); }, -1.0, 1.0, 2e-15, true},
        {"acos", kvr_RawDouble_acos, [](double x) { return std::acos(x); }, -1.0, 1.0, 2e-15, true},
        {"tanh", kvr_RawDouble_tanh, [](double x) { return std::tanh(x); }, -20.0, 20.0, 1e-15, true},
        // near 0 sinh and tan lose relative accuracy by cancellation, as defined
        {"sinh", kvr_RawDouble_sinh, [](double x) { return std::sinh(x); }, -1.0, 1.0, 1e-15, true},
        {"sinh_large", kvr_RawDouble_sinh, [](double x) { return std::sinh(x); }, 1.0, 20.0, 1e-14, false},
        {"cosh", kvr_RawDouble_cosh, [](double x) { return std::cosh(x); }, -20.0, 20.0, 1e-14, false},
        {"tan", kvr_RawDouble_tan, [](double x) { return std::tan(x); }, -1.4, 1.4, 1e-14, true},
    };
    for (const Range &r : ranges) {
        // Even draws from 1e-300 to 1e300 would nearly all land in the top few decades, so wide
        // positive intervals are sampled evenly in the logarithm. For log2 the quotient overflows
        // to infinity, which still compares as greater. The sqrt row starting at 0 stays linear,
        // since zero has no finite logarithm.
        const bool logScale = r.lo > 0.0 && r.hi / r.lo > 1e6;
        std::uniform_real_distribution<double> dist(logScale ? std::log(r.lo) : r.lo, logScale ? std::log(r.hi) : r.hi);
        double worst = 0.0;
        double worstAt = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const double x = logScale ? std::exp(dist(rng)) : dist(rng);
            const double want = r.host(x);
            const double got = r.ours(x);
            double err = std::fabs(got - want);
            // Where the host gives exactly zero the error stays absolute, which avoids a division
            // by zero.
            if (!r.absolute && want != 0.0) {
                err /= std::fabs(want);
            }
            if (err > worst) {
                worst = err;
                worstAt = x;
            }
        }
        // Checked once per range, so a failure names the single worst argument instead of flooding
        // the log with samples.
        EXPECT_LE(worst, r.bound) << r.name << " worst at " << worstAt;
    }
}

TEST(RawDoubleAccuracy, PythagoreanIdentityAndHypot) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> dist(-10.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        const double x = dist(rng);
        const double s = kvr_RawDouble_sin(x);
        const double c = kvr_RawDouble_cos(x);
        // This ties sin and cos to each other without the host's help. The tolerance is about nine
        // spacings of a double at 1.
        ASSERT_NEAR(s * s + c * c, 1.0, 2e-15) << x;
        const double y = dist(rng);
        // The hypot tolerance grows with the length and so acts as a relative bound, while the
        // angle below has a fixed one, as it never exceeds pi in magnitude.
        ASSERT_NEAR(kvr_RawDouble_hypot(x, y), std::hypot(x, y), 1e-14 * std::hypot(x, y)) << x << "," << y;
        ASSERT_NEAR(kvr_RawDouble_atan2(y, x), std::atan2(y, x), 1e-15) << y << "," << x;
    }
}

} // namespace
