// Turns a buffer into an environment, allocates and frees a few blocks and
// prints the allocator's statistics: the smallest use of the base library.
#include <cstdio>

#include "kelvor/kvr_heap2.h"

int main() {
    alignas(16) static unsigned char buffer[1 << 16];
    kvr_Env env;
    if (kvr_construct_Env(&env, buffer, sizeof buffer) != KVR_OK) {
        std::fprintf(stderr, "environment construction failed\n");
        return 1;
    }
    void *blocks[8];
    for (int i = 0; i < 8; ++i) blocks[i] = kvr_Heap2_malloc(&env, 100 * (i + 1));
    for (int i = 0; i < 8; i += 2) kvr_Heap2_free(&env, blocks[i]);
    std::printf("arena %u bytes: %u used, %u blocks (peak %u used, %u blocks), consistent %d\n", env.heap.arenaSize,
                env.heap.usedBytes, env.heap.blockCount, env.heap.peakUsedBytes, env.heap.peakBlockCount,
                kvr_Heap2_checks(&env));
    for (int i = 1; i < 8; i += 2) kvr_Heap2_free(&env, blocks[i]);
    kvr_Result r = kvr_destruct_Env(&env);
    std::printf("all freed: %u blocks, destruct %s\n", env.heap.blockCount, r == KVR_OK ? "ok" : "failed");
    return r == KVR_OK ? 0 : 1;
}
