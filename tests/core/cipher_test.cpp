// Block cipher: known answers derived from the definition
// (tools/cipher_reference.py), round trips, and the refused key lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelvor/kvr_cipher.h"
#include "kelvor/kvr_heap2.h"

namespace {

// Each test runs a cipher whose tables live in an environment built over the fixture's own arena.
// Init sets the key, encipher and decipher then work on a pair of words in place, and the tests
// watch usedBytes and the pointers p and s to see when tables are taken and given back. TearDown
// releases the cipher before the environment, because an environment with a block still in use
// refuses to be destroyed.
class Cipher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kvr_construct_Env(&env, arena, sizeof arena), KVR_OK);
        ASSERT_EQ(kvr_construct_Cipher(&cipher, &env), KVR_OK);
        EXPECT_EQ(cipher.rounds, 16);
    }
    void TearDown() override {
        EXPECT_EQ(kvr_destruct_Cipher(&cipher), KVR_OK);
        EXPECT_EQ(cipher.p, nullptr);
        EXPECT_EQ(cipher.s, nullptr);
        EXPECT_EQ(kvr_destruct_Env(&env), KVR_OK) << "arena not empty";
    }
    // One set of tables takes 80 + 4112 = 4192 bytes, so the arena holds one set but not two
    // (8384): a re-init that allocated before releasing would run out of memory.
    alignas(16) uint8_t arena[8192];
    kvr_Env env;
    kvr_Cipher cipher;
};

TEST_F(Cipher, KnownAnswers) {
    const struct {
        std::vector<uint8_t> key;
        uint32_t keyLength;
        uint32_t blocks[2][2]; // enciphered (0, 0) and (0x01234567, 0x89ABCDEF)
    } cases[] = {
        {{0x01, 0x02, 0x03, 0x04}, 4, {{0x45FC87A2u, 0xDE44F99Fu}, {0x6A217A56u, 0xA76C1758u}}},
        {{0x10, 0x32, 0x54, 0x76, 0x98}, 5, {{0xEAB334C4u, 0x796FB7FDu}, {0xF117DE06u, 0xB093895Eu}}},
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
         16,
         {{0x93A163B2u, 0x0807F332u}, {0xBC1DFC6Au, 0x5CC21D03u}}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         11,
         {{0x920E567Bu, 0x5DACA83Bu}, {0xFB2DBC81u, 0xDF7E8024u}}},
    };
    const uint32_t plain[2][2] = {{0, 0}, {0x01234567u, 0x89ABCDEFu}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyLength);
        ASSERT_EQ(kvr_Cipher_init(&cipher, c.keyLength, c.key.data()), KVR_OK);
        for (int b = 0; b < 2; ++b) {
            uint32_t left = plain[b][0], right = plain[b][1];
            ASSERT_EQ(kvr_Cipher_encipher(&cipher, &left, &right), KVR_OK);
            EXPECT_EQ(left, c.blocks[b][0]);
            EXPECT_EQ(right, c.blocks[b][1]);
        }
    }
}

TEST_F(Cipher, RoundTripForEveryKeyLength) {
    const uint8_t key[16] = {0x3A, 0x91, 0x07, 0xC4, 0x5E, 0xF2, 0x68, 0x1B,
                             0xD0, 0x84, 0x29, 0xAF, 0x73, 0x0C, 0xE5, 0x46};
    const uint32_t used = env.heap.usedBytes;
    uint32_t previousCipher = 0;
    for (uint32_t length = 4; length <= 16; ++length) {
        SCOPED_TRACE(length);
        ASSERT_EQ(kvr_Cipher_init(&cipher, length, key), KVR_OK);
        EXPECT_EQ(env.heap.usedBytes, used + 80 + 4112) << "re-init must give the old tables back";
        uint32_t x = 0x9D5C3A17u;
        for (int i = 0; i < 64; ++i) {
            const uint32_t l0 = x, r0 = x * 2654435761u + static_cast<uint32_t>(i);
            x = x * 1103515245u + 12345u;
            uint32_t left = l0, right = r0;
            kvr_Cipher_encipher(&cipher, &left, &right);
            EXPECT_FALSE(left == l0 && right == r0);
            if (i == 0) {
                // x restarts from the same seed for each length, so block 0 has the same plaintext
                // every time and only the key length can change the result.
                EXPECT_NE(left, previousCipher) << "key length must change the ciphertext";
                previousCipher = left;
            }
            kvr_Cipher_decipher(&cipher, &left, &right);
            ASSERT_EQ(left, l0);
            ASSERT_EQ(right, r0);
        }
    }
}

TEST_F(Cipher, RefusedKeyLengthsAndExhaustedArena) {
    // 17 bytes, so that even the refused length 17 stays inside the array.
    const uint8_t key[17] = {};
    for (uint32_t length : {0u, 3u, 17u}) {
        EXPECT_EQ(kvr_Cipher_init(&cipher, length, key), KVR_ERROR_PARAM) << length;
        // The tables stay allocated (and unfilled) until the next release.
        EXPECT_NE(cipher.p, nullptr);
        EXPECT_NE(cipher.s, nullptr);
    }
    ASSERT_EQ(kvr_Cipher_memClear(&cipher), KVR_OK);
    EXPECT_EQ(env.heap.usedBytes, 0u);

    // The aligned arena loses 8 bytes to padding and is cut to 8176. The hog takes 5000 + 8 = 5008
    // of them and leaves 3168: enough for the 80-byte table but not for the 4112-byte one, so init
    // cannot get both.
    void *hog = kvr_Heap2_malloc(&env, 5000);
    ASSERT_NE(hog, nullptr);
    EXPECT_EQ(kvr_Cipher_init(&cipher, 8, key), KVR_ERROR_MALLOC);
    EXPECT_EQ(cipher.s, nullptr);
    ASSERT_EQ(kvr_Cipher_memClear(&cipher), KVR_OK);
    ASSERT_EQ(kvr_Heap2_free(&env, hog), KVR_OK);
}

} // namespace
