/* System services: exchanging environments, the monotonic clock, the number of
 * processors and binding the calling thread to processors. Plain C. */
#ifndef KELVOR_KVR_SYSTEM_H
#define KELVOR_KVR_SYSTEM_H

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Exchanges the complete contents of two environments, allocator state
 * included: each then allocates from the arena the other managed before. */
KVR_API void kvr_swap_Env(kvr_Env *first, kvr_Env *second);

/* Raw monotonic clock in ns (seconds * 1000000000 + nanoseconds); 0 when the
 * clock cannot be read. */
KVR_API uint64_t kvr_Env_getTick(void);

/* Processors online; 1 when the system reports none. */
KVR_API int32_t kvr_Syscall_getNumberOfProcessors(void);

/* Binds the calling thread to the processors whose bits are set in mask (bit n
 * = processor n). thread is not used: the mask always applies to the caller.
 * KVR_OK, or KVR_ERROR_GENERAL when the system refuses (affinity unchanged). */
KVR_API kvr_Result kvr_Syscall_setThreadAffinityMask(int32_t thread, uint32_t mask);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_SYSTEM_H */
