// Message digests fed the same message in arbitrary pieces must give the
// one-call digest, for every algorithm and every output length; the object
// is reused across messages and algorithms, and its arena must be empty at
// the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelvor/kvr_message_digest.h"

namespace {

// Draws an algorithm, an output length and a message from the input, computes the digest once in a
// single call and once through a long-lived object fed in pieces, and compares the two buffers.
// One kvr_MessageDigest and one arena serve the whole input, so each init follows whatever state
// the previous message left, recycled or not. The object is destructed before the environment,
// whose own destruct then has to succeed.
[[noreturn]] void fail(const char *what, uint64_t detail) {
    std::fprintf(stderr, "message_digest_fuzz: %s (%llu)\n", what, static_cast<unsigned long long>(detail));
    std::abort();
}

void expect(bool ok, const char *what, uint64_t detail = 0) {
    if (!ok) fail(what, detail);
}

alignas(16) uint8_t gArena[16384];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    kvr_Env env;
    expect(kvr_construct_Env(&env, gArena, sizeof gArena) == KVR_OK, "construct env");
    kvr_MessageDigest md;
    expect(kvr_construct_MessageDigest(&md, &env) == KVR_OK, "construct");

    while (in.remaining_bytes() > 0) {
        const uint32_t algorithm = in.ConsumeIntegralInRange<uint32_t>(0, 8);
        const int32_t outLength = in.ConsumeIntegralInRange<int32_t>(1, 72);
        const std::vector<uint8_t> message = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 700));

        uint8_t once[72], pieces[72];
        // Both buffers start with the same pattern and are compared over all 72 bytes, so a digest
        // that writes past outLength on one side only shows up as a difference.
        std::memset(once, 0xA5, sizeof once);
        std::memset(pieces, 0xA5, sizeof pieces);
        kvr_MessageDigest_getDigest(&env, nullptr, algorithm, once, outLength, message.data(),
                                    static_cast<int32_t>(message.size()));

        const kvr_Result init = kvr_MessageDigest_init(&md, nullptr, algorithm);
        if (algorithm > 7) {
            expect(init == KVR_ERROR_UNSUPPORTED, "unknown algorithm accepted", algorithm);
            // Nothing has touched pieces yet, so equality means the one-call digest left its
            // output alone.
            expect(std::memcmp(once, pieces, sizeof once) == 0, "unknown algorithm wrote a digest", algorithm);
            continue;
        }
        expect(init == KVR_OK, "init", init);
        // A false start that reset must forget.
        if (in.ConsumeBool()) {
            expect(kvr_MessageDigest_update(&md, "abandoned", 9) == KVR_OK, "update");
            expect(kvr_MessageDigest_reset(&md) == KVR_OK, "reset");
        }
        size_t at = 0;
        while (at < message.size()) {
            // A piece may be 0, which tests empty updates. An empty message skips the loop and
            // goes straight from init to digest.
            const size_t piece = in.ConsumeIntegralInRange<size_t>(0, message.size() - at);
            expect(kvr_MessageDigest_update(&md, message.data() + at, static_cast<int32_t>(piece)) == KVR_OK, "update",
                   piece);
            at += piece;
            // Once the input is used up, ConsumeIntegralInRange returns its minimum, 0, and the
            // loop would never advance. The rest therefore goes in one update: if 300 of 700 bytes
            // were sent, the last 400 follow here.
            if (in.remaining_bytes() == 0 && at < message.size()) {
                expect(kvr_MessageDigest_update(&md, message.data() + at, static_cast<int32_t>(message.size() - at)) ==
                           KVR_OK,
                       "update");
                at = message.size();
            }
        }
        expect(kvr_MessageDigest_digest(&md, pieces, outLength, nullptr, 0) == KVR_OK, "digest");
        expect(std::memcmp(once, pieces, sizeof once) == 0, "pieces and one call differ", algorithm);
        // Recycling only sometimes makes the next init start both from a recycled object and from
        // one that has just given a digest.
        if (in.ConsumeBool()) expect(kvr_MessageDigest_recycle(&md) == KVR_OK, "recycle");
    }
    expect(kvr_destruct_MessageDigest(&md) == KVR_OK, "destruct");
    expect(kvr_destruct_Env(&env) == KVR_OK, "arena not empty at the end");
    return 0;
}
