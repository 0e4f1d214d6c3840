// Second engine: the time of one step in the steady state, and the arena's
// high-water mark after 300 steps, by rate records per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_sensor_fusion2.h"

namespace {

// The arena an instance has beside its own record in the work buffer.
constexpr uint32_t kArenaBytes = 0x110000u - 112744u;

struct Bench {
    Bench() : memory(kArenaBytes / 16 + 2), engine(new kvr_SensorFusion2) {
        kvr_construct_Env(&env, memory.data(), kArenaBytes);
        kvr_construct_SensorFusion2(engine.get(), &env);
        kvr_SensorFusion2_init(engine.get());
        engine->offsetMode = 1;
    }
    ~Bench() {
        kvr_destruct_SensorFusion2(engine.get());
        kvr_destruct_Env(&env);
    }
    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::vector<Chunk> memory;
    kvr_Env env{};
    std::unique_ptr<kvr_SensorFusion2> engine;
};

// At rest with a small gyroscope offset (the still test passes and the bias
// learning runs), or turning at 0.5 rad/s about the vertical (it does not).
std::vector<double> rateRecords(int count, bool turning) {
    std::vector<double> r;
    for (int i = 0; i < count; ++i) {
        double wobble = 1e-4 * static_cast<double>(i % 3);
        r.insert(r.end(), {0.004 + wobble, (turning ? 0.5 : -0.003), 0.005, 0.0025});
    }
    return r;
}

const double kGravity[3] = {0.5, -9.7, 0.3};
const double kMagnetic[3] = {0.0, -30.0, 20.0};

void step(Bench &b, const std::vector<double> &rates) {
    kvr_SensorFusion2_calc(b.engine.get(), static_cast<int32_t>(rates.size() / 4), rates.data(), kGravity, kMagnetic, 0,
                           nullptr);
}

void BM_SensorFusion2Step(benchmark::State &state) {
    const int records = static_cast<int>(state.range(0));
    const bool turning = state.range(1) != 0;
    Bench b;
    const auto rates = rateRecords(records, turning);
    // Past the gravity-only frames and the short smoothing sums, and with the
    // magnetic reference built up so that both corrections run.
    for (int i = 0; i < 300; ++i) step(b, rates);
    for (auto _ : state) {
        step(b, rates);
        benchmark::DoNotOptimize(b.engine->orientation);
    }
    state.SetLabel(turning ? "turning" : "at rest, bias learning");
}
BENCHMARK(BM_SensorFusion2Step)->ArgsProduct({{4, 64}, {0, 1}})->ArgNames({"records", "turning"});

void BM_SensorFusion2ArenaPeakAfter300Steps(benchmark::State &state) {
    const int records = static_cast<int>(state.range(0));
    const auto rates = rateRecords(records, false);
    uint32_t peak = 0;
    for (auto _ : state) {
        Bench b;
        for (int i = 0; i < 300; ++i) step(b, rates);
        peak = b.env.heap.peakUsedBytes;
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["arena_bytes"] = static_cast<double>(kArenaBytes);
}
BENCHMARK(BM_SensorFusion2ArenaPeakAfter300Steps)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->ArgName("records")
    ->Unit(benchmark::kMillisecond);

} // namespace
