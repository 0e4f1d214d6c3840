// Internal parts of the red-black tree that the tree map builds on.
#ifndef KVR_RED_BLACK_TREE_INTERNAL_H
#define KVR_RED_BLACK_TREE_INTERNAL_H

#include "kelvor/kvr_rbtree.h"

// Rebuilds source's nodes in tree (assumed empty) in the same shape, with
// tree's own element size, context and functions. On an allocation failure
// the partial copy is released again and KVR_ERROR_MALLOC is or-ed in.
kvr_Result kvr_RedBlackTree_copyNodes(kvr_RedBlackTree *tree, const kvr_RedBlackTree *source);

#endif // KVR_RED_BLACK_TREE_INTERNAL_H
