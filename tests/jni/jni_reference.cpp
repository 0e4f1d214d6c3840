// Drives a C interface through a frame loop and prints every command and its
// results, the doubles as bit patterns, so that the JVM tests can replay the
// same inputs through the Java binding and compare bit for bit. Without an
// argument: kelvor_SensorFusion in mode 0.
//
//   mode M | rotation R              a setting
//   batch KIND COUNT, then COUNT lines "TIMESTAMP X Y Z"
//   calc RESULT | matrix KIND RESULT M0..M8 | angle RESULT YAW PITCH ROLL
//
// With the argument "orientation": the steady estimator, with
//
//   defaults V0..V21 (the default settings in declaration order, the
//   switches as 0.0 or 1.0) | settings V0..V21 (the same, set)
//   rotation R | reset | batch as above | calc RESULT
//   matrix RESULT M0..M8 | predicted TIMESTAMP RESULT M0..M8
//   quaternion RESULT X Y Z W
//   status RESULT FLAGS TIMESTAMP IGNORED BIASX BIASY BIASZ SECONDS NORM DIP
//     (FLAGS: 1 at rest, 2 magnetic disturbance, 4 accelerometer rejected,
//     8 heading valid)
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kelvor/orientation.h"
#include "kelvor/sensor_fusion.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667;

unsigned long long bits(double value) { return std::bit_cast<unsigned long long>(value); }

kelvor_SensorData makeSample(uint32_t kind, int64_t t) {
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

void printBatch(uint32_t kind, const std::vector<kelvor_SensorData> &batch) {
    std::printf("batch %u %zu\n", kind, batch.size());
    for (const kelvor_SensorData &s : batch) {
        std::printf("%" PRId64 " %016llx %016llx %016llx\n", s.timestamp, bits(s.x), bits(s.y), bits(s.z));
    }
}

void printDoubles(const double *values, int count) {
    for (int i = 0; i < count; ++i) {
        std::printf(" %016llx", bits(values[i]));
    }
    std::printf("\n");
}

// The settings as the Java binding carries them, written out here on their
// own so that the binding's order is checked rather than copied.
void printSettings(const char *command, const kelvor_OrientationSettings &s) {
    const double values[] = {s.tiltTimeConstant,
                             s.accelerometerRejection,
                             static_cast<double>(s.useMagnetometer),
                             static_cast<double>(s.magneticRejection),
                             s.headingTimeConstant,
                             s.headingStartTime,
                             s.magneticNormThreshold,
                             s.magneticDipThreshold,
                             s.magneticReferenceTimeConstant,
                             s.magneticNewFieldTime,
                             s.magneticMaxRejectionTime,
                             s.restGyroscopeThreshold,
                             s.restAccelerometerThreshold,
                             s.restTime,
                             s.restBiasTimeConstant,
                             s.motionBiasTimeConstant,
                             s.biasLimit,
                             s.gyroscopeRange,
                             s.accelerometerRange,
                             s.magneticRange,
                             s.maxSampleInterval,
                             s.predictionHorizon};
    static_assert(sizeof(values) / sizeof(values[0]) == 22);
    std::printf("%s", command);
    printDoubles(values, 22);
}

// Still frames: the device lies on a table (gravity along +z, a constant
// field), the gyroscope reads its bias and a little noise.
kelvor_SensorData stillSample(uint32_t kind, int64_t t) {
    const double wobble = 1e-4 * std::sin(static_cast<double>(t) * 7e-9);
    switch (kind) {
    case KVR_SENSOR_GYROSCOPE:
        return {t, 0.004 + wobble, -0.003, 0.002 - wobble};
    case KVR_SENSOR_ACCELEROMETER:
        return {t, 0.05 + wobble, 0.1, 9.8};
    case KVR_SENSOR_MAGNETIC_FIELD:
        return {t, 3.0, 21.0 + wobble, -40.0};
    default:
        return {t, 0.0, 0.0, 0.0};
    }
}

// 720 frames: moving, a settings change, a screen rotation, a batch of 512, samples beyond
// the gyroscope's and the accelerometer's ranges, a still stretch long enough for rest and bias
// learning, a field disturbance, and a reset.
int orientationLoop() {
    alignas(16) static uint8_t buffer[1 << 17];
    kelvor_Orientation handle{nullptr};
    if (kelvor_Orientation_getBufferSize() > static_cast<int32_t>(sizeof buffer) ||
        kelvor_Orientation_initialize(&handle, buffer, static_cast<int32_t>(sizeof buffer)) != KVR_OK) {
        std::fprintf(stderr, "initialisation failed\n");
        return 1;
    }
    printSettings("defaults", kelvor_Orientation_defaultSettings);
    const int64_t periods[4] = {5 * kMs, 10 * kMs, 20 * kMs, 10 * kMs};
    for (int f = 1; f <= 720; ++f) {
        if (f == 100) {
            kelvor_OrientationSettings settings;
            kelvor_Orientation_getSettings(&handle, &settings);
            // Every value its own, the switches too, so that two fields exchanged on the way show.
            settings.tiltTimeConstant = 2.0;
            settings.accelerometerRejection = 3.0;
            settings.magneticRejection = 0;
            settings.headingTimeConstant = 8.0;
            settings.headingStartTime = 0.5;
            settings.magneticNormThreshold = 0.12;
            settings.magneticDipThreshold = 0.2;
            settings.magneticReferenceTimeConstant = 25.0;
            settings.magneticNewFieldTime = 15.0;
            settings.magneticMaxRejectionTime = 45.0;
            settings.restGyroscopeThreshold = 0.03;
            settings.restAccelerometerThreshold = 0.4;
            settings.restTime = 1.25;
            settings.restBiasTimeConstant = 2.5;
            settings.motionBiasTimeConstant = 100.0;
            settings.biasLimit = 0.07;
            settings.gyroscopeRange = 30.0;
            settings.accelerometerRange = 150.0;
            settings.magneticRange = 4000.0;
            settings.maxSampleInterval = 0.09;
            settings.predictionHorizon = 0.08;
            printSettings("settings", settings);
            if (kelvor_Orientation_setSettings(&handle, &settings) != KVR_OK) {
                std::fprintf(stderr, "settings refused\n");
                return 1;
            }
        }
        if (f == 160) {
            std::printf("rotation 0\n");
            kelvor_Orientation_setRotation(&handle, 0);
        }
        if (f == 650) {
            std::printf("reset\n");
            kelvor_Orientation_reset(&handle);
        }
        const bool still = f >= 300 && f < 560;
        const int64_t from = (f - 1) * kFrameNs, to = f * kFrameNs;
        for (uint32_t kind = 0; kind < 4; ++kind) {
            std::vector<kelvor_SensorData> batch;
            // One frame's gyroscope batch is the largest a call takes.
            const int64_t period = kind == KVR_SENSOR_GYROSCOPE && f == 200 ? kFrameNs / 512 : periods[kind];
            for (int64_t t = (from / period + 1) * period; t <= to && batch.size() < 512; t += period) {
                kelvor_SensorData s = still ? stillSample(kind, t) : makeSample(kind, t);
                if (kind == KVR_SENSOR_GYROSCOPE && f == 60 && batch.empty()) {
                    s.x = 50.0; // beyond the gyroscope's range: ignored
                }
                if (kind == KVR_SENSOR_ACCELEROMETER && f == 61) {
                    s.z = 200.0; // beyond the accelerometer's range: left out
                }
                if (kind == KVR_SENSOR_MAGNETIC_FIELD && f >= 480 && f < 520) {
                    s.x += 60.0; // a magnet passed by
                }
                batch.push_back(s);
            }
            if (batch.empty()) {
                continue;
            }
            printBatch(kind, batch);
            kelvor_Orientation_setSensorData(&handle, batch.data(), static_cast<int32_t>(batch.size()), kind);
        }
        std::printf("calc %08x\n", kelvor_Orientation_calc(&handle));
        double m[9];
        kvr_Result r = kelvor_Orientation_outputRotationMatrix3x3(&handle, m);
        std::printf("matrix %08x", r);
        printDoubles(m, 9);
        // The display time one and a half frames on.
        const int64_t display = to + 25 * kMs;
        r = kelvor_Orientation_outputPredictedRotationMatrix3x3(&handle, display, m);
        std::printf("predicted %" PRId64 " %08x", display, r);
        printDoubles(m, 9);
        double q[4];
        r = kelvor_Orientation_outputQuaternion(&handle, q);
        std::printf("quaternion %08x", r);
        printDoubles(q, 4);
        kelvor_OrientationStatus status;
        r = kelvor_Orientation_getStatus(&handle, &status);
        const unsigned flags = (status.atRest ? 1u : 0u) | (status.magneticDisturbance ? 2u : 0u) |
                               (status.accelerometerRejected ? 4u : 0u) | (status.headingValid ? 8u : 0u);
        std::printf("status %08x %u %" PRId64 " %u", r, flags, status.timestamp, status.ignoredSamples);
        const double reals[6] = {status.gyroscopeBias[0],      status.gyroscopeBias[1],
                                 status.gyroscopeBias[2],      status.secondsSinceHeadingCorrection,
                                 status.magneticReferenceNorm, status.magneticReferenceDip};
        printDoubles(reals, 6);
    }
    return kelvor_Orientation_finalize(&handle) == KVR_OK ? 0 : 1;
}

int fusionLoop() {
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
            // One frame's gyroscope batch is the largest a call takes.
            const int64_t period = kind == KVR_SENSOR_GYROSCOPE && f == 200 ? kFrameNs / 512 : periods[kind];
            for (int64_t t = (from / period + 1) * period; t <= to && batch.size() < 512; t += period) {
                batch.push_back(makeSample(kind, t));
            }
            // Frames without a sample of a kind leave its previous batch in place.
            if (batch.empty()) {
                continue;
            }
            printBatch(kind, batch);
            kelvor_SensorFusion_setSensorData(&handle, batch.data(), static_cast<int32_t>(batch.size()), kind);
        }
        std::printf("calc %08x\n", kelvor_SensorFusion_calc(&handle));
        for (uint32_t kind = 0; kind < 4; ++kind) {
            double m[9];
            const kvr_Result r = kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m);
            std::printf("matrix %u %08x", kind, r);
            printDoubles(m, 9);
        }
        double yaw, pitch, roll;
        const kvr_Result r = kelvor_SensorFusion_outputRotationAngle(&handle, &yaw, &pitch, &roll);
        std::printf("angle %08x %016llx %016llx %016llx\n", r, bits(yaw), bits(pitch), bits(roll));
    }
    return kelvor_SensorFusion_finalize(&handle) == KVR_OK ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "orientation") == 0) {
        return orientationLoop();
    }
    return fusionLoop();
}
