/* Initialises an instance, runs one fused frame and finalises it; checks that
 * the version the program was compiled against is the library's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelvor/sensor_fusion.h"
#include "kelvor/version.h"

static int fail(const char *what) {
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(void) {
    const char *version = kelvor_SensorFusion_getVersion();
    /* The search text keeps " Ver." in front and a blank behind, so a shorter version cannot match
       inside a longer one: " Ver.1.2 " is not found in " Ver.1.20 ". */
    if (strstr(version, " Ver." KELVOR_SENSOR_FUSION_VERSION_STRING " ") == NULL) {
        return fail("the library's version differs from version.h");
    }

    kelvor_SensorFusion handle;
    const int32_t size = kelvor_SensorFusion_getBufferSize();
    void *buffer = aligned_alloc(16, (size_t)size);
    if (buffer == NULL) return fail("no memory");
    if (kelvor_SensorFusion_initialize(&handle, buffer, size) != KVR_OK) return fail("initialize failed");
    if (kelvor_SensorFusion_setMode(&handle, 0) != KVR_OK) return fail("setMode failed");

    /* Times are in nanoseconds: the two gyroscope samples lie 5 ms apart, and the accelerometer
       and field samples carry the time of the later one. */
    kelvor_SensorData gyro[2] = {{0, 0.0, 0.0, 0.1}, {5000000, 0.0, 0.0, 0.1}};
    kelvor_SensorData accel[1] = {{5000000, 0.0, 9.8, 0.0}};
    kelvor_SensorData mag[1] = {{5000000, 0.0, 20.0, -40.0}};
    /* The || stops at the first refused sensor, so the later calls are not made after a failure. */
    if (kelvor_SensorFusion_setSensorData(&handle, gyro, 2, KVR_SENSOR_GYROSCOPE) != KVR_OK ||
        kelvor_SensorFusion_setSensorData(&handle, accel, 1, KVR_SENSOR_ACCELEROMETER) != KVR_OK ||
        kelvor_SensorFusion_setSensorData(&handle, mag, 1, KVR_SENSOR_MAGNETIC_FIELD) != KVR_OK) {
        return fail("setSensorData failed");
    }
    if (kelvor_SensorFusion_calc(&handle) != KVR_OK) return fail("calc failed");
    double m[9];
    if (kelvor_SensorFusion_outputRotationMatrix3x3(&handle, 0, m) != KVR_OK) return fail("output failed");
    for (int i = 0; i < 9; ++i) {
        /* The range test is negated so that a NaN entry fails too: its comparisons are false,
           where "m[i] < -1.0 || m[i] > 1.0" would let it pass. */
        if (!(m[i] >= -1.0 && m[i] <= 1.0)) return fail("the fused matrix is not a rotation");
    }
    if (kelvor_SensorFusion_finalize(&handle) != KVR_OK) return fail("finalize failed");
    /* Released only after finalize, because the instance was initialised in this buffer. */
    free(buffer);

    printf("consumer: %s, one frame fused\n", version);
    return 0;
}
