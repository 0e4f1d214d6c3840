// One whole fusion step (kvr_SensorFusion_calc, the second engine included)
// for a device turning slowly, at a typical batch size and at the largest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_sensor_fusion.h"

namespace {

struct alignas(16) Chunk {
    unsigned char bytes[16];
};

class Rig {
public:
    explicit Rig(int samplesPerKind)
        // 256 frames of up to 512 rate records each live at once in the arena.
        : memory_((8u << 20) / 16), n_(samplesPerKind), batch_(samplesPerKind) {
        kvr_construct_Env(&env_, memory_.data(), (uint32_t)(memory_.size() * 16));
        engine_ = new kvr_SensorFusion();
        kvr_construct_SensorFusion(engine_, &env_);
        kvr_SensorFusion_init(engine_);
    }
    ~Rig() {
        kvr_destruct_SensorFusion(engine_);
        delete engine_;
    }

    // Hands in one frame's batches: a turn of 0.5 rad/s about the vertical,
    // with a little tilt noise so the blend and the bias estimation work.
    void feed() {
        const int64_t frame = 16666667;
        for (int kind = 0; kind < 4; ++kind) {
            for (int i = 0; i < n_; ++i) {
                const int64_t t = time_ + (frame * (i + 1)) / n_;
                const double th = 0.5 * (double)t * 1e-9;
                const double wobble = 0.01 * std::sin(0.37 * (double)i + (double)step_);
                kelvor_SensorData &s = batch_[i];
                s.timestamp = t;
                switch (kind) {
                case 0:
                    s.x = 0.5;
                    s.y = wobble;
                    s.z = 0.002;
                    break;
                case 1:
                    s.x = 9.8;
                    s.y = wobble;
                    s.z = 0.1;
                    break;
                case 2:
                    s.x = -30.0;
                    s.y = 20.0 * std::cos(th);
                    s.z = -20.0 * std::sin(th);
                    break;
                default:
                    s.x = 0.0;
                    s.y = std::sin(th * 0.5);
                    s.z = 0.0;
                    break;
                }
            }
            kvr_SensorFusion_setSensorData(engine_, batch_.data(), n_, kind);
        }
        time_ += frame;
        ++step_;
    }
    void calc() { benchmark::DoNotOptimize(kvr_SensorFusion_calc(engine_)); }
    kvr_SensorFusion *engine() { return engine_; }

private:
    std::vector<Chunk> memory_;
    kvr_Env env_{};
    kvr_SensorFusion *engine_ = nullptr;
    int n_;
    std::vector<kelvor_SensorData> batch_;
    int64_t time_ = 0;
    int step_ = 0;
};

// Only the step is timed; handing in the batches is not.
void BM_SensorFusionCalc(benchmark::State &state) {
    Rig rig((int)state.range(0));
    // Past the second engine's gravity-only start and its ring's first fill.
    for (int i = 0; i < 300; ++i) {
        rig.feed();
        rig.calc();
    }
    for (auto _ : state) {
        rig.feed();
        const auto start = std::chrono::steady_clock::now();
        rig.calc();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.counters["samples_per_kind"] = (double)state.range(0);
    double yaw, pitch, roll;
    kvr_SensorFusion_outputRotationAngle(rig.engine(), &yaw, &pitch, &roll);
    benchmark::DoNotOptimize(yaw);
}

BENCHMARK(BM_SensorFusionCalc)->Arg(3)->Arg(4)->Arg(512)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
