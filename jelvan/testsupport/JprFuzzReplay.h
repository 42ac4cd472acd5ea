#pragma once
// Test support: a fuzz target's seeds run through its function in the unit
// suite, so that every build checks what the fuzzer starts from (and the
// sanitizer builds check it under the sanitizers) without a fuzzing run.
// The program links the fuzz target's source; LLVMFuzzerInitialize, where
// the target has one, runs first, as libFuzzer calls it.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace jelvan {
namespace testsupport {

// Every file of dir, in name order (a target may keep state from one input
// to the next), through the target; each must return 0. The number run.
inline std::size_t replayFuzzSeeds(const std::string& dir) {
    static const bool initialized = [] {
        if (LLVMFuzzerInitialize) {
            char name[] = "seed-replay";
            char* args[] = {name, nullptr};
            int argc = 1;
            char** argv = args;
            LLVMFuzzerInitialize(&argc, &argv);
        }
        return true;
    }();
    (void)initialized;
    std::vector<std::filesystem::path> seeds;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file()) seeds.push_back(e.path());
    }
    std::sort(seeds.begin(), seeds.end());
    for (const auto& path : seeds) {
        std::ifstream f(path, std::ios::binary);
        const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), 0) << path;
    }
    return seeds.size();
}

}  // namespace testsupport
}  // namespace jelvan
