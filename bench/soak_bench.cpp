// Soak: ten million frames (46 hours of viewing at 60 frames/s) of phone-rate
// samples through one instance, passing through every mode. Checks after
// every frame that the arena's usage stays within what the warm-up needed,
// that calc succeeds, and that the fused, tilt and rotation-vector matrices
// stay finite and orthonormal within 1e-9; reports the time per frame over
// the run in tenths (the thread's processor time, which other processes on a
// shared machine disturb far less than the wall clock), so that a growing
// cost shows. The steady estimator then
// runs the same frames through every screen rotation, with and without the
// magnetometer: calc must succeed, its quaternion stay finite and of unit
// length and its matrix orthonormal within 1e-9, and no sample be ignored.
// Exits non-zero when a check fails. --soak_frames=N shortens each run (CI
// runs a few hundred thousand); the other flags are Google Benchmark's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <time.h>

#include "kelvor/orientation.h"
#include "phone_frames.h"

namespace {

using kvr_bench::PhoneFrames;

constexpr double kOrthonormalTolerance = 1e-9;
// Frames that settle the arena: the second engine's ring of 256 frame copies
// filled several times over (one sample cycle is 600 frames).
constexpr int64_t kWarmUpFrames = 4 * kvr_bench::kCycleFrames;
constexpr int kWindows = 10;
// The modes in the order the run visits them, each for 1/16 of the run, so
// that the plan runs twice.
constexpr uint32_t kModePlan[] = {0, 2, 0, 1, 0, 3, 0, 4};

int64_t gFrames = 10000000;

struct Report {
    int64_t frames = 0;
    int64_t failedCalcs = 0;
    int64_t badMatrices = 0; // frames with a non-finite or non-orthonormal output
    double worstOrthonormality = 0.0;
    uint32_t warmUpPeakBytes = 0, warmUpPeakBlocks = 0;
    uint32_t laterPeakBytes = 0, laterPeakBlocks = 0;
    uint32_t finalUsedBytes = 0;
    kvr_Result finalize = KVR_ERROR;
    double windowNsPerFrame[kWindows] = {};
};
Report gReport;

// Largest deviation of m m^T from the identity; infinite for a non-finite m.
double orthonormalityError(const double m[9]) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            const double d = dot - (i == j ? 1.0 : 0.0);
            const double a = d < 0.0 ? -d : d;
            if (!(a <= worst)) worst = a == a ? a : 1e300;
        }
    }
    return worst;
}

// Processor time per frame by tenth of the run.
class WindowClock {
public:
    explicit WindowClock(double *windows)
        : windows_(windows), window_(gFrames / kWindows > 0 ? gFrames / kWindows : 1) {}

    // After frame f (counted from 0).
    void frameDone(int64_t f) {
        if ((f + 1) % window_ == 0 && (f + 1) / window_ <= kWindows) {
            const double now = threadNs();
            windows_[(f + 1) / window_ - 1] = (now - start_) / static_cast<double>(window_);
            start_ = now;
        }
    }

private:
    static double threadNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }

    double *windows_;
    int64_t window_;
    double start_ = threadNs();
};

void soak(Report &report) {
    std::unique_ptr<uint8_t[]> buffer(new (std::align_val_t(16)) uint8_t[KELVOR_SENSOR_FUSION_BUFFER_SIZE]);
    kelvor_SensorFusion handle{nullptr};
    if (kelvor_SensorFusion_initialize(&handle, buffer.get(), KELVOR_SENSOR_FUSION_BUFFER_SIZE) != KVR_OK) return;
    const kvr_Heap2 &heap = handle.instance->env.heap;
    static PhoneFrames frames;
    kelvor_SensorFusion_setAppState(&handle, 1);

    const int64_t block = gFrames / 16 > 600 ? gFrames / 16 : 600;
    WindowClock clock(report.windowNsPerFrame);
    for (int64_t f = 0; f < gFrames; ++f) {
        if (f % block == 0) {
            kelvor_SensorFusion_setMode(&handle, kModePlan[(f / block) % std::size(kModePlan)]);
        }
        frames.feed(&handle, f);
        report.failedCalcs += kelvor_SensorFusion_calc(&handle) != KVR_OK;
        bool bad = false;
        for (uint32_t kind : {KELVOR_OUTPUT_FUSED, KELVOR_OUTPUT_TILT, KELVOR_OUTPUT_ROTATION_VECTOR}) {
            double m[9];
            kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m);
            const double e = orthonormalityError(m);
            if (e > report.worstOrthonormality) report.worstOrthonormality = e;
            bad = bad || !(e <= kOrthonormalTolerance);
        }
        report.badMatrices += bad;
        if (f < kWarmUpFrames) {
            if (heap.usedBytes > report.warmUpPeakBytes) report.warmUpPeakBytes = heap.usedBytes;
            if (heap.blockCount > report.warmUpPeakBlocks) report.warmUpPeakBlocks = heap.blockCount;
        } else {
            if (heap.usedBytes > report.laterPeakBytes) report.laterPeakBytes = heap.usedBytes;
            if (heap.blockCount > report.laterPeakBlocks) report.laterPeakBlocks = heap.blockCount;
        }
        clock.frameDone(f);
        report.frames = f + 1;
    }
    report.finalUsedBytes = heap.usedBytes;
    report.finalize = kelvor_SensorFusion_finalize(&handle);
}

struct OrientationReport {
    int64_t frames = 0;
    int64_t failedCalls = 0;
    int64_t badOutputs = 0;           // frames with a non-finite or non-unit quaternion or a non-orthonormal matrix
    double worstQuaternionNorm = 0.0; // largest | |q|^2 - 1 |
    double worstOrthonormality = 0.0;
    uint32_t ignoredSamples = 0;
    kvr_Result finalize = KVR_ERROR;
    double windowNsPerFrame[kWindows] = {};
};
OrientationReport gOrientationReport;

// Screen rotation and magnetometer by block of the run, each for 1/16 of it.
struct OrientationPlan {
    uint32_t rotation;
    int32_t useMagnetometer;
};
constexpr OrientationPlan kOrientationPlan[] = {{1, 1}, {0, 1}, {1, 0}, {2, 1}, {1, 1}, {3, 0}, {1, 1}, {0, 0}};

void soakOrientation(OrientationReport &report) {
    const int32_t size = kelvor_Orientation_getBufferSize();
    std::unique_ptr<uint8_t[]> buffer(new (std::align_val_t(16)) uint8_t[size]);
    kelvor_Orientation handle{nullptr};
    if (kelvor_Orientation_initialize(&handle, buffer.get(), size) != KVR_OK) return;
    static PhoneFrames frames;
    kelvor_OrientationSettings settings = kelvor_Orientation_defaultSettings;

    const int64_t block = gFrames / 16 > 600 ? gFrames / 16 : 600;
    WindowClock clock(report.windowNsPerFrame);
    for (int64_t f = 0; f < gFrames; ++f) {
        if (f % block == 0) {
            const OrientationPlan &plan = kOrientationPlan[(f / block) % std::size(kOrientationPlan)];
            settings.useMagnetometer = plan.useMagnetometer;
            report.failedCalls += kelvor_Orientation_setSettings(&handle, &settings) != KVR_OK;
            report.failedCalls += kelvor_Orientation_setRotation(&handle, plan.rotation) != KVR_OK;
        }
        report.failedCalls += frames.feedWith(f, [&handle](const kelvor_SensorData *batch, int32_t n, uint32_t kind) {
            return kelvor_Orientation_setSensorData(&handle, batch, n, kind);
        }) != KVR_OK;
        report.failedCalls += kelvor_Orientation_calc(&handle) != KVR_OK;
        double q[4], m[9];
        kelvor_Orientation_outputQuaternion(&handle, q);
        kelvor_Orientation_outputRotationMatrix3x3(&handle, m);
        const double d = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] - 1.0;
        const double normError = d < 0.0 ? -d : d == d ? d : 1e300;
        const double e = orthonormalityError(m);
        if (normError > report.worstQuaternionNorm) report.worstQuaternionNorm = normError;
        if (e > report.worstOrthonormality) report.worstOrthonormality = e;
        report.badOutputs += !(normError <= kOrthonormalTolerance && e <= kOrthonormalTolerance);
        clock.frameDone(f);
        report.frames = f + 1;
    }
    kelvor_OrientationStatus status;
    kelvor_Orientation_getStatus(&handle, &status);
    report.ignoredSamples = status.ignoredSamples;
    report.finalize = kelvor_Orientation_finalize(&handle);
}

void BM_Soak(benchmark::State &state) {
    for (auto _ : state) {
        gReport = Report{};
        soak(gReport);
    }
    state.counters["frames"] = static_cast<double>(gReport.frames);
    double total = 0.0;
    for (double w : gReport.windowNsPerFrame) total += w;
    state.counters["ns_per_frame"] = total / kWindows;
    state.counters["arena_KiB"] = gReport.laterPeakBytes / 1024.0;
    state.counters["worst_orthonormality"] = gReport.worstOrthonormality;
}

void BM_SoakOrientation(benchmark::State &state) {
    for (auto _ : state) {
        gOrientationReport = OrientationReport{};
        soakOrientation(gOrientationReport);
    }
    state.counters["frames"] = static_cast<double>(gOrientationReport.frames);
    double total = 0.0;
    for (double w : gOrientationReport.windowNsPerFrame) total += w;
    state.counters["ns_per_frame"] = total / kWindows;
    state.counters["worst_unit_error"] = gOrientationReport.worstQuaternionNorm;
}

// The tenths' times per frame, and the second half's over the first's.
void printWindows(const double *windows) {
    std::printf("  processor time per frame by tenth of the run (ns):");
    for (int i = 0; i < kWindows; ++i) std::printf(" %.0f", windows[i]);
    // The plans run twice, so the halves of the run are alike.
    double first = 0.0, second = 0.0;
    for (int i = 0; i < kWindows / 2; ++i) {
        first += windows[i];
        second += windows[kWindows / 2 + i];
    }
    std::printf("\n  second half / first half: %.3f (reported, not checked: timing on a shared machine is noisy)\n",
                first > 0 ? second / first : 0.0);
}

// Prints one check with its verdict; returns whether it passed.
bool checked(bool pass, const char *what) {
    std::printf("  %-58s %s\n", what, pass ? "ok" : "FAILED");
    return pass;
}

// Checks the report; prints every figure with its verdict.
bool verdict(const Report &r) {
    bool ok = true;
    auto check = [&ok](bool pass, const char *what) { ok = checked(pass, what) && ok; };
    std::printf("soak: %lld frames\n", static_cast<long long>(r.frames));
    check(r.frames == gFrames, "every frame ran");
    std::printf("  calc failures: %lld\n", static_cast<long long>(r.failedCalcs));
    check(r.failedCalcs == 0, "calc succeeded in every frame");
    std::printf("  worst orthonormality error of outputs 0, 1, 3: %.3g\n", r.worstOrthonormality);
    check(r.badMatrices == 0, "outputs finite and orthonormal within 1e-9");
    std::printf("  arena in use: peak %u bytes in %u blocks during the warm-up, %u bytes in %u blocks after\n",
                r.warmUpPeakBytes, r.warmUpPeakBlocks, r.laterPeakBytes, r.laterPeakBlocks);
    check(r.laterPeakBytes <= r.warmUpPeakBytes && r.laterPeakBlocks <= r.warmUpPeakBlocks,
          "arena use after the warm-up within the warm-up's peak");
    check(r.finalize == KVR_OK, "finalize found the arena empty");
    printWindows(r.windowNsPerFrame);
    return ok;
}

bool verdict(const OrientationReport &r) {
    bool ok = true;
    auto check = [&ok](bool pass, const char *what) { ok = checked(pass, what) && ok; };
    std::printf("soak of the steady estimator: %lld frames\n", static_cast<long long>(r.frames));
    check(r.frames == gFrames, "every frame ran");
    std::printf("  failed calls: %lld\n", static_cast<long long>(r.failedCalls));
    check(r.failedCalls == 0, "every call succeeded");
    std::printf("  worst | |q|^2 - 1 |: %.3g, worst orthonormality error of the matrix: %.3g\n", r.worstQuaternionNorm,
                r.worstOrthonormality);
    check(r.badOutputs == 0, "unit quaternion and orthonormal matrix within 1e-9");
    std::printf("  ignored samples: %u\n", r.ignoredSamples);
    check(r.ignoredSamples == 0, "no sample ignored");
    check(r.finalize == KVR_OK, "finalize succeeded");
    printWindows(r.windowNsPerFrame);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--soak_frames=", 14) == 0) {
            gFrames = std::atoll(argv[i] + 14);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (gFrames < 1) {
        std::fprintf(stderr, "--soak_frames must be at least 1\n");
        return 2;
    }
    benchmark::RegisterBenchmark("BM_Soak", BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_SoakOrientation", BM_SoakOrientation)->Iterations(1)->Unit(benchmark::kSecond);
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool fusionOk = verdict(gReport);
    const bool orientationOk = verdict(gOrientationReport);
    return fusionOk && orientationOk ? 0 : 1;
}
