#pragma once
// main() of the Google Benchmark programs, in place of BENCHMARK_MAIN(): the
// same command line as the other bench programs (JprBenchArgs.h). --help or -h
// prints the usage with Google Benchmark's options and exits 0; an argument
// that Google Benchmark does not take (an unknown one, or one of its own with
// a bad value, which it names first) prints the usage on standard error and
// exits 2, before any benchmark runs.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "JprBenchArgs.h"

namespace jelvan {
namespace testsupport {

// Google Benchmark's list of its options, which it prints on standard output
// only: read through a pipe.
inline std::string benchmarkOptionsText() {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    benchmark::PrintDefaultHelp();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

inline JprBenchArgs benchmarkUsage(const std::string& program) {
    return JprBenchArgs(program, "[--benchmark_OPTION=VALUE]...\nGoogle Benchmark's options:\n" + benchmarkOptionsText());
}

inline std::string& benchmarkProgram() {
    static std::string name;
    return name;
}

inline int jprBenchmarkMain(int argc, char** argv) {
    const std::string path = argc > 0 ? argv[0] : "benchmark";
    benchmarkProgram() = path.substr(path.rfind('/') + 1);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") benchmarkUsage(benchmarkProgram()).help();
    }
    // Takes the options it knows and leaves the rest. Its usage printer, which
    // it calls (and then exits 0) on a format, colour or time unit it does not
    // know, can only mean such a value here: --help never reaches it.
    benchmark::Initialize(&argc, argv, [] {
        benchmarkUsage(benchmarkProgram()).fail("a --benchmark_ option has a value Google Benchmark refuses");
    });
    if (argc > 1)
        benchmarkUsage(benchmarkProgram()).fail("unknown option or bad value '" + std::string(argv[1]) + "'");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace testsupport
}  // namespace jelvan

#define JPR_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return ::jelvan::testsupport::jprBenchmarkMain(argc, argv); }
