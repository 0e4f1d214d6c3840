// Throughput of the digests and cost of the software double operations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kelvor/kvr_double.h"
#include "kelvor/kvr_message_digest.h"

namespace {

void digestThroughput(benchmark::State &state, uint32_t algorithm) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // 31 is odd, so the bytes run through all 256 values before repeating: 7, 38, 69 and so on,
    // with 255 at i = 8 followed by 30.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    alignas(16) uint8_t buffer[832];
    kvr_MessageDigest md;
    kvr_construct_MessageDigest(&md, nullptr);
    // Set up once, outside the timing; the loop then reuses the same object for each message.
    kvr_MessageDigest_init(&md, buffer, algorithm);
    // Room for SHA-512's 64 bytes; a SHA-256 digest has 32.
    uint8_t out[64];
    for (auto _ : state) {
        kvr_MessageDigest_digest(&md, out, 64, data.data(), size);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    kvr_destruct_MessageDigest(&md);
}

void BM_Sha256(benchmark::State &state) { digestThroughput(state, KVR_MESSAGE_DIGEST_SHA256); }
void BM_Sha512(benchmark::State &state) { digestThroughput(state, KVR_MESSAGE_DIGEST_SHA512); }
// The smallest sizes are one input block of each hash, where padding adds a second block and so
// weighs most; at 1 MiB it hardly counts.
BENCHMARK(BM_Sha256)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha512)->Arg(128)->Arg(4096)->Arg(1 << 20);

// Operands cycle through a small table so that no branch is always taken.
std::vector<uint64_t> operands() {
    std::vector<uint64_t> v;
    uint64_t x = 0x3FF3C0CA428C59FBull; // 1.2345
    for (int i = 0; i < 256; ++i) {
        v.push_back(x);
        x = kvr_Double_mul(x, 0x3FF0CCCCCCCCCCCDull); // * 1.05
        // Restarts the growth every 32 entries, slightly above 0.5: i = 31 gives 0.5 * (1 +
        // 31/65536). A run grows about 4.5-fold, so the operands stay positive, finite and far
        // from overflow.
        if (i % 32 == 31) x = 0x3FE0000000000000ull + static_cast<uint64_t>(i) * 0x1000000000ull;
    }
    return v;
}

template <uint64_t (*Op)(uint64_t, uint64_t)> void binary(benchmark::State &state) {
    const std::vector<uint64_t> v = operands();
    size_t i = 0;
    for (auto _ : state) {
        // The partner lies 77 entries on, beyond the 32 of a run, so the two operands come from
        // different runs; i = 200 pairs with entry 21.
        benchmark::DoNotOptimize(Op(v[i & 255], v[(i + 77) & 255]));
        ++i;
    }
}

void BM_DoubleMul(benchmark::State &state) { binary<kvr_Double_mul>(state); }
void BM_DoubleDiv(benchmark::State &state) { binary<kvr_Double_div>(state); }
BENCHMARK(BM_DoubleMul);
BENCHMARK(BM_DoubleDiv);

void BM_DoubleSqrt(benchmark::State &state) {
    const std::vector<uint64_t> v = operands();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvr_Double_sqrt(v[i & 255]));
        ++i;
    }
}
BENCHMARK(BM_DoubleSqrt);

} // namespace
