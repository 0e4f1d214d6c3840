// Container base: attaches a factory, owned or shared, to a collection.
#include "kelvor/kvr_factory.h"

#include "collection/kvr_collection_util.h"

extern "C" {

KVR_API kvr_Result kvr_construct_Container(kvr_Container *container, void *heap) {
    container->factory = nullptr;
    container->ownsFactory = 0;
    container->heap = heap;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Container_setFactory(kvr_Container *container, kvr_Factory *factory) {
    kvr_Factory *current = container->factory;
    if (current != nullptr) {
        current->users -= 1;
        if (container->ownsFactory != 0) {
            kvr_destruct_Factory(current);
            kvr_Heap2_free(container->heap, current);
        }
    }
    container->ownsFactory = 0;
    container->factory = factory;
    if (factory != nullptr) factory->users += 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Container_init(kvr_Container *container, uint32_t growable, uint32_t blockSize,
                                      uint32_t initialCount) {
    kvr_Container_setFactory(container, nullptr);
    if (growable == 0 && (blockSize == 0 || initialCount == 0)) return KVR_OK;
    auto *factory = static_cast<kvr_Factory *>(kvr_Heap2_malloc(container->heap, sizeof(kvr_Factory)));
    if (factory == nullptr) return KVR_ERROR_MALLOC;
    kvr_construct_Factory(factory, container->heap);
    // A failed first chunk leaves an empty factory, which a growable one refills later.
    kvr_Factory_init(factory, growable, blockSize, initialCount);
    kvr_Container_setFactory(container, factory);
    container->ownsFactory = 1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Container_recycle(kvr_Container *container) {
    return kvr_Container_setFactory(container, nullptr);
}

KVR_API kvr_Result kvr_destruct_Container(kvr_Container *container) {
    kvr_Container_recycle(container);
    kvr_custom_memset(container, 0, sizeof *container);
    return KVR_OK;
}

} // extern "C"
