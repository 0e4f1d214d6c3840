/*
 * Drives the sensor fusion library over a recording and collects an orientation, and the time it
 * took, for each planned frame. runReplay configures one of two engines, the mode-based fusion or
 * the steady estimator, then per frame hands over the sample batches, lets that engine compute
 * once and reads the matrix back. A call refused during the replay becomes a ReplayError through
 * check, and the instance classes release handle and buffer while the exception unwinds.
 * checkLibrarySettings tries value settings on throwaway instances beforehand.
 */
#include "driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kelvor/orientation.h"
#include "kelvor/sensor_fusion.h"
#include "text.h"

namespace kvr_replay {

namespace {

std::string hex(kvr_Result r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(r));
    return buf;
}

// `call` is only text for the message, so it must name the function that returned `r`.
void check(kvr_Result r, const char *call) {
    if (r != KVR_OK) throw ReplayError(std::string("the library refused ") + call + ": result " + hex(r));
}

// The library's handle and work buffer, finalised on every way out.
class Instance {
public:
    Instance() {
        int32_t size = kelvor_SensorFusion_getBufferSize();
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to the next 64: 100 becomes 163 with the low six bits cleared, which is 128. The
        // library is still told the unrounded size.
        size_t bytes = (static_cast<size_t>(size) + 63) & ~static_cast<size_t>(63);
        buffer_ = static_cast<unsigned char *>(std::aligned_alloc(64, bytes));
        if (buffer_ == nullptr) throw ReplayError("out of memory for the library's work buffer");
        handle_.instance = nullptr;
        kvr_Result r = kelvor_SensorFusion_initialize(&handle_, buffer_, size);
        if (r != KVR_OK) {
            // A constructor that throws never gets its destructor run, so the buffer has to be
            // freed here before check throws.
            std::free(buffer_);
            check(r, "kelvor_SensorFusion_initialize");
        }
    }
    ~Instance() {
        // Finalise before freeing, because the handle was initialised on this buffer. The result
        // is dropped, since a destructor must not throw; finalize() is the way to see it.
        if (handle_.instance != nullptr) kelvor_SensorFusion_finalize(&handle_);
        std::free(buffer_);
    }
    // A copy would hold the same buffer pointer, and both destructors would free it.
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    kelvor_SensorFusion *handle() { return &handle_; }
    // Finalisation checks that the arena is empty again: a failure is worth reporting.
    void finalize() { check(kelvor_SensorFusion_finalize(&handle_), "kelvor_SensorFusion_finalize"); }

private:
    kelvor_SensorFusion handle_;
    unsigned char *buffer_ = nullptr;
};

// The steady estimator's handle and work buffer, finalised on every way out.
class SteadyInstance {
public:
    SteadyInstance() {
        int32_t size = kelvor_Orientation_getBufferSize();
        // Same rounding to a multiple of 64 as in Instance.
        size_t bytes = (static_cast<size_t>(size) + 63) & ~static_cast<size_t>(63);
        buffer_ = static_cast<unsigned char *>(std::aligned_alloc(64, bytes));
        if (buffer_ == nullptr) throw ReplayError("out of memory for the estimator's work buffer");
        handle_.instance = nullptr;
        kvr_Result r = kelvor_Orientation_initialize(&handle_, buffer_, size);
        if (r != KVR_OK) {
            // As in Instance, the destructor will not run after the throw below.
            std::free(buffer_);
            check(r, "kelvor_Orientation_initialize");
        }
    }
    ~SteadyInstance() {
        if (handle_.instance != nullptr) kelvor_Orientation_finalize(&handle_);
        std::free(buffer_);
    }
    SteadyInstance(const SteadyInstance &) = delete;
    SteadyInstance &operator=(const SteadyInstance &) = delete;
    kelvor_Orientation *handle() { return &handle_; }
    void finalize() { check(kelvor_Orientation_finalize(&handle_), "kelvor_Orientation_finalize"); }

private:
    kelvor_Orientation handle_;
    unsigned char *buffer_ = nullptr;
};

// Starts from the library's defaults and applies the items in order, so a field named twice ends
// with the later value and fields not named keep their default.
kelvor_OrientationSettings steadySettingsOf(const std::vector<SteadySetting> &items) {
    kelvor_OrientationSettings settings = kelvor_Orientation_defaultSettings;
    for (const SteadySetting &item : items) item.applyTo(settings);
    return settings;
}

void applySteadySettings(kelvor_Orientation *h, const ReplaySettings &s) {
    if (s.rotation > 3) throw ReplayError("--rotation must be 0 to 3");
    check(kelvor_Orientation_setRotation(h, s.rotation), "kelvor_Orientation_setRotation");
    // With nothing to change, the estimator keeps the settings it was initialised with.
    if (s.steadySettings.empty()) return;
    const kelvor_OrientationSettings settings = steadySettingsOf(s.steadySettings);
    check(kelvor_Orientation_setSettings(h, &settings), "kelvor_Orientation_setSettings");
}

// Only for modes 0 to 4: runReplay sends kSteadyMode to applySteadySettings, so the range check
// here would reject it. The ranges are checked first so that the message names the option and not
// a library call.
void applySettings(kelvor_SensorFusion *h, const ReplaySettings &s) {
    if (s.mode > 4) throw ReplayError("--mode must be 0 to 4 or steady");
    if (s.rotation > 3) throw ReplayError("--rotation must be 0 to 3");
    check(kelvor_SensorFusion_setMode(h, s.mode), "kelvor_SensorFusion_setMode");
    check(kelvor_SensorFusion_setRotation(h, s.rotation), "kelvor_SensorFusion_setRotation");
    // A negative value means the option was not given, and the library's default stays.
    if (s.offsetMode >= 0) {
        check(kelvor_SensorFusion_setOffsetMode(h, static_cast<uint32_t>(s.offsetMode)),
              "kelvor_SensorFusion_setOffsetMode");
    }
    for (uint32_t k = 0; k < kKindCount; ++k) {
        if (s.reliabilitySet[k]) {
            check(kelvor_SensorFusion_setSensorReliability(h, s.reliability[k], k),
                  "kelvor_SensorFusion_setSensorReliability");
        }
    }
    if (s.gyroOffsetSet) {
        kelvor_SensorData offset = {0, s.gyroOffset[0], s.gyroOffset[1], s.gyroOffset[2]};
        check(kelvor_SensorFusion_setOffset(h, &offset, 0), "kelvor_SensorFusion_setOffset");
    }
}

// Nearest-rank percentile with p from 0 to 1, and 0 for no values. The index is p * (n - 1)
// rounded to nearest: four values at p = 0.5 give 1.5 + 0.5 = 2, the upper of the middle two. The
// vector is taken by value because nth_element reorders it, and runReplay asks twice about the
// same times.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

} // namespace

void checkLibrarySettings(const ReplaySettings &s) {
    if (s.gyroOffsetSet) {
        // A throwaway instance takes the trial call, so nothing carries over into the replay,
        // which builds its own.
        Instance scratch;
        const kelvor_SensorData offset = {0, s.gyroOffset[0], s.gyroOffset[1], s.gyroOffset[2]};
        if (kelvor_SensorFusion_setOffset(scratch.handle(), &offset, KVR_SENSOR_GYROSCOPE) != KVR_OK) {
            throw ReplayError(formatted("--gyro-offset: the library refuses %.17g,%.17g,%.17g", s.gyroOffset[0],
                                        s.gyroOffset[1], s.gyroOffset[2]) +
                              " (kelvor/sensor_fusion.h gives the limits)");
        }
    }
    if (s.steadySettings.empty()) return;
    SteadyInstance scratch;
    // Each item on its own first, to name the culprit; then all of them together.
    for (const SteadySetting &item : s.steadySettings) {
        const kelvor_OrientationSettings one = steadySettingsOf({item});
        if (kelvor_Orientation_setSettings(scratch.handle(), &one) != KVR_OK) {
            throw ReplayError("--steady-set: the estimator refuses " + item.text +
                              " (kelvor/orientation.h gives each setting's range)");
        }
    }
    // Items that pass one by one can still be refused as a set, and then no single one can be
    // named.
    const kelvor_OrientationSettings all = steadySettingsOf(s.steadySettings);
    if (kelvor_Orientation_setSettings(scratch.handle(), &all) != KVR_OK) {
        throw ReplayError("--steady-set: the estimator refuses these settings together");
    }
}

ReplayRun runReplay(const Recording &rec, const ReplaySettings &s, const Progress &progress) {
    std::vector<FrameSpan> plan = planFrames(rec, s.fps);
    std::vector<AppStateChange> changes = s.appStates;
    // The options may list the changes in any order, but the loop below walks them once by index.
    // The stable sort keeps changes with equal times in the order given, so the last of them takes
    // effect last.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const AppStateChange &a, const AppStateChange &b) { return a.seconds < b.seconds; });

    const bool steady = s.mode == kSteadyMode;
    // Both engines are created whatever the mode, but only the chosen one is configured and fed.
    Instance inst;
    kelvor_SensorFusion *h = inst.handle();
    if (!steady) applySettings(h, s);
    SteadyInstance steadyInst;
    kelvor_Orientation *sh = steadyInst.handle();
    if (steady) applySteadySettings(sh, s);

    ReplayRun run;
    run.frames.reserve(plan.size());
    std::vector<double> micros;
    micros.reserve(plan.size());
    // Reused for each frame. planFrames throws if a frame holds more than kBatchMax samples of a
    // kind, which keeps the writes below in bounds. Entries past a frame's count may be left over
    // from earlier frames, so the count must go with the batch.
    kelvor_SensorData batch[kKindCount][kBatchMax];
    size_t nextChange = 0;
    // Lives across frames, so a frame without a timing sample repeats the previous time. Starting
    // at the first timestamp gives frames before the first gyroscope sample a defined time.
    int64_t newest = rec.firstTime();
    // The output belongs to the newest gyroscope sample: the engines carry the orientation
    // forward to it. Without a gyroscope, to the newest sample of any kind.
    const int timeKind = rec.sensor[kGyro].empty() ? -1 : kGyro;
    const int64_t t0 = rec.firstTime();
    // Spaces the progress calls to roughly 200 per replay: 3600 frames give a step of 18. The max
    // keeps the modulo below from dividing by zero on plans under 200 frames.
    const size_t step = std::max<size_t>(1, plan.size() / 200);

    for (size_t fi = 0; fi < plan.size(); ++fi) {
        const FrameSpan &f = plan[fi];
        // Convert outside the timed span: the copy into the caller's records is not library time.
        bool fresh = false;
        for (int k = 0; k < kKindCount; ++k) {
            for (size_t i = 0; i < f.count[k]; ++i) {
                const Sample &src = rec.sensor[k][f.begin[k] + i];
                batch[k][i] = kelvor_SensorData{src.t, src.v[0], src.v[1], src.v[2]};
                if (k == timeKind || timeKind < 0) newest = std::max(newest, src.t);
            }
            // estimatesOf skips frames that are not fresh.
            fresh = fresh || (f.count[k] > 0 && (k == timeKind || timeKind < 0));
            run.fed[k] += f.count[k];
        }
        // Applies every change due by the start of this frame, before its samples go in. At 60
        // frames per second a change at 0.01 s waits for frame 1, which starts at about 0.0167 s.
        // The steady estimator is not told about app states.
        while (!steady && nextChange < changes.size() &&
               static_cast<double>(f.start - t0) * 1e-9 >= changes[nextChange].seconds) {
            check(kelvor_SensorFusion_setAppState(h, changes[nextChange].state), "kelvor_SensorFusion_setAppState");
            ++nextChange;
        }

        // Zeroed, so fields that the chosen engine does not fill, such as the status or the
        // angles, read as zero or false.
        FrameOutput out{};
        out.t = newest;
        out.fresh = fresh;
        if (steady) {
            auto begin = std::chrono::steady_clock::now();
            for (uint32_t k = 0; k < kKindCount; ++k) {
                kvr_Result r = kelvor_Orientation_setSensorData(sh, batch[k], static_cast<int32_t>(f.count[k]), k);
                if (r != KVR_OK) check(r, "kelvor_Orientation_setSensorData");
            }
            // The codes are kept and checked only after the second clock reading, so that the
            // timed span stays on the library's work.
            kvr_Result rc = kelvor_Orientation_calc(sh);
            kvr_Result ro = kelvor_Orientation_outputRotationMatrix3x3(sh, out.matrix);
            auto end = std::chrono::steady_clock::now();
            check(rc, "kelvor_Orientation_calc");
            check(ro, "kelvor_Orientation_outputRotationMatrix3x3");
            kelvor_OrientationStatus st;
            // Read after the clock has stopped, so the status query does not count towards the
            // frame's time.
            check(kelvor_Orientation_getStatus(sh, &st), "kelvor_Orientation_getStatus");
            out.hasStatus = true;
            out.atRest = st.atRest != 0;
            out.magneticDisturbance = st.magneticDisturbance != 0;
            out.accelRejected = st.accelerometerRejected != 0;
            for (int i = 0; i < 3; ++i) out.bias[i] = st.gyroscopeBias[i];
            out.sinceHeading = st.secondsSinceHeadingCorrection;
            micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
            run.frames.push_back(out);
            if (progress && (fi % step == 0 || fi + 1 == plan.size())) progress(fi + 1, plan.size());
            continue;
        }
        auto begin = std::chrono::steady_clock::now();
        for (uint32_t k = 0; k < kKindCount; ++k) {
            // An empty batch where nothing arrived, so that no batch is consumed twice.
            kvr_Result r = kelvor_SensorFusion_setSensorData(h, batch[k], static_cast<int32_t>(f.count[k]), k);
            if (r != KVR_OK) check(r, "kelvor_SensorFusion_setSensorData");
        }
        kvr_Result rc = kelvor_SensorFusion_calc(h);
        kvr_Result ro = kelvor_SensorFusion_outputRotationMatrix3x3(h, 0, out.matrix);
        // Stays KVR_OK in mode 4, where no angles are requested, so the check below passes.
        kvr_Result ra = KVR_OK;
        if (s.mode <= 3)
            ra = kelvor_SensorFusion_outputRotationAngle(h, &out.angles[0], &out.angles[1], &out.angles[2]);
        auto end = std::chrono::steady_clock::now();
        check(rc, "kelvor_SensorFusion_calc");
        check(ro, "kelvor_SensorFusion_outputRotationMatrix3x3");
        check(ra, "kelvor_SensorFusion_outputRotationAngle");
        out.hasAngles = s.mode <= 3;
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        run.frames.push_back(out);
        if (progress && (fi % step == 0 || fi + 1 == plan.size())) progress(fi + 1, plan.size());
    }
    // Called explicitly on the normal path so that a failure is thrown; the destructors would
    // discard it.
    inst.finalize();
    steadyInst.finalize();
    run.medianMicros = percentile(micros, 0.5);
    run.p99Micros = percentile(micros, 0.99);
    return run;
}

} // namespace kvr_replay
