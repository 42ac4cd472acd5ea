#pragma once
// Helpers of the programs that measure pif_stack programs in a NetLab.
#include <algorithm>
#include <string>
#include <vector>

namespace piflab {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// taskset's arguments that run pif_stack with args on cpu.
inline std::vector<std::string> pinned(const std::string& cpu, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"-c", cpu, PIF_STACK_PROGRAM};
    a.insert(a.end(), args.begin(), args.end());
    return a;
}

}  // namespace piflab
