/*
 * Runs the copy, fill, compare, string and byte-swap routines on small local buffers and checks
 * both what they return and which bytes they touch. The copy tests run the routine and a simple
 * reference loop on two identically prepared arrays, then compare the whole arrays, so a stray
 * write outside the target range fails as well. The other tests use expectations written out by
 * hand. Tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvor/kvr_memory.h"

namespace {

// Reference: a forward byte-by-byte copy, which is what every copy must equal.
void forwardCopy(unsigned char *d, const unsigned char *s, uint32_t n) {
    // The ascending order matters when the ranges overlap. With d one byte above s, each read
    // picks up the byte just written, so the first source byte spreads over the whole range.
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}

TEST(Memory, CopyAtEveryAlignmentMatchesForwardCopy) {
    // The largest case ends at 7 + 100 = 107, so part of each 160-byte array stays outside the
    // copy and acts as a guard.
    alignas(16) unsigned char src[160], a[160], b[160];
    for (int i = 0; i < 160; ++i) src[i] = static_cast<unsigned char>(i * 7 + 3);
    for (uint32_t so = 0; so < 8; ++so) {
        for (uint32_t dof = 0; dof < 8; ++dof) {
            for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 63u, 100u}) {
                // Both arrays start with the same fill, so the full-size memcmp also compares the
                // bytes before and after the copied range.
                std::memset(a, 0xEE, sizeof a);
                std::memset(b, 0xEE, sizeof b);
                kvr_custom_memcpy(a + dof, src + so, n);
                forwardCopy(b + dof, src + so, n);
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << so << " " << dof << " " << n;
            }
        }
    }
}

TEST(Memory, OverlappingCopyIsForwardNotMove) {
    // Destination above the source within the same buffer, at distances below and
    // above the 16-byte block size, aligned and not.
    for (uint32_t offset : {1u, 2u, 4u, 8u, 12u, 16u, 20u, 32u}) {
        for (uint32_t base : {0u, 1u, 4u}) {
            alignas(16) unsigned char a[200], b[200];
            for (int i = 0; i < 200; ++i) a[i] = b[i] = static_cast<unsigned char>(i);
            // The furthest write ends at 4 + 32 + 120 = 156, inside the 200 bytes. With offset 1
            // and base 0, bytes 0 to 120 all become 0, where memmove would have kept the sequence.
            kvr_custom_memcpy(a + base + offset, a + base, 120);
            forwardCopy(b + base + offset, b + base, 120);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << offset << " " << base;
            // And below the source.
            for (int i = 0; i < 200; ++i) a[i] = b[i] = static_cast<unsigned char>(i);
            // In this direction a forward copy reads each source byte before overwriting it, so
            // the result equals that of a move.
            kvr_custom_memcpy(a + base, a + base + offset, 120);
            forwardCopy(b + base, b + base + offset, 120);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << offset << " " << base;
        }
    }
    alignas(16) unsigned char c[16];
    EXPECT_EQ(kvr_8bit_memcpy(c, c, 16), 0);
}

TEST(Memory, FillUsesLowByteAtEveryAlignment) {
    alignas(16) unsigned char a[80];
    for (uint32_t off = 0; off < 8; ++off) {
        for (uint32_t n : {0u, 1u, 3u, 7u, 33u, 64u}) {
            std::memset(a, 0, sizeof a);
            // Only the low byte 0x41 of 0x141 may be stored. The furthest fill ends at 7 + 64 =
            // 71, inside the 80 bytes.
            kvr_custom_memset(a + off, 0x141, n);
            for (uint32_t i = 0; i < sizeof a; ++i) {
                bool inside = i >= off && i < off + n;
                ASSERT_EQ(a[i], inside ? 0x41 : 0) << off << " " << n << " " << i;
            }
        }
    }
    // The array still holds the loop's last round, offset 7 and length 64: zeros in bytes 0 to 6,
    // then 0x41. Filling three bytes must leave a[3] and a[7] as they were.
    EXPECT_EQ(kvr_8bit_memset(a, -1, 3), 0);
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[7], 0x41);
}

TEST(Memory, Comparisons) {
    struct Case {
        const char *a, *b;
        // The count applies to the memory comparison only, and a negative count compares nothing
        // and gives 0. The string comparisons run to the terminator, which is why "abc" and "abd"
        // with count 2 give 0 for mem but -1 for str.
        int32_t count, mem, str, stri;
    };
    const Case cases[] = {
        {"abc", "abd", 3, -1, -1, -1},
        {"abc", "abd", 2, 0, -1, -1},
        {"abc", "abd", -5, 0, -1, -1},
        {"ab", "abc", 2, 0, -1, -1},
        {"b", "abc", 1, 1, 1, 1},
        {"HeLLo", "hello", 5, -1, -1, 0},
        {"[", "a", 1, -1, -1, -1}, // '[' lies between 'Z' and 'a' and is not folded
        // The ends of the folded range, and the bytes just outside it, which
        // would equal '`' and '{' if they were folded.
        {"A", "a", 1, -1, -1, 0},
        {"Z", "z", 1, -1, -1, 0},
        {"zA", "Za", 2, 1, 1, 0},
        {"@", "`", 1, -1, -1, -1},
        {"[", "{", 1, -1, -1, -1},
        {"\xff", "a", 1, 1, 1, 1}, // bytes compare unsigned
        {"", "", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kvr_custom_memcmp(c.a, c.b, c.count), c.mem) << c.a << " " << c.b;
        EXPECT_EQ(kvr_custom_strcmp(c.a, c.b), c.str) << c.a << " " << c.b;
        EXPECT_EQ(kvr_custom_stricmp(c.a, c.b), c.stri) << c.a << " " << c.b;
    }
    // The zero in the middle must not end a memory comparison; the difference is in the third
    // byte, 5 against 7.
    EXPECT_EQ(kvr_custom_memcmp("\x01\x00\x05", "\x01\x00\x07", 3), -1);
    // A proper prefix sorts first, because its terminator is compared with a 'z'.
    EXPECT_EQ(kvr_custom_strcmp("zzz", "zzzzzz"), -1);
}

TEST(Memory, Strings) {
    const char *s = "hello";
    EXPECT_EQ(kvr_custom_strlen(s), 5u);
    EXPECT_EQ(kvr_custom_strlen(""), 0u);
    EXPECT_EQ(kvr_custom_strlen(nullptr), 0u);
    EXPECT_EQ(kvr_custom_strchr(s, 'l'), s + 2);
    EXPECT_EQ(kvr_custom_strrchr(s, 'l'), s + 3);
    EXPECT_EQ(kvr_custom_strchr(s, 'h'), s);
    EXPECT_EQ(kvr_custom_strrchr(s, 'o'), s + 4);
    EXPECT_EQ(kvr_custom_strrchr(s, 'h'), s); // the first byte is reached too
    // Unlike the standard strchr, a search for the terminator finds nothing instead of pointing at
    // the end of the string.
    EXPECT_EQ(kvr_custom_strchr(s, 0), nullptr);
    EXPECT_EQ(kvr_custom_strrchr(s, 0), nullptr);
    EXPECT_EQ(kvr_custom_strchr(s, 'x'), nullptr);
    EXPECT_EQ(kvr_custom_strchr("", 'a'), nullptr);
    EXPECT_EQ(kvr_custom_strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(kvr_custom_strrchr(nullptr, 'a'), nullptr);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    kvr_custom_strcpy(buf, "abc");
    EXPECT_STREQ(buf, "abc");
    // Index 4 is the first byte after the copied terminator and must keep its fill.
    EXPECT_EQ(buf[4], 'x');
}

TEST(Memory, ByteOrderReversal) {
    unsigned char b8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(kvr_swapbo4(b8), KVR_OK);
    EXPECT_EQ(std::vector<unsigned char>(b8, b8 + 8), (std::vector<unsigned char>{4, 3, 2, 1, 5, 6, 7, 8}));
    EXPECT_EQ(kvr_swapbo2(b8 + 4), KVR_OK);
    EXPECT_EQ(std::vector<unsigned char>(b8, b8 + 8), (std::vector<unsigned char>{4, 3, 2, 1, 6, 5, 7, 8}));
    // The reversal starts from the result of the two earlier swaps, 4 3 2 1 6 5 7 8, not from the
    // initial values.
    EXPECT_EQ(kvr_swapbo8(b8), KVR_OK);
    EXPECT_EQ(std::vector<unsigned char>(b8, b8 + 8), (std::vector<unsigned char>{8, 7, 5, 6, 1, 2, 3, 4}));
    EXPECT_EQ(kvr_swapbo2(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_swapbo4(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_swapbo8(nullptr), KVR_ERROR_PARAM);
}

} // namespace
