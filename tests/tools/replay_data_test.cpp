// Replays every recording under KVR_DATA_DIR (phone/*.txt.gz, broad/*.csv.gz) in the
// modes 0, 2 and 4 (0 and 2 also with the on-line gyroscope offset estimation off)
// and through the steady estimator, scores them with the tool's default alignment, and prints the figures as markdown
// tables: per trial and averaged per group. The phone's own rotation vector is scored
// the same way where the recording has one. The steady estimator is held to targets per
// phone recording and per group of the broad recordings; those that do not meet them yet
// are named in one list, printed with what they miss.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "driver.h"

using namespace kvr_replay;

namespace {

struct Config {
    const char *label;
    uint32_t mode;
    int offsetMode; // -1: the library's default (1)
};
const Config kConfigs[] = {{"mode 0", 0, -1},
                           {"mode 2", 2, -1},
                           {"mode 4", 4, -1},
                           {"mode 0, offset mode 0", 0, 0},
                           {"mode 2, offset mode 0", 2, 0},
                           {"steady", kSteadyMode, -1}};
constexpr int kSteady = 5;
constexpr int kConfigCount = sizeof kConfigs / sizeof kConfigs[0];

std::vector<std::string> listFiles(const std::string &dir, const std::string &suffix) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(dir + "/" + n);
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Group of a trial: "phone ar undisturbed", "broad disturbed", ...
std::string groupOf(const Recording &r, bool phone) {
    if (!phone) return r.name.find("undisturbed") != std::string::npos ? "broad undisturbed" : "broad disturbed";
    std::string motion = "?", disturbed = "?";
    for (const std::string &c : r.comments) {
        size_t m = c.find("motion="), d = c.find("disturbed=");
        if (m != std::string::npos) motion = c.substr(m + 7, c.find(' ', m) - m - 7);
        if (d != std::string::npos) disturbed = c.substr(d + 10, c.find_first_of(" ;", d) - d - 10);
    }
    return "phone " + motion + (disturbed == "yes" ? " disturbed" : " undisturbed");
}

// Recordings and groups that do not meet the steady estimator's targets yet. Each is
// printed with what it misses; one that meets them fails the test until it is taken off.
const char *const kNotYetMeetingTargets[] = {
    "Jakob_Nexus5_NoDist_Texting",
};

// Total RMSE of the steady estimator on the AR and texting recordings before it was
// reworked for every motion; each may be at most 0.2 degrees worse.
const std::map<std::string, double> kEarlierTotal = {
    {"Guillaume_Nexus5_Dist_AR", 5.42}, {"Guillaume_Nexus5_NoDist_AR", 4.25},
    {"Jakob_Nexus5_Dist_AR", 5.23},     {"Jakob_Nexus5_Dist_Texting", 2.06},
    {"Jakob_Nexus5_NoDist_AR", 5.83},   {"Jakob_Nexus5_NoDist_Texting", 3.76},
    {"Thibaud_Nexus5_Dist_AR", 21.03},  {"Thibaud_Nexus5_Dist_Texting", 6.56},
    {"Thibaud_Nexus5_NoDist_AR", 3.26}, {"Thibaud_Nexus5_NoDist_Texting", 2.51},
};
// Mean total RMSE of the broad groups before the rework: no worse.
const std::map<std::string, double> kEarlierBroad = {{"broad undisturbed", 1.88}, {"broad disturbed", 2.51}};

// What a phone recording misses of its targets ("" when it meets them): undisturbed,
// at most the rotation vector's total RMSE, inclination below 3 degrees (running: at
// most the rotation vector's), the field marked disturbed in at most 10 % of the frames;
// disturbed, at most half the rotation vector's total RMSE.
std::string phoneMisses(const std::string &name, const std::string &group, const Score &steady, const Score &rotvec,
                        double disturbedShare) {
    std::string misses;
    auto miss = [&](const char *what, double value, double target) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s%s %.2f above %.2f", misses.empty() ? "" : "; ", what, value, target);
        misses += buf;
    };
    if (group.find(" undisturbed") != std::string::npos) {
        if (steady.rmseTotal > rotvec.rmseTotal) miss("total", steady.rmseTotal, rotvec.rmseTotal);
        if (steady.rmseInclination >= 3.0) miss("inclination", steady.rmseInclination, 3.0);
        if (group.find("running") != std::string::npos && steady.rmseInclination > rotvec.rmseInclination) {
            miss("inclination", steady.rmseInclination, rotvec.rmseInclination);
        }
        if (disturbedShare > 0.10) miss("share marked disturbed", disturbedShare, 0.10);
    } else if (steady.rmseTotal > 0.5 * rotvec.rmseTotal) {
        miss("total", steady.rmseTotal, 0.5 * rotvec.rmseTotal);
    }
    const auto earlier = kEarlierTotal.find(name);
    if (earlier != kEarlierTotal.end() && steady.rmseTotal > earlier->second + 0.2) {
        miss("total", steady.rmseTotal, earlier->second + 0.2);
    }
    return misses;
}

// Checks one recording's or group's misses against the list, and prints them.
void checkTargets(const std::string &name, const std::string &misses) {
    const bool listed = std::find_if(std::begin(kNotYetMeetingTargets), std::end(kNotYetMeetingTargets),
                                     [&](const char *n) { return name == n; }) != std::end(kNotYetMeetingTargets);
    if (!misses.empty()) {
        std::printf("%s %s: %s\n", listed ? "not yet meeting its targets" : "MISSES ITS TARGETS", name.c_str(),
                    misses.c_str());
    }
    EXPECT_TRUE(listed || misses.empty()) << name << " misses its targets: " << misses;
    EXPECT_TRUE(!listed || !misses.empty()) << name << " meets its targets now: take it off kNotYetMeetingTargets";
}

struct Figures {
    double total = 0, heading = 0, inclination = 0;
};

struct Group {
    std::string name;
    int trials = 0;
    Figures modes[kConfigCount], rotvec;
    int rotvecTrials = 0;
};

void add(Figures &f, const Score &s) {
    f.total += s.rmseTotal, f.heading += s.rmseHeading, f.inclination += s.rmseInclination;
}

std::string cell(const Figures &f, double n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", f.total / n, f.heading / n, f.inclination / n);
    return buf;
}

std::string header(const char *first) {
    std::string h = std::string("| ") + first, rule = "|---";
    for (const Config &c : kConfigs) h += std::string(" | ") + c.label, rule += "|---";
    return h + " | rotation vector |\n" + rule + "|---|\n";
}

} // namespace

TEST(ReplayData, RecordingsInModes024) {
    const std::string root = KVR_DATA_DIR;
    std::vector<std::pair<std::string, bool>> files;
    for (const std::string &f : listFiles(root + "/phone", ".txt.gz")) files.push_back({f, true});
    for (const std::string &f : listFiles(root + "/broad", ".csv.gz")) files.push_back({f, false});
    if (files.empty()) GTEST_SKIP() << "no recordings under " << root << " (phone/*.txt.gz, broad/*.csv.gz)";

    std::map<std::string, Group> groups;
    std::vector<std::pair<std::string, std::string>> targetMisses; // per phone recording, checked after the tables
    std::vector<double> allMicros[kConfigCount];
    std::printf("\nRMSE in degrees, total / heading / inclination; heading fitted over the first 10 scored s\n"
                "(the direct mode's world in full). Scored: phone from 5 s on, broad the movement phase.\n\n");
    std::printf("%s", header("trial").c_str());
    for (const auto &[path, phone] : files) {
        Recording rec = readRecording(path);
        Group &g = groups[groupOf(rec, phone)];
        g.name = groupOf(rec, phone);
        ++g.trials;
        std::string row = "| " + rec.name, rotvec = "-";
        for (int i = 0; i < kConfigCount; ++i) {
            const Config &c = kConfigs[i];
            Options o;
            o.replay.mode = c.mode;
            o.replay.offsetMode = c.offsetMode;
            Summary s = replayAndScore(rec, o);
            ASSERT_TRUE(s.scored) << rec.name << " mode " << c.label;
            EXPECT_TRUE(std::isfinite(s.library.rmseTotal)) << rec.name << " mode " << c.label;
            // The library's own use, a phone held like a viewer: gravity keeps the fused tilt
            // within a few degrees (measured about 3).
            if (g.name == "phone ar undisturbed" && c.mode != 4) {
                EXPECT_LT(s.library.rmseInclination, 6.0) << rec.name << " mode " << c.label;
            }
            if (i == kSteady && phone && s.rotvecScored) {
                // The share of frames with the field marked disturbed, from the frames' status.
                const ReplayRun run = runReplay(rec, o.replay);
                size_t disturbed = 0;
                for (const FrameOutput &f : run.frames) disturbed += f.magneticDisturbance ? 1 : 0;
                const double share = run.frames.empty() ? 0.0 : static_cast<double>(disturbed) / run.frames.size();
                targetMisses.push_back({rec.name, phoneMisses(rec.name, g.name, s.library, s.rotvec, share)});
            }
            add(g.modes[i], s.library);
            allMicros[i].push_back(s.medianMicros);
            Figures f;
            add(f, s.library);
            row += " | " + cell(f, 1);
            if (i == 0 && s.rotvecScored) {
                Figures rv;
                add(rv, s.rotvec);
                add(g.rotvec, s.rotvec);
                ++g.rotvecTrials;
                rotvec = cell(rv, 1);
            }
        }
        std::printf("%s | %s |\n", row.c_str(), rotvec.c_str());
        std::fflush(stdout);
    }
    std::printf("\n%s", header("group (trials)").c_str());
    for (const auto &[name, g] : groups) {
        std::string row = "| " + name + " (" + std::to_string(g.trials) + ")";
        for (const Figures &f : g.modes) row += " | " + cell(f, g.trials);
        std::printf("%s | %s |\n", row.c_str(), g.rotvecTrials > 0 ? cell(g.rotvec, g.rotvecTrials).c_str() : "-");
    }
    // What the steady estimator is for, per phone recording (above) and per group of
    // the IMU recordings: no worse than before the rework for every motion.
    std::printf("\nsteady estimator's targets:\n");
    for (const auto &[name, misses] : targetMisses) checkTargets(name, misses);
    for (const auto &[name, g] : groups) {
        const auto earlier = kEarlierBroad.find(name);
        if (earlier == kEarlierBroad.end()) continue;
        const double total = g.modes[kSteady].total / g.trials;
        char buf[128] = "";
        if (total > earlier->second) std::snprintf(buf, sizeof buf, "total %.3f above %.2f", total, earlier->second);
        checkTargets(name, buf);
    }
    std::printf("%zu of %zu not yet meeting their targets\n", std::size(kNotYetMeetingTargets),
                targetMisses.size() + kEarlierBroad.size());
    std::printf("\nlibrary time per frame (median over trials of the per-trial median):");
    for (int i = 0; i < kConfigCount; ++i) {
        std::vector<double> &m = allMicros[i];
        std::nth_element(m.begin(), m.begin() + static_cast<long>(m.size() / 2), m.end());
        std::printf(" %s: %.1f us;", kConfigs[i].label, m[m.size() / 2]);
    }
    std::printf("\n");
}
