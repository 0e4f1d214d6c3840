/* Tree set and tree map: ordered collections on the red-black tree. The map
 * stores key and value pairs of fixed sizes, ordered by key, with separate
 * element functions for keys and values. Plain C. */
#ifndef KELVOR_KVR_TREE_MAP_H
#define KELVOR_KVR_TREE_MAP_H

#include "kelvor/kvr_element.h"
#include "kelvor/kvr_rbtree.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

typedef struct kvr_TreeSet {
    kvr_RedBlackTree tree; /* holds the elements */
} kvr_TreeSet;

/* Same layout as kvr_RedBlackTreeIterator. */
typedef struct kvr_TreeSetIterator {
    kvr_RedBlackTree *tree;     /* the set's tree */
    kvr_RedBlackTreeNode *node; /* node returned by the next call, null when done */
} kvr_TreeSetIterator;

typedef struct kvr_TreeMap {
    kvr_RedBlackTree tree;               /* entries of 8 + keySize + valueSize bytes; context is the map */
    uint32_t keySize;                    /* bytes of one key */
    void *keyContext;                    /* handed to keyInit; construct sets the heap */
    kvr_ElementInitFunc keyInit;         /* on fresh key storage, or null */
    kvr_ElementDestroyFunc keyDestroy;   /* before key storage is released, or null */
    kvr_ElementAssignFunc keyAssign;     /* key copy, or null for a byte copy */
    kvr_ElementCompareFunc keyCompare;   /* key order, or null for the int32 difference */
    uint32_t valueSize;                  /* bytes of one value */
    void *valueContext;                  /* handed to valueInit; construct sets the heap */
    kvr_ElementInitFunc valueInit;       /* on fresh value storage, or null */
    kvr_ElementDestroyFunc valueDestroy; /* before value storage is released, or null */
    kvr_ElementAssignFunc valueAssign;   /* value copy, or null for a byte copy */
    void *lookupEntry;                   /* scratch entry (8 + keySize bytes) of get and remove, or null */
    void *putEntry;                      /* scratch entry (8 + keySize + valueSize bytes) of put, or null */
} kvr_TreeMap;

/* One entry, the tree's element: the owning map, then keySize key bytes, then
 * valueSize value bytes (at offset 8 + keySize, no padding). */
typedef struct kvr_TreeMapEntry {
    kvr_TreeMap *map; /* the map the entry belongs to */
} kvr_TreeMapEntry;

typedef struct kvr_TreeMapIterator {
    kvr_RedBlackTree *tree;     /* the map's tree */
    kvr_RedBlackTreeNode *node; /* node returned by the next call, null when done */
    kvr_TreeMap *map;           /* the map walked */
} kvr_TreeMapIterator;

KVR_API kvr_Result kvr_construct_TreeSet(kvr_TreeSet *set, void *heap, uint32_t elementSize);
/* Clears, then zeroes the record. */
KVR_API kvr_Result kvr_destruct_TreeSet(kvr_TreeSet *set);
KVR_API kvr_Result kvr_TreeSet_init(kvr_TreeSet *set);
KVR_API kvr_Result kvr_TreeSet_clear(kvr_TreeSet *set);
KVR_API kvr_Result kvr_TreeSet_recycle(kvr_TreeSet *set);
KVR_API kvr_Result kvr_TreeSet_setElementFunc(kvr_TreeSet *set, void *context, kvr_ElementInitFunc init,
                                              kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                              kvr_ElementCompareFunc compare);
KVR_API kvr_Result kvr_TreeSet_copy(kvr_TreeSet *set, const kvr_TreeSet *source);
/* An element already present is left untouched (KVR_OK). */
KVR_API kvr_Result kvr_TreeSet_add(kvr_TreeSet *set, const void *element);
/* 1 when present, else 0. */
KVR_API int32_t kvr_TreeSet_contains(kvr_TreeSet *set, const void *element);
/* KVR_ERROR_PARAM when absent. */
KVR_API kvr_Result kvr_TreeSet_remove(kvr_TreeSet *set, const void *element);
KVR_API kvr_Result kvr_TreeSet_iterator(kvr_TreeSet *set, kvr_TreeSetIterator *iterator);
KVR_API int32_t kvr_TreeSetIterator_hasNext(const kvr_TreeSetIterator *iterator);
/* The next element, null when done. */
KVR_API void *kvr_TreeSetIterator_next(kvr_TreeSetIterator *iterator);

KVR_API kvr_Result kvr_construct_TreeMap(kvr_TreeMap *map, void *heap, uint32_t keySize, uint32_t valueSize);
/* Recycles, then zeroes the record; the recycle result. */
KVR_API kvr_Result kvr_destruct_TreeMap(kvr_TreeMap *map);
/* (Re)allocates both scratch entries; existing ones are freed first. */
KVR_API kvr_Result kvr_TreeMap_init(kvr_TreeMap *map);
KVR_API kvr_Result kvr_TreeMap_clear(kvr_TreeMap *map);
/* Clears and frees the scratch entries. */
KVR_API kvr_Result kvr_TreeMap_recycle(kvr_TreeMap *map);
KVR_API kvr_Result kvr_TreeMap_setKeyFunc(kvr_TreeMap *map, void *context, kvr_ElementInitFunc init,
                                          kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                          kvr_ElementCompareFunc compare);
KVR_API kvr_Result kvr_TreeMap_setValueFunc(kvr_TreeMap *map, void *context, kvr_ElementInitFunc init,
                                            kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign);
/* The stored value of key, or null (also when no scratch entry can be had). */
KVR_API void *kvr_TreeMap_get(kvr_TreeMap *map, const void *key);
/* Stores copies of key and value; replaces the value of an equal key. */
KVR_API kvr_Result kvr_TreeMap_put(kvr_TreeMap *map, const void *key, const void *value);
/* KVR_ERROR_PARAM when absent. */
KVR_API kvr_Result kvr_TreeMap_remove(kvr_TreeMap *map, const void *key);
/* Copies source's entries and key/value settings; both maps must share the sizes. */
KVR_API kvr_Result kvr_TreeMap_copy(kvr_TreeMap *map, const kvr_TreeMap *source);
KVR_API kvr_Result kvr_TreeMap_iterator(kvr_TreeMap *map, kvr_TreeMapIterator *iterator);
KVR_API int32_t kvr_TreeMapIterator_hasNext(const kvr_TreeMapIterator *iterator);
/* *key and *value point at the next entry's bytes; KVR_ERROR_STATE (both null) when done. */
KVR_API kvr_Result kvr_TreeMapIterator_next(kvr_TreeMapIterator *iterator, void **key, void **value);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_TREE_MAP_H */
