/* CRC-32 checksum with the CRC-32/BZIP2 parameters: polynomial 0x04C11DB7,
 * most significant bit first, initial value 0xFFFFFFFF, final value inverted.
 * Plain C. */
#ifndef KELVOR_KVR_CRC_H
#define KELVOR_KVR_CRC_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* The CRC of length bytes at data; 0 for a null pointer or a length below 1. */
KVR_API uint32_t kvr_crc32(const void *data, int32_t length);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_CRC_H */
