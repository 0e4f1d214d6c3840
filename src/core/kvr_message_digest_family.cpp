// Block buffering, padding and output shared by every digest family.
#include "core/kvr_message_digest_family.h"

#include "kelvor/kvr_memory.h"

namespace kvr_digest {
namespace {

struct Layout {
    uint32_t blockSize;       // 64 or 128 bytes
    uint32_t stateSize;       // bytes of chaining state, also the largest output
    uint32_t wordSize;        // 4 or 8: width of the state words in the output
    uint32_t lengthFieldSize; // 8 or 16 bytes of message length in bits
    bool littleEndian;        // words and length field little-endian (MD5)
    CompressFunc compress;
};

constexpr Layout kMd5{64, 16, 4, 8, true, compressMd5};
constexpr Layout kSha1{64, 20, 4, 8, false, compressSha1};
constexpr Layout kSha256{64, 32, 4, 8, false, compressSha256};
constexpr Layout kSha512{128, 64, 8, 16, false, compressSha512};

uint8_t *blockOf(kvr_MessageDigest *md) { return static_cast<uint8_t *>(md->context); }
uint8_t *stateOf(kvr_MessageDigest *md) { return static_cast<uint8_t *>(md->state); }

template <const Layout &L> uint8_t *scheduleOf(kvr_MessageDigest *md) { return stateOf(md) + L.stateSize; }

template <const Layout &L> void reset(kvr_MessageDigest *md) {
    md->totalLength = 0;
    md->pending = 0;
    kvr_custom_memcpy(md->state, md->initialValues, L.stateSize);
}

template <const Layout &L> void absorb(kvr_MessageDigest *md, const uint8_t *data, uint32_t length) {
    uint8_t *block = blockOf(md);
    md->totalLength += length;
    if (L.blockSize - md->pending > length) {
        kvr_custom_memcpy(block + md->pending, data, length);
        md->pending += length;
        return;
    }
    if (md->pending > 0) {
        const uint32_t topUp = L.blockSize - md->pending;
        kvr_custom_memcpy(block + md->pending, data, topUp);
        L.compress(stateOf(md), block, scheduleOf<L>(md));
        data += topUp;
        length -= topUp;
    }
    // Whole blocks straight from the caller's data, without a copy.
    for (; length >= L.blockSize; data += L.blockSize, length -= L.blockSize) {
        L.compress(stateOf(md), data, scheduleOf<L>(md));
    }
    kvr_custom_memcpy(block, data, length);
    md->pending = length;
}

// Writes value into count bytes at p in the family's byte order.
template <const Layout &L> void storeWord(uint8_t *p, uint64_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = 8 * (L.littleEndian ? i : count - 1 - i);
        p[i] = static_cast<uint8_t>(value >> shift);
    }
}

template <const Layout &L> void finish(kvr_MessageDigest *md, uint8_t *out, uint32_t outLength) {
    uint8_t *block = blockOf(md);
    uint32_t used = md->pending;
    block[used++] = 0x80;
    if (L.blockSize - used < L.lengthFieldSize) {
        // No room for the length field: it goes into one more block.
        kvr_custom_memset(block + used, 0, L.blockSize - used);
        L.compress(stateOf(md), block, scheduleOf<L>(md));
        used = 0;
    }
    kvr_custom_memset(block + used, 0, L.blockSize - used);
    // The bit count fits the low 64 bits, the last 8 bytes in either byte
    // order; the upper half of a 128-bit field stays 0.
    const uint64_t bits = static_cast<uint64_t>(md->totalLength) * 8;
    storeWord<L>(block + L.blockSize - 8, bits, 8);
    L.compress(stateOf(md), block, scheduleOf<L>(md));

    // The state as bytes, in the block buffer, which is free now.
    const uint8_t *state = stateOf(md);
    for (uint32_t offset = 0; offset < L.stateSize; offset += L.wordSize) {
        const uint64_t word = L.wordSize == 8 ? static_cast<uint64_t>(*reinterpret_cast<const Word64 *>(state + offset))
                                              : *reinterpret_cast<const Word32 *>(state + offset);
        storeWord<L>(block + offset, word, L.wordSize);
    }
    kvr_custom_memcpy(out, block, outLength < L.stateSize ? outLength : L.stateSize);
    md->resetFunc(md);
}

template <const Layout &L> constexpr Algorithm make(uint32_t scheduleSize, const void *initialValues) {
    return Algorithm{L.blockSize, L.blockSize + L.stateSize + scheduleSize, initialValues, reset<L>, absorb<L>,
                     finish<L>};
}

// Schedules: 16 message words for MD5, 80 words for SHA-1, 64 for SHA-256,
// 80 64-bit words for SHA-512.
constinit const Algorithm kAlgorithms[kAlgorithmCount] = {
    make<kMd5>(64, kMd5Initial),
    make<kSha1>(320, kSha1Initial),
    make<kSha256>(256, kSha224Initial),
    make<kSha256>(256, kSha256Initial),
    make<kSha512>(640, kSha384Initial),
    make<kSha512>(640, kSha512Initial),
    make<kSha512>(640, kSha512_224Initial),
    make<kSha512>(640, kSha512_256Initial),
};

} // namespace

const Algorithm &algorithm(uint32_t id) { return kAlgorithms[id]; }

void select(kvr_MessageDigest *md, uint32_t id) {
    const Algorithm &a = kAlgorithms[id];
    md->state = static_cast<uint8_t *>(md->context) + a.blockSize;
    md->initialValues = a.initialValues;
    md->resetFunc = a.reset;
    md->updateFunc = a.update;
    md->finalFunc = a.final;
    a.reset(md);
}

} // namespace kvr_digest
