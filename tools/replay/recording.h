// A recording of sensor samples, with optional ground truth, and the readers and
// writer of its two file layouts: the sensor log (one sample per line, each
// sensor at its own timestamps) and the fixed-rate CSV (all sensors in one row).
#ifndef KVR_REPLAY_RECORDING_H
#define KVR_REPLAY_RECORDING_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr_replay {

// Index of the per-kind arrays, equal to the library's sensor kinds.
enum SensorKind { kGyro = 0, kAccel = 1, kMag = 2, kRotvec = 3, kKindCount = 4 };

// Name of a kind as written in a sensor log ("gyro", "accel", "mag", "rotvec").
const char *kindName(int kind);

// A failure the tool reports as one line and a non-zero exit.
class ReplayError : public std::runtime_error {
public:
    explicit ReplayError(const std::string &what) : std::runtime_error(what) {}
};

// One sensor sample in the device's axes.
struct Sample {
    int64_t t;   // ns, the recording's clock
    double v[4]; // x, y, z (rad/s, m/s^2, microtesla, or the rotation vector's x, y, z); v[3] is the
                 // rotation vector's w when the line had one, NaN otherwise
};

// One ground-truth orientation: device axes into the truth's world frame (z up).
struct TruthSample {
    int64_t t;     // ns, same clock as the samples
    double q[4];   // w, x, y, z (scalar first), unit length
    bool movement; // fixed-rate layout only: the row belongs to the scored movement phase
};

struct Recording {
    std::string name;   // trial name (file name without extensions, or the simulator's)
    std::string format; // "sensor log", "fixed-rate CSV" or "simulated"
    std::vector<Sample> sensor[kKindCount];
    std::vector<TruthSample> truth;
    bool hasMovementFlag = false;      // truth rows carry a movement flag (fixed-rate layout)
    std::vector<std::string> comments; // leading comment lines of a sensor log, without the '#'
                                       // (the first 1000 or 64 KiB of them)
    size_t commentsDropped = 0;        // leading comment lines beyond that

    size_t sampleCount() const;
    // Earliest and latest sensor timestamp over all kinds; 0 when there is none.
    int64_t firstTime() const;
    int64_t lastTime() const;
    // lastTime() - firstTime() in seconds.
    double spanSeconds() const;
};

// to - from in seconds, without overflow for any two timestamps.
double secondsBetween(int64_t from, int64_t to);

// Reads a recording, gzipped or not, in either layout (told apart by the header of
// the fixed-rate CSV). Throws ReplayError with "FILE:LINE: ..." for malformed input,
// and for a file without a single gyro, accel, mag or rotvec sample.
Recording readRecording(const std::string &path);

// Parses text already in memory; `where` names it in error messages.
Recording parseRecording(const std::string &text, const std::string &where);

// Writes a sensor log; a name ending in ".gz" is compressed. Throws ReplayError.
void writeSensorLog(const Recording &rec, const std::string &path);

} // namespace kvr_replay

#endif
