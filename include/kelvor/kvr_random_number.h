/* Mersenne-Twister random numbers with the library's own seeding. The state
 * array lives in the arena of an environment. Type 1 is the parameter set of
 * MT19937; a caller that sets type to 0 before init gets a second, shorter
 * set. Plain C. */
#ifndef KELVOR_KVR_RANDOM_NUMBER_H
#define KELVOR_KVR_RANDOM_NUMBER_H

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Generator record; the parameters are loaded by init from the type. */
typedef struct kvr_RandomNumber {
    uint32_t w;         /* word size in bits: 32 */
    uint32_t n;         /* state length in words: 624 (type 1) or 351 (type 0) */
    uint32_t m;         /* middle-word offset: 397 */
    uint32_t r;         /* separation bits: 31 (stored, not used by the generation) */
    uint32_t upperMask; /* 0x80000000 */
    uint32_t lowerMask; /* 0x7FFFFFFF */
    uint32_t u;         /* first tempering shift: 11 */
    uint32_t l;         /* last tempering shift: 18 (type 1) or 17 (type 0) */
    uint32_t s;         /* second tempering shift: 7 */
    uint32_t t;         /* third tempering shift: 15 */
    uint32_t a;         /* twist matrix word */
    uint32_t b;         /* second tempering mask */
    uint32_t c;         /* third tempering mask */
    int32_t index;      /* next state word to use, 0 to n - 1 */
    uint32_t *state;    /* n words in the arena, null before init */
    int32_t type;       /* parameter set: 1 (set by construct) or 0 */
    kvr_Env *heap;      /* environment whose arena holds the state */
} kvr_RandomNumber;

/* Sets state to null, type to 1 and heap to env. KVR_OK. */
KVR_API kvr_Result kvr_construct_RandomNumber(kvr_RandomNumber *rng, kvr_Env *env);
/* Frees the state (the pointer is cleared when the free succeeds). KVR_OK. */
KVR_API kvr_Result kvr_destruct_RandomNumber(kvr_RandomNumber *rng);
/* Arena bytes init needs for type 1: 18880 (2496 for the state, 16384 for a
 * temporary seeding table). */
KVR_API uint32_t kvr_RandomNumber_getBufferSize(void);
/* Seeds a fresh state. KVR_ERROR for a type other than 0 and 1 (nothing
 * allocated), KVR_ERROR_MALLOC when the arena cannot hold the state or the
 * temporary table (no state kept then). */
KVR_API kvr_Result kvr_RandomNumber_init(kvr_RandomNumber *rng, uint32_t seed);
/* The next 32-bit random number. */
KVR_API uint32_t kvr_RandomNumber_get(kvr_RandomNumber *rng);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_RANDOM_NUMBER_H */
