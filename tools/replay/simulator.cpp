#include "simulator.h"

#include <cmath>
#include <cstring>

namespace kvr_replay {

namespace {

constexpr double kGravity = 9.81;         // m/s^2
constexpr double kFieldStrength = 45.0;   // microtesla
constexpr double kFieldDip = 60.0 / kDeg; // field below the horizon, rad
constexpr int64_t kStartNs = 1000000000;  // arbitrary zero point of the clock
constexpr double kGyroBias[3] = {0.004, -0.003, 0.002};
constexpr double kGyroNoise = 0.003, kAccelNoise = 0.03, kMagNoise = 0.4;

// One leg of the script: move to (yaw, tilt, roll) degrees over `seconds`, eased in and out.
struct Leg {
    double seconds, yaw, tilt, roll;
};

// Ends where it starts, so that the script repeats without a jump.
constexpr Leg kPanorama[] = {
    {4.0, 0, 0, 0},      // hold still while the viewer opens
    {8.0, -90, 0, 0},    // slow pan to the right
    {1.5, -90, 0, 0},    // pause
    {2.5, -90, 30, 0},   // tilt up
    {7.0, 60, 30, 0},    // slow pan to the left, looking up
    {2.0, 60, -35, 0},   // tilt down
    {2.0, 60, -35, 0},   // pause
    {0.8, 240, -10, 0},  // fast turn, half a turn in 0.8 s
    {3.0, 240, -10, 0},  // pause
    {2.0, 240, -10, 20}, // lean the phone sideways
    {5.0, 150, 10, 0},   // pan back, upright again
    {1.0, 150, 10, 0},   // pause
    {0.7, 360, 0, 0},    // fast turn to the start heading
    {3.0, 360, 0, 0},    // pause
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

// What disturbs the earth's field in a scenario.
enum class FieldDisturbance {
    none,
    magnetWindow, // a magnet held near the phone from 18 s to 30 s of each minute
    steelPass,    // the walker passes a large steel object at 20 s of each minute
};

// Where the phone is carried.
enum class Carry {
    view,   // in front of the eyes, the panorama script
    pocket, // upright in a front trouser pocket, turning with the thigh
    swing,  // in the hand of an arm that swings like a pendulum
};

struct Scenario {
    const char *name;
    bool lying;   // on a table instead of the panorama script
    bool walking; // the viewer walks while viewing
    FieldDisturbance field;
    bool running = false; // running steps instead of walking ones
    Carry carry = Carry::view;
};

constexpr Scenario kScenarios[] = {
    {"panorama", false, false, FieldDisturbance::none},
    {"still", true, false, FieldDisturbance::none},
    {"magnet", false, false, FieldDisturbance::magnetWindow},
    {"walk", false, true, FieldDisturbance::none},
    {"walk-magnet", false, true, FieldDisturbance::steelPass},
    {"run", false, true, FieldDisturbance::none, true, Carry::view},
    {"run-pocket", false, true, FieldDisturbance::none, true, Carry::pocket},
    {"swing", false, true, FieldDisturbance::none, false, Carry::swing},
};

const Scenario *findScenario(const std::string &name) {
    for (const Scenario &s : kScenarios) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

const Scenario &scenarioOf(const std::string &name) {
    const Scenario *s = findScenario(name);
    if (s == nullptr) throw ReplayError("unknown simulation '" + name + "' (expected " + simulatorNames() + ")");
    return *s;
}

// Gait of a slow walk while viewing: the hand bobs at the step rate, sways sideways at
// the stride rate (every other step), and the walk starts after the opening pause.
constexpr double kStepHz = 1.8;
constexpr double kStrideHz = kStepHz / 2;
constexpr double kWalkSpeed = 0.8;  // m/s, due north
constexpr double kWalkStart = 4.0;  // s: walking eases in from here...
constexpr double kWalkRampUp = 2.0; // ...over this long

// Running: steps near 2.8 Hz whose vertical acceleration peaks at about 1.5 g at
// foot strike and falls towards free fall in flight (a cos^4 pulse less its mean
// 3/8, so that it averages to zero: 2.4 g (5/8) = 1.5 g).
constexpr double kRunStepHz = 2.8;
constexpr double kRunPulse = 2.4 * 9.81; // m/s^2
// A limb turning about a horizontal east-west axis: the swinging arm (0.65 m from
// the shoulder to the phone, +-50 degrees at 0.9 Hz, one swing per stride of the
// walk) and the running thigh (0.25 m from the hip, +-35 degrees at the stride rate).
constexpr double kArmLength = 0.65, kArmAmplitude = 50.0 / kDeg;
constexpr double kThighLength = 0.25, kThighAmplitude = 35.0 / kDeg;

// 0 standing, 1 in full stride.
double gaitStrength(double t) {
    if (t <= kWalkStart) return 0.0;
    if (t >= kWalkStart + kWalkRampUp) return 1.0;
    return ease((t - kWalkStart) / kWalkRampUp);
}

// Hand translation, world frame, m/s^2: the arms sway a little; walking adds the steps.
// The limb's angle (rad, positive forward), its rate and its acceleration: a
// sinusoid at the stride rate, eased in with the gait (the ease's own
// derivatives are left out; they are small beside the swing's).
struct LimbAngle {
    double angle, rate, acceleration, length;
};

LimbAngle limbAngle(const Scenario &sc, double t) {
    const bool arm = sc.carry == Carry::swing;
    const double hz = (sc.running ? kRunStepHz : kStepHz) / 2, w = 2 * kPi * hz;
    const double amplitude = gaitStrength(t) * (arm ? kArmAmplitude : kThighAmplitude);
    return {amplitude * std::sin(w * t), amplitude * w * std::cos(w * t), -amplitude * w * w * std::sin(w * t),
            arm ? kArmLength : kThighLength};
}

Vec3 handAcceleration(const Scenario &sc, double t) {
    if (sc.lying) return {0, 0, 0};
    Vec3 a = {0.3 * std::sin(2 * kPi * 0.5 * t), 0.2 * std::sin(2 * kPi * 0.7 * t + 1.0),
              0.15 * std::sin(2 * kPi * 0.9 * t)};
    if (sc.carry != Carry::view) {
        // The phone turns with the limb about the joint, which points from the phone at
        // (0, -sin, cos): tangential and centripetal acceleration.
        const LimbAngle l = limbAngle(sc, t);
        const double c = std::cos(l.angle), sn = std::sin(l.angle);
        a[1] += l.length * (l.acceleration * c - l.rate * l.rate * sn);
        a[2] += l.length * (l.acceleration * sn + l.rate * l.rate * c);
    }
    if (sc.running) {
        const double g = gaitStrength(t), step = 2 * kPi * kRunStepHz * t, stride = step / 2;
        const double c = std::cos(stride), c2 = c * c; // cos^4 of half the step phase: one pulse per step
        a[0] += g * 2.0 * std::sin(stride + 0.4);
        a[1] += g * 3.0 * std::sin(step + 1.0);
        a[2] += g * kRunPulse * (c2 * c2 - 0.375);
        return a;
    }
    if (!sc.walking) return a;
    const double g = gaitStrength(t), step = 2 * kPi * kStepHz * t, stride = 2 * kPi * kStrideHz * t;
    // Vertical about +-2.7 m/s^2 with its second harmonic (heel strike), forward and
    // lateral smaller, and a faint shake of the hand.
    a[0] += g * (0.7 * std::sin(stride + 0.4) + 0.12 * std::sin(2 * kPi * 6.3 * t));
    a[1] += g * (1.2 * std::sin(step + 1.2) + 0.10 * std::sin(2 * kPi * 7.9 * t + 0.3));
    a[2] += g * (2.4 * std::sin(step) + 0.5 * std::sin(2 * step + 0.7) + 0.12 * std::sin(2 * kPi * 5.7 * t + 2.1));
    return a;
}

// A steel object magnetised along the earth's field, as a dipole: strength at 1 m in
// microtesla, and where it stands relative to the walker's path at the closest approach.
constexpr double kSteelDipole = 60.0;                // uT m^3
constexpr double kSteelOffset[3] = {1.2, 0.0, -0.4}; // m: east of the path, below the phone
constexpr double kSteelPassAt = 20.0;                // s of each minute

Vec3 steelField(const Vec3 &earth, double t) {
    // Seconds from the nearest pass; the field 24 m away is far below the noise, so the
    // change from one minute's pass to the next does not show.
    double u = std::fmod(t - kSteelPassAt + 30.0, 60.0) - 30.0;
    // From the object to the phone: the walker goes north past it.
    Vec3 r = {-kSteelOffset[0], kWalkSpeed * u - kSteelOffset[1], -kSteelOffset[2]};
    double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    Vec3 n = {r[0] / d, r[1] / d, r[2] / d};
    Vec3 m = {earth[0] / kFieldStrength, earth[1] / kFieldStrength, earth[2] / kFieldStrength};
    double mn = m[0] * n[0] + m[1] * n[1] + m[2] * n[2];
    double k = kSteelDipole / (d * d * d);
    return {k * (3 * mn * n[0] - m[0]), k * (3 * mn * n[1] - m[1]), k * (3 * mn * n[2] - m[2])};
}

// Earth's field plus the scenario's disturbance, world frame, microtesla.
Vec3 magneticField(const Scenario &sc, double t) {
    Vec3 b = {0.0, kFieldStrength * std::cos(kFieldDip), -kFieldStrength * std::sin(kFieldDip)};
    if (sc.field == FieldDisturbance::magnetWindow) {
        double u = std::fmod(t, 60.0);
        if (u > 18.0 && u < 30.0) {
            double w = std::sin(kPi * (u - 18.0) / 12.0);
            w *= w;
            b[0] += 40.0 * w;
            b[2] += 12.0 * w;
        }
    } else if (sc.field == FieldDisturbance::steelPass) {
        Vec3 s = steelField(b, t);
        for (int k = 0; k < 3; ++k) b[k] += s[k];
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

Quat orientationOf(const Scenario &sc, double t) {
    if (sc.lying) {
        // Lying on a table, screen up, top edge 30 degrees west of north.
        return qaxisAngle({0, 0, 1}, 30.0 / kDeg);
    }
    if (sc.carry != Carry::view) {
        // Walking or running north, the body twisting a little each stride. In the
        // pocket: phone y up along the thigh, screen towards it (facing back). In the
        // swinging hand: phone y down along the arm, screen towards the leg (west),
        // x forward. Then the limb's turn about the east axis.
        const double stride = 2 * kPi * (sc.running ? kRunStepHz : kStepHz) / 2 * t;
        const double twist = gaitStrength(t) * 8.0 / kDeg * std::sin(stride + 0.6);
        Quat base = sc.carry == Carry::pocket ? qaxisAngle({1, 0, 0}, kPi / 2)
                                              : qmul(qaxisAngle({0, 1, 0}, -kPi / 2), qaxisAngle({0, 0, 1}, kPi / 2));
        Quat q = qmul(qaxisAngle({0, 0, 1}, twist), qmul(qaxisAngle({1, 0, 0}, limbAngle(sc, t).angle), base));
        return qnormalize(q);
    }
    double yaw, tilt, roll;
    panoramaAngles(t, yaw, tilt, roll);
    // Tremor of a hand: a few tenths of a degree at a few hertz.
    yaw += 0.30 * std::sin(2 * kPi * 4.1 * t) + 0.20 * std::sin(2 * kPi * 7.3 * t + 1.0);
    tilt += 0.25 * std::sin(2 * kPi * 5.2 * t + 0.5);
    roll += 0.20 * std::sin(2 * kPi * 3.7 * t + 2.0);
    if (sc.running) {
        // Held in front while running: the view bobs with every step and rocks with
        // every stride, more than in a walk.
        const double g = gaitStrength(t), step = 2 * kPi * kRunStepHz * t, stride = step / 2;
        yaw += g * 4.0 * std::sin(stride + 0.9);
        roll += g * 3.0 * std::sin(stride + 0.2);
        tilt += g * 3.0 * std::sin(step + 2.4);
    } else if (sc.walking) {
        // The body's sway carries the phone: the shoulders twist and the body rocks
        // sideways once per stride, the view nods with every step.
        const double g = gaitStrength(t), step = 2 * kPi * kStepHz * t, stride = 2 * kPi * kStrideHz * t;
        yaw += g * 1.5 * std::sin(stride + 0.9);
        roll += g * 2.0 * std::sin(stride + 0.2);
        tilt += g * (0.8 * std::sin(step + 2.4) + 0.3 * std::sin(2 * kPi * 9.1 * t));
    }
    // Upright in portrait (phone y up, screen facing south), then the viewer's angles.
    Quat q = qaxisAngle({0, 0, 1}, yaw / kDeg);
    q = qmul(q, qaxisAngle({1, 0, 0}, kPi / 2));
    q = qmul(q, qaxisAngle({1, 0, 0}, tilt / kDeg));
    q = qmul(q, qaxisAngle({0, 0, 1}, roll / kDeg));
    return qnormalize(q);
}

} // namespace

std::string simulatorNames() {
    std::string names;
    for (const Scenario &s : kScenarios) names += std::string(names.empty() ? "" : ", ") + s.name;
    return names;
}

void checkSimulatorOptions(const SimulatorOptions &o) {
    scenarioOf(o.name);
    if (!(o.durationSeconds > 0.0 && o.durationSeconds <= 3600.0)) {
        throw ReplayError("--duration must be above 0 and at most 3600 seconds");
    }
    const Vec3 &b = o.magOffset;
    if (!(std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) <= kLargestSimulatedMagOffset)) {
        throw ReplayError("--mag-offset must be at most 1000 microtesla long");
    }
}

Vec3 simulatedAcceleration(const std::string &name, double t) { return handAcceleration(scenarioOf(name), t); }

Vec3 simulatedField(const std::string &name, double t) { return magneticField(scenarioOf(name), t); }

SimulatorNoise simulatorNoise() {
    return {{kGyroBias[0], kGyroBias[1], kGyroBias[2]}, kGyroNoise, kAccelNoise, kMagNoise};
}

Quat simulatedOrientation(const std::string &name, double t) { return orientationOf(scenarioOf(name), t); }

Recording simulate(const SimulatorOptions &o) {
    checkSimulatorOptions(o);
    const Scenario &sc = scenarioOf(o.name);
    Recording rec;
    rec.name = "simulated_" + o.name;
    rec.format = "simulated";
    rec.comments.push_back(" simulated by kelvor-replay: motion=" + o.name + " seed=" + std::to_string(o.seed) +
                           " duration_s=" + std::to_string(o.durationSeconds));
    if (o.magOffset[0] != 0.0 || o.magOffset[1] != 0.0 || o.magOffset[2] != 0.0) {
        rec.comments.push_back(" mag offset (device axes, uT): " + std::to_string(o.magOffset[0]) + " " +
                               std::to_string(o.magOffset[1]) + " " + std::to_string(o.magOffset[2]));
    }
    const int64_t endNs = kStartNs + static_cast<int64_t>(std::llround(o.durationSeconds * 1e9));
    const double noise = o.clean ? 0.0 : 1.0;
    const double bias[3] = {kGyroBias[0] * noise, kGyroBias[1] * noise, kGyroBias[2] * noise};

    Random timing(o.seed * 0x100000001B3ull + 1), gyroNoise(o.seed * 31 + 2), accelNoise(o.seed * 31 + 3),
        magNoise(o.seed * 31 + 4);

    // Gyroscope: the mean rate over the interval since the previous sample.
    {
        int64_t prev = kStartNs - 5000000;
        Quat qPrev = orientationOf(sc, seconds(prev));
        for (int64_t i = 0;; ++i) {
            int64_t t = stamp(5000000, 0, i, timing, o.clean);
            if (t > endNs) break;
            if (t <= prev) t = prev + 1;
            Quat q = orientationOf(sc, seconds(t));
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
        Vec3 a = handAcceleration(sc, ts);
        Vec3 f = toPhone(orientationOf(sc, ts), {a[0], a[1], a[2] + kGravity});
        Sample s{t, {0, 0, 0, std::nan("")}};
        for (int k = 0; k < 3; ++k) s.v[k] = f[k] + noise * kAccelNoise * accelNoise.gauss();
        rec.sensor[kAccel].push_back(s);
    }
    // Magnetometer.
    for (int64_t i = 0;; ++i) {
        int64_t t = stamp(20000000, 2300000, i, timing, o.clean);
        if (t > endNs) break;
        double ts = seconds(t);
        Vec3 b = toPhone(orientationOf(sc, ts), magneticField(sc, ts));
        Sample s{t, {0, 0, 0, std::nan("")}};
        for (int k = 0; k < 3; ++k) s.v[k] = b[k] + o.magOffset[k] + noise * kMagNoise * magNoise.gauss();
        rec.sensor[kMag].push_back(s);
    }
    // The phone's own rotation vector: the truth with a slowly wandering heading error.
    for (int64_t i = 0;; ++i) {
        int64_t t = stamp(5000000, 3700000, i, timing, o.clean);
        if (t > endNs) break;
        double ts = seconds(t);
        Quat err = qaxisAngle({0, 0, 1}, noise * 2.0 / kDeg * std::sin(2 * kPi * ts / 37.0));
        Quat q = qnormalize(qmul(err, orientationOf(sc, ts)));
        if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
        rec.sensor[kRotvec].push_back(Sample{t, {q.x, q.y, q.z, q.w}});
    }
    // Truth at 100 Hz, sign-continuous.
    Quat last{1, 0, 0, 0};
    for (int64_t i = 0;; ++i) {
        int64_t t = kStartNs + i * 10000000;
        if (t > endNs) break;
        Quat q = orientationOf(sc, seconds(t));
        if (q.w * last.w + q.x * last.x + q.y * last.y + q.z * last.z < 0) q = {-q.w, -q.x, -q.y, -q.z};
        last = q;
        rec.truth.push_back(TruthSample{t, {q.w, q.x, q.y, q.z}, true});
    }
    return rec;
}

} // namespace kvr_replay
