// Message digests: published vectors through the front end, piecewise
// feeding, output lengths, buffer ownership and the refused calls.
// Reference values: tools/digest_reference.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_message_digest.h"

namespace {

// Output bytes indexed by algorithm number. Numbers 2 and 6 share a length of 28 and 3 and 7 share
// 32, but their block sizes differ, so the length alone does not identify an algorithm.
const uint32_t kStandardLength[8] = {16, 20, 28, 32, 48, 64, 28, 32};
// Block bytes by the same index; used here to pick the message that spills into a second block.
const uint32_t kBlockSize[8] = {64, 64, 64, 64, 128, 128, 128, 128};

// Writes the high four bits first, so the byte 0xd4 becomes "d4" and the result has 2 * n
// characters.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Gives each test a fresh environment on its own arena and a constructed but not yet initialised
// digest object. The helpers leave md initialised for the algorithm they ran, and a later init may
// switch it to another one.
class MessageDigest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment comes first because the digest object is constructed with a pointer to
        // it.
        ASSERT_EQ(kvr_construct_Env(&env, arena, sizeof arena), KVR_OK);
        ASSERT_EQ(kvr_construct_MessageDigest(&md, &env), KVR_OK);
    }
    void TearDown() override {
        // The digest goes first so that its work buffer is back in the arena before the
        // environment is destructed. A test that leaves a block allocated therefore fails here,
        // even if its own checks passed.
        EXPECT_EQ(kvr_destruct_MessageDigest(&md), KVR_OK);
        EXPECT_EQ(kvr_destruct_Env(&env), KVR_OK) << "arena not empty";
    }
    // Digest of data fed in pieces whose sizes cycle through `pieces`.
    std::string digestInPieces(uint32_t algorithm, const std::string &data, const std::vector<int32_t> &pieces,
                               int32_t outLength) {
        // The helpers use EXPECT because the ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(kvr_MessageDigest_init(&md, nullptr, algorithm), KVR_OK);
        size_t at = 0;
        for (size_t i = 0; at < data.size(); ++i) {
            // The last piece is cut to what is left. For a million bytes and the eight-size cycle,
            // which adds up to 1577, 634 rounds cover 999818 bytes; pieces of 1, 63 and 64 follow,
            // and the 65 is cut to 54. The list must be non-empty and its sizes positive, or the
            // loop cannot advance.
            const int32_t n = static_cast<int32_t>(std::min<size_t>(pieces[i % pieces.size()], data.size() - at));
            EXPECT_EQ(kvr_MessageDigest_update(&md, data.data() + at, n), KVR_OK);
            at += static_cast<size_t>(n);
        }
        uint8_t out[64];
        // All data has gone through update, so the final call adds none. The local buffer limits
        // outLength to 64.
        EXPECT_EQ(kvr_MessageDigest_digest(&md, out, outLength, nullptr, 0), KVR_OK);
        return hex(out, static_cast<size_t>(outLength));
    }
    // Hands the whole message to the digest call, so this path works without any update;
    // digestInPieces covers the other one.
    std::string digestOnce(uint32_t algorithm, const std::string &data) {
        EXPECT_EQ(kvr_MessageDigest_init(&md, nullptr, algorithm), KVR_OK);
        uint8_t out[64];
        EXPECT_EQ(kvr_MessageDigest_digest(&md, out, static_cast<int32_t>(kStandardLength[algorithm]), data.data(),
                                           static_cast<int32_t>(data.size())),
                  KVR_OK);
        return hex(out, kStandardLength[algorithm]);
    }

    alignas(16) uint8_t arena[8192];
    kvr_Env env;
    kvr_MessageDigest md;
};

// One row per algorithm, with the expected digests as lowercase hex to match hex().
struct Vectors {
    uint32_t algorithm;
    const char *expected[4]; // empty, "abc", the two-block message, one million 'a'
};

// Rows are in algorithm order, so kVectors[n] belongs to algorithm n. Other tests rely on this,
// for example taking kVectors[1].expected[1] as SHA-1 of "abc"; a new row must not shift the
// existing ones.
const Vectors kVectors[] = {
    {0,
     {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72", "8215ef0796a20bcaaae116d3876c664a",
      "7707d6ae4e027c70eea2a935c2296f21"}},
    {1,
     {"da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
      "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}},
    {2,
     {"d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
      "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
      "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
      "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"}},
    {3,
     {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}},
    {4,
     {"38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
      "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
      "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"}},
    {5,
     {"cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81"
      "a538327af927da3e",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
      "2a9ac94fa54ca49f",
      "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
      "5e96e55b874be909",
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e"
      "4eadb217ad8cc09b"}},
    {6,
     {"6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4",
      "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa",
      "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9",
      "37ab331d76f0d36de422bd0edeb22a28accd487b7a8453ae965dd287"}},
    {7,
     {"c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a",
      "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23",
      "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a",
      "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"}},
};

// 56 bytes: with the 0x80 padding byte and the 8-byte length field that makes 65, one more than a
// 64-byte block holds.
const std::string kTwoBlock64 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes: with the padding byte and a 16-byte length field that makes 129, one more than a
// 128-byte block holds.
const std::string kTwoBlock128 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST_F(MessageDigest, PublishedVectors) {
    const std::string million(1000000, 'a');
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.algorithm);
        const std::string &twoBlock = kBlockSize[v.algorithm] == 64 ? kTwoBlock64 : kTwoBlock128;
        EXPECT_EQ(digestOnce(v.algorithm, ""), v.expected[0]);
        EXPECT_EQ(digestOnce(v.algorithm, "abc"), v.expected[1]);
        EXPECT_EQ(digestOnce(v.algorithm, twoBlock), v.expected[2]);
        // Single bytes make the block buffer fill up one step at a time, and the result must match
        // the one-call digest above.
        EXPECT_EQ(digestInPieces(v.algorithm, twoBlock, {1}, kStandardLength[v.algorithm]), v.expected[2]);
        // Pieces that fill, overfill and underfill the block buffer in turn.
        EXPECT_EQ(
            digestInPieces(v.algorithm, million, {1, 63, 64, 65, 1000, 127, 128, 129}, kStandardLength[v.algorithm]),
            v.expected[3]);
        // Each piece spans several blocks and leaves a remainder. With 64-byte blocks the first
        // 1000 bytes give 15 whole blocks and 40 bytes that must wait for the next call.
        EXPECT_EQ(digestInPieces(v.algorithm, million, {1000}, kStandardLength[v.algorithm]), v.expected[3]);
    }
}

// With 64-byte blocks, 55 + 1 + 8 = 64 still fits in one block, while 56 needs a second. With
// 128-byte blocks the same step lies between 111 (111 + 1 + 16 = 128) and 112. The remaining
// lengths are one byte short of a full block and exactly one block, where the padding starts a new
// block.
TEST_F(MessageDigest, PaddingBoundaries) {
    // Lengths around the point where the length field needs one more block.
    const struct {
        uint32_t algorithm;
        size_t length;
        const char *expected;
    } cases[] = {
        {0, 55, "ef1772b6dff9a122358552954ad0df65"},
        {0, 56, "3b0c8ac703f828b04c6c197006d17218"},
        {0, 63, "b06521f39153d618550606be297466d5"},
        {0, 64, "014842d480b571495a4a0363793f7367"},
        {1, 55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {1, 56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {1, 63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {1, 64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {3, 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {3, 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {3, 63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {3, 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {5, 111,
         "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0"
         "eb7b2b4d60fc6b566a2"},
        {5, 112,
         "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f1"
         "30a407c8830604b70ca"},
        {5, 127,
         "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91bab50a51e088769a5c1eff4782ace147dce364255419987"
         "6374291f5d921629502"},
        {5, 128,
         "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe35190951"
         "9a846d465c59582f321"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(digestOnce(c.algorithm, std::string(c.length, 'a')), c.expected)
            << c.algorithm << " length " << c.length;
    }
}

TEST_F(MessageDigest, OutputLength) {
    // Larger than the 64-byte maximum output, so that writes beyond the state would show up in the
    // fill pattern.
    uint8_t out[100];
    // Above the largest output: only the state's 20 bytes are written.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA1), KVR_OK);
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 100, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 20), kVectors[1].expected[1]);
    for (size_t i = 20; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xEE) << i;

    // Shorter than the digest: a prefix.
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 5, "abc", 3), KVR_OK);
    // Five bytes are ten hex characters. There is no init in between, so this also shows that a
    // finished digest leaves the object ready for the next message.
    EXPECT_EQ(hex(out, 5), std::string(kVectors[1].expected[1]).substr(0, 10));

    // Truncated families: longer outputs continue with the rest of the final state.
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA224), KVR_OK);
    // The fill is renewed because the earlier calls wrote to the start of the buffer and the
    // checks below depend on it.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 64, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 28), kVectors[2].expected[1]);
    // Bytes 28 to 31 come from the 32-byte state behind the 28-byte digest, so they must no longer
    // hold the fill. Byte 32 must still hold it, although 64 bytes were requested.
    EXPECT_NE(hex(out + 28, 4), "eeeeeeee");
    EXPECT_EQ(out[32], 0xEE);
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA384), KVR_OK);
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 64, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 48), kVectors[4].expected[1]);
}

TEST_F(MessageDigest, ConsecutiveMessagesAndPartialDigests) {
    uint8_t out[20];
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA1), KVR_OK);
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 20, "xyz", 3), KVR_OK);
    // The second digest covers only what came after the first.
    ASSERT_EQ(kvr_MessageDigest_update(&md, "a", 1), KVR_OK);
    // outLength 0 absorbs and finalises nothing.
    ASSERT_EQ(kvr_MessageDigest_digest(&md, nullptr, 0, "b", 1), KVR_OK);
    // The message is made of "a" from update, "b" from the call with length 0 and "c" from this
    // call. The "xyz" finished earlier must have no influence, so the result is the digest of
    // "abc".
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 20, "c", 1), KVR_OK);
    EXPECT_EQ(hex(out, 20), kVectors[1].expected[1]);

    // Reset abandons the message.
    ASSERT_EQ(kvr_MessageDigest_update(&md, "garbage", 7), KVR_OK);
    // No new init is needed after a reset; the same algorithm carries on with an empty message.
    ASSERT_EQ(kvr_MessageDigest_reset(&md), KVR_OK);
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 20, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 20), kVectors[1].expected[1]);
}

TEST_F(MessageDigest, BufferSizesAndUnsupportedAlgorithms) {
    // Work buffer bytes by algorithm number. A caller that supplies its own buffer has to size it
    // by these values, so a change here affects callers too.
    const uint32_t sizes[8] = {144, 404, 352, 352, 832, 832, 832, 832};
    for (uint32_t a = 0; a < 8; ++a) EXPECT_EQ(kvr_MessageDigest_getBufferSize(a), sizes[a]);
    // The first number past the supported range gives the all-ones value instead of a size.
    EXPECT_EQ(kvr_MessageDigest_getBufferSize(8), 0xFFFFFFFFu);

    EXPECT_EQ(kvr_MessageDigest_init(&md, nullptr, 8), KVR_ERROR_UNSUPPORTED);
    // A failed init leaves the object inactive, which is why the update below is refused for its
    // state and not for its arguments.
    EXPECT_EQ(md.active, 0u);
    EXPECT_EQ(kvr_MessageDigest_update(&md, "a", 1), KVR_ERROR_STATE);

    uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    // The one-call form reports KVR_OK even for an unsupported algorithm. The only sign that
    // nothing was computed is the untouched output, so a caller cannot rely on the return value.
    EXPECT_EQ(kvr_MessageDigest_getDigest(&env, nullptr, 9, out, 20, "abc", 3), KVR_OK);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(kvr_MessageDigest_getDigest(&env, nullptr, KVR_MESSAGE_DIGEST_SHA1, out, 20, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 20), kVectors[1].expected[1]);
}

TEST_F(MessageDigest, ArenaBufferIsTakenAndGivenBack) {
    const uint32_t before = env.heap.usedBytes;
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA512), KVR_OK);
    // At least, not exactly, because the arena also keeps a header in front of each block.
    EXPECT_GE(env.heap.usedBytes, before + 832);
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_MD5), KVR_OK); // frees, then takes 144
    // Had the old buffer been kept while the new one was taken, usage would be at least 832 + 144
    // = 976 above the start.
    EXPECT_LT(env.heap.usedBytes, before + 832);
    ASSERT_EQ(kvr_MessageDigest_recycle(&md), KVR_OK);
    EXPECT_EQ(md.context, nullptr);
    EXPECT_EQ(env.heap.usedBytes, before);

    // An exhausted arena: init fails and stays inactive, getDigest leaves out alone.
    void *hog = kvr_Heap2_malloc(&env, 7500);
    // At most 8192 - 7500 = 692 bytes are left, too few for the 832-byte SHA-512 buffer.
    ASSERT_NE(hog, nullptr);
    EXPECT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA512), KVR_ERROR_MALLOC);
    EXPECT_EQ(md.active, 0u);
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    // Running out of memory is also reported as KVR_OK here, and again only the unchanged output
    // shows it.
    EXPECT_EQ(kvr_MessageDigest_getDigest(&env, nullptr, KVR_MESSAGE_DIGEST_SHA512, out, 64, "abc", 3), KVR_OK);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
    // The block must go back before TearDown, which expects an empty arena.
    ASSERT_EQ(kvr_Heap2_free(&env, hog), KVR_OK);
}

TEST_F(MessageDigest, CallerBufferIsKeptAndReused) {
    // Odd address: the work buffer may have any alignment.
    alignas(16) uint8_t buffer[833];
    const uint32_t before = env.heap.usedBytes;
    // The array is aligned to 16, so buffer + 1 is odd, and exactly the 832 bytes SHA-512 needs
    // remain behind it.
    ASSERT_EQ(kvr_MessageDigest_init(&md, buffer + 1, KVR_MESSAGE_DIGEST_SHA512), KVR_OK);
    // The flag marks the buffer as the caller's, so it never belongs to the arena and must not be
    // freed there.
    EXPECT_EQ(md.external, 1u);
    uint8_t out[64];
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 64, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 64), kVectors[5].expected[1]);

    // Init again without a buffer: the caller's one is used, nothing allocated.
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA256), KVR_OK);
    // SHA-256 needs 352 bytes and fits in the recorded 832. Keeping the buffer means it has to
    // stay alive and large enough for later inits as well.
    EXPECT_EQ(md.context, buffer + 1);
    EXPECT_EQ(env.heap.usedBytes, before);
    ASSERT_EQ(kvr_MessageDigest_digest(&md, out, 32, "abc", 3), KVR_OK);
    EXPECT_EQ(hex(out, 32), kVectors[3].expected[1]);

    // Recycle keeps the buffer recorded; an unsupported init keeps a new one.
    ASSERT_EQ(kvr_MessageDigest_recycle(&md), KVR_OK);
    EXPECT_EQ(md.context, buffer + 1);
    // Passing buffer instead of buffer + 1 makes the replaced pointer visible even though the init
    // itself fails.
    EXPECT_EQ(kvr_MessageDigest_init(&md, buffer, 8), KVR_ERROR_UNSUPPORTED);
    EXPECT_EQ(md.context, buffer);

    ASSERT_EQ(kvr_destruct_MessageDigest(&md), KVR_OK);
    const kvr_MessageDigest zero{};
    // Destruct clears the whole record, including the pointer to the caller's buffer.
    EXPECT_EQ(std::memcmp(&md, &zero, sizeof md), 0);
    // TearDown destructs md once more and expects success, so it gets a constructed object again.
    ASSERT_EQ(kvr_construct_MessageDigest(&md, &env), KVR_OK);
}

// Goes through the refusals in stages: a null object, then an object that was never initialised,
// then bad arguments on an active one. The stage decides between KVR_ERROR_PARAM and
// KVR_ERROR_STATE.
TEST_F(MessageDigest, RefusedCalls) {
    uint8_t out[20];
    EXPECT_EQ(kvr_construct_MessageDigest(nullptr, &env), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_init(nullptr, nullptr, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_reset(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_update(nullptr, "a", 1), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_digest(nullptr, out, 20, "a", 1), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_recycle(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_destruct_MessageDigest(nullptr), KVR_ERROR_PARAM);

    EXPECT_EQ(kvr_MessageDigest_reset(&md), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_MessageDigest_digest(&md, out, 20, "a", 1), KVR_ERROR_STATE);

    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA1), KVR_OK);
    EXPECT_EQ(kvr_MessageDigest_update(&md, nullptr, 1), KVR_ERROR_PARAM);
    // A null pointer is accepted as long as the length is 0, and a negative length counts as no
    // data.
    EXPECT_EQ(kvr_MessageDigest_update(&md, nullptr, 0), KVR_OK);
    EXPECT_EQ(kvr_MessageDigest_update(&md, "a", -5), KVR_OK);
    // A null output is refused only when output is requested; with outLength 0 the same pointer is
    // valid.
    EXPECT_EQ(kvr_MessageDigest_digest(&md, nullptr, 1, "a", 1), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_digest(&md, out, 20, nullptr, 1), KVR_ERROR_PARAM);
    // The first refused digest call carried a valid byte of data, so a total of 0 shows that the
    // arguments are checked before anything is absorbed.
    EXPECT_EQ(md.totalLength, 0u) << "a refused call absorbed data";
    // getDigest refuses the same null pointers silently.
    EXPECT_EQ(kvr_MessageDigest_getDigest(&env, nullptr, 1, nullptr, 20, "a", 1), KVR_OK);
}

// The total is a 32-bit byte count. From 0xFFFFFFF0, 16 more bytes would reach 2^32 and wrap to 0,
// while 15 end exactly at 0xFFFFFFFF, the largest total accepted. The counter is set directly, so
// no digest value is compared afterwards.
TEST_F(MessageDigest, MessageLengthLimit) {
    uint8_t out[20];
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_SHA1), KVR_OK);
    // Pretend almost 2^32 bytes have been absorbed: the counter must not wrap.
    md.totalLength = 0xFFFFFFF0u;
    EXPECT_EQ(kvr_MessageDigest_update(&md, "0123456789abcdef", 16), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_MessageDigest_digest(&md, out, 20, "0123456789abcdef", 16), KVR_ERROR_PARAM);
    EXPECT_EQ(md.totalLength, 0xFFFFFFF0u);
    // Nothing from the two refused calls may be left in the block buffer either.
    EXPECT_EQ(md.pending, 0u);
    EXPECT_EQ(kvr_MessageDigest_update(&md, "0123456789abcde", 15), KVR_OK);
    EXPECT_EQ(md.totalLength, 0xFFFFFFFFu);
}

TEST_F(MessageDigest, RefusedFreeLeavesTheRecord) {
    ASSERT_EQ(kvr_MessageDigest_init(&md, nullptr, KVR_MESSAGE_DIGEST_MD5), KVR_OK);
    // Damage the block header's check word so that the arena refuses the free.
    uint32_t *check = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(md.context) - 4);
    *check ^= 1;
    // When the arena refuses the free, destruct passes the error on and keeps context and env.
    // Clearing them would lose the only reference to a block that is still allocated.
    EXPECT_EQ(kvr_destruct_MessageDigest(&md), KVR_ERROR_STATE);
    EXPECT_NE(md.context, nullptr);
    EXPECT_EQ(md.env, &env);
    *check ^= 1;
    // Flipping the same bit a second time has restored the check word, so the arena now accepts
    // the block.
    EXPECT_EQ(kvr_Heap2_free(&env, md.context), KVR_OK);
    // The block was freed behind the object's back, so the pointer is cleared by hand to keep
    // TearDown from freeing it again.
    md.context = nullptr;
}

} // namespace
