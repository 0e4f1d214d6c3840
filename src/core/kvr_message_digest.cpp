// Message-digest front end: argument checks, work-buffer ownership and the
// life cycle; the families do the hashing.
#include "kelvor/kvr_message_digest.h"

#include "core/kvr_result.h"
#include "core/kvr_message_digest_family.h"
#include "kelvor/kvr_memory.h"

namespace {

// The counter is 32 bits: a piece that would take it past 0xFFFFFFFF would
// wrap the recorded length and give a wrong digest, so it is refused whole.
bool wouldOverflow(const kvr_MessageDigest *md, int32_t length) {
    // Compares with the room left instead of adding, since the sum itself could wrap. At a total
    // of 0xFFFFFFF0 there is room for 15 more bytes, so 16 are refused.
    return length > 0 && static_cast<uint32_t>(length) > 0xFFFFFFFFu - md->totalLength;
}

} // namespace

extern "C" {

// An unknown algorithm yields 0xFFFFFFFF, which must not be taken for a size.
uint32_t kvr_MessageDigest_getBufferSize(uint32_t algorithm) {
    if (algorithm >= kvr_digest::kAlgorithmCount) return 0xFFFFFFFFu;
    return kvr_digest::algorithm(algorithm).bufferSize;
}

// Leaves the object inactive: reset, update and digest return KVR_ERROR_STATE until
// kvr_MessageDigest_init succeeds.
kvr_Result kvr_construct_MessageDigest(kvr_MessageDigest *md, kvr_Env *env) {
    if (md == nullptr) return KVR_ERROR_PARAM;
    kvr_custom_memset(md, 0, sizeof *md);
    md->env = env;
    return KVR_OK;
}

kvr_Result kvr_MessageDigest_init(kvr_MessageDigest *md, void *buffer, uint32_t algorithm) {
    if (md == nullptr) return KVR_ERROR_PARAM;
    // Gives back a heap buffer from an earlier use before context is overwritten.
    const kvr_Result recycled = kvr_MessageDigest_recycle(md);
    if (kvr_result::failed(recycled)) return recycled;
    // A null buffer leaves external as it was, so an object once given a caller's buffer goes on
    // using it. That buffer must be large enough for the newly chosen algorithm too.
    if (buffer != nullptr) {
        md->context = buffer;
        md->external = 1;
    }
    if (algorithm >= kvr_digest::kAlgorithmCount) return KVR_ERROR_UNSUPPORTED;
    if (md->external == 0) {
        // The environment pointer itself is passed as the heap, which relies on the heap record
        // being at the very start of kvr_Env.
        md->context = kvr_Heap2_malloc(md->env, static_cast<int32_t>(kvr_digest::algorithm(algorithm).bufferSize));
        if (md->context == nullptr) return KVR_ERROR_MALLOC;
    }
    kvr_digest::select(md, algorithm);
    // Set last, so a failed init leaves the object inactive.
    md->active = 1;
    return KVR_OK;
}

kvr_Result kvr_MessageDigest_reset(kvr_MessageDigest *md) {
    if (md == nullptr) return KVR_ERROR_PARAM;
    if (md->active == 0) return KVR_ERROR_STATE;
    md->resetFunc(md);
    return KVR_OK;
}

kvr_Result kvr_MessageDigest_update(kvr_MessageDigest *md, const void *data, int32_t length) {
    if (md == nullptr || (data == nullptr && length >= 1)) return KVR_ERROR_PARAM;
    if (md->active == 0) return KVR_ERROR_STATE;
    if (length < 1) return KVR_OK;
    if (wouldOverflow(md, length)) return KVR_ERROR_PARAM;
    md->updateFunc(md, static_cast<const uint8_t *>(data), static_cast<uint32_t>(length));
    return KVR_OK;
}

// Takes an optional last piece of data and then writes the digest. The arguments, the state and
// the length are checked before any data is consumed, so a refused call leaves the running hash
// unchanged.
kvr_Result kvr_MessageDigest_digest(kvr_MessageDigest *md, void *out, int32_t outLength, const void *data,
                                    int32_t dataLength) {
    if (md == nullptr || (out == nullptr && outLength >= 1) || (data == nullptr && dataLength > 0)) {
        return KVR_ERROR_PARAM;
    }
    if (md->active == 0) return KVR_ERROR_STATE;
    if (wouldOverflow(md, dataLength)) return KVR_ERROR_PARAM;
    if (dataLength > 0) md->updateFunc(md, static_cast<const uint8_t *>(data), static_cast<uint32_t>(dataLength));
    if (outLength < 1) return KVR_OK; // acts as an update
    md->finalFunc(md, static_cast<uint8_t *>(out), static_cast<uint32_t>(outLength));
    return KVR_OK;
}

// Runs the whole life cycle on a local object. With a null buffer the work memory comes from the
// heap in env and is returned by the destructor.
kvr_Result kvr_MessageDigest_getDigest(kvr_Env *env, void *buffer, uint32_t algorithm, void *out, int32_t outLength,
                                       const void *data, int32_t dataLength) {
    if ((out == nullptr && outLength >= 1) || (data == nullptr && dataLength > 0)) return KVR_OK;
    kvr_MessageDigest md;
    kvr_construct_MessageDigest(&md, env);
    if (kvr_result::succeeded(kvr_MessageDigest_init(&md, buffer, algorithm))) {
        kvr_MessageDigest_digest(&md, out, outLength, data, dataLength);
    }
    // Also correct after a failed init: the object is inactive then, so nothing is freed and it is
    // merely cleared.
    kvr_destruct_MessageDigest(&md);
    return KVR_OK;
}

// Ends the current use and frees the work buffer only if init allocated it. On an inactive object
// it does nothing, so repeated calls are harmless.
kvr_Result kvr_MessageDigest_recycle(kvr_MessageDigest *md) {
    if (md == nullptr) return KVR_ERROR_PARAM;
    if (md->active == 0) return KVR_OK;
    md->active = 0;
    if (md->external == 1) return KVR_OK; // the caller's buffer stays recorded
    const kvr_Result freed = kvr_Heap2_free(md->env, md->context);
    if (freed != KVR_OK) return freed;
    md->context = nullptr;
    return KVR_OK;
}

kvr_Result kvr_destruct_MessageDigest(kvr_MessageDigest *md) {
    if (md == nullptr) return KVR_ERROR_PARAM;
    const kvr_Result recycled = kvr_MessageDigest_recycle(md);
    // If the buffer cannot be freed, the object is not cleared and the error goes to the caller.
    if (kvr_result::failed(recycled)) return recycled;
    kvr_custom_memset(md, 0, sizeof *md);
    return KVR_OK;
}

} // extern "C"
