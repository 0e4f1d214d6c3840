/* Message digests: one front end over MD5, SHA-1, SHA-224, SHA-256, SHA-384,
 * SHA-512, SHA-512/224 and SHA-512/256. A digest object is constructed on an
 * environment, initialised for one algorithm (with a work buffer from the
 * environment's arena or supplied by the caller), fed data in any number of
 * pieces, and finalised into as many digest bytes as the caller asks for,
 * after which it is ready for the next message. Messages are limited to fewer
 * than 2^32 bytes. Plain C. */
#ifndef KELVOR_KVR_MESSAGE_DIGEST_H
#define KELVOR_KVR_MESSAGE_DIGEST_H

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Algorithm identifiers. */
#define KVR_MESSAGE_DIGEST_MD5 0u        /* 64-byte blocks, 16-byte digest */
#define KVR_MESSAGE_DIGEST_SHA1 1u       /* 64-byte blocks, 20-byte digest */
#define KVR_MESSAGE_DIGEST_SHA224 2u     /* 64-byte blocks, 28-byte digest of a 32-byte state */
#define KVR_MESSAGE_DIGEST_SHA256 3u     /* 64-byte blocks, 32-byte digest */
#define KVR_MESSAGE_DIGEST_SHA384 4u     /* 128-byte blocks, 48-byte digest of a 64-byte state */
#define KVR_MESSAGE_DIGEST_SHA512 5u     /* 128-byte blocks, 64-byte digest */
#define KVR_MESSAGE_DIGEST_SHA512_224 6u /* 128-byte blocks, 28-byte digest of a 64-byte state */
#define KVR_MESSAGE_DIGEST_SHA512_256 7u /* 128-byte blocks, 32-byte digest of a 64-byte state */

struct kvr_MessageDigest;

/* Starts a new message: both counters to 0, the initial values into the state. */
typedef void (*kvr_MessageDigestResetFunc)(struct kvr_MessageDigest *md);
/* Absorbs length bytes of data. */
typedef void (*kvr_MessageDigestUpdateFunc)(struct kvr_MessageDigest *md, const uint8_t *data, uint32_t length);
/* Pads, writes min(outLength, state size) bytes of the final state to out
 * (outLength >= 1) and resets. */
typedef void (*kvr_MessageDigestFinalFunc)(struct kvr_MessageDigest *md, uint8_t *out, uint32_t outLength);

/* A digest object. The work buffer holds, in order, the block buffer, the
 * chaining state and the compression function's message schedule. */
typedef struct kvr_MessageDigest {
    kvr_Env *env;              /* arena of the work buffer when the caller gives none */
    uint32_t active;           /* 1 after a successful init, 0 before and after recycle */
    uint32_t external;         /* 1 once the caller supplied the work buffer: never allocated or freed then */
    void *context;             /* the work buffer */
    void *state;               /* chaining state inside the work buffer, after the block buffer */
    const void *initialValues; /* the algorithm's initial chaining values (constant data) */
    kvr_MessageDigestResetFunc resetFunc;   /* the algorithm's reset */
    kvr_MessageDigestUpdateFunc updateFunc; /* the algorithm's absorb function */
    kvr_MessageDigestFinalFunc finalFunc;   /* the algorithm's finalisation */
    uint32_t totalLength;                   /* bytes absorbed since the last reset */
    uint32_t pending;                       /* bytes waiting in the block buffer, less than one block */
} kvr_MessageDigest;

/* Work-buffer bytes of an algorithm (144, 404, 352, 352, 832, 832, 832, 832);
 * 0xFFFFFFFF for an identifier above 7. */
KVR_API uint32_t kvr_MessageDigest_getBufferSize(uint32_t algorithm);

KVR_API kvr_Result kvr_construct_MessageDigest(kvr_MessageDigest *md, kvr_Env *env);
/* buffer: the caller's work buffer, or null to take one from the arena (or to
 * keep using a buffer supplied earlier). A caller's buffer must be large
 * enough for every algorithm it is used with. KVR_ERROR_UNSUPPORTED for an
 * algorithm above 7, KVR_ERROR_MALLOC when the arena is exhausted. */
KVR_API kvr_Result kvr_MessageDigest_init(kvr_MessageDigest *md, void *buffer, uint32_t algorithm);
/* Abandons the current message. */
KVR_API kvr_Result kvr_MessageDigest_reset(kvr_MessageDigest *md);
/* KVR_ERROR_PARAM, absorbing nothing, when the message would reach 2^32 bytes. */
KVR_API kvr_Result kvr_MessageDigest_update(kvr_MessageDigest *md, const void *data, int32_t length);
/* Absorbs data (when dataLength > 0), then, when outLength >= 1, ends the
 * message into out (at most the state size is written). */
KVR_API kvr_Result kvr_MessageDigest_digest(kvr_MessageDigest *md, void *out, int32_t outLength, const void *data,
                                            int32_t dataLength);
/* The digest of one message in one call. Always KVR_OK: a failure shows only
 * in out being left unwritten. */
KVR_API kvr_Result kvr_MessageDigest_getDigest(kvr_Env *env, void *buffer, uint32_t algorithm, void *out,
                                               int32_t outLength, const void *data, int32_t dataLength);
/* Makes the object inactive and gives an arena buffer back; a caller's buffer
 * stays recorded for later inits. */
KVR_API kvr_Result kvr_MessageDigest_recycle(kvr_MessageDigest *md);
KVR_API kvr_Result kvr_destruct_MessageDigest(kvr_MessageDigest *md);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_MESSAGE_DIGEST_H */
