// CRC-32 with the CRC-32/BZIP2 parameters, one table look-up per byte.
#include "kelvor/kvr_crc.h"

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

struct Table {
    uint32_t entry[256];
};

// entry[b]: the register after b has been exclusive-ored into the top eight
// bits of a zero register and shifted eight times.
constexpr Table makeTable() {
    Table t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b << 24;
        for (int step = 0; step < 8; ++step) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
        t.entry[b] = r;
    }
    return t;
}

constexpr Table kTable = makeTable();

} // namespace

extern "C" uint32_t kvr_crc32(const void *data, int32_t length) {
    if (data == nullptr || length < 1) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (int32_t i = 0; i < length; ++i) crc = (crc << 8) ^ kTable.entry[(crc >> 24) ^ p[i]];
    return ~crc;
}
