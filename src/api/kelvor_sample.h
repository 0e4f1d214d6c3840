// What both public interfaces do alike with the caller's samples and screen:
// the check of a sample's values, the copy of a sample, the screen-rotation
// matrices multiplied on the right of every output matrix.
#ifndef KVR_SRC_API_KELVOR_SAMPLE_H
#define KVR_SRC_API_KELVOR_SAMPLE_H

#include "core/kvr_raw_double_inline.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_types.h"

namespace kelvor_sample {

// No sensor comes near this, and below it the squares and sums of the
// engines and the estimator stay finite; above it one value can leave an
// orientation NaN for good.
inline constexpr double kLargestMagnitude = 1e100;

// One comparison of the magnitude's bits: the bits of doubles without a sign
// are in the order of their values, and infinity's and NaN's come after all
// finite ones, so both are refused too.
inline bool isModerate(double value) {
    return (kvr_raw::bitsOf(value) & ~kvr_raw::kSignBit) <= kvr_raw::bitsOf(kLargestMagnitude);
}

// True when x, y and z are all numbers of magnitude at most 1e100 (the
// timestamp is not looked at).
inline bool isModerate(const kelvor_SensorData &sample) {
    return isModerate(sample.x) && isModerate(sample.y) && isModerate(sample.z);
}

// Copies one sample: the timestamp, then the three values as one block.
inline void copy(kelvor_SensorData *destination, const kelvor_SensorData *source) {
    destination->timestamp = source->timestamp;
    kvr_custom_memcpy(&destination->x, &source->x, 3 * sizeof(double));
}

inline constexpr uint32_t kLastScreenRotation = 3;

// By screen rotation 0 to 3; rotation 1 leaves the matrix as it is, 2 exchanges
// x and y (a reflection).
inline constexpr double kScreenMatrix[4][9] = {
    {0, 1, 0, -1, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {0, 1, 0, 1, 0, 0, 0, 0, 1},
    {-1, 0, 0, 0, -1, 0, 0, 0, 1},
};

} // namespace kelvor_sample

#endif // KVR_SRC_API_KELVOR_SAMPLE_H
