// The tree map's entry functions, installed as its tree's element functions.
#ifndef KVR_TREE_MAP_INTERNAL_H
#define KVR_TREE_MAP_INTERNAL_H

#include "kelvor/kvr_tree_map.h"

// Sets the entry's map to context, then runs keyInit and valueInit.
kvr_Result kvr_TreeMap_entryInit(void *entry, void *context);
// keyDestroy and valueDestroy of the entry's map.
kvr_Result kvr_TreeMap_entryDestroy(void *entry);
// Key and value assign (or byte copies) with the destination's map.
kvr_Result kvr_TreeMap_entryAssign(void *destination, const void *source);
// keyCompare of a's map, or the int32 difference of the keys.
int32_t kvr_TreeMap_entryCompare(const void *a, const void *b);

#endif // KVR_TREE_MAP_INTERNAL_H
