// The integer square root and the two fixed-point table look-ups.
#include "kelvor/kvr_math.h"

#include "core/kvr_math_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(MathIsqrt, StatedValues) {
    const struct {
        int32_t n, root;
    } cases[] = {{0, 0},  {1, 1},        {2, 1},  {3, 1},  {15, 3},
                 {16, 4}, {20, 4},       {24, 4}, {25, 5}, {INT32_MAX, 46340},
                 {-1, 0}, {INT32_MIN, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(kvr_isqrt(c.n), c.root) << c.n;
    }
}

// The Newton iteration must land on the floor of the root for every input;
// squares and their neighbours are where an off-by-one shows.
TEST(MathIsqrt, FloorOfRootAroundEverySquareAndSampled) {
    auto check = [](int32_t n) {
        const int64_t r = kvr_isqrt(n);
        ASSERT_LE(r * r, n) << n;
        ASSERT_GT((r + 1) * (r + 1), n) << n;
    };
    for (int32_t n = 0; n < 70000; ++n) {
        check(n);
    }
    for (int64_t r = 2; r <= 46340; ++r) {
        check(static_cast<int32_t>(r * r - 1));
        check(static_cast<int32_t>(r * r));
    }
    for (int64_t n = 70000; n <= INT32_MAX; n += 9973) {
        check(static_cast<int32_t>(n));
    }
}

TEST(MathTables, EntriesFollowTheirDefinitions) {
    EXPECT_EQ(kvr_math_cosTable[0], 32768);
    EXPECT_EQ(kvr_math_cosTable[1024], 0);
    EXPECT_EQ(kvr_math_asinTable[0], 0);
    EXPECT_EQ(kvr_math_asinTable[512], 300); // asin(1/2) is 30 degrees exactly
    EXPECT_EQ(kvr_math_asinTable[1024], 900);
    const double pi = 3.14159265358979323846;
    for (int i = 1; i < 1024; ++i) {
        // None of the inner entries is an integer before the floor, so double
        // precision settles the floor unless a value sits within 1e-9 of one.
        const double c = 32768.0 * std::cos(i * pi / 2048.0);
        if (std::fabs(c - std::round(c)) > 1e-9) {
            ASSERT_EQ(kvr_math_cosTable[i], static_cast<int32_t>(std::floor(c))) << i;
        }
        const double a = 10.0 * std::asin(i / 1024.0) * 180.0 / pi;
        if (std::fabs(a - std::round(a)) > 1e-9) {
            ASSERT_EQ(kvr_math_asinTable[i], static_cast<int16_t>(std::floor(a))) << i;
        }
        // both quarter waves are monotonic
        ASSERT_LE(kvr_math_cosTable[i], kvr_math_cosTable[i - 1]) << i;
        ASSERT_GE(kvr_math_asinTable[i], kvr_math_asinTable[i - 1]) << i;
    }
}

TEST(MathGetCos, StatedValuesAndSymmetry) {
    EXPECT_EQ(kvr_getCOS(0), 32768);
    EXPECT_EQ(kvr_getCOS(51472), 0);       // about pi/2 x 32768
    EXPECT_EQ(kvr_getCOS(102944), -32768); // about pi x 32768
    EXPECT_EQ(kvr_getCOS(205888), 32768);  // a whole turn wraps
    // The phase folds at quarter and half turns: q = 256 is 1/8 turn, 768 is 3/8.
    EXPECT_EQ(kvr_getCOS(3217 * 256 / 32), kvr_math_cosTable[512]);
    EXPECT_EQ(kvr_getCOS(3217 * 768 / 32), -kvr_math_cosTable[512]);
    for (int32_t a = 0; a < (1 << 26); a += 997) {
        ASSERT_EQ(kvr_getCOS(-a), kvr_getCOS(a)) << a;
        if (a >= (1 << 20)) {
            continue; // 3217 / 32 is not exact: the phase drifts on many turns
        }
        // within a table step (2 pi / 2048) plus the Q15 truncation of the true cosine
        const double want = 32768.0 * std::cos(a / 32768.0);
        ASSERT_NEAR(kvr_getCOS(a), want, 32768.0 * 2.0 * 3.1416 / 2048.0 + 2.0) << a;
    }
}

// Beyond 2^26 the product with 32 wraps as an unsigned number; any angle is
// accepted without undefined behaviour and gives a table value.
TEST(MathGetCos, ExtremeAnglesWrapUnsigned) {
    const int32_t angles[] = {1 << 26, INT32_MAX, INT32_MIN, INT32_MIN + 1, -(1 << 26)};
    for (int32_t a : angles) {
        const uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
        const uint32_t v = (((m * 32u) / 3217u) % 2048u) * 32u;
        const int32_t r = kvr_getCOS(a);
        ASSERT_GE(r, -32768) << a;
        ASSERT_LE(r, 32768) << a;
        if (v == 0) {
            EXPECT_EQ(r, 32768) << a;
        }
    }
    EXPECT_EQ(kvr_getCOS(INT32_MIN), 32768); // |INT32_MIN| x 32 wraps to 0
}

TEST(MathGetAsin, TableAndRange) {
    EXPECT_EQ(kvr_getASIN(0), 0);
    EXPECT_EQ(kvr_getASIN(512), 300);
    EXPECT_EQ(kvr_getASIN(1024), 900);
    EXPECT_EQ(kvr_getASIN(1025), 0);
    EXPECT_EQ(kvr_getASIN(0xFFFFFFFFu), 0); // compared unsigned: no negative index
    for (uint32_t i = 0; i <= 1024; ++i) {
        ASSERT_EQ(kvr_getASIN(i), kvr_math_asinTable[i]);
    }
}

} // namespace
