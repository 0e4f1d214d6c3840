// Random numbers: outputs against values derived from the definition
// (tools/mt_reference.py), the state's life cycle and the allocation failures.
#include <gtest/gtest.h>

#include <cstdint>

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_random_number.h"

namespace {

// Each test gets its own environment over its own arena. TearDown expects that environment to be
// destroyed without error, so a test must destruct its generators and free its blocks before it
// ends.
class RandomNumber : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kvr_construct_Env(&env, arena, sizeof arena), KVR_OK); }
    void TearDown() override { EXPECT_EQ(kvr_destruct_Env(&env), KVR_OK) << "arena not empty"; }
    alignas(16) uint8_t arena[40000];
    kvr_Env env;
};

TEST_F(RandomNumber, OutputsMatchTheDefinition) {
    // The thousandth value lies past both state sizes, 624 words for type 1 and 351 for type 0, so
    // it also covers words rewritten by earlier calls.
    const struct {
        int32_t type;
        uint32_t seed;
        uint32_t first[8];
        uint32_t thousandth; // output 1000, after the state has wrapped
    } cases[] = {
        {1,
         0x00000000u,
         {0x82BD709Cu, 0xFF84F216u, 0xAFAC31C8u, 0x371AE79Cu, 0xA900B89Eu, 0x7F8DDA55u, 0x26C68724u, 0x8C093D99u},
         0x53545F79u},
        {1,
         0x00000001u,
         {0x17985F07u, 0x167C8AB7u, 0xAC2CFD6Bu, 0x7299E360u, 0x963438D3u, 0xDCBFA5EDu, 0x3E7BA8B5u, 0x78DBAB4Fu},
         0x3EF2597Fu},
        {1,
         0x00001571u,
         {0x379445DEu, 0x285AE88Cu, 0x98B3479Cu, 0x8E9A86A0u, 0x8468171Cu, 0xDFF3E1DEu, 0x4CD27B39u, 0xF9F3C19Cu},
         0xF0DC6C4Au},
        {1,
         0xFFFFFFFFu,
         {0xAA52673Bu, 0xED1C44F7u, 0x5CA95D8Bu, 0x1BD88104u, 0xE68F0B19u, 0xCAC7CCEEu, 0x95F93EDFu, 0xBDF94A42u},
         0x79256BBFu},
        {0,
         0x00003039u,
         {0x1B65EF7Bu, 0x2F8FB5D2u, 0xEAC32760u, 0x21B38F6Cu, 0xDF171C6Fu, 0x4E8280BFu, 0xC28B4DFFu, 0xB7E8B5F7u},
         0x7E57FEAEu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seed);
        kvr_RandomNumber rng;
        ASSERT_EQ(kvr_construct_RandomNumber(&rng, &env), KVR_OK);
        EXPECT_EQ(rng.type, 1);
        // The type has to be chosen between construction and init, because init sizes the state
        // from it.
        rng.type = c.type;
        ASSERT_EQ(kvr_RandomNumber_init(&rng, c.seed), KVR_OK);
        EXPECT_EQ(rng.n, c.type == 1 ? 624u : 351u);
        for (uint32_t expected : c.first) EXPECT_EQ(kvr_RandomNumber_get(&rng), expected);
        // Eight outputs are already taken, so 992 more are dropped here; the next call then
        // returns output 1000, counting from 0.
        for (int i = 8; i < 1000; ++i) kvr_RandomNumber_get(&rng);
        EXPECT_EQ(kvr_RandomNumber_get(&rng), c.thousandth);
        EXPECT_EQ(kvr_destruct_RandomNumber(&rng), KVR_OK);
        EXPECT_EQ(rng.state, nullptr);
    }
}

TEST_F(RandomNumber, SameSeedSameSequenceAndIndexWraps) {
    kvr_RandomNumber first, second;
    kvr_construct_RandomNumber(&first, &env);
    kvr_construct_RandomNumber(&second, &env);
    ASSERT_EQ(kvr_RandomNumber_init(&first, 42), KVR_OK);
    ASSERT_EQ(kvr_RandomNumber_init(&second, 42), KVR_OK);
    for (uint32_t i = 0; i < first.n; ++i) {
        ASSERT_EQ(kvr_RandomNumber_get(&first), kvr_RandomNumber_get(&second)) << i;
    }
    // Type 1 is the default, so 624 calls have used each word once and the index is back at its
    // start.
    EXPECT_EQ(first.index, 0);

    // Re-seeding replaces the state (the old one is given back) and restarts.
    const uint32_t used = env.heap.usedBytes;
    ASSERT_EQ(kvr_RandomNumber_init(&first, 42), KVR_OK);
    // A state that was not given back, or a temporary table left behind, would raise this count.
    EXPECT_EQ(env.heap.usedBytes, used);
    kvr_RandomNumber third;
    kvr_construct_RandomNumber(&third, &env);
    ASSERT_EQ(kvr_RandomNumber_init(&third, 42), KVR_OK);
    // The index was already 0 before the second init, so agreement with a fresh generator shows
    // that the state words themselves were reset.
    EXPECT_EQ(kvr_RandomNumber_get(&first), kvr_RandomNumber_get(&third));
    kvr_destruct_RandomNumber(&first);
    kvr_destruct_RandomNumber(&second);
    kvr_destruct_RandomNumber(&third);
}

TEST_F(RandomNumber, RefusedInits) {
    EXPECT_EQ(kvr_RandomNumber_getBufferSize(), 18880u);
    kvr_RandomNumber rng;
    kvr_construct_RandomNumber(&rng, &env);
    rng.type = 2;
    const uint32_t used = env.heap.usedBytes;
    // An unknown type is refused with nothing allocated and the state pointer left null.
    EXPECT_EQ(kvr_RandomNumber_init(&rng, 1), KVR_ERROR);
    EXPECT_EQ(rng.state, nullptr);
    EXPECT_EQ(env.heap.usedBytes, used);
    rng.type = 1;

    // Leave about `room` bytes free in the arena.
    auto hogAllBut = [&](int32_t room) {
        // With room 1000 the block takes all unused bytes less 1008. The size is worked out from
        // the current use, so an earlier hog must be freed first: otherwise the next request would
        // come out negative.
        return kvr_Heap2_malloc(&env, static_cast<int32_t>(env.heap.arenaSize - env.heap.usedBytes) - 8 - room);
    };
    // No room for the state.
    void *hog = hogAllBut(1000);
    ASSERT_NE(hog, nullptr);
    EXPECT_EQ(kvr_RandomNumber_init(&rng, 1), KVR_ERROR_MALLOC);
    EXPECT_EQ(rng.state, nullptr);
    ASSERT_EQ(kvr_Heap2_free(&env, hog), KVR_OK);

    // Room for the state but not for the temporary table: the state is given
    // back rather than kept unseeded.
    hog = hogAllBut(5000);
    ASSERT_NE(hog, nullptr);
    // Measured with the hog in place, so an equal count after the failure proves that the state
    // block went back to the heap.
    const uint32_t withHog = env.heap.usedBytes;
    EXPECT_EQ(kvr_RandomNumber_init(&rng, 1), KVR_ERROR_MALLOC);
    EXPECT_EQ(rng.state, nullptr);
    EXPECT_EQ(env.heap.usedBytes, withHog);
    ASSERT_EQ(kvr_Heap2_free(&env, hog), KVR_OK);
    // Destruction also has to accept a generator whose last init failed and left no state.
    kvr_destruct_RandomNumber(&rng);
}

} // namespace
