// Drives the steady estimator's interface with arbitrary call sequences:
// initialisation in good and bad buffers, settings with any values, batches
// of 0 to 512 samples and beyond with any timestamps and absurd (but
// accepted) values, reset, and runs of ordinary frames (moving, still, a
// magnet nearby) so that rest, bias learning and the magnetic reference are
// reached. Stops with a message (and so a crash for the fuzzer) when a call
// returns a code it may not, a refusal is missed or changes something, or an
// accepted call leaves an output that is not a finite rotation: the matrices
// orthonormal and the quaternion of unit length within 1e-9, the status finite.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvor/orientation.h"

namespace {

using kvr_fuzz::expect;
using kvr_fuzz::fail;
using kvr_fuzz::isFinite;
using kvr_fuzz::wrappingAdd;

// Turns the input into calls on one estimator handle and works out from its own records which
// result code each must give. runSession builds a Session, initialises it, lets step() pick one
// action at a time and finalises it. What carries over between steps is the handle, whose null
// instance means refusals are expected, the last timestamp of each sensor kind, the largest bias
// limit and the ignored count. Batches are built in gSamples, and after successful calculations
// checkOutputs() examines what the estimator reports. A failed initialisation does not end the
// session, so the refusals of an uninitialised handle are tested with the same actions.
double magnitude(double v) { return v < 0.0 ? -v : v; }

constexpr double kTolerance = 1e-9;
constexpr double kLargestAccepted = 1e100; // batches holding a larger magnitude are refused
constexpr int32_t kBufferBytes = 1 << 17;

// The extra 16 bytes let the misaligned case pass gBuffer + 8 with the full size and still stay
// inside the array.
alignas(16) uint8_t gBuffer[kBufferBytes + 16];
// Holds 600 so that the slightly oversized batches, 513 to 600, are backed by real samples.
kelvor_SensorData gSamples[600];

// Largest deviation of m m^T from the identity; huge for a non-finite m.
double orthonormalityError(const double *m) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            const double d = magnitude(dot - (i == j ? 1.0 : 0.0));
            // The negated comparison also catches NaN, which would fail a plain d > worst. NaN is
            // stored as 1e300, so smaller deviations found later cannot hide it. Rows stretched by
            // 1e-6 give a diagonal of about 1.000002 and an error of 2e-6, far over the tolerance.
            if (!(d <= worst)) worst = d == d ? d : 1e300;
        }
    }
    return worst;
}

// The ranges the header states, both ends included (and 0 where it switches
// a feature off): exactly these values are accepted.
bool settingsAllowed(const kelvor_OrientationSettings &s) {
    struct Range {
        double value, low, high;
        bool zeroIsOff;
    };
    const Range ranges[] = {
        {s.tiltTimeConstant, 0.001, 1e6, false},
        {s.accelerometerRejection, 0.1, 1e6, true},
        {s.headingTimeConstant, 0.001, 1e6, false},
        {s.headingStartTime, 0.0, 3600.0, false},
        {s.magneticNormThreshold, 0.001, 1e6, false},
        {s.magneticDipThreshold, 0.001, 1e6, false},
        {s.magneticReferenceTimeConstant, 0.001, 1e6, false},
        {s.magneticNewFieldTime, 0.001, 1e6, false},
        {s.magneticMaxRejectionTime, 0.001, 1e6, false},
        {s.restGyroscopeThreshold, 0.001, 1e6, false},
        {s.restAccelerometerThreshold, 0.001, 1e6, false},
        {s.restTime, 0.001, 1e6, false},
        {s.restBiasTimeConstant, 0.001, 1e6, false},
        {s.motionBiasTimeConstant, 0.001, 1e6, true},
        {s.biasLimit, 0.0, 1e6, false},
        {s.gyroscopeRange, 1.0, 1e300, false},
        {s.accelerometerRange, 20.0, 1e300, false},
        {s.magneticRange, 100.0, 1e300, false},
        {s.maxSampleInterval, 0.01, 10.0, false},
        {s.predictionHorizon, 0.0, 1.0, false},
    };
    bool allowed =
        (s.useMagnetometer == 0 || s.useMagnetometer == 1) && (s.magneticRejection == 0 || s.magneticRejection == 1);
    for (const Range &r : ranges) {
        // NaN fails both comparisons and so counts as not allowed. With zeroIsOff, 0 passes while
        // values between 0 and low do not: an accelerometerRejection of 0 or 0.1 is allowed, 0.05
        // is not.
        allowed = allowed && ((r.value >= r.low && r.value <= r.high) || (r.zeroIsOff && r.value == 0.0));
    }
    return allowed;
}

// The provider is held by reference and must outlive the session. The other members describe what
// the estimator should be holding, so an action that changes the estimator has to update them too.
struct Session {
    FuzzedDataProvider &in;
    kelvor_Orientation handle{nullptr};
    int64_t lastTimestamp[4] = {0, 0, 0, 0};
    double largestBiasLimit = 0.0; // since the last initialize or reset
    uint32_t ignored = 0;          // the status's count, which only grows until a reset

    bool live() const { return handle.instance != nullptr; }

    // A xorshift generator with a final multiplication. It advances the caller's state in place,
    // and a state of 0 would stay 0 for good, which is why callers set the lowest bit of their
    // seed.
    uint64_t noise(uint64_t &s) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }

    // Picks the buffer and the expected code together, before the call. Four of the sixteen
    // choices are special: null, misaligned, too small, and exactly the required size, which must
    // still succeed.
    void initialize() {
        uint8_t *buffer = gBuffer;
        int32_t size = kBufferBytes;
        kvr_Result expected = KVR_OK;
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 15)) {
        case 0:
            buffer = nullptr;
            expected = KVR_ERROR_GENERAL;
            break;
        case 1:
            // gBuffer is aligned to 16, so this address is 8 modulo 16.
            buffer = gBuffer + 8;
            expected = KVR_ERROR_GENERAL;
            break;
        case 2:
            size = in.ConsumeIntegralInRange<int32_t>(-1, kelvor_Orientation_getBufferSize() - 1);
            expected = KVR_ERROR_GENERAL;
            break;
        case 3:
            size = kelvor_Orientation_getBufferSize();
            break;
        default:
            break;
        }
        expect(kelvor_Orientation_getBufferSize() <= kBufferBytes, "buffer size grew beyond the harness's buffer");
        expect(kelvor_Orientation_initialize(nullptr, gBuffer, kBufferBytes) == KVR_ERROR_PARAM, "null handle");
        const kvr_Result r = kelvor_Orientation_initialize(&handle, buffer, size);
        expect(r == expected, "initialize", r);
        // The rest of the session predicts result codes from live(), so a failed initialisation
        // must leave the instance null.
        expect((r == KVR_OK) == live(), "handle does not follow the result", r);
        // A new instance starts from the default settings. lastTimestamp is kept, so after a
        // finalize and initialize the sample times carry on, whereas reset() puts them back to 0.
        largestBiasLimit = kelvor_Orientation_defaultSettings.biasLimit;
        ignored = 0;
    }

    void finalize() {
        // Read before the call, because finalising clears the handle. An uninitialised handle
        // gives KVR_ERROR_GENERAL here, not the KVR_ERROR_PARAM of the other calls.
        const bool wasLive = live();
        const kvr_Result r = kelvor_Orientation_finalize(&handle);
        expect(r == (wasLive ? KVR_OK : KVR_ERROR_GENERAL), "finalize", r);
        expect(!live(), "finalize kept the handle");
    }

    void reset() {
        const kvr_Result r = kelvor_Orientation_reset(&handle);
        expect(r == (live() ? KVR_OK : KVR_ERROR_PARAM), "reset", r);
        if (r == KVR_OK) {
            kelvor_OrientationSettings s;
            kelvor_Orientation_getSettings(&handle, &s);
            // Settings survive a reset, so the limit in force is read back instead of taken from
            // the defaults. Larger limits from before the reset no longer excuse a bias.
            largestBiasLimit = s.biasLimit;
            ignored = 0;
            for (int64_t &t : lastTimestamp) t = 0;
        }
    }

    // Half the draws lie between 0.001 and 30, which suits most settings. The others give raw bits
    // including NaN, zero for the off switches, negatives, tiny values, and huge ones, which can
    // satisfy a range starting as high as magneticRange's 100.
    double anyDouble() {
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 7)) {
        case 0: {
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 1:
            return 0.0;
        case 2:
            return -in.ConsumeFloatingPointInRange<double>(0.0, 1e3);
        case 3:
            return in.ConsumeFloatingPointInRange<double>(1e6, 1e300);
        case 4:
            return in.ConsumeFloatingPointInRange<double>(0.0, 1e-6);
        default:
            return in.ConsumeFloatingPointInRange<double>(1e-3, 30.0);
        }
    }

    void setSettings() {
        kelvor_OrientationSettings s;
        if (live()) {
            // Starting from the current settings keeps the untouched fields valid, so a refusal
            // comes from the few fields changed below.
            expect(kelvor_Orientation_getSettings(&handle, &s) == KVR_OK, "getSettings");
        } else {
            s = kelvor_Orientation_defaultSettings;
        }
        // A few fields changed, to anything.
        const int changes = in.ConsumeIntegralInRange<int>(1, 4);
        for (int c = 0; c < changes; ++c) {
            const int field = in.ConsumeIntegralInRange<int>(0, 21);
            // Indices 2 and 3 are the two integer switches. The double table leaves them out, so
            // later indices shift down by two: field 5 becomes entry 3, headingStartTime.
            if (field == 2 || field == 3) {
                int32_t &sw = field == 2 ? s.useMagnetometer : s.magneticRejection;
                // Seven times in eight a legal 0 or 1, otherwise any integer.
                sw = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0 ? in.ConsumeIntegral<int32_t>() : in.ConsumeBool();
                continue;
            }
            // The double fields in declaration order, the switches left out.
            double *fields[] = {&s.tiltTimeConstant,
                                &s.accelerometerRejection,
                                &s.headingTimeConstant,
                                &s.headingStartTime,
                                &s.magneticNormThreshold,
                                &s.magneticDipThreshold,
                                &s.magneticReferenceTimeConstant,
                                &s.magneticNewFieldTime,
                                &s.magneticMaxRejectionTime,
                                &s.restGyroscopeThreshold,
                                &s.restAccelerometerThreshold,
                                &s.restTime,
                                &s.restBiasTimeConstant,
                                &s.motionBiasTimeConstant,
                                &s.biasLimit,
                                &s.gyroscopeRange,
                                &s.accelerometerRange,
                                &s.magneticRange,
                                &s.maxSampleInterval,
                                &s.predictionHorizon};
            *fields[field < 2 ? field : field - 2] = anyDouble();
        }
        // A snapshot taken before the call, to show that a refusal leaves the stored settings as
        // they were.
        kelvor_OrientationSettings before;
        const bool hadSettings = live() && kelvor_Orientation_getSettings(&handle, &before) == KVR_OK;
        const bool nullSettings = in.ConsumeIntegralInRange<uint8_t>(0, 31) == 0;
        const kvr_Result r = kelvor_Orientation_setSettings(&handle, nullSettings ? nullptr : &s);
        if (!live() || nullSettings) {
            expect(r == KVR_ERROR_PARAM, "settings of an uninitialised handle, or null settings");
            return;
        }
        const bool allowed = settingsAllowed(s);
        expect(r == KVR_OK || r == KVR_ERROR_PARAM, "setSettings result", r);
        kelvor_OrientationSettings after;
        expect(kelvor_Orientation_getSettings(&handle, &after) == KVR_OK, "getSettings");
        // The two branches together demand that a call is accepted exactly when settingsAllowed()
        // says so.
        if (r == KVR_OK) {
            expect(allowed, "settings out of their ranges accepted");
            // Compares bytes, not values, so an accepted -0.0 must come back as -0.0.
            expect(std::memcmp(&after, &s, sizeof s) == 0, "settings not kept as given");
            // Only ever raised here. After a limit of 5 is lowered to 1, a bias of 3 is still
            // tolerated until the next reset or initialisation.
            if (s.biasLimit > largestBiasLimit) largestBiasLimit = s.biasLimit;
        } else {
            expect(!allowed, "settings within their ranges refused");
            expect(hadSettings && std::memcmp(&after, &before, sizeof before) == 0,
                   "refused settings changed something");
        }
    }

    void setRotation() {
        const uint8_t sel = in.ConsumeIntegral<uint8_t>();
        // Values of sel below 240 give 0 to 5 evenly, the four accepted rotations and the two just
        // past them; the remaining 16 draw any 32-bit number.
        const uint32_t v = sel < 240 ? sel % 6 : in.ConsumeIntegral<uint32_t>();
        expect(kelvor_Orientation_setRotation(&handle, v) == (live() && v <= 3 ? KVR_OK : KVR_ERROR_PARAM),
               "setRotation", v);
    }

    // A batch made from a seed, so that 512 samples cost a few input bytes.
    void setSensorData() {
        const uint8_t kindSel = in.ConsumeIntegral<uint8_t>();
        // Nearly always one of the four valid kinds; 6 selector values in 256 give an arbitrary
        // one.
        const uint32_t kind = kindSel < 250 ? kindSel % 4 : in.ConsumeIntegral<uint32_t>();
        const int32_t count = kvr_fuzz::consumeBatchCount(in);
        // 0-3 sensor-like values of a scale, 4 near the largest accepted, 5 beyond it,
        // 6 any timestamp steps, 7 any bits.
        const uint8_t style = in.ConsumeIntegralInRange<uint8_t>(0, 7);
        uint64_t seed = in.ConsumeIntegral<uint64_t>() | 1;
        // Samples are a fraction in [-1, 1) times this, so style 4 reaches but never passes the
        // accepted limit. Ordinary styles use 1 to 61.
        const double scale = style == 4 ? 1e100 : style == 5 ? 1e300 : 1.0 + in.ConsumeIntegralInRange<int>(0, 60);
        const int64_t step =
            style == 6 ? in.ConsumeIntegral<int64_t>() : in.ConsumeIntegralInRange<int64_t>(-1000000, 30000000);
        // Only kinds 0 to 3 have a slot; any other would index past the array.
        int64_t t = kind < 4 ? lastTimestamp[kind] : 0;
        bool acceptable = true;
        // Fills no more than the array holds, while the call below still gets the count as drawn.
        const int32_t n = count < 0 ? 0 : (count > 600 ? 600 : count);
        for (int32_t i = 0; i < n; ++i) {
            double v[3];
            for (double &x : v) {
                const uint64_t r = noise(seed);
                if (style == 7) {
                    std::memcpy(&x, &r, sizeof x); // NaN and infinities included
                } else {
                    // The top 53 bits less 2^52 lie in [-2^52, 2^52), which the factor 2^-52 maps
                    // to [-1, 1).
                    x = (static_cast<double>(static_cast<int64_t>(r >> 11) - (int64_t{1} << 52)) * 0x1p-52) * scale;
                }
                // NaN compares false, so a single one makes the whole batch unacceptable.
                acceptable = acceptable && magnitude(x) <= kLargestAccepted;
            }
            t = wrappingAdd(t, step);
            gSamples[i] = kelvor_SensorData{t, v[0], v[1], v[2]};
        }
        const bool nullSamples = in.ConsumeIntegralInRange<uint8_t>(0, 31) == 0;
        const kvr_Result r = kelvor_Orientation_setSensorData(&handle, nullSamples ? nullptr : gSamples, count, kind);
        // An empty batch is valid, but not with null samples.
        const bool valid = live() && !nullSamples && kind <= 3 && count >= 0 && count <= KVR_SENSOR_BATCH_MAX;
        expect(r == (valid && acceptable ? KVR_OK : KVR_ERROR_PARAM), "batch result", r);
        // Only an accepted batch moves the time on, so a refused one leaves the next batch
        // starting where this one did. Acceptance also guarantees that kind and count - 1 are
        // valid indices.
        if (r == KVR_OK && count > 0) lastTimestamp[kind] = gSamples[count - 1].timestamp;
    }

    void calc() {
        const kvr_Result r = kelvor_Orientation_calc(&handle);
        // Calculating must succeed on a live handle even when no sample has arrived yet.
        expect(r == (live() ? KVR_OK : KVR_ERROR_PARAM), "calc", r);
        if (r == KVR_OK) checkOutputs(in.ConsumeIntegral<int64_t>());
    }

    // Every output of an initialised instance is a finite rotation.
    void checkOutputs(int64_t displayTime) {
        double m[9], q[4];
        expect(kelvor_Orientation_outputRotationMatrix3x3(&handle, m) == KVR_OK, "matrix output");
        expect(orthonormalityError(m) <= kTolerance, "output matrix not a rotation");
        // Mostly shortly after the newest sample, sometimes any time.
        kelvor_OrientationStatus status;
        expect(kelvor_Orientation_getStatus(&handle, &status) == KVR_OK, "status");
        // The remainder keeps the sign of displayTime, so three times in four the moment lies
        // within 200 ms before or after the status timestamp. Otherwise it is any 64-bit value.
        const int64_t when =
            (displayTime & 3) != 0 ? wrappingAdd(status.timestamp, displayTime % 200000000) : displayTime;
        expect(kelvor_Orientation_outputPredictedRotationMatrix3x3(&handle, when, m) == KVR_OK, "predicted output");
        expect(orthonormalityError(m) <= kTolerance, "predicted matrix not a rotation");
        expect(kelvor_Orientation_outputQuaternion(&handle, q) == KVR_OK, "quaternion output");
        const double norm = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        // norm is the squared length, so the tolerance applies to the square.
        expect(isFinite(norm) && magnitude(norm - 1.0) <= kTolerance, "quaternion not of unit length");
        const double reals[] = {status.gyroscopeBias[0],      status.gyroscopeBias[1],
                                status.gyroscopeBias[2],      status.secondsSinceHeadingCorrection,
                                status.magneticReferenceNorm, status.magneticReferenceDip};
        for (double v : reals) expect(isFinite(v), "status not finite");
        for (int i = 0; i < 3; ++i) {
            // Measured against the largest limit, not the present one, so a bias learned under a
            // wider limit is not reported.
            expect(magnitude(status.gyroscopeBias[i]) <= largestBiasLimit, "bias beyond every limit set");
        }
        expect(status.magneticReferenceNorm >= 0.0, "negative reference magnitude");
        for (int32_t flag :
             {status.atRest, status.magneticDisturbance, status.accelerometerRejected, status.headingValid}) {
            expect(flag == 0 || flag == 1, "status flag neither 0 nor 1", static_cast<uint32_t>(flag));
        }
        expect(status.reserved == 0, "reserved status field set");
        // Compared with the value from the previous check; initialize() and reset() set that back
        // to 0.
        expect(status.ignoredSamples >= ignored, "ignored samples counted down", status.ignoredSamples);
        ignored = status.ignoredSamples;
    }

    void outputs() {
        if (live()) {
            checkOutputs(in.ConsumeIntegral<int64_t>());
            return;
        }
        // With no instance, the output calls must all refuse; the locals are never read.
        double m[9], q[4];
        kelvor_OrientationStatus status;
        kelvor_OrientationSettings s;
        expect(kelvor_Orientation_outputRotationMatrix3x3(&handle, m) == KVR_ERROR_PARAM, "output uninitialised");
        expect(kelvor_Orientation_outputPredictedRotationMatrix3x3(&handle, 0, m) == KVR_ERROR_PARAM,
               "predicted output uninitialised");
        expect(kelvor_Orientation_outputQuaternion(&handle, q) == KVR_ERROR_PARAM, "quaternion uninitialised");
        expect(kelvor_Orientation_getStatus(&handle, &status) == KVR_ERROR_PARAM, "status uninitialised");
        expect(kelvor_Orientation_getSettings(&handle, &s) == KVR_ERROR_PARAM, "settings uninitialised");
    }

    // The expected code does not depend on live(): a null argument gives KVR_ERROR_PARAM whether
    // or not the handle is initialised. Where the handle is the null argument, the others are
    // valid, so it alone causes the refusal.
    void nullArguments() {
        double m[9];
        kelvor_SensorData d{};
        expect(kelvor_Orientation_outputRotationMatrix3x3(&handle, nullptr) == KVR_ERROR_PARAM, "null matrix");
        expect(kelvor_Orientation_outputPredictedRotationMatrix3x3(&handle, 0, nullptr) == KVR_ERROR_PARAM,
               "null predicted matrix");
        expect(kelvor_Orientation_outputQuaternion(&handle, nullptr) == KVR_ERROR_PARAM, "null quaternion");
        expect(kelvor_Orientation_getStatus(&handle, nullptr) == KVR_ERROR_PARAM, "null status");
        expect(kelvor_Orientation_getSettings(&handle, nullptr) == KVR_ERROR_PARAM, "null settings");
        expect(kelvor_Orientation_calc(nullptr) == KVR_ERROR_PARAM, "null handle calc");
        expect(kelvor_Orientation_reset(nullptr) == KVR_ERROR_PARAM, "null handle reset");
        expect(kelvor_Orientation_setSensorData(nullptr, &d, 1, 0) == KVR_ERROR_PARAM, "null handle batch");
        expect(kelvor_Orientation_outputRotationMatrix3x3(nullptr, m) == KVR_ERROR_PARAM, "null handle output");
        expect(kelvor_Orientation_setRotation(nullptr, 0) == KVR_ERROR_PARAM, "null handle rotation");
        expect(kelvor_Orientation_finalize(nullptr) == KVR_ERROR_PARAM, "null handle finalize");
    }

    // A run of ordinary frames at phone rates (60 frames/s; 200, 100, 50 Hz):
    // turning or still, with a gyroscope bias, shaking, a magnet nearby.
    void phoneFrames() {
        const int frames = in.ConsumeIntegralInRange<int>(1, 600);
        // The coin makes the rate 0 at least half the time, which gives the estimator long still
        // runs; otherwise it is up to 4 rad/s.
        const double rate = in.ConsumeIntegralInRange<int>(0, 40) * 0.1 * (in.ConsumeBool() ? 1.0 : 0.0); // rad/s
        const double bias = in.ConsumeIntegralInRange<int>(-20, 20) * 0.005;                              // rad/s
        const double shake = in.ConsumeIntegralInRange<int>(0, 30) * 0.1;                                 // m/s^2
        const double magnet = in.ConsumeIntegralInRange<int>(0, 4) * 25.0;                                // microtesla
        // May lie beyond the last frame, in which case the magnet never appears.
        const int magnetFrom = in.ConsumeIntegralInRange<int>(0, 600);
        uint64_t seed = in.ConsumeIntegral<uint64_t>() | 1;
        // Uniform in [-0.5, 0.5), so a shake of 3 moves the acceleration by at most 1.5 either
        // way.
        auto unit = [this, &seed] { return static_cast<double>(noise(seed) >> 11) * 0x1p-53 - 0.5; };
        static const int64_t period[3] = {5000000, 10000000, 20000000};
        double heading = 0.0;
        for (int f = 0; f < frames; ++f) {
            // Fixed before the kinds are filled, because kind 0 moves lastTimestamp[0] on. From 0,
            // end is 16.67 ms and the gyroscope gives samples at 5, 10 and 15 ms.
            const int64_t end = wrappingAdd(lastTimestamp[0], 16666667);
            for (uint32_t kind = 0; kind < 3; ++kind) {
                int32_t n = 0;
                // The cap of 8 matters when earlier batches left the kinds far apart: one that
                // lags catches up over several frames, and one already past end gives nothing.
                for (int64_t t = wrappingAdd(lastTimestamp[kind], period[kind]); t <= end && n < 8;
                     t = wrappingAdd(t, period[kind]), ++n) {
                    kelvor_SensorData &d = gSamples[n];
                    d.timestamp = t;
                    switch (kind) {
                    case 0:
                        d.x = bias + 0.001 * unit();
                        d.y = -bias + rate + 0.001 * unit();
                        d.z = 0.5 * bias + 0.001 * unit();
                        // Adds the turn over one 5 ms gyroscope period; kind 0 runs first, so the
                        // magnetometer samples of a frame use the updated heading.
                        heading += rate * 0.005;
                        break;
                    case 1:
                        d.x = shake * unit();
                        d.y = 9.8 + shake * unit();
                        d.z = shake * unit();
                        break;
                    default: {
                        // The field turns with the device about its y axis (held upright).
                        const double c = 1.0 - heading * heading / 2.0, s = heading;
                        // The magnet adds a constant to x for at most 120 frames and then goes
                        // away, so both the disturbance and the recovery are exercised.
                        const double extra = f >= magnetFrom && f < magnetFrom + 120 ? magnet : 0.0;
                        d.x = 20.0 * s + extra + 0.2 * unit();
                        d.y = -40.0 + 0.2 * unit();
                        d.z = -20.0 * c + 0.2 * unit();
                        break;
                    }
                    }
                }
                // Common for the slower sensors: from time 0 the first frame ends before the 20 ms
                // magnetometer sample. It also protects the n - 1 index below.
                if (n == 0) continue;
                const kvr_Result r = kelvor_Orientation_setSensorData(&handle, gSamples, n, kind);
                expect(r == (live() ? KVR_OK : KVR_ERROR_PARAM), "ordinary batch", r);
                // Moves on even when the handle is uninitialised and the batch was refused, so the
                // generated time keeps advancing.
                lastTimestamp[kind] = gSamples[n - 1].timestamp;
            }
            const kvr_Result r = kelvor_Orientation_calc(&handle);
            expect(r == (live() ? KVR_OK : KVR_ERROR_PARAM), "ordinary calc", r);
            // Checking every sixteenth frame and the last keeps long runs cheap. The prediction is
            // asked for 25 ms past the frame's end.
            if (live() && (f % 16 == 0 || f == frames - 1)) checkOutputs(wrappingAdd(end, 25000000));
        }
    }

    void step() {
        // Five of the sixteen values run phone frames and three send arbitrary batches, since the
        // deeper estimator states need many samples to be reached.
        switch (in.ConsumeIntegralInRange<uint8_t>(0, 15)) {
        case 0:
            setSettings();
            break;
        case 1:
            setRotation();
            break;
        case 2:
        case 3:
        case 4:
            setSensorData();
            break;
        case 5:
        case 6:
            calc();
            break;
        case 7:
            outputs();
            break;
        case 8:
            nullArguments();
            break;
        case 9:
            reset();
            break;
        case 10:
            // Finalising first leaves the handle null, which initialize() relies on when it
            // compares live() with the result. It also gives a session whose first initialisation
            // was refused another chance.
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

// Defined outside the unnamed namespace because fail() in the shared header refers to this
// external name.
const char *const kvr_fuzz::kTargetName = "orientation_fuzz";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return kvr_fuzz::runSession<Session>(data, size);
}
