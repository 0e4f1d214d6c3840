#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kvr_replay {

namespace {

double toDouble(const std::string &opt, const std::string &v) {
    char *end = nullptr;
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(d)) {
        throw ReplayError(opt + ": '" + v + "' is not a number");
    }
    return d;
}

long toInteger(const std::string &opt, const std::string &v, long lo, long hi) {
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno == ERANGE || n < lo || n > hi) {
        throw ReplayError(opt + ": '" + v + "' is not an integer from " + std::to_string(lo) + " to " +
                          std::to_string(hi));
    }
    return n;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

int kindOf(const std::string &opt, const std::string &k) {
    for (int i = 0; i < kKindCount; ++i) {
        if (k == kindName(i) || k == std::to_string(i)) return i;
    }
    throw ReplayError(opt + ": unknown sensor kind '" + k + "' (expected gyro, accel, mag, rotvec or 0 to 3)");
}

} // namespace

const char *usageText() {
    return "usage: kelvor-replay [options] RECORDING\n"
           "       kelvor-replay [options] --simulate NAME\n"
           "\n"
           "Replays a recording of sensor samples through the sensor-fusion library frame by\n"
           "frame, prints a summary (and the orientation error where the recording has ground\n"
           "truth), and writes a per-frame CSV and a plot on request.\n"
           "\n"
           "input:\n"
           "  RECORDING              sensor log or fixed-rate CSV, gzipped or not\n"
           "  --simulate NAME        simulate a phone instead: panorama, still, magnet, walk\n"
           "                         or walk-magnet\n"
           "  --duration S           simulated seconds (default 60)\n"
           "  --seed N               simulator noise seed (default 1)\n"
           "  --clean                simulate exact sensors: no bias, noise or jitter\n"
           "  --write-log FILE       also write the recording as a sensor log (.gz compresses)\n"
           "library settings:\n"
           "  --mode N               0 all sensors, 1 gyroscope only, 2 no magnetometer,\n"
           "                         3 no gyroscope, 4 direct gyroscope integration (default 0);\n"
           "                         steady: the steady orientation estimator instead\n"
           "  --fps F                frames per second (default 60)\n"
           "  --rotation N           screen rotation 0 to 3 (default 1: outputs unturned)\n"
           "  --app-state T:S[,..]   app state S (0 or 1) from T seconds after the start\n"
           "  --offset-mode N        0 keeps the gyroscope offset, 1 estimates it (library default)\n"
           "  --reliability K=V      weight V for sensor kind K (gyro, accel, mag, rotvec or 0-3)\n"
           "  --gyro-offset X,Y,Z    initial gyroscope offset, rad/s\n"
           "  --steady-set N=V[,..]  steady estimator: setting N (a field of\n"
           "                         kelvor_OrientationSettings) set to V\n"
           "outputs:\n"
           "  --csv FILE             per-frame CSV\n"
           "  --plot FILE.svg        yaw, pitch and roll over time, truth and error\n"
           "  --align HOW            fit (default): heading fitted over the first 10 scored s\n"
           "                         (the direct mode's world in full); full: whole rotation\n"
           "                         fitted; fixed:DEG: heading turned by DEG degrees\n"
           "  --quiet                no progress bar\n"
           "  --help                 this text\n";
}

Options parseOptions(const std::vector<std::string> &args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                inlineValue = true;
            }
        }
        auto need = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) throw ReplayError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--simulate") {
            o.simulate = true;
            o.sim.name = need();
        } else if (a == "--duration") {
            o.sim.durationSeconds = toDouble(a, need());
        } else if (a == "--seed") {
            o.sim.seed = static_cast<uint64_t>(toInteger(a, need(), 0, 2147483647L));
        } else if (a == "--clean") {
            o.sim.clean = true;
        } else if (a == "--write-log") {
            o.writeLog = need();
        } else if (a == "--mode") {
            std::string v = need();
            o.replay.mode = v == "steady" ? kSteadyMode : static_cast<uint32_t>(toInteger(a, v, 0, 4));
        } else if (a == "--fps") {
            o.replay.fps = toDouble(a, need());
            if (!(o.replay.fps >= 1.0 && o.replay.fps <= 10000.0)) throw ReplayError("--fps must lie between 1 and 10000");
        } else if (a == "--rotation") {
            o.replay.rotation = static_cast<uint32_t>(toInteger(a, need(), 0, 3));
        } else if (a == "--offset-mode") {
            o.replay.offsetMode = static_cast<int>(toInteger(a, need(), 0, 1));
        } else if (a == "--app-state") {
            for (const std::string &item : split(need(), ',')) {
                std::vector<std::string> ts = split(item, ':');
                if (ts.size() != 2) throw ReplayError(a + ": expected SECONDS:STATE, found '" + item + "'");
                double t = toDouble(a, ts[0]);
                if (t < 0) throw ReplayError(a + ": the time must not be negative");
                o.replay.appStates.push_back({t, static_cast<uint32_t>(toInteger(a, ts[1], 0, 1))});
            }
        } else if (a == "--reliability") {
            std::string v = need();
            size_t eq = v.find('=');
            if (eq == std::string::npos) throw ReplayError(a + ": expected KIND=VALUE, found '" + v + "'");
            int k = kindOf(a, v.substr(0, eq));
            o.replay.reliabilitySet[k] = true;
            o.replay.reliability[k] =
                static_cast<int32_t>(toInteger(a, v.substr(eq + 1), -2147483647L - 1, 2147483647L));
        } else if (a == "--gyro-offset") {
            std::vector<std::string> xyz = split(need(), ',');
            if (xyz.size() != 3) throw ReplayError(a + ": expected X,Y,Z in rad/s");
            for (int k = 0; k < 3; ++k) o.replay.gyroOffset[k] = toDouble(a, xyz[static_cast<size_t>(k)]);
            o.replay.gyroOffsetSet = true;
        } else if (a == "--steady-set") {
            for (const std::string &item : split(need(), ',')) {
                size_t eq = item.find('=');
                if (eq == std::string::npos) throw ReplayError(a + ": expected NAME=VALUE, found '" + item + "'");
                o.replay.steadySettings.push_back({item.substr(0, eq), toDouble(a, item.substr(eq + 1))});
            }
        } else if (a == "--csv") {
            o.csv = need();
        } else if (a == "--plot") {
            o.plot = need();
        } else if (a == "--align") {
            std::string v = need();
            o.alignText = v;
            if (v == "fit") {
                o.score.fullFit = false, o.score.fixedPsi = false;
            } else if (v == "full") {
                o.score.fullFit = true;
            } else if (v.rfind("fixed:", 0) == 0) {
                o.score.fixedPsi = true;
                o.score.psiDeg = toDouble(a, v.substr(6));
            } else {
                throw ReplayError(a + ": expected fit, full or fixed:DEGREES, found '" + v + "'");
            }
        } else if (a.size() > 1 && a[0] == '-') {
            throw ReplayError("unknown option '" + a + "' (see --help)");
        } else {
            if (!o.input.empty()) throw ReplayError("more than one recording given: '" + o.input + "' and '" + a + "'");
            o.input = a;
        }
    }
    if (o.help) return o;
    if (o.simulate && !o.input.empty()) throw ReplayError("give either a recording or --simulate, not both");
    if (!o.simulate && o.input.empty()) throw ReplayError("no recording given (see --help)");
    return o;
}

} // namespace kvr_replay
