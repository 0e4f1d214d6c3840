/* Linked list: a doubly linked sequence of fixed-size elements stored by
 * value. The nodes are slots of an embedded array list linked by 32-bit
 * index; indices of released slots wait in an embedded array deque for reuse.
 * Traversal is by an iterator that holds a node index. The list hands init
 * its heap as the context and ignores the results of init and assign. No
 * operation checks its pointers except where stated. Plain C. */
#ifndef KELVOR_KVR_LINKED_LIST_H
#define KELVOR_KVR_LINKED_LIST_H

#include "kelvor/kvr_array_deque.h"
#include "kelvor/kvr_array_list.h"
#include "kelvor/kvr_element.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Marks a missing node index, and the iterator's outside position. */
#define KVR_LINKED_LIST_NONE 0xFFFFFFFFu

typedef struct kvr_LinkedList {
    void *heap;                     /* kvr_Heap2 (or kvr_Env) serving every block of the list */
    uint32_t count;                 /* number of elements in the sequence */
    kvr_ArrayList nodes;            /* node slots of elementSize + 24 bytes; context is the list */
    kvr_ArrayDeque freeSlots;       /* uint32 indices of released slots, reused first in, first out */
    uint32_t *ends;                 /* block of two: index of the first and of the last node; null until init */
    uint32_t elementSize;           /* bytes of one element */
    kvr_ElementInitFunc init;       /* on fresh node storage, given the heap, or null */
    kvr_ElementDestroyFunc destroy; /* on an element leaving the list, or null */
    kvr_ElementAssignFunc assign;   /* value copy, or null for a byte copy */
} kvr_LinkedList;

/* One slot of nodes: this 24-byte header, then the element (at offset 24). */
typedef struct kvr_LinkedListNode {
    kvr_LinkedList *owner; /* the list */
    uint32_t index;        /* the node's own slot index; KVR_LINKED_LIST_NONE once released */
    uint32_t next;         /* index of the following node, KVR_LINKED_LIST_NONE for the last */
    uint32_t prev;         /* index of the preceding node, KVR_LINKED_LIST_NONE for the first */
} kvr_LinkedListNode;

#define KVR_LINKED_LIST_NODE_HEADER_SIZE 24u

typedef struct kvr_LinkedListIterator {
    kvr_LinkedList *list; /* the list walked */
    uint32_t index;       /* current node, or KVR_LINKED_LIST_NONE: before the first and after the last */
} kvr_LinkedListIterator;

KVR_API kvr_Result kvr_construct_LinkedList(kvr_LinkedList *list, void *heap, uint32_t elementSize);
/* Destroys every live element, gives every block back, zeroes the record. */
KVR_API kvr_Result kvr_destruct_LinkedList(kvr_LinkedList *list);
/* Empties the list (allocating its ends) and forgets the element functions:
 * set them after init. */
KVR_API kvr_Result kvr_LinkedList_init(kvr_LinkedList *list);
KVR_API kvr_Result kvr_LinkedList_clear(kvr_LinkedList *list);
/* Drops the elements without destroy, forgets the functions, frees every block. */
KVR_API kvr_Result kvr_LinkedList_recycle(kvr_LinkedList *list);
/* The context argument is not used. */
KVR_API kvr_Result kvr_LinkedList_setElementFunc(kvr_LinkedList *list, void *context, kvr_ElementInitFunc init,
                                                 kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign);
/* Appends a copy; KVR_ERROR_MALLOC (list unchanged) when no node can be had. */
KVR_API kvr_Result kvr_LinkedList_add(kvr_LinkedList *list, const void *element);
/* Inserts a copy before the iterator's node; at the outside position it appends. */
KVR_API kvr_Result kvr_LinkedList_insert(kvr_LinkedList *list, kvr_LinkedListIterator *iterator, const void *element);
/* Removes the iterator's node and moves the iterator to the node before it;
 * KVR_ERROR_STATE at the outside position. */
KVR_API kvr_Result kvr_LinkedList_erase(kvr_LinkedList *list, kvr_LinkedListIterator *iterator);
/* Both put the iterator at the outside position; KVR_ERROR_PARAM for a null iterator. */
KVR_API kvr_Result kvr_LinkedList_first(kvr_LinkedList *list, kvr_LinkedListIterator *iterator);
KVR_API kvr_Result kvr_LinkedList_last(kvr_LinkedList *list, kvr_LinkedListIterator *iterator);
KVR_API int32_t kvr_LinkedListIterator_hasNext(const kvr_LinkedListIterator *iterator);
KVR_API int32_t kvr_LinkedListIterator_hasPrev(const kvr_LinkedListIterator *iterator);
/* Moves to the following node and returns its element (valid until the next
 * add or insert); null, at the outside position, when none follows. */
KVR_API void *kvr_LinkedListIterator_next(kvr_LinkedListIterator *iterator);
/* *out = a new arena block with the elements in sequence order, to be freed
 * by the caller on the list's heap. KVR_ERROR_STATE when empty. */
KVR_API kvr_Result kvr_LinkedList_toArray(kvr_LinkedList *list, void **out);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_LINKED_LIST_H */
