// Users, file facts and interface netmasks for the back end: stat, geteuid,
// getpwnam_r, getifaddrs; and private files (the kept machine key).
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "JprDurableFile.h"
#include "QbxHostOS.h"

namespace jelvan {

// Follows symbolic links, so the facts describe the target. An empty path, a missing file and a
// stat refused for lack of rights all return the same untouched defaults; the caller cannot tell
// them apart.
QbxPathFacts qbxStatPath(const std::string& path) {
    QbxPathFacts facts;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.isDir = S_ISDIR(st.st_mode);
    facts.uid = static_cast<std::uint32_t>(st.st_uid);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100600
    // becomes 0600.
    facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return facts;
}

bool qbxWritePrivateFile(const std::string& path, const std::string& bytes, std::string& errorText) {
    // Reads errno for its text, so each failure path must leave the cause there before calling it.
    const auto why = [&errorText](const std::string& what, const std::string& p) {
        errorText = what + " '" + p + "': " + strerror(errno);
        return false;
    };
    const std::size_t slash = path.rfind('/');
    // Needs a directory part other than the root: both "key" and "/key" are refused with EINVAL.
    if (slash == std::string::npos || slash == 0) {
        errno = EINVAL;
        return why("cannot write", path);
    }
    const std::string dir = path.substr(0, slash);
    const std::size_t upSlash = dir.rfind('/');
    // Makes at most the last two directory levels, parent first: for "/a/b/c/key" that is "/a/b",
    // then "/a/b/c", while "/a" must already exist. A directory that is already there keeps its
    // mode.
    for (const std::string& d : {upSlash == std::string::npos || upSlash == 0 ? std::string() : dir.substr(0, upSlash), dir}) {
        if (!d.empty() && ::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return why("cannot make directory", d);
    }
    // Whole or not at all, and never over a file that came meanwhile.
    const JprDurableWrite r = jprWriteDurably(path, bytes, 0600, false);
    if (r) return true;
    errno = r.error;
    if (r.step == JprDurableWrite::kWrite) return why("cannot write", r.tempPath);
    return why("cannot create", r.step == JprDurableWrite::kPlace ? path : r.tempPath);
}

std::uint32_t qbxEffectiveUid() { return static_cast<std::uint32_t>(::geteuid()); }

bool qbxLookupUser(const std::string& nameOrId, std::uint32_t& uid) {
    if (nameOrId.empty()) return false;
    // Ten digits at most, so value cannot overflow its 64 bits.
    bool digits = nameOrId.size() <= 10;
    std::uint64_t value = 0;
    for (char c : nameOrId) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A number is taken as the uid without asking whether such an account exists. 4294967295 is
    // excluded because it is (uid_t)-1, which POSIX calls use for "no user"; it is looked up as a
    // name instead.
    if (digits && value < 0xFFFFFFFFull) {
        uid = static_cast<std::uint32_t>(value);
        return true;
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(nameOrId.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    uid = static_cast<std::uint32_t>(found->pw_uid);
    return true;
}

bool qbxNetmaskOf(std::uint32_t address, std::uint32_t& mask) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    bool found = false;
    // Ends through found rather than a return, so the list is still freed after a match.
    for (const ifaddrs* a = all; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_netmask || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) != address) continue;
        mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        found = true;
    }
    ::freeifaddrs(all);
    return found;
}

}  // namespace jelvan
