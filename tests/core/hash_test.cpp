// One-call SHA-1: published vectors, padding boundaries, negative lengths, and
// agreement with the message-digest front end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvor/kvr_hash.h"
#include "kelvor/kvr_message_digest.h"

namespace {

// Digests are compared as hexadecimal text, so a failure prints readable values. hashOf wraps
// kvr_hash for the fixed vectors and the negative lengths, while the last test runs kvr_hash and
// the front end side by side over the same bytes.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// length is passed apart from data so that a test can hand over a length the string does not have.
// The status check is an EXPECT because ASSERT macros need a function returning void.
std::string hashOf(const std::string &data, int32_t length) {
    uint8_t out[20];
    EXPECT_EQ(kvr_hash(out, data.data(), length), KVR_OK);
    return hex(out, 20);
}

TEST(Hash, VectorsAndPaddingBoundaries) {
    // Padding adds a 0x80 byte and an 8-byte length: 55 + 9 = 64 just fills one block, 56 spills
    // into a second, and 64 leaves a last block of padding alone.
    const struct {
        std::string message;
        const char *expected;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hashOf(c.message, static_cast<int32_t>(c.message.size())), c.expected) << c.message.size();
    }
}

TEST(Hash, NegativeLengthDigestsTheEmptyMessage) {
    EXPECT_EQ(hashOf("abc", -1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hashOf("abc", INT32_MIN), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Hash, AgreesWithTheFrontEnd) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    alignas(16) uint8_t buffer[404];
    // Lengths 0 to 300 cover every remainder modulo the 64-byte block, with up to four full blocks
    // before it.
    for (int32_t n = 0; n <= 300; ++n) {
        uint8_t direct[20], viaFrontEnd[20];
        ASSERT_EQ(kvr_hash(direct, data.data(), n), KVR_OK);
        kvr_MessageDigest_getDigest(nullptr, buffer, KVR_MESSAGE_DIGEST_SHA1, viaFrontEnd, 20, data.data(), n);
        ASSERT_EQ(hex(direct, 20), hex(viaFrontEnd, 20)) << n;
    }
}

} // namespace
