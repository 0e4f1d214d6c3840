// One-call SHA-1: the SHA-1 family's routines on a work buffer on the stack,
// so that no environment is needed.
#include "kelvor/kvr_hash.h"

#include "core/kvr_message_digest_family.h"
#include "kelvor/kvr_memory.h"

extern "C" kvr_Result kvr_hash(uint8_t *digest, const void *data, int32_t length) {
    uint8_t buffer[404]; // SHA-1 work buffer: block, state, schedule
    kvr_MessageDigest md;
    kvr_custom_memset(&md, 0, sizeof md);
    md.context = buffer;
    kvr_digest::select(&md, KVR_MESSAGE_DIGEST_SHA1);
    // A negative length digests the empty message rather than reading wild.
    if (length > 0) md.updateFunc(&md, static_cast<const uint8_t *>(data), static_cast<uint32_t>(length));
    md.finalFunc(&md, digest, 20);
    return KVR_OK;
}
