// Drives the C interface through a frame loop in mode 0 and prints every
// command and its results, the doubles as bit patterns, so that the JVM test
// can replay the same inputs through the Java binding and compare bit for bit.
//
//   mode M | rotation R              a setting
//   batch KIND COUNT, then COUNT lines "TIMESTAMP X Y Z"
//   calc RESULT | matrix KIND RESULT M0..M8 | angle RESULT YAW PITCH ROLL
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kelvor/sensor_fusion.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667;

unsigned long long bits(double value) { return std::bit_cast<unsigned long long>(value); }

kelvor_SensorData makeSample(uint32_t kind, int64_t t)
{
    const double s = static_cast<double>(t) * 1e-9;
    const double a = 0.3 * std::sin(0.7 * s), b = 0.2 * std::sin(1.3 * s + 1.0), c = 0.4 * s;
    switch (kind) {
    case KVR_SENSOR_GYROSCOPE:
        return {t, 0.21 * std::cos(0.7 * s), 0.26 * std::cos(1.3 * s + 1.0), 0.4};
    case KVR_SENSOR_ACCELEROMETER:
        return {t, 9.81 * std::sin(b), 9.81 * std::cos(a) * std::cos(b), 9.81 * std::sin(a)};
    case KVR_SENSOR_MAGNETIC_FIELD:
        return {t, 20.0 * std::sin(c), 20.0 * std::cos(c) - 10.0 * a, -40.0 + 5.0 * b};
    default:
        return {t, std::sin(a / 2), std::sin(c / 2) * std::cos(a / 2), std::sin(b / 2)};
    }
}

} // namespace

int main()
{
    alignas(16) static uint8_t buffer[KELVOR_SENSOR_FUSION_BUFFER_SIZE];
    kelvor_SensorFusion handle{nullptr};
    if (kelvor_SensorFusion_initialize(&handle, buffer, KELVOR_SENSOR_FUSION_BUFFER_SIZE) != KVR_OK) {
        std::fprintf(stderr, "initialisation failed\n");
        return 1;
    }
    std::printf("mode 0\n");
    kelvor_SensorFusion_setMode(&handle, 0);

    const int64_t periods[4] = {5 * kMs, 10 * kMs, 20 * kMs, 10 * kMs};
    for (int f = 1; f <= 240; ++f) {
        if (f == 120) {
            std::printf("rotation 0\n");
            kelvor_SensorFusion_setRotation(&handle, 0);
        }
        const int64_t from = (f - 1) * kFrameNs, to = f * kFrameNs;
        for (uint32_t kind = 0; kind < 4; ++kind) {
            std::vector<kelvor_SensorData> batch;
            for (int64_t t = (from / periods[kind] + 1) * periods[kind]; t <= to; t += periods[kind]) {
                batch.push_back(makeSample(kind, t));
            }
            // Frames without a sample of a kind leave its previous batch in place.
            if (batch.empty()) {
                continue;
            }
            std::printf("batch %u %zu\n", kind, batch.size());
            for (const kelvor_SensorData &s : batch) {
                std::printf("%" PRId64 " %016llx %016llx %016llx\n", s.timestamp, bits(s.x), bits(s.y), bits(s.z));
            }
            kelvor_SensorFusion_setSensorData(&handle, batch.data(), static_cast<int32_t>(batch.size()), kind);
        }
        std::printf("calc %08x\n", kelvor_SensorFusion_calc(&handle));
        for (uint32_t kind = 0; kind < 4; ++kind) {
            double m[9];
            const kvr_Result r = kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m);
            std::printf("matrix %u %08x", kind, r);
            for (double v : m) {
                std::printf(" %016llx", bits(v));
            }
            std::printf("\n");
        }
        double yaw, pitch, roll;
        const kvr_Result r = kelvor_SensorFusion_outputRotationAngle(&handle, &yaw, &pitch, &roll);
        std::printf("angle %08x %016llx %016llx %016llx\n", r, bits(yaw), bits(pitch), bits(roll));
    }
    return kelvor_SensorFusion_finalize(&handle) == KVR_OK ? 0 : 1;
}
