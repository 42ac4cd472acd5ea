// The TAP tool's records of whose each TAP is: see vtap_taprecords.h.
#include "vtap_taprecords.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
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

// The lock's file in the record directory: no record's name starts with a dot.
constexpr const char* kLockName = ".lock";
// Pause between tries for a lock another run holds: short beside the few
// milliseconds a run holds it, and no busy loop.
constexpr long kLockPollNs = 2L * 1000 * 1000;
// Entries read before we stop: ten names per namespace, and namespaces.
constexpr int kMaxEntries = 65536;
// The widest decimal fields of a record's name: a 32-bit uid and index.
constexpr std::size_t kMaxDecimalDigits = 10;

bool dirTrusted(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string netnsPrefix(std::uint64_t netns) {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64 "-", netns);
    return text;
}

std::int64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A decimal field of at most kMaxDecimalDigits digits, up to max.
bool readDecimal(const char* p, std::size_t len, std::uint64_t max, std::uint64_t& out) {
    if (len == 0 || len > kMaxDecimalDigits) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(p[i] - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

// Calls fn(name) for each entry of the directory, at most kMaxEntries: 0,
// or -1 with errno set.
template <class Fn>
int eachEntry(int dirFd, Fn fn) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return -1;
    DIR* d = ::fdopendir(listFd);
    if (d == nullptr) {
        const int err = errno;
        ::close(listFd);
        return errno = err, -1;
    }
    int seen = 0;
    while (const dirent* e = ::readdir(d)) {
        if (++seen > kMaxEntries) break;
        fn(e->d_name);
    }
    ::closedir(d);
    return 0;
}

bool endsWith(const char* text, const char* tail) {
    const std::size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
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

int vtap_records_lock(int dirFd, int waitMs) {
    const std::int64_t deadline = monotonicNs() + static_cast<std::int64_t>(waitMs) * 1000000;
    for (;;) {
        // Root's alone, so that no user can take it and keep the tool out.
        const int fd = ::openat(dirFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        // Made by a set-uid program, it took the caller's umask and group.
        struct stat held;
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != 0 ||
            ((held.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) ||
            (held.st_gid != 0 && ::fchown(fd, 0, 0) != 0)) {
            const int err = errno;
            ::close(fd);
            return errno = err != 0 ? err : EPERM, -1;
        }
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const int err = errno;
                ::close(fd);
                return errno = err, -1;
            }
            if (monotonicNs() >= deadline) {
                ::close(fd);
                return errno = ETIMEDOUT, -1;
            }
            const timespec pause{0, kLockPollNs};
            ::nanosleep(&pause, nullptr);
        }
        // The holder before us removes the file as it lets go: ours counts
        // only while it is still the one in place.
        struct stat there;
        if (::fstatat(dirFd, kLockName, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == held.st_dev &&
            there.st_ino == held.st_ino) {
            return fd;
        }
        ::close(fd);
    }
}

void vtap_records_unlock(int dirFd, int lockFd) {
    if (lockFd < 0) return;
    (void)::unlinkat(dirFd, kLockName, 0);
    ::close(lockFd);
}

std::string vtap_record_file_name(const vtap_tap_record& r) {
    std::string name = netnsPrefix(r.netns) + r.name + "-" + std::to_string(r.uid);
    if (r.index > 0) name += "-" + std::to_string(r.index);
    return name;
}

bool vtap_record_parse(const char* fileName, vtap_tap_record& r) {
    const std::size_t len = std::strlen(fileName);
    // The namespace: 16 lower-case hexadecimal digits and '-'.
    if (len < 17 || fileName[16] != '-') return false;
    std::uint64_t netns = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = fileName[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        netns = netns << 4 | static_cast<std::uint64_t>(d);
    }
    // The interface name: letters and digits, then '-'.
    const char* p = fileName + 17;
    const char* end = fileName + len;
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end - p)));
    if (dash == nullptr || dash == p || static_cast<std::size_t>(dash - p) >= IFNAMSIZ) return false;
    for (const char* c = p; c < dash; ++c) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return false;
    }
    // The uid, and the index once the TAP exists.
    const char* uidAt = dash + 1;
    const char* second = static_cast<const char*>(std::memchr(uidAt, '-', static_cast<std::size_t>(end - uidAt)));
    const char* uidEnd = second != nullptr ? second : end;
    std::uint64_t uid = 0, index = 0;
    if (!readDecimal(uidAt, static_cast<std::size_t>(uidEnd - uidAt), 0xFFFFFFFFu, uid)) return false;
    if (second != nullptr && (!readDecimal(second + 1, static_cast<std::size_t>(end - second - 1), 0x7FFFFFFF, index) ||
                              index == 0)) {
        return false;
    }
    r = vtap_tap_record{};
    r.netns = netns;
    std::memcpy(r.name, p, static_cast<std::size_t>(dash - p));
    r.name[dash - p] = '\0';
    r.uid = static_cast<long>(uid);
    r.index = static_cast<int>(index);
    return true;
}

int vtap_record_reserve(int dirFd, const vtap_tap_record& r) {
    const std::string name = vtap_record_file_name(r);
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Root's and root's alone whatever the caller's umask and group: no user
    // may open it, so none can hold it for another.
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int err = errno;
        (void)::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
        return errno = err, -1;
    }
    return fd;
}

int vtap_record_made(int dirFd, const vtap_tap_record& pending, int index) {
    if (index <= 0) return errno = EINVAL, -1;
    vtap_tap_record made = pending;
    made.index = index;
    return ::renameat2(dirFd, vtap_record_file_name(pending).c_str(), dirFd, vtap_record_file_name(made).c_str(),
                       RENAME_NOREPLACE);
}

int vtap_record_remove(int dirFd, const vtap_tap_record& r) {
    if (::unlinkat(dirFd, vtap_record_file_name(r).c_str(), 0) != 0 && errno != ENOENT) return -1;
    return 0;
}

int vtap_record_drop_unless_held(int dirFd, const vtap_tap_record& r) {
    const std::string name = vtap_record_file_name(r);
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 1 : -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? 0 : (errno = err, -1);
    }
    const int rc = ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT ? 1 : -1;
    const int err = errno;
    ::close(fd);
    errno = err;
    return rc;
}

int vtap_records_list(int dirFd, std::uint64_t netns, std::vector<vtap_tap_record>& out) {
    out.clear();
    const std::string prefix = netnsPrefix(netns);
    return eachEntry(dirFd, [&](const char* name) {
        vtap_tap_record r;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0 || !vtap_record_parse(name, r)) return;
        // Only a plain file of root's counts.
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
            out.push_back(r);
        }
    });
}

int vtap_records_sweep(int dirFd, std::uint64_t netns) {
    const std::string prefix = netnsPrefix(netns);
    int removed = 0;
    const int rc = eachEntry(dirFd, [&](const char* name) {
        vtap_tap_record r;
        const bool oldTemporary = name[0] == '.' && endsWith(name, ".new");
        const bool noRecord = std::strncmp(name, prefix.c_str(), prefix.size()) == 0 && !vtap_record_parse(name, r);
        if ((oldTemporary || noRecord) && ::unlinkat(dirFd, name, 0) == 0) ++removed;
    });
    return rc == 0 ? removed : -1;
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

// The record a TAP made for uid in this network namespace would have: 1,
// 0 when it can have none, -1 with errno set.
int recordOf(int index, const char* name, long uid, vtap_tap_record& r) {
    if (index <= 0 || std::strlen(name) >= IFNAMSIZ) return 0;
    if (vtap_netns_id(&r.netns) != 0) return -1;
    std::memcpy(r.name, name, std::strlen(name) + 1);
    r.uid = uid;
    r.index = index;
    return 1;
}

}  // namespace

int vtap_user_holds_tap(long uid) {
    std::vector<vtap_tap_record> records;
    if (recordsHere(records) != 0) return -1;
    for (const vtap_tap_record& r : records) {
        if (r.uid != uid || r.index == 0) continue;
        vtap_tun_link link{};
        const int found = vtap_tun_link_at(r.index, &link);
        if (found < 0) return -1;
        if (found == 1 && link.tap && std::strcmp(link.name, r.name) == 0) return 1;
    }
    return 0;
}

int vtap_tap_made_for(int index, const char* name, long uid) {
    vtap_tap_record r;
    if (const int rc = recordOf(index, name, uid, r); rc != 1) return rc;
    const int dirFd = vtap_records_open(false);
    if (dirFd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    const int rc = ::fstatat(dirFd, vtap_record_file_name(r).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    const int err = errno;
    ::close(dirFd);
    if (rc != 0) return err == ENOENT ? 0 : (errno = err, -1);
    return S_ISREG(st.st_mode) && st.st_uid == 0 ? 1 : 0;
}

int vtap_name_recorded(const char* name) {
    std::vector<vtap_tap_record> records;
    if (recordsHere(records) != 0) return -1;
    for (const vtap_tap_record& r : records) {
        if (std::strcmp(r.name, name) == 0) return 1;
    }
    return 0;
}

int vtap_tap_hold(const char* name, long uid) {
    const int index = static_cast<int>(::if_nametoindex(name));
    vtap_tap_record r;
    if (const int rc = recordOf(index, name, uid, r); rc != 1) return rc == 0 ? (errno = ENOENT, -1) : -1;
    const int dirFd = vtap_records_open(false);
    if (dirFd < 0) return -1;
    const int fd = ::openat(dirFd, vtap_record_file_name(r).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openErr = errno;
    ::close(dirFd);
    if (fd < 0) return errno = openErr, -1;
    // Held before it is judged: a run that found it without a TAP and
    // removes it holds it whole meanwhile, and one that finds it held keeps it.
    struct stat st;
    vtap_tun_link link{};
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_uid == 0 && st.st_nlink > 0;
    const int found = held ? vtap_tun_link_at(index, &link) : 0;
    const int err = errno;
    if (found == 1 && link.tap && std::strcmp(link.name, name) == 0) return fd;
    ::close(fd);
    return errno = found < 0 ? err : ENOENT, -1;
}
