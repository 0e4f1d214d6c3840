// The whole tool as a function, so that tests can run it in-process.
#ifndef KVR_REPLAY_APP_H
#define KVR_REPLAY_APP_H

#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "options.h"
#include "scoring.h"

namespace kvr_replay {

// Figures of one replay, as the summary prints them.
struct Summary {
    std::string name, format;
    double seconds = 0;
    size_t frames = 0, fed[kKindCount] = {0, 0, 0, 0}, truth = 0;
    double medianMicros = 0, p99Micros = 0;
    bool scored = false;
    std::string unscored; // why there are no error figures
    Score library;        // the library's output kind 0
    bool rotvecScored = false;
    Score rotvec; // the phone's own rotation vector, same scoring
};

// Replays `rec` and scores it (where it has truth); writes the CSV and plot if asked.
Summary replayAndScore(const Recording &rec, const Options &o, const Progress &progress = {});

void printSummary(std::FILE *out, const Summary &s, const Options &o);

// Runs the command line; returns the exit code (0 success, 1 failure, 2 usage error).
int runTool(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);

} // namespace kvr_replay

#endif
