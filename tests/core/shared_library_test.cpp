// Checks the built shared library from outside: it needs the C library only,
// imports nothing beyond a short list of C functions, exports exactly the
// symbols listed in tests/exports/*.txt, and holds no fused multiply-add
// instruction. Run by the host and by the 64-bit ARM build alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool haveTool(const char *tool) { return !run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

std::string stripVersion(std::string name) {
    auto at = name.find('@');
    return at == std::string::npos ? name : name.substr(0, at);
}

class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_SANITIZE_BUILD
        GTEST_SKIP() << "the sanitizer build links the sanitizer runtimes into the library";
#endif
        if (!haveTool("nm") || !haveTool("readelf")) GTEST_SKIP() << "binutils (nm, readelf) not installed";
        ASSERT_TRUE(std::filesystem::exists(KVR_SHARED_LIBRARY)) << KVR_SHARED_LIBRARY;
    }
    // Symbol names of one kind from `nm -D`: "U" undefined, or the defined ones.
    std::set<std::string> symbols(bool defined) {
        std::string cmd = std::string("nm -D --format=posix ") + (defined ? "--defined-only " : "--undefined-only ") +
                          "'" + KVR_SHARED_LIBRARY + "'";
        std::set<std::string> out;
        std::istringstream in(run(cmd));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string name, type;
            fields >> name >> type;
            if (name.empty()) continue;
            // Weak undefined references (w, v) are optional hooks of the C runtime.
            if (!defined && type != "U") continue;
            out.insert(stripVersion(name));
        }
        return out;
    }
};

TEST_F(SharedLibrary, NeedsTheCLibraryOnly) {
    std::set<std::string> needed;
    std::istringstream in(run(std::string("readelf -d '") + KVR_SHARED_LIBRARY + "'"));
    for (std::string line; std::getline(in, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        auto a = line.find('['), b = line.find(']');
        if (a != std::string::npos && b != std::string::npos) needed.insert(line.substr(a + 1, b - a - 1));
    }
    for (const auto &lib : needed) {
        EXPECT_TRUE(lib.rfind("libc.so", 0) == 0) << "unexpected dependency " << lib;
    }
}

TEST_F(SharedLibrary, ImportsOnlyTheAllowedCFunctions) {
    const std::set<std::string> allowed = {
        // struct copies and fills the compiler may emit
        "memcpy",
        "memset",
        "memmove",
        // the Java binding's work buffer and native object
        "malloc",
        "calloc",
        "free",
        // the quaternion solver's diagnostic line
        "printf",
        "fflush",
        "stdout",
        // system services
        "clock_gettime",
        "sysconf",
        "syscall",
        // the C runtime's own entry points
        "__cxa_finalize",
        "__stack_chk_fail",
        "__stack_chk_guard",
    };
    for (const auto &name : symbols(false)) {
        EXPECT_TRUE(allowed.count(name)) << "the library imports " << name;
    }
}

TEST_F(SharedLibrary, ExportsExactlyTheListedSymbols) {
    std::set<std::string> expected;
    for (const auto &entry : std::filesystem::directory_iterator(KVR_SOURCE_DIR "/tests/exports")) {
        if (entry.path().extension() != ".txt") continue;
#ifndef KVR_HAVE_JNI_BUILD
        if (entry.path().filename().string().rfind("jni", 0) == 0) continue;
#endif
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            auto hash = line.find('#');
            if (hash != std::string::npos) line.erase(hash);
            std::istringstream words(line);
            std::string name;
            if (words >> name) expected.insert(name);
        }
    }
    std::set<std::string> actual = symbols(true);
    for (const auto &name : expected) EXPECT_TRUE(actual.count(name)) << "not exported: " << name;
    for (const auto &name : actual) EXPECT_TRUE(expected.count(name)) << "exported but not listed: " << name;
}

TEST_F(SharedLibrary, HoldsNoFusedMultiplyAdd) {
    // The results are defined to the bit; one fused multiply-add (which the
    // ARM compiler emits unless told not to) rounds once where two roundings
    // are defined.
    const bool arm = run(std::string("readelf -h '") + KVR_SHARED_LIBRARY + "'").find("AArch64") != std::string::npos;
    const char *objdump = arm ? "aarch64-linux-gnu-objdump" : "objdump";
    if (!haveTool(objdump)) GTEST_SKIP() << objdump << " not installed";
    const std::string listing = run(std::string(objdump) + " -d --no-show-raw-insn '" + KVR_SHARED_LIBRARY + "'");
    ASSERT_NE(listing.find("<kvr_Rot3DR_mult>:"), std::string::npos) << "no disassembly";
    // aarch64 fmadd/fmsub/fnmadd/fnmsub and fmla/fmls; x86-64 vfmadd.../vfnmsub...
    const std::regex fused(R"(\s(v?fn?m(add|sub)[a-z0-9]*|fml[as])\s)");
    std::istringstream in(listing);
    std::string function;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == ':' && line.find('<') != std::string::npos) function = line;
        if (std::regex_search(line, fused)) ADD_FAILURE() << function << "\n" << line;
    }
}

} // namespace
