// Integer and fixed-point math: the integer square root and the two table
// look-ups.
#include "kelvor/kvr_math.h"

#include "core/kvr_math_tables.h"

extern "C" {

KVR_API int32_t kvr_isqrt(int32_t n) {
    if (n <= 0) {
        return 0; // negative arguments too: Newton would divide by zero
    }
    int32_t x = 1;
    if (n >= 2) {
        // Bracket the root by a power of two, then one Newton step from there.
        int32_t a = 1;
        int32_t b = n;
        while (a < b) {
            a <<= 1;
            b >>= 1;
        }
        x = (n / a + a) >> 1;
        if (a <= x) {
            return a;
        }
    }
    // Newton from above until the sequence stops decreasing.
    for (;;) {
        const int32_t next = (n / x + x) >> 1;
        if (x <= next) {
            return x;
        }
        x = next;
    }
}

KVR_API int32_t kvr_getCOS(int32_t angle) {
    // Unsigned, wrapping arithmetic: no overflow for any angle; exact below 2^26.
    const uint32_t magnitude = angle < 0 ? 0u - static_cast<uint32_t>(angle) : static_cast<uint32_t>(angle);
    // 3217 / 32 approximates 2 pi 32768 / 2048, so q counts steps of 2 pi / 2048.
    const uint32_t q = (magnitude * 32u) / 3217u;
    uint32_t v = (q % 2048u) * 32u; // phase, 65536 per turn
    if (v > 32768u) {
        v = 65536u - v; // cosine is even about a half turn
    }
    if (v > 16384u) {
        return -kvr_math_cosTable[(32768u - v) >> 4];
    }
    return kvr_math_cosTable[v >> 4];
}

KVR_API int32_t kvr_getASIN(uint32_t index) {
    if (index > 1024u) {
        return 0;
    }
    return kvr_math_asinTable[index];
}

} // extern "C"
