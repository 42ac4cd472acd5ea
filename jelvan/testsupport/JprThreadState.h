#pragma once
// Whether a thread of this test program has gone to sleep in the kernel, as
// /proc/self/task/TID/stat reports it (state S): a thread that waits for a
// lock or a condition. A test that must show a thread does NOT get past a
// point waits for this instead of sleeping and hoping: once the thread
// sleeps there, what it would have done without waiting has not happened.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "JprWaitFor.h"

namespace jelvan {
namespace testsupport {

// The calling thread's id, to hand to the test's thread.
inline pid_t currentTid() { return ::gettid(); }

inline bool threadSleeps(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the name may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// True once the thread sleeps; false when it did not within the deadline
// (or ended).
inline bool waitUntilThreadSleeps(pid_t tid, int timeoutMs = 30000) {
    return waitFor([tid] { return threadSleeps(tid); }, std::chrono::milliseconds(timeoutMs));
}

}  // namespace testsupport
}  // namespace jelvan
