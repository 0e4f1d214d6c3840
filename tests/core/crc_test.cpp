// CRC-32/BZIP2: the published check value, the refused inputs, and agreement
// with a bit-at-a-time evaluation of the definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kelvor/kvr_crc.h"

namespace {

// Compares kvr_crc32 with a loop that needs no table: bitwiseCrc feeds each byte in at the top of
// the register, most significant bit first, and inverts the result at the end.
uint32_t bitwiseCrc(const uint8_t *p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

TEST(Crc32, CheckValueAndRefusedInputs) {
    EXPECT_EQ(kvr_crc32("123456789", 9), 0xFC891918u);
    // 0 is also a possible CRC, so the return value alone does not prove a refusal.
    EXPECT_EQ(kvr_crc32(nullptr, 9), 0u);
    EXPECT_EQ(kvr_crc32("123456789", 0), 0u);
    EXPECT_EQ(kvr_crc32("123456789", -1), 0u);
}

TEST(Crc32, MatchesTheBitwiseDefinition) {
    // Fixed seed, so a failing length can be repeated.
    std::mt19937 gen(3);
    std::vector<uint8_t> data(4096);
    for (auto &b : data) b = static_cast<uint8_t>(gen());
    for (size_t n : {1u, 2u, 3u, 7u, 64u, 255u, 1000u, 4096u}) {
        EXPECT_EQ(kvr_crc32(data.data(), static_cast<int32_t>(n)), bitwiseCrc(data.data(), n)) << n;
    }
}

} // namespace
