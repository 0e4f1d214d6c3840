// Tree set: a thin wrapper over the red-black tree.
#include "kelvor/kvr_tree_map.h"

#include "collection/kvr_collection_util.h"

extern "C" {

KVR_API kvr_Result kvr_construct_TreeSet(kvr_TreeSet *set, void *heap, uint32_t elementSize) {
    return kvr_construct_RedBlackTree(&set->tree, heap, elementSize);
}

KVR_API kvr_Result kvr_destruct_TreeSet(kvr_TreeSet *set) {
    const kvr_Result r = kvr_RedBlackTree_clear(&set->tree);
    kvr_custom_memset(set, 0, sizeof *set);
    return r;
}

KVR_API kvr_Result kvr_TreeSet_init(kvr_TreeSet *set) { return kvr_RedBlackTree_clear(&set->tree); }

KVR_API kvr_Result kvr_TreeSet_clear(kvr_TreeSet *set) { return kvr_RedBlackTree_clear(&set->tree); }

KVR_API kvr_Result kvr_TreeSet_recycle(kvr_TreeSet *set) { return kvr_RedBlackTree_clear(&set->tree); }

KVR_API kvr_Result kvr_TreeSet_setElementFunc(kvr_TreeSet *set, void *context, kvr_ElementInitFunc init,
                                              kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                              kvr_ElementCompareFunc compare) {
    return kvr_RedBlackTree_setElementFunc(&set->tree, context, init, destroy, assign, compare);
}

KVR_API kvr_Result kvr_TreeSet_copy(kvr_TreeSet *set, const kvr_TreeSet *source) {
    const kvr_Result r = kvr_RedBlackTree_clear(&set->tree);
    return r | kvr_RedBlackTree_copy(&set->tree, &source->tree);
}

KVR_API kvr_Result kvr_TreeSet_add(kvr_TreeSet *set, const void *element) {
    return kvr_RedBlackTree_insert(&set->tree, element, 0);
}

KVR_API int32_t kvr_TreeSet_contains(kvr_TreeSet *set, const void *element) {
    return kvr_RedBlackTree_get(&set->tree, element) != nullptr ? 1 : 0;
}

KVR_API kvr_Result kvr_TreeSet_remove(kvr_TreeSet *set, const void *element) {
    return kvr_RedBlackTree_delete(&set->tree, element);
}

KVR_API kvr_Result kvr_TreeSet_iterator(kvr_TreeSet *set, kvr_TreeSetIterator *iterator) {
    kvr_RedBlackTreeIterator it;
    const kvr_Result r = kvr_RedBlackTree_iterator(&set->tree, &it);
    iterator->tree = it.tree;
    iterator->node = it.node;
    return r;
}

KVR_API int32_t kvr_TreeSetIterator_hasNext(const kvr_TreeSetIterator *iterator) {
    return iterator->node != nullptr ? 1 : 0;
}

KVR_API void *kvr_TreeSetIterator_next(kvr_TreeSetIterator *iterator) {
    kvr_RedBlackTreeIterator it{iterator->tree, iterator->node};
    kvr_RedBlackTreeNode *node = kvr_RedBlackTreeIterator_next(&it);
    iterator->node = it.node;
    return node != nullptr ? KVR_RBTREE_NODE_ELEMENT(node) : nullptr;
}

} // extern "C"
