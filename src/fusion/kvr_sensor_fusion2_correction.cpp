// Second engine: tilt and heading corrections of the frame three behind the
// newest, each a weighted least-squares solve of a local optimiser.
#include "fusion/kvr_sensor_fusion2_internal.h"
#include "kelvor/kvr_rot3d.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_rot3dopt2.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

constexpr double kTiltDamping = 0.001;
// A frame that hardly turned moves the heading by a small step only.
constexpr double kStillTurn = 1e-4;
constexpr double kMagneticWeightStill = 0.01;
constexpr double kMagneticWeightTurning = 1.0;
// The vertical axis is held ten times more firmly than the horizontal ones.
constexpr double kVerticalWeight = 10.0;
constexpr double kAxisWeight = 1.0;

constexpr double kReferenceX[3] = {1.0, 0.0, 0.0};
constexpr double kReferenceUp[3] = {0.0, 1.0, 0.0};
constexpr double kReferenceDown[3] = {0.0, -1.0, 0.0};
constexpr double kReferenceZ[3] = {0.0, 0.0, 1.0};

// An all-zero direction (from a sensor that delivered exact zeros) would make
// the optimiser divide by a zero length and poison the anchor for good.
bool isZero(const double *v) { return kvr_rot::squaredLength(v) == 0.0; }

void column(double *out, const double *M, int j) {
    out[0] = M[j];
    out[1] = M[3 + j];
    out[2] = M[6 + j];
}

// The transposed matrix of q: it maps reference vectors into the device.
void deviceMatrix(double *M, const double *q) {
    kvr_rot::quaternionToMatrix(M, q);
    kvr_Rot3DR_inv(M, M);
}

void startOptimizer(kvr_Rot3DOpt2 *opt, kvr_Env *heap, uint32_t type) {
    kvr_construct_Rot3DOpt2(opt, heap);
    kvr_Rot3DOpt2_init(opt);
    opt->type = type;
}

// Solves and turns the solved device matrix back into an orientation.
void solveInto(double *out, kvr_Rot3DOpt2 *opt) {
    double M[9];
    kvr_Rot3DOpt2_calc(opt);
    kvr_Rot3DOpt2_outputR(opt, M);
    kvr_destruct_Rot3DOpt2(opt);
    kvr_Rot3DR_inv(M, M);
    kvr_Rot3D_convR2Q(out, M);
}

// A correction's observations, added together once they are all known.
struct Observations {
    const double *from[4];
    const double *to[4];
    double weight[4];
    int32_t count = 0;
    void add(const double *f, const double *t, double w) {
        from[count] = f;
        to[count] = t;
        weight[count] = w;
        ++count;
    }
};

} // namespace

extern "C" {

kvr_Result kvr_SensorFusion2_correctTilt(const kvr_SensorFusion2Frame *frame, double *out, const double *q,
                                         double gravityWeight) {
    double R[9];
    deviceMatrix(R, q);
    kvr_Rot3DOpt2 opt;
    startOptimizer(&opt, frame->heap, KVR_ROT3DOPT2_TYPE_YXZ);
    opt.damping = kTiltDamping;
    kvr_Rot3DR_getYXZ(&opt.param[0], &opt.param[1], &opt.param[2], R);
    Observations obs;
    // Gravity enters twice with opposite signs, for a total of gravityWeight.
    const double *g = frame->gravityUnit;
    const double up[3] = {-g[0], -g[1], -g[2]};
    if (!isZero(g)) {
        obs.add(kReferenceDown, g, 0.5 * gravityWeight);
        obs.add(kReferenceUp, up, 0.5 * gravityWeight);
    }
    // The starting orientation satisfies these exactly: they hold X and Z.
    double axisX[3], axisZ[3];
    column(axisX, R, 0);
    obs.add(kReferenceX, axisX, kAxisWeight);
    column(axisZ, R, 2);
    obs.add(kReferenceZ, axisZ, kAxisWeight);
    kvr_Rot3DOpt2_addEach(&opt, obs.count, obs.from, obs.to, obs.weight);
    solveInto(out, &opt);
    return KVR_OK;
}

kvr_Result kvr_SensorFusion2_correctHeading(kvr_SensorFusion2Frame *frame, const double *magneticSum, double length) {
    double m[3] = {magneticSum[0] / length, magneticSum[1] / length, magneticSum[2] / length};
    double M[9];
    deviceMatrix(M, frame->tiltCorrected);
    kvr_Rot3DOpt2 opt;
    startOptimizer(&opt, frame->heap, KVR_ROT3DOPT2_TYPE_ZXY);
    // Type 0 reads its angles in reverse order.
    kvr_Rot3DR_getZXY(&opt.param[2], &opt.param[1], &opt.param[0], M);
    Observations obs;
    if (!isZero(frame->magneticUnit)) {
        double weight = frame->turn < kStillTurn ? kMagneticWeightStill : kMagneticWeightTurning;
        obs.add(m, frame->magneticUnit, weight);
    }
    double axisY[3], axisX[3], axisZ[3];
    column(axisY, M, 1);
    obs.add(kReferenceUp, axisY, kVerticalWeight);
    column(axisX, M, 0);
    obs.add(kReferenceX, axisX, kAxisWeight);
    column(axisZ, M, 2);
    obs.add(kReferenceZ, axisZ, kAxisWeight);
    kvr_Rot3DOpt2_addEach(&opt, obs.count, obs.from, obs.to, obs.weight);
    solveInto(frame->corrected, &opt);
    return KVR_OK;
}

} // extern "C"
