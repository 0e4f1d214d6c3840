/* Red-black tree: an ordered collection of fixed-size elements stored by
 * value, one arena block per node, ordered by a comparison function. The base
 * of the tree set and the tree map. No operation checks its pointers. Plain C. */
#ifndef KELVOR_KVR_RBTREE_H
#define KELVOR_KVR_RBTREE_H

#include "kelvor/kvr_element.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

#define KVR_RBTREE_RED 1u
#define KVR_RBTREE_BLACK 0u

/* One node; the element bytes follow the record at offset 32
 * (KVR_RBTREE_NODE_ELEMENT). A node is one arena block of
 * max(elementSize, 4) + 32 bytes. */
typedef struct kvr_RedBlackTreeNode {
    struct kvr_RedBlackTreeNode *parent; /* parent node, null at the root */
    struct kvr_RedBlackTreeNode *left;   /* subtree of smaller elements, or null */
    struct kvr_RedBlackTreeNode *right;  /* subtree of greater elements, or null */
    uint32_t colour;                     /* KVR_RBTREE_RED (1) or KVR_RBTREE_BLACK (0) */
} kvr_RedBlackTreeNode;

#define KVR_RBTREE_NODE_HEADER_SIZE 32u
#define KVR_RBTREE_NODE_ELEMENT(node) ((void *)((char *)(node) + KVR_RBTREE_NODE_HEADER_SIZE))

typedef struct kvr_RedBlackTree {
    void *heap;                     /* kvr_Heap2 (or kvr_Env) serving the nodes */
    uint32_t count;                 /* number of nodes */
    kvr_RedBlackTreeNode *root;     /* root node, null when empty */
    uint32_t elementSize;           /* bytes of one element */
    void *context;                  /* handed to init; construct sets the heap */
    kvr_ElementInitFunc init;       /* on fresh node storage, or null */
    kvr_ElementDestroyFunc destroy; /* before a node is released, or null */
    kvr_ElementAssignFunc assign;   /* value copy, or null for a byte copy */
    kvr_ElementCompareFunc compare; /* order, or null for the int32 difference */
} kvr_RedBlackTree;

/* In-order traversal; inserting or deleting while iterating is not supported. */
typedef struct kvr_RedBlackTreeIterator {
    kvr_RedBlackTree *tree;     /* the tree walked */
    kvr_RedBlackTreeNode *node; /* node returned by the next call, null when done */
} kvr_RedBlackTreeIterator;

KVR_API kvr_Result kvr_construct_RedBlackTree(kvr_RedBlackTree *tree, void *heap, uint32_t elementSize);
KVR_API kvr_Result kvr_destruct_RedBlackTree(kvr_RedBlackTree *tree);
KVR_API kvr_Result kvr_RedBlackTree_init(kvr_RedBlackTree *tree);
KVR_API kvr_Result kvr_RedBlackTree_recycle(kvr_RedBlackTree *tree);
/* Destroys and releases every node; the or of the destroy results. */
KVR_API kvr_Result kvr_RedBlackTree_clear(kvr_RedBlackTree *tree);
/* context is set only when not null; the four functions always (null included). */
KVR_API kvr_Result kvr_RedBlackTree_setElementFunc(kvr_RedBlackTree *tree, void *context, kvr_ElementInitFunc init,
                                                   kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                                   kvr_ElementCompareFunc compare);
/* The stored element equal to key, or null; valid until that node is deleted. */
KVR_API void *kvr_RedBlackTree_get(kvr_RedBlackTree *tree, const void *key);
/* Stores a copy of element; an equal element is overwritten only when replace != 0. */
KVR_API kvr_Result kvr_RedBlackTree_insert(kvr_RedBlackTree *tree, const void *element, int32_t replace);
/* KVR_ERROR_PARAM when no element equals key. */
KVR_API kvr_Result kvr_RedBlackTree_delete(kvr_RedBlackTree *tree, const void *key);
/* Makes tree a same-shaped copy of source, settings included. */
KVR_API kvr_Result kvr_RedBlackTree_copy(kvr_RedBlackTree *tree, const kvr_RedBlackTree *source);
KVR_API kvr_Result kvr_RedBlackTree_iterator(kvr_RedBlackTree *tree, kvr_RedBlackTreeIterator *iterator);
KVR_API int32_t kvr_RedBlackTreeIterator_hasNext(const kvr_RedBlackTreeIterator *iterator);
/* The current node (not its element), null when done; then advances. */
KVR_API kvr_RedBlackTreeNode *kvr_RedBlackTreeIterator_next(kvr_RedBlackTreeIterator *iterator);
KVR_API kvr_Result kvr_RedBlackTree_print(const kvr_RedBlackTree *tree);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_RBTREE_H */
