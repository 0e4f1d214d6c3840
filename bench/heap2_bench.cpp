// malloc+free pairs on a fragmented arena: the cost every frame copy pays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kelvor/kvr_heap2.h"

namespace {

void BM_Heap2_MallocFreeFragmented(benchmark::State &state) {
    const auto liveBlocks = static_cast<int>(state.range(0));
    std::vector<unsigned char> memory(1u << 22);
    kvr_Env env;
    kvr_construct_Env(&env, memory.data(), static_cast<uint32_t>(memory.size()));
    // Fragment: allocate many blocks of mixed sizes, free every other one.
    std::mt19937 rng(7);
    std::vector<void *> blocks;
    for (int i = 0; i < 2 * liveBlocks; ++i) blocks.push_back(kvr_Heap2_malloc(&env, 16 + rng() % 240));
    for (int i = 0; i < 2 * liveBlocks; i += 2) kvr_Heap2_free(&env, blocks[i]);
    uint32_t sizes[64];
    for (auto &s : sizes) s = 16 + rng() % 200;
    size_t k = 0;
    for (auto _ : state) {
        void *p = kvr_Heap2_malloc(&env, static_cast<int32_t>(sizes[k++ & 63]));
        benchmark::DoNotOptimize(p);
        kvr_Heap2_free(&env, p);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["freeBlocks"] = liveBlocks;
}
BENCHMARK(BM_Heap2_MallocFreeFragmented)->Arg(16)->Arg(256)->Arg(4096);

// The pattern of the second engine: a ring of frame copies, oldest freed first.
void BM_Heap2_Ring256(benchmark::State &state) {
    std::vector<unsigned char> memory(1u << 20);
    kvr_Env env;
    kvr_construct_Env(&env, memory.data(), static_cast<uint32_t>(memory.size()));
    void *ring[256] = {};
    size_t i = 0;
    for (auto _ : state) {
        kvr_Heap2_free(&env, ring[i & 255]);
        ring[i & 255] = kvr_Heap2_malloc(&env, static_cast<int32_t>(32 * (3 + (i % 3))));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Heap2_Ring256);

} // namespace
