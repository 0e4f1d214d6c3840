// Text helpers of the replay tool's messages and SVG.
#ifndef KVR_REPLAY_TEXT_H
#define KVR_REPLAY_TEXT_H

#include <string>

namespace kvr_replay {

// printf into a string of whatever length it takes.
std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// `s` fit to quote in a one-line message: bytes outside printable ASCII as \xNN, and
// cut after `limit` characters with "...".
std::string printable(const std::string &s, size_t limit = 40);

} // namespace kvr_replay

#endif
