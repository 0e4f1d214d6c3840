// One long scenario through the public interface, reduced to a digest of every
// output bit. The library's results are defined to the bit, so the 64-bit ARM
// build (run under emulation) and the x86-64 build must both reproduce the
// committed digests exactly. The inputs are made with integer arithmetic, the
// four basic operations and the library's own sin/cos/sqrt only, so that they
// too are identical on every target.
//
// When an intended change of the engines' numbers alters the digests, update
// kCheckpoints from this test's output, and check that the ARM build agrees
// before committing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kelvor/kvr_math.h"
#include "kelvor/sensor_fusion.h"
#include "api/digest_support.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667; // 60 frames per second
constexpr int kCycleFrames = 6000;     // 100 s of settings and motion, repeated
constexpr int kFrameCount = 3 * kCycleFrames;
constexpr int kCheckpointEvery = 1500;

using kvr_test::Fnv64;
using kvr_test::Noise;

using kvr_test::multiply;
using kvr_test::normalised;
using kvr_test::Quaternion;
using kvr_test::toDevice;
using kvr_test::turned;

// A hand-held phone: still on a table, picked up, waved about, turned round,
// then still again; with a constant gyroscope bias and sensor noise.
class Phone {
public:
    // Angular rate in the device's axes at time t (ns), rad/s.
    static void rate(int64_t t, double w[3]) {
        const double s = static_cast<double>(t % (kCycleFrames * kFrameNs)) * 1e-9;
        if (s < 8.0 || s > 90.0) {
            w[0] = w[1] = w[2] = 0.0;
            return;
        }
        w[0] = 0.9 * kvr_RawDouble_sin(1.3 * s) + 0.2 * kvr_RawDouble_sin(7.1 * s);
        w[1] = 0.7 * kvr_RawDouble_cos(0.8 * s) - 0.3 * kvr_RawDouble_sin(4.3 * s);
        w[2] = s > 40.0 && s < 60.0 ? 2.5 : 0.4 * kvr_RawDouble_sin(0.5 * s);
    }

    // Advances the true orientation to time t with the rate at t.
    void advance(int64_t t) {
        double w[3];
        rate(t, w);
        const double dt = static_cast<double>(t - time_) * 1e-9;
        q_ = turned(q_, w, dt);
        time_ = t;
    }

    kelvor_SensorData gyroscope(int64_t t, Noise &noise) const {
        double w[3];
        rate(t, w);
        return {t, w[0] + 0.012 + 0.003 * noise.symmetric(), w[1] - 0.007 + 0.003 * noise.symmetric(),
                w[2] + 0.004 + 0.003 * noise.symmetric()};
    }
    kelvor_SensorData accelerometer(int64_t t, Noise &noise) const { return seen(t, kGravity, 0.05, noise); }
    kelvor_SensorData magneticField(int64_t t, Noise &noise) const { return seen(t, kField, 0.4, noise); }
    kelvor_SensorData rotationVector(int64_t t) const {
        const double sign = q_.w < 0.0 ? -1.0 : 1.0;
        return {t, sign * q_.x, sign * q_.y, sign * q_.z};
    }

private:
    static constexpr double kGravity[3] = {0.0, 0.0, 9.81}; // world z up, m/s^2
    static constexpr double kField[3] = {0.0, 21.0, -39.0}; // microtesla

    kelvor_SensorData seen(int64_t t, const double world[3], double amplitude, Noise &noise) const {
        double v[3];
        toDevice(q_, world, v);
        return {t, v[0] + amplitude * noise.symmetric(), v[1] + amplitude * noise.symmetric(),
                v[2] + amplitude * noise.symmetric()};
    }

    // Lying flat, screen up, tipped a little.
    Quaternion q_{0.05, -0.03, 0.2, 0.978};
    int64_t time_ = 0;
};

// The settings a long-running viewer goes through: every mode, every screen
// rotation, both app states and offset modes, a set offset, odd weights.
void applySettings(kelvor_SensorFusion *h, int frame, Fnv64 &digest) {
    const kelvor_SensorData gyroOffset{0, 0.01, -0.006, 0.003};
    switch (frame % kCycleFrames) {
    case 0:
        digest.add(kelvor_SensorFusion_setAppState(h, 0));
        break;
    case 300:
        digest.add(kelvor_SensorFusion_setMode(h, 0));
        break;
    case 420:
        digest.add(kelvor_SensorFusion_setAppState(h, 1));
        break;
    case 1200:
        digest.add(kelvor_SensorFusion_setRotation(h, 0));
        break;
    case 1800:
        digest.add(kelvor_SensorFusion_setMode(h, 2));
        break;
    case 2100:
        digest.add(kelvor_SensorFusion_setOffset(h, &gyroOffset, KVR_SENSOR_GYROSCOPE));
        break;
    case 2400:
        digest.add(kelvor_SensorFusion_setMode(h, 1));
        break;
    case 2700:
        digest.add(kelvor_SensorFusion_setRotation(h, 2));
        break;
    case 3000:
        digest.add(kelvor_SensorFusion_setMode(h, 4));
        break;
    case 3300:
        digest.add(kelvor_SensorFusion_setMode(h, 3));
        break;
    case 3600:
        digest.add(kelvor_SensorFusion_setOffsetMode(h, 0));
        break;
    case 3900:
        digest.add(kelvor_SensorFusion_setMode(h, 0));
        break;
    case 4200:
        digest.add(kelvor_SensorFusion_setSensorReliability(h, 96, KVR_SENSOR_GYROSCOPE));
        break;
    case 4500:
        digest.add(kelvor_SensorFusion_setRotation(h, 3));
        break;
    case 4800:
        digest.add(kelvor_SensorFusion_setOffsetMode(h, 1));
        break;
    case 5400:
        digest.add(kelvor_SensorFusion_setRotation(h, 1));
        break;
    default:
        break;
    }
}

// Largest deviation of m m^T from the identity; NaN counts as infinite.
double orthonormalityError(const double m[9]) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            const double d = dot - (i == j ? 1.0 : 0.0);
            const double a = d < 0.0 ? -d : d;
            if (!(a <= worst)) worst = a;
        }
    }
    return worst;
}

struct Checkpoint {
    int frame;
    uint64_t digest;
};

// Digest after every kCheckpointEvery frames; the first mismatch shows where
// two builds part.
const Checkpoint kCheckpoints[] = {
    {1500, 0x784105063020E052ull},  {3000, 0xF9BCC2D6BC9B3A9Cull},  {4500, 0x0A4B6AD03095EF8Aull},
    {6000, 0x9F5E66FAA47796C7ull},  {7500, 0x2CF2BEE5718A3FD7ull},  {9000, 0xB78707D699A633C4ull},
    {10500, 0x0E32EF3F3C45AF54ull}, {12000, 0x8FA9E9A32DA737B7ull}, {13500, 0x6DE7CB73FAC19041ull},
    {15000, 0x28028475B26AD43Cull}, {16500, 0x60A8600C276B6F06ull}, {18000, 0x55843838C8DFC8CFull},
};

TEST(PlatformDigest, LongScenarioMatchesTheCommittedDigest) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kelvor_SensorFusion_getBufferSize()) + 16);
    void *aligned = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
    kelvor_SensorFusion handle{nullptr};
    ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, aligned, kelvor_SensorFusion_getBufferSize()), KVR_OK);

    struct Stream {
        uint32_t kind;
        int64_t period;
        int64_t next;
    };
    Stream streams[] = {{KVR_SENSOR_GYROSCOPE, 5 * kMs, 0},
                        {KVR_SENSOR_ACCELEROMETER, 10 * kMs, 2 * kMs},
                        {KVR_SENSOR_MAGNETIC_FIELD, 20 * kMs, 3 * kMs},
                        {KVR_SENSOR_ROTATION_VECTOR, 10 * kMs, 7 * kMs}};
    Phone phone;
    Noise noise;
    Fnv64 digest;
    std::vector<Checkpoint> seen;
    std::vector<kelvor_SensorData> batch;

    for (int frame = 0; frame < kFrameCount; ++frame) {
        applySettings(&handle, frame, digest);
        const int64_t end = static_cast<int64_t>(frame + 1) * kFrameNs;
        for (Stream &s : streams) {
            batch.clear();
            for (; s.next <= end; s.next += s.period + noise.jitter(kMs / 4)) {
                phone.advance(s.next);
                switch (s.kind) {
                case KVR_SENSOR_GYROSCOPE:
                    batch.push_back(phone.gyroscope(s.next, noise));
                    break;
                case KVR_SENSOR_ACCELEROMETER:
                    batch.push_back(phone.accelerometer(s.next, noise));
                    break;
                case KVR_SENSOR_MAGNETIC_FIELD:
                    batch.push_back(phone.magneticField(s.next, noise));
                    break;
                default:
                    batch.push_back(phone.rotationVector(s.next));
                    break;
                }
            }
            // A sensor that skipped this frame hands in nothing, as a viewer does.
            if (!batch.empty()) {
                digest.add(kelvor_SensorFusion_setSensorData(&handle, batch.data(), static_cast<int32_t>(batch.size()),
                                                             s.kind));
            }
        }
        digest.add(kelvor_SensorFusion_calc(&handle));
        for (uint32_t kind = 0; kind < 4; ++kind) {
            double m[9];
            digest.add(kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m));
            digest.add(m, sizeof m);
            ASSERT_LT(orthonormalityError(m), 1e-9) << "output " << kind << " at frame " << frame;
        }
        double yaw = 0, pitch = 0, roll = 0;
        digest.add(kelvor_SensorFusion_outputRotationAngle(&handle, &yaw, &pitch, &roll));
        digest.add(yaw);
        digest.add(pitch);
        digest.add(roll);
        if ((frame + 1) % kCheckpointEvery == 0) seen.push_back({frame + 1, digest.state});
    }
    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);

    std::string table;
    for (const Checkpoint &c : seen) {
        char line[64];
        std::snprintf(line, sizeof line, "    {%d, 0x%016" PRIX64 "ull},\n", c.frame, c.digest);
        table += line;
    }
    std::printf("digests of this build:\n%s", table.c_str());
    ASSERT_EQ(seen.size(), std::size(kCheckpoints)) << "checkpoint table out of date";
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].digest, kCheckpoints[i].digest)
            << "outputs part from the committed ones by frame " << seen[i].frame;
    }
}

} // namespace
