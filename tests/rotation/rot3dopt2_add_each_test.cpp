// Adding several observations at once must leave exactly the sums that adding
// them one by one leaves, in every type, for any number of them, including a
// zero vector that poisons the sums.
#include <gtest/gtest.h>

#include <cstring>

#include "kelvor/kvr_rot3dopt2.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

TEST(Rot3DOpt2AddEach, SameSumsAsOneByOne) {
    const double vectors[5][3] = {
        {0.3, -0.8, 0.1}, {1.0, 0.0, 0.0}, {-2.0, 5.0, 0.25}, {1e-9, 3e-10, -7e-10}, {0, 0, 0}};
    const double weights[5] = {0.5, 1.0, 10.0, 0.01, 2.0};
    for (uint32_t type = 0; type <= 2; ++type) {
        for (int count = 0; count <= 4; ++count) {
            for (int zeroAt = -1; zeroAt < count; ++zeroAt) {
                const double *from[4];
                const double *to[4];
                double weight[4];
                for (int i = 0; i < count; ++i) {
                    from[i] = vectors[i == zeroAt ? 4 : i];
                    to[i] = vectors[(i + 2) % 4];
                    weight[i] = weights[i];
                }
                kvr_Rot3DOpt2 one, each;
                kvr_construct_Rot3DOpt2(&one, nullptr);
                kvr_Rot3DOpt2_init(&one);
                one.type = type;
                each = one;
                for (int i = 0; i < count; ++i) kvr_Rot3DOpt2_add(&one, from[i], to[i], weight[i]);
                kvr_Rot3DOpt2_addEach(&each, count, from, to, weight);
                EXPECT_EQ(std::memcmp(one.sums, each.sums, sizeof one.sums), 0)
                    << "type " << type << ", " << count << " observations, zero vector at " << zeroAt;
            }
        }
    }
}

} // namespace
