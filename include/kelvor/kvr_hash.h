/* One-call SHA-1 digest, without a digest object or an arena. Plain C. */
#ifndef KELVOR_KVR_HASH_H
#define KELVOR_KVR_HASH_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Writes the 20-byte SHA-1 digest (big-endian words) of length bytes at data
 * to digest. A length below 1 digests the empty message. No pointer checks;
 * always KVR_OK. */
KVR_API kvr_Result kvr_hash(uint8_t *digest, const void *data, int32_t length);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_HASH_H */
