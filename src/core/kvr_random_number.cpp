// Mersenne-Twister generator: the twist and tempering one word per call, seeded
// through a quadratic congruential sequence and a table of 4096 words.
#include "kelvor/kvr_random_number.h"

#include "core/kvr_result.h"

namespace {

constexpr uint32_t kTableWords = 4096;

struct Parameters {
    uint32_t n, m, l, a, b, c;
};

// The parameters in which the two types differ.
constexpr Parameters kType0{351, 397, 17, 0xCCAB8EE7u, 0x31B6AB00u, 0xFFE50000u};
constexpr Parameters kType1{624, 397, 18, 0x9908B0DFu, 0x9D2C5680u, 0xEFC60000u};

void load(kvr_RandomNumber *rng, const Parameters &p) {
    rng->w = 32;
    rng->n = p.n;
    rng->m = p.m;
    rng->r = 31;
    rng->upperMask = 0x80000000u;
    rng->lowerMask = 0x7FFFFFFFu;
    rng->u = 11;
    rng->l = p.l;
    rng->s = 7;
    rng->t = 15;
    rng->a = p.a;
    rng->b = p.b;
    rng->c = p.c;
}

// q(x) = (2x + 3) x + 1 modulo 2^32
inline uint32_t quadratic(uint32_t x) { return (2 * x + 3) * x + 1; }

void freeState(kvr_RandomNumber *rng) {
    if (rng->state != nullptr && kvr_result::succeeded(kvr_Heap2_free(rng->heap, rng->state))) rng->state = nullptr;
}

// Fills the state from the seed: a table of words built from the sequence,
// then each state word picked from the table by the top 12 bits of x.
void seed(kvr_RandomNumber *rng, uint32_t *table, uint32_t x) {
    for (uint32_t i = 0; i < kTableWords; ++i) {
        const uint32_t y = quadratic(x);
        table[i] = (y & 0xFFFF0000u) | (x >> 16);
        x = quadratic(y);
    }
    for (uint32_t i = 0; i < rng->n; ++i) {
        rng->state[i] = table[x >> 20];
        x = quadratic(x);
    }
}

} // namespace

extern "C" {

kvr_Result kvr_construct_RandomNumber(kvr_RandomNumber *rng, kvr_Env *env) {
    rng->state = nullptr;
    rng->type = 1;
    rng->heap = env;
    return KVR_OK;
}

kvr_Result kvr_destruct_RandomNumber(kvr_RandomNumber *rng) {
    freeState(rng);
    return KVR_OK;
}

uint32_t kvr_RandomNumber_getBufferSize(void) { return kType1.n * 4 + kTableWords * 4; }

kvr_Result kvr_RandomNumber_init(kvr_RandomNumber *rng, uint32_t seedValue) {
    freeState(rng);
    if (rng->type == 1) {
        load(rng, kType1);
    } else if (rng->type == 0) {
        load(rng, kType0);
    } else {
        return KVR_ERROR;
    }
    rng->state = static_cast<uint32_t *>(kvr_Heap2_malloc(rng->heap, static_cast<int32_t>(rng->n * 4)));
    if (rng->state == nullptr) return KVR_ERROR_MALLOC;
    uint32_t *table = static_cast<uint32_t *>(kvr_Heap2_malloc(rng->heap, kTableWords * 4));
    if (table == nullptr) {
        // An unseeded state would hand out whatever the arena held.
        freeState(rng);
        return KVR_ERROR_MALLOC;
    }
    seed(rng, table, seedValue);
    kvr_Heap2_free(rng->heap, table);
    rng->index = 0;
    return KVR_OK;
}

uint32_t kvr_RandomNumber_get(kvr_RandomNumber *rng) {
    const uint32_t n = rng->n;
    const uint32_t i = static_cast<uint32_t>(rng->index);
    uint32_t *state = rng->state;
    const uint32_t y = (state[i] & rng->upperMask) | (state[(i + 1) % n] & rng->lowerMask);
    const uint32_t z = (y >> 1) ^ ((y & 1) ? rng->a : 0);
    state[i] = z ^ state[(i + rng->m) % n];

    uint32_t v = state[i];
    v ^= v >> rng->u;
    v ^= (v << rng->s) & rng->b;
    v ^= (v << rng->t) & rng->c;
    v ^= v >> rng->l;
    rng->index = static_cast<int32_t>((i + 1) % n);
    return v;
}

} // extern "C"
