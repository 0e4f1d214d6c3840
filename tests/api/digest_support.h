// What the digest tests share: a digest of output bytes and deterministic noise,
// both independent of the library under test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr_test {

// FNV-1a, 64 bits, over the bytes of every output.
struct Fnv64 {
    uint64_t state = 0xCBF29CE484222325ull;
    void add(const void *data, size_t size)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) {
            state ^= p[i];
            state *= 0x100000001B3ull;
        }
    }
    void add(uint32_t v) { add(&v, sizeof v); }
    void add(double v) { add(&v, sizeof v); }
};

// xorshift64*: deterministic noise from integers alone.
struct Noise {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [-1, 1): 53 random bits scaled by a power of two, exact.
    double symmetric() { return static_cast<double>(static_cast<int64_t>(next() >> 11) - (int64_t{1} << 52)) * 0x1p-52; }
    int64_t jitter(int64_t range) { return static_cast<int64_t>(next() % static_cast<uint64_t>(2 * range + 1)) - range; }
};

}  // namespace kvr_test
