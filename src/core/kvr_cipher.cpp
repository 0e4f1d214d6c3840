// 64-bit block cipher: a 16-round Feistel network with key-dependent S-boxes.
#include "kelvor/kvr_cipher.h"

#include "core/kvr_result.h"
#include "kelvor/kvr_memory.h"

namespace {

// Seed of the table sequence: g(g(keyLength * kKeyMultiplier) ^ kKeyMask).
// Fixed for the library: changing either changes every ciphertext.
constexpr uint32_t kKeyMultiplier = 0x9E3779B1u;
constexpr uint32_t kKeyMask = 0x71A9E35Bu;

constexpr uint32_t kSBoxWords = 4 * 256;

// g(x) = x (x + 1) + 1 modulo 2^32
inline uint32_t step(uint32_t x) { return x * (x + 1) + 1; }

inline uint32_t roundFunction(const uint32_t *s, uint32_t x) {
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
}

void encipherBlock(const kvr_Cipher *cipher, uint32_t *left, uint32_t *right) {
    uint32_t l = *left, r = *right;
    for (int32_t i = 0; i < cipher->rounds; ++i) {
        const uint32_t mixed = l ^ cipher->p[i];
        l = r ^ roundFunction(cipher->s, mixed);
        r = mixed;
    }
    *left = r ^ cipher->p[cipher->rounds + 1];
    *right = l ^ cipher->p[cipher->rounds];
}

void freeTable(kvr_Env *heap, uint32_t **table) {
    if (*table != nullptr && kvr_result::succeeded(kvr_Heap2_free(heap, *table))) *table = nullptr;
}

// Every table word is four key bytes (read cyclically, big-endian) xor a mask
// of the top bytes of four consecutive sequence values. Returns the last mask.
uint32_t fillFromKey(kvr_Cipher *cipher, uint32_t keyLength, const uint8_t *key, uint32_t *x) {
    const uint32_t pWords = static_cast<uint32_t>(cipher->rounds) + 2;
    uint32_t keyAt = 0;
    uint32_t mask = 0;
    for (uint32_t w = 0; w < pWords + kSBoxWords; ++w) {
        mask = 0;
        uint32_t keyWord = 0;
        for (int b = 0; b < 4; ++b) {
            mask = (mask << 8) | (*x >> 24);
            *x = step(*x);
            keyWord = (keyWord << 8) | key[keyAt];
            keyAt = keyAt + 1 == keyLength ? 0 : keyAt + 1;
        }
        uint32_t *word = w < pWords ? &cipher->p[w] : &cipher->s[w - pWords];
        *word = keyWord ^ mask;
    }
    return mask;
}

// Replaces the tables, two words at a time, with the chained encipherment of
// the running block.
void chain(kvr_Cipher *cipher, uint32_t left, uint32_t right) {
    const uint32_t pWords = static_cast<uint32_t>(cipher->rounds) + 2;
    for (uint32_t i = 0; i < pWords; i += 2) {
        encipherBlock(cipher, &left, &right);
        cipher->p[i] = left;
        cipher->p[i + 1] = right;
    }
    for (uint32_t i = 0; i < kSBoxWords; i += 2) {
        encipherBlock(cipher, &left, &right);
        cipher->s[i] = left;
        cipher->s[i + 1] = right;
    }
}

} // namespace

extern "C" {

kvr_Result kvr_construct_Cipher(kvr_Cipher *cipher, kvr_Env *env) {
    kvr_custom_memset(cipher, 0, sizeof *cipher);
    cipher->rounds = 16;
    cipher->heap = env;
    return KVR_OK;
}

kvr_Result kvr_Cipher_memClear(kvr_Cipher *cipher) {
    freeTable(cipher->heap, &cipher->p);
    freeTable(cipher->heap, &cipher->s);
    return KVR_OK;
}

kvr_Result kvr_destruct_Cipher(kvr_Cipher *cipher) { return kvr_Cipher_memClear(cipher); }

kvr_Result kvr_Cipher_init(kvr_Cipher *cipher, uint32_t keyLength, const uint8_t *key) {
    const kvr_Result released = kvr_Cipher_memClear(cipher);
    const int32_t pBytes = (cipher->rounds + 2) * 4;
    cipher->p = static_cast<uint32_t *>(kvr_Heap2_malloc(cipher->heap, pBytes));
    cipher->s = static_cast<uint32_t *>(kvr_Heap2_malloc(cipher->heap, kSBoxWords * 4));
    if (cipher->p == nullptr || cipher->s == nullptr) return released | KVR_ERROR_MALLOC;
    if (keyLength < 4 || keyLength > 16) return released | KVR_ERROR_PARAM;

    uint32_t x = step(step(keyLength * kKeyMultiplier) ^ kKeyMask);
    const uint32_t lastMask = fillFromKey(cipher, keyLength, key, &x);
    chain(cipher, x, lastMask);
    return released;
}

kvr_Result kvr_Cipher_encipher(kvr_Cipher *cipher, uint32_t *left, uint32_t *right) {
    encipherBlock(cipher, left, right);
    return KVR_OK;
}

kvr_Result kvr_Cipher_decipher(kvr_Cipher *cipher, uint32_t *left, uint32_t *right) {
    // The same network with the P array run backwards.
    uint32_t l = *left, r = *right;
    for (int32_t i = cipher->rounds + 1; i > 1; --i) {
        const uint32_t mixed = l ^ cipher->p[i];
        l = r ^ roundFunction(cipher->s, mixed);
        r = mixed;
    }
    *left = r ^ cipher->p[0];
    *right = l ^ cipher->p[1];
    return KVR_OK;
}

} // extern "C"
