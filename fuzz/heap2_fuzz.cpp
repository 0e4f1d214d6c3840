// Random malloc/free sequences on the arena allocator, checked step by step
// against a model of its blocks: first fit by address, the split rule, the
// merging of free neighbours, the counters, and the contents of every live
// block (a tree node written into the wrong block would show there). Ends by
// giving everything back and expecting one free block again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "kelvor/kvr_heap2.h"

namespace {

// Places an arena of random alignment and length inside gMemory, then plays the input as
// operations on the allocator and on Model side by side. For an allocation the model predicts the
// offset first, the returned pointer is compared with it, and only then is the block recorded; a
// free goes to the allocator first and to the model after. The two must stay in step, because
// later offsets, counters and payload checks all come from the model's map. A mismatch ends in
// fail(), whose abort makes libFuzzer report the input.
[[noreturn]] void fail(const char *what, uint64_t detail) {
    std::fprintf(stderr, "heap2_fuzz: %s (%llu)\n", what, static_cast<unsigned long long>(detail));
    std::abort();
}

void expect(bool ok, const char *what, uint64_t detail = 0) {
    if (!ok) fail(what, detail);
}

alignas(16) uint8_t gMemory[1 << 16];

struct Block {
    uint32_t size;
    bool used;
    uint8_t fill; // byte pattern of a used block's payload
    uint32_t payload;
};

// The blocks tile the arena without gaps and no two free blocks are neighbours. A split keeps
// this, since the block after a free one is in use, and release() restores it by merging.
struct Model {
    uintptr_t start = 0;
    std::map<uint32_t, Block> blocks; // by offset from start
    uint32_t used = 0;

    static uint32_t need(int32_t size) {
        // Eight bytes of header are added, the total is at least 32 and is rounded up to 16: a
        // request of 24 needs 32, one of 25 gives 33 and so needs 48. Callers pass only positive
        // sizes.
        const uint32_t n = static_cast<uint32_t>(size) + 8 < 32 ? 32 : static_cast<uint32_t>(size) + 8;
        return (n + 15) & ~15u;
    }

    // The offset first fit chooses, or -1.
    int64_t firstFit(uint32_t n) const {
        // The map is ordered by offset, so the first match is the lowest address. The 64-bit
        // result keeps -1 apart from any 32-bit offset.
        for (const auto &[offset, b] : blocks) {
            if (!b.used && b.size >= n) return offset;
        }
        return -1;
    }

    void allocate(uint32_t offset, uint32_t n, uint8_t fill, uint32_t payload) {
        Block &b = blocks[offset];
        // Splits only if the rest can be a block of the minimum 32 bytes. With n = 48, a block of
        // 96 leaves a free 48, while a block of 64 is handed out whole and counts as 64 used
        // bytes.
        if (b.size >= n + 32) {
            blocks[offset + n] = Block{b.size - n, false, 0, 0};
            b.size = n;
        }
        b.used = true;
        b.fill = fill;
        b.payload = payload;
        used += b.size;
    }

    void release(uint32_t offset) {
        auto it = blocks.find(offset);
        it->second.used = false;
        // Must come before the merging below, which enlarges this block's size.
        used -= it->second.size;
        auto next = std::next(it);
        if (next != blocks.end() && !next->second.used) {
            it->second.size += next->second.size;
            blocks.erase(next);
        }
        // The following block is already absorbed here, so one step joins all three: free 32,
        // released 48 and free 64 end as one free block of 144.
        if (it != blocks.begin()) {
            auto prev = std::prev(it);
            if (!prev->second.used) {
                prev->second.size += it->second.size;
                blocks.erase(it);
            }
        }
    }
};

void checkContents(const Model &model) {
    for (const auto &[offset, b] : model.blocks) {
        if (!b.used) continue;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(model.start + offset + 8);
        // Looks only at the bytes requested; the rounding slack behind them was not filled.
        for (uint32_t i = 0; i < b.payload; ++i) expect(p[i] == b.fill, "live block overwritten", offset);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint32_t skew = in.ConsumeIntegralInRange<uint32_t>(0, 15);
    // The 16 bytes held back leave room for the largest skew, 15, so the arena stays inside
    // gMemory.
    const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(0, sizeof gMemory - 16);
    uint8_t *memory = gMemory + skew;

    kvr_Env env;
    expect(kvr_construct_Env(&env, memory, length) == KVR_OK, "construct");
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory);
    // Makes start + 8, the first payload, a multiple of 16. With skew 3, base + 8 is 11 modulo 16,
    // so pad is 5.
    const uint32_t pad = static_cast<uint32_t>((16 - (base + 8) % 16) % 16);
    Model model;
    model.start = base + pad;
    // A length too short for one minimum block gives an arena of 0. The model is then empty and
    // predicts null for any positive request.
    const uint32_t arena = length >= 8 + pad + 32 ? ((length - 8 - pad) & ~15u) : 0;
    if (arena > 0) model.blocks[0] = Block{arena, false, 0, 0};
    if (arena > 0) {
        expect(reinterpret_cast<uintptr_t>(env.heap.start) == model.start, "start");
        expect(env.heap.arenaSize == arena, "arena size", env.heap.arenaSize);
    }

    void *sentinel = kvr_Heap2_malloc(&env, 0);
    expect(sentinel != nullptr, "zero-size request gave null");

    while (in.remaining_bytes() > 0) {
        const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 9);
        if (op < 5) {
            int32_t request;
            switch (in.ConsumeIntegralInRange<uint8_t>(0, 7)) {
            case 0:
                request = in.ConsumeIntegral<int32_t>();
                break;
            case 1:
                request = in.ConsumeIntegralInRange<int32_t>(-2, 0);
                break;
            case 2:
                request = in.ConsumeIntegralInRange<int32_t>(1, 65536);
                break;
            default:
                request = in.ConsumeIntegralInRange<int32_t>(1, 600);
                break;
            }
            void *p = kvr_Heap2_malloc(&env, request);
            if (request < 1) {
                expect(p == sentinel, "zero-size request gave another pointer", static_cast<uint64_t>(request));
                expect(kvr_Heap2_free(&env, p) == KVR_OK, "freeing the sentinel");
                continue;
            }
            // Requests within 40 bytes of 2^31 would overflow the size word;
            // the model stops at what fits an arena at all.
            const int64_t fit = request <= 0x7FFFFFD0 ? model.firstFit(Model::need(request)) : -1;
            // -1 covers both a request no free block can hold and one too large to be sized at
            // all.
            if (fit < 0) {
                expect(p == nullptr, "allocation beyond the free blocks", static_cast<uint64_t>(request));
                continue;
            }
            expect(p == reinterpret_cast<void *>(model.start + static_cast<uintptr_t>(fit) + 8), "not first fit",
                   static_cast<uint64_t>(request));
            expect(reinterpret_cast<uintptr_t>(p) % 16 == 0, "misaligned block");
            const uint8_t fill = in.ConsumeIntegral<uint8_t>();
            std::memset(p, fill, static_cast<size_t>(request));
            model.allocate(static_cast<uint32_t>(fit), Model::need(request), fill, static_cast<uint32_t>(request));
        } else if (op < 8) {
            // Free the n-th live block.
            uint32_t live = 0;
            for (const auto &entry : model.blocks) live += entry.second.used;
            if (live == 0) continue;
            uint32_t pickIndex = in.ConsumeIntegralInRange<uint32_t>(0, live - 1);
            uint32_t offset = 0;
            for (const auto &[o, b] : model.blocks) {
                // The countdown runs only on used blocks, because && stops at free ones. With
                // pickIndex 1 and blocks used, free, used, the third is chosen.
                if (b.used && pickIndex-- == 0) {
                    offset = o;
                    break;
                }
            }
            void *p = reinterpret_cast<void *>(model.start + offset + 8);
            expect(kvr_Heap2_free(&env, p) == KVR_OK, "free", offset);
            model.release(offset);
            // A second free of the same block is refused and changes nothing
            // (unless a neighbour absorbed its header, which then reads as free).
            if (in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) {
                const uint32_t usedBefore = env.heap.usedBytes, countBefore = env.heap.blockCount;
                // No allocation has come between the two frees, so the address cannot have been
                // handed out again.
                expect(kvr_Heap2_free(&env, p) == KVR_ERROR_STATE, "double free accepted", offset);
                expect(env.heap.usedBytes == usedBefore && env.heap.blockCount == countBefore, "double free changed");
            }
        } else if (op == 8) {
            checkContents(model);
            expect(kvr_Heap2_checks(&env) == 1, "checks");
        } else {
            expect(kvr_Heap2_free(&env, nullptr) == KVR_OK, "freeing null");
        }
        expect(env.heap.usedBytes == model.used, "usedBytes", env.heap.usedBytes);
        // Free blocks count too, so a missed split or merge shows here even when usedBytes agrees.
        expect(env.heap.blockCount == model.blocks.size(), "blockCount", env.heap.blockCount);
    }

    checkContents(model);
    const bool anyUsed = model.used != 0;
    // A refused destruct must leave the heap usable, since the frees below still go through it.
    expect(kvr_destruct_Env(&env) == (anyUsed ? KVR_ERROR_STATE : KVR_OK), "destruct with blocks in use");
    // The model is not updated any more. Merging in the heap does not move blocks still in use, so
    // the recorded offsets stay valid.
    for (const auto &[offset, b] : model.blocks) {
        if (b.used) expect(kvr_Heap2_free(&env, reinterpret_cast<void *>(model.start + offset + 8)) == KVR_OK, "free");
    }
    expect(env.heap.usedBytes == 0, "bytes left in use", env.heap.usedBytes);
    expect(env.heap.blockCount == (arena > 0 ? 1u : 0u), "arena not one free block again", env.heap.blockCount);
    expect(kvr_destruct_Env(&env) == KVR_OK, "destruct");
    return 0;
}
