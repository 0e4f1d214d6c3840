// Memory and string primitives. The library moves every block through these
// instead of the C library, and their results (notably the forward copy on
// overlapping regions and the -1/0/1 comparisons) are part of the interface.
#include "kelvor/kvr_memory.h"

#include <cstdint>

namespace {

inline std::uintptr_t addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

inline int32_t compareBytes(unsigned char a, unsigned char b) { return a < b ? -1 : (a > b ? 1 : 0); }

inline unsigned char foldAsciiUpper(unsigned char c) {
    // Only A to Z are folded; bytes such as '[' (0x5B) compare as they are.
    return (c >= 0x41 && c <= 0x5A) ? static_cast<unsigned char>(c + 32) : c;
}

inline void swapBytes(unsigned char *p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

} // namespace

extern "C" {

KVR_API int32_t kvr_8bit_memcpy(void *destination, const void *source, uint32_t count) {
    auto *d = static_cast<unsigned char *>(destination);
    auto *s = static_cast<const unsigned char *>(source);
    // Forward, one byte at a time: an overlapping destination above the source
    // repeats the leading bytes, and that is the defined result.
    for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
    return 0;
}

KVR_API int32_t kvr_8bit_memset(void *destination, int32_t value, uint32_t count) {
    auto *d = static_cast<unsigned char *>(destination);
    const auto b = static_cast<unsigned char>(value);
    for (uint32_t i = 0; i < count; ++i) d[i] = b;
    return 0;
}

KVR_API void kvr_custom_memcpy(void *destination, const void *source, uint32_t count) {
    if (((addr(destination) | addr(source)) & 3u) != 0) {
        kvr_8bit_memcpy(destination, source, count);
        return;
    }
    auto *d = static_cast<unsigned char *>(destination);
    auto *s = static_cast<const unsigned char *>(source);
    const uint32_t words = count / 4;
    uint32_t w = 0;
    // 16-byte blocks give the bytes of the forward word copy as long as no block
    // reads what it has just written: destination at or below the source, or the
    // two at least 16 bytes apart.
    if (addr(d) <= addr(s) || addr(d) - addr(s) >= 16) {
        for (; w + 4 <= words; w += 4) {
            unsigned char block[16];
            __builtin_memcpy(block, s + 4 * w, 16);
            __builtin_memcpy(d + 4 * w, block, 16);
        }
    }
    for (; w < words; ++w) {
        uint32_t word;
        __builtin_memcpy(&word, s + 4 * w, 4);
        __builtin_memcpy(d + 4 * w, &word, 4);
    }
    for (uint32_t i = words * 4; i < count; ++i) d[i] = s[i];
}

KVR_API void kvr_custom_memset(void *destination, int32_t value, uint32_t count) {
    auto *d = static_cast<unsigned char *>(destination);
    const auto b = static_cast<unsigned char>(value);
    uint32_t i = 0;
    while (i < count && ((addr(d + i) & 3u) != 0)) d[i++] = b;
    const uint32_t word = 0x01010101u * b;
    for (; i + 4 <= count; i += 4) __builtin_memcpy(d + i, &word, 4);
    for (; i < count; ++i) d[i] = b;
}

KVR_API int32_t kvr_custom_memcmp(const void *first, const void *second, int32_t count) {
    auto *a = static_cast<const unsigned char *>(first);
    auto *b = static_cast<const unsigned char *>(second);
    for (int32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return compareBytes(a[i], b[i]);
    }
    return 0;
}

KVR_API uint32_t kvr_custom_strlen(const char *string) {
    if (string == nullptr) return 0;
    uint32_t n = 0;
    while (string[n] != 0) ++n;
    return n;
}

KVR_API int32_t kvr_custom_strcmp(const char *first, const char *second) {
    auto *a = reinterpret_cast<const unsigned char *>(first);
    auto *b = reinterpret_cast<const unsigned char *>(second);
    for (;; ++a, ++b) {
        if (*a != *b) return compareBytes(*a, *b);
        if (*a == 0) return 0;
    }
}

KVR_API int32_t kvr_custom_stricmp(const char *first, const char *second) {
    auto *a = reinterpret_cast<const unsigned char *>(first);
    auto *b = reinterpret_cast<const unsigned char *>(second);
    for (;; ++a, ++b) {
        const unsigned char fa = foldAsciiUpper(*a), fb = foldAsciiUpper(*b);
        if (fa != fb) return compareBytes(fa, fb);
        if (fa == 0) return 0;
    }
}

KVR_API void kvr_custom_strcpy(char *destination, const char *source) {
    uint32_t i = 0;
    do {
        destination[i] = source[i];
    } while (source[i++] != 0);
}

KVR_API char *kvr_custom_strchr(const char *string, int32_t byte) {
    const auto b = static_cast<char>(byte);
    const uint32_t n = kvr_custom_strlen(string);
    for (uint32_t i = 0; i < n; ++i) {
        if (string[i] == b) return const_cast<char *>(string + i);
    }
    return nullptr;
}

KVR_API char *kvr_custom_strrchr(const char *string, int32_t byte) {
    const auto b = static_cast<char>(byte);
    for (uint32_t i = kvr_custom_strlen(string); i > 0; --i) {
        if (string[i - 1] == b) return const_cast<char *>(string + i - 1);
    }
    return nullptr;
}

KVR_API kvr_Result kvr_swapbo2(void *pointer) {
    if (pointer == nullptr) return KVR_ERROR_PARAM;
    swapBytes(static_cast<unsigned char *>(pointer), 2);
    return KVR_OK;
}

KVR_API kvr_Result kvr_swapbo4(void *pointer) {
    if (pointer == nullptr) return KVR_ERROR_PARAM;
    swapBytes(static_cast<unsigned char *>(pointer), 4);
    return KVR_OK;
}

KVR_API kvr_Result kvr_swapbo8(void *pointer) {
    if (pointer == nullptr) return KVR_ERROR_PARAM;
    swapBytes(static_cast<unsigned char *>(pointer), 8);
    return KVR_OK;
}

} // extern "C"
