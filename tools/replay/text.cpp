#include "text.h"

#include <cstdarg>
#include <cstdio>

namespace kvr_replay {

std::string formatted(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, again);
        s.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return s;
}

std::string printable(const std::string &s, size_t limit) {
    std::string r;
    size_t shown = 0;
    for (unsigned char c : s) {
        if (shown == limit) return r + "...";
        if (c >= 0x20 && c < 0x7f) {
            r += static_cast<char>(c);
        } else {
            r += formatted("\\x%02X", c);
        }
        ++shown;
    }
    return r;
}

} // namespace kvr_replay
