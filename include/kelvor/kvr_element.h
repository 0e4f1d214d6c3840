/* Element functions shared by the collections. A collection stores elements
 * of one fixed size by value; its owner may register these functions (each
 * may be null) to manage what the element bytes refer to. Plain C. */
#ifndef KELVOR_KVR_ELEMENT_H
#define KELVOR_KVR_ELEMENT_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Prepares fresh element storage before the first value is assigned into it.
 * Null: the storage is used as allocated. */
typedef kvr_Result (*kvr_ElementInitFunc)(void *element, void *context);

/* Called on an element whose storage is about to be released.
 * Null: nothing is done. */
typedef kvr_Result (*kvr_ElementDestroyFunc)(void *element);

/* Copies a value into existing element storage.
 * Null: a byte copy of the element size. */
typedef kvr_Result (*kvr_ElementAssignFunc)(void *destination, const void *source);

/* Ordered collections: 0 when equal, negative when key orders before element,
 * positive after. Null: the wrapping 32-bit difference key - element of the
 * first signed 32-bit integers of both. */
typedef int32_t (*kvr_ElementCompareFunc)(const void *key, const void *element);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_ELEMENT_H */
