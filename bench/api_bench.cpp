// Cost of one displayed frame through the public interface at phone rates
// (gyroscope 200 Hz, accelerometer 100 Hz, magnetic field 50 Hz, rotation
// vector 100 Hz, 60 frames per second): four batches, one calculation, one
// matrix output. Also the arena's high-water mark over a 10-minute recording.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "kelvor/sensor_fusion.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667;
constexpr int kTenMinutesOfFrames = 10 * 60 * 60;

struct Stream {
    uint32_t kind;
    int64_t period;
};
constexpr Stream kStreams[4] = {{KVR_SENSOR_GYROSCOPE, 5 * kMs},
                                {KVR_SENSOR_ACCELEROMETER, 10 * kMs},
                                {KVR_SENSOR_MAGNETIC_FIELD, 20 * kMs},
                                {KVR_SENSOR_ROTATION_VECTOR, 10 * kMs}};

// A hand-held wobble: slow turns about all three axes with sensor noise-like
// variation, enough to keep every correction of the engines busy.
kelvor_SensorData makeSample(uint32_t kind, int64_t t) {
    const double s = static_cast<double>(t) * 1e-9;
    const double a = 0.3 * std::sin(0.7 * s), b = 0.2 * std::sin(1.3 * s + 1.0), c = 0.4 * s;
    switch (kind) {
    case KVR_SENSOR_GYROSCOPE:
        return {t, 0.21 * std::cos(0.7 * s), 0.26 * std::cos(1.3 * s + 1.0), 0.4 + 0.01 * std::sin(37.0 * s)};
    case KVR_SENSOR_ACCELEROMETER:
        return {t, 9.81 * std::sin(b), 9.81 * std::cos(a) * std::cos(b),
                9.81 * std::sin(a) + 0.05 * std::sin(23.0 * s)};
    case KVR_SENSOR_MAGNETIC_FIELD:
        return {t, 20.0 * std::sin(c), 20.0 * std::cos(c) - 10.0 * a, -40.0 + 5.0 * b};
    default:
        return {t, std::sin(a / 2), std::sin(c / 2) * std::cos(a / 2), std::sin(b / 2)};
    }
}

// Every batch of a recording, generated before timing starts.
struct Recording {
    explicit Recording(int frames) {
        for (int f = 1; f <= frames; ++f) {
            const int64_t from = (f - 1) * kFrameNs, to = f * kFrameNs;
            for (int k = 0; k < 4; ++k) {
                const Stream &stream = kStreams[k];
                start[k].push_back(static_cast<uint32_t>(samples[k].size()));
                for (int64_t t = (from / stream.period + 1) * stream.period; t <= to; t += stream.period) {
                    samples[k].push_back(makeSample(stream.kind, t));
                }
            }
        }
        for (int k = 0; k < 4; ++k) {
            start[k].push_back(static_cast<uint32_t>(samples[k].size()));
            samples[k].push_back({}); // so that an empty last batch still has a valid pointer
        }
    }
    int frames() const { return static_cast<int>(start[0].size()) - 1; }

    std::vector<kelvor_SensorData> samples[4];
    std::vector<uint32_t> start[4]; // first sample of each frame's batch
};

const Recording &tenMinutes() {
    static const Recording recording(kTenMinutesOfFrames);
    return recording;
}

struct Instance {
    explicit Instance(uint32_t mode) : buffer(new (std::align_val_t(16)) uint8_t[KELVOR_SENSOR_FUSION_BUFFER_SIZE]) {
        if (kelvor_SensorFusion_initialize(&handle, buffer, KELVOR_SENSOR_FUSION_BUFFER_SIZE) != KVR_OK ||
            kelvor_SensorFusion_setMode(&handle, mode) != KVR_OK) {
            handle.instance = nullptr;
        }
    }
    ~Instance() {
        if (handle.instance != nullptr) {
            kelvor_SensorFusion_finalize(&handle);
        }
        ::operator delete[](buffer, std::align_val_t(16));
    }

    // One displayed frame; returns the or of the results.
    kvr_Result frame(const Recording &recording, int f, double *matrix) {
        kvr_Result result = KVR_OK;
        for (int k = 0; k < 4; ++k) {
            const uint32_t first = recording.start[k][f];
            const int32_t count = static_cast<int32_t>(recording.start[k][f + 1] - first);
            result |= kelvor_SensorFusion_setSensorData(&handle, &recording.samples[k][first], count, kStreams[k].kind);
        }
        result |= kelvor_SensorFusion_calc(&handle);
        result |= kelvor_SensorFusion_outputRotationMatrix3x3(&handle, KELVOR_OUTPUT_FUSED, matrix);
        return result;
    }

    uint8_t *buffer;
    kelvor_SensorFusion handle{nullptr};
};

// Steady state: the frames of the recording in order, a fresh instance when
// the recording runs out (rarely: 36000 frames).
void BM_Frame(benchmark::State &state) {
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    const Recording &recording = tenMinutes();
    auto instance = std::make_unique<Instance>(mode);
    double matrix[9];
    int f = 0;
    // Skip the start-up frames, which take the gravity-only path.
    for (; f < 600; ++f) {
        instance->frame(recording, f, matrix);
    }
    for (auto _ : state) {
        if (f == recording.frames()) {
            state.PauseTiming();
            instance = std::make_unique<Instance>(mode);
            f = 0;
            state.ResumeTiming();
        }
        if (instance->frame(recording, f++, matrix) != KVR_OK) {
            state.SkipWithError("a call failed");
            break;
        }
        benchmark::DoNotOptimize(matrix);
    }
    state.SetLabel(mode == KELVOR_MODE_DIRECT ? "direct mode" : "fusion mode");
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

// The whole 10-minute recording once; the counters give the arena's use.
void BM_TenMinuteRecording(benchmark::State &state) {
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    const Recording &recording = tenMinutes();
    double fixedBytes = 0, peakBytes = 0, peakBlocks = 0, arenaBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = std::make_unique<Instance>(mode);
        const kvr_Heap2 &heap = instance->handle.instance->env.heap;
        fixedBytes = heap.usedBytes;
        arenaBytes = heap.arenaSize;
        state.ResumeTiming();
        double matrix[9];
        for (int f = 0; f < recording.frames(); ++f) {
            if (instance->frame(recording, f, matrix) != KVR_OK) {
                state.SkipWithError("a call failed");
                break;
            }
        }
        peakBytes = heap.peakUsedBytes;
        peakBlocks = heap.peakBlockCount;
    }
    state.counters["arena_bytes"] = arenaBytes;
    state.counters["fixed_bytes"] = fixedBytes;
    state.counters["peak_bytes"] = peakBytes;
    state.counters["peak_blocks"] = peakBlocks;
    state.counters["frames"] = recording.frames();
}
BENCHMARK(BM_TenMinuteRecording)->Arg(0)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
