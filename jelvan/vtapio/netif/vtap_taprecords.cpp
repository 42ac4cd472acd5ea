// The TAP tool's records of whose each TAP is: see vtap_taprecords.h.
#include "vtap_taprecords.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vtap_tunlinks.h"

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace {

// A record is one short line: "UID NAME\n".
constexpr std::size_t kMaxRecordBytes = 64;
// Records read before we stop: ten names per namespace, and namespaces.
constexpr int kMaxRecords = 65536;

std::string keyName(std::uint64_t netns, int index) {
    char text[48];
    std::snprintf(text, sizeof text, "%016" PRIx64 "-%d", netns, index);
    return text;
}

bool dirTrusted(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int vtap_netns_id(std::uint64_t* out) {
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    std::uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    const int rc = ::getsockopt(s, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len);
    const int err = errno;
    ::close(s);
    if (rc != 0 || len != sizeof cookie) return errno = rc != 0 ? err : EPROTO, -1;
    *out = cookie;
    return 0;
}

int vtap_records_open(bool make) {
    const bool made = make && ::mkdir(kVtapRecordDir, 0755) == 0;
    if (make && !made && errno != EEXIST) return -1;
    const int fd = ::open(kVtapRecordDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // Made by a set-uid program, it took the caller's umask and group.
    if (made && (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0755) != 0)) {
        const int err = errno;
        ::close(fd);
        return errno = err, -1;
    }
    if (!dirTrusted(fd)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int vtap_record_write(int dirFd, const vtap_tap_record& r) {
    const std::string key = keyName(r.netns, r.index);
    const std::string tmp = "." + key + ".new";
    char text[kMaxRecordBytes];
    const int n = std::snprintf(text, sizeof text, "%ld %s\n", r.uid, r.name);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return errno = EINVAL, -1;
    (void)::unlinkat(dirFd, tmp.c_str(), 0);
    const int fd = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // Readable by all whatever the caller's umask: a TAP's owner is no secret.
    const bool written = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, text, static_cast<std::size_t>(n)) == n;
    const int err = errno;
    if (::close(fd) != 0 || !written) {
        ::unlinkat(dirFd, tmp.c_str(), 0);
        return errno = written ? errno : err, -1;
    }
    if (::renameat(dirFd, tmp.c_str(), dirFd, key.c_str()) != 0) {
        const int renameErr = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        return errno = renameErr, -1;
    }
    return 0;
}

int vtap_record_remove(int dirFd, std::uint64_t netns, int index) {
    if (::unlinkat(dirFd, keyName(netns, index).c_str(), 0) != 0 && errno != ENOENT) return -1;
    return 0;
}

bool vtap_record_parse(const char* fileName, const char* text, std::size_t len, vtap_tap_record& r) {
    // The key: 16 hexadecimal digits, '-', the index in decimal.
    if (std::strlen(fileName) < 18 || fileName[16] != '-') return false;
    std::uint64_t netns = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = fileName[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        netns = netns << 4 | static_cast<std::uint64_t>(d);
    }
    long index = 0;
    for (const char* p = fileName + 17; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || index > 100000000) return false;
        index = index * 10 + (*p - '0');
    }
    if (index <= 0) return false;
    // The text: "UID NAME\n", the name a short one.
    if (len == 0 || len >= kMaxRecordBytes || text[len - 1] != '\n') return false;
    const std::string line(text, len - 1);
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space == 0 || space > 10) return false;
    long uid = 0;
    for (std::size_t i = 0; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        uid = uid * 10 + (line[i] - '0');
    }
    const std::string name = line.substr(space + 1);
    if (name.empty() || name.size() >= IFNAMSIZ || name.find_first_of(" \n/") != std::string::npos) return false;
    r = vtap_tap_record{};
    r.netns = netns;
    r.index = static_cast<int>(index);
    r.uid = uid;
    std::memcpy(r.name, name.c_str(), name.size() + 1);
    return true;
}

int vtap_records_list(int dirFd, std::uint64_t netns, std::vector<vtap_tap_record>& out) {
    out.clear();
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return -1;
    DIR* d = ::fdopendir(listFd);
    if (d == nullptr) {
        ::close(listFd);
        return -1;
    }
    const std::string prefix = keyName(netns, 0).substr(0, 17);
    int seen = 0;
    while (const dirent* e = ::readdir(d)) {
        if (++seen > kMaxRecords) break;
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        char text[kMaxRecordBytes];
        ssize_t n = -1;
        // Only a plain file of root's counts.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) n = ::read(fd, text, sizeof text);
        ::close(fd);
        vtap_tap_record r;
        if (n > 0 && vtap_record_parse(e->d_name, text, static_cast<std::size_t>(n), r)) {
            r.writtenNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            out.push_back(r);
        }
    }
    ::closedir(d);
    return 0;
}

namespace {

// The records of this network namespace: 0, or -1 with errno set (none at
// all when the directory was never made).
int recordsHere(std::vector<vtap_tap_record>& out) {
    out.clear();
    std::uint64_t netns = 0;
    if (vtap_netns_id(&netns) != 0) return -1;
    const int dirFd = vtap_records_open(false);
    if (dirFd < 0) return errno == ENOENT ? 0 : -1;
    const int rc = vtap_records_list(dirFd, netns, out);
    const int err = errno;
    ::close(dirFd);
    errno = err;
    return rc;
}

}  // namespace

int vtap_user_holds_tap(long uid) {
    std::vector<vtap_tap_record> records;
    if (recordsHere(records) != 0) return -1;
    for (const vtap_tap_record& r : records) {
        if (r.uid != uid) continue;
        vtap_tun_link link{};
        const int found = vtap_tun_link_at(r.index, &link);
        if (found < 0) return -1;
        if (found == 1 && link.tap && std::strcmp(link.name, r.name) == 0) return 1;
    }
    return 0;
}

int vtap_tap_made_for(int index, const char* name, long uid) {
    std::vector<vtap_tap_record> records;
    if (recordsHere(records) != 0) return -1;
    for (const vtap_tap_record& r : records) {
        if (r.index == index && r.uid == uid && std::strcmp(r.name, name) == 0) return 1;
    }
    return 0;
}
