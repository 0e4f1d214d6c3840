// Replays a recording through the library, frame by frame.
#ifndef KVR_REPLAY_DRIVER_H
#define KVR_REPLAY_DRIVER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frames.h"
#include "kelvor/orientation.h"
#include "recording.h"

namespace kvr_replay {

// From `seconds` after the first sample on, the library is told app state `state`.
struct AppStateChange {
    double seconds;
    uint32_t state; // 0 or 1
};

// One --steady-set item: a field of the steady estimator's settings and its value,
// in the field's own type.
struct SteadySetting {
    std::string text;                                    // NAME=VALUE as given, for messages
    double kelvor_OrientationSettings::*real = nullptr;  // the field when it holds a double
    int32_t kelvor_OrientationSettings::*flag = nullptr; // the field when it holds an int32_t
    double realValue = 0;
    int32_t flagValue = 0;

    void applyTo(kelvor_OrientationSettings &settings) const {
        if (real != nullptr) {
            settings.*real = realValue;
        } else {
            settings.*flag = flagValue;
        }
    }
};

struct ReplaySettings {
    uint32_t mode = 0;     // 0 to 3 fusion, 4 direct, kSteadyMode the steady estimator
    uint32_t rotation = 1; // screen rotation 0 to 3 (1 leaves the outputs unturned)
    double fps = 60.0;     // frames per second
    int offsetMode = -1;   // 0 or 1; -1 keeps the library's default
    bool reliabilitySet[kKindCount] = {false, false, false, false};
    int32_t reliability[kKindCount] = {0, 0, 0, 0}; // weight per kind, where set
    bool gyroOffsetSet = false;
    double gyroOffset[3] = {0, 0, 0}; // rad/s, subtracted from the gyroscope
    std::vector<AppStateChange> appStates;
    // Steady estimator settings changed from their defaults, in the order given.
    std::vector<SteadySetting> steadySettings;
};

struct ReplayRun {
    std::vector<FrameOutput> frames;
    size_t fed[kKindCount] = {0, 0, 0, 0};  // samples handed in per kind
    double medianMicros = 0, p99Micros = 0; // the library's time per frame (batches, calc, outputs)
};

// Called every so often with (frames done, frames in all).
using Progress = std::function<void(size_t, size_t)>;

// Throws ReplayError when the library would refuse a setting that the options give it
// as a value (the gyroscope offset, the steady estimator's settings), naming the first
// it refuses: the refusal a replay would meet, found before it starts.
void checkLibrarySettings(const ReplaySettings &settings);

// Throws ReplayError when the library refuses a call (the message names the call and
// its result code).
ReplayRun runReplay(const Recording &rec, const ReplaySettings &settings, const Progress &progress = {});

} // namespace kvr_replay

#endif
