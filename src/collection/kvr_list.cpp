// Doubly linked list of 64-bit words, nodes from the attached factory.
#include "kelvor/kvr_factory.h"

#include "collection/kvr_collection_util.h"
#include "collection/kvr_factory_internal.h"

namespace {

template <typename T> inline void exchange(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_construct_List(kvr_List *list, void *heap) {
    kvr_construct_Container(kvr_Container_of(list), heap);
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    return KVR_OK;
}

KVR_API kvr_ListNode *kvr_List_insert(kvr_List *list, uint64_t value, kvr_ListNode *before) {
    if (list->factory == nullptr) return nullptr; // no pool attached: no node to be had
    auto *node = static_cast<kvr_ListNode *>(kvr_Factory_alloc(list->factory));
    if (node == nullptr) return nullptr;
    node->value = value;
    if (before == nullptr) {
        node->prev = list->tail;
        node->next = nullptr;
        if (list->tail != nullptr) {
            list->tail->next = node;
        } else {
            list->head = node;
        }
        list->tail = node;
    } else {
        node->next = before;
        node->prev = before->prev;
        if (before->prev != nullptr) {
            before->prev->next = node;
        } else {
            list->head = node;
        }
        before->prev = node;
    }
    list->count += 1;
    return node;
}

KVR_API kvr_Result kvr_List_erase(kvr_List *list, kvr_ListNode *node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    list->count -= 1;
    return kvr_Factory_free(list->factory, node);
}

KVR_API kvr_Result kvr_List_clear(kvr_List *list) {
    while (list->count > 0) kvr_List_erase(list, list->head);
    return KVR_OK;
}

KVR_API kvr_Result kvr_List_recycle(kvr_List *list) {
    kvr_List_clear(list);
    kvr_Container_recycle(kvr_Container_of(list));
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_List(kvr_List *list) {
    kvr_List_recycle(list);
    kvr_custom_memset(list, 0, sizeof *list);
    return KVR_OK;
}

KVR_API kvr_Result kvr_List_swap(kvr_List *list, kvr_List *other) {
    // The factories go along with the nodes: a node must return to the pool
    // it came from.
    exchange(list->factory, other->factory);
    exchange(list->ownsFactory, other->ownsFactory);
    exchange(list->heap, other->heap);
    exchange(list->head, other->head);
    exchange(list->tail, other->tail);
    exchange(list->count, other->count);
    return KVR_OK;
}

KVR_API kvr_ListNode *kvr_List_find(kvr_List *list, uint64_t value) {
    for (kvr_ListNode *node = list->head; node != nullptr; node = node->next) {
        if (node->value == value) return node;
    }
    return nullptr;
}

} // extern "C"
