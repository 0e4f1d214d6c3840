// Shared helpers of the public-interface tests: an instance in a work buffer
// of the size the library asks for, and sample and matrix helpers.
#ifndef KVR_TESTS_API_API_FIXTURE_H
#define KVR_TESTS_API_API_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kelvor/sensor_fusion.h"

namespace kvr_test {

// A 16-byte-aligned work buffer of `size` bytes.
struct WorkBuffer {
    explicit WorkBuffer(size_t size) : bytes(new (std::align_val_t(16)) uint8_t[size]), size(size) {}
    ~WorkBuffer() { ::operator delete[](bytes, std::align_val_t(16)); }
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
    uint8_t *bytes;
    size_t size;
};

// An initialised instance; finalisation is checked after every test, so every
// test also shows that the arena is empty again.
class InstanceTest : public ::testing::Test {
protected:
    InstanceTest() : buffer(static_cast<size_t>(kelvor_SensorFusion_getBufferSize())) {}

    void SetUp() override {
        ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, static_cast<int32_t>(buffer.size)), KVR_OK);
    }
    void TearDown() override {
        if (handle.instance != nullptr) {
            EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
        }
    }

    kelvor_Instance &instance() { return *handle.instance; }

    void setBatch(uint32_t kind, const std::vector<kelvor_SensorData> &samples) {
        ASSERT_EQ(
            kelvor_SensorFusion_setSensorData(&handle, samples.data(), static_cast<int32_t>(samples.size()), kind),
            KVR_OK);
    }

    std::vector<double> output(uint32_t kind) {
        std::vector<double> m(9, -99.0);
        EXPECT_EQ(kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m.data()), KVR_OK);
        return m;
    }

    WorkBuffer buffer;
    kelvor_SensorFusion handle{nullptr};
};

inline kelvor_SensorData sample(int64_t timestamp, double x, double y, double z) {
    return kelvor_SensorData{timestamp, x, y, z};
}

// Samples `interval` ns apart from `start`, all with the same values.
inline std::vector<kelvor_SensorData> constantBatch(int64_t start, int64_t interval, int count, double x, double y,
                                                    double z) {
    std::vector<kelvor_SensorData> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(sample(start + i * interval, x, y, z));
    }
    return batch;
}

inline std::vector<double> identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

inline std::vector<double> product(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

inline std::vector<double> transpose(const std::vector<double> &a) {
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

// Rotation about z by `angle`, acting on column vectors.
inline std::vector<double> rotationZ(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

inline double maxDifference(const std::vector<double> &a, const std::vector<double> &b) {
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::fmax(d, std::fabs(a[i] - b[i]));
    return d;
}

inline double determinant(const std::vector<double> &m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Largest deviation of m transpose(m) from the identity.
inline double orthonormalityError(const std::vector<double> &m) {
    return maxDifference(product(m, transpose(m)), identity());
}

// Rotation angle of a rotation matrix, rad.
inline double rotationAngle(const std::vector<double> &m) {
    const double c = (m[0] + m[4] + m[8] - 1.0) * 0.5;
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

} // namespace kvr_test

#endif // KVR_TESTS_API_API_FIXTURE_H
