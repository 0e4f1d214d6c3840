// The digest families behind the message-digest front end: one block-buffer,
// padding and output routine for all of them, parametrised by block size,
// state size, byte order and length field; one compression function per family.
#ifndef KVR_CORE_KVR_MESSAGE_DIGEST_FAMILY_H
#define KVR_CORE_KVR_MESSAGE_DIGEST_FAMILY_H

#include <cstdint>

#include "kelvor/kvr_message_digest.h"

namespace kvr_digest {

// State and schedule words live in the work buffer, which a caller may supply
// at any alignment: access them through these unaligned, aliasing types.
typedef uint32_t Word32 __attribute__((aligned(1), may_alias));
typedef uint64_t Word64 __attribute__((aligned(1), may_alias));

// state: the chaining state (native-order words); block: one input block;
// schedule: the scratch area behind the state.
typedef void (*CompressFunc)(uint8_t *state, const uint8_t *block, uint8_t *schedule);

struct Algorithm {
    uint32_t blockSize;  // bytes; the state follows the block buffer
    uint32_t bufferSize; // block buffer + state + schedule
    const void *initialValues;
    kvr_MessageDigestResetFunc reset;
    kvr_MessageDigestUpdateFunc update;
    kvr_MessageDigestFinalFunc final;
};

constexpr uint32_t kAlgorithmCount = 8;

// The algorithm of an identifier below kAlgorithmCount.
const Algorithm &algorithm(uint32_t id);

// Points md's state, initial values and functions at the algorithm, with
// md->context already set to its work buffer, and starts a message.
void select(kvr_MessageDigest *md, uint32_t id);

void compressMd5(uint8_t *state, const uint8_t *block, uint8_t *schedule);
void compressSha1(uint8_t *state, const uint8_t *block, uint8_t *schedule);
void compressSha256(uint8_t *state, const uint8_t *block, uint8_t *schedule);
void compressSha512(uint8_t *state, const uint8_t *block, uint8_t *schedule);

extern const uint32_t kMd5Initial[4];
extern const uint32_t kSha1Initial[5];
extern const uint32_t kSha224Initial[8];
extern const uint32_t kSha256Initial[8];
extern const uint64_t kSha384Initial[8];
extern const uint64_t kSha512Initial[8];
extern const uint64_t kSha512_224Initial[8];
extern const uint64_t kSha512_256Initial[8];

inline uint32_t loadBig32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint32_t loadLittle32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t loadBig64(const uint8_t *p) { return (static_cast<uint64_t>(loadBig32(p)) << 32) | loadBig32(p + 4); }
inline uint32_t rotateLeft32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotateRight32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotateRight64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

} // namespace kvr_digest

#endif // KVR_CORE_KVR_MESSAGE_DIGEST_FAMILY_H
