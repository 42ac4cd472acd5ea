#pragma once
// A build with a sanitizer runs the same code several times slower and with
// several times the memory. Tests multiply their deadlines and their memory
// bounds by these factors (the build's options set the definitions), so a
// test passes or fails there for the same reasons as in a plain build.
// QBX_TEST_TIME_SCALE in the environment raises the time factor for a run
// on a crowded machine.
#include <cstdlib>

namespace jelvan {
namespace testsupport {

#if defined(QBX_SANITIZE_THREAD)
// ThreadSanitizer: every memory access checked; code about 5-15 times slower.
inline constexpr int kBuildTimeScale = 4;
// Its shadow memory is several times the memory the program touches.
inline constexpr long kTestMemoryScale = 8;
#elif defined(QBX_SANITIZE_ADDRESS)
// AddressSanitizer and UndefinedBehaviorSanitizer: about twice as slow.
inline constexpr int kBuildTimeScale = 2;
// Red zones, freed blocks held in quarantine and the shadow of both.
inline constexpr long kTestMemoryScale = 4;
#else
inline constexpr int kBuildTimeScale = 1;
inline constexpr long kTestMemoryScale = 1;
#endif

inline int testTimeScale() {
    static const int scale = [] {
        const char* env = std::getenv("QBX_TEST_TIME_SCALE");
        const int asked = env ? std::atoi(env) : 0;
        return asked > kBuildTimeScale && asked <= 100 ? asked : kBuildTimeScale;
    }();
    return scale;
}

// A deadline of a test, in milliseconds or seconds, for this build.
inline int scaledMs(int ms) { return ms * testTimeScale(); }
inline int scaledSeconds(int s) { return s * testTimeScale(); }
// A bound on a process's memory, in KiB, for this build.
inline long scaledKiB(long kib) { return kib * kTestMemoryScale; }

}  // namespace testsupport
}  // namespace jelvan
