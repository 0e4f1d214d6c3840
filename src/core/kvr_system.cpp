// System services: the only places where the library asks the operating system
// for anything.
#include "kelvor/kvr_system.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" {

void kvr_swap_Env(kvr_Env *first, kvr_Env *second) {
    // The allocator record holds no pointer to itself, so a plain exchange
    // hands each environment the other's arena.
    const kvr_Env kept = *first;
    *first = *second;
    *second = kept;
}

uint64_t kvr_Env_getTick(void) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &now) != 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

int32_t kvr_Syscall_getNumberOfProcessors(void) {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

kvr_Result kvr_Syscall_setThreadAffinityMask(int32_t thread, uint32_t mask) {
    (void)thread;
    // Pid 0 is the calling thread; the 4-byte set covers processors 0 to 31.
    const long result = syscall(SYS_sched_setaffinity, 0, sizeof mask, &mask);
    return result == 0 ? KVR_OK : KVR_ERROR_GENERAL;
}

} // extern "C"
