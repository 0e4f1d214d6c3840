// A deterministic simulator of a phone held by a person viewing a panorama.
//
// World frame: x east, y magnetic north, z up. The phone starts upright in portrait
// in front of the eyes, screen towards the viewer, looking north (its y axis up,
// its z axis towards the viewer). The motion is a fixed script of slow pans, tilts,
// a fast turn, a roll, and pauses, repeated for longer durations, with a small hand
// tremor on top. "walk" views the same way while walking slowly north from 4 s on:
// steps of about +-2.7 m/s^2 vertically at 1.8 Hz, smaller forward and sideways, and
// the body's sway turning the phone by a degree or two. "run" views while running
// (steps at 2.8 Hz whose vertical acceleration peaks at about 1.5 g, the view bobbing
// by a few degrees), "run-pocket" runs with the phone in a front trouser pocket,
// turning with the thigh by +-35 degrees at the stride rate, and "swing" walks with
// the phone in a hand whose arm swings like a pendulum, +-50 degrees at 0.9 Hz, with
// its tangential and centripetal acceleration. The sensors are those of a
// mid-range phone:
//   gyro    200 Hz, rad/s: the mean body rate over each sample interval (so that
//           integrating the clean rates reproduces the truth), plus a constant bias of
//           (0.004, -0.003, 0.002) rad/s and white noise of 0.003 rad/s;
//   accel   200 Hz, m/s^2: specific force for gravity 9.81 and the hand's small
//           accelerations, plus noise of 0.03 m/s^2;
//   mag     50 Hz, microtesla: a 45 uT field dipping 60 degrees below north, plus a constant
//           offset in device axes if one is asked for, plus noise of 0.4 uT ("magnet" adds a 40 uT disturbance while the phone passes a magnet;
//           "walk-magnet" walks past a large steel object, whose field turns and
//           weakens the earth's for some seconds around 20 s of each minute);
//   rotvec  200 Hz: the true quaternion (x, y, z, w) with a slow heading error of up
//           to 2 degrees, as a phone's own fusion would give;
//   truth   100 Hz: the true orientation.
// Timestamps carry a small deterministic jitter; each sensor has its own phase.
#ifndef KVR_REPLAY_SIMULATOR_H
#define KVR_REPLAY_SIMULATOR_H

#include <cstdint>
#include <string>

#include "geometry.h"
#include "recording.h"

namespace kvr_replay {

struct SimulatorOptions {
    std::string name = "panorama"; // panorama, still, magnet, walk, walk-magnet, run, run-pocket or swing
    double durationSeconds = 60.0; // length of the recording
    uint64_t seed = 1;             // noise seed: the same seed gives the same recording, bit for bit
    bool clean = false;            // no bias, no noise, no timestamp jitter: exact sensors, for tests
    // microtesla, device axes: what a phone's hard-iron calibration leaves over, added to every field
    // sample. Part of the sensor, not noise: a clean simulation keeps it.
    Vec3 magOffset = {0, 0, 0};
};

// Names the simulator accepts, for help texts: "panorama, still, ...".
std::string simulatorNames();

// Throws ReplayError for an unknown name, a duration outside (0, 3600] s or a magnetometer
// offset longer than kLargestSimulatedMagOffset.
constexpr double kLargestSimulatedMagOffset = 1000.0; // microtesla
void checkSimulatorOptions(const SimulatorOptions &options);

// Throws as checkSimulatorOptions does.
Recording simulate(const SimulatorOptions &options);

// The truth of a scenario at time t seconds after the start: the orientation (device
// axes into the world), the phone's linear acceleration (world, m/s^2, gravity not
// included) and the magnetic field (world, microtesla). The sensors are made from these.
// Throw ReplayError for an unknown name.
Quat simulatedOrientation(const std::string &name, double t);
Vec3 simulatedAcceleration(const std::string &name, double t);
Vec3 simulatedField(const std::string &name, double t);

// Sensor biases and noise of the simulated phone, for tests.
struct SimulatorNoise {
    double gyroBias[3];
    double gyroNoise, accelNoise, magNoise;
};
SimulatorNoise simulatorNoise();

} // namespace kvr_replay

#endif
