// The library's time per displayed frame, as the replay tool drives it: one batch per
// sensor kind, one calculation, the matrix output (and the angles in the fusion
// modes), on a simulated 60 s panorama at 60 frames per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "frames.h"
#include "kelvor/sensor_fusion.h"
#include "simulator.h"

namespace {

using namespace kvr_replay;

struct Batches {
    std::vector<kelvor_SensorData> samples[kKindCount];
    int32_t count[kKindCount];
};

// The recording cut into frames once, outside the timed loop.
const std::vector<Batches> &frames() {
    static const std::vector<Batches> all = [] {
        Recording rec = simulate(SimulatorOptions{});
        std::vector<Batches> out;
        for (const FrameSpan &f : planFrames(rec, 60.0)) {
            Batches b;
            for (int k = 0; k < kKindCount; ++k) {
                b.count[k] = static_cast<int32_t>(f.count[k]);
                for (size_t i = 0; i < f.count[k]; ++i) {
                    const Sample &s = rec.sensor[k][f.begin[k] + i];
                    b.samples[k].push_back(kelvor_SensorData{s.t, s.v[0], s.v[1], s.v[2]});
                }
            }
            out.push_back(std::move(b));
        }
        return out;
    }();
    return all;
}

void start(kelvor_SensorFusion &h, void *buffer, uint32_t mode) {
    kelvor_SensorFusion_initialize(&h, buffer, kelvor_SensorFusion_getBufferSize());
    kelvor_SensorFusion_setMode(&h, mode);
}

void BM_ReplayFrame(benchmark::State &state) {
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    const std::vector<Batches> &all = frames();
    void *buffer = std::aligned_alloc(64, static_cast<size_t>(kelvor_SensorFusion_getBufferSize()));
    kelvor_SensorFusion h{};
    start(h, buffer, mode);
    size_t next = 0;
    double m[9], yaw, pitch, roll;
    kelvor_SensorData empty{0, 0, 0, 0};
    for (auto _ : state) {
        if (next == all.size()) {
            // Start the recording over on a fresh instance; the restart is not frame time.
            state.PauseTiming();
            kelvor_SensorFusion_finalize(&h);
            start(h, buffer, mode);
            next = 0;
            state.ResumeTiming();
        }
        const Batches &b = all[next++];
        for (uint32_t k = 0; k < kKindCount; ++k) {
            const kelvor_SensorData *p = b.count[k] > 0 ? b.samples[k].data() : &empty;
            kelvor_SensorFusion_setSensorData(&h, p, b.count[k], k);
        }
        kelvor_SensorFusion_calc(&h);
        kelvor_SensorFusion_outputRotationMatrix3x3(&h, 0, m);
        if (mode <= 3) kelvor_SensorFusion_outputRotationAngle(&h, &yaw, &pitch, &roll);
        benchmark::DoNotOptimize(m);
    }
    kelvor_SensorFusion_finalize(&h);
    std::free(buffer);
}

} // namespace

BENCHMARK(BM_ReplayFrame)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(4);
