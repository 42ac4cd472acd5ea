#pragma once
// Input handling shared by the fuzz targets that keep state across inputs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace jelvan {

// "-write_seeds=DIR" among the fuzzer's arguments writes the target's seeds
// there and ends the program, so the seed files come from the code that
// reads them.
template <class WriteSeeds>
void jprFuzzSeedsOption(int argc, char** argv, WriteSeeds&& writeSeeds) {
    static const std::string kOption = "-write_seeds=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(kOption, 0) == 0) {
            writeSeeds(a.substr(kOption.size()));
            std::exit(0);
        }
    }
}

// An input read as records: an op byte, a 16-bit big-endian length, then that
// many bytes, cut at the input's end so that every input means something.
template <class Record>
void jprFuzzRecords(const std::uint8_t* data, std::size_t size, Record&& record) {
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1] << 8 | data[at + 2], size - at - 3);
        record(op, data + at + 3, n);
        at += 3 + n;
    }
}

}  // namespace jelvan
