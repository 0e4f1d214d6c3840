// Rotation optimiser, quaternion solver: iterations, printed lines and result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kelvor/kvr_rot3d.h"
#include "kelvor/kvr_rot3dopt2.h"

namespace {

kvr_Rot3DOpt2 makeQuaternionRecord() {
    kvr_Rot3DOpt2 opt;
    kvr_construct_Rot3DOpt2(&opt, nullptr);
    kvr_Rot3DOpt2_init(&opt);
    opt.type = KVR_ROT3DOPT2_TYPE_QUATERNION;
    return opt;
}

// The pairs send x to y, y to -x and z to itself, which only a quarter turn about z satisfies. A
// failed ASSERT leaves this helper but not the calling test.
void addQuarterTurnAboutZ(kvr_Rot3DOpt2 *opt) {
    const double froms[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double tos[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kvr_Rot3DOpt2_add(opt, froms[i], tos[i], 1.0), KVR_OK);
}

// Runs calc with stdout captured and returns the printed lines.
std::vector<std::string> calcLines(kvr_Rot3DOpt2 *opt) {
    testing::internal::CaptureStdout();
    const kvr_Result result = kvr_Rot3DOpt2_calc(opt);
    // Flushed while the capture is still on, so that lines waiting in the stdio buffer end up in
    // the captured text.
    std::fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended, so that a failure message is not swallowed into
    // the captured output.
    EXPECT_EQ(result, KVR_OK);
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // Each line must end in a newline. An unterminated rest is reported but still kept as a
        // line, and empty output gives an empty vector.
        EXPECT_NE(end, std::string::npos) << "unterminated line";
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// The six printed values of one line: x, y, z, w, mu, v.
std::vector<double> parseLine(const std::string &line) {
    double v[6];
    const int read =
        std::sscanf(line.c_str(), "%lf, %lf, %lf, %lf, %lf/ maxv:%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(read, 6) << line;
    // Index 4 is the multiplier mu and index 5 the value v that the convergence tests compare with
    // the tolerance.
    return std::vector<double>(v, v + 6);
}

TEST(Rot3DOpt2Quaternion, EmptyProblemAlternatesW) {
    // Zero sums: the first pivot is 0, so each step is the right side itself.
    kvr_Rot3DOpt2 opt = makeQuaternionRecord();
    const std::vector<std::string> lines = calcLines(&opt);
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The right side for w is -2w with the multiplier at 1: from w = 1 the step is -2 and
        // gives -1, the next is +2 and gives 1 again.
        const char *w = i % 2 == 0 ? "-1.000000" : "1.000000";
        EXPECT_EQ(lines[i], std::string("0.000000, 0.000000, 0.000000, ") + w + ", 1.000000e+00/ maxv:2.000000e+00");
    }
    // Ten steps are an even number, so w ends at 1. memcmp also requires the three zeros to be
    // positive.
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(std::memcmp(opt.param, identity, sizeof(identity)), 0);
}

TEST(Rot3DOpt2Quaternion, NoIterationOnlyNormalises) {
    struct Case {
        double start[4];
        double expected[4];
    };
    // An all-zero start is replaced by (0, 0, 0, 1) before anything else.
    const Case cases[] = {
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{0, 0, 0, -4}, {0, 0, 0, -1}},
    };
    for (int32_t maxIterations : {0, -1}) {
        for (const Case &c : cases) {
            kvr_Rot3DOpt2 opt = makeQuaternionRecord();
            // Observations that pull towards a quarter turn are present, so a start that is merely
            // normalised shows that no iteration ran.
            addQuarterTurnAboutZ(&opt);
            opt.maxIterations = maxIterations;
            std::memcpy(opt.param, c.start, sizeof(c.start));
            EXPECT_TRUE(calcLines(&opt).empty());
            // The sign of the start is kept: -4 becomes -1 and is not turned into the equivalent
            // +1.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(opt.param[k], c.expected[k]) << "w " << c.start[3];
        }
    }
}

TEST(Rot3DOpt2Quaternion, QuarterTurnAboutZ) {
    kvr_Rot3DOpt2 opt = makeQuaternionRecord();
    addQuarterTurnAboutZ(&opt);
    opt.status = 7; // the quaternion solve leaves status alone
    const std::vector<std::string> lines = calcLines(&opt);
    ASSERT_EQ(lines.size(), 10u);
    // At the start (0, 0, 0, 1) the objective's slope along z is -4, so the right side is (0, 0,
    // 4, -2), and start plus right side gives (0, 0, 4, -1). Its squared length is 17: the line
    // shows the quaternion before normalisation.
    EXPECT_EQ(lines[0], "0.000000, 0.000000, 4.000000, -1.000000, 1.000000e+00/ maxv:1.600000e+01");
    const double lastV = parseLine(lines.back())[5];
    // The default limit of ten iterations ends the solve just short of the tolerance, so v is
    // small but still above 1e-12.
    EXPECT_GT(lastV, 1e-12);
    EXPECT_LT(lastV, 1e-9);
    EXPECT_EQ(opt.status, 7u);
    const double expected[4] = {0.0, 0.0, 0.7071067811865476, 0.7071067811865476};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(opt.param[k], expected[k], 1e-12) << "k " << k;
}

TEST(Rot3DOpt2Quaternion, QuarterTurnConvergesOnTheEleventhIteration) {
    kvr_Rot3DOpt2 opt = makeQuaternionRecord();
    addQuarterTurnAboutZ(&opt);
    // Well above the eleven iterations needed, so that the tolerance and not the limit ends the
    // solve.
    opt.maxIterations = 30;
    const std::vector<std::string> lines = calcLines(&opt);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_LT(parseLine(lines[10])[5], 1e-12);
    // The line before must still be at or above the tolerance, which pins the stop to the first
    // iteration that meets it.
    EXPECT_GE(parseLine(lines[9])[5], 1e-12);
    double r[9];
    ASSERT_EQ(kvr_Rot3DOpt2_outputR(&opt, r), KVR_OK);
    const double quarterTurn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], quarterTurn[i], 1e-12) << "entry " << i;
}

TEST(Rot3DOpt2Quaternion, LooseToleranceStopsAfterTwoLines) {
    kvr_Rot3DOpt2 opt = makeQuaternionRecord();
    addQuarterTurnAboutZ(&opt);
    // The first v of 16 is above 10 and the solve goes on; the second, about 4.01, is below it and
    // ends the solve.
    opt.tolerance = 10.0;
    const std::vector<std::string> lines = calcLines(&opt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parseLine(lines[0])[5], 16.0);
    EXPECT_NEAR(parseLine(lines[1])[5], 4.01, 0.005);
    EXPECT_EQ(opt.param[0], 0.0);
    EXPECT_EQ(opt.param[1], 0.0);
    EXPECT_NEAR(opt.param[2], 0.99976, 5e-6);
    // Far from the quarter turn's 0.7071 in both components: a met tolerance does not by itself
    // mean that the rotation has been found. The stored result is normalised although the iterates
    // are not.
    EXPECT_NEAR(opt.param[3], -0.02202, 5e-6);
}

// f(q) = sum of w (|R f|^2 / 2 - t.(R f)) with R the unnormalised matrix of q.
struct Observations {
    double from[4][3];
    double to[4][3];
    double weight[4];
    // q is deliberately not normalised, because the derivatives are taken over four free
    // components and the unit length enters separately as a constraint. For a unit q the |R f|²
    // part is constant, so the minimum is where the R f line up best with their targets.
    double objective(const double *q) const {
        double r[9];
        kvr_Rot3D_convQ2R(r, q);
        double total = 0.0;
        for (int o = 0; o < 4; ++o) {
            double rf[3];
            kvr_Rot3DR_trans3DV(rf, r, from[o]);
            total += weight[o] * (0.5 * (rf[0] * rf[0] + rf[1] * rf[1] + rf[2] * rf[2]) -
                                  (to[o][0] * rf[0] + to[o][1] * rf[1] + to[o][2] * rf[2]));
        }
        return total;
    }
};

// Gaussian elimination with partial pivoting on a 5x5 system.
void solve5(double *x, double a[5][5], double *b) {
    for (int c = 0; c < 5; ++c) {
        // Pivoting is needed for the system solved here: its last diagonal entry is zero, and the
        // rest need not be positive definite.
        int best = c;
        for (int i = c + 1; i < 5; ++i) {
            if (std::abs(a[i][c]) > std::abs(a[best][c])) best = i;
        }
        for (int j = 0; j < 5; ++j) std::swap(a[c][j], a[best][j]);
        std::swap(b[c], b[best]);
        for (int i = c + 1; i < 5; ++i) {
            const double factor = a[i][c] / a[c][c];
            for (int j = c; j < 5; ++j) a[i][j] -= factor * a[c][j];
            b[i] -= factor * b[c];
        }
    }
    // Back substitution runs from the last unknown upwards, since each row needs the x values
    // after it.
    for (int i = 4; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < 5; ++j) sum -= a[i][j] * x[j];
        x[i] = sum / a[i][i];
    }
}

TEST(Rot3DOpt2Quaternion, FirstStepIsTheConstrainedNewtonStep) {
    // Reference step from derivatives of the objective by central differences
    // and a pivoting solve: catches a wrong first or second derivative matrix
    // anywhere in the Hessian, not only in the block a quarter turn reaches.
    Observations obs = {
        {{1, 0, 0}, {0, 2, 0}, {0.3, -0.4, 1.2}, {-1, 0.5, 0.25}},
        {},
        {1.0, 0.5, 2.0, 0.75},
    };
    double target[9];
    const double targetQ[4] = {0.5, -0.5, 0.5, 0.5};
    kvr_Rot3D_convQ2R(target, targetQ);
    kvr_Rot3DOpt2 opt = makeQuaternionRecord();
    for (int o = 0; o < 4; ++o) {
        // The targets are stored in obs and passed to the optimiser alike, so the reference
        // objective and the library work on identical data.
        kvr_Rot3DR_trans3DV(obs.to[o], target, obs.from[o]);
        kvr_Rot3DOpt2_add(&opt, obs.from[o], obs.to[o], obs.weight[o]);
    }
    // Not of unit length: the squares sum to 0.95, so the constraint's right side is 0.05 and that
    // part of the system is exercised too.
    const double start[4] = {0.1, -0.2, 0.3, 0.9};
    std::memcpy(opt.param, start, sizeof(start));
    opt.maxIterations = 1;

    // The second differences divide by 4·hh², which magnifies rounding errors far more than the
    // division by 2·hg, so they take the larger step.
    const double hg = 1e-5, hh = 1e-4;
    double k[5][5] = {};
    double r[5];
    for (int i = 0; i < 4; ++i) {
        double plus[4], minus[4];
        std::memcpy(plus, start, sizeof(plus));
        std::memcpy(minus, start, sizeof(minus));
        plus[i] += hg;
        minus[i] -= hg;
        const double gradient = (obs.objective(plus) - obs.objective(minus)) / (2 * hg);
        r[i] = -gradient - 2.0 * start[i]; // multiplier 1 at the start
        for (int j = 0; j < 4; ++j) {
            double q[4][4];
            // The four sign pairs are the corners ++, +-, -+ and --. For i == j both shifts fall
            // on one component, giving +2hh, 0, 0 and -2hh, and the same formula yields the plain
            // second derivative.
            const double si[4] = {1, 1, -1, -1}, sj[4] = {1, -1, 1, -1};
            double f[4];
            for (int c = 0; c < 4; ++c) {
                std::memcpy(q[c], start, sizeof(start));
                q[c][i] += si[c] * hh;
                q[c][j] += sj[c] * hh;
                f[c] = obs.objective(q[c]);
            }
            k[i][j] = ((f[0] - f[1]) - (f[2] - f[3])) / (4 * hh * hh);
        }
        // The border is the gradient of |q|² - 1. The corner k[4][4] keeps the zero from its
        // initialisation, because the constraint does not depend on the multiplier.
        k[i][4] = k[4][i] = 2.0 * start[i];
    }
    const double length2 = start[0] * start[0] + start[1] * start[1] + start[2] * start[2] + start[3] * start[3];
    r[4] = -(length2 - 1.0);
    double step[5];
    solve5(step, k, r);

    const std::vector<std::string> lines = calcLines(&opt);
    ASSERT_EQ(lines.size(), 1u);
    double next[4];
    for (int i = 0; i < 4; ++i) next[i] = start[i] + step[i];
    const double length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
    for (int i = 0; i < 4; ++i) {
        // Guards the test itself: a component that hardly moved would match within tolerance even
        // if its row of the Hessian were wrong.
        EXPECT_GT(std::abs(step[i]), 1e-3) << "k " << i;
        EXPECT_NEAR(opt.param[i], next[i] / length, 1e-7) << "k " << i;
    }
    // The tolerance is relative because mu is read back from text with six decimals in exponent
    // form, which rounds it by up to 5e-7 of its leading power of ten.
    EXPECT_NEAR(parseLine(lines[0])[4], 1.0 - step[4], 1e-6 * std::abs(1.0 - step[4]));
}

TEST(Rot3DOpt2Quaternion, RecoversRotationsNearTheStart) {
    // Newton steps seek any stationary point; from the identity start small
    // rotations are reached (as q or -q).
    const double axes[4][3] = {{1, 0, 0}, {0.6, 0.8, 0}, {0.48, -0.6, 0.64}, {0, 0, -1}};
    // Sines of the half angle: 0.5 is a turn of 60 degrees with w = 0.866, and 0.1 one of about
    // 11.5 degrees.
    const double sines[4] = {0.2, 0.35, 0.5, 0.1};
    const double froms[4][3] = {{1, 0, 0}, {0, 2, 0}, {0.3, -0.4, 1.2}, {-1, 0.5, 0.25}};
    for (int trial = 0; trial < 4; ++trial) {
        const double s = sines[trial];
        const double q[4] = {axes[trial][0] * s, axes[trial][1] * s, axes[trial][2] * s, std::sqrt(1.0 - s * s)};
        double r[9];
        kvr_Rot3D_convQ2R(r, q);
        kvr_Rot3DOpt2 opt = makeQuaternionRecord();
        for (const auto &from : froms) {
            double to[3];
            kvr_Rot3DR_trans3DV(to, r, from);
            kvr_Rot3DOpt2_add(&opt, from, to, 1.0);
        }
        opt.maxIterations = 30;
        // Called for the solve and its result check; the returned lines are dropped, and the
        // capture keeps them out of the test's output.
        calcLines(&opt);
        double solved[9];
        kvr_Rot3DOpt2_outputR(&opt, solved);
        // Matrices are compared because the solver may end at q or at -q, which give the same one.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(solved[i], r[i], 1e-12) << "trial " << trial << " entry " << i;
    }
}

} // namespace
