// The environment: the allocator record every allocating object is handed.
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_memory.h"

extern "C" {

KVR_API kvr_Result kvr_construct_Env(kvr_Env *env, void *memory, uint32_t size) {
    if (env == nullptr) return KVR_ERROR_PARAM;
    kvr_custom_memset(env, 0, sizeof *env);
    return kvr_construct_Heap2(&env->heap, memory, size);
}

KVR_API kvr_Result kvr_destruct_Env(kvr_Env *env) {
    if (env == nullptr) return KVR_ERROR_PARAM;
    return kvr_destruct_Heap2(&env->heap);
}

} // extern "C"
