// Cost of one displayed frame through the public interface: the batches of
// the frame, one calc, the fused matrix read back (and the angles, where the
// mode keeps them). Three filters in one run, so that their ratios come from
// the same machine state: the fusion modes, the steady estimator and the
// reference kernel (bench/reference_filter.h, the cost floor of a
// complementary filter). Workloads:
//   PhoneRates: gyroscope 200 Hz, accelerometer 100 Hz, field 50 Hz, rotation
//               vector 100 Hz, a batch only for a kind with samples;
//   Viewer:     gyroscope and accelerometer 200 Hz, field 100 Hz, a batch for
//               each of the three in every frame, empty when it has none;
//   WorstCase:  512 samples of every kind per frame;
//   SamplesPerKind/N: N samples of every kind per frame, 1 to 512, with the
//               cost per sample (per_sample, seconds) beside the frame's.
// Every run starts from a warmed-up instance: the second engine's frame ring
// is full and the steady estimator has settled.
//
// ProfileFrames/<feed>/<filter> runs exactly kProfileFrames frames inside
// measuredFrames, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='*measuredFrames*'
//       build/bench/frame_bench --benchmark_filter=ProfileFrames/viewer/steady/
// (one command line)
// gives the whole frame (feed included) as the total; callgrind_annotate
// --inclusive=yes splits it by function.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "kelvor/orientation.h"
#include "phone_frames.h"
#include "reference_filter.h"

namespace {

using kvr_bench::DenseFrames;
using kvr_bench::PhoneFrames;

constexpr int kWarmUpFrames = 600;
constexpr int kProfileFrames = 3600;

// The fusion modes through kelvor_SensorFusion_*.
class FusionFilter {
public:
    explicit FusionFilter(uint32_t mode) : mode_(mode) {
        kelvor_SensorFusion_initialize(&handle_, buffer_.get(), KELVOR_SENSOR_FUSION_BUFFER_SIZE);
        if (ready()) {
            kelvor_SensorFusion_setMode(&handle_, mode);
            kelvor_SensorFusion_setAppState(&handle_, 1);
        }
    }
    ~FusionFilter() { kelvor_SensorFusion_finalize(&handle_); }
    bool ready() const { return handle_.instance != nullptr; }

    kvr_Result set(const kelvor_SensorData *batch, int32_t count, uint32_t kind) {
        return kelvor_SensorFusion_setSensorData(&handle_, batch, count, kind);
    }
    void frame() {
        failed_ += kelvor_SensorFusion_calc(&handle_) != KVR_OK;
        double m[9];
        kelvor_SensorFusion_outputRotationMatrix3x3(&handle_, KELVOR_OUTPUT_FUSED, m);
        benchmark::DoNotOptimize(m);
        if (mode_ != KELVOR_MODE_DIRECT) {
            double yaw, pitch, roll;
            kelvor_SensorFusion_outputRotationAngle(&handle_, &yaw, &pitch, &roll);
            benchmark::DoNotOptimize(yaw);
        }
    }
    // Failed steps: the arena could not hold a frame's copy of its samples.
    void report(benchmark::State &state) const {
        state.counters["failed_calcs"] =
            benchmark::Counter(static_cast<double>(failed_), benchmark::Counter::kAvgIterations);
        state.counters["arena_peak_KiB"] = handle_.instance->env.heap.peakUsedBytes / 1024.0;
    }
    bool quaternion(double *) const { return false; }

private:
    std::unique_ptr<uint8_t[]> buffer_{new (std::align_val_t(16)) uint8_t[KELVOR_SENSOR_FUSION_BUFFER_SIZE]};
    kelvor_SensorFusion handle_{nullptr};
    uint32_t mode_;
    int64_t failed_ = 0;
};

// The steady estimator through kelvor_Orientation_*.
class SteadyFilter {
public:
    SteadyFilter() { kelvor_Orientation_initialize(&handle_, buffer_.get(), kelvor_Orientation_getBufferSize()); }
    ~SteadyFilter() { kelvor_Orientation_finalize(&handle_); }
    bool ready() const { return handle_.instance != nullptr; }

    kvr_Result set(const kelvor_SensorData *batch, int32_t count, uint32_t kind) {
        return kelvor_Orientation_setSensorData(&handle_, batch, count, kind);
    }
    void frame() {
        kelvor_Orientation_calc(&handle_);
        double m[9];
        kelvor_Orientation_outputRotationMatrix3x3(&handle_, m);
        benchmark::DoNotOptimize(m);
    }
    void report(benchmark::State &) const {}
    bool quaternion(double *q) { return kelvor_Orientation_outputQuaternion(&handle_, q) == KVR_OK; }

private:
    std::unique_ptr<uint8_t[]> buffer_{new (std::align_val_t(16)) uint8_t[kelvor_Orientation_getBufferSize()]};
    kelvor_Orientation handle_{nullptr};
};

// The reference kernel, fed and read like the others.
class ReferenceKernel {
public:
    bool ready() const { return true; }
    kvr_Result set(const kelvor_SensorData *batch, int32_t count, uint32_t kind) {
        filter_.setSensorData(batch, count, kind);
        return KVR_OK;
    }
    void frame() {
        filter_.calc();
        double m[9];
        filter_.outputRotationMatrix3x3(m);
        benchmark::DoNotOptimize(m);
    }
    void report(benchmark::State &) const {}
    bool quaternion(double *q) const {
        for (int i = 0; i < 4; ++i) q[i] = filter_.quaternion()[i];
        return true;
    }

private:
    kvr_bench::ReferenceFilter filter_;
};

template <class Filter, class Frames> void oneFrame(Filter &filter, Frames &frames, int64_t index) {
    frames.feedWith(index, [&filter](const kelvor_SensorData *batch, int32_t n, uint32_t kind) {
        return filter.set(batch, n, kind);
    });
    filter.frame();
}

// Degrees between the filter's orientation after frame `index` and the truth
// at the frame's newest gyroscope sample: a check that the filters compared
// are doing their job, not a measure of their accuracy.
template <class Filter> void reportError(benchmark::State &state, Filter &filter, PhoneFrames &frames, int64_t index) {
    int64_t newest = 0;
    frames.feedWith(index, [&](const kelvor_SensorData *batch, int32_t n, uint32_t kind) {
        if (kind == KVR_SENSOR_GYROSCOPE && n > 0) newest = batch[n - 1].timestamp;
        return filter.set(batch, n, kind);
    });
    filter.frame();
    double q[4];
    if (!filter.quaternion(q)) return;
    const kvr_bench::Quat t = PhoneFrames::truth(newest);
    const double dot = std::fabs(q[0] * t.x + q[1] * t.y + q[2] * t.z + q[3] * t.w);
    state.counters["error_deg"] = 2.0 * std::acos(dot < 1.0 ? dot : 1.0) * 180.0 / M_PI;
}
template <class Filter> void reportError(benchmark::State &, Filter &, DenseFrames &, int64_t) {}

template <class Filter, class Frames>
void run(benchmark::State &state, Filter &filter, Frames &frames, int samplesPerFrame = 0) {
    if (!filter.ready()) {
        state.SkipWithError("initialize failed");
        return;
    }
    int64_t index = 0;
    for (; index < kWarmUpFrames; ++index) oneFrame(filter, frames, index);
    for (auto _ : state) oneFrame(filter, frames, index++);
    state.SetItemsProcessed(state.iterations());
    if (samplesPerFrame > 0) {
        state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * samplesPerFrame,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    filter.report(state);
    reportError(state, filter, frames, index);
}

PhoneFrames &phoneRates() {
    static PhoneFrames frames(kvr_bench::kPhoneRates);
    return frames;
}

PhoneFrames &viewerFeed() {
    static PhoneFrames frames(kvr_bench::kViewerFeed);
    return frames;
}

// Phone rates in every mode, the steady estimator and the reference kernel.
void BM_FramePhoneRates(benchmark::State &state) {
    FusionFilter filter(static_cast<uint32_t>(state.range(0)));
    run(state, filter, phoneRates());
}
BENCHMARK(BM_FramePhoneRates)->ArgName("mode")->DenseRange(0, 4);

void BM_SteadyFramePhoneRates(benchmark::State &state) {
    SteadyFilter filter;
    run(state, filter, phoneRates());
}
BENCHMARK(BM_SteadyFramePhoneRates);

void BM_ReferenceFramePhoneRates(benchmark::State &state) {
    ReferenceKernel filter;
    run(state, filter, phoneRates());
}
BENCHMARK(BM_ReferenceFramePhoneRates);

// The viewer's feed: mode 0, the steady estimator, the reference kernel.
void BM_FrameViewer(benchmark::State &state) {
    FusionFilter filter(KELVOR_MODE_FUSION);
    run(state, filter, viewerFeed());
}
BENCHMARK(BM_FrameViewer);

void BM_SteadyFrameViewer(benchmark::State &state) {
    SteadyFilter filter;
    run(state, filter, viewerFeed());
}
BENCHMARK(BM_SteadyFrameViewer);

void BM_ReferenceFrameViewer(benchmark::State &state) {
    ReferenceKernel filter;
    run(state, filter, viewerFeed());
}
BENCHMARK(BM_ReferenceFrameViewer);

// 512 samples of every kind in every frame.
void BM_FrameWorstCase(benchmark::State &state) {
    DenseFrames frames(KVR_SENSOR_BATCH_MAX);
    FusionFilter filter(static_cast<uint32_t>(state.range(0)));
    run(state, filter, frames, KVR_SENSOR_BATCH_MAX);
}
BENCHMARK(BM_FrameWorstCase)->ArgName("mode")->DenseRange(0, 4);

void BM_SteadyFrameWorstCase(benchmark::State &state) {
    DenseFrames frames(KVR_SENSOR_BATCH_MAX);
    SteadyFilter filter;
    run(state, filter, frames, KVR_SENSOR_BATCH_MAX);
}
BENCHMARK(BM_SteadyFrameWorstCase);

void BM_ReferenceFrameWorstCase(benchmark::State &state) {
    DenseFrames frames(KVR_SENSOR_BATCH_MAX);
    ReferenceKernel filter;
    run(state, filter, frames, KVR_SENSOR_BATCH_MAX);
}
BENCHMARK(BM_ReferenceFrameWorstCase);

// The scaling series: n samples of every kind per frame; per_sample is the
// frame's cost over n.
void BM_FrameSamplesPerKind(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    DenseFrames frames(n);
    FusionFilter filter(KELVOR_MODE_FUSION);
    run(state, filter, frames, n);
}
BENCHMARK(BM_FrameSamplesPerKind)->ArgName("samples")->RangeMultiplier(2)->Range(1, KVR_SENSOR_BATCH_MAX);

void BM_SteadyFrameSamplesPerKind(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    DenseFrames frames(n);
    SteadyFilter filter;
    run(state, filter, frames, n);
}
BENCHMARK(BM_SteadyFrameSamplesPerKind)->ArgName("samples")->RangeMultiplier(2)->Range(1, KVR_SENSOR_BATCH_MAX);

void BM_ReferenceFrameSamplesPerKind(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    DenseFrames frames(n);
    ReferenceKernel filter;
    run(state, filter, frames, n);
}
BENCHMARK(BM_ReferenceFrameSamplesPerKind)->ArgName("samples")->RangeMultiplier(2)->Range(1, KVR_SENSOR_BATCH_MAX);

// The frames an instruction profile counts; kept out of line so that
// callgrind can collect inside it alone.
template <class Filter, class Frames>
[[gnu::noinline]] void measuredFrames(Filter &filter, Frames &frames, int64_t first, int64_t count) {
    for (int64_t index = first; index < first + count; ++index) oneFrame(filter, frames, index);
}

template <class Filter> void profile(benchmark::State &state, Filter &filter, PhoneFrames &frames) {
    if (!filter.ready()) {
        state.SkipWithError("initialize failed");
        return;
    }
    for (int64_t index = 0; index < kWarmUpFrames; ++index) oneFrame(filter, frames, index);
    for (auto _ : state) measuredFrames(filter, frames, kWarmUpFrames, kProfileFrames);
    state.counters["frames"] = kProfileFrames;
}

[[maybe_unused]] const bool kProfilesRegistered = [] {
    struct Workload {
        const char *name;
        PhoneFrames &(*frames)();
    };
    for (const Workload &w : {Workload{"phone", phoneRates}, Workload{"viewer", viewerFeed}}) {
        const std::string prefix = std::string("ProfileFrames/") + w.name;
        benchmark::RegisterBenchmark((prefix + "/mode0").c_str(), [w](benchmark::State &state) {
            FusionFilter filter(KELVOR_MODE_FUSION);
            profile(state, filter, w.frames());
        })->Iterations(1);
        benchmark::RegisterBenchmark((prefix + "/steady").c_str(), [w](benchmark::State &state) {
            SteadyFilter filter;
            profile(state, filter, w.frames());
        })->Iterations(1);
        benchmark::RegisterBenchmark((prefix + "/reference").c_str(), [w](benchmark::State &state) {
            ReferenceKernel filter;
            profile(state, filter, w.frames());
        })->Iterations(1);
    }
    return true;
}();

} // namespace
