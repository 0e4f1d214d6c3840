/*
 * Turns the command line into an Options value and builds the help text from the same table.
 * parseOptions walks the arguments once, finds the row of each option in kOptions and calls that
 * row's setter, which converts the value and stores it, or throws ReplayError. Rules that join
 * several options are checked after the walk, so the options they concern may come in any order.
 * The modes and the steady estimator's settings are tables as well: a new one is a new row, and
 * the parser and its messages follow.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frames.h"

namespace kvr_replay {

namespace {

// What --mode accepts. An estimator of the tool's own would be one more row.
struct ModeChoice {
    // Compared as text, so "01" does not select mode 1.
    const char *name;        // as given on the command line
    uint32_t libraryMode;    // handed to the library
    const char *description; // for the summary and the usage text
};

// Searched from the top by name in parseMode and by number in modeText, so both columns must stay
// free of duplicates.
constexpr ModeChoice kModes[] = {
    {"0", 0, "all sensors"},
    {"1", 1, "gyroscope only"},
    {"2", 2, "no magnetometer"},
    {"3", 3, "no gyroscope"},
    {"4", 4, "direct gyroscope integration"},
    {"steady", kSteadyMode, "the steady orientation estimator"},
};

// The whole text has to be a number: strtod stops at the first character it can't use, and
// anything left there is an error, as in "1.5s". It also accepts "inf" and "nan", which the
// isfinite test turns away. errno is cleared first because strtod sets it on a range error but
// never resets it.
double toDouble(const std::string &opt, const std::string &v) {
    char *end = nullptr;
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(d)) {
        throw ReplayError(opt + ": '" + v + "' is not a number");
    }
    return d;
}

// Decimal only, with both bounds included. The text must be used up, so "2.5" is refused at the
// point and not cut to 2. The ERANGE test catches a number too large for long, which strtol would
// otherwise hand back as the nearest limit.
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

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty string gives one empty part. The
// result therefore has at least one element, and a stray comma reaches the caller as an empty
// item, which the number and pair checks then refuse.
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

// Returns an index below kKindCount, which setReliability uses directly as an array index. The
// number is matched as text too, so "1" is accepted and "01" is not.
int kindOf(const std::string &opt, const std::string &k) {
    for (int i = 0; i < kKindCount; ++i) {
        if (k == kindName(i) || k == std::to_string(i)) return i;
    }
    throw ReplayError(opt + ": unknown sensor kind '" + k + "' (expected gyro, accel, mag, rotvec or 0 to 3)");
}

std::string modeList() {
    std::string list;
    for (const ModeChoice &m : kModes) list += std::string(list.empty() ? "" : ", ") + m.name + " " + m.description;
    return list;
}

// On failure the message lists the names from kModes, so it stays right when a row is added.
uint32_t parseMode(const std::string &opt, const std::string &v) {
    for (const ModeChoice &m : kModes) {
        if (v == m.name) return m.libraryMode;
    }
    std::string names;
    for (const ModeChoice &m : kModes) names += std::string(names.empty() ? "" : ", ") + m.name;
    throw ReplayError(opt + ": unknown mode '" + v + "' (expected " + names + ")");
}

// The text is kept as given because the summary prints it. For "fixed:-12.5" the six characters of
// the prefix are cut off and psiDeg becomes -12.5.
void setAlignment(Options &o, const std::string &opt, const std::string &v) {
    o.alignText = v;
    if (v == "fit") {
        o.score.fullFit = false, o.score.fixedPsi = false;
    } else if (v == "full") {
        o.score.fullFit = true;
    } else if (v.rfind("fixed:", 0) == 0) {
        o.score.fixedPsi = true;
        o.score.psiDeg = toDouble(opt, v.substr(6));
    } else {
        throw ReplayError(opt + ": expected fit, full or fixed:DEGREES, found '" + v + "'");
    }
}

// "0:1,5.5:0" adds state 1 at 0 s and state 0 at 5.5 s. Entries are appended in the order given,
// without sorting, and a repeated option adds to the earlier ones.
void addAppStates(Options &o, const std::string &opt, const std::string &v) {
    for (const std::string &item : split(v, ',')) {
        std::vector<std::string> ts = split(item, ':');
        if (ts.size() != 2) throw ReplayError(opt + ": expected SECONDS:STATE, found '" + item + "'");
        double t = toDouble(opt, ts[0]);
        if (t < 0) throw ReplayError(opt + ": the time must not be negative");
        // The range check comes before the cast, so a negative state can't turn into a large
        // unsigned one.
        o.replay.appStates.push_back({t, static_cast<uint32_t>(toInteger(opt, ts[1], 0, 1))});
    }
}

// "1=50" sets the weight of kind 1 to 50. Each kind has its own flag beside the value, so a weight
// of 0 given here differs from none given. For a kind named twice the later value stands.
void setReliability(Options &o, const std::string &opt, const std::string &v) {
    size_t eq = v.find('=');
    if (eq == std::string::npos) throw ReplayError(opt + ": expected KIND=VALUE, found '" + v + "'");
    int k = kindOf(opt, v.substr(0, eq));
    o.replay.reliabilitySet[k] = true;
    // The lower bound is written as a subtraction because 2147483648 does not fit a 32-bit long,
    // even with a minus sign in front.
    o.replay.reliability[k] = static_cast<int32_t>(toInteger(opt, v.substr(eq + 1), -2147483647L - 1, 2147483647L));
}

// Three comma-separated numbers, X,Y,Z, into `out`.
void parseVector(const std::string &opt, const std::string &v, const char *unit, double *out) {
    // `out` must have room for three doubles. They are written one at a time, so a bad third
    // number leaves the first two stored; the exception then ends the parsing.
    std::vector<std::string> xyz = split(v, ',');
    if (xyz.size() != 3) throw ReplayError(opt + ": expected X,Y,Z in " + unit);
    for (size_t k = 0; k < 3; ++k) out[k] = toDouble(opt, xyz[k]);
}

// The flag tells an offset given as 0,0,0 from one not given at all.
void setGyroOffset(Options &o, const std::string &opt, const std::string &v) {
    parseVector(opt, v, "rad/s", o.replay.gyroOffset);
    o.replay.gyroOffsetSet = true;
}

void setMagOffset(Options &o, const std::string &opt, const std::string &v) {
    parseVector(opt, v, "microtesla", o.sim.magOffset.data());
}

// The steady estimator's settings by their field names.
struct SteadyField {
    const char *name;
    // Exactly one of the two member pointers is set in each row, and it decides the type of the
    // value. addSteadySettings tests only `real` and takes the other branch as a flag.
    double kelvor_OrientationSettings::*real;
    int32_t kelvor_OrientationSettings::*flag;
};

// The names have to match the fields letter for letter, since users type them and the lookup is
// case-sensitive.
constexpr SteadyField kSteadyFields[] = {
    {"tiltTimeConstant", &kelvor_OrientationSettings::tiltTimeConstant, nullptr},
    {"accelerometerRejection", &kelvor_OrientationSettings::accelerometerRejection, nullptr},
    {"useMagnetometer", nullptr, &kelvor_OrientationSettings::useMagnetometer},
    {"magneticRejection", nullptr, &kelvor_OrientationSettings::magneticRejection},
    {"headingTimeConstant", &kelvor_OrientationSettings::headingTimeConstant, nullptr},
    {"headingStartTime", &kelvor_OrientationSettings::headingStartTime, nullptr},
    {"magneticNormThreshold", &kelvor_OrientationSettings::magneticNormThreshold, nullptr},
    {"magneticDipThreshold", &kelvor_OrientationSettings::magneticDipThreshold, nullptr},
    {"magneticReferenceTimeConstant", &kelvor_OrientationSettings::magneticReferenceTimeConstant, nullptr},
    {"magneticNewFieldTime", &kelvor_OrientationSettings::magneticNewFieldTime, nullptr},
    {"magneticMaxRejectionTime", &kelvor_OrientationSettings::magneticMaxRejectionTime, nullptr},
    {"restGyroscopeThreshold", &kelvor_OrientationSettings::restGyroscopeThreshold, nullptr},
    {"restAccelerometerThreshold", &kelvor_OrientationSettings::restAccelerometerThreshold, nullptr},
    {"restTime", &kelvor_OrientationSettings::restTime, nullptr},
    {"restBiasTimeConstant", &kelvor_OrientationSettings::restBiasTimeConstant, nullptr},
    {"motionBiasTimeConstant", &kelvor_OrientationSettings::motionBiasTimeConstant, nullptr},
    {"biasLimit", &kelvor_OrientationSettings::biasLimit, nullptr},
    {"gyroscopeRange", &kelvor_OrientationSettings::gyroscopeRange, nullptr},
    {"accelerometerRange", &kelvor_OrientationSettings::accelerometerRange, nullptr},
    {"magneticRange", &kelvor_OrientationSettings::magneticRange, nullptr},
    {"maxSampleInterval", &kelvor_OrientationSettings::maxSampleInterval, nullptr},
    {"predictionHorizon", &kelvor_OrientationSettings::predictionHorizon, nullptr},
};

// Each value in its field's type: a flag takes an integer, never a rounded number.
// Whether the estimator accepts the value is for the estimator to say
// (checkLibrarySettings).
void addSteadySettings(Options &o, const std::string &opt, const std::string &v) {
    // For "restTime=2.5" the row found has `real` set, so realValue becomes 2.5 and flag stays
    // null. "useMagnetometer=0.5" goes through toInteger and is refused at the point. Items are
    // appended in the order given, a repeated name included.
    for (const std::string &item : split(v, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) throw ReplayError(opt + ": expected NAME=VALUE, found '" + item + "'");
        // Cut at the first equals sign. In "restTime=1=2" the value is "1=2", which then fails as
        // a number.
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const SteadyField *field = nullptr;
        for (const SteadyField &f : kSteadyFields) {
            if (name == f.name) field = &f;
        }
        if (field == nullptr) {
            throw ReplayError(opt + ": no setting named '" + name + "' (the fields of kelvor_OrientationSettings)");
        }
        SteadySetting s;
        s.text = item;
        s.real = field->real;
        s.flag = field->flag;
        // Passed on in place of the option name, so that in a list of settings the message shows
        // which item was bad.
        const std::string where = opt + ": '" + item + "'";
        if (field->real != nullptr) {
            s.realValue = toDouble(where, value);
        } else {
            s.flagValue = static_cast<int32_t>(toInteger(where, value, INT32_MIN, INT32_MAX));
        }
        o.replay.steadySettings.push_back(s);
    }
}

// One row per option: the parser and the usage text both read this table. In the help,
// {modes} and {simulations} stand for the lists the tool knows.
struct OptionSpec {
    // Rows of one section must stand together: usageText prints a heading whenever the section
    // changes, so a scattered section would get its heading twice.
    const char *section;   // heading of the usage text it appears under
    const char *name;      // "--mode"; "RECORDING" for the positional argument
    const char *shortName; // "-q", or null
    // Also steers the parser: with null the option refuses a value, otherwise it must have one,
    // inline or as the next argument.
    const char *value;     // name of the value in the usage text, or null for a flag
    const char *help;
    // A plain function pointer, so the lambdas in the table can't capture anything. `option` is
    // the name as typed, for the messages.
    void (*set)(Options &o, const std::string &option, const std::string &value);
};

// The first row must remain the positional one, because positional() returns it by its place. Each
// setter gets the value unchecked and is the place to refuse it.
const OptionSpec kOptions[] = {
    {"input", "RECORDING", nullptr, nullptr, "sensor log or fixed-rate CSV, gzipped or not",
     [](Options &o, const std::string &, const std::string &v) {
         // An earlier recording is recognised by a non-empty input, so the second one is refused
         // instead of replacing the first.
         if (!o.input.empty()) throw ReplayError("more than one recording given: '" + o.input + "' and '" + v + "'");
         o.input = v;
     }},
    {"input", "--simulate", nullptr, "NAME", "simulate a phone instead: {simulations}",
     [](Options &o, const std::string &, const std::string &v) {
         // Whether a recording was given too is left to the end of parseOptions, as it may still
         // follow.
         o.simulate = true;
         o.sim.name = v;
     }},
    {"input", "--duration", nullptr, "S", "simulated seconds (default 60)",
     [](Options &o, const std::string &opt, const std::string &v) { o.sim.durationSeconds = toDouble(opt, v); }},
    {"input", "--seed", nullptr, "N", "simulator noise seed (default 1)",
     [](Options &o, const std::string &opt, const std::string &v) {
         o.sim.seed = static_cast<uint64_t>(toInteger(opt, v, 0, 2147483647L));
     }},
    {"input", "--clean", nullptr, nullptr, "simulate exact sensors: no bias, noise or jitter",
     [](Options &o, const std::string &, const std::string &) { o.sim.clean = true; }},
    {"input", "--mag-offset", nullptr, "X,Y,Z",
     "simulated magnetometer offset in device axes, microtesla (default 0,0,0), kept by --clean", setMagOffset},
    {"input", "--write-log", nullptr, "FILE", "also write the recording as a sensor log (.gz compresses)",
     [](Options &o, const std::string &, const std::string &v) { o.writeLog = v; }},
    {"library settings", "--mode", nullptr, "N", "{modes} (default 0)",
     [](Options &o, const std::string &opt, const std::string &v) { o.replay.mode = parseMode(opt, v); }},
    {"library settings", "--fps", nullptr, "F", "frames per second (default 60)",
     [](Options &o, const std::string &opt, const std::string &v) {
         o.replay.fps = toDouble(opt, v);
         checkFramesPerSecond(o.replay.fps);
     }},
    {"library settings", "--rotation", nullptr, "N", "screen rotation 0 to 3 (default 1: outputs unturned)",
     [](Options &o, const std::string &opt, const std::string &v) {
         o.replay.rotation = static_cast<uint32_t>(toInteger(opt, v, 0, 3));
     }},
    {"library settings", "--app-state", nullptr, "T:S[,..]", "app state S (0 or 1) from T seconds after the start",
     addAppStates},
    {"library settings", "--offset-mode", nullptr, "N",
     "0 keeps the gyroscope offset, 1 estimates it (library default)",
     [](Options &o, const std::string &opt, const std::string &v) {
         o.replay.offsetMode = static_cast<int>(toInteger(opt, v, 0, 1));
     }},
    {"library settings", "--reliability", nullptr, "K=V",
     "weight V for sensor kind K (gyro, accel, mag, rotvec or 0-3), repeatable", setReliability},
    {"library settings", "--gyro-offset", nullptr, "X,Y,Z", "initial gyroscope offset, rad/s", setGyroOffset},
    {"library settings", "--steady-set", nullptr, "N=V[,..]",
     "with --mode steady: setting N (a field of kelvor_OrientationSettings) set to V, repeatable", addSteadySettings},
    {"outputs", "--csv", nullptr, "FILE", "per-frame CSV",
     [](Options &o, const std::string &, const std::string &v) { o.csv = v; }},
    {"outputs", "--plot", nullptr, "FILE.svg", "yaw, pitch and roll over time, truth and error",
     [](Options &o, const std::string &, const std::string &v) { o.plot = v; }},
    {"outputs", "--align", nullptr, "HOW",
     "fit (default): heading fitted over the first 10 scored s (the direct mode's world in full); "
     "full: whole rotation fitted; fixed:DEG: heading turned by DEG degrees",
     setAlignment},
    {"outputs", "--quiet", "-q", nullptr, "no progress bar",
     [](Options &o, const std::string &, const std::string &) { o.quiet = true; }},
    {"outputs", "--help", "-h", nullptr, "this text",
     [](Options &o, const std::string &, const std::string &) { o.help = true; }},
};

// Null when nothing matches. The test of shortName has to come first, since comparing a
// std::string with a null pointer is undefined.
const OptionSpec *findOption(const std::string &name) {
    for (const OptionSpec &spec : kOptions) {
        if (name == spec.name || (spec.shortName != nullptr && name == spec.shortName)) return &spec;
    }
    return nullptr;
}

const OptionSpec &positional() { return kOptions[0]; }

// Only the first occurrence of each token is replaced. "{modes} (default 0)" becomes "0 all
// sensors, 1 gyroscope only, ... (default 0)".
std::string expandHelp(const char *help) {
    std::string s = help;
    for (auto [token, text] : {std::pair<const char *, std::string>{"{modes}", modeList()},
                               std::pair<const char *, std::string>{"{simulations}", simulatorNames()}}) {
        size_t at = s.find(token);
        if (at != std::string::npos) s.replace(at, std::strlen(token), text);
    }
    return s;
}

// "  --name VALUE" in a column of 25, the help wrapped beside it within 82 columns.
void appendUsage(std::string &out, const OptionSpec &spec) {
    constexpr size_t kHelpColumn = 25, kWidth = 82;
    // "  --mode N" has 10 characters and is padded to 25 before the help starts.
    std::string head = std::string("  ") + spec.name + (spec.value != nullptr ? std::string(" ") + spec.value : "");
    std::string line = head;
    bool fresh = true; // no word of the help on this line yet
    auto newLine = [&] {
        out += line + "\n";
        line.assign(kHelpColumn, ' ');
        fresh = true;
    };
    // At least one blank must separate the two columns: a head of 24 characters still shares its
    // line with the help, one of 25 stands alone and the help begins below it.
    if (line.size() + 1 > kHelpColumn) newLine();
    line.resize(kHelpColumn, ' ');
    std::string help = expandHelp(spec.help);
    size_t pos = 0;
    while (pos < help.size()) {
        size_t end = help.find(' ', pos);
        if (end == std::string::npos) end = help.size();
        std::string word = help.substr(pos, end - pos);
        // A word too long for the width still goes on a fresh line, as only lines that already
        // hold a word are broken. newLine sets `fresh`, so the word moved down gets no leading
        // blank.
        if (!fresh && line.size() + 1 + word.size() > kWidth) newLine();
        line += (fresh ? "" : " ") + word;
        fresh = false;
        pos = end + 1;
    }
    out += line + "\n";
}

} // namespace

// A number without a row gives just "mode N". The steady estimator shows as "mode steady (the
// steady orientation estimator)".
std::string modeText(uint32_t mode) {
    for (const ModeChoice &m : kModes) {
        if (m.libraryMode == mode) return std::string("mode ") + m.name + " (" + m.description + ")";
    }
    return "mode " + std::to_string(mode);
}

std::string usageText() {
    std::string u = "usage: kelvor-replay [options] RECORDING\n"
                    "       kelvor-replay [options] --simulate NAME\n"
                    "\n"
                    "Replays a recording of sensor samples through the sensor-fusion library frame by\n"
                    "frame, prints a summary (and the orientation error where the recording has ground\n"
                    "truth), and writes a per-frame CSV and a plot on request.\n"
                    "\n";
    const char *section = "";
    for (const OptionSpec &spec : kOptions) {
        // Compares the text and not the pointers, since equal string literals need not share an
        // address.
        if (std::strcmp(section, spec.section) != 0) {
            section = spec.section;
            u += std::string(section) + ":\n";
        }
        appendUsage(u, spec);
    }
    return u;
}

// Throws at the first bad argument, so nothing after it is looked at. An Options value is returned
// only when every argument was accepted.
Options parseOptions(const std::vector<std::string> &args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" or an empty argument counts as a recording name. Anything longer that starts
        // with a dash is taken as an option.
        if (arg.size() < 2 || arg[0] != '-') {
            positional().set(o, positional().name, arg);
            continue;
        }
        // --name=value or --name value; flags take none.
        std::string name = arg;
        bool inlineValue = false;
        std::string value;
        size_t eq = arg.find('=');
        // Only long options split at "=", and at the first one: "--reliability=1=50" gives the
        // name "--reliability" and the value "1=50". "-q=1" is looked up whole and is unknown.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionSpec *spec = findOption(name);
        if (spec == nullptr || spec == &positional()) throw ReplayError("unknown option '" + name + "' (see --help)");
        if (spec->value == nullptr) {
            // Tests the flag and not the text, so "--quiet=" with nothing behind it is refused as
            // well.
            if (inlineValue) throw ReplayError(name + " takes no value");
        } else if (!inlineValue) {
            if (i + 1 >= args.size()) throw ReplayError(name + " needs a value");
            // Taken as it stands, even with a leading dash; "--mag-offset -5,0,0" depends on that.
            // The increment keeps the loop from reading the value again as an argument.
            value = args[++i];
        }
        spec->set(o, name, value);
    }
    // Asking for help needs no recording, so the checks below are skipped. A bad option elsewhere
    // on the line has still thrown by now.
    if (o.help) return o;
    if (o.simulate && !o.input.empty()) throw ReplayError("give either a recording or --simulate, not both");
    if (!o.simulate && o.input.empty()) throw ReplayError("no recording given (see --help)");
    if (o.simulate) checkSimulatorOptions(o.sim);
    // Any other mode would ignore them without a word.
    if (!o.replay.steadySettings.empty() && o.replay.mode != kSteadyMode) {
        throw ReplayError("--steady-set needs --mode steady (the settings are the steady estimator's)");
    }
    return o;
}

} // namespace kvr_replay
