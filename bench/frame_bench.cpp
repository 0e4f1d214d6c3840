// Cost of one displayed frame through the public interface: the batches of
// the frame, one calc, the fused matrix read back (and the angles, where the
// mode keeps them). Measured at phone rates in every mode, for the worst case
// of 512 samples of every kind per frame, and against the samples per frame.
// Every run starts from a warmed-up instance whose frame ring is full, since
// the second engine's re-integration and arena use only settle then.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "kelvor/orientation.h"
#include "phone_frames.h"

namespace {

using kvr_bench::DenseFrames;
using kvr_bench::PhoneFrames;

constexpr int kWarmUpFrames = 600;

struct Instance {
    Instance() { kelvor_SensorFusion_initialize(&handle, buffer.get(), KELVOR_SENSOR_FUSION_BUFFER_SIZE); }
    ~Instance() { kelvor_SensorFusion_finalize(&handle); }
    std::unique_ptr<uint8_t[]> buffer{new (std::align_val_t(16)) uint8_t[KELVOR_SENSOR_FUSION_BUFFER_SIZE]};
    kelvor_SensorFusion handle{nullptr};
};

// One frame: feed, calc, outputs. Returns whether calc reported a failure.
template <class Frames> bool frame(Instance &in, Frames &frames, int64_t index, uint32_t mode) {
    frames.feed(&in.handle, index);
    const kvr_Result r = kelvor_SensorFusion_calc(&in.handle);
    double m[9];
    kelvor_SensorFusion_outputRotationMatrix3x3(&in.handle, KELVOR_OUTPUT_FUSED, m);
    benchmark::DoNotOptimize(m);
    if (mode != KELVOR_MODE_DIRECT) {
        double yaw, pitch, roll;
        kelvor_SensorFusion_outputRotationAngle(&in.handle, &yaw, &pitch, &roll);
        benchmark::DoNotOptimize(yaw);
    }
    return r != KVR_OK;
}

template <class Frames> void run(benchmark::State &state, Frames &frames, uint32_t mode) {
    Instance in;
    if (in.handle.instance == nullptr) {
        state.SkipWithError("initialize failed");
        return;
    }
    kelvor_SensorFusion_setMode(&in.handle, mode);
    kelvor_SensorFusion_setAppState(&in.handle, 1);
    int64_t index = 0;
    for (; index < kWarmUpFrames; ++index) frame(in, frames, index, mode);
    int64_t failed = 0;
    for (auto _ : state) failed += frame(in, frames, index++, mode);
    state.SetItemsProcessed(state.iterations());
    // Failed steps: the arena could not hold a frame's copy of its samples.
    state.counters["failed_calcs"] =
        benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
    state.counters["arena_peak_KiB"] = in.handle.instance->env.heap.peakUsedBytes / 1024.0;
}

// Phone rates: 200/100/50/100 Hz at 60 frames/s, 0 to 4 samples per kind.
void BM_FramePhoneRates(benchmark::State &state) {
    static PhoneFrames frames;
    run(state, frames, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_FramePhoneRates)->ArgName("mode")->DenseRange(0, 4);

// 512 samples of every kind in every frame, in every mode.
void BM_FrameWorstCase(benchmark::State &state) {
    DenseFrames frames(KVR_SENSOR_BATCH_MAX);
    run(state, frames, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_FrameWorstCase)->ArgName("mode")->DenseRange(0, 4);

// Mode 0 (full fusion) with n samples of every kind per frame.
void BM_FrameSamplesPerKind(benchmark::State &state) {
    DenseFrames frames(static_cast<int>(state.range(0)));
    run(state, frames, KELVOR_MODE_FUSION);
}
BENCHMARK(BM_FrameSamplesPerKind)->ArgName("samples")->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(512);

// The steady orientation estimator on the same frames: the batches, one calc,
// the matrix. Registered beside mode 0 so that one run shows both.
struct SteadyInstance {
    SteadyInstance() { kelvor_Orientation_initialize(&handle, buffer.get(), kelvor_Orientation_getBufferSize()); }
    ~SteadyInstance() { kelvor_Orientation_finalize(&handle); }
    std::unique_ptr<uint8_t[]> buffer{new (std::align_val_t(16)) uint8_t[kelvor_Orientation_getBufferSize()]};
    kelvor_Orientation handle{nullptr};
};

template <class Frames> void runSteady(benchmark::State &state, Frames &frames) {
    SteadyInstance in;
    if (in.handle.instance == nullptr) {
        state.SkipWithError("initialize failed");
        return;
    }
    kelvor_Orientation *handle = &in.handle;
    auto set = [handle](const kelvor_SensorData *batch, int32_t n, uint32_t kind) {
        return kelvor_Orientation_setSensorData(handle, batch, n, kind);
    };
    auto frame = [&](int64_t index) {
        frames.feedWith(index, set);
        kelvor_Orientation_calc(handle);
        double m[9];
        kelvor_Orientation_outputRotationMatrix3x3(handle, m);
        benchmark::DoNotOptimize(m);
    };
    int64_t index = 0;
    for (; index < kWarmUpFrames; ++index) frame(index);
    for (auto _ : state) frame(index++);
    state.SetItemsProcessed(state.iterations());
}

void BM_SteadyFramePhoneRates(benchmark::State &state) {
    static PhoneFrames frames;
    runSteady(state, frames);
}
BENCHMARK(BM_SteadyFramePhoneRates);

void BM_SteadyFrameWorstCase(benchmark::State &state) {
    DenseFrames frames(KVR_SENSOR_BATCH_MAX);
    runSteady(state, frames);
}
BENCHMARK(BM_SteadyFrameWorstCase);

} // namespace
