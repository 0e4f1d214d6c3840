// Tree map: entries (owning map, key bytes, value bytes) in a red-black tree
// whose element functions dispatch to the map's key and value functions.
#include "kelvor/kvr_tree_map.h"
#include "core/kvr_result.h"

#include "collection/kvr_collection_util.h"
#include "collection/kvr_red_black_tree_internal.h"
#include "collection/kvr_tree_map_internal.h"

namespace {

// An entry is laid out as header, key, value with no padding between them. With an 8-byte header,
// keySize 4 and valueSize 8, the key starts at 8, the value at 12 and the entry takes 20 bytes.
constexpr uint32_t kEntryHeader = sizeof(kvr_TreeMapEntry); // the owning map pointer

// The map field must be set before an entry is compared, assigned to or asked for its value, since
// all of these go through the owner.
inline kvr_TreeMap *ownerOf(const void *entry) { return static_cast<const kvr_TreeMapEntry *>(entry)->map; }

inline void *keyOf(void *entry) { return static_cast<char *>(entry) + kEntryHeader; }
inline const void *keyOf(const void *entry) { return static_cast<const char *>(entry) + kEntryHeader; }

// The value's offset comes from the entry's own map.
inline void *valueOf(void *entry) { return static_cast<char *>(keyOf(entry)) + ownerOf(entry)->keySize; }
inline const void *valueOf(const void *entry) {
    return static_cast<const char *>(keyOf(entry)) + ownerOf(entry)->keySize;
}

// A pointer is cleared only when its free succeeds; otherwise the block stays in place and
// kvr_TreeMap_init uses it again instead of allocating.
void freeScratch(kvr_TreeMap *map) {
    if (map->lookupEntry != nullptr && kvr_result::succeeded(kvr_Heap2_free(map->tree.heap, map->lookupEntry))) {
        map->lookupEntry = nullptr;
    }
    if (map->putEntry != nullptr && kvr_result::succeeded(kvr_Heap2_free(map->tree.heap, map->putEntry))) {
        map->putEntry = nullptr;
    }
}

// Fills the lookup scratch entry with a copy of key; null when it cannot be had.
void *prepareLookup(kvr_TreeMap *map, const void *key, kvr_Result *r) {
    // The scratch entries are allocated on first use, so even a get or a remove can fail for lack
    // of memory.
    if (map->lookupEntry == nullptr) {
        *r = kvr_TreeMap_init(map);
        if (*r != KVR_OK) return nullptr;
    }
    void *scratch = map->lookupEntry;
    // The tree passes this entry as the first operand of the comparison, which takes the key
    // compare function from its map field.
    static_cast<kvr_TreeMapEntry *>(scratch)->map = map;
    kvr_Element_init(map->keyInit, keyOf(scratch), map->keyContext);
    kvr_Element_assign(map->keyAssign, keyOf(scratch), key, map->keySize);
    return scratch;
}

// Ends only the key's lifetime; the block itself stays with the map for the next lookup.
void finishLookup(kvr_TreeMap *map, void *scratch) { kvr_Element_destroy(map->keyDestroy, keyOf(scratch)); }

} // namespace

// The tree runs this on each new node before the assign. The context is the map itself, and it is
// stored first because valueOf reads keySize through it.
kvr_Result kvr_TreeMap_entryInit(void *entry, void *context) {
    auto *map = static_cast<kvr_TreeMap *>(context);
    static_cast<kvr_TreeMapEntry *>(entry)->map = map;
    kvr_Result r = kvr_Element_init(map->keyInit, keyOf(entry), map->keyContext);
    r |= kvr_Element_init(map->valueInit, valueOf(entry), map->valueContext);
    return r;
}

kvr_Result kvr_TreeMap_entryDestroy(void *entry) {
    const kvr_TreeMap *map = ownerOf(entry);
    // The value is destroyed even if the key's destroy fails; the results are or-ed together.
    kvr_Result r = kvr_Element_destroy(map->keyDestroy, keyOf(entry));
    r |= kvr_Element_destroy(map->valueDestroy, valueOf(entry));
    return r;
}

// The destination keeps its own map field.
kvr_Result kvr_TreeMap_entryAssign(void *destination, const void *source) {
    // Functions and byte counts come from the destination's map, while valueOf(source) finds its
    // offset through the source's own map. This matters in kvr_TreeMap_copy, where the two differ.
    const kvr_TreeMap *map = ownerOf(destination);
    kvr_Result r = kvr_Element_assign(map->keyAssign, keyOf(destination), keyOf(source), map->keySize);
    r |= kvr_Element_assign(map->valueAssign, valueOf(destination), valueOf(source), map->valueSize);
    return r;
}

// Only keys take part, so entries with equal keys and different values count as the same entry.
int32_t kvr_TreeMap_entryCompare(const void *a, const void *b) {
    return kvr_Element_compare(ownerOf(a)->keyCompare, keyOf(a), keyOf(b));
}

extern "C" {

KVR_API kvr_Result kvr_construct_TreeMap(kvr_TreeMap *map, void *heap, uint32_t keySize, uint32_t valueSize) {
    kvr_Result r = kvr_construct_RedBlackTree(&map->tree, heap, kEntryHeader + keySize + valueSize);
    // The map's address becomes the tree's context and is stored in each entry, so the map must
    // stay at this address while it is in use.
    r |= kvr_RedBlackTree_setElementFunc(&map->tree, map, kvr_TreeMap_entryInit, kvr_TreeMap_entryDestroy,
                                         kvr_TreeMap_entryAssign, kvr_TreeMap_entryCompare);
    map->keySize = keySize;
    map->keyContext = heap;
    map->keyInit = nullptr;
    map->keyDestroy = nullptr;
    map->keyAssign = nullptr;
    map->keyCompare = nullptr;
    map->valueSize = valueSize;
    map->valueContext = heap;
    map->valueInit = nullptr;
    map->valueDestroy = nullptr;
    map->valueAssign = nullptr;
    map->lookupEntry = nullptr;
    map->putEntry = nullptr;
    return r;
}

KVR_API kvr_Result kvr_TreeMap_setKeyFunc(kvr_TreeMap *map, void *context, kvr_ElementInitFunc init,
                                          kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                          kvr_ElementCompareFunc compare) {
    // A null context keeps the current one, which is the heap after construction; the functions
    // below are replaced even by null.
    if (context != nullptr) map->keyContext = context;
    map->keyInit = init;
    map->keyDestroy = destroy;
    map->keyAssign = assign;
    // Entries already stored are not reordered, so a new compare function must agree with their
    // present order.
    map->keyCompare = compare;
    return KVR_OK;
}

// There is no compare function here because values play no part in the order.
KVR_API kvr_Result kvr_TreeMap_setValueFunc(kvr_TreeMap *map, void *context, kvr_ElementInitFunc init,
                                            kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign) {
    if (context != nullptr) map->valueContext = context;
    map->valueInit = init;
    map->valueDestroy = destroy;
    map->valueAssign = assign;
    return KVR_OK;
}

// Leaves the tree's entries alone, unlike kvr_RedBlackTree_init. It has to, because get, remove
// and put call it on demand when a scratch entry is absent.
KVR_API kvr_Result kvr_TreeMap_init(kvr_TreeMap *map) {
    // Scratch entries from an earlier init would otherwise leak.
    freeScratch(map);
    if (map->lookupEntry == nullptr) {
        // Has room for header and key only, so valueOf must not be used on the lookup entry.
        map->lookupEntry = kvr_Collection_malloc(map->tree.heap, uint64_t{kEntryHeader} + map->keySize);
    }
    if (map->putEntry == nullptr) {
        map->putEntry = kvr_Collection_malloc(map->tree.heap, uint64_t{kEntryHeader} + map->keySize + map->valueSize);
    }
    // If just one allocation succeeds, that block stays in the map and a later init or recycle
    // frees it.
    return (map->lookupEntry == nullptr || map->putEntry == nullptr) ? KVR_ERROR_MALLOC : KVR_OK;
}

// The scratch entries are kept, so the map can be filled again without allocating them anew.
KVR_API kvr_Result kvr_TreeMap_clear(kvr_TreeMap *map) { return kvr_RedBlackTree_clear(&map->tree); }

KVR_API kvr_Result kvr_TreeMap_recycle(kvr_TreeMap *map) {
    const kvr_Result r = kvr_RedBlackTree_clear(&map->tree);
    if (r != KVR_OK) return r;
    freeScratch(map);
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_TreeMap(kvr_TreeMap *map) {
    const kvr_Result r = kvr_TreeMap_recycle(map);
    // This also wipes sizes, contexts and functions, so the map must be constructed again before
    // further use.
    kvr_custom_memset(map, 0, sizeof *map);
    return r;
}

// The result points into the tree node and can go stale when a different key is removed. With keys
// 1, 2, 3 and 2 at the root, removing 2 moves entry 1 into the root node and frees the node that
// held 1, along with any pointer got for it.
KVR_API void *kvr_TreeMap_get(kvr_TreeMap *map, const void *key) {
    kvr_Result r = KVR_OK;
    void *scratch = prepareLookup(map, key, &r);
    if (scratch == nullptr) return nullptr;
    void *entry = kvr_RedBlackTree_get(&map->tree, scratch);
    finishLookup(map, scratch);
    return entry != nullptr ? valueOf(entry) : nullptr;
}

KVR_API kvr_Result kvr_TreeMap_remove(kvr_TreeMap *map, const void *key) {
    kvr_Result r = KVR_OK;
    void *scratch = prepareLookup(map, key, &r);
    if (scratch == nullptr) return r;
    // An absent key gives KVR_ERROR_PARAM from the tree. The scratch entry is only compared during
    // the search, so its lack of value bytes does no harm.
    r = kvr_RedBlackTree_delete(&map->tree, scratch);
    finishLookup(map, scratch);
    return r;
}

KVR_API kvr_Result kvr_TreeMap_put(kvr_TreeMap *map, const void *key, const void *value) {
    if (map->putEntry == nullptr) {
        // This may also replace the lookup entry, so no scratch pointer may be held across the
        // call.
        const kvr_Result r = kvr_TreeMap_init(map);
        if (r != KVR_OK) return r;
    }
    void *scratch = map->putEntry;
    // Must come before valueOf(scratch) below, which reads keySize through this field.
    static_cast<kvr_TreeMapEntry *>(scratch)->map = map;
    kvr_Element_init(map->keyInit, keyOf(scratch), map->keyContext);
    kvr_Element_assign(map->keyAssign, keyOf(scratch), key, map->keySize);
    kvr_Element_init(map->valueInit, valueOf(scratch), map->valueContext);
    kvr_Element_assign(map->valueAssign, valueOf(scratch), value, map->valueSize);
    // A new key gets a node filled by the entry assign; an existing key has
    // its stored key and value assigned from the scratch entry.
    const kvr_Result r = kvr_RedBlackTree_insert(&map->tree, scratch, 1);
    // The tree holds its own copy by now, or none if the insert failed; either way the scratch key
    // and value end here and the block is kept.
    kvr_Element_destroy(map->keyDestroy, keyOf(scratch));
    kvr_Element_destroy(map->valueDestroy, valueOf(scratch));
    return r;
}

KVR_API kvr_Result kvr_TreeMap_copy(kvr_TreeMap *map, const kvr_TreeMap *source) {
    // The old entries must go before the functions are replaced, because their destroy calls look
    // up the map's current key and value functions.
    kvr_Result r = kvr_RedBlackTree_clear(&map->tree);
    // keySize and valueSize are not taken over: the map keeps those it was constructed with, and
    // its tree's element size and scratch entries still match them.
    map->keyContext = source->keyContext;
    map->keyInit = source->keyInit;
    map->keyDestroy = source->keyDestroy;
    map->keyAssign = source->keyAssign;
    map->keyCompare = source->keyCompare;
    map->valueContext = source->valueContext;
    map->valueInit = source->valueInit;
    map->valueDestroy = source->valueDestroy;
    map->valueAssign = source->valueAssign;
    // The tree keeps this map as its context, so every copied entry names
    // this map as its owner.
    return r | kvr_RedBlackTree_copyNodes(&map->tree, &source->tree);
}

// Starts at the smallest key. The iterator holds a bare node pointer, which a removal may free.
KVR_API kvr_Result kvr_TreeMap_iterator(kvr_TreeMap *map, kvr_TreeMapIterator *iterator) {
    kvr_RedBlackTreeIterator it;
    const kvr_Result r = kvr_RedBlackTree_iterator(&map->tree, &it);
    iterator->tree = it.tree;
    iterator->node = it.node;
    iterator->map = map;
    return r;
}

KVR_API int32_t kvr_TreeMapIterator_hasNext(const kvr_TreeMapIterator *iterator) {
    return iterator->node != nullptr ? 1 : 0;
}

KVR_API kvr_Result kvr_TreeMapIterator_next(kvr_TreeMapIterator *iterator, void **key, void **value) {
    *key = nullptr;
    *value = nullptr;
    // The step is done on a temporary tree iterator, and its new position is then written back.
    kvr_RedBlackTreeIterator it{iterator->tree, iterator->node};
    kvr_RedBlackTreeNode *node = kvr_RedBlackTreeIterator_next(&it);
    iterator->node = it.node;
    // At the end both outputs stay null and the position stays null, so further calls give the
    // same error.
    if (node == nullptr) return KVR_ERROR_STATE;
    // The outputs point at the stored bytes. Changing the value in place is possible, but changing
    // how the key compares would break the tree's order.
    void *entry = KVR_RBTREE_NODE_ELEMENT(node);
    *key = keyOf(entry);
    *value = valueOf(entry);
    return KVR_OK;
}

} // extern "C"
