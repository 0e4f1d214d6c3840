// SHA-512 compression function; initial values of SHA-384, SHA-512,
// SHA-512/224 and SHA-512/256.
#include "core/kvr_message_digest_family.h"

namespace kvr_digest {

// Fractional parts of the square roots of primes 9 to 16.
const uint64_t kSha384Initial[8] = {0xCBBB9D5DC1059ED8ull, 0x629A292A367CD507ull, 0x9159015A3070DD17ull,
                                    0x152FECD8F70E5939ull, 0x67332667FFC00B31ull, 0x8EB44A8768581511ull,
                                    0xDB0C2E0D64F98FA7ull, 0x47B5481DBEFA4FA4ull};
// Fractional parts of the square roots of the first 8 primes.
const uint64_t kSha512Initial[8] = {0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull,
                                    0xA54FF53A5F1D36F1ull, 0x510E527FADE682D1ull, 0x9B05688C2B3E6C1Full,
                                    0x1F83D9ABFB41BD6Bull, 0x5BE0CD19137E2179ull};
// Generated from SHA-512 itself with the truncated variants' own names.
const uint64_t kSha512_224Initial[8] = {0x8C3D37C819544DA2ull, 0x73E1996689DCD4D6ull, 0x1DFAB7AE32FF9C82ull,
                                        0x679DD514582F9FCFull, 0x0F6D2B697BD44DA8ull, 0x77E36F7304C48942ull,
                                        0x3F9D85A86A1D36C8ull, 0x1112E6AD91D692A1ull};
// A starting state of its own keeps the 256-bit variant from being a plain prefix of the SHA-512
// digest of the same message.
const uint64_t kSha512_256Initial[8] = {0x22312194FC2BF72Cull, 0x9F555FA3C84C64C2ull, 0x2393B86B6F53B151ull,
                                        0x963877195940EABDull, 0x96283EE2A88EFFE3ull, 0xBE5E1E2553863992ull,
                                        0x2B0199FC2C85B8AAull, 0x0EB72DDC81C52CA2ull};

namespace {

// First 64 bits of the fractional parts of the cube roots of the first 80 primes.
constexpr uint64_t kRound[80] = {
    0x428A2F98D728AE22ull, 0x7137449123EF65CDull, 0xB5C0FBCFEC4D3B2Full, 0xE9B5DBA58189DBBCull, 0x3956C25BF348B538ull,
    0x59F111F1B605D019ull, 0x923F82A4AF194F9Bull, 0xAB1C5ED5DA6D8118ull, 0xD807AA98A3030242ull, 0x12835B0145706FBEull,
    0x243185BE4EE4B28Cull, 0x550C7DC3D5FFB4E2ull, 0x72BE5D74F27B896Full, 0x80DEB1FE3B1696B1ull, 0x9BDC06A725C71235ull,
    0xC19BF174CF692694ull, 0xE49B69C19EF14AD2ull, 0xEFBE4786384F25E3ull, 0x0FC19DC68B8CD5B5ull, 0x240CA1CC77AC9C65ull,
    0x2DE92C6F592B0275ull, 0x4A7484AA6EA6E483ull, 0x5CB0A9DCBD41FBD4ull, 0x76F988DA831153B5ull, 0x983E5152EE66DFABull,
    0xA831C66D2DB43210ull, 0xB00327C898FB213Full, 0xBF597FC7BEEF0EE4ull, 0xC6E00BF33DA88FC2ull, 0xD5A79147930AA725ull,
    0x06CA6351E003826Full, 0x142929670A0E6E70ull, 0x27B70A8546D22FFCull, 0x2E1B21385C26C926ull, 0x4D2C6DFC5AC42AEDull,
    0x53380D139D95B3DFull, 0x650A73548BAF63DEull, 0x766A0ABB3C77B2A8ull, 0x81C2C92E47EDAEE6ull, 0x92722C851482353Bull,
    0xA2BFE8A14CF10364ull, 0xA81A664BBC423001ull, 0xC24B8B70D0F89791ull, 0xC76C51A30654BE30ull, 0xD192E819D6EF5218ull,
    0xD69906245565A910ull, 0xF40E35855771202Aull, 0x106AA07032BBD1B8ull, 0x19A4C116B8D2D0C8ull, 0x1E376C085141AB53ull,
    0x2748774CDF8EEB99ull, 0x34B0BCB5E19B48A8ull, 0x391C0CB3C5C95A63ull, 0x4ED8AA4AE3418ACBull, 0x5B9CCA4F7763E373ull,
    0x682E6FF3D6B2B8A3ull, 0x748F82EE5DEFB2FCull, 0x78A5636F43172F60ull, 0x84C87814A1F0AB72ull, 0x8CC702081A6439ECull,
    0x90BEFFFA23631E28ull, 0xA4506CEBDE82BDE9ull, 0xBEF9A3F7B2C67915ull, 0xC67178F2E372532Bull, 0xCA273ECEEA26619Cull,
    0xD186B8C721C0C207ull, 0xEADA7DD6CDE0EB1Eull, 0xF57D4F7FEE6ED178ull, 0x06F067AA72176FBAull, 0x0A637DC5A2C898A6ull,
    0x113F9804BEF90DAEull, 0x1B710B35131C471Bull, 0x28DB77F523047D84ull, 0x32CAAB7B40C72493ull, 0x3C9EBE0A15C9BEBCull,
    0x431D67C49C100D4Cull, 0x4CC5D4BECB3E42B6ull, 0x597F299CFC657E2Aull, 0x5FCB6FAB3AD6FAECull, 0x6C44198C4A475817ull,
};

// Pure rotations of a working variable: bigSigma0 is applied to a and bigSigma1 to e in each
// round. The distances are those for 64-bit words and differ from the SHA-256 ones.
inline uint64_t bigSigma0(uint64_t x) { return rotateRight64(x, 28) ^ rotateRight64(x, 34) ^ rotateRight64(x, 39); }
inline uint64_t bigSigma1(uint64_t x) { return rotateRight64(x, 14) ^ rotateRight64(x, 18) ^ rotateRight64(x, 41); }
// The third term shifts zeros in from the top instead of rotating, here 7 of them and in
// smallSigma1 6. Turning it into a rotation would change the digests.
inline uint64_t smallSigma0(uint64_t x) { return rotateRight64(x, 1) ^ rotateRight64(x, 8) ^ (x >> 7); }
inline uint64_t smallSigma1(uint64_t x) { return rotateRight64(x, 19) ^ rotateRight64(x, 61) ^ (x >> 6); }

} // namespace

// Folds one 128-byte block into the eight 64-bit state words. SHA-384 and the two truncated
// variants use the same rounds and differ in initial values and digest length. schedule must have
// room for 80 words, and its old content does not matter because each word is written before it is
// read.
void compressSha512(uint8_t *state, const uint8_t *block, uint8_t *schedule) {
    Word64 *h = reinterpret_cast<Word64 *>(state);
    Word64 *w = reinterpret_cast<Word64 *>(schedule);
    // The message is defined as big-endian words, so the first byte of the block becomes the top
    // byte of w[0] whatever the processor's byte order.
    for (int t = 0; t < 16; ++t) w[t] = loadBig64(block + 8 * t);
    // Each word depends on earlier ones only, so the loop must run upwards: w[16] needs w[14],
    // w[9], w[1] and w[0].
    for (int t = 16; t < 80; ++t) w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];

    // The rounds work on copies, because the old state is needed again at the end. k stands for
    // the eighth variable, h being the state pointer.
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 80; ++t) {
        const uint64_t t1 = k + bigSigma1(e) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        // The second term is a bitwise majority: with bits 1, 0 and 1 in a, b and c it gives 0 ^ 1
        // ^ 0 = 1.
        const uint64_t t2 = bigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        // e takes the old d plus t1, so this must come before d is overwritten by c.
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Sums wrap modulo 2^64. The result is the input state for the next block, or the full-length
    // digest words after the last.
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
