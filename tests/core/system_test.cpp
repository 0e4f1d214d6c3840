// System services: environment exchange, clock, processor count, affinity.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_system.h"

namespace {

TEST(System, TickNeverGoesBackwards) {
    uint64_t previous = kvr_Env_getTick();
    EXPECT_NE(previous, 0u);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = kvr_Env_getTick();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

bool inside(const void *p, const uint8_t *arena, size_t size) {
    auto a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(arena);
    return a >= lo && a < lo + size;
}

TEST(System, SwapExchangesTheArenas) {
    alignas(16) static uint8_t arenaA[1024], arenaB[2048];
    kvr_Env a, b;
    ASSERT_EQ(kvr_construct_Env(&a, arenaA, sizeof arenaA), KVR_OK);
    ASSERT_EQ(kvr_construct_Env(&b, arenaB, sizeof arenaB), KVR_OK);
    void *fromA = kvr_Heap2_malloc(&a, 100);
    ASSERT_TRUE(inside(fromA, arenaA, sizeof arenaA));

    kvr_Env savedA = a, savedB = b;
    kvr_swap_Env(&a, &b);
    EXPECT_EQ(std::memcmp(&a, &savedB, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&b, &savedA, sizeof b), 0);

    // a now allocates from the arena b was constructed over, and b holds the
    // block allocated through a before the exchange.
    void *afterSwap = kvr_Heap2_malloc(&a, 100);
    EXPECT_TRUE(inside(afterSwap, arenaB, sizeof arenaB));
    EXPECT_EQ(kvr_destruct_Env(&b), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_Heap2_free(&b, fromA), KVR_OK);
    EXPECT_EQ(kvr_destruct_Env(&b), KVR_OK);
    EXPECT_EQ(kvr_Heap2_free(&a, afterSwap), KVR_OK);

    // Applied twice, the exchange restores both records exactly.
    savedA = a;
    savedB = b;
    kvr_swap_Env(&a, &b);
    kvr_swap_Env(&a, &b);
    EXPECT_EQ(std::memcmp(&a, &savedA, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&b, &savedB, sizeof b), 0);
}

TEST(System, NumberOfProcessors) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(kvr_Syscall_getNumberOfProcessors(), online > 0 ? online : 1);
}

TEST(System, ThreadAffinity) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);

    EXPECT_EQ(kvr_Syscall_setThreadAffinityMask(0, 0), KVR_ERROR_GENERAL);
    cpu_set_t unchanged;
    ASSERT_EQ(sched_getaffinity(0, sizeof unchanged, &unchanged), 0);
    EXPECT_TRUE(CPU_EQUAL(&original, &unchanged));

    int allowed = -1;
    for (int cpu = 0; cpu < 32 && allowed < 0; ++cpu) {
        if (CPU_ISSET(cpu, &original)) allowed = cpu;
    }
    if (allowed < 0) GTEST_SKIP() << "no processor below 32 is available to this process";
    // The thread argument is ignored: the calling thread is bound.
    const kvr_Result bind = kvr_Syscall_setThreadAffinityMask(12345, 1u << allowed);
    if (bind != KVR_OK) {
        // The library passes a 4-byte processor set, which a Linux kernel
        // accepts; qemu-user's emulation refuses any set below 8 bytes.
        uint32_t mask = 1u << allowed;
        errno = 0;
        if (syscall(SYS_sched_setaffinity, 0, sizeof mask, &mask) != 0 && errno == EINVAL) {
            GTEST_SKIP() << "this system refuses a 4-byte processor set with EINVAL (as qemu-user's "
                            "emulation does); binding needs a real kernel";
        }
    }
    EXPECT_EQ(bind, KVR_OK);
    cpu_set_t bound;
    ASSERT_EQ(sched_getaffinity(0, sizeof bound, &bound), 0);
    EXPECT_EQ(CPU_COUNT(&bound), 1);
    EXPECT_TRUE(CPU_ISSET(allowed, &bound));
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

} // namespace
