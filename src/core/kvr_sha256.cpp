// SHA-256 compression function; initial values of SHA-224 and SHA-256.
#include "core/kvr_message_digest_family.h"

namespace kvr_digest {

// Second 32 bits of the fractional parts of the square roots of primes 9 to 16.
const uint32_t kSha224Initial[8] = {0xC1059ED8u, 0x367CD507u, 0x3070DD17u, 0xF70E5939u,
                                    0xFFC00B31u, 0x68581511u, 0x64F98FA7u, 0xBEFA4FA4u};
// First 32 bits of the fractional parts of the square roots of the first 8 primes.
const uint32_t kSha256Initial[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

namespace {

// First 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t kRound[64] = {
    0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu, 0x59F111F1u, 0x923F82A4u, 0xAB1C5ED5u,
    0xD807AA98u, 0x12835B01u, 0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu, 0x9BDC06A7u, 0xC19BF174u,
    0xE49B69C1u, 0xEFBE4786u, 0x0FC19DC6u, 0x240CA1CCu, 0x2DE92C6Fu, 0x4A7484AAu, 0x5CB0A9DCu, 0x76F988DAu,
    0x983E5152u, 0xA831C66Du, 0xB00327C8u, 0xBF597FC7u, 0xC6E00BF3u, 0xD5A79147u, 0x06CA6351u, 0x14292967u,
    0x27B70A85u, 0x2E1B2138u, 0x4D2C6DFCu, 0x53380D13u, 0x650A7354u, 0x766A0ABBu, 0x81C2C92Eu, 0x92722C85u,
    0xA2BFE8A1u, 0xA81A664Bu, 0xC24B8B70u, 0xC76C51A3u, 0xD192E819u, 0xD6990624u, 0xF40E3585u, 0x106AA070u,
    0x19A4C116u, 0x1E376C08u, 0x2748774Cu, 0x34B0BCB5u, 0x391C0CB3u, 0x4ED8AA4Au, 0x5B9CCA4Fu, 0x682E6FF3u,
    0x748F82EEu, 0x78A5636Fu, 0x84C87814u, 0x8CC70208u, 0x90BEFFFAu, 0xA4506CEBu, 0xBEF9A3F7u, 0xC67178F2u,
};

// The big sigmas mix working variables in the rounds; the small ones expand the schedule.
inline uint32_t bigSigma0(uint32_t x) { return rotateRight32(x, 2) ^ rotateRight32(x, 13) ^ rotateRight32(x, 22); }
inline uint32_t bigSigma1(uint32_t x) { return rotateRight32(x, 6) ^ rotateRight32(x, 11) ^ rotateRight32(x, 25); }
// The last term is a shift, not a rotation, so its top 3 bits are zero; a rotation there would
// give other digests.
inline uint32_t smallSigma0(uint32_t x) { return rotateRight32(x, 7) ^ rotateRight32(x, 18) ^ (x >> 3); }
inline uint32_t smallSigma1(uint32_t x) { return rotateRight32(x, 17) ^ rotateRight32(x, 19) ^ (x >> 10); }

} // namespace

// Folds one 64-byte block into the eight state words. SHA-224 and SHA-256 share these rounds and
// differ in initial values and digest length. schedule must have room for 64 words.
void compressSha256(uint8_t *state, const uint8_t *block, uint8_t *schedule) {
    Word32 *h = reinterpret_cast<Word32 *>(state);
    Word32 *w = reinterpret_cast<Word32 *>(schedule);
    for (int t = 0; t < 16; ++t) w[t] = loadBig32(block + 4 * t);
    // w[16] is built from w[14], w[9], w[1] and w[0]; the sums wrap modulo 2^32, as the algorithm
    // requires.
    for (int t = 16; t < 64; ++t) w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];

    // k is the eighth working variable, because h already names the state.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
        // The choice term takes the bit of f where e has a 1 and the bit of g where e has a 0.
        const uint32_t t1 = k + bigSigma1(e) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        const uint32_t t2 = bigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from the last variable backwards, so that each takes its neighbour's old value.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The state from before the block is added back, which chains this block to the ones before
    // it.
    h[0] = h[0] + a;
    h[1] = h[1] + b;
    h[2] = h[2] + c;
    h[3] = h[3] + d;
    h[4] = h[4] + e;
    h[5] = h[5] + f;
    h[6] = h[6] + g;
    h[7] = h[7] + k;
}

} // namespace kvr_digest
