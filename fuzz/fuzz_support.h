// What the fuzz targets of the public interfaces share: failing loudly, the
// finite test, timestamps that wrap instead of overflowing, the batch sizes
// worth trying, and the driver that runs one session per input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kvr_fuzz {

// The target's name in every failure line.
extern const char *const kTargetName;

[[noreturn]] inline void fail(const char *what, uint64_t detail) {
    std::fprintf(stderr, "%s: %s (%llu)\n", kTargetName, what, static_cast<unsigned long long>(detail));
    std::abort();
}

inline void expect(bool ok, const char *what, uint64_t detail = 0) {
    if (!ok) fail(what, detail);
}

inline bool isFinite(double v) { return v - v == 0.0; }

inline int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// A batch size: mostly small, exactly the largest, just beyond it, or any.
inline int32_t consumeBatchCount(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 7)) {
    case 0:
        return in.ConsumeIntegralInRange<int32_t>(0, 512);
    case 1:
        return 512;
    case 2:
        return in.ConsumeIntegralInRange<int32_t>(513, 600);
    case 3:
        return in.ConsumeIntegral<int32_t>();
    default:
        return in.ConsumeIntegralInRange<int32_t>(0, 8);
    }
}

// One session per input: initialise, up to 4096 steps while input lasts, finalise.
template <class Session> int runSession(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Session session{in};
    session.initialize();
    for (int i = 0; i < 4096 && in.remaining_bytes() > 0; ++i) session.step();
    session.finalize();
    return 0;
}

} // namespace kvr_fuzz
