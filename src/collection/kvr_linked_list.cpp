// Linked list over an array list of node slots linked by index. Released
// slots keep their place in the array and are handed out again, oldest first.
#include "kelvor/kvr_linked_list.h"
#include "core/kvr_result.h"

#include "collection/kvr_collection_util.h"

namespace {

using Node = kvr_LinkedListNode;
constexpr uint32_t kNone = KVR_LINKED_LIST_NONE;
constexpr uint32_t kHeader = KVR_LINKED_LIST_NODE_HEADER_SIZE;

// Indices of 2^31 and above are never slots: they mark "none".
inline bool isNode(uint32_t index) { return index < 0x80000000u; }

inline Node *nodeAt(const kvr_LinkedList *list, uint32_t index) {
    return reinterpret_cast<Node *>(static_cast<char *>(list->nodes.data) +
                                    static_cast<uint64_t>(index) * list->nodes.elementSize);
}

inline void *elementOf(Node *node) { return reinterpret_cast<char *>(node) + kHeader; }
inline const void *elementOf(const Node *node) { return reinterpret_cast<const char *>(node) + kHeader; }

// Element functions of the node array; its context is the list.
kvr_Result nodeInit(void *slot, void *context) {
    auto *list = static_cast<kvr_LinkedList *>(context);
    if (list->init != nullptr) list->init(elementOf(static_cast<Node *>(slot)), list->heap);
    return KVR_OK;
}

kvr_Result nodeDestroy(void *slot) {
    auto *node = static_cast<Node *>(slot);
    if (node->index == kNone) return KVR_OK; // a released slot holds no element
    const kvr_LinkedList *list = node->owner;
    if (list->destroy != nullptr) list->destroy(elementOf(node));
    return KVR_OK;
}

kvr_Result nodeAssign(void *destination, const void *source) {
    const auto *from = static_cast<const Node *>(source);
    kvr_custom_memcpy(destination, source, kHeader);
    const kvr_LinkedList *list = from->owner;
    kvr_Element_assign(list->assign, elementOf(static_cast<Node *>(destination)), elementOf(from), list->elementSize);
    return KVR_OK;
}

// A node slot for a new element: a released one first, else a new slot at
// the end of the node array. On failure the list is unchanged.
kvr_Result obtainNode(kvr_LinkedList *list, uint32_t *index) {
    if (const auto *reused = static_cast<const uint32_t *>(kvr_ArrayDeque_getFirst(&list->freeSlots))) {
        *index = *reused;
        kvr_ArrayDeque_popFirst(&list->freeSlots);
        nodeAt(list, *index)->index = *index;
        return KVR_OK;
    }
    auto *temp = static_cast<Node *>(kvr_Collection_malloc(list->heap, uint64_t{list->elementSize} + kHeader));
    if (temp == nullptr) return KVR_ERROR_MALLOC;
    kvr_custom_memset(temp, 0, list->elementSize + kHeader);
    temp->owner = list;
    temp->index = static_cast<uint32_t>(list->nodes.count);
    temp->next = kNone;
    temp->prev = kNone;
    const kvr_Result r = kvr_ArrayList_add(&list->nodes, temp);
    kvr_Heap2_free(list->heap, temp);
    if (r != KVR_OK) return KVR_ERROR_MALLOC;
    *index = static_cast<uint32_t>(list->nodes.count - 1);
    return KVR_OK;
}

// Obtains a node holding a copy of element.
kvr_Result newNode(kvr_LinkedList *list, const void *element, uint32_t *index) {
    const kvr_Result r = obtainNode(list, index);
    if (r != KVR_OK) return r;
    Node *node = nodeAt(list, *index);
    kvr_Element_assign(list->assign, elementOf(node), element, list->elementSize);
    return KVR_OK;
}

void linkLast(kvr_LinkedList *list, uint32_t index) {
    Node *node = nodeAt(list, index);
    const uint32_t last = list->ends[1];
    node->prev = last;
    node->next = kNone;
    if (isNode(last)) {
        nodeAt(list, last)->next = index;
    } else {
        list->ends[0] = index;
    }
    list->ends[1] = index;
}

void linkBefore(kvr_LinkedList *list, uint32_t index, uint32_t before) {
    Node *node = nodeAt(list, index);
    Node *successor = nodeAt(list, before);
    node->next = before;
    node->prev = successor->prev;
    if (isNode(node->prev)) {
        nodeAt(list, node->prev)->next = index;
    } else {
        list->ends[0] = index;
    }
    successor->prev = index;
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_construct_LinkedList(kvr_LinkedList *list, void *heap, uint32_t elementSize) {
    list->heap = heap;
    list->elementSize = elementSize;
    list->ends = nullptr;
    list->count = 0;
    list->init = nullptr;
    list->destroy = nullptr;
    list->assign = nullptr;
    const kvr_Result a = kvr_construct_ArrayList(&list->nodes, heap, elementSize + kHeader);
    const kvr_Result b = kvr_construct_ArrayDeque(&list->freeSlots, heap, sizeof(uint32_t));
    if (a != KVR_OK || b != KVR_OK) return a | b;
    kvr_ArrayList_setElementFunc(&list->nodes, list, nodeInit, nodeDestroy, nodeAssign);
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_recycle(kvr_LinkedList *list) {
    // The functions go first, so the remaining elements are dropped without destroy.
    list->count = 0;
    list->init = nullptr;
    list->destroy = nullptr;
    list->assign = nullptr;
    const kvr_Result r = kvr_ArrayList_clear(&list->nodes) | kvr_ArrayDeque_clear(&list->freeSlots);
    if (r != KVR_OK) return r;
    if (list->ends != nullptr && kvr_result::succeeded(kvr_Heap2_free(list->heap, list->ends))) {
        list->ends = nullptr;
    }
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_clear(kvr_LinkedList *list) {
    const kvr_Result r = kvr_LinkedList_recycle(list);
    if (r != KVR_OK) return r;
    auto *ends = static_cast<uint32_t *>(kvr_Heap2_malloc(list->heap, 2 * sizeof(uint32_t)));
    if (ends == nullptr) return KVR_ERROR_MALLOC;
    ends[0] = kNone;
    ends[1] = kNone;
    list->ends = ends;
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_init(kvr_LinkedList *list) { return kvr_LinkedList_clear(list); }

KVR_API kvr_Result kvr_destruct_LinkedList(kvr_LinkedList *list) {
    // The functions stay in place here: every live element is destroyed.
    const kvr_Result r = kvr_ArrayList_clear(&list->nodes) | kvr_ArrayDeque_clear(&list->freeSlots);
    if (r != KVR_OK) return r;
    if (list->ends != nullptr) kvr_Heap2_free(list->heap, list->ends);
    kvr_custom_memset(list, 0, sizeof *list);
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_setElementFunc(kvr_LinkedList *list, void *, kvr_ElementInitFunc init,
                                                 kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign) {
    list->init = init;
    list->destroy = destroy;
    list->assign = assign;
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_add(kvr_LinkedList *list, const void *element) {
    uint32_t index;
    const kvr_Result r = newNode(list, element, &index);
    if (r != KVR_OK) return r;
    linkLast(list, index);
    list->count += 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_insert(kvr_LinkedList *list, kvr_LinkedListIterator *iterator, const void *element) {
    uint32_t index;
    const kvr_Result r = newNode(list, element, &index);
    if (r != KVR_OK) return r;
    if (isNode(iterator->index)) {
        linkBefore(list, index, iterator->index);
    } else {
        // The outside position lies after the last node too: append (on an
        // empty list this makes the only node).
        linkLast(list, index);
    }
    list->count += 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_erase(kvr_LinkedList *list, kvr_LinkedListIterator *iterator) {
    const uint32_t c = iterator->index;
    if (c == kNone) return KVR_ERROR_STATE;
    Node *node = nodeAt(list, c);
    const uint32_t p = node->prev;
    const uint32_t n = node->next;
    if (isNode(p)) {
        nodeAt(list, p)->next = n;
    } else {
        list->ends[0] = n;
    }
    if (isNode(n)) {
        nodeAt(list, n)->prev = p;
    } else {
        list->ends[1] = p;
    }
    if (list->destroy != nullptr) {
        const kvr_Result r = list->destroy(elementOf(node));
        if (r != KVR_OK) return r;
    }
    node->index = kNone;
    const kvr_Result r = kvr_ArrayDeque_addLast(&list->freeSlots, &c);
    if (r != KVR_OK) return r;
    iterator->index = p; // so that next yields the node that followed c
    list->count -= 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_first(kvr_LinkedList *list, kvr_LinkedListIterator *iterator) {
    if (iterator == nullptr) return KVR_ERROR_PARAM;
    iterator->list = list;
    iterator->index = kNone;
    return KVR_OK;
}

KVR_API kvr_Result kvr_LinkedList_last(kvr_LinkedList *list, kvr_LinkedListIterator *iterator) {
    return kvr_LinkedList_first(list, iterator);
}

KVR_API int32_t kvr_LinkedListIterator_hasNext(const kvr_LinkedListIterator *iterator) {
    const kvr_LinkedList *list = iterator->list;
    if (iterator->index == kNone) return (list->ends != nullptr && isNode(list->ends[0])) ? 1 : 0;
    return isNode(nodeAt(list, iterator->index)->next) ? 1 : 0;
}

KVR_API int32_t kvr_LinkedListIterator_hasPrev(const kvr_LinkedListIterator *iterator) {
    const kvr_LinkedList *list = iterator->list;
    if (iterator->index == kNone) return (list->ends != nullptr && isNode(list->ends[1])) ? 1 : 0;
    return isNode(nodeAt(list, iterator->index)->prev) ? 1 : 0;
}

KVR_API void *kvr_LinkedListIterator_next(kvr_LinkedListIterator *iterator) {
    const kvr_LinkedList *list = iterator->list;
    uint32_t following = kNone;
    if (iterator->index != kNone) {
        following = nodeAt(list, iterator->index)->next;
    } else if (list->ends != nullptr) {
        following = list->ends[0];
    }
    if (!isNode(following)) {
        iterator->index = kNone; // past the last node is the outside position
        return nullptr;
    }
    iterator->index = following;
    return elementOf(nodeAt(list, following));
}

KVR_API kvr_Result kvr_LinkedList_toArray(kvr_LinkedList *list, void **out) {
    if (list->count == 0) return KVR_ERROR_STATE;
    const uint64_t bytes = uint64_t{list->count} * list->elementSize;
    auto *block = static_cast<char *>(kvr_Collection_malloc(list->heap, bytes));
    *out = block;
    if (block == nullptr) return KVR_ERROR_MALLOC;
    kvr_LinkedListIterator it;
    kvr_LinkedList_first(list, &it);
    for (uint32_t k = 0; k < list->count && kvr_LinkedListIterator_hasNext(&it); ++k) {
        const void *element = kvr_LinkedListIterator_next(&it);
        kvr_Element_assign(list->assign, block + uint64_t{k} * list->elementSize, element, list->elementSize);
    }
    return KVR_OK;
}

} // extern "C"
