// Red-black tree. Rotations exchange the colours of the rising and the sinking
// node; both fix-ups are written around that exchange.
#include "kelvor/kvr_rbtree.h"

#include "collection/kvr_collection_util.h"
#include "collection/kvr_red_black_tree_internal.h"

namespace {

using Node = kvr_RedBlackTreeNode;

inline void *elementOf(Node *node) { return KVR_RBTREE_NODE_ELEMENT(node); }

inline bool isRed(const Node *node) { return node != nullptr && node->colour == KVR_RBTREE_RED; }

inline uint64_t nodeSize(const kvr_RedBlackTree *tree) {
    const uint64_t element = tree->elementSize < 4u ? 4u : tree->elementSize;
    return element + KVR_RBTREE_NODE_HEADER_SIZE;
}

// Points the link that held `from` (its parent's child, or the root) at `to`.
void replaceChild(kvr_RedBlackTree *tree, Node *parent, Node *from, Node *to) {
    if (parent == nullptr) {
        tree->root = to;
    } else if (parent->left == from) {
        parent->left = to;
    } else {
        parent->right = to;
    }
}

inline void swapColours(Node *a, Node *b) {
    const uint32_t c = a->colour;
    a->colour = b->colour;
    b->colour = c;
}

// Lifts n's right child into n's place; the two exchange colours.
void rotateLeft(kvr_RedBlackTree *tree, Node *n) {
    Node *r = n->right;
    n->right = r->left;
    if (r->left != nullptr) r->left->parent = n;
    r->parent = n->parent;
    replaceChild(tree, n->parent, n, r);
    r->left = n;
    n->parent = r;
    swapColours(n, r);
}

// Mirror of rotateLeft.
void rotateRight(kvr_RedBlackTree *tree, Node *n) {
    Node *l = n->left;
    n->left = l->right;
    if (l->right != nullptr) l->right->parent = n;
    l->parent = n->parent;
    replaceChild(tree, n->parent, n, l);
    l->right = n;
    n->parent = l;
    swapColours(n, l);
}

struct SearchResult {
    Node *found;  // node equal to the key, or null
    Node *parent; // where a new node would hang (null: at the root)
    bool left;    // ... as the parent's left child
};

SearchResult search(const kvr_RedBlackTree *tree, const void *key) {
    SearchResult s{nullptr, nullptr, false};
    Node *node = tree->root;
    while (node != nullptr) {
        const int32_t c = kvr_Element_compare(tree->compare, key, elementOf(node));
        if (c == 0) {
            s.found = node;
            return s;
        }
        s.parent = node;
        s.left = c < 0;
        node = c < 0 ? node->left : node->right;
    }
    return s;
}

void insertFixup(kvr_RedBlackTree *tree, Node *x) {
    for (;;) {
        Node *p = x->parent;
        if (p == nullptr) {
            x->colour = KVR_RBTREE_BLACK;
            return;
        }
        if (!isRed(p)) return;
        Node *g = p->parent; // exists: a red node is never the root
        const bool parentIsLeft = g->left == p;
        Node *u = parentIsLeft ? g->right : g->left;
        if (isRed(u)) {
            p->colour = KVR_RBTREE_BLACK;
            u->colour = KVR_RBTREE_BLACK;
            g->colour = KVR_RBTREE_RED;
            x = g;
            continue;
        }
        if (parentIsLeft) {
            if (p->right == x) rotateLeft(tree, p); // inner grandchild: make it outer
            rotateRight(tree, g);
        } else {
            if (p->left == x) rotateRight(tree, p);
            rotateLeft(tree, g);
        }
        return; // the exchange at g made g red and its replacement black
    }
}

// x (possibly null) replaced a removed black node below p and carries an
// extra black.
void deleteFixup(kvr_RedBlackTree *tree, Node *x, Node *p) {
    if (isRed(x) || p == nullptr) { // a red replacement, or the new root
        if (x != nullptr) x->colour = KVR_RBTREE_BLACK;
        return;
    }
    while (p != nullptr) {
        if (x == p->left) {
            Node *w = p->right;
            if (isRed(w)) {
                rotateLeft(tree, p); // p red, w black
                w = p->right;
            }
            if (!isRed(w->left) && !isRed(w->right)) {
                if (isRed(p)) {
                    p->colour = KVR_RBTREE_BLACK;
                    w->colour = KVR_RBTREE_RED;
                    return;
                }
                w->colour = KVR_RBTREE_RED;
                x = p;
                p = x->parent;
                continue;
            }
            if (!isRed(w->right)) {
                rotateRight(tree, w); // w and its left child exchange colours
                w = p->right;
            }
            w->right->colour = KVR_RBTREE_BLACK;
            rotateLeft(tree, p); // the sibling takes p's colour, p turns black
            return;
        }
        Node *w = p->left;
        if (isRed(w)) {
            rotateRight(tree, p);
            w = p->left;
        }
        if (!isRed(w->right) && !isRed(w->left)) {
            if (isRed(p)) {
                p->colour = KVR_RBTREE_BLACK;
                w->colour = KVR_RBTREE_RED;
                return;
            }
            w->colour = KVR_RBTREE_RED;
            x = p;
            p = x->parent;
            continue;
        }
        if (!isRed(w->left)) {
            rotateLeft(tree, w);
            w = p->left;
        }
        w->left->colour = KVR_RBTREE_BLACK;
        rotateRight(tree, p);
        return;
    }
    x->colour = KVR_RBTREE_BLACK; // reached the root
}

// Post-order release: left subtree, right subtree, then the node. The depth
// is the tree height, at most about 2 log2(count).
kvr_Result releaseSubtree(kvr_RedBlackTree *tree, Node *node) {
    if (node == nullptr) return KVR_OK;
    kvr_Result r = releaseSubtree(tree, node->left);
    r |= releaseSubtree(tree, node->right);
    r |= kvr_Element_destroy(tree->destroy, elementOf(node));
    kvr_Heap2_free(tree->heap, node);
    --tree->count;
    return r;
}

// A new node holding a copy of `element`: init with the context, then assign.
Node *newNode(kvr_RedBlackTree *tree, Node *parent, const void *element, kvr_Result *r) {
    Node *node = static_cast<Node *>(kvr_Collection_malloc(tree->heap, nodeSize(tree)));
    if (node == nullptr) return nullptr;
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    *r |= kvr_Element_init(tree->init, elementOf(node), tree->context);
    *r |= kvr_Element_assign(tree->assign, elementOf(node), element, tree->elementSize);
    return node;
}

// Copies the subtree of `from` (parents before children) into *link below parent.
bool copySubtree(kvr_RedBlackTree *tree, Node *parent, Node **link, const Node *from, kvr_Result *r) {
    if (from == nullptr) return true;
    Node *node = newNode(tree, parent, KVR_RBTREE_NODE_ELEMENT(const_cast<Node *>(from)), r);
    if (node == nullptr) return false;
    node->colour = from->colour;
    *link = node;
    ++tree->count;
    return copySubtree(tree, node, &node->left, from->left, r) && copySubtree(tree, node, &node->right, from->right, r);
}

} // namespace

kvr_Result kvr_RedBlackTree_copyNodes(kvr_RedBlackTree *tree, const kvr_RedBlackTree *source) {
    kvr_Result r = KVR_OK;
    tree->root = nullptr;
    tree->count = 0;
    if (!copySubtree(tree, nullptr, &tree->root, source->root, &r)) {
        // A copy with a subtree left out would break the black heights, and a
        // later delete could walk into a missing sibling: drop it entirely.
        r |= releaseSubtree(tree, tree->root);
        tree->root = nullptr;
        tree->count = 0;
        r |= KVR_ERROR_MALLOC;
    }
    return r;
}

extern "C" {

KVR_API kvr_Result kvr_construct_RedBlackTree(kvr_RedBlackTree *tree, void *heap, uint32_t elementSize) {
    tree->heap = heap;
    tree->count = 0;
    tree->root = nullptr;
    tree->elementSize = elementSize;
    tree->context = heap;
    tree->init = nullptr;
    tree->destroy = nullptr;
    tree->assign = nullptr;
    tree->compare = nullptr;
    return KVR_OK;
}

KVR_API kvr_Result kvr_RedBlackTree_clear(kvr_RedBlackTree *tree) {
    const kvr_Result r = releaseSubtree(tree, tree->root);
    tree->root = nullptr;
    tree->count = 0;
    return r;
}

KVR_API kvr_Result kvr_destruct_RedBlackTree(kvr_RedBlackTree *tree) { return kvr_RedBlackTree_clear(tree); }

KVR_API kvr_Result kvr_RedBlackTree_recycle(kvr_RedBlackTree *tree) { return kvr_RedBlackTree_clear(tree); }

KVR_API kvr_Result kvr_RedBlackTree_init(kvr_RedBlackTree *tree) { return kvr_RedBlackTree_clear(tree); }

KVR_API kvr_Result kvr_RedBlackTree_setElementFunc(kvr_RedBlackTree *tree, void *context, kvr_ElementInitFunc init,
                                                   kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign,
                                                   kvr_ElementCompareFunc compare) {
    if (context != nullptr) tree->context = context;
    tree->init = init;
    tree->destroy = destroy;
    tree->assign = assign;
    tree->compare = compare;
    return KVR_OK;
}

KVR_API void *kvr_RedBlackTree_get(kvr_RedBlackTree *tree, const void *key) {
    Node *node = search(tree, key).found;
    return node != nullptr ? elementOf(node) : nullptr;
}

KVR_API kvr_Result kvr_RedBlackTree_insert(kvr_RedBlackTree *tree, const void *element, int32_t replace) {
    const SearchResult s = search(tree, element);
    if (s.found != nullptr) {
        if (replace == 0) return KVR_OK;
        return kvr_Element_assign(tree->assign, elementOf(s.found), element, tree->elementSize);
    }
    kvr_Result r = KVR_OK;
    Node *node = newNode(tree, s.parent, element, &r);
    if (node == nullptr) return KVR_ERROR_MALLOC;
    if (s.parent == nullptr) {
        tree->root = node;
    } else if (s.left) {
        s.parent->left = node;
    } else {
        s.parent->right = node;
    }
    ++tree->count;
    node->colour = KVR_RBTREE_RED;
    insertFixup(tree, node);
    return r;
}

KVR_API kvr_Result kvr_RedBlackTree_delete(kvr_RedBlackTree *tree, const void *key) {
    Node *z = search(tree, key).found;
    if (z == nullptr) return KVR_ERROR_PARAM;
    kvr_Result r = KVR_OK;
    Node *removed = z;
    if (z->left != nullptr && z->right != nullptr) {
        // z keeps its place and takes its predecessor's value; the
        // predecessor's node (at most one child) is the one that goes.
        removed = z->left;
        while (removed->right != nullptr) removed = removed->right;
        r |= kvr_Element_assign(tree->assign, elementOf(z), elementOf(removed), tree->elementSize);
    }
    Node *child = removed->left != nullptr ? removed->left : removed->right;
    Node *parent = removed->parent;
    if (child != nullptr) child->parent = parent;
    replaceChild(tree, parent, removed, child);
    const bool wasBlack = !isRed(removed);
    r |= kvr_Element_destroy(tree->destroy, elementOf(removed));
    kvr_Heap2_free(tree->heap, removed);
    --tree->count;
    if (wasBlack) deleteFixup(tree, child, parent);
    return r;
}

KVR_API kvr_Result kvr_RedBlackTree_copy(kvr_RedBlackTree *tree, const kvr_RedBlackTree *source) {
    kvr_Result r = kvr_RedBlackTree_clear(tree);
    tree->elementSize = source->elementSize;
    tree->context = source->context;
    tree->init = source->init;
    tree->destroy = source->destroy;
    tree->assign = source->assign;
    tree->compare = source->compare;
    return r | kvr_RedBlackTree_copyNodes(tree, source);
}

KVR_API kvr_Result kvr_RedBlackTree_iterator(kvr_RedBlackTree *tree, kvr_RedBlackTreeIterator *iterator) {
    Node *node = tree->root;
    if (node != nullptr) {
        while (node->left != nullptr) node = node->left;
    }
    iterator->tree = tree;
    iterator->node = node;
    return KVR_OK;
}

KVR_API int32_t kvr_RedBlackTreeIterator_hasNext(const kvr_RedBlackTreeIterator *iterator) {
    return iterator->node != nullptr ? 1 : 0;
}

KVR_API kvr_RedBlackTreeNode *kvr_RedBlackTreeIterator_next(kvr_RedBlackTreeIterator *iterator) {
    Node *current = iterator->node;
    if (current == nullptr) return nullptr;
    Node *next;
    if (current->right != nullptr) {
        next = current->right;
        while (next->left != nullptr) next = next->left;
    } else {
        Node *child = current;
        next = current->parent;
        while (next != nullptr && next->right == child) {
            child = next;
            next = next->parent;
        }
    }
    iterator->node = next;
    return current;
}

KVR_API kvr_Result kvr_RedBlackTree_print(const kvr_RedBlackTree *) { return KVR_OK; }

} // extern "C"
