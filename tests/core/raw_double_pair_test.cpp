// The two-lane kernels must give, lane by lane, the very bits of the scalar
// kernels: over the special values, the boundaries of their vector paths, and
// a large spread of ordinary arguments.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/kvr_raw_double_pair.h"

namespace {

// Comparing patterns tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == on
// doubles does.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Returns 25 chosen values followed by 40000 generated ones. The order matters, because neighbours
// in the list later share a pair, and the fixed seed makes every run use the same arguments.
std::vector<double> arguments() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0,
                             -0.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             1.0,
                             4.0,
                             0.5,
                             1.4142135623730951, // where log2 halves its reduced argument
                             1.4142135623730949,
                             3.141592653589793, // the end of cos's unreduced range
                             3.1415926535897936,
                             1.5707963267948966, // where cos folds
                             1.5707963267948968,
                             -1.5707963267948966,
                             1e-300,
                             1e300,
                             -2.5,
                             7.0,
                             1e-16,
                             0x1p-1022,
                             0x1p1023};
    // Spread over many binades and both signs, from integer noise.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        // One xorshift step. The state must never be zero, since zero would map to itself and the
        // sequence would stand still.
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        const uint64_t r = s * 0x2545F4914F6CDD1Dull;
        // The top 53 bits fit a double exactly, so the scaling does not round and the largest
        // result is 1 - 2^-53.
        const double unit = static_cast<double>(r >> 11) * 0x1p-53; // [0, 1)
        // The range is -60 to 19, so the biased exponent built below runs from 963 to 1042 and the
        // scale is always a normal power of two.
        const int binade = static_cast<int>(r % 80) - 60;
        v.push_back((r & 1 ? -1.0 : 1.0) * unit * std::bit_cast<double>(static_cast<uint64_t>(1023 + binade) << 52));
        v.push_back(unit * 8.0 - 4.0); // the trigonometric range and its reductions
    }
    return v;
}

// The window slides by one, so each inner value is tested first in lane 1 and then in lane 0,
// beside a different neighbour each time. A special value in one lane must not disturb the
// ordinary value in the other.
TEST(RawDoublePair, EveryLaneHasTheScalarBits) {
    const std::vector<double> v = arguments();
    // Adding to i rather than subtracting from the unsigned size keeps the bound right even for a
    // list shorter than two.
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const double a = v[i], b = v[i + 1];
        const kvr_raw::Pair x = kvr_raw::pair(a, b);
        const kvr_raw::Pair root = kvr_raw::sqrt(x), cosine = kvr_raw::cos(x), sine = kvr_raw::sin(x);
        for (int l = 0; l < 2; ++l) {
            const double arg = l == 0 ? a : b;
            ASSERT_EQ(bits(root[l]), bits(kvr_raw::sqrt(arg))) << "sqrt of " << arg;
            ASSERT_EQ(bits(cosine[l]), bits(kvr_raw::cos(arg))) << "cos of " << arg;
            ASSERT_EQ(bits(sine[l]), bits(kvr_raw::sin(arg))) << "sin of " << arg;
        }
        const kvr_raw::Pair arcSine = kvr_raw::asin(x), arcCosine = kvr_raw::acos(x);
        // The second arguments come from the far end of the list and from the difference of the
        // two lanes. At i = 0 that difference is -0.0 - 0.0 = -0.0, and at i = 3 it is NaN.
        const kvr_raw::Pair angle = kvr_raw::atan2(x, kvr_raw::pair(v[v.size() - 1 - i], b - a));
        for (int l = 0; l < 2; ++l) {
            const double arg = l == 0 ? a : b;
            // This must repeat the expressions used for the pair above, or the scalar call would
            // be given another argument.
            const double other = l == 0 ? v[v.size() - 1 - i] : b - a;
            ASSERT_EQ(bits(arcSine[l]), bits(kvr_raw::asin(arg))) << "asin of " << arg;
            ASSERT_EQ(bits(arcCosine[l]), bits(kvr_raw::acos(arg))) << "acos of " << arg;
            ASSERT_EQ(bits(angle[l]), bits(kvr_raw::atan2(arg, other))) << "atan2 of " << arg << ", " << other;
        }
        double c = 0.0, s = 0.0;
        // The joint scalar function must match the two separate ones bit for bit, so callers can
        // use either.
        kvr_raw::cosSin(a, &c, &s);
        ASSERT_EQ(bits(c), bits(kvr_raw::cos(a))) << a;
        ASSERT_EQ(bits(s), bits(kvr_raw::sin(a))) << a;
    }
}

TEST(RawDoublePair, Atan2SpecialQuadrantsAndZeros) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row is y, then x. The last two rows have quotients beyond the range of a double: 1e-300
    // / 1e300 underflows to zero and 1e300 / 1e-300 overflows to infinity.
    const double cases[][2] = {{0.0, -0.0}, {-0.0, -0.0}, {0.0, 0.0},  {-0.0, 0.0},  {1.0, 1.0},      {1.0, -1.0},
                               {-1.0, 1.0}, {-1.0, -1.0}, {-1.0, 0.0}, {1.0, -0.0},  {0.0, 5.0},      {-0.0, -5.0},
                               {inf, inf},  {-inf, inf},  {inf, 1.0},  {1.0, -inf},  {nan, 1.0},      {1.0, nan},
                               {3.0, 2.0},  {2.0, -3.0},  {-3.0, 2.0}, {-2.0, -3.0}, {1e-300, 1e300}, {1e300, 1e-300}};
    for (const auto &a : cases) {
        for (const auto &b : cases) {
            // The rows are turned into lanes here: both y values form the first pair, both x
            // values the second. The double loop gives 576 combinations, so every case meets every
            // other in both lanes.
            const kvr_raw::Pair r = kvr_raw::atan2(kvr_raw::pair(a[0], b[0]), kvr_raw::pair(a[1], b[1]));
            ASSERT_EQ(bits(r[0]), bits(kvr_raw::atan2(a[0], a[1]))) << a[0] << ", " << a[1];
            ASSERT_EQ(bits(r[1]), bits(kvr_raw::atan2(b[0], b[1]))) << b[0] << ", " << b[1];
        }
    }
}

} // namespace
