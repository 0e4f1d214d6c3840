// Helpers shared by the collections: element-function calls with their
// defaults, power-of-two rounding and checked arena requests.
#ifndef KVR_COLLECTION_UTIL_H
#define KVR_COLLECTION_UTIL_H

#include <cstdint>

#include "kelvor/kvr_element.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_memory.h"

// Largest request the arena accepts: its size argument is a positive int32.
inline constexpr uint64_t kvr_kMaxAllocSize = 0x7FFFFFFFu;

// A request whose size does not fit the arena's signed 32-bit argument is an
// allocation failure, never a truncated or negative (zero-size sentinel) one.
inline void *kvr_Collection_malloc(void *heap, uint64_t size) {
    if (size > kvr_kMaxAllocSize) return nullptr;
    return kvr_Heap2_malloc(heap, static_cast<int32_t>(size));
}

// Smallest power of two greater than x (0 -> 1, 3 -> 4, 4 -> 8); wraps to 0
// for x >= 2^31, which every caller treats as too large.
inline uint32_t kvr_Collection_nextPowerOfTwo(uint32_t x) {
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1u;
}

inline kvr_Result kvr_Element_init(kvr_ElementInitFunc init, void *element, void *context) {
    return init != nullptr ? init(element, context) : KVR_OK;
}

inline kvr_Result kvr_Element_destroy(kvr_ElementDestroyFunc destroy, void *element) {
    return destroy != nullptr ? destroy(element) : KVR_OK;
}

inline kvr_Result kvr_Element_assign(kvr_ElementAssignFunc assign, void *destination, const void *source,
                                     uint32_t elementSize) {
    if (assign != nullptr) return assign(destination, source);
    kvr_custom_memcpy(destination, source, elementSize);
    return KVR_OK;
}

// The default order: wrapping difference of the leading signed 32-bit integers.
inline int32_t kvr_Element_defaultCompare(const void *key, const void *element) {
    const uint32_t a = static_cast<uint32_t>(*static_cast<const int32_t *>(key));
    const uint32_t b = static_cast<uint32_t>(*static_cast<const int32_t *>(element));
    return static_cast<int32_t>(a - b);
}

inline int32_t kvr_Element_compare(kvr_ElementCompareFunc compare, const void *key, const void *element) {
    return compare != nullptr ? compare(key, element) : kvr_Element_defaultCompare(key, element);
}

// Result codes below 0x80000000 are successes.

#endif // KVR_COLLECTION_UTIL_H
