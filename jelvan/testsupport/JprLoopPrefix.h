#pragma once
// Test support: a /24 of loopback addresses (127.a.b.) that no other test
// program on this machine uses while this one runs. Test programs run
// concurrently (shards, other modules) and bind the same fixed ports on
// their addresses, so a prefix derived from the pid alone can collide; each
// prefix handed out is held by an flock on a file named after it, which the
// kernel releases when the program ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace jelvan {
namespace testsupport {

// A fresh prefix ("127.a.b.", ending with the dot) at each call; a runs
// from firstSecond to 254. An empty string when every prefix is taken.
inline std::string freeLoopPrefix(int firstSecond = 20) {
    const std::string dir = "/tmp/qbx-loop-locks";
    (void)::mkdir(dir.c_str(), 01777);
    const unsigned seconds = static_cast<unsigned>(255 - firstSecond);
    const unsigned space = seconds * 250u;
    // Scanning from the start keeps the lock files few: a prefix this
    // program holds already fails its own second flock, so it is skipped.
    for (unsigned k = 0; k < space; ++k) {
        const std::string prefix = "127." + std::to_string(firstSecond + static_cast<int>(k / 250u)) + "." +
                                   std::to_string(k % 250u + 1u) + ".";
        const std::string path = dir + "/" + prefix + "lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return prefix;  // fd stays open: the hold lasts the program
        ::close(fd);
    }
    return std::string();
}

}  // namespace testsupport
}  // namespace jelvan
