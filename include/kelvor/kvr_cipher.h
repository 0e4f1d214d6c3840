/* 64-bit block cipher with the round structure of Blowfish and a key schedule
 * of its own: the P array and S-boxes start from a key-length-seeded sequence
 * mixed with the key instead of fixed tables. Both tables live in the arena of
 * an environment. Plain C. */
#ifndef KELVOR_KVR_CIPHER_H
#define KELVOR_KVR_CIPHER_H

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

typedef struct kvr_Cipher {
    int32_t rounds; /* rounds of the network: 16 */
    uint32_t *p;    /* P array, rounds + 2 words in the arena; null before init */
    uint32_t *s;    /* the four S-boxes, 4 x 256 consecutive words (4096 bytes) in the arena; null before init */
    kvr_Env *heap;  /* environment whose arena holds both tables */
} kvr_Cipher;

/* Clears the record, rounds 16, heap env. KVR_OK. */
KVR_API kvr_Result kvr_construct_Cipher(kvr_Cipher *cipher, kvr_Env *env);
/* Frees the P array, then the S-boxes (each pointer cleared when its free
 * succeeds). KVR_OK. */
KVR_API kvr_Result kvr_Cipher_memClear(kvr_Cipher *cipher);
/* Same as kvr_Cipher_memClear. */
KVR_API kvr_Result kvr_destruct_Cipher(kvr_Cipher *cipher);
/* Builds the tables from a key of 4 to 16 bytes. KVR_ERROR_MALLOC when the
 * arena cannot hold the tables; KVR_ERROR_PARAM for another key length (the
 * tables are then allocated but not filled). */
KVR_API kvr_Result kvr_Cipher_init(kvr_Cipher *cipher, uint32_t keyLength, const uint8_t *key);
/* Enciphers the block (left, right) in place. KVR_OK. */
KVR_API kvr_Result kvr_Cipher_encipher(kvr_Cipher *cipher, uint32_t *left, uint32_t *right);
/* Undoes kvr_Cipher_encipher in place. KVR_OK. */
KVR_API kvr_Result kvr_Cipher_decipher(kvr_Cipher *cipher, uint32_t *left, uint32_t *right);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_CIPHER_H */
