// Socket owners from the kernel: one exact sock_diag query over netlink,
// or, where netlink is not there, a scan of /proc/net/tcp{,6}; and the
// descriptors of a process from /proc/PID/fd.
#include "JchSockOwner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace jich {

namespace {

// NOT_FOUND is an answer from the kernel and ends the search; only UNAVAILABLE sends the caller on
// to the /proc tables.
enum class DiagResult { FOUND, NOT_FOUND, UNAVAILABLE };

// Upper bound of the wait for the kernel's reply, so a lookup can't hang here.
constexpr int kDiagReplyWaitMs = 1000;

// Asks for one socket by its exact pair of endpoints, without a dump flag, so a single message
// answers. Both endpoints must be IPv4, which jchFindTcpSocket() checks first: to_v4() throws on
// other addresses.
DiagResult askSockDiag(const JchTcpEndpoint& self, const JchTcpEndpoint& peer, JchSocketOwner& owner) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return DiagResult::UNAVAILABLE;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg;
    // Fields not set below, such as the interface index, must go out as zero and not as stack
    // contents.
    std::memset(&msg, 0, sizeof msg);
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = 1;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so no TCP state is excluded.
    msg.req.idiag_states = ~0u;
    // The kernel expects ports and addresses in network byte order: port 8080 (0x1F90) goes out as
    // the bytes 1F 90. The source is the local end of the wanted socket, the destination its peer.
    msg.req.id.idiag_sport = htons(self.port());
    msg.req.id.idiag_dport = htons(peer.port());
    msg.req.id.idiag_src[0] = htonl(self.address().to_v4().to_uint());
    msg.req.id.idiag_dst[0] = htonl(peer.address().to_v4().to_uint());
    // No cookie is known beforehand, so the addresses and ports alone identify the socket.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // Stays like this on a short send, a timeout, an interrupted poll or a malformed reply, so
    // each of these leads to the /proc scan.
    DiagResult result = DiagResult::UNAVAILABLE;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        pollfd p{fd, POLLIN, 0};
        // Aligned because the bytes are read in place as an nlmsghdr.
        alignas(nlmsghdr) char buf[8192];
        if (::poll(&p, 1, kDiagReplyWaitMs) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
                const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf);
                const std::size_t len = h->nlmsg_len;
                // The length claimed in the header must fit into what was received: with 100 bytes
                // read and a claimed 120, the reply is ignored.
                if (len <= static_cast<std::size_t>(n) && len >= sizeof(nlmsghdr)) {
                    if (h->nlmsg_type == NLMSG_ERROR && len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        const nlmsgerr* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                        // ENOENT means that the kernel has no such socket. Other errors, for
                        // example a missing diag module, say nothing about the socket and leave
                        // the result at UNAVAILABLE.
                        if (e->error == -ENOENT) result = DiagResult::NOT_FOUND;
                    } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                        const inet_diag_msg* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                        owner.found = true;
                        owner.uid = d->idiag_uid;
                        owner.inode = d->idiag_inode;
                        result = DiagResult::FOUND;
                    }
                }
            }
        }
    }
    ::close(fd);
    return result;
}

// Stops at the first matching row and skips lines that don't parse. If the table can't be opened
// the loop doesn't run and owner stays as it was.
void scanTable(const char* path, bool v6, const JchTcpEndpoint& self, const JchTcpEndpoint& peer,
               JchSocketOwner& owner) {
    std::ifstream in(path);
    std::string line;
    while (!owner.found && std::getline(in, line)) {
        JchProcNetTcpRow row;
        if (jchParseProcNetTcpLine(line, v6, row) && jchRowMatches(row, self, peer)) {
            owner.found = true;
            owner.uid = row.uid;
            owner.inode = row.inode;
        }
    }
}

}  // namespace

JchSocketOwner jchFindTcpSocket(const JchTcpEndpoint& self, const JchTcpEndpoint& peer) {
    JchSocketOwner owner;
    // Other address families get an owner with found unset, the same answer as for an unknown
    // socket.
    if (!self.address().is_v4() || !peer.address().is_v4()) return owner;
    if (askSockDiag(self, peer, owner) != DiagResult::UNAVAILABLE) return owner;
    scanTable("/proc/net/tcp", false, self, peer, owner);
    // An IPv4 connection on a dual-stack IPv6 socket is listed in the tcp6 table under a mapped
    // address, hence the second scan.
    if (!owner.found) scanTable("/proc/net/tcp6", true, self, peer, owner);
    return owner;
}

// False can also mean that the descriptor directory was not readable or the process has ended.
// Inode 0 is refused because /proc shows it for sockets without an open file, so it identifies
// none.
bool jchProcessHoldsSocket(int pid, std::uint64_t inode) {
    if (pid <= 0 || inode == 0) return false;
    const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return false;
    bool held = false;
    while (!held) {
        const dirent* e = ::readdir(dir);
        if (!e) break;
        // Skips "." and ".."; the other entries are descriptor numbers.
        if (e->d_name[0] == '.') continue;
        char target[64];
        const std::string link = dirPath + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        // readlink() cuts a long target without an error and adds no terminator. A result that
        // fills all 64 bytes may be cut, so it is skipped; "socket:[12345]" needs just 14.
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) continue;
        std::uint64_t found = 0;
        held = jchParseSocketLink(std::string_view(target, static_cast<std::size_t>(n)), found) && found == inode;
    }
    ::closedir(dir);
    return held;
}

}  // namespace jich
