// Rotation optimiser: the two solves of the second engine's correction, each
// with its four observations, as a whole (construct, init, settings, start,
// adds, calc, output) and the calc alone.
#include <benchmark/benchmark.h>

#include "kelvor/kvr_rot3d.h"
#include "kelvor/kvr_rot3dopt2.h"

namespace {

// A device orientation a little off the measured directions, so that each
// solve has to move (a few iterations, as in the engine).
struct Scene {
    double r[9];
    double gravityUnit[3];
    double magneticReference[3];
    double magneticUnit[3];
};

Scene makeScene() {
    Scene s;
    kvr_Rot3DR_setYXZ(s.r, 0.3, -0.2, 0.5);
    double tilted[9];
    kvr_Rot3DR_setYXZ(tilted, 0.3, -0.18, 0.52);
    const double down[3] = {0.0, -1.0, 0.0};
    kvr_Rot3DR_trans3DV(s.gravityUnit, tilted, down);
    const double reference[3] = {0.0, -0.6, 0.8};
    s.magneticReference[0] = reference[0];
    s.magneticReference[1] = reference[1];
    s.magneticReference[2] = reference[2];
    double turned[9];
    kvr_Rot3DR_setYXZ(turned, 0.33, -0.2, 0.5);
    kvr_Rot3DR_trans3DV(s.magneticUnit, turned, reference);
    return s;
}

// Tilt: YXZ angles, damping 0.001, gravity twice with opposite signs against
// the held X and Z axes.
void setUpTilt(kvr_Rot3DOpt2 *opt, const Scene &s) {
    kvr_construct_Rot3DOpt2(opt, nullptr);
    kvr_Rot3DOpt2_init(opt);
    opt->type = KVR_ROT3DOPT2_TYPE_YXZ;
    opt->damping = 0.001;
    kvr_Rot3DR_getYXZ(&opt->param[0], &opt->param[1], &opt->param[2], s.r);
    const double down[3] = {0.0, -1.0, 0.0};
    const double up[3] = {0.0, 1.0, 0.0};
    const double x[3] = {1.0, 0.0, 0.0};
    const double z[3] = {0.0, 0.0, 1.0};
    const double negGravity[3] = {-s.gravityUnit[0], -s.gravityUnit[1], -s.gravityUnit[2]};
    const double column0[3] = {s.r[0], s.r[3], s.r[6]};
    const double column2[3] = {s.r[2], s.r[5], s.r[8]};
    kvr_Rot3DOpt2_add(opt, down, s.gravityUnit, 0.25);
    kvr_Rot3DOpt2_add(opt, up, negGravity, 0.25);
    kvr_Rot3DOpt2_add(opt, x, column0, 1.0);
    kvr_Rot3DOpt2_add(opt, z, column2, 1.0);
}

// Heading: ZXY angles, damping 0, the magnetic direction against the vertical
// axis (held ten times more firmly) and the two horizontal ones.
void setUpHeading(kvr_Rot3DOpt2 *opt, const Scene &s) {
    kvr_construct_Rot3DOpt2(opt, nullptr);
    kvr_Rot3DOpt2_init(opt);
    opt->type = KVR_ROT3DOPT2_TYPE_ZXY;
    kvr_Rot3DR_getZXY(&opt->param[2], &opt->param[1], &opt->param[0], s.r);
    const double x[3] = {1.0, 0.0, 0.0};
    const double y[3] = {0.0, 1.0, 0.0};
    const double z[3] = {0.0, 0.0, 1.0};
    const double column0[3] = {s.r[0], s.r[3], s.r[6]};
    const double column1[3] = {s.r[1], s.r[4], s.r[7]};
    const double column2[3] = {s.r[2], s.r[5], s.r[8]};
    kvr_Rot3DOpt2_add(opt, s.magneticReference, s.magneticUnit, 1.0);
    kvr_Rot3DOpt2_add(opt, y, column1, 10.0);
    kvr_Rot3DOpt2_add(opt, x, column0, 1.0);
    kvr_Rot3DOpt2_add(opt, z, column2, 1.0);
}

template <void (*SetUp)(kvr_Rot3DOpt2 *, const Scene &)> void BM_Correction(benchmark::State &state) {
    const Scene scene = makeScene();
    double out[9];
    for (auto _ : state) {
        kvr_Rot3DOpt2 opt;
        SetUp(&opt, scene);
        kvr_Rot3DOpt2_calc(&opt);
        kvr_Rot3DOpt2_outputR(&opt, out);
        benchmark::DoNotOptimize(out);
    }
}

template <void (*SetUp)(kvr_Rot3DOpt2 *, const Scene &)> void BM_CalcOnly(benchmark::State &state) {
    const Scene scene = makeScene();
    kvr_Rot3DOpt2 prepared;
    SetUp(&prepared, scene);
    for (auto _ : state) {
        kvr_Rot3DOpt2 opt = prepared;
        benchmark::DoNotOptimize(&opt);
        kvr_Rot3DOpt2_calc(&opt);
        benchmark::DoNotOptimize(opt.param);
    }
}

BENCHMARK_TEMPLATE(BM_Correction, setUpTilt)->Name("Rot3DOpt2/tilt_type1_damping0.001/correction");
BENCHMARK_TEMPLATE(BM_CalcOnly, setUpTilt)->Name("Rot3DOpt2/tilt_type1_damping0.001/calc");
BENCHMARK_TEMPLATE(BM_Correction, setUpHeading)->Name("Rot3DOpt2/heading_type0_damping0/correction");
BENCHMARK_TEMPLATE(BM_CalcOnly, setUpHeading)->Name("Rot3DOpt2/heading_type0_damping0/calc");

} // namespace
