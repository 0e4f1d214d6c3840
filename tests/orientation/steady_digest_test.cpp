// One long scenario through the steady estimator, reduced to a digest of
// every output bit: the x86-64 build and the 64-bit ARM build (under
// emulation) must both reproduce the committed digests exactly. The inputs
// use integer arithmetic, the four basic operations and the library's own
// sin/cos/sqrt only, so that they too are identical on every target.
//
// When an intended change of the estimator's numbers alters the digests,
// update kCheckpoints from this test's output, and check that the ARM build
// agrees before committing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "api/digest_support.h"
#include "kelvor/kvr_math.h"
#include "kelvor/orientation.h"

namespace {

// A simulated device is moved along a fixed path, its pose and rate are turned into noisy sensor
// samples, and those are fed frame by frame through the public orientation calls. Each call's
// status code and outputs go into one running hash, whose value is kept every 1800 frames and
// compared at the end with the table. The hash is never restarted and all randomness comes from
// one generator, so the order of calls, draws and hashed values is itself part of the expected
// result. Moving any of them changes every digest that follows.
constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667; // 60 frames per second
constexpr int kCycleFrames = 7200;     // 120 s of motion and settings, repeated
constexpr int kFrameCount = 2 * kCycleFrames;
constexpr int kCheckpointEvery = 1800;

using kvr_test::Fnv64;
using kvr_test::Noise;

using kvr_test::multiply;
using kvr_test::normalised;
using kvr_test::Quaternion;
using kvr_test::toDevice;
using kvr_test::turned;

// Folds a stamp into the 120 s cycle, so motion and disturbances repeat while the stamps
// themselves keep growing: a stamp 10 s into the second cycle gives about 10 again.
double seconds(int64_t t) { return static_cast<double>(t % (kCycleFrames * kFrameNs)) * 1e-9; }

// A viewer walking: still at first, then looking around while stepping, past
// a magnet, a lost second of gyroscope, absurd samples, then still again.
class Walker {
public:
    // Depends on time alone, so the pose integrated in advance() and the gyroscope readings come
    // from the same true rate.
    static void rate(int64_t t, double w[3]) {
        const double s = seconds(t);
        if (s < 6.0 || s > 110.0) {
            w[0] = w[1] = w[2] = 0.0;
            return;
        }
        w[0] = 0.4 * kvr_RawDouble_sin(0.9 * s) + 0.15 * kvr_RawDouble_sin(11.0 * s);
        w[1] = 0.6 * kvr_RawDouble_cos(0.35 * s) + 0.1 * kvr_RawDouble_sin(7.3 * s);
        w[2] = s > 50.0 && s < 55.0 ? 3.0 : 0.2 * kvr_RawDouble_sin(0.5 * s);
    }

    // The test drains one stream after another within a frame, so t may lie before time_ and dt
    // may be negative. In the first frame, jitter aside, the gyroscope goes up to 15 ms and the
    // accelerometer then starts at 2 ms, a step of -13 ms.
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
        // A constant bias of (0.01, -0.006, 0.003) rad/s plus noise. Braces evaluate their
        // elements from left to right, which fixes the order of the noise draws; as arguments of a
        // function call they could be drawn in another order by another compiler.
        return {t, w[0] + 0.01 + 0.004 * noise.symmetric(), w[1] - 0.006 + 0.004 * noise.symmetric(),
                w[2] + 0.003 + 0.004 * noise.symmetric()};
    }

    kelvor_SensorData accelerometer(int64_t t, Noise &noise) const {
        const double s = seconds(t);
        // An accelerometer at rest reads the reaction to gravity, hence +9.81 upwards.
        double world[3] = {0.0, 0.0, 9.81};
        if (s > 10.0 && s < 100.0) {
            // Steps at 1.9 Hz.
            world[0] += 0.6 * kvr_RawDouble_sin(5.97 * s);
            // 11.94 rad/s is 1.9 Hz; the sideways sway above runs at half of that, one swing for
            // every two steps.
            world[1] += 1.5 * kvr_RawDouble_sin(11.94 * s + 0.4);
            world[2] += 3.0 * kvr_RawDouble_sin(11.94 * s);
        }
        double v[3];
        toDevice(q_, world, v);
        return {t, v[0] + 0.08 * noise.symmetric(), v[1] + 0.08 * noise.symmetric(), v[2] + 0.08 * noise.symmetric()};
    }

    kelvor_SensorData magneticField(int64_t t, Noise &noise) const {
        const double s = seconds(t);
        double world[3] = {0.0, 21.0, -39.0};
        if (s > 30.0 && s < 38.0) {
            // A magnet passed: the field grows and turns.
            const double k = 1.0 + 2.0 * kvr_RawDouble_sin((s - 30.0) * 0.3927);
            // k rises from 1 at 30 s to 3 at 34 s and is back at 1 at 38 s. Both horizontal parts
            // scale together, so the field's heading jumps by about 50 degrees, atan(25 / 21), and
            // stays there, while its strength and dip vary because the vertical part is unchanged.
            world[0] = 25.0 * k;
            world[1] = 21.0 * k;
        }
        double v[3];
        toDevice(q_, world, v);
        return {t, v[0] + 0.5 * noise.symmetric(), v[1] + 0.5 * noise.symmetric(), v[2] + 0.5 * noise.symmetric()};
    }

private:
    Quaternion q_{0.6, 0.05, 0.1, 0.79};
    int64_t time_ = 0;
};

// Runs before the frame's samples are handed over. Each case starts from the default settings, so
// a change also undoes the earlier ones: frame 4800 drops the values set at 3600, and 6000
// restores the defaults altogether.
void applySettings(kelvor_Orientation *h, int frame, Fnv64 &digest) {
    kelvor_OrientationSettings s = kelvor_Orientation_defaultSettings;
    switch (frame % kCycleFrames) {
    case 1200:
        digest.add(kelvor_Orientation_setRotation(h, 0));
        break;
    case 2400:
        digest.add(kelvor_Orientation_setRotation(h, 3));
        break;
    case 3600:
        s.accelerometerRejection = 3.0;
        s.tiltTimeConstant = 2.0;
        digest.add(kelvor_Orientation_setSettings(h, &s));
        break;
    case 4800:
        s.magneticRejection = 0;
        digest.add(kelvor_Orientation_setSettings(h, &s));
        break;
    case 6000:
        digest.add(kelvor_Orientation_setSettings(h, &s));
        digest.add(kelvor_Orientation_setRotation(h, 1));
        break;
    case 7000:
        digest.add(kelvor_Orientation_reset(h));
        break;
    default:
        break;
    }
}

// Hashes field by field rather than the whole struct, so that any padding bytes, whose content is
// unspecified, stay out of the digest.
void addStatus(Fnv64 &digest, const kelvor_OrientationStatus &st) {
    digest.add(static_cast<uint32_t>(st.atRest));
    digest.add(static_cast<uint32_t>(st.magneticDisturbance));
    digest.add(static_cast<uint32_t>(st.accelerometerRejected));
    digest.add(static_cast<uint32_t>(st.headingValid));
    digest.add(st.gyroscopeBias, sizeof st.gyroscopeBias);
    digest.add(st.secondsSinceHeadingCorrection);
    digest.add(st.magneticReferenceNorm);
    digest.add(st.magneticReferenceDip);
    digest.add(&st.timestamp, sizeof st.timestamp);
    digest.add(st.ignoredSamples);
}

struct Checkpoint {
    // Number of frames finished, not the index of the last one: 1800 is recorded after frame index
    // 1799.
    int frame;
    uint64_t digest;
};

// Digest after every kCheckpointEvery frames; the first mismatch shows where
// two builds part.
const Checkpoint kCheckpoints[] = {
    {1800, 0x8F538C3FBF99BCA2ull},  {3600, 0xCE376D125BF5D5C4ull},  {5400, 0x61D3AB6773D3FC2Bull},
    {7200, 0xFE1CD0D34EA73FD7ull},  {9000, 0x65629F9D216647A9ull},  {10800, 0xBFE1B554B16BDE1Eull},
    {12600, 0x4FF1547899658DB7ull}, {14400, 0x06A7762690230512ull},
};

TEST(SteadyDigest, LongScenarioMatchesTheCommittedDigest) {
    const size_t size = static_cast<size_t>(kelvor_Orientation_getBufferSize());
    void *buffer = std::aligned_alloc(16, size);
    kelvor_Orientation handle{nullptr};
    ASSERT_EQ(kelvor_Orientation_initialize(&handle, buffer, static_cast<int32_t>(size)), KVR_OK);

    struct Stream {
        uint32_t kind;
        int64_t period;
        int64_t next;
    };
    Stream streams[] = {{KVR_SENSOR_GYROSCOPE, 5 * kMs, 0},
                        {KVR_SENSOR_ACCELEROMETER, 10 * kMs, 2 * kMs},
                        {KVR_SENSOR_MAGNETIC_FIELD, 20 * kMs, 3 * kMs}};
    Walker walker;
    // Shared by all sensors and by the jitter of the stamps, so one draw more or less shifts every
    // later value.
    Noise noise;
    Fnv64 digest;
    std::vector<Checkpoint> seen;
    std::vector<kelvor_SensorData> batch;

    for (int frame = 0; frame < kFrameCount; ++frame) {
        applySettings(&handle, frame, digest);
        const int64_t end = static_cast<int64_t>(frame + 1) * kFrameNs;
        for (Stream &s : streams) {
            batch.clear();
            // next carries over between frames, so each sample falls into the first frame that
            // ends at or after its stamp.
            for (; s.next <= end; s.next += s.period + noise.jitter(kMs / 4)) {
                walker.advance(s.next);
                const double at = seconds(s.next);
                // continue still runs the loop's step, so the stamps and the walker's pose move on
                // through the gap.
                if (s.kind == KVR_SENSOR_GYROSCOPE && at > 70.0 && at < 71.0) continue; // a lost second
                switch (s.kind) {
                case KVR_SENSOR_GYROSCOPE:
                    batch.push_back(walker.gyroscope(s.next, noise));
                    break;
                case KVR_SENSOR_ACCELEROMETER:
                    batch.push_back(walker.accelerometer(s.next, noise));
                    break;
                default:
                    batch.push_back(walker.magneticField(s.next, noise));
                    break;
                }
                if (at > 80.0 && at < 80.1) {
                    // Absurd values, then a repeated stamp.
                    batch.back().x = 1e50 * static_cast<double>(s.kind + 1);
                    batch.push_back(batch.back());
                }
            }
            // A frame can have no sample of a kind: without jitter, field stamps at 83 and 103 ms
            // leave the frame from 83.3 to 100 ms empty.
            if (!batch.empty()) {
                digest.add(kelvor_Orientation_setSensorData(&handle, batch.data(), static_cast<int32_t>(batch.size()),
                                                            s.kind));
            }
        }
        // Status codes are hashed rather than asserted, so a refused call is allowed as long as it
        // is refused on every build.
        digest.add(kelvor_Orientation_calc(&handle));
        double m[9], predicted[9], q[4];
        digest.add(kelvor_Orientation_outputRotationMatrix3x3(&handle, m));
        digest.add(m, sizeof m);
        digest.add(kelvor_Orientation_outputPredictedRotationMatrix3x3(&handle, end + 30 * kMs, predicted));
        digest.add(predicted, sizeof predicted);
        digest.add(kelvor_Orientation_outputQuaternion(&handle, q));
        digest.add(q, sizeof q);
        kelvor_OrientationStatus st;
        digest.add(kelvor_Orientation_getStatus(&handle, &st));
        addStatus(digest, st);
        // A NaN compares unequal to itself, so this stops at the first frame where either
        // component is one.
        ASSERT_TRUE(q[0] == q[0] && q[3] == q[3]) << "NaN at frame " << frame;
        if ((frame + 1) % kCheckpointEvery == 0) seen.push_back({frame + 1, digest.state});
    }
    EXPECT_EQ(kelvor_Orientation_finalize(&handle), KVR_OK);
    std::free(buffer);

    std::string table;
    for (const Checkpoint &c : seen) {
        char line[64];
        std::snprintf(line, sizeof line, "    {%d, 0x%016" PRIX64 "ull},\n", c.frame, c.digest);
        table += line;
    }
    // Printed before the checks, in the form of the table's rows, so the new values are there even
    // when a check fails.
    std::printf("digests of this build:\n%s", table.c_str());
    // Must precede the loop, which indexes the table by seen's size; 14400 / 1800 gives 8 entries.
    ASSERT_EQ(seen.size(), std::size(kCheckpoints)) << "checkpoint table out of date";
    for (size_t i = 0; i < seen.size(); ++i) {
        // Stops at the first mismatch, since a running hash that has parted once stays different
        // afterwards.
        ASSERT_EQ(seen[i].digest, kCheckpoints[i].digest)
            << "outputs part from the committed ones by frame " << seen[i].frame;
    }
}

} // namespace
