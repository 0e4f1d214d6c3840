// Internal steps of the public interface. Not exported; kept non-static so
// the tests reach them through the static archive.
#ifndef KVR_SRC_API_KELVOR_SENSOR_FUSION_INTERNAL_H
#define KVR_SRC_API_KELVOR_SENSOR_FUSION_INTERNAL_H

#include "api/kelvor_sample.h"
#include "kelvor/sensor_fusion.h"

// The initialised instance behind a handle, or null for a null handle and for
// one whose record is not initialised: never, or no longer (finalised through
// this or another copy of the handle, or torn down by a failed finalisation).
kelvor_Instance *kelvor_SensorFusion_instanceOf(const kelvor_SensorFusion *handle);

// Matrix of the quaternion (x, y, z, w) = vector when length is 4; otherwise
// of (x, y, z) with w = sqrt(1 - x x - y y - z z), or 0 where that is not
// above 0. The quaternion is not normalised.
void rotationMatrixFromVector(double *matrix, const double *vector, int32_t length);

// The direct mode's step: the rotation vector's matrix, then the gyroscope
// batch integrated into directRotation.
void kelvor_SensorFusion_directStep(kelvor_Instance *instance);
// tiltRotation from the direction of the last accelerometer sample; an empty
// accelerometer batch leaves it as it is.
void kelvor_SensorFusion_tiltStep(kelvor_Instance *instance);

#endif // KVR_SRC_API_KELVOR_SENSOR_FUSION_INTERNAL_H
