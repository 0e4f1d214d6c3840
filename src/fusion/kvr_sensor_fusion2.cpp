// Second engine: record life cycle, output, integration and the step.
#include "kelvor/kvr_sensor_fusion2.h"

#include <bit>

#include "fusion/kvr_sensor_fusion2_internal.h"
#include "kelvor/kvr_heap2.h"
#include "core/kvr_raw_double_pair.h"
#include "core/kvr_result.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"

namespace {

constexpr uint32_t kRingMask = KVR_SENSOR_FUSION2_FRAME_COUNT - 1;
constexpr int32_t kRateRecordBytes = 4 * sizeof(double);
// Frames 0 to 8 take their orientation from gravity alone: the re-integration
// needs four frames behind the corrected one, the smoothing up to ten.
constexpr int32_t kLastGravityOnlyFrame = 8;
// Frames more than 12 behind the newest never enter the smoothing.
constexpr int32_t kSmoothingEnd = 13;
constexpr double kSmoothingDecay = 0.8;

// Rest and quiet thresholds of the still test.
constexpr double kRestTurn = 1e-5;
constexpr double kStillDeviation = 1e-4;
constexpr double kQuietTurnChange = 0.001;
constexpr double kGravityWeightQuiet = 0.5;
constexpr double kGravityWeightMoving = 0.05;
// The heading correction waits until this much field strength has been summed.
constexpr double kMagneticSumThreshold = 1000.0;

// Calibration and integration accept half intervals in [0, 0.1] s.
constexpr double kMaxHalfInterval = 0.1;
constexpr double kMinRate = 1e-16;
// Step quaternions are formed this many records at a time.
constexpr int32_t kStepChunk = 32;
// A calibration average needs at least this much summed time to replace the seed.
constexpr double kMinCalibrationTime = 1e-6;
// The calibration replaces the frame bias from the eleventh step at app state 0.
constexpr int32_t kCalibrationDelay = 10;

// A maximum that, once it sees a NaN, keeps it.
void takeMaximum(double *maximum, double value) {
    if (value > *maximum || kvr_raw::isNaN(value)) *maximum = value;
}

void copyQuaternion(double *out, const double *q) { kvr_custom_memcpy(out, q, 4 * sizeof(double)); }

// Ring entry of the frame `back` steps behind frame `frameNumber`; unsigned so
// that the index stays in the ring whatever the frame number.
kvr_SensorFusion2Frame *frameBehind(kvr_SensorFusion2 *engine, int32_t frameNumber, int32_t back) {
    return &engine->frames[(static_cast<uint32_t>(frameNumber) - static_cast<uint32_t>(back)) & kRingMask];
}

void clearFrame(kvr_SensorFusion2Frame *frame, kvr_Env *heap) {
    kvr_custom_memset(frame, 0, sizeof(*frame));
    frame->heap = heap;
}

void clearRing(kvr_SensorFusion2 *engine) {
    for (auto &frame : engine->frames) clearFrame(&frame, engine->heap);
}

// A frame's step quaternions depend only on its records and the bias. Within
// one step the four newest frames are integrated up to three times with the
// same bias (turn, re-integration, bias learning, smoothing, forward
// propagation), so each frame small enough is evaluated once per bias and its
// quaternions kept for the rest of the step.
constexpr int32_t kCachedRecords = 64;
constexpr int kCachedFrames = 4;

struct CachedSteps {
    const kvr_SensorFusion2Frame *frame; // null: empty entry
    uint64_t bias[3];                    // bit patterns of the bias they were formed with
    double steps[kCachedRecords][4];
    uint8_t used[kCachedRecords];
};

struct StepCache {
    CachedSteps entries[kCachedFrames];
    int next; // entry replaced next
};

bool sameBias(const uint64_t *bits, const double *bias) {
    return bits[0] == std::bit_cast<uint64_t>(bias[0]) && bits[1] == std::bit_cast<uint64_t>(bias[1]) &&
           bits[2] == std::bit_cast<uint64_t>(bias[2]);
}

// The frame's step quaternions for `bias`, formed now unless the step already
// has them; null for a frame too large to keep.
const CachedSteps *cachedSteps(StepCache *cache, const kvr_SensorFusion2Frame *frame, const double *bias) {
    if (frame->count > kCachedRecords) return nullptr;
    for (const CachedSteps &e : cache->entries) {
        if (e.frame == frame && sameBias(e.bias, bias)) return &e;
    }
    CachedSteps &e = cache->entries[cache->next];
    cache->next = (cache->next + 1) % kCachedFrames;
    e.frame = frame;
    for (int i = 0; i < 3; ++i) e.bias[i] = std::bit_cast<uint64_t>(bias[i]);
    kvr_SensorFusion2_stepQuaternions(e.steps, e.used, frame->rates, frame->count, bias);
    return &e;
}

// kvr_SensorFusion2_integrate through the step's cache.
void integrateCached(StepCache *cache, const kvr_SensorFusion2Frame *frame, double *q, const double *bias) {
    const CachedSteps *cached = cachedSteps(cache, frame, bias);
    if (cached == nullptr) {
        kvr_SensorFusion2_integrate(frame, q, bias);
        return;
    }
    for (int32_t i = 0; i < frame->count; ++i) {
        if (cached->used[i]) kvr_rot::quaternionMult(q, q, cached->steps[i]);
    }
}

// What one step works on: the engine, the frame number and the frames it reads.
struct Step {
    kvr_SensorFusion2 *engine;
    int32_t frameNumber;                    // the frame this step stores
    kvr_SensorFusion2Frame *newest;         // its ring entry
    kvr_SensorFusion2Frame *previous;       // one frame behind
    kvr_SensorFusion2Frame *beforePrevious; // two behind
    kvr_SensorFusion2Frame *toCorrect;      // three behind: corrected by this step, then the anchor
    kvr_SensorFusion2Frame *lastAnchor;     // four behind: corrected by the previous step, where the
                                            // re-integration starts
    bool headingEnabled;                    // heading correction, not in modes 1 and 2
    bool accelerometerTrusted;              // not in mode 1
    bool biasLearning;                      // offset mode non-zero
    StepCache *cache;                       // step quaternions of the newest frames
};

struct StillTest {
    bool atRest;
    bool still;
    bool quiet;
};

Step beginStep(kvr_SensorFusion2 *engine, StepCache *cache) {
    Step s;
    s.engine = engine;
    s.cache = cache;
    for (CachedSteps &e : cache->entries) e.frame = nullptr;
    cache->next = 0;
    s.frameNumber = engine->frameCount;
    s.newest = frameBehind(engine, s.frameNumber, 0);
    s.previous = frameBehind(engine, s.frameNumber, 1);
    s.beforePrevious = frameBehind(engine, s.frameNumber, 2);
    s.toCorrect = frameBehind(engine, s.frameNumber, 3);
    s.lastAnchor = frameBehind(engine, s.frameNumber, 4);
    s.headingEnabled = engine->mode != 1 && engine->mode != 2;
    s.accelerometerTrusted = engine->mode != 1;
    s.biasLearning = engine->offsetMode != 0;
    return s;
}

// The ring entry still holds the copy of the step 256 frames ago.
void resetNewestFrame(const Step &s) {
    if (s.newest->rates != nullptr) kvr_Heap2_free(s.newest->heap, s.newest->rates);
    clearFrame(s.newest, s.engine->heap);
    s.newest->frameIndex = static_cast<uint32_t>(s.frameNumber);
}

void handleAppStateChange(const Step &s) {
    kvr_SensorFusion2 *e = s.engine;
    if (e->appStateChanged == 0 && e->lastAppState == e->appState) return;
    if (e->appState == 0) {
        e->calibrationStart = s.frameNumber;
        for (double &v : e->rateSum) v = 0.0;
        e->timeSum = 0.0;
    }
    if (e->appState == 1 && e->timeSum > kMinCalibrationTime) {
        for (int i = 0; i < 3; ++i) e->biasSeed[i] = e->rateSum[i] / e->timeSum;
    }
    e->appStateChanged = 0;
}

void inheritBias(const Step &s) {
    const double *from = s.frameNumber != 0 ? s.previous->bias : s.engine->biasSeed;
    for (int i = 0; i < 3; ++i) s.newest->bias[i] = from[i];
}

// The squared length a vector is divided by to normalise it. Shorter than
// 1e-8 it counts as of length 1: copied unchanged rather than blown up.
double normalizingSquaredLength(const double *v) {
    const double s = kvr_rot::squaredLength(v);
    return s < 1e-16 ? 1.0 : s;
}

void scaleVector(double *out, double k, const double *v) {
    const double x = v[0], y = v[1], z = v[2];
    out[0] = k * x;
    out[1] = k * y;
    out[2] = k * z;
}

// kvr_SensorFusion2_normalize of a and of b, the two square roots as one pair.
void normalizePair(double *outA, const double *a, double *outB, const double *b) {
    const kvr_raw::Pair k =
        1.0 / kvr_raw::sqrt(kvr_raw::pair(normalizingSquaredLength(a), normalizingSquaredLength(b)));
    scaleVector(outA, k[0], a);
    scaleVector(outB, k[1], b);
}

// When the arena cannot supply the copy the frame keeps no records, so that
// count and rates always describe what the frame holds.
void storeInputs(const Step &s, int32_t rateCount, const double *rates, const double *gravity,
                 const double *magneticField) {
    kvr_SensorFusion2Frame *newest = s.newest;
    void *copy = kvr_Heap2_malloc(s.engine->heap, rateCount * kRateRecordBytes);
    if (copy == nullptr) {
        newest->count = 0;
        newest->rates = nullptr;
    } else {
        newest->count = rateCount;
        newest->rates = static_cast<double *>(copy);
        if (rateCount > 0) kvr_custom_memcpy(copy, rates, static_cast<uint32_t>(rateCount * kRateRecordBytes));
    }
    for (int i = 0; i < 3; ++i) {
        newest->gravity[i] = gravity[i];
        newest->magneticField[i] = magneticField[i];
    }
    normalizePair(newest->gravityUnit, newest->gravity, newest->magneticUnit, newest->magneticField);
}

// Axis exchanges between the rotation-vector sensor's frame and the engine's.
constexpr double kSwapRows12[9] = {1, 0, 0, 0, 0, 1, 0, 1, 0};
constexpr double kSwapColumns01[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};

// The sensor's quaternion with its axes exchanged into the engine frame;
// recorded only.
void recordRotationSensor(const Step &s, int32_t rotationCount, const kelvor_SensorData *samples) {
    if (rotationCount <= 0) {
        if (s.frameNumber != 0) {
            copyQuaternion(s.newest->rotationSensor, s.previous->rotationSensor);
        } else {
            kvr_Rot3DQ_setIdentity(s.newest->rotationSensor);
        }
        return;
    }
    const kelvor_SensorData &last = samples[rotationCount - 1];
    double rest = ((1.0 - last.x * last.x) - last.y * last.y) - last.z * last.z;
    double q[4] = {last.x, last.y, last.z, rest > 0.0 ? kvr_raw::sqrt(rest) : 0.0};
    double R[9];
    kvr_rot::quaternionToMatrix(R, q);
    kvr_Rot3DR_mult(R, kSwapRows12, R);
    kvr_Rot3DR_mult(R, R, kSwapColumns01);
    kvr_Rot3D_convR2Q(s.newest->rotationSensor, R);
}

// Raw rates, no bias removed. Without summed time the frame keeps its
// inherited bias rather than a non-finite one.
void calibrateAtRest(const Step &s, int32_t rateCount, const double *rates) {
    kvr_SensorFusion2 *e = s.engine;
    if (e->appState != 0) return;
    for (int32_t i = 0; i < rateCount; ++i) {
        const double *r = rates + 4 * i;
        double h = r[3];
        if (h > kMaxHalfInterval || h < 0.0) continue;
        for (int j = 0; j < 3; ++j) e->rateSum[j] += h * r[j];
        e->timeSum += h;
    }
    if (static_cast<int64_t>(s.frameNumber) > static_cast<int64_t>(e->calibrationStart) + kCalibrationDelay &&
        e->timeSum > 0.0) {
        for (int j = 0; j < 3; ++j) s.newest->bias[j] = e->rateSum[j] / e->timeSum;
    }
}

// asin(g.z) is clamped: the library's square root can leave a unit component
// at 1.0000000000000002, and an unclamped asin would make the anchor NaN.
void orientFromGravity(const Step &s) {
    kvr_SensorFusion2Frame *newest = s.newest;
    const double *g = newest->gravityUnit;
    newest->tiltAngles[0] = 0.0;
    newest->tiltAngles[1] = kvr_raw::asin(kvr_raw::clampUnit(g[2]));
    newest->tiltAngles[2] = kvr_raw::atan2(-g[0], -g[1]);
    double M[9];
    kvr_Rot3DR_setZXY(M, newest->tiltAngles[2], newest->tiltAngles[1], newest->tiltAngles[0]);
    kvr_Rot3DR_inv(M, M);
    kvr_Rot3D_convR2Q(newest->gyroOrientation, M);
    copyQuaternion(s.engine->orientation, newest->gyroOrientation);
}

// How far the newest frame's increment is from the identity, and how that
// changed over the last three frames.
void measureTurn(const Step &s) {
    double G[4];
    kvr_Rot3DQ_setIdentity(G);
    integrateCached(s.cache, s.newest, G, s.newest->bias);
    double dw = G[3] - 1.0;
    s.newest->turn = ((dw * dw + G[0] * G[0]) + G[1] * G[1]) + G[2] * G[2];
    s.newest->turnChange = 0.5 * kvr_raw::magnitude((s.newest->turn - 2.0 * s.previous->turn) + s.beforePrevious->turn);
}

// From the last anchor (four behind) forward to the newest frame, with the
// current bias.
void reintegrate(const Step &s) {
    copyQuaternion(s.toCorrect->reintegrated, s.lastAnchor->gyroOrientation);
    integrateCached(s.cache, s.toCorrect, s.toCorrect->reintegrated, s.newest->bias);
    copyQuaternion(s.toCorrect->gyroOrientation, s.toCorrect->reintegrated);
    for (int32_t back = 2; back >= 0; --back) {
        kvr_SensorFusion2Frame *f = frameBehind(s.engine, s.frameNumber, back);
        copyQuaternion(f->gyroOrientation, frameBehind(s.engine, s.frameNumber, back + 1)->gyroOrientation);
        integrateCached(s.cache, f, f->gyroOrientation, s.newest->bias);
    }
}

double matrixDeviation(const double *A, const double *B) {
    double sum = 0.0;
    for (int j = 0; j < 9; ++j) {
        double d = A[j] - B[j];
        sum += d * d;
    }
    return sum;
}

StillTest testStill(const Step &s) {
    double reference[9];
    kvr_rot::quaternionToMatrix(reference, s.toCorrect->gyroOrientation);
    double maxTurn = 0.0;
    double maxTurnChange = 0.0;
    double maxDeviation = 0.0;
    for (int32_t back = 0; back <= 5; ++back) {
        const kvr_SensorFusion2Frame *f = frameBehind(s.engine, s.frameNumber, back);
        double R[9];
        kvr_rot::quaternionToMatrix(R, f->gyroOrientation);
        takeMaximum(&maxTurn, f->turn);
        takeMaximum(&maxTurnChange, f->turnChange);
        takeMaximum(&maxDeviation, matrixDeviation(reference, R));
    }
    s.toCorrect->maxDeviation = maxDeviation;
    StillTest t;
    t.atRest = maxTurn < kRestTurn;
    t.still = t.atRest && maxDeviation < kStillDeviation;
    t.quiet = maxTurnChange < kQuietTurnChange;
    return t;
}

// Tilt, then heading once enough magnetic field has been summed; the result
// becomes the anchor of the following steps.
void correctAndAnchor(const Step &s, const StillTest &t) {
    kvr_SensorFusion2Frame *frame = s.toCorrect;
    double gravityWeight = (t.quiet && s.accelerometerTrusted) ? kGravityWeightQuiet : kGravityWeightMoving;
    kvr_SensorFusion2_correctTilt(frame, frame->tiltCorrected, frame->reintegrated, gravityWeight);
    copyQuaternion(frame->corrected, frame->tiltCorrected);
    const double *m = s.engine->magneticSum;
    const double length = kvr_rot::length(m);
    if (s.headingEnabled && (length >= kMagneticSumThreshold || kvr_raw::isNaN(length))) {
        kvr_SensorFusion2_correctHeading(frame, m, length);
    }
    copyQuaternion(frame->gyroOrientation, frame->corrected);
}

// With the corrected frame's quaternions from its re-integration when the
// step kept them: the bias has not changed since.
void learnBias(const Step &s) {
    const CachedSteps *cached = cachedSteps(s.cache, s.toCorrect, s.newest->bias);
    if (cached == nullptr) {
        kvr_SensorFusion2_learnBias(s.newest->bias, s.toCorrect, s.lastAnchor);
    } else {
        kvr_SensorFusion2_learnBiasWithSteps(s.newest->bias, s.toCorrect, s.lastAnchor, cached->steps, cached->used);
    }
}

// The raw field, so the sum grows by the field strength per frame.
void accumulateMagnetic(const Step &s, const StillTest &t) {
    if (!t.atRest && s.engine->appState != 0) return;
    double R[9];
    double v[3];
    kvr_rot::quaternionToMatrix(R, s.toCorrect->gyroOrientation);
    kvr_rot::matrixVector(v, R, s.toCorrect->magneticField);
    for (int i = 0; i < 3; ++i) s.engine->magneticSum[i] += v[i];
}

double quaternionDistance(const double *a, const double *b, double sign) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += kvr_raw::magnitude(a[i] - sign * b[i]);
    return sum;
}

// Weighted sum of the corrected orientations of up to ten frames, each carried
// forward to the end of the frame three behind by the increments of the frames
// after it. The product is extended before the term is formed, so every term
// includes its own frame's increment.
void smooth(const Step &s) {
    kvr_SensorFusion2 *e = s.engine;
    const double *anchor = s.toCorrect->gyroOrientation;
    if (!s.headingEnabled && !s.accelerometerTrusted) {
        copyQuaternion(e->orientation, anchor);
        return;
    }
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    double carried[4]; // the increments from frame `back` to the end of the frame three behind
    kvr_Rot3DQ_setIdentity(carried);
    double weight = 1.0;
    int32_t end = s.frameNumber < kSmoothingEnd ? s.frameNumber : kSmoothingEnd;
    for (int32_t back = 3; back < end; ++back) {
        const kvr_SensorFusion2Frame *f = frameBehind(e, s.frameNumber, back);
        double increment[4];
        kvr_Rot3DQ_setIdentity(increment);
        // Only the frame three behind can have its quaternions from this step already.
        if (back == 3) {
            integrateCached(s.cache, f, increment, s.newest->bias);
        } else {
            kvr_SensorFusion2_integrate(f, increment, s.newest->bias);
        }
        kvr_rot::quaternionMult(carried, increment, carried);
        double term[4];
        kvr_rot::quaternionMult(term, f->gyroOrientation, carried);
        // q and -q are the same rotation: align each term with the anchor.
        if (back != 3 && quaternionDistance(term, anchor, 1.0) > quaternionDistance(term, anchor, -1.0)) {
            for (double &x : term) x = -x;
        }
        for (int i = 0; i < 4; ++i) sum[i] = sum[i] + weight * term[i];
        weight = kSmoothingDecay * weight;
    }
    kvr_rot::quaternionNormalize(e->orientation, sum);
}

void propagateForward(const Step &s) {
    for (int32_t back = 2; back >= 0; --back) {
        integrateCached(s.cache, frameBehind(s.engine, s.frameNumber, back), s.engine->orientation, s.newest->bias);
    }
}

// The top of the frame number's range (after 2^31 steps, over a year at 60
// frames a second) is held: from there the number steps through its last 256
// values, so that it keeps its place in the ring and never turns negative,
// which would run the start-up frames again.
constexpr int32_t kLastFrameNumber = INT32_MAX;
constexpr int32_t kLastRingStart = kLastFrameNumber - (KVR_SENSOR_FUSION2_FRAME_COUNT - 1);

void finishStep(const Step &s) {
    s.engine->lastAppState = s.engine->appState;
    s.engine->frameCount = s.frameNumber < kLastFrameNumber ? s.frameNumber + 1 : kLastRingStart;
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_construct_SensorFusion2(kvr_SensorFusion2 *fusion2, kvr_Env *env) {
    kvr_custom_memset(fusion2, 0, sizeof(*fusion2));
    fusion2->heap = env;
    clearRing(fusion2);
    kvr_construct_Rot3DOpt2(&fusion2->optimizers[0], env);
    kvr_construct_Rot3DOpt2(&fusion2->optimizers[1], env);
    return KVR_OK;
}

KVR_API kvr_Result kvr_destruct_SensorFusion2(kvr_SensorFusion2 *fusion2) {
    for (auto &frame : fusion2->frames) {
        if (frame.rates == nullptr) continue;
        // A failed free keeps the pointer, so that nothing is lost silently.
        if (kvr_result::succeeded(kvr_Heap2_free(frame.heap, frame.rates))) frame.rates = nullptr;
    }
    kvr_destruct_Rot3DOpt2(&fusion2->optimizers[0]);
    kvr_destruct_Rot3DOpt2(&fusion2->optimizers[1]);
    return KVR_OK;
}

KVR_API kvr_Result kvr_SensorFusion2_init(kvr_SensorFusion2 *fusion2) {
    kvr_destruct_SensorFusion2(fusion2);
    clearRing(fusion2);
    fusion2->frameCount = 0;
    fusion2->lastAppState = 1;
    fusion2->appState = 1;
    kvr_Rot3DOpt2_init(&fusion2->optimizers[0]);
    kvr_Rot3DOpt2_init(&fusion2->optimizers[1]);
    fusion2->optimizers[1].fixed[0] = 1;
    for (double &v : fusion2->magneticSum) v = 0.0;
    return KVR_OK;
}

KVR_API kvr_Result kvr_SensorFusion2_calc(kvr_SensorFusion2 *fusion2, int32_t rateCount, const double *rates,
                                          const double *gravity, const double *magneticField, int32_t rotationCount,
                                          const kelvor_SensorData *rotationSamples) {
    StepCache cache;
    Step s = beginStep(fusion2, &cache);
    resetNewestFrame(s);
    handleAppStateChange(s);
    inheritBias(s);
    storeInputs(s, rateCount, rates, gravity, magneticField);
    recordRotationSensor(s, rotationCount, rotationSamples);
    calibrateAtRest(s, rateCount, rates);
    if (s.frameNumber <= kLastGravityOnlyFrame) {
        orientFromGravity(s);
    } else {
        measureTurn(s);
        reintegrate(s);
        StillTest t = testStill(s);
        correctAndAnchor(s, t);
        if (t.still && s.biasLearning) learnBias(s);
        accumulateMagnetic(s, t);
        smooth(s);
        propagateForward(s);
    }
    finishStep(s);
    return KVR_OK;
}

KVR_API kvr_Result kvr_SensorFusion2_outputR(kvr_SensorFusion2 *fusion2, double *matrix) {
    double q[4];
    copyQuaternion(q, fusion2->orientation);
    kvr_rot::quaternionToMatrix(matrix, q);
    return KVR_OK;
}

kvr_Result kvr_SensorFusion2_normalize(double *out, const double *vector) {
    scaleVector(out, 1.0 / kvr_raw::sqrt(normalizingSquaredLength(vector)), vector);
    return KVR_OK;
}

} // extern "C"

// Outside the extern "C" block, so that these stay internal to this file.
namespace {

// The inputs of two records' step quaternions, lane by lane.
struct RecordPair {
    kvr_raw::Pair w0, w1, w2, h;
};

RecordPair loadPair(const double *a, const double *b, const double *bias) {
    RecordPair p;
    p.w0 = kvr_raw::pair(a[0], b[0]) - bias[0];
    p.w1 = kvr_raw::pair(a[1], b[1]) - bias[1];
    p.w2 = kvr_raw::pair(a[2], b[2]) - bias[2];
    p.h = kvr_raw::pair(a[3], b[3]);
    return p;
}

void storePair(double (*steps)[4], uint8_t *used, int lanes, const RecordPair &p, kvr_raw::Pair n, kvr_raw::Pair sine,
               kvr_raw::Pair cosine) {
    const kvr_raw::PairMask skip = (n < kMinRate) | (p.h > kMaxHalfInterval) | (p.h < 0.0);
    const kvr_raw::Pair k = sine / n;
    const kvr_raw::Pair x = -p.w0 * k;
    const kvr_raw::Pair y = -p.w1 * k;
    const kvr_raw::Pair z = -p.w2 * k;
    for (int l = 0; l < lanes; ++l) {
        used[l] = skip[l] == 0;
        steps[l][0] = x[l];
        steps[l][1] = y[l];
        steps[l][2] = z[l];
        steps[l][3] = cosine[l];
    }
}

} // namespace

extern "C" {

void kvr_SensorFusion2_stepQuaternions(double (*steps)[4], uint8_t *used, const double *rates, int32_t count,
                                       const double *bias) {
    // Four records at a time, as two pairs whose operations the processor can
    // overlap; the same operations per record as the scalar step. Missing
    // records of the last group repeat the group's first.
    for (int32_t i = 0; i < count; i += 4) {
        const double *r[4];
        for (int l = 0; l < 4; ++l) r[l] = rates + 4 * (i + l < count ? i + l : i);
        const RecordPair A = loadPair(r[0], r[1], bias);
        const RecordPair B = loadPair(r[2], r[3], bias);
        const kvr_raw::Pair sqA = (A.w0 * A.w0 + A.w1 * A.w1) + A.w2 * A.w2;
        const kvr_raw::Pair sqB = (B.w0 * B.w0 + B.w1 * B.w1) + B.w2 * B.w2;
        const kvr_raw::Quad n = kvr_raw::sqrt(kvr_raw::Quad{{sqA, sqB}});
        // h is half the interval: the step turns by n times the interval about -w / n.
        kvr_raw::Quad sine, cosine;
        kvr_raw::sinCos(kvr_raw::Quad{{n.half[0] * A.h, n.half[1] * B.h}}, &sine, &cosine);
        const int32_t left = count - i;
        storePair(steps + i, used + i, left < 2 ? left : 2, A, n.half[0], sine.half[0], cosine.half[0]);
        if (left > 2) {
            storePair(steps + i + 2, used + i + 2, left < 4 ? left - 2 : 2, B, n.half[1], sine.half[1], cosine.half[1]);
        }
    }
}

kvr_Result kvr_SensorFusion2_integrate(const kvr_SensorFusion2Frame *frame, double *q, const double *bias) {
    double steps[kStepChunk][4];
    uint8_t used[kStepChunk];
    for (int32_t first = 0; first < frame->count; first += kStepChunk) {
        int32_t n = frame->count - first < kStepChunk ? frame->count - first : kStepChunk;
        kvr_SensorFusion2_stepQuaternions(steps, used, frame->rates + 4 * first, n, bias);
        for (int32_t i = 0; i < n; ++i) {
            if (used[i]) kvr_rot::quaternionMult(q, q, steps[i]);
        }
    }
    return KVR_OK;
}

kvr_SensorFusion2Frame *kvr_SensorFusion2_frame(kvr_SensorFusion2 *fusion2, int32_t f) {
    return frameBehind(fusion2, f, 0);
}

} // extern "C"
