/* Memory and string primitives. Every block copy and fill of the library goes
 * through kvr_custom_memcpy and kvr_custom_memset. Plain C. */
#ifndef KELVOR_KVR_MEMORY_H
#define KELVOR_KVR_MEMORY_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Forward copy (never a move): overlapping regions get what a forward copy gives. */
KVR_API void kvr_custom_memcpy(void *destination, const void *source, uint32_t count);
KVR_API void kvr_custom_memset(void *destination, int32_t value, uint32_t count);
KVR_API int32_t kvr_8bit_memcpy(void *destination, const void *source, uint32_t count);
KVR_API int32_t kvr_8bit_memset(void *destination, int32_t value, uint32_t count);
/* -1, 0 or 1; 0 for a count of 0 or below. */
KVR_API int32_t kvr_custom_memcmp(const void *first, const void *second, int32_t count);
KVR_API uint32_t kvr_custom_strlen(const char *string);
KVR_API int32_t kvr_custom_strcmp(const char *first, const char *second);
KVR_API int32_t kvr_custom_stricmp(const char *first, const char *second);
KVR_API void kvr_custom_strcpy(char *destination, const char *source);
KVR_API char *kvr_custom_strchr(const char *string, int32_t byte);
KVR_API char *kvr_custom_strrchr(const char *string, int32_t byte);
KVR_API kvr_Result kvr_swapbo2(void *pointer);
KVR_API kvr_Result kvr_swapbo4(void *pointer);
KVR_API kvr_Result kvr_swapbo8(void *pointer);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_MEMORY_H */
