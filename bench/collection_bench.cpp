// Throughput of the ordered collections: tree map (red-black tree, one arena
// block per node) and the AVL set (factory pool), insert / lookup / erase of
// N shuffled keys. items_per_second is operations per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvor/kvr_factory.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_tree_map.h"

namespace {

// Each benchmark sets up its own arena, takes keys in one fixed shuffled order and drives one
// container over them, so map and set figures for equal N come from the same input. The insert
// runs time construction plus N inserts; the erase runs time only the removals, with the refill
// paused out; the lookup runs build once before the loop. A container is always destroyed before
// it is constructed again in the same object and arena.
constexpr uint32_t kArenaBytes = 64u << 20;

struct Arena {
    // The extra chunk only pads the vector; the env is told kArenaBytes. Its blocks come out of
    // memory, so the vector must not be resized or freed while a container is live.
    Arena() : memory(kArenaBytes / 16 + 1) { kvr_construct_Env(&env, memory.data(), kArenaBytes); }
    // The alignment carries over to the vector's storage, so the arena starts on a 16-byte
    // boundary.
    struct alignas(16) Chunk {
        unsigned char b[16];
    };
    std::vector<Chunk> memory;
    kvr_Env env{};
};

std::vector<int32_t> shuffledKeys(int64_t n) {
    std::vector<int32_t> keys(static_cast<size_t>(n));
    // Distinct, positive and spaced by 7: 1, 8, 15, up to 699994 for n = 100000, well inside
    // int32_t.
    for (int64_t i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = static_cast<int32_t>(i * 7 + 1);
    // The fixed seed repeats the same order in each benchmark and each run.
    std::mt19937 rng(42);
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

// ---- tree map: int32 key, int64 value ----

void fillMap(kvr_TreeMap *map, const std::vector<int32_t> &keys) {
    for (int32_t k : keys) {
        const int64_t v = k;
        kvr_TreeMap_put(map, &k, &v);
    }
}

void BM_TreeMap_Insert(benchmark::State &state) {
    Arena arena;
    const auto keys = shuffledKeys(state.range(0));
    kvr_TreeMap map;
    for (auto _ : state) {
        // 4 and 8 are the sizes of the int32_t key and int64_t value whose addresses fillMap
        // passes.
        kvr_construct_TreeMap(&map, &arena.env, 4, 8);
        fillMap(&map, keys);
        state.PauseTiming();
        kvr_destruct_TreeMap(&map);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeMap_Lookup(benchmark::State &state) {
    Arena arena;
    const auto keys = shuffledKeys(state.range(0));
    kvr_TreeMap map;
    kvr_construct_TreeMap(&map, &arena.env, 4, 8);
    fillMap(&map, keys);
    for (auto _ : state) {
        // Looks keys up in insertion order; DoNotOptimize keeps the otherwise unused result alive.
        for (int32_t k : keys) benchmark::DoNotOptimize(kvr_TreeMap_get(&map, &k));
    }
    kvr_destruct_TreeMap(&map);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeMap_Erase(benchmark::State &state) {
    Arena arena;
    const auto keys = shuffledKeys(state.range(0));
    auto order = keys;
    // Removal runs from the last key inserted back to the first.
    std::reverse(order.begin(), order.end());
    kvr_TreeMap map;
    for (auto _ : state) {
        state.PauseTiming();
        kvr_construct_TreeMap(&map, &arena.env, 4, 8);
        fillMap(&map, keys);
        state.ResumeTiming();
        for (int32_t k : order) kvr_TreeMap_remove(&map, &k);
        state.PauseTiming();
        kvr_destruct_TreeMap(&map);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- AVL set of 64-bit words, growable pool ----

int32_t compareWords(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

void startSet(kvr_Set *set, Arena *arena) {
    kvr_construct_Set(set, &arena->env);
    // The ordering must be in place before fillSet makes the first insert.
    set->compare = compareWords;
    kvr_Container_init(reinterpret_cast<kvr_Container *>(set), 1, sizeof(kvr_SetNode), 0);
}

void fillSet(kvr_Set *set, const std::vector<int32_t> &keys) {
    // Keys are positive, so widening to uint64_t keeps their order under compareWords.
    for (int32_t k : keys) kvr_Set_insert(set, static_cast<uint64_t>(k));
}

void BM_AvlSet_Insert(benchmark::State &state) {
    Arena arena;
    const auto keys = shuffledKeys(state.range(0));
    kvr_Set set;
    for (auto _ : state) {
        startSet(&set, &arena);
        fillSet(&set, keys);
        state.PauseTiming();
        kvr_destruct_Set(&set);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlSet_Lookup(benchmark::State &state) {
    Arena arena;
    const auto keys = shuffledKeys(state.range(0));
    kvr_Set set;
    startSet(&set, &arena);
    fillSet(&set, keys);
    for (auto _ : state) {
        for (int32_t k : keys) benchmark::DoNotOptimize(kvr_Set_find(&set, static_cast<uint64_t>(k)));
    }
    kvr_destruct_Set(&set);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlSet_Erase(benchmark::State &state) {
    Arena arena;
    const auto keys = shuffledKeys(state.range(0));
    auto order = keys;
    std::reverse(order.begin(), order.end());
    kvr_Set set;
    for (auto _ : state) {
        state.PauseTiming();
        startSet(&set, &arena);
        fillSet(&set, keys);
        state.ResumeTiming();
        // Erase takes what find returns, so one counted operation here is a search plus an erase,
        // whereas the map removes by key in one call.
        for (int32_t k : order) kvr_Set_erase(&set, kvr_Set_find(&set, static_cast<uint64_t>(k)));
        state.PauseTiming();
        kvr_destruct_Set(&set);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// Arg is the N read by state.range(0); at 100000 keys the arena offers about 671 bytes per key.
BENCHMARK(BM_TreeMap_Insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TreeMap_Lookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TreeMap_Erase)->Arg(1000)->Arg(100000);
BENCHMARK(BM_AvlSet_Insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_AvlSet_Lookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_AvlSet_Erase)->Arg(1000)->Arg(100000);
