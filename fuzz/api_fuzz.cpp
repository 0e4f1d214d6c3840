// Drives the public interface with arbitrary call sequences and arguments:
// every setter with in-range and out-of-range values, batches of 0 to 512
// samples and beyond, arbitrary doubles and timestamps, re-initialisation in
// smaller buffers. Stops with a message (and so a crash for the fuzzer) when a
// refusal is missed, an output matrix turns non-finite although every
// accepted value and timestamp step was of a moderate size, or finalisation
// finds the arena not empty.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvor/sensor_fusion.h"

namespace {

using kvr_fuzz::expect;
using kvr_fuzz::fail;
using kvr_fuzz::isFinite;
using kvr_fuzz::wrappingAdd;

// The library refuses a sample or offset value beyond this magnitude (and NaN):
// 1e4 rad/s for the gyroscope, 1e100 for the other kinds.
bool isAccepted(double v, uint32_t kind) {
    const double limit = kind == 0 ? 1e4 : 1e100;
    return v >= -limit && v <= limit;
}

// Beyond these a value is no sensor's, and the defined arithmetic gives up:
// rotation angles beyond about 1e9 rad (a huge rate over a huge interval)
// leave the library's sine and cosine inaccurate, so that the unnormalised
// direct-mode rotation grows without bound. Outputs are then only required
// not to crash.
constexpr double kModerate = 1e6;                         // sensor values and offsets
constexpr int64_t kModerateStep = 86400ll * 1000000000ll; // a day, between timestamps

alignas(16) uint8_t gBuffer[KELVOR_SENSOR_FUSION_BUFFER_SIZE];
kelvor_SensorData gSamples[600];

struct Session {
    FuzzedDataProvider &in;
    kelvor_SensorFusion handle{nullptr};
    uint32_t mode = KELVOR_MODE_DIRECT;
    bool moderate = true; // every accepted value and step moderate so far
    int64_t lastTimestamp[4] = {0, 0, 0, 0};

    // Mostly values near the valid range, sometimes any 32-bit value.
    uint32_t pick(uint32_t last) {
        const uint8_t sel = in.ConsumeIntegral<uint8_t>();
        return sel < 240 ? sel % (last + 2) : in.ConsumeIntegral<uint32_t>();
    }

    void initialize() {
        int32_t size = KELVOR_SENSOR_FUSION_BUFFER_SIZE;
        if (in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0) {
            size = in.ConsumeIntegralInRange<int32_t>(KELVOR_INSTANCE_SIZE - 16, KELVOR_SENSOR_FUSION_BUFFER_SIZE);
        }
        const kvr_Result r = kelvor_SensorFusion_initialize(&handle, gBuffer, size);
        if (size < KELVOR_INSTANCE_SIZE) {
            expect(r == KVR_ERROR_GENERAL && handle.instance == nullptr, "short buffer accepted", size);
        } else if (size == KELVOR_SENSOR_FUSION_BUFFER_SIZE) {
            expect(r == KVR_OK, "initialize failed", r);
        }
        expect((r == KVR_OK) == (handle.instance != nullptr), "handle does not follow the result", r);
        mode = KELVOR_MODE_DIRECT;
        moderate = true;
    }

    void finalize() {
        if (handle.instance == nullptr) {
            expect(kelvor_SensorFusion_finalize(&handle) == KVR_ERROR_GENERAL, "finalize of nothing");
            return;
        }
        kelvor_SensorFusion staleCopy = handle;
        const kvr_Result r = kelvor_SensorFusion_finalize(&handle);
        expect(r == KVR_OK, "finalize found the arena not empty", r);
        expect(handle.instance == nullptr, "finalize kept the handle");
        expect(kelvor_SensorFusion_calc(&staleCopy) == KVR_ERROR_PARAM, "calc through a stale copy");
        expect(kelvor_SensorFusion_finalize(&staleCopy) == KVR_ERROR_GENERAL, "finalize through a stale copy");
    }

    // A batch made from a seed, so that 512 samples cost a few input bytes.
    int32_t makeBatch(int32_t count, uint32_t kind, bool &accepted, bool &moderateBatch) {
        const uint8_t style = in.ConsumeIntegralInRange<uint8_t>(0, 7);
        uint64_t s = in.ConsumeIntegral<uint64_t>() | 1;
        // 0-4 sensor-like values, 5 huge finite values (up to the accepted limit,
        // or beyond it), 6 any timestamp step, 7 any bits.
        const double scale = style == 5 ? ((s & 2) != 0 ? 1e300 : 1e100) : 1.0 + in.ConsumeIntegralInRange<int>(0, 60);
        int64_t t = lastTimestamp[kind % 4];
        const int64_t step =
            style == 6 ? in.ConsumeIntegral<int64_t>() : in.ConsumeIntegralInRange<int64_t>(-1000000, 30000000);
        accepted = true;
        moderateBatch = true;
        const int32_t n = count < 0 ? 0 : (count > 600 ? 600 : count);
        for (int32_t i = 0; i < n; ++i) {
            auto next = [&s] {
                s ^= s >> 12;
                s ^= s << 25;
                s ^= s >> 27;
                return s * 0x2545F4914F6CDD1Dull;
            };
            double v[3];
            for (double &x : v) {
                const uint64_t r = next();
                if (style == 7) {
                    std::memcpy(&x, &r, sizeof x); // any bit pattern, NaN and infinities included
                } else {
                    x = (static_cast<double>(static_cast<int64_t>(r >> 11) - (int64_t{1} << 52)) * 0x1p-52) * scale;
                }
                accepted = accepted && isAccepted(x, kind);
                moderateBatch = moderateBatch && isFinite(x) && x <= kModerate && x >= -kModerate;
            }
            t = static_cast<int64_t>(static_cast<uint64_t>(t) + static_cast<uint64_t>(step));
            if (step > kModerateStep || step < -kModerateStep) moderateBatch = false;
            gSamples[i] = kelvor_SensorData{t, v[0], v[1], v[2]};
        }
        return n;
    }

    void setSensorData() {
        const uint32_t kind = pick(3);
        const int32_t count = kvr_fuzz::consumeBatchCount(in);
        bool accepted, moderateBatch;
        makeBatch(count, kind, accepted, moderateBatch);
        const kvr_Result r = kelvor_SensorFusion_setSensorData(&handle, gSamples, count, kind);
        if (handle.instance == nullptr) {
            expect(r == KVR_ERROR_PARAM, "uninitialised handle accepted");
            return;
        }
        const bool valid = kind <= 3 && count >= 0 && count <= KVR_SENSOR_BATCH_MAX;
        if (!valid) {
            expect(r == KVR_ERROR_PARAM, "batch out of range accepted", static_cast<uint64_t>(count));
            return;
        }
        expect(r == (accepted ? KVR_OK : KVR_ERROR_PARAM), "batch result", r);
        if (r == KVR_OK) {
            moderate = moderate && moderateBatch;
            if (count > 0) lastTimestamp[kind] = gSamples[count - 1].timestamp;
        }
    }

    void setOffset() {
        const uint32_t kind = pick(3);
        kelvor_SensorData record{in.ConsumeIntegral<int64_t>(), 0, 0, 0};
        const bool raw = in.ConsumeBool();
        for (double *x : {&record.x, &record.y, &record.z}) {
            if (raw) {
                const uint64_t bits = in.ConsumeIntegral<uint64_t>();
                std::memcpy(x, &bits, sizeof *x);
            } else {
                *x = in.ConsumeIntegralInRange<int32_t>(-100000, 100000) * 1e-5;
            }
        }
        const bool accepted = isAccepted(record.x, kind) && isAccepted(record.y, kind) && isAccepted(record.z, kind);
        const kvr_Result r = kelvor_SensorFusion_setOffset(&handle, &record, kind);
        if (handle.instance == nullptr || kind > 3 || !accepted) {
            expect(r == KVR_ERROR_PARAM, "offset refusal", r);
            return;
        }
        expect(r == KVR_OK, "offset", r);
        for (double x : {record.x, record.y, record.z}) moderate = moderate && x <= kModerate && x >= -kModerate;
    }

    void outputs() {
        const uint32_t kind = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0 ? in.ConsumeIntegral<uint32_t>() : pick(3);
        double m[9];
        const kvr_Result r = kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m);
        if (handle.instance == nullptr) {
            expect(r == KVR_ERROR_PARAM, "output of an uninitialised handle");
            return;
        }
        expect(r == KVR_OK, "matrix output", r);
        if (moderate) {
            for (double x : m) expect(isFinite(x), "non-finite output matrix from moderate inputs", kind);
        }
        double q[4];
        expect(kelvor_SensorFusion_outputDeviceQuaternion(&handle, q) == KVR_OK, "quaternion output");
        if (moderate) {
            for (double x : q) expect(isFinite(x), "non-finite quaternion from moderate inputs");
        }
        double yaw, pitch, roll;
        const kvr_Result a = kelvor_SensorFusion_outputRotationAngle(&handle, &yaw, &pitch, &roll);
        expect(a == (mode == KELVOR_MODE_DIRECT ? KVR_ERROR_STATE : KVR_OK), "angle output", a);
    }

    void nullArguments() {
        double m[9], a;
        kelvor_SensorData d{};
        expect(kelvor_SensorFusion_setSensorData(&handle, nullptr, 1, 0) == KVR_ERROR_PARAM, "null samples");
        expect(kelvor_SensorFusion_setOffset(&handle, nullptr, 0) == KVR_ERROR_PARAM, "null offset");
        expect(kelvor_SensorFusion_outputRotationMatrix3x3(&handle, 0, nullptr) == KVR_ERROR_PARAM, "null matrix");
        expect(kelvor_SensorFusion_outputRotationAngle(&handle, &a, nullptr, &a) == KVR_ERROR_PARAM, "null angle");
        expect(kelvor_SensorFusion_calc(nullptr) == KVR_ERROR_PARAM, "null handle calc");
        expect(kelvor_SensorFusion_setSensorData(nullptr, &d, 1, 0) == KVR_ERROR_PARAM, "null handle batch");
        expect(kelvor_SensorFusion_outputRotationMatrix3x3(nullptr, 0, m) == KVR_ERROR_PARAM, "null handle output");
        expect(kelvor_SensorFusion_finalize(nullptr) == KVR_ERROR_PARAM, "null handle finalize");
    }

    // A run of ordinary frames (phone rates, a device held still or turning),
    // so that short inputs reach the engines' later steps: the second engine
    // takes nine steps to start, and its ring reuses entries after 256.
    void phoneFrames() {
        const int frames = in.ConsumeIntegralInRange<int>(1, 300);
        const double rate = in.ConsumeIntegralInRange<int>(0, 40) * 0.1; // rad/s
        uint64_t s = in.ConsumeIntegral<uint64_t>() | 1;
        auto noise = [&s] {
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            return (static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53) - 0.5;
        };
        static const int64_t period[4] = {5000000, 10000000, 20000000, 10000000};
        for (int f = 0; f < frames; ++f) {
            const int64_t end = wrappingAdd(lastTimestamp[0], 16666667);
            for (uint32_t kind = 0; kind < 4; ++kind) {
                int32_t n = 0;
                // Wrapping as the library's own intervals do (the timestamps
                // may have been left near the end of their range).
                for (int64_t t = wrappingAdd(lastTimestamp[kind], period[kind]); t <= end && n < 8;
                     t = wrappingAdd(t, period[kind]), ++n) {
                    kelvor_SensorData &d = gSamples[n];
                    d.timestamp = t;
                    switch (kind) {
                    case 0:
                        d.x = rate * (0.6 + noise());
                        d.y = rate * noise();
                        d.z = 0.01 * noise();
                        break;
                    case 1:
                        d.x = 0.2 * noise();
                        d.y = 9.8 + 0.2 * noise();
                        d.z = 0.2 * noise();
                        break;
                    case 2:
                        d.x = 20.0 + noise();
                        d.y = noise();
                        d.z = -40.0 + noise();
                        break;
                    default:
                        d.x = 0.1 + 0.01 * noise();
                        d.y = 0.2 + 0.01 * noise();
                        d.z = 0.3 * noise();
                        break;
                    }
                }
                if (n == 0) continue;
                const kvr_Result r = kelvor_SensorFusion_setSensorData(&handle, gSamples, n, kind);
                expect(r == (handle.instance != nullptr ? KVR_OK : KVR_ERROR_PARAM), "ordinary batch", r);
                lastTimestamp[kind] = gSamples[n - 1].timestamp;
            }
            kelvor_SensorFusion_calc(&handle);
            if (handle.instance != nullptr && moderate) {
                double m[9];
                kelvor_SensorFusion_outputRotationMatrix3x3(&handle, KELVOR_OUTPUT_FUSED, m);
                for (double x : m) expect(isFinite(x), "non-finite output matrix from ordinary frames", f);
            }
        }
    }

    void step() {
        const bool live = handle.instance != nullptr;
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 17)) {
        case 0: {
            const uint32_t v = pick(4);
            const kvr_Result r = kelvor_SensorFusion_setMode(&handle, v);
            if (live && v <= 4) {
                expect(r == KVR_OK, "setMode", v);
                mode = v;
            } else {
                expect(r == KVR_ERROR_PARAM, "setMode refusal", v);
            }
            break;
        }
        case 1: {
            const uint32_t v = pick(1);
            expect(kelvor_SensorFusion_setAppState(&handle, v) == (live && v <= 1 ? KVR_OK : KVR_ERROR_PARAM),
                   "setAppState", v);
            break;
        }
        case 2: {
            const uint32_t v = pick(3);
            expect(kelvor_SensorFusion_setRotation(&handle, v) == (live && v <= 3 ? KVR_OK : KVR_ERROR_PARAM),
                   "setRotation", v);
            break;
        }
        case 3: {
            // Any weight is accepted; the blend divides by sums of them, so
            // the angles may then be anything; the matrices come from the
            // second engine and must not care.
            const uint32_t kind = pick(3);
            const int32_t value =
                in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(-4, 128);
            expect(kelvor_SensorFusion_setSensorReliability(&handle, value, kind) ==
                       (live && kind <= 3 ? KVR_OK : KVR_ERROR_PARAM),
                   "setSensorReliability", kind);
            break;
        }
        case 4: {
            const uint32_t v = pick(1);
            expect(kelvor_SensorFusion_setOffsetMode(&handle, v) == (live && v <= 1 ? KVR_OK : KVR_ERROR_PARAM),
                   "setOffsetMode", v);
            break;
        }
        case 5:
            setOffset();
            break;
        case 6:
        case 7:
        case 8:
            setSensorData();
            break;
        case 9:
        case 10:
        case 11: {
            const kvr_Result r = kelvor_SensorFusion_calc(&handle);
            if (!live) expect(r == KVR_ERROR_PARAM, "calc of an uninitialised handle");
            if (live && mode == KELVOR_MODE_DIRECT) expect(r == KVR_OK, "direct step", r);
            break;
        }
        case 12:
        case 13:
            outputs();
            break;
        case 14:
            nullArguments();
            break;
        case 15:
            finalize();
            initialize();
            break;
        default:
            phoneFrames();
            break;
        }
    }
};

} // namespace

const char *const kvr_fuzz::kTargetName = "api_fuzz";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return kvr_fuzz::runSession<Session>(data, size);
}
