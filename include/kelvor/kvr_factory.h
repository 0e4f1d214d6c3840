/* Factory-based containers. A factory hands out fixed-size blocks from chunks
 * taken from an arena and keeps freed blocks on a free list; a container
 * attaches a factory, its own or one shared with other containers. On this
 * base: an ordered set of 64-bit values kept balanced as an AVL tree, and a
 * doubly linked list of 64-bit values. The values are opaque words (such as
 * pointers to objects the caller owns); there are no element functions.
 * Plain C. */
#ifndef KELVOR_KVR_FACTORY_H
#define KELVOR_KVR_FACTORY_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

typedef struct kvr_Factory {
    uint32_t growable;  /* nonzero: alloc adds a chunk when no block is free */
    uint32_t blockSize; /* bytes of each block, a multiple of 8 */
    void *chunks;       /* most recently added chunk; each chunk links the next */
    uint32_t inUse;     /* blocks handed out and not yet freed */
    uint32_t capacity;  /* blocks in all chunks */
    void *freeList;     /* first free block; each free block's first 8 bytes point to the next */
    uint32_t users;     /* containers attached to this factory */
    void *heap;         /* kvr_Heap2 (or kvr_Env) providing the chunks */
} kvr_Factory;

/* The fields every container begins with. */
typedef struct kvr_Container {
    kvr_Factory *factory; /* the attached factory, or null */
    uint32_t ownsFactory; /* nonzero when the container created the factory and releases it */
    void *heap;           /* heap of the container's own factory record */
} kvr_Container;

/* -1, 0 or 1 as value orders before, equal to or after nodeValue. */
typedef int32_t (*kvr_SetCompareFunc)(uint64_t value, uint64_t nodeValue);

/* One set node, one factory block (the factory's blockSize must be at least
 * sizeof(kvr_SetNode)). */
typedef struct kvr_SetNode {
    uint64_t value;             /* the stored word */
    int32_t height;             /* height of the subtree: 1 for a leaf, a missing subtree counts 0 */
    struct kvr_SetNode *parent; /* parent node, null at the root */
    struct kvr_SetNode *left;   /* subtree of smaller values, or null */
    struct kvr_SetNode *right;  /* subtree of greater values, or null */
} kvr_SetNode;

/* Ordered set; its first three fields are those of kvr_Container. */
typedef struct kvr_Set {
    kvr_Factory *factory;       /* the attached factory, or null */
    uint32_t ownsFactory;       /* nonzero when the set created the factory */
    void *heap;                 /* heap of the set's own factory record */
    kvr_SetCompareFunc compare; /* order of the values; written directly by the owner after construct */
    kvr_SetNode *root;          /* root node, null when empty */
    uint32_t count;             /* number of nodes */
} kvr_Set;

/* One list node, one factory block (blockSize at least sizeof(kvr_ListNode)). */
typedef struct kvr_ListNode {
    uint64_t value;            /* the stored word */
    struct kvr_ListNode *prev; /* preceding node, null for the first */
    struct kvr_ListNode *next; /* following node, null for the last */
} kvr_ListNode;

/* Doubly linked list; its first three fields are those of kvr_Container. */
typedef struct kvr_List {
    kvr_Factory *factory; /* the attached factory, or null */
    uint32_t ownsFactory; /* nonzero when the list created the factory */
    void *heap;           /* heap of the list's own factory record */
    kvr_ListNode *head;   /* first node, null when empty */
    kvr_ListNode *tail;   /* last node, null when empty */
    uint32_t count;       /* number of nodes */
} kvr_List;

KVR_API kvr_Result kvr_construct_Factory(kvr_Factory *factory, void *heap);
KVR_API kvr_Result kvr_construct_SetFactory(kvr_Factory *factory, void *heap);
KVR_API kvr_Result kvr_construct_ListFactory(kvr_Factory *factory, void *heap);
/* Empties the pool and sets it up again; KVR_ERROR_STATE while blocks are in use. */
KVR_API kvr_Result kvr_Factory_init(kvr_Factory *factory, uint32_t growable, uint32_t blockSize, uint32_t initialCount);
/* A free block, or null (pool exhausted and not growable, or arena exhausted). */
KVR_API void *kvr_Factory_alloc(kvr_Factory *factory);
/* Returns a block of this factory to the pool; null is ignored. */
KVR_API kvr_Result kvr_Factory_free(kvr_Factory *factory, void *block);
/* Gives every chunk back; KVR_ERROR_STATE while containers are attached. */
KVR_API kvr_Result kvr_destruct_Factory(kvr_Factory *factory);

KVR_API kvr_Result kvr_construct_Container(kvr_Container *container, void *heap);
/* Detaches the current factory (releasing an owned one) and attaches factory
 * (may be null). The container's nodes must have been cleared first. */
KVR_API kvr_Result kvr_Container_setFactory(kvr_Container *container, kvr_Factory *factory);
/* Detaches the current factory and creates an owned one (none when growable
 * is 0 and blockSize or initialCount is 0). */
KVR_API kvr_Result kvr_Container_init(kvr_Container *container, uint32_t growable, uint32_t blockSize,
                                      uint32_t initialCount);
KVR_API kvr_Result kvr_Container_recycle(kvr_Container *container);
KVR_API kvr_Result kvr_destruct_Container(kvr_Container *container);

KVR_API kvr_Result kvr_construct_Set(kvr_Set *set, void *heap);
/* The new node, or null: when an equal value was present (its word is
 * replaced) or no node could be had. */
KVR_API kvr_SetNode *kvr_Set_insert(kvr_Set *set, uint64_t value);
KVR_API kvr_SetNode *kvr_Set_find(kvr_Set *set, uint64_t value);
/* Removes a node of this set and returns its block to the factory. */
KVR_API kvr_Result kvr_Set_erase(kvr_Set *set, kvr_SetNode *node);
/* The node of the smallest value, or null. */
KVR_API kvr_SetNode *kvr_Set_getFront(kvr_Set *set);
/* The in-order successor of node, or null. */
KVR_API kvr_SetNode *kvr_SetIterator_getNext(kvr_SetNode *node);
KVR_API kvr_Result kvr_Set_clear(kvr_Set *set);
/* Clears, then detaches the factory. */
KVR_API kvr_Result kvr_Set_recycle(kvr_Set *set);
KVR_API kvr_Result kvr_destruct_Set(kvr_Set *set);

KVR_API kvr_Result kvr_construct_List(kvr_List *list, void *heap);
/* Links a new node holding value in front of before (null: at the end);
 * returns it, or null when no node could be had. */
KVR_API kvr_ListNode *kvr_List_insert(kvr_List *list, uint64_t value, kvr_ListNode *before);
KVR_API kvr_Result kvr_List_erase(kvr_List *list, kvr_ListNode *node);
KVR_API kvr_Result kvr_List_clear(kvr_List *list);
/* Clears, then detaches the factory. */
KVR_API kvr_Result kvr_List_recycle(kvr_List *list);
KVR_API kvr_Result kvr_destruct_List(kvr_List *list);
/* Exchanges the two lists entirely, factories included, so that every node
 * stays with the factory it came from. */
KVR_API kvr_Result kvr_List_swap(kvr_List *list, kvr_List *other);
/* The first node whose value equals value bit for bit, or null. */
KVR_API kvr_ListNode *kvr_List_find(kvr_List *list, uint64_t value);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_FACTORY_H */
