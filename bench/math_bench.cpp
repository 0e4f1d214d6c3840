// Cost per call of the elementary functions and of the rotation-algebra
// products the engines run per sample. Arguments cycle through a small table
// so that no call is folded into a constant.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "kelvor/kvr_math.h"
#include "kelvor/kvr_rot3d.h"

namespace {

// Has to stay a power of two, because the loops index with & (kArgs - 1): the mask 255 takes 256
// back to 0, while a size of 200 would leave entries unread.
constexpr int kArgs = 256;

struct Args {
    double positive[kArgs]; // (0, 100)
    double angle[kArgs];    // (-pi, pi)
    double unit[kArgs];     // (-1, 1)
    double other[kArgs];    // (-10, 10)
    // The fixed seed repeats the same arguments from run to run. All four tables draw from one
    // generator in turn, so an added or reordered draw changes the values after it.
    Args() {
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> p(1e-3, 100.0), a(-3.14, 3.14), u(-1.0, 1.0), o(-10.0, 10.0);
        for (int i = 0; i < kArgs; ++i) {
            positive[i] = p(rng);
            angle[i] = a(rng);
            unit[i] = u(rng);
            other[i] = o(rng);
        }
    }
};

// Built on the first call. The benchmarks make that call before their timing loop starts, so
// filling the table is not measured.
const Args &args() {
    static const Args a;
    return a;
}

// Fn is a template argument, so each instantiation calls one known function. The table in must
// hold kArgs entries.
template <double (*Fn)(double)> void unary(benchmark::State &state, const double *in) {
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Fn(in[i++ & (kArgs - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_sqrt(benchmark::State &s) { unary<kvr_RawDouble_sqrt>(s, args().positive); }
void BM_exp2(benchmark::State &s) { unary<kvr_RawDouble_exp2>(s, args().other); }
void BM_log2(benchmark::State &s) { unary<kvr_RawDouble_log2>(s, args().positive); }
void BM_sin(benchmark::State &s) { unary<kvr_RawDouble_sin>(s, args().angle); }
void BM_cos(benchmark::State &s) { unary<kvr_RawDouble_cos>(s, args().angle); }
void BM_asin(benchmark::State &s) { unary<kvr_RawDouble_asin>(s, args().unit); }
void BM_atan(benchmark::State &s) { unary<kvr_RawDouble_atan>(s, args().other); }
BENCHMARK(BM_sqrt);
BENCHMARK(BM_exp2);
BENCHMARK(BM_log2);
BENCHMARK(BM_sin);
BENCHMARK(BM_cos);
BENCHMARK(BM_asin);
BENCHMARK(BM_atan);

void BM_atan2(benchmark::State &state) {
    const Args &a = args();
    unsigned i = 0;
    for (auto _ : state) {
        // Both indices come from one k. The second runs 17 entries ahead and wraps: k = 250 pairs
        // entry 250 with entry 11.
        const unsigned k = i++;
        benchmark::DoNotOptimize(kvr_RawDouble_atan2(a.other[k & (kArgs - 1)], a.other[(k + 17) & (kArgs - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_atan2);

void BM_Rot3DR_mult(benchmark::State &state) {
    double A[9], B[9], out[9];
    kvr_Rot3DR_setYXZ(A, 0.3, -0.7, 1.1);
    kvr_Rot3DR_setZXY(B, -1.2, 0.4, 2.0);
    for (auto _ : state) {
        kvr_Rot3DR_mult(out, A, B);
        // The operands never change, so the result has to be made observable: this exposes the
        // array, and ClobberMemory forces its stores to happen in each iteration.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rot3DR_mult);

void BM_Rot3DQ_mult(benchmark::State &state) {
    // Not unit quaternions (the squares sum to 0.79 and 0.9825), so out measures cost and is not a
    // rotation to check against.
    const double a[4] = {0.1, -0.7, 0.2, -0.5};
    const double b[4] = {0.3, 0.4, -0.1, 0.85};
    double out[4];
    for (auto _ : state) {
        kvr_Rot3DQ_mult(out, a, b);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rot3DQ_mult);

void BM_Rot3D_convR2Q(benchmark::State &state) {
    double R[9], q[4];
    // One fixed matrix: the time covers just the path the conversion takes for these angles.
    kvr_Rot3DR_setYXZ(R, 0.3, -0.7, 1.1);
    for (auto _ : state) {
        kvr_Rot3D_convR2Q(q, R);
        benchmark::DoNotOptimize(q);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rot3D_convR2Q);

void BM_Rot3DR_getYXZ(benchmark::State &state) {
    double R[9], a1, a2, a3;
    kvr_Rot3DR_setYXZ(R, 0.3, -0.7, 1.1);
    for (auto _ : state) {
        kvr_Rot3DR_getYXZ(&a1, &a2, &a3, R);
        benchmark::DoNotOptimize(a1);
        benchmark::DoNotOptimize(a2);
        benchmark::DoNotOptimize(a3);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rot3DR_getYXZ);

} // namespace
