// Internal steps of the factory and the set.
#ifndef KVR_FACTORY_INTERNAL_H
#define KVR_FACTORY_INTERNAL_H

#include <cstddef>

#include "kelvor/kvr_factory.h"

// Adds a chunk of n blocks; its last block is handed out first.
kvr_Result kvr_Factory_grow(kvr_Factory *factory, uint32_t n);

// Lifts node's left child (toLeft != 0) or right child into node's place.
// Heights are not touched.
void kvr_Set_rotate(kvr_Set *set, kvr_SetNode *node, int toLeft);

// Restores heights and balance from node up towards the root.
void kvr_Set_rebalance(kvr_Set *set, kvr_SetNode *node);

// Sets and lists begin with the container's fields.
static_assert(offsetof(kvr_Set, factory) == offsetof(kvr_Container, factory));
static_assert(offsetof(kvr_Set, ownsFactory) == offsetof(kvr_Container, ownsFactory));
static_assert(offsetof(kvr_Set, heap) == offsetof(kvr_Container, heap));
static_assert(offsetof(kvr_List, factory) == offsetof(kvr_Container, factory));
static_assert(offsetof(kvr_List, ownsFactory) == offsetof(kvr_Container, ownsFactory));
static_assert(offsetof(kvr_List, heap) == offsetof(kvr_Container, heap));

template <typename T> inline kvr_Container *kvr_Container_of(T *container) {
    return reinterpret_cast<kvr_Container *>(container);
}

#endif // KVR_FACTORY_INTERNAL_H
