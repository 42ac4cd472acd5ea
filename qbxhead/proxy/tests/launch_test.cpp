// The back end's launch: the management socket listens before the back end
// exists, and the back end starts in a session of its own with that socket
// as descriptor 3 and nothing else of ours.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "JprTestDir.h"
#include "detail/JuiBackendProc.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

TEST(BackendLaunch, TheSocketListensOnLoopbackBeforeAnyoneAccepts) {
    int fd = -1;
    std::uint16_t port = 0;
    ASSERT_EQ(juiListenLoopback(16, fd, port), 0);
    ASSERT_GE(fd, 0);
    EXPECT_NE(port, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK) << "never on every address";
    // A front end connects at once; the kernel queues it until the back end accepts.
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(c);
    juiCloseFd(fd);
}

// The child shell writes what it got: its pid, the hand-over variables, its
// session, what descriptors 0 and 3 are and how many it holds.
TEST(BackendLaunch, TheBackendRunsDetachedWithTheSocketAsDescriptorThree) {
    const std::string dir = JprTestDir::fresh("launch");
    const std::string report = dir + "/report";
    int fd = -1;
    std::uint16_t port = 0;
    ASSERT_EQ(juiListenLoopback(16, fd, port), 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string script = "{ echo \"$$ $LISTEN_PID $LISTEN_FDS\"; cut -d' ' -f6 /proc/$$/stat; "
                               "readlink /proc/$$/fd/0; readlink /proc/$$/fd/3; for f in /proc/$$/fd/*; do readlink $f; done; }";
    pid_t pid = -1;
    int execError = -1;
    ASSERT_EQ(juiSpawnDetached("/bin/sh", {"sh", "-c", script + " > '" + report + "'"}, fd, pid, execError), 0);
    EXPECT_EQ(execError, 0);
    juiCloseFd(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::istringstream lines(readFile(report));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, std::to_string(pid) + " " + std::to_string(pid) + " 1") << "LISTEN_PID names the back end";
    std::getline(lines, line);
    EXPECT_EQ(line, std::to_string(pid)) << "a session of its own: no terminal of ours";
    std::getline(lines, line);
    EXPECT_EQ(line, "/dev/null");
    const std::string listening = "socket:[" + std::to_string(st.st_ino) + "]";
    std::getline(lines, line);
    EXPECT_EQ(line, listening);
    // What every descriptor of the shell is (the shell's own copy of its
    // output and the listing's closed one included): only the null device,
    // the report and the socket, nothing else of ours. A count would also
    // see the pipes a shell holds for a moment.
    std::size_t seen = 0;
    while (std::getline(lines, line)) {
        ++seen;
        EXPECT_TRUE(line == "/dev/null" || line == report || line == listening) << line << ": nothing else of ours";
    }
    EXPECT_GE(seen, 4u) << "0, 1, 2 and 3 at least";
}

TEST(BackendLaunch, AProgramThatCannotRunIsReported) {
    pid_t pid = -1;
    int execError = 0;
    EXPECT_EQ(juiSpawnDetached("/nonexistent/qubrix", {"qubrix"}, -1, pid, execError), 0);
    EXPECT_EQ(execError, ENOENT);
}

}  // namespace
