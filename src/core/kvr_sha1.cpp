// SHA-1 compression function and initial values.
#include "core/kvr_message_digest_family.h"

namespace kvr_digest {

const uint32_t kSha1Initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Folds one 64-byte block into the five state words; schedule is scratch space for 80 words.
void compressSha1(uint8_t *state, const uint8_t *block, uint8_t *schedule) {
    Word32 *h = reinterpret_cast<Word32 *>(state);
    Word32 *w = reinterpret_cast<Word32 *>(schedule);
    for (int t = 0; t < 16; ++t) w[t] = loadBig32(block + 4 * t);
    // Each new word mixes four earlier ones: w[16] comes from w[13], w[8], w[2] and w[0].
    for (int t = 16; t < 80; ++t) w[t] = rotateLeft32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // next needs the old a to e, so it is formed before the shift overwrites them.
        const uint32_t next = rotateLeft32(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotateLeft32(b, 30);
        b = a;
        a = next;
    }
    // Adding the old state makes the step hard to invert, the rounds alone being reversible.
    h[0] = h[0] + a;
    h[1] = h[1] + b;
    h[2] = h[2] + c;
    h[3] = h[3] + d;
    h[4] = h[4] + e;
}

} // namespace kvr_digest
