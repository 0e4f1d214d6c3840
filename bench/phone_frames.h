// Frames of sensor samples as a phone delivers them to a panorama viewer,
// displayed at 60 frames per second while the hand turns the phone about.
// Two feeds: the phone rates (gyroscope 200 Hz, accelerometer 100 Hz, magnetic
// field 50 Hz, rotation vector 100 Hz, a batch only for a kind with samples)
// and the viewer's (gyroscope and accelerometer 200 Hz, field 100 Hz, no
// rotation vector, and a batch for each of the three kinds in every frame,
// empty when it has no new samples). One cycle of 600 frames (10 s) is
// generated once; the motion is periodic, so the cycle repeats seamlessly with
// the timestamps advanced.
#ifndef KVR_BENCH_PHONE_FRAMES_H
#define KVR_BENCH_PHONE_FRAMES_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "kelvor/sensor_fusion.h"

namespace kvr_bench {

constexpr int64_t kFrameNs = 16666667;
constexpr int kCycleFrames = 600;
constexpr int64_t kCycleNs = kCycleFrames * kFrameNs;

// Which kinds a feed delivers and how.
struct Feed {
    int64_t periodNs[KVR_SENSOR_KIND_COUNT]; // per kind; 0: the kind is not fed
    bool emptyBatches;                       // a batch of 0 samples for a fed kind without new samples
};

constexpr Feed kPhoneRates = {{5000000, 10000000, 20000000, 10000000}, false};
constexpr Feed kViewerFeed = {{5000000, 5000000, 10000000, 0}, true};

struct Quat {
    double x, y, z, w;
};

inline Quat mul(const Quat &a, const Quat &b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quat axisAngle(double x, double y, double z, double angle) {
    const double s = std::sin(angle / 2);
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// Device-to-world orientation at time t within the cycle: a slow look around
// (yaw), nodding (pitch) and a little roll, all periodic in the cycle.
inline Quat orientation(int64_t t) {
    const double phase = 2.0 * M_PI * static_cast<double>(t) / static_cast<double>(kCycleNs);
    const double yaw = 1.2 * std::sin(phase), pitch = 0.9 + 0.4 * std::sin(2 * phase),
                 roll = 0.15 * std::sin(3 * phase);
    return mul(mul(axisAngle(0, 0, 1, yaw), axisAngle(1, 0, 0, pitch)), axisAngle(0, 1, 0, roll));
}

// World vector v seen in the device's axes.
inline void toDevice(const Quat &q, const double v[3], double out[3]) {
    const Quat c{-q.x, -q.y, -q.z, q.w};
    const Quat r = mul(mul(c, Quat{v[0], v[1], v[2], 0.0}), q);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
}

inline kelvor_SensorData makeSample(uint32_t kind, int64_t t) {
    static const double gravity[3] = {0.0, 0.0, 9.81}, field[3] = {0.0, 22.0, -40.0};
    const Quat q = orientation(t);
    double v[3] = {0, 0, 0};
    switch (kind) {
    case KVR_SENSOR_GYROSCOPE: {
        // Body rate from the orientation 1 ms either side, plus a small bias.
        const int64_t h = 1000000;
        const Quat a = orientation(t - h), b = orientation(t + h);
        const Quat d = mul(Quat{-a.x, -a.y, -a.z, a.w}, b);
        const double scale = 2.0 / (2.0 * static_cast<double>(h) * 1e-9);
        v[0] = d.x * scale + 0.01;
        v[1] = d.y * scale - 0.02;
        v[2] = d.z * scale + 0.005;
        break;
    }
    case KVR_SENSOR_ACCELEROMETER:
        toDevice(q, gravity, v);
        break;
    case KVR_SENSOR_MAGNETIC_FIELD:
        toDevice(q, field, v);
        break;
    default: {
        const double sign = q.w < 0 ? -1.0 : 1.0;
        v[0] = sign * q.x;
        v[1] = sign * q.y;
        v[2] = sign * q.z;
        break;
    }
    }
    return {t, v[0], v[1], v[2]};
}

// One cycle of frames: per frame and kind, the samples whose timestamps fall
// into the frame's 1/60 s.
class PhoneFrames {
public:
    explicit PhoneFrames(const Feed &feed = kPhoneRates) : feed_(feed) {
        for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
            const int64_t period = feed.periodNs[kind];
            int64_t t = 1000000 * (kind + 1); // the sensors are not in phase
            for (int f = 0; f < kCycleFrames; ++f) {
                first_[kind][f] = static_cast<int>(samples_[kind].size());
                for (; period > 0 && t < (f + 1) * kFrameNs; t += period) samples_[kind].push_back(makeSample(kind, t));
                count_[kind][f] = static_cast<int>(samples_[kind].size()) - first_[kind][f];
            }
        }
    }

    // The true orientation (device to world, x east, y north, z up) at a
    // timestamp handed out by feed, for checking what a filter made of them.
    static Quat truth(int64_t timestamp) { return orientation(timestamp % kCycleNs); }

    // Hands frame `frame` (counted from 0 over any number of cycles) to the
    // instance: one batch per kind that has samples in it (per fed kind, with
    // the viewer's feed).
    kvr_Result feed(kelvor_SensorFusion *handle, int64_t frame) {
        return feedWith(frame, [handle](const kelvor_SensorData *batch, int32_t n, uint32_t kind) {
            return kelvor_SensorFusion_setSensorData(handle, batch, n, kind);
        });
    }

    // The same through any setSensorData-like call set(batch, count, kind).
    template <class Set> kvr_Result feedWith(int64_t frame, Set set) {
        const int f = static_cast<int>(frame % kCycleFrames);
        const int64_t shift = (frame / kCycleFrames) * kCycleNs;
        kvr_Result r = KVR_OK;
        for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
            const int n = count_[kind][f];
            if (n == 0 && !(feed_.emptyBatches && feed_.periodNs[kind] > 0)) continue;
            for (int i = 0; i < n; ++i) {
                batch_[i] = samples_[kind][first_[kind][f] + i];
                batch_[i].timestamp += shift;
            }
            r |= set(batch_, n, kind);
        }
        return r;
    }

private:
    Feed feed_;
    std::vector<kelvor_SensorData> samples_[KVR_SENSOR_KIND_COUNT];
    int first_[KVR_SENSOR_KIND_COUNT][kCycleFrames];
    int count_[KVR_SENSOR_KIND_COUNT][kCycleFrames];
    kelvor_SensorData batch_[KVR_SENSOR_BATCH_MAX];
};

// Batches of `count` samples per kind, each kind at its period scaled so that
// `count` samples fill one frame, for the cost-versus-batch-size measurements.
class DenseFrames {
public:
    explicit DenseFrames(int count) : count_(count) {
        for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
            for (int i = 0; i < count; ++i) {
                const int64_t t = (i + 1) * (kFrameNs / count);
                cycle_[kind].push_back(makeSample(kind, t));
            }
        }
    }

    kvr_Result feed(kelvor_SensorFusion *handle, int64_t frame) {
        return feedWith(frame, [handle](const kelvor_SensorData *batch, int32_t n, uint32_t kind) {
            return kelvor_SensorFusion_setSensorData(handle, batch, n, kind);
        });
    }

    template <class Set> kvr_Result feedWith(int64_t frame, Set set) {
        kvr_Result r = KVR_OK;
        for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
            for (int i = 0; i < count_; ++i) {
                batch_[i] = cycle_[kind][i];
                batch_[i].timestamp += frame * kFrameNs;
            }
            r |= set(batch_, count_, kind);
        }
        return r;
    }

private:
    int count_;
    std::vector<kelvor_SensorData> cycle_[KVR_SENSOR_KIND_COUNT];
    kelvor_SensorData batch_[KVR_SENSOR_BATCH_MAX];
};

} // namespace kvr_bench

#endif // KVR_BENCH_PHONE_FRAMES_H
