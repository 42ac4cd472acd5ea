// The shared helper unit: descriptors passed over a socket pair (and never
// leaked when a sender passes more, or none), link-level addresses, and the
// rule for our interface names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "JviTestRun.h"
#include "vtap_netif.h"

namespace {

// Runs the descriptor helpers over a connected Unix stream pair: tests send through s[1], receive
// through s[0], and the destructor closes whichever ends are left. recv_fd gives back the byte
// count and, through its last argument, one descriptor or -1. Counts of open descriptors before
// and after show whether surplus ones were closed.
struct Pair {
    int s[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0); }
    ~Pair() {
        for (int fd : s) {
            if (fd >= 0) ::close(fd);
        }
    }
};

// Sends one byte with the given descriptors in one SCM_RIGHTS message.
void sendMany(int sock, const std::vector<int>& fds) {
    // On a stream socket, descriptors travel only along with at least one byte of ordinary data.
    char byte = 'f';
    iovec iov{&byte, 1};
    // CMSG_SPACE counts the padding after the descriptors as well; cmsg_len below takes CMSG_LEN,
    // which leaves it out.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    ASSERT_EQ(::sendmsg(sock, &msg, 0), 1);
}

}  // namespace

TEST(FdPass, DescriptorArrivesAndWorks) {
    Pair pair;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_EQ(send_fd(pair.s[1], p[1]), 1);
    ::close(p[1]);
    char byte = 0;
    int fd = -1;
    ASSERT_EQ(recv_fd(pair.s[0], &byte, 1, &fd), 1);
    EXPECT_EQ(byte, 'f');
    ASSERT_GE(fd, 0);
    // Close-on-exec belongs to a descriptor, not to the open pipe, so the receiving side has to
    // set it: pipe() made p[1] without it.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The sender's p[1] is closed by now, so the write works only through the received descriptor.
    ASSERT_EQ(::write(fd, "x", 1), 1);
    char got = 0;
    EXPECT_EQ(::read(p[0], &got, 1), 1);
    EXPECT_EQ(got, 'x');
    ::close(fd);
    ::close(p[0]);
}

TEST(FdPass, ExtraDescriptorsAreClosed) {
    Pair pair;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Taken once the sockets and the pipe are open, so later changes come from received
    // descriptors alone.
    const int before = jelvan::testkit::openFdCount();
    sendMany(pair.s[1], {p[0], p[1], p[0], p[1], p[0]});
    char byte = 0;
    int fd = -1;
    ASSERT_EQ(recv_fd(pair.s[0], &byte, 1, &fd), 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(jelvan::testkit::openFdCount(), before + 1);  // only the one taken
    ::close(fd);
    // More than the control area holds: the kernel cuts, nothing is taken
    // and nothing stays open.
    std::vector<int> many(40, p[0]);
    sendMany(pair.s[1], many);
    ASSERT_EQ(recv_fd(pair.s[0], &byte, 1, &fd), 1);
    // fd still held the old number, so -1 shows that recv_fd writes it even when it takes nothing.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(jelvan::testkit::openFdCount(), before);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(FdPass, NoDescriptorOrNoPeer) {
    Pair pair;
    ASSERT_EQ(::write(pair.s[1], "f", 1), 1);
    char byte = 0;
    // 7 is only a marker that recv_fd has to overwrite.
    int fd = 7;
    EXPECT_EQ(recv_fd(pair.s[0], &byte, 1, &fd), 1);
    EXPECT_EQ(fd, -1);
    ::close(pair.s[1]);
    // Keeps the destructor from closing the same number a second time.
    pair.s[1] = -1;
    fd = 7;
    EXPECT_EQ(recv_fd(pair.s[0], &byte, 1, &fd), 0);
    EXPECT_EQ(fd, -1);
}

TEST(FdPass, LinkLevelAddress) {
    unsigned char mac[6];
    // The 0xAA fill proves that all six bytes are written, on failure too.
    std::memset(mac, 0xAA, sizeof mac);
    EXPECT_EQ(ifcfgHwAddr("lo", mac, sizeof mac), 0);
    EXPECT_EQ(std::memcmp(mac, "\0\0\0\0\0\0", 6), 0);
    std::memset(mac, 0xAA, sizeof mac);
    EXPECT_EQ(ifcfgHwAddr("qbxnosuchif", mac, sizeof mac), -1);
    EXPECT_EQ(std::memcmp(mac, "\0\0\0\0\0\0", 6), 0);
}

TEST(FdPass, OnlyOurInterfaceNames) {
    // Allowed is "tap" with one to three digits and nothing before or after.
    for (const char* ok : {"tap0", "tap8", "tap12", "tap999"}) EXPECT_TRUE(vtap_name_allowed(ok)) << ok;
    for (const char* bad : {"", "tap", "tap1234", "lo", "eth0", "en9", "Tap1", "tap1 ", "tap-1", "tap1a", "../mem",
                            "mem", "tap/1", "xtap1"}) {
        EXPECT_FALSE(vtap_name_allowed(bad)) << bad;
    }
}
