#pragma once
// The small unit that the TAP configuration tool, the DHCP helper and the
// daemon share: descriptor passing over a UNIX socket, interface sockets and
// link-level addresses, the listing of open descriptors, the one rule for
// the names of our interfaces, and the start of a helper program with a
// fixed argument vector. Plain C++ over the C library, nothing of ours, so
// that the set-uid programs link only this. Messages go to standard error.
#include <net/if.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Sends the one byte "f" with one SCM_RIGHTS message carrying fd, repeating
// while the send is interrupted. The result of sendmsg (1 on success).
ssize_t send_fd(int sock, int fd);

// Receives one message of up to len payload bytes and its control part,
// repeating while interrupted. The result of recvmsg (bytes, 0 at end of
// stream, -1 on error). When bytes came with an SCM_RIGHTS message whose
// control part was not cut, *fd is the first descriptor carried (close on
// exec), else -1; every other descriptor that came along is closed, never
// leaked.
ssize_t recv_fd(int sock, void* buf, std::size_t len, int* fd);

// Copies name into ifr (at most IFNAMSIZ - 1 characters) and opens an IPv4
// datagram socket for interface ioctls: the socket, or -1.
int netif_socket_open(const char* name, struct ifreq* ifr);

// Reads the interface's link-level address (its AF_PACKET entry) into buf:
// 0 when found, negative otherwise; buf is cleared first.
int ifcfgHwAddr(const char* name, unsigned char* buf, std::size_t len);

// Calls cb for every entry of the directory; 0, or -1 when it cannot be read.
int dir_foreach(const char* dirPath, void (*cb)(const char* entryName, void* arg), void* arg);

// Context of dirent_readlink: where to print and which directory is listed.
struct dirent_readlink_ctx {
    std::FILE* out;
    const char* dirPath;
};
// A dir_foreach callback (arg: dirent_readlink_ctx*): prints the target of
// each link of the directory, one a line.
void dirent_readlink(const char* entryName, void* arg);

// The directory of this program's file (the real path of /proc/self/exe),
// where the set-uid helpers find what root installed beside them; empty when
// it cannot be read.
std::string vtap_own_dir();

// Whether path is a directory of root's that nobody else may change.
bool vtap_dir_roots_only(const std::string& path);

// Our interfaces are "tap" and one to three digits; nothing else is ever
// opened or configured by the helpers.
bool vtap_name_allowed(const char* name);

// Starts path with argv and envp as a child: its standard output on
// stdoutFd (unless -1), outFd3 as its descriptor 3 (unless -1), every other
// descriptor from 3 up closed. With becomeRoot a child of a set-uid root
// parent takes root as its real ids too, so that a shell it runs keeps the
// privilege. The child's pid, or -1 with errno set when the fork failed.
pid_t vtap_spawn(const char* path, char* const argv[], char* const envp[], int stdoutFd, int outFd3,
                 bool becomeRoot);
// The same with the child's standard error on stderrFd (unless -1), so that
// the caller can tell what a helper said.
pid_t vtap_spawn_err(const char* path, char* const argv[], char* const envp[], int stdoutFd, int stderrFd,
                     int outFd3, bool becomeRoot);

// Waits for the child's end, repeating while interrupted: 0 with its
// waitpid status in *status, or -1 with errno set.
int vtap_wait(pid_t pid, int* status);
