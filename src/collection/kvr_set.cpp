// Ordered set of 64-bit words kept balanced as an AVL tree, nodes from the
// attached factory.
#include "kelvor/kvr_factory.h"

#include "collection/kvr_collection_util.h"
#include "collection/kvr_factory_internal.h"

namespace {

using Node = kvr_SetNode;

inline int32_t heightOf(const Node *node) { return node != nullptr ? node->height : 0; }

inline void updateHeight(Node *node) {
    if (node == nullptr) return;
    const int32_t l = heightOf(node->left), r = heightOf(node->right);
    node->height = (l > r ? l : r) + 1;
}

void replaceChild(kvr_Set *set, Node *parent, Node *from, Node *to) {
    if (parent == nullptr) {
        set->root = to;
    } else if (parent->left == from) {
        parent->left = to;
    } else {
        parent->right = to;
    }
}

inline Node *leftmost(Node *node) {
    while (node->left != nullptr) node = node->left;
    return node;
}

} // namespace

void kvr_Set_rotate(kvr_Set *set, kvr_SetNode *node, int toLeft) {
    Node *child = toLeft != 0 ? node->left : node->right;
    Node *inner = toLeft != 0 ? child->right : child->left;
    if (toLeft != 0) {
        node->left = inner;
        child->right = node;
    } else {
        node->right = inner;
        child->left = node;
    }
    if (inner != nullptr) inner->parent = node;
    child->parent = node->parent;
    replaceChild(set, node->parent, node, child);
    node->parent = child;
}

void kvr_Set_rebalance(kvr_Set *set, kvr_SetNode *node) {
    while (node != nullptr) {
        const int32_t oldHeight = node->height;
        Node *parent = node->parent;
        const int32_t hl = heightOf(node->left), hr = heightOf(node->right);
        node->height = (hl > hr ? hl : hr) + 1;
        bool rotated = false;
        if (hr > hl + 1) {
            Node *r = node->right;
            // Equal subtrees of the child rotate twice on this side, once on the other.
            if (r->left != nullptr && heightOf(r->left) >= heightOf(r->right)) kvr_Set_rotate(set, r, 1);
            kvr_Set_rotate(set, node, 0);
            rotated = true;
        } else if (hl > hr + 1) {
            Node *l = node->left;
            if (heightOf(l->right) > heightOf(l->left)) kvr_Set_rotate(set, l, 0);
            kvr_Set_rotate(set, node, 1);
            rotated = true;
        }
        if (rotated) {
            Node *top = node->parent;
            updateHeight(top->left);
            updateHeight(top->right);
            updateHeight(top);
        }
        // The test looks at node itself, even when it has sunk below the new top.
        if (node->height == oldHeight) return;
        node = parent;
    }
}

extern "C" {

KVR_API kvr_Result kvr_construct_Set(kvr_Set *set, void *heap) {
    kvr_construct_Container(kvr_Container_of(set), heap);
    set->compare = nullptr;
    set->root = nullptr;
    set->count = 0;
    return KVR_OK;
}

KVR_API kvr_SetNode *kvr_Set_insert(kvr_Set *set, uint64_t value) {
    Node *parent = nullptr;
    Node *node = set->root;
    bool left = false;
    while (node != nullptr) {
        const int32_t c = set->compare(value, node->value);
        if (c == 0) {
            node->value = value;
            return nullptr;
        }
        parent = node;
        left = c < 0;
        node = left ? node->left : node->right;
    }
    if (set->factory == nullptr) return nullptr; // no pool attached: no node to be had
    Node *fresh = static_cast<Node *>(kvr_Factory_alloc(set->factory));
    if (fresh == nullptr) return nullptr;
    fresh->value = value;
    fresh->height = 0; // rebalancing raises it to 1 and so walks up
    fresh->parent = parent;
    fresh->left = nullptr;
    fresh->right = nullptr;
    if (parent == nullptr) {
        set->root = fresh;
    } else if (left) {
        parent->left = fresh;
    } else {
        parent->right = fresh;
    }
    kvr_Set_rebalance(set, fresh);
    set->count += 1;
    return fresh;
}

KVR_API kvr_SetNode *kvr_Set_find(kvr_Set *set, uint64_t value) {
    Node *node = set->root;
    while (node != nullptr) {
        const int32_t c = set->compare(value, node->value);
        if (c == 0) return node;
        // Child number (c + 1) / 2: 0 the left child, 1 the right one.
        node = c < 0 ? node->left : node->right;
    }
    return nullptr;
}

KVR_API kvr_Result kvr_Set_erase(kvr_Set *set, kvr_SetNode *z) {
    Node *parent = z->parent;
    Node *l = z->left;
    Node *r = z->right;
    Node *replacement;
    Node *start;
    if (r == nullptr) {
        replacement = l;
        start = parent;
    } else if (l == nullptr) {
        replacement = r;
        start = parent;
    } else if (r->left == nullptr) {
        replacement = r;
        r->left = l;
        l->parent = r;
        start = r;
    } else {
        Node *s = leftmost(r);
        start = s->parent;
        start->left = s->right;
        if (s->right != nullptr) s->right->parent = start;
        s->left = l;
        l->parent = s;
        s->right = r;
        r->parent = s;
        replacement = s;
    }
    if (replacement != nullptr) {
        replacement->parent = parent;
        // A node taking z's place takes z's height with it, so that the stop
        // test of the rebalancing compares against the height this position
        // had; with its own old height a shrink here could go unnoticed and
        // leave the ancestors' heights stale and their balance unchecked.
        if (l != nullptr && r != nullptr) replacement->height = z->height;
    }
    replaceChild(set, parent, z, replacement);
    kvr_Set_rebalance(set, start);
    kvr_Set_rebalance(set, replacement);
    set->count -= 1;
    kvr_Factory_free(set->factory, z);
    return KVR_OK;
}

KVR_API kvr_SetNode *kvr_Set_getFront(kvr_Set *set) { return set->root != nullptr ? leftmost(set->root) : nullptr; }

KVR_API kvr_SetNode *kvr_SetIterator_getNext(kvr_SetNode *node) {
    if (node->right != nullptr) return leftmost(node->right);
    Node *child = node;
    Node *parent = node->parent;
    while (parent != nullptr && parent->right == child) {
        child = parent;
        parent = parent->parent;
    }
    return parent;
}

KVR_API kvr_Result kvr_Set_clear(kvr_Set *set) {
    Node *node = kvr_Set_getFront(set);
    while (node != nullptr) {
        Node *next = kvr_SetIterator_getNext(node);
        kvr_Set_erase(set, node);
        node = next;
    }
    return KVR_OK;
}

KVR_API kvr_Result kvr_Set_recycle(kvr_Set *set) {
    kvr_Set_clear(set);
    kvr_Container_recycle(kvr_Container_of(set));
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_Set(kvr_Set *set) {
    kvr_Set_recycle(set);
    kvr_custom_memset(set, 0, sizeof *set);
    return KVR_OK;
}

} // extern "C"
