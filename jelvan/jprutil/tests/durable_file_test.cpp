// The one durable write: modes, replacing or keeping a file that is there,
// failures that leave nothing behind, and the write loop's short writes and
// interrupted calls; and the read of a file that must be one user's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JprDurableFile.h"
#include "JprNetLab.h"
#include "JprTestDir.h"
#include "JprUmask.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::JprUmask;
using jelvan::testsupport::NetLab;
namespace fs = boost::filesystem;

namespace {

std::string durableContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

std::set<std::string> durableDirNames(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

int permissionsOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(JprDurableFile, EveryCaseLeavesTheFileWholeOrUntouchedAndNoTemporaryFile) {
    enum Before { kNothing, kOldFile, kDirectory };
    struct Case {
        const char* name;
        Before before;
        int mode;
        mode_t umask;
        bool replace;
        JprDurableWrite::Step step;
        int error;
        int modeAfter;  // of the file at the name afterwards
    } cases[] = {
        {"new file, exact mode under a strict umask", kNothing, 0640, 0077, true, JprDurableWrite::kDone, 0, 0640},
        {"new file, mode by umask", kNothing, kJprModeByUmask, 0022, true, JprDurableWrite::kDone, 0, 0644},
        {"owner-only mode", kNothing, 0600, 0, true, JprDurableWrite::kDone, 0, 0600},
        {"replaces an old file and its mode", kOldFile, 0644, 0022, true, JprDurableWrite::kDone, 0, 0644},
        {"new file without replacing", kNothing, 0600, 0022, false, JprDurableWrite::kDone, 0, 0600},
        {"keeps an old file when asked not to replace", kOldFile, 0644, 0022, false, JprDurableWrite::kPlace,
         EEXIST, 0600},
        {"a directory at the name is not replaced", kDirectory, 0644, 0022, true, JprDurableWrite::kPlace, EISDIR,
         0755},
    };
    const std::string bytes = std::string("new bytes\0with a zero", 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = JprTestDir::fresh("durable");
        const std::string path = dir + "/record.dat";
        if (c.before == kOldFile) {
            std::ofstream(path) << "old";
            ::chmod(path.c_str(), 0600);
        } else if (c.before == kDirectory) {
            fs::create_directory(path);
            ::chmod(path.c_str(), 0755);
        }
        JprDurableWrite r;
        {
            JprUmask mask(c.umask);
            r = jprWriteDurably(path, bytes, c.mode, c.replace);
        }
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(static_cast<bool>(r), c.step == JprDurableWrite::kDone);
        EXPECT_EQ(durableDirNames(dir), std::set<std::string>{"record.dat"});
        EXPECT_FALSE(fs::exists(r.tempPath));
        EXPECT_EQ(permissionsOf(path), c.modeAfter);
        if (c.step == JprDurableWrite::kDone) {
            EXPECT_EQ(durableContent(path), bytes);
        } else if (c.before == kOldFile) {
            EXPECT_EQ(durableContent(path), "old");
        }
    }
}

TEST(JprDurableFile, AMissingDirectoryIsAnErrorAndMakesNothing) {
    const std::string dir = JprTestDir::fresh("durable");
    for (bool replace : {true, false}) {
        const JprDurableWrite r = jprWriteDurably(dir + "/none/record.dat", "x", 0600, replace);
        EXPECT_EQ(r.step, JprDurableWrite::kCreate);
        EXPECT_EQ(r.error, ENOENT);
        EXPECT_TRUE(durableDirNames(dir).empty());
    }
}

TEST(JprDurableFile, AWriteCutShortByTheFileSizeLimitFailsAndLeavesTheOldFile) {
    // The limit makes the kernel take part of one write, then refuse the
    // rest: the short write is taken up, and the refusal ends the write.
    const std::string dir = JprTestDir::fresh("durable");
    const std::string path = dir + "/record.dat";
    std::ofstream(path) << "old";
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 4096;
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const JprDurableWrite r = jprWriteDurably(path, std::string(10000, 'b'), 0644, true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.step, JprDurableWrite::kWrite);
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_EQ(durableContent(path), "old");
    EXPECT_EQ(durableDirNames(dir), std::set<std::string>{"record.dat"});
}

std::atomic<int> gSignals{0};
void countSignal(int) { gSignals.fetch_add(1); }

// Whether the thread sleeps in the kernel (here: in a pipe write that waits for room).
bool threadSleeps(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(JprDurableFile, WriteAllGoesOnAfterShortWritesAndInterruptions) {
    // A pipe write that waits for room and is interrupted returns what it
    // wrote so far, or EINTR when that was nothing: the pipe starts full, so
    // the first interruption is an EINTR, and then short writes and EINTRs
    // take turns.
    struct sigaction sa {};
    sa.sa_handler = countSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the write really returns
    struct sigaction oldSa;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &oldSa), 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    std::string prefill;
    const std::string block(4096, 'p');
    while (::write(fds[1], block.data(), block.size()) > 0) prefill += block;
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, 0), 0);
    std::string bytes(256 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    gSignals = 0;
    std::atomic<int> result{-1};
    std::atomic<pid_t> writerTid{0};
    std::thread writer([&] {
        writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        result = jprWriteAll(fds[1], bytes.data(), bytes.size());
        ::close(fds[1]);
    });
    std::string got;
    std::vector<char> buf(32 * 1024);
    for (;;) {
        // Signalled while it waits, and read only once the handler ran: a
        // read first could let the write take bytes before it sees the signal.
        if (NetLab::waitFor([&] { return result.load() >= 0 || (writerTid != 0 && threadSleeps(writerTid)); },
                            10000) &&
            result.load() < 0) {
            const int before = gSignals.load();
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            EXPECT_TRUE(NetLab::waitFor([&] { return gSignals.load() > before; }, 10000));
        }
        const ssize_t n = ::read(fds[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &oldSa, nullptr);
    EXPECT_EQ(result.load(), 0);
    EXPECT_GT(gSignals.load(), 1);
    EXPECT_TRUE(got == prefill + bytes) << got.size() << " of " << prefill.size() + bytes.size()
                                        << " bytes, in order";
}

// A file another user may have planted is read only when it is a regular
// file of the expected owner: never through a link, never waiting on a FIFO,
// never more than the bound, and what is checked is what is read.
TEST(JprOwnedFile, OnlyARegularFileOfTheOwnerWithinTheBoundIsRead) {
    const std::string dir = JprTestDir::fresh("owned");
    const std::uint32_t me = ::geteuid();
    const std::string own = dir + "/own";
    std::ofstream(own) << "record";
    ASSERT_EQ(::symlink(own.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir + "/dir").c_str(), 0755), 0);
    std::ofstream(dir + "/big") << std::string(65, 'x');
    std::ofstream(dir + "/empty");
    struct Case {
        const char* name;
        std::string path;
        std::uint32_t owner;
        JprOwnedRead result;
        const char* bytes;
        std::string why;
    } cases[] = {
        {"own file", own, me, JprOwnedRead::kRead, "record", ""},
        {"empty file", dir + "/empty", me, JprOwnedRead::kRead, "", ""},
        {"missing", dir + "/none", me, JprOwnedRead::kMissing, "", "no such file"},
        {"below a file", own + "/x", me, JprOwnedRead::kMissing, "", "no such file"},
        {"link to an own file", dir + "/link", me, JprOwnedRead::kRefused, "", "a symbolic link"},
        {"fifo", dir + "/fifo", me, JprOwnedRead::kRefused, "", "not a regular file"},
        {"directory", dir + "/dir", me, JprOwnedRead::kRefused, "", "not a regular file"},
        {"another owner's", own, me + 1, JprOwnedRead::kRefused, "",
         "owned by uid " + std::to_string(me) + ", not " + std::to_string(me + 1)},
        {"past the bound", dir + "/big", me, JprOwnedRead::kRefused, "", "larger than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "left over", why;
        EXPECT_EQ(jprReadFileOwnedBy(c.path, c.owner, 64, bytes, why), c.result);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
