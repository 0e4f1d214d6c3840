// Guard for work on the engines' speed: long deterministic scenarios through
// the public interface, in every mode, each reduced to a digest of every output
// bit (all output kinds, the angles, every result code). The outputs are
// defined to the bit, so any change of a digest means a changed result.
//
// The inputs come from integer noise, the four basic operations and the
// library's own sin/cos/sqrt, so they are identical on every target: the
// digests must also match under the 64-bit ARM build. On a mismatch the test
// prints the digests of this build.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kelvor/kvr_math.h"
#include "kelvor/sensor_fusion.h"
#include "api/digest_support.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667; // 60 frames per second

using kvr_test::Fnv64;
using kvr_test::Noise;

// Motion of a hand-held device over a 30 s cycle: rest, waving, rest, a fast
// turn, rest. Rates in rad/s in the device's axes; t in ns.
void trueRate(int64_t t, double w[3]) {
    const double s = static_cast<double>(t % (30000 * kMs)) * 1e-9;
    w[0] = w[1] = w[2] = 0.0;
    if (s >= 5.0 && s < 15.0) {
        w[0] = 0.8 * kvr_RawDouble_sin(1.3 * s) + 0.2 * kvr_RawDouble_sin(7.1 * s);
        w[1] = 0.6 * kvr_RawDouble_cos(0.8 * s) - 0.3 * kvr_RawDouble_sin(4.3 * s);
        w[2] = 0.4 * kvr_RawDouble_sin(0.5 * s);
    } else if (s >= 20.0 && s < 24.0) {
        w[2] = 2.5;
        w[0] = 0.1 * kvr_RawDouble_sin(3.0 * s);
    }
}

struct Quaternion {
    double x, y, z, w;
};

// Simulated device: integrates the true rate and reports what each sensor sees,
// with a gyroscope bias and noise.
class Device {
public:
    explicit Device(uint64_t seed) : noise_{seed} {}

    void advance(int64_t t) {
        double w[3];
        trueRate(t, w);
        const double dt = static_cast<double>(t - time_) * 1e-9;
        const double n = kvr_RawDouble_sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
        if (n > 0.0) {
            const double half = 0.5 * n * dt;
            const double k = kvr_RawDouble_sin(half) / n;
            const Quaternion d{w[0] * k, w[1] * k, w[2] * k, kvr_RawDouble_cos(half)};
            const Quaternion a = q_;
            q_ = {a.w * d.x + a.x * d.w + a.y * d.z - a.z * d.y, a.w * d.y - a.x * d.z + a.y * d.w + a.z * d.x,
                  a.w * d.z + a.x * d.y - a.y * d.x + a.z * d.w, a.w * d.w - a.x * d.x - a.y * d.y - a.z * d.z};
            const double m = kvr_RawDouble_sqrt(q_.x * q_.x + q_.y * q_.y + q_.z * q_.z + q_.w * q_.w);
            q_ = {q_.x / m, q_.y / m, q_.z / m, q_.w / m};
        }
        time_ = t;
    }

    kelvor_SensorData sample(uint32_t kind, int64_t t) {
        static constexpr double kGravity[3] = {0.0, 0.0, 9.81}; // m/s^2, world z up
        static constexpr double kField[3] = {0.0, 22.0, -40.0}; // microtesla
        double w[3];
        switch (kind) {
        case KVR_SENSOR_GYROSCOPE:
            trueRate(t, w);
            return {t, w[0] + 0.011 + 0.002 * noise_.symmetric(), w[1] - 0.006 + 0.002 * noise_.symmetric(),
                    w[2] + 0.004 + 0.002 * noise_.symmetric()};
        case KVR_SENSOR_ACCELEROMETER:
            return seen(t, kGravity, 0.04);
        case KVR_SENSOR_MAGNETIC_FIELD:
            return seen(t, kField, 0.3);
        default: {
            const double sign = q_.w < 0.0 ? -1.0 : 1.0;
            return {t, sign * q_.x, sign * q_.y, sign * q_.z};
        }
        }
    }

private:
    // A world vector in the device's axes, R(q)^T v, plus noise.
    kelvor_SensorData seen(int64_t t, const double v[3], double amplitude) {
        const Quaternion &q = q_;
        const double r[9] = {
            1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z),     2 * (q.x * q.z + q.w * q.y),
            2 * (q.x * q.y + q.w * q.z),     1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x),
            2 * (q.x * q.z - q.w * q.y),     2 * (q.y * q.z + q.w * q.x),     1 - 2 * (q.x * q.x + q.y * q.y)};
        double d[3];
        for (int i = 0; i < 3; ++i) d[i] = (r[i] * v[0] + r[3 + i] * v[1]) + r[6 + i] * v[2];
        return {t, d[0] + amplitude * noise_.symmetric(), d[1] + amplitude * noise_.symmetric(),
                d[2] + amplitude * noise_.symmetric()};
    }

    Noise noise_;
    Quaternion q_{0.04, -0.03, 0.2, 0.9788};
    int64_t time_ = 0;
};

struct Scenario {
    const char *name;
    uint32_t mode;
    int frames;
    int64_t frameNs;     // time covered by one frame
    int64_t periods[4];  // sample period of each kind
    bool settingsChange; // run the schedule of app states, offsets, weights
    bool modeChanges;    // cycle through every mode
};

// The settings a long-running viewer goes through.
void applySettings(kelvor_SensorFusion *h, const Scenario &sc, int frame, Fnv64 &digest) {
    if (frame % 450 == 0) digest.add(kelvor_SensorFusion_setRotation(h, static_cast<uint32_t>(frame / 450) % 4));
    if (sc.modeChanges && frame % 400 == 200) {
        static constexpr uint32_t kOrder[] = {4, 1, 2, 3, 0, 4, 0};
        digest.add(kelvor_SensorFusion_setMode(h, kOrder[(frame / 400) % 7]));
    }
    if (!sc.settingsChange) return;
    const kelvor_SensorData gyroOffset{0, 0.009, -0.005, 0.002};
    const kelvor_SensorData accelerometerOffset{0, 0.02, -0.01, 0.03};
    switch (frame) {
    case 40:
        digest.add(kelvor_SensorFusion_setAppState(h, 0));
        break; // calibration at rest
    case 330:
        digest.add(kelvor_SensorFusion_setAppState(h, 1));
        break; // in motion from 300
    case 1250:
        digest.add(kelvor_SensorFusion_setOffset(h, &gyroOffset, KVR_SENSOR_GYROSCOPE));
        break;
    case 1300:
        digest.add(kelvor_SensorFusion_setOffset(h, &accelerometerOffset, KVR_SENSOR_ACCELEROMETER));
        break;
    case 1400:
        digest.add(kelvor_SensorFusion_setOffsetMode(h, 0));
        break;
    case 1950:
        digest.add(kelvor_SensorFusion_setAppState(h, 0));
        break; // shorter than the calibration delay
    case 1955:
        digest.add(kelvor_SensorFusion_setAppState(h, 1));
        break;
    case 2100:
        digest.add(kelvor_SensorFusion_setOffsetMode(h, 1));
        break;
    case 2300:
        digest.add(kelvor_SensorFusion_setSensorReliability(h, 100, KVR_SENSOR_GYROSCOPE));
        break;
    case 2350:
        digest.add(kelvor_SensorFusion_setSensorReliability(h, 20, KVR_SENSOR_MAGNETIC_FIELD));
        break;
    default:
        break;
    }
}

uint64_t runScenario(const Scenario &sc) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kelvor_SensorFusion_getBufferSize()) + 16);
    void *aligned = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
    kelvor_SensorFusion handle{nullptr};
    Fnv64 digest;
    digest.add(kelvor_SensorFusion_initialize(&handle, aligned, kelvor_SensorFusion_getBufferSize()));
    digest.add(kelvor_SensorFusion_setMode(&handle, sc.mode));

    Device device(0x9E3779B97F4A7C15ull ^ sc.mode);
    Noise timing{0xD1B54A32D192ED03ull + sc.mode};
    int64_t next[4] = {0, 2 * kMs, 3 * kMs, 7 * kMs};
    std::vector<kelvor_SensorData> batch;
    for (int frame = 0; frame < sc.frames; ++frame) {
        applySettings(&handle, sc, frame, digest);
        const int64_t end = static_cast<int64_t>(frame + 1) * sc.frameNs;
        // Every 600 frames the sensors stall for a few frames and then deliver
        // everything at once; once in a while the gyroscope drops 0.3 s of
        // samples (half intervals beyond 0.1 s are skipped).
        const bool stalled = frame % 600 >= 597;
        if (frame % 1000 == 999) next[KVR_SENSOR_GYROSCOPE] += 300 * kMs;
        for (uint32_t kind = 0; kind < 4; ++kind) {
            if (stalled) continue;
            batch.clear();
            while (next[kind] <= end && batch.size() < KVR_SENSOR_BATCH_MAX) {
                device.advance(next[kind]);
                batch.push_back(device.sample(kind, next[kind]));
                next[kind] += sc.periods[kind] + timing.jitter(sc.periods[kind] / 20);
            }
            // A sensor that delivered nothing this frame hands in nothing.
            if (!batch.empty()) {
                digest.add(
                    kelvor_SensorFusion_setSensorData(&handle, batch.data(), static_cast<int32_t>(batch.size()), kind));
            }
        }
        digest.add(kelvor_SensorFusion_calc(&handle));
        for (uint32_t kind = 0; kind <= 4; ++kind) {
            double m[9];
            digest.add(kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m));
            digest.add(m, sizeof m);
        }
        double angles[3] = {0.0, 0.0, 0.0};
        digest.add(kelvor_SensorFusion_outputRotationAngle(&handle, &angles[0], &angles[1], &angles[2]));
        digest.add(angles, sizeof angles);
    }
    digest.add(kelvor_SensorFusion_finalize(&handle));
    return digest.state;
}

// Gyroscope 200 Hz, accelerometer 100 Hz, magnetic field 50 Hz, rotation vector 100 Hz.
#define KVR_PHONE_RATES                                                                                                \
    { 5 * kMs, 10 * kMs, 20 * kMs, 10 * kMs }

struct Expected {
    Scenario scenario;
    uint64_t digest;
};

const Expected kExpected[] = {
    {{"mode0", 0, 3600, kFrameNs, KVR_PHONE_RATES, true, false}, 0x6FD57D92CC640E1Bull},
    {{"mode1", 1, 2400, kFrameNs, KVR_PHONE_RATES, true, false}, 0xDF881696E3BE402Full},
    {{"mode2", 2, 2400, kFrameNs, KVR_PHONE_RATES, true, false}, 0x39F1306DC9822E6Full},
    {{"mode3", 3, 2400, kFrameNs, KVR_PHONE_RATES, true, false}, 0x3C4440FDD147E266ull},
    {{"mode4", 4, 2400, kFrameNs, KVR_PHONE_RATES, true, false}, 0xAB39458CF95811E7ull},
    {{"modeChanges", 0, 3000, kFrameNs, KVR_PHONE_RATES, true, true}, 0x2C220BA254174AF5ull},
    // Frames of 1.28 s with 256 gyroscope samples: the frame copies outgrow the
    // arena within the ring, so the engine also runs on frames without records.
    {{"largeBatches", 0, 320, 1280 * kMs, KVR_PHONE_RATES, true, false}, 0x9C6FA8946610790Full},
};

TEST(FrameDigest, EveryModeReproducesTheRecordedOutputs) {
    bool allMatch = true;
    std::string table;
    for (const Expected &e : kExpected) {
        const uint64_t d = runScenario(e.scenario);
        char line[96];
        std::snprintf(line, sizeof line, "    %-13s 0x%016" PRIX64 "ull\n", e.scenario.name, d);
        table += line;
        EXPECT_EQ(d, e.digest) << "scenario " << e.scenario.name << " changed its outputs";
        allMatch = allMatch && d == e.digest;
    }
    if (!allMatch) std::printf("digests of this build:\n%s", table.c_str());
}

} // namespace
