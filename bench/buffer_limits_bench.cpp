// What the work buffer must hold. For every mode, the smallest buffer size for
// which a 10-minute session at phone rates gives the same output bits as the
// full buffer (below it the second engine drops frame copies and the output
// drifts while calc still succeeds); and with the full buffer, the most
// gyroscope samples per frame, sustained, at which no frame copy is dropped.
// Each benchmark runs once and reports its figures as counters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "phone_frames.h"

namespace {

using kvr_bench::DenseFrames;
using kvr_bench::PhoneFrames;

constexpr int64_t kSessionFrames = 10 * 60 * 60; // 10 minutes at 60 frames/s
constexpr int32_t kFullSize = KELVOR_SENSOR_FUSION_BUFFER_SIZE;

struct Session {
    uint64_t digest = 0; // every output bit of every frame; 0: initialize failed
    uint32_t arenaPeak = 0;
    int64_t droppedCopies = 0;
    int64_t failedCalcs = 0;
};

uint64_t fnv1a(uint64_t h, const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The second engine keeps no records for a frame whose copy the arena could
// not supply, though the step handed it some.
bool copyDropped(const kelvor_Instance &in, int32_t handedRecords) {
    const kvr_SensorFusion2 &e = in.engine.fusion2;
    const kvr_SensorFusion2Frame &newest = e.frames[(uint32_t)(e.frameCount - 1) % KVR_SENSOR_FUSION2_FRAME_COUNT];
    return handedRecords > 0 && newest.count == 0;
}

template <class Frames> Session runSession(Frames &frames, uint32_t mode, int32_t size, int64_t frameCount) {
    std::unique_ptr<uint8_t[]> buffer{new (std::align_val_t(16)) uint8_t[kFullSize]};
    kelvor_SensorFusion handle{nullptr};
    Session s;
    if (kelvor_SensorFusion_initialize(&handle, buffer.get(), size) != KVR_OK) return s;
    kelvor_SensorFusion_setMode(&handle, mode);
    kelvor_SensorFusion_setAppState(&handle, 1);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int64_t f = 0; f < frameCount; ++f) {
        frames.feed(&handle, f);
        const int32_t gyro = handle.instance->engine.sampleCount[KVR_SENSOR_GYROSCOPE];
        const kvr_Result r = kelvor_SensorFusion_calc(&handle);
        h = fnv1a(h, &r, sizeof r);
        s.failedCalcs += r != KVR_OK;
        // The step after the first hands the second engine one record per sample.
        if (mode != KELVOR_MODE_DIRECT && f > 0 && copyDropped(*handle.instance, gyro)) ++s.droppedCopies;
        for (uint32_t kind = 0; kind < 4; ++kind) {
            double m[9];
            kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m);
            h = fnv1a(h, m, sizeof m);
        }
        if (mode != KELVOR_MODE_DIRECT) {
            double a[3];
            kelvor_SensorFusion_outputRotationAngle(&handle, &a[0], &a[1], &a[2]);
            h = fnv1a(h, a, sizeof a);
        }
    }
    s.digest = h;
    s.arenaPeak = handle.instance->env.heap.peakUsedBytes;
    kelvor_SensorFusion_finalize(&handle);
    return s;
}

// Smallest size, to 16 bytes, whose session matches the full buffer's bits.
// A binary search: a larger arena never drops a copy that a smaller one keeps.
void BM_SmallestBuffer(benchmark::State &state) {
    static PhoneFrames frames;
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const Session full = runSession(frames, mode, kFullSize, kSessionFrames);
        int32_t bad = KELVOR_INSTANCE_SIZE - 16, good = kFullSize;
        while (good - bad > 16) {
            const int32_t mid = bad + (good - bad) / 32 * 16;
            (runSession(frames, mode, mid, kSessionFrames).digest == full.digest ? good : bad) = mid;
        }
        const Session smallest = runSession(frames, mode, good, kSessionFrames);
        // The search's premise, checked at a few larger sizes.
        int mismatches = 0;
        for (int32_t extra : {16, 4096, 65536, 262144}) {
            mismatches += runSession(frames, mode, good + extra, kSessionFrames).digest != full.digest;
        }
        state.counters["larger_sizes_differing"] = mismatches;
        state.counters["smallest_buffer_bytes"] = good;
        state.counters["arena_bytes_needed"] = good - KELVOR_INSTANCE_SIZE;
        state.counters["full_arena_peak_bytes"] = full.arenaPeak;
        state.counters["full_dropped_copies"] = static_cast<double>(full.droppedCopies);
        state.counters["smallest_dropped_copies"] = static_cast<double>(smallest.droppedCopies);
        // 16 bytes less: frames without their records, yet every calc succeeds.
        const Session below = runSession(frames, mode, good - 16, kSessionFrames);
        state.counters["below_dropped_copies"] = static_cast<double>(below.droppedCopies);
        state.counters["below_failed_calcs"] = static_cast<double>(below.failedCalcs);
        state.counters["below_initialized"] = below.digest != 0;
    }
}
BENCHMARK(BM_SmallestBuffer)->ArgName("mode")->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames of n samples of every kind give or take `spread`: alternating
// between n - spread and n + spread, or spread at random over that range
// (a fixed sequence): sensors that do not deliver in step with the display.
class UnevenFrames {
public:
    UnevenFrames(int n, int spread, bool random) : spread_(spread), random_(random) {
        for (int k = -spread; k <= spread; ++k) frames_.push_back(std::make_unique<DenseFrames>(n + k));
    }
    kvr_Result feed(kelvor_SensorFusion *handle, int64_t frame) {
        int offset = frame % 2 ? spread_ : -spread_;
        if (random_)
            offset = static_cast<int>((static_cast<uint64_t>(frame) * 0x9E3779B97F4A7C15ull >> 40) %
                                      static_cast<uint64_t>(2 * spread_ + 1)) -
                     spread_;
        return frames_[offset + spread_]->feed(handle, frame);
    }

private:
    int spread_;
    bool random_;
    std::vector<std::unique_ptr<DenseFrames>> frames_;
};

// The full buffer in mode 0, long enough for the ring to turn four times: the
// most samples per frame at which no frame copy is dropped.
int largestWithoutDrops(int spread, bool random = false) {
    int largest = 0;
    for (int n = 1 + spread; n + spread <= KVR_SENSOR_BATCH_MAX; ++n) {
        UnevenFrames frames(n, spread, random);
        if (runSession(frames, KELVOR_MODE_FUSION, kFullSize, 4 * KVR_SENSOR_FUSION2_FRAME_COUNT).droppedCopies > 0)
            break;
        largest = n;
    }
    return largest;
}

// n gyroscope samples in every frame (and n of every other kind); frames
// alternating between n - 1 and n + 1, and n - 4 and n + 4; and n give or take
// up to 8 at random (the mean n is given).
void BM_FrameCopyLimit(benchmark::State &state) {
    for (auto _ : state) {
        state.counters["max_gyro_per_frame"] = largestWithoutDrops(0);
        state.counters["max_mean_gyro_alternating_1"] = largestWithoutDrops(1);
        state.counters["max_mean_gyro_alternating_4"] = largestWithoutDrops(4);
        state.counters["max_mean_gyro_random_8"] = largestWithoutDrops(8, true);
    }
}
BENCHMARK(BM_FrameCopyLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
