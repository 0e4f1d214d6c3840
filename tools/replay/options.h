// Command line of kelvor-replay.
#ifndef KVR_REPLAY_OPTIONS_H
#define KVR_REPLAY_OPTIONS_H

#include <string>
#include <vector>

#include "driver.h"
#include "scoring.h"
#include "simulator.h"

namespace kvr_replay {

struct Options {
    std::string input; // recording to read; empty with --simulate
    bool simulate = false;
    SimulatorOptions sim;
    std::string writeLog; // --write-log FILE
    std::string csv;      // --csv FILE
    std::string plot;     // --plot FILE.svg
    ReplaySettings replay;
    ScoreOptions score;
    std::string alignText = "fit"; // as given, for the summary
    bool quiet = false;
    bool help = false;
};

// Throws ReplayError with a one-line message for an unknown option, a missing or bad
// value (an unknown simulation or mode included), or a missing recording.
Options parseOptions(const std::vector<std::string> &args);

// The usage text, from the same table of options the parser reads.
std::string usageText();

// "mode 2 (no magnetometer)", for the summary and the plot.
std::string modeText(uint32_t mode);

} // namespace kvr_replay

#endif
