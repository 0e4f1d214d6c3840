#include "simulator.h"

#include <cmath>
#include <cstring>

namespace kvr_replay {

namespace {

constexpr double kGravity = 9.81;           // m/s^2
constexpr double kFieldStrength = 45.0;     // microtesla
constexpr double kFieldDip = 60.0 / kDeg;   // field below the horizon, rad
constexpr int64_t kStartNs = 1000000000;    // arbitrary zero point of the clock
constexpr double kGyroBias[3] = {0.004, -0.003, 0.002};
constexpr double kGyroNoise = 0.003, kAccelNoise = 0.03, kMagNoise = 0.4;

// One leg of the script: move to (yaw, tilt, roll) degrees over `seconds`, eased in and out.
struct Leg {
    double seconds, yaw, tilt, roll;
};

// Ends where it starts, so that the script repeats without a jump.
constexpr Leg kPanorama[] = {
    {4.0, 0, 0, 0},       // hold still while the viewer opens
    {8.0, -90, 0, 0},     // slow pan to the right
    {1.5, -90, 0, 0},     // pause
    {2.5, -90, 30, 0},    // tilt up
    {7.0, 60, 30, 0},     // slow pan to the left, looking up
    {2.0, 60, -35, 0},    // tilt down
    {2.0, 60, -35, 0},    // pause
    {0.8, 240, -10, 0},   // fast turn, half a turn in 0.8 s
    {3.0, 240, -10, 0},   // pause
    {2.0, 240, -10, 20},  // lean the phone sideways
    {5.0, 150, 10, 0},    // pan back, upright again
    {1.0, 150, 10, 0},    // pause
    {0.7, 360, 0, 0},     // fast turn to the start heading
    {3.0, 360, 0, 0},     // pause
};

double ease(double s) { return 0.5 - 0.5 * std::cos(kPi * s); }

// Script angles in degrees at time t, without tremor.
void panoramaAngles(double t, double &yaw, double &tilt, double &roll) {
    double cycle = 0;
    for (const Leg &l : kPanorama) cycle += l.seconds;
    double turns = std::floor(t / cycle);
    double u = t - turns * cycle;
    double y0 = 0, t0 = 0, r0 = 0;
    for (const Leg &l : kPanorama) {
        if (u <= l.seconds) {
            double e = ease(u / l.seconds);
            yaw = y0 + (l.yaw - y0) * e;
            tilt = t0 + (l.tilt - t0) * e;
            roll = r0 + (l.roll - r0) * e;
            yaw += 360.0 * turns;
            return;
        }
        u -= l.seconds;
        y0 = l.yaw, t0 = l.tilt, r0 = l.roll;
    }
    yaw = y0 + 360.0 * turns, tilt = t0, roll = r0;
}

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double gauss() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u1 = uniform(), u2 = uniform();
        if (u1 < 1e-300) u1 = 1e-300;
        double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2 * kPi * u2);
        haveSpare_ = true;
        return r * std::cos(2 * kPi * u2);
    }

private:
    uint64_t state_;
    double spare_ = 0;
    bool haveSpare_ = false;
};

bool known(const std::string &name) { return name == "panorama" || name == "still" || name == "magnet"; }

// Hand translation, world frame, m/s^2: the arms sway a little.
Vec3 handAcceleration(const std::string &name, double t) {
    if (name == "still") return {0, 0, 0};
    return {0.3 * std::sin(2 * kPi * 0.5 * t), 0.2 * std::sin(2 * kPi * 0.7 * t + 1.0),
            0.15 * std::sin(2 * kPi * 0.9 * t)};
}

// Earth's field plus, for "magnet", a magnet passed between 18 s and 30 s of each minute.
Vec3 magneticField(const std::string &name, double t) {
    Vec3 b = {0.0, kFieldStrength * std::cos(kFieldDip), -kFieldStrength * std::sin(kFieldDip)};
    if (name == "magnet") {
        double u = std::fmod(t, 60.0);
        if (u > 18.0 && u < 30.0) {
            double w = std::sin(kPi * (u - 18.0) / 12.0);
            w *= w;
            b[0] += 40.0 * w;
            b[2] += 12.0 * w;
        }
    }
    return b;
}

Vec3 toPhone(const Quat &q, const Vec3 &world) { return apply(transpose(toMatrix(q)), world); }

// Timestamps: nominal period, own phase, jitter of up to +-2% of the period.
int64_t stamp(int64_t periodNs, int64_t phaseNs, int64_t i, Random &r, bool clean) {
    double jitter = clean ? 0.0 : (r.uniform() - 0.5) * 0.04 * static_cast<double>(periodNs);
    return kStartNs + phaseNs + i * periodNs + static_cast<int64_t>(std::llround(jitter));
}

double seconds(int64_t t) { return static_cast<double>(t - kStartNs) * 1e-9; }

} // namespace

const char *simulatorNames() { return "panorama, still, magnet"; }

SimulatorNoise simulatorNoise() {
    return {{kGyroBias[0], kGyroBias[1], kGyroBias[2]}, kGyroNoise, kAccelNoise, kMagNoise};
}

Quat simulatedOrientation(const std::string &name, double t) {
    if (name == "still") {
        // Lying on a table, screen up, top edge 30 degrees west of north.
        return qaxisAngle({0, 0, 1}, 30.0 / kDeg);
    }
    double yaw, tilt, roll;
    panoramaAngles(t, yaw, tilt, roll);
    // Tremor of a hand: a few tenths of a degree at a few hertz.
    yaw += 0.30 * std::sin(2 * kPi * 4.1 * t) + 0.20 * std::sin(2 * kPi * 7.3 * t + 1.0);
    tilt += 0.25 * std::sin(2 * kPi * 5.2 * t + 0.5);
    roll += 0.20 * std::sin(2 * kPi * 3.7 * t + 2.0);
    // Upright in portrait (phone y up, screen facing south), then the viewer's angles.
    Quat q = qaxisAngle({0, 0, 1}, yaw / kDeg);
    q = qmul(q, qaxisAngle({1, 0, 0}, kPi / 2));
    q = qmul(q, qaxisAngle({1, 0, 0}, tilt / kDeg));
    q = qmul(q, qaxisAngle({0, 0, 1}, roll / kDeg));
    return qnormalize(q);
}

Recording simulate(const SimulatorOptions &o) {
    if (!known(o.name)) {
        throw ReplayError("unknown simulation '" + o.name + "' (expected " + simulatorNames() + ")");
    }
    if (!(o.durationSeconds > 0.0 && o.durationSeconds <= 3600.0)) {
        throw ReplayError("--duration must be above 0 and at most 3600 seconds");
    }
    Recording rec;
    rec.name = "simulated_" + o.name;
    rec.format = "simulated";
    rec.comments.push_back(" simulated by kelvor-replay: motion=" + o.name + " seed=" + std::to_string(o.seed) +
                           " duration_s=" + std::to_string(o.durationSeconds));
    const int64_t endNs = kStartNs + static_cast<int64_t>(std::llround(o.durationSeconds * 1e9));
    const std::string &n = o.name;
    const double noise = o.clean ? 0.0 : 1.0;
    const double bias[3] = {kGyroBias[0] * noise, kGyroBias[1] * noise, kGyroBias[2] * noise};

    Random timing(o.seed * 0x100000001B3ull + 1), gyroNoise(o.seed * 31 + 2), accelNoise(o.seed * 31 + 3),
        magNoise(o.seed * 31 + 4);

    // Gyroscope: the mean rate over the interval since the previous sample.
    {
        int64_t prev = kStartNs - 5000000;
        Quat qPrev = simulatedOrientation(n, seconds(prev));
        for (int64_t i = 0;; ++i) {
            int64_t t = stamp(5000000, 0, i, timing, o.clean);
            if (t > endNs) break;
            if (t <= prev) t = prev + 1;
            Quat q = simulatedOrientation(n, seconds(t));
            Vec3 r = qlog(qmul(qconj(qPrev), q));
            double dt = static_cast<double>(t - prev) * 1e-9;
            Sample s{t, {0, 0, 0, std::nan("")}};
            for (int a = 0; a < 3; ++a) s.v[a] = r[a] / dt + bias[a] + noise * kGyroNoise * gyroNoise.gauss();
            rec.sensor[kGyro].push_back(s);
            prev = t;
            qPrev = q;
        }
    }
    // Accelerometer: specific force, up when at rest.
    for (int64_t i = 0;; ++i) {
        int64_t t = stamp(5000000, 1100000, i, timing, o.clean);
        if (t > endNs) break;
        double ts = seconds(t);
        Vec3 a = handAcceleration(n, ts);
        Vec3 f = toPhone(simulatedOrientation(n, ts), {a[0], a[1], a[2] + kGravity});
        Sample s{t, {0, 0, 0, std::nan("")}};
        for (int k = 0; k < 3; ++k) s.v[k] = f[k] + noise * kAccelNoise * accelNoise.gauss();
        rec.sensor[kAccel].push_back(s);
    }
    // Magnetometer.
    for (int64_t i = 0;; ++i) {
        int64_t t = stamp(20000000, 2300000, i, timing, o.clean);
        if (t > endNs) break;
        double ts = seconds(t);
        Vec3 b = toPhone(simulatedOrientation(n, ts), magneticField(n, ts));
        Sample s{t, {0, 0, 0, std::nan("")}};
        for (int k = 0; k < 3; ++k) s.v[k] = b[k] + noise * kMagNoise * magNoise.gauss();
        rec.sensor[kMag].push_back(s);
    }
    // The phone's own rotation vector: the truth with a slowly wandering heading error.
    for (int64_t i = 0;; ++i) {
        int64_t t = stamp(5000000, 3700000, i, timing, o.clean);
        if (t > endNs) break;
        double ts = seconds(t);
        Quat err = qaxisAngle({0, 0, 1}, noise * 2.0 / kDeg * std::sin(2 * kPi * ts / 37.0));
        Quat q = qnormalize(qmul(err, simulatedOrientation(n, ts)));
        if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
        rec.sensor[kRotvec].push_back(Sample{t, {q.x, q.y, q.z, q.w}});
    }
    // Truth at 100 Hz, sign-continuous.
    Quat last{1, 0, 0, 0};
    for (int64_t i = 0;; ++i) {
        int64_t t = kStartNs + i * 10000000;
        if (t > endNs) break;
        Quat q = simulatedOrientation(n, seconds(t));
        if (q.w * last.w + q.x * last.x + q.y * last.y + q.z * last.z < 0) q = {-q.w, -q.x, -q.y, -q.z};
        last = q;
        rec.truth.push_back(TruthSample{t, {q.w, q.x, q.y, q.z}, true});
    }
    return rec;
}

} // namespace kvr_replay
