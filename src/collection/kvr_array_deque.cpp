// Array deque on running counters. A reallocation secures the new ring before
// anything moves, so a failed growth leaves the deque as it was.
#include "kelvor/kvr_array_deque.h"
#include "core/kvr_result.h"

#include "collection/kvr_collection_util.h"

namespace {

// Wraps a running position into a ring whose data and capacity are passed in, so reallocate can
// address the new ring while the deque still describes the old one. Capacity must not be 0. The
// offset is widened to 64 bits before multiplying by elementSize.
inline void *slotAt(const kvr_ArrayDeque *deque, void *data, int32_t capacity, int32_t position) {
    const uint32_t slot = static_cast<uint32_t>(position) % static_cast<uint32_t>(capacity);
    return static_cast<char *>(data) + static_cast<uint64_t>(slot) * deque->elementSize;
}

inline void *slotOf(const kvr_ArrayDeque *deque, int32_t position) {
    return slotAt(deque, deque->data, deque->capacity, position);
}

// Byte copy of positions head..tail-1 from the old ring to the new one, in
// runs that are contiguous in both.
void copyBytes(const kvr_ArrayDeque *deque, void *storage, int32_t c) {
    int32_t position = deque->head;
    while (position < deque->tail) {
        const int32_t oldSlot = position % deque->capacity;
        const int32_t newSlot = position % c;
        // The run ends at the last element or at the end of either ring, whichever comes first.
        // Growing from 4 to 8 slots with head 3 and tail 7 copies one element from slot 3 to 3,
        // then three from slots 0-2 to 4-6.
        int32_t run = deque->tail - position;
        if (run > deque->capacity - oldSlot) run = deque->capacity - oldSlot;
        if (run > c - newSlot) run = c - newSlot;
        kvr_custom_memcpy(slotAt(deque, storage, c, position), slotOf(deque, position),
                          static_cast<uint32_t>(run) * deque->elementSize);
        position += run;
    }
}

// Moves the elements into a ring of c slots.
kvr_Result reallocate(kvr_ArrayDeque *deque, int64_t c) {
    if (c > 0x7FFFFFFF) return KVR_ERROR_MALLOC;
    void *storage = kvr_Collection_malloc(deque->heap, static_cast<uint64_t>(c) * deque->elementSize);
    if (storage == nullptr) return KVR_ERROR_MALLOC; // the old ring stays as it is
    const int32_t slots = static_cast<int32_t>(c);
    // With capacity 0 there are no elements to move, and slotOf would divide by zero.
    if (deque->capacity > 0) {
        if (deque->init != nullptr) {
            for (int32_t i = deque->head; i < deque->tail; ++i) {
                deque->init(slotAt(deque, storage, slots, i), deque->context);
            }
        }
        if (deque->assign != nullptr) {
            for (int32_t i = deque->head; i < deque->tail; ++i) {
                deque->assign(slotAt(deque, storage, slots, i), slotOf(deque, i));
            }
        } else {
            copyBytes(deque, storage, slots);
        }
        // Old elements are destroyed only after all have been assigned, and data and capacity
        // change last because slotOf still needs the old ring here. Head and tail keep their
        // values: positions stay, only their slots change.
        if (deque->destroy != nullptr) {
            for (int32_t i = deque->head; i < deque->tail; ++i) deque->destroy(slotOf(deque, i));
        }
    }
    if (deque->data != nullptr) kvr_Heap2_free(deque->heap, deque->data);
    deque->data = storage;
    deque->capacity = slots;
    return KVR_OK;
}

kvr_Result growIfFull(kvr_ArrayDeque *deque) {
    // A new or cleared deque has capacity 0 and counts as full, so its first add allocates, with
    // at least minCapacity slots.
    if (deque->tail - deque->head < deque->capacity) return KVR_OK;
    int64_t c = kvr_Collection_nextPowerOfTwo(static_cast<uint32_t>(deque->capacity));
    // A 0 here becomes 2^32, which reallocate refuses as too large; left at 0 it would be raised
    // to minCapacity and pass for a valid size.
    if (c == 0) c = int64_t{1} << 32;
    if (c < deque->minCapacity) c = deque->minCapacity;
    return reallocate(deque, c);
}

void fill(kvr_ArrayDeque *deque, void *slot, const void *element) {
    if (deque->init != nullptr) deque->init(slot, deque->context);
    kvr_Element_assign(deque->assign, slot, element, deque->elementSize);
}

inline bool isEmpty(const kvr_ArrayDeque *deque) { return deque->data == nullptr || deque->tail == deque->head; }

} // namespace

extern "C" {

// Allocates nothing. The context starts as the heap and stays so until setElementFunc gets a
// non-null one.
KVR_API kvr_Result kvr_construct_ArrayDeque(kvr_ArrayDeque *deque, void *heap, uint32_t elementSize) {
    deque->heap = heap;
    deque->data = nullptr;
    deque->head = 0;
    deque->tail = 0;
    deque->capacity = 0;
    deque->minCapacity = 4;
    deque->elementSize = elementSize;
    deque->context = heap;
    deque->init = nullptr;
    deque->destroy = nullptr;
    deque->assign = nullptr;
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayDeque_clear(kvr_ArrayDeque *deque) {
    if (deque->destroy != nullptr && deque->data != nullptr) {
        for (int32_t i = deque->head; i < deque->tail; ++i) deque->destroy(slotOf(deque, i));
    }
    // If the heap refuses the block, the pointer is kept and the next reallocate tries to free it
    // again, as it tests data and not capacity.
    if (deque->data != nullptr && kvr_result::succeeded(kvr_Heap2_free(deque->heap, deque->data))) {
        deque->data = nullptr;
    }
    deque->head = 0;
    deque->tail = 0;
    deque->capacity = 0;
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_ArrayDeque(kvr_ArrayDeque *deque) {
    kvr_ArrayDeque_clear(deque);
    kvr_custom_memset(deque, 0, sizeof *deque);
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayDeque_recycle(kvr_ArrayDeque *deque) { return kvr_ArrayDeque_clear(deque); }

// Works only on a constructed deque, since clear reads its fields; element size, minimum capacity
// and callbacks survive.
KVR_API kvr_Result kvr_ArrayDeque_init(kvr_ArrayDeque *deque) { return kvr_ArrayDeque_clear(deque); }

// A null context keeps the present one, but null callbacks do replace the old ones. Set them while
// the deque is empty, because elements already stored would be moved and destroyed by the new
// functions.
KVR_API kvr_Result kvr_ArrayDeque_setElementFunc(kvr_ArrayDeque *deque, void *context, kvr_ElementInitFunc init,
                                                 kvr_ElementDestroyFunc destroy, kvr_ElementAssignFunc assign) {
    if (context != nullptr) deque->context = context;
    deque->init = init;
    deque->destroy = destroy;
    deque->assign = assign;
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayDeque_addFirst(kvr_ArrayDeque *deque, const void *element) {
    const kvr_Result r = growIfFull(deque);
    if (r != KVR_OK) return r;
    deque->head -= 1;
    // Adding capacity to both counters keeps every slot and the length while head returns to
    // 0..capacity-1. With capacity 4, head 0 and tail 2 become 3 and 6, using slots 3, 0 and 1.
    if (deque->head < 0) {
        deque->head += deque->capacity;
        deque->tail += deque->capacity;
    }
    fill(deque, slotOf(deque, deque->head), element);
    return KVR_OK;
}

// The element must not lie in this deque's own ring, as growth frees that ring before fill reads
// the element.
KVR_API kvr_Result kvr_ArrayDeque_addLast(kvr_ArrayDeque *deque, const void *element) {
    const kvr_Result r = growIfFull(deque);
    if (r != KVR_OK) return r;
    void *slot = slotOf(deque, deque->tail);
    deque->tail += 1;
    fill(deque, slot, element);
    return KVR_OK;
}

// The pointer leads into the ring itself, so it holds only until the next growth or clear.
KVR_API void *kvr_ArrayDeque_getFirst(const kvr_ArrayDeque *deque) {
    return isEmpty(deque) ? nullptr : slotOf(deque, deque->head);
}

KVR_API void *kvr_ArrayDeque_getLast(const kvr_ArrayDeque *deque) {
    return isEmpty(deque) ? nullptr : slotOf(deque, deque->tail - 1);
}

KVR_API kvr_Result kvr_ArrayDeque_popFirst(kvr_ArrayDeque *deque) {
    if (isEmpty(deque)) return KVR_ERROR_STATE;
    if (deque->destroy != nullptr) deque->destroy(slotOf(deque, deque->head));
    deque->head += 1;
    // Reverses addFirst's shift: with capacity 4, head 4 and tail 5 become 0 and 1, and the
    // remaining element stays in slot 0.
    if (deque->head == deque->capacity) {
        deque->head -= deque->capacity;
        deque->tail -= deque->capacity;
    }
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayDeque_popLast(kvr_ArrayDeque *deque) {
    if (isEmpty(deque)) return KVR_ERROR_STATE;
    if (deque->destroy != nullptr) deque->destroy(slotOf(deque, deque->tail - 1));
    deque->tail -= 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_ArrayDeque_copy(kvr_ArrayDeque *deque, const kvr_ArrayDeque *source) {
    // Because the context defaults to the heap, two deques on different heaps match only if they
    // were given the same context.
    if (deque->elementSize != source->elementSize || deque->context != source->context || deque->init != source->init ||
        deque->destroy != source->destroy || deque->assign != source->assign) {
        return KVR_ERROR_PARAM;
    }
    deque->minCapacity = source->minCapacity;
    kvr_Result r = kvr_ArrayDeque_clear(deque);
    // Clear has set the capacity to 0, so this allocates whenever the source has a ring. Failures
    // have the top bit set, so OR-ing keeps them, though the value may blend several codes.
    if (source->capacity != deque->capacity) r |= reallocate(deque, source->capacity);
    if (source->data != nullptr) {
        // Elements are appended from position 0, so the copy keeps their order but not the
        // source's head. The source must be another deque, since clear has already emptied this
        // one.
        for (int32_t i = source->head; i < source->tail; ++i) r |= kvr_ArrayDeque_addLast(deque, slotOf(source, i));
    }
    return r;
}

} // extern "C"
