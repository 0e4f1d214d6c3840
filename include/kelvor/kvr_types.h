/* Shared types of the Kelvor base library: result codes, the sensor sample
 * record and the export macro. Plain C: compiles as C11 and as C++. */
#ifndef KELVOR_KVR_TYPES_H
#define KELVOR_KVR_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KVR_EXTERN_C_BEGIN extern "C" {
#define KVR_EXTERN_C_END }
#else
#define KVR_EXTERN_C_BEGIN
#define KVR_EXTERN_C_END
#endif

/* Everything the library exports carries KVR_API; all else stays hidden. */
#if defined(__GNUC__)
#define KVR_API __attribute__((visibility("default")))
#else
#define KVR_API
#endif

/* Result codes: 0 is success, every failure has the top bit set. Internal
 * steps combine the codes of their sub-steps by bitwise or. */
typedef uint32_t kvr_Result;

#define KVR_OK ((kvr_Result)0x00000000u)
#define KVR_ERROR ((kvr_Result)0x80000000u)        /* no further class */
#define KVR_ERROR_PARAM ((kvr_Result)0x80000001u)  /* null pointer or argument out of range */
#define KVR_ERROR_STATE ((kvr_Result)0x80000002u)  /* wrong state or mode, empty container, damaged or used arena */
#define KVR_ERROR_MALLOC ((kvr_Result)0x80000004u) /* an allocation failed */
#define KVR_ERROR_UNSUPPORTED ((kvr_Result)0x80000010u) /* unsupported mode, type or algorithm */
#define KVR_ERROR_NOT_FOUND ((kvr_Result)0x80000020u)   /* value not in the int32 priority queue */
#define KVR_ERROR_GENERAL ((kvr_Result)0xC0000000u)     /* buffer too small, environment failure, refused system call */

/* Sensor kinds: the index of every per-kind array. */
#define KVR_SENSOR_GYROSCOPE 0       /* rad/s */
#define KVR_SENSOR_ACCELEROMETER 1   /* m/s^2, gravity included */
#define KVR_SENSOR_MAGNETIC_FIELD 2  /* microtesla */
#define KVR_SENSOR_ROTATION_VECTOR 3 /* x, y, z of the orientation quaternion */
#define KVR_SENSOR_KIND_COUNT 4

/* Most samples one batch may hold. */
#define KVR_SENSOR_BATCH_MAX 512

/* One sensor sample, 32 bytes. Values are in the device's axes (x right along
 * the short edge, y up along the long edge, z out of the screen). */
typedef struct kelvor_SensorData {
    int64_t timestamp; /* ns, any zero point; only differences matter */
    double x;
    double y;
    double z;
} kelvor_SensorData;

#endif /* KELVOR_KVR_TYPES_H */
