// Cost of one displayed frame in mode 0 through the public interface: the
// batches of the frame, one calculation, one matrix output.
//
//   PhoneRates:      gyroscope 200 Hz, accelerometer 100 Hz, magnetic field
//                    50 Hz, rotation vector 100 Hz, 60 frames per second, over
//                    a 30 s cycle of rest and motion (heading correction and
//                    bias learning both active).
//   SamplesPerFrame: N samples of every kind per frame (N = 1 ... 512, 5 ms
//                    apart), to show that the cost grows linearly with N.
//
// Each runs against this build ("after") and, when the environment variable
// KVR_BEFORE_LIBRARY names a copy of the shared library built before a change,
// against that copy too ("before"), in the same process and on the same
// recordings, so that the two are measured in one run.
//   KVR_BEFORE_LIBRARY=/path/libkelvor_sensor_fusion_for_viewer.so ./frame_cost_bench
// PhoneRatesProfile runs a fixed number of frames, for instruction counts:
//   valgrind --tool=callgrind ./frame_cost_bench --benchmark_filter=Profile
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "kelvor/sensor_fusion.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667;

// The calls a frame makes, from this build or from a copy loaded at run time.
struct Api {
    int32_t (*getBufferSize)();
    kvr_Result (*initialize)(kelvor_SensorFusion *, void *, int32_t);
    kvr_Result (*finalize)(kelvor_SensorFusion *);
    kvr_Result (*setMode)(kelvor_SensorFusion *, uint32_t);
    kvr_Result (*setSensorData)(kelvor_SensorFusion *, const kelvor_SensorData *, int32_t, uint32_t);
    kvr_Result (*calc)(kelvor_SensorFusion *);
    kvr_Result (*outputRotationMatrix3x3)(kelvor_SensorFusion *, uint32_t, double *);
};

const Api kThisBuild = {kelvor_SensorFusion_getBufferSize,
                        kelvor_SensorFusion_initialize,
                        kelvor_SensorFusion_finalize,
                        kelvor_SensorFusion_setMode,
                        kelvor_SensorFusion_setSensorData,
                        kelvor_SensorFusion_calc,
                        kelvor_SensorFusion_outputRotationMatrix3x3};

template <typename F> bool bind(void *library, const char *name, F *f) {
    *f = reinterpret_cast<F>(dlsym(library, name));
    return *f != nullptr;
}

// Null when KVR_BEFORE_LIBRARY is unset or does not load. RTLD_DEEPBIND keeps
// the copy's calls inside the copy.
const Api *beforeBuild() {
    static Api api;
    static const bool loaded = [] {
        const char *path = std::getenv("KVR_BEFORE_LIBRARY");
        if (path == nullptr) return false;
        void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (lib == nullptr) return false;
        return bind(lib, "kelvor_SensorFusion_getBufferSize", &api.getBufferSize) &&
               bind(lib, "kelvor_SensorFusion_initialize", &api.initialize) &&
               bind(lib, "kelvor_SensorFusion_finalize", &api.finalize) &&
               bind(lib, "kelvor_SensorFusion_setMode", &api.setMode) &&
               bind(lib, "kelvor_SensorFusion_setSensorData", &api.setSensorData) &&
               bind(lib, "kelvor_SensorFusion_calc", &api.calc) &&
               bind(lib, "kelvor_SensorFusion_outputRotationMatrix3x3", &api.outputRotationMatrix3x3);
    }();
    return loaded ? &api : nullptr;
}

// Device motion over a 30 s cycle: rest, waving, rest, a fast turn, rest.
void trueRate(double s, double w[3]) {
    s = std::fmod(s, 30.0);
    w[0] = w[1] = w[2] = 0.0;
    if (s >= 5.0 && s < 15.0) {
        w[0] = 0.8 * std::sin(1.3 * s) + 0.2 * std::sin(7.1 * s);
        w[1] = 0.6 * std::cos(0.8 * s) - 0.3 * std::sin(4.3 * s);
        w[2] = 0.4 * std::sin(0.5 * s);
    } else if (s >= 20.0 && s < 24.0) {
        w[2] = 2.5;
    }
}

// Every batch of a recording, generated before timing starts: the device's
// orientation integrated from the true rate, each sensor seeing it with a
// small deterministic disturbance and the gyroscope with a bias.
class Recording {
public:
    Recording(int frames, int64_t frameNs, const int64_t periods[4]) {
        int64_t next[4] = {0, 2 * kMs, 3 * kMs, 1 * kMs};
        int64_t now = 0;
        for (int f = 0; f < frames; ++f) {
            const int64_t end = static_cast<int64_t>(f + 1) * frameNs;
            for (int k = 0; k < 4; ++k) {
                start_[k].push_back(samples_[k].size());
                for (; next[k] <= end && samples_[k].size() - start_[k].back() < KVR_SENSOR_BATCH_MAX;
                     next[k] += periods[k]) {
                    advance(now, next[k]);
                    now = next[k];
                    samples_[k].push_back(sample(k, next[k]));
                }
            }
        }
        for (int k = 0; k < 4; ++k) {
            start_[k].push_back(samples_[k].size());
            samples_[k].push_back({}); // an empty last batch still has a valid pointer
        }
    }
    int frames() const { return static_cast<int>(start_[0].size()) - 1; }
    int32_t count(int kind, int frame) const {
        return static_cast<int32_t>(start_[kind][frame + 1] - start_[kind][frame]);
    }
    const kelvor_SensorData *batch(int kind, int frame) const { return &samples_[kind][start_[kind][frame]]; }

private:
    void advance(int64_t from, int64_t to) {
        double w[3];
        trueRate(static_cast<double>(to) * 1e-9, w);
        const double dt = static_cast<double>(to - from) * 1e-9;
        const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (n == 0.0) return;
        const double k = std::sin(0.5 * n * dt) / n, c = std::cos(0.5 * n * dt);
        const double d[4] = {w[0] * k, w[1] * k, w[2] * k, c};
        const double a[4] = {q_[0], q_[1], q_[2], q_[3]};
        q_[0] = a[3] * d[0] + a[0] * d[3] + a[1] * d[2] - a[2] * d[1];
        q_[1] = a[3] * d[1] - a[0] * d[2] + a[1] * d[3] + a[2] * d[0];
        q_[2] = a[3] * d[2] + a[0] * d[1] - a[1] * d[0] + a[2] * d[3];
        q_[3] = a[3] * d[3] - a[0] * d[0] - a[1] * d[1] - a[2] * d[2];
        const double m = std::sqrt(q_[0] * q_[0] + q_[1] * q_[1] + q_[2] * q_[2] + q_[3] * q_[3]);
        for (double &v : q_) v /= m;
    }

    // A world vector in the device's axes, R(q)^T v.
    void toDevice(const double v[3], double out[3]) const {
        const double x = q_[0], y = q_[1], z = q_[2], w = q_[3];
        const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                             2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                             2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
        for (int i = 0; i < 3; ++i) out[i] = r[i] * v[0] + r[3 + i] * v[1] + r[6 + i] * v[2];
    }

    kelvor_SensorData sample(int kind, int64_t t) const {
        static constexpr double kGravity[3] = {0.0, 0.0, 9.81};
        static constexpr double kField[3] = {0.0, 22.0, -40.0};
        const double s = static_cast<double>(t) * 1e-9;
        const double wobble = std::sin(97.0 * s + kind);
        double v[3];
        switch (kind) {
        case KVR_SENSOR_GYROSCOPE:
            trueRate(s, v);
            return {t, v[0] + 0.011 + 0.002 * wobble, v[1] - 0.006, v[2] + 0.004};
        case KVR_SENSOR_ACCELEROMETER:
            toDevice(kGravity, v);
            return {t, v[0] + 0.04 * wobble, v[1], v[2]};
        case KVR_SENSOR_MAGNETIC_FIELD:
            toDevice(kField, v);
            return {t, v[0], v[1] + 0.3 * wobble, v[2]};
        default: {
            const double sign = q_[3] < 0.0 ? -1.0 : 1.0;
            return {t, sign * q_[0], sign * q_[1], sign * q_[2]};
        }
        }
    }

    double q_[4] = {0.04, -0.03, 0.2, 0.9788};
    std::vector<kelvor_SensorData> samples_[4];
    std::vector<size_t> start_[4];
};

// An instance in mode 0 in a 16-byte-aligned work buffer.
class Instance {
public:
    explicit Instance(const Api &api) : api_(api), buffer_(static_cast<size_t>(api.getBufferSize()) + 16) { start(); }
    ~Instance() { api_.finalize(&handle_); }
    void restart() {
        api_.finalize(&handle_);
        start();
    }
    void frame(const Recording &r, int f) {
        for (uint32_t k = 0; k < 4; ++k) {
            const int32_t n = r.count(static_cast<int>(k), f);
            if (n > 0) api_.setSensorData(&handle_, r.batch(static_cast<int>(k), f), n, k);
        }
        api_.calc(&handle_);
        api_.outputRotationMatrix3x3(&handle_, KELVOR_OUTPUT_FUSED, matrix_);
        benchmark::DoNotOptimize(matrix_);
    }

private:
    void start() {
        void *aligned = buffer_.data() + (16 - reinterpret_cast<uintptr_t>(buffer_.data()) % 16) % 16;
        api_.initialize(&handle_, aligned, api_.getBufferSize());
        api_.setMode(&handle_, 0);
    }

    const Api &api_;
    std::vector<uint8_t> buffer_;
    kelvor_SensorFusion handle_{nullptr};
    double matrix_[9];
};

constexpr int64_t kPhonePeriods[4] = {5 * kMs, 10 * kMs, 20 * kMs, 10 * kMs};

const Recording &phoneRates() {
    static const Recording recording(1800, kFrameNs, kPhonePeriods); // one 30 s cycle
    return recording;
}

// Replays the recording frame after frame; at its end the instance starts
// afresh (not timed), so that every pass sees the same inputs.
void replay(benchmark::State &state, const Api *api, const Recording &r) {
    if (api == nullptr) {
        state.SkipWithError("KVR_BEFORE_LIBRARY not set or not loadable");
        return;
    }
    Instance instance(*api);
    int f = 0;
    for (auto _ : state) {
        instance.frame(r, f);
        if (++f == r.frames()) {
            state.PauseTiming();
            instance.restart();
            f = 0;
            state.ResumeTiming();
        }
    }
}

void PhoneRates(benchmark::State &state, bool before) {
    replay(state, before ? beforeBuild() : &kThisBuild, phoneRates());
}

void PhoneRatesProfile(benchmark::State &state) { replay(state, &kThisBuild, phoneRates()); }

void SamplesPerFrame(benchmark::State &state, bool before) {
    const int n = static_cast<int>(state.range(0));
    const int64_t periods[4] = {5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs};
    // 600 frames: past the ring's 256 entries, so that frame copies are reused.
    static std::map<int, std::unique_ptr<Recording>> recordings;
    std::unique_ptr<Recording> &r = recordings[n];
    if (!r) r = std::make_unique<Recording>(600, n * 5 * kMs, periods);
    replay(state, before ? beforeBuild() : &kThisBuild, *r);
    state.counters["samples"] = n;
    state.SetItemsProcessed(state.iterations() * n * 4);
}

BENCHMARK_CAPTURE(PhoneRates, before, true);
BENCHMARK_CAPTURE(PhoneRates, after, false);
BENCHMARK(PhoneRatesProfile)->Iterations(3600);
BENCHMARK_CAPTURE(SamplesPerFrame, before, true)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(SamplesPerFrame, after, false)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(512);

} // namespace
