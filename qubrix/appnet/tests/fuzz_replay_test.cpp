// The inbound fuzz target's function run over its seed corpus, a table of
// hostile inputs and a fixed stream of random ones, so every build checks
// what the fuzzer checks (and ASan/UBSan builds check it under the
// sanitizers) without depending on luck.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "JprFuzzReplay.h"

namespace {

int run(const std::string& in) { return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()); }

std::string rec(std::uint8_t op, const std::string& bytes) {
    std::string r{static_cast<char>(op), static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())};
    return r + bytes;
}

TEST(AppnetFuzzReplay, Seeds) { EXPECT_GE(jelvan::testsupport::replayFuzzSeeds(QBX_APPNET_SEEDS), 5u); }

TEST(AppnetFuzzReplay, HostileRecords) {
    const std::vector<std::string> inputs = {
        "",
        std::string(1, '\0'),
        rec(0, std::string(65535, '\xff')),
        rec(0, std::string(20000, '\0')),
        rec(1, std::string("\x02\xff\xff", 3)) + rec(1, std::string("\x00\xff\xff", 3) + std::string(6000, 'p')),
        rec(1, std::string("\x02\x00\x01", 3)) + rec(1, std::string("\x05\x00\x01", 3)) +
            rec(1, std::string("\x11\x00\x01", 3)),
        rec(2, std::string(100, 'x')) + rec(0, std::string(3, '\x00')),
        rec(1, std::string("\x12\x00\x07", 3) + "accepted") + rec(1, std::string("\x16\x00\x07", 3) + "refused"),
    };
    for (const auto& in : inputs) EXPECT_EQ(run(in), 0);
}

TEST(AppnetFuzzReplay, RandomRecords) {
    std::mt19937 gen(20261214);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 400), count(1, 12);
    for (int i = 0; i < 300; ++i) {
        std::string in;
        const int records = count(gen);
        for (int r = 0; r < records; ++r) {
            std::string body;
            const int n = len(gen);
            for (int k = 0; k < n; ++k) body.push_back(static_cast<char>(byte(gen)));
            // Often a plausible size in front, so framing gets past its first check.
            if (body.size() >= 2 && byte(gen) < 128) {
                const unsigned sz = 55 + static_cast<unsigned>(byte(gen));
                body[0] = static_cast<char>(sz >> 8);
                body[1] = static_cast<char>(sz);
            }
            in += rec(static_cast<std::uint8_t>(byte(gen)), body);
        }
        ASSERT_EQ(run(in), 0) << i;
    }
}

}  // namespace
