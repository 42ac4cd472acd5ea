#pragma once
// Changes to one interface over rtnetlink, each addressed by the interface's
// index, never by its name: what a set-uid helper checked is what it
// changes, whatever happens to the names meanwhile. Each call sends one
// request, waits for the kernel's answer and gives 0, or -1 with errno set
// to the kernel's error. Plain C++ over the C library, like vtap_netif.h.
#include <cstddef>
#include <cstdint>
#include <vector>

// Sets the interface up or down.
int vtap_link_set_up(int index, bool up);
// Sets its MTU.
int vtap_link_set_mtu(int index, std::uint32_t mtu);
// Sets its link-level (Ethernet) address.
int vtap_link_set_mac(int index, const unsigned char mac[6]);
// Turns off the kernel's own IPv6 addresses on it (address generation mode
// none): no link-local address, no address from a router advertisement.
int vtap_link_ipv6_addr_gen_none(int index);

// Where an exchange with the kernel stopped, for callers that tell their
// failures apart.
enum class vtap_rtnl_fault {
    none,
    send,     // no socket, or the request was not taken (errno)
    receive,  // reading the answer failed (errno), or a part was too large (EMSGSIZE)
    closed,   // an empty read (ENODATA)
    reply,    // the answer was an error or did not hold together (errno)
    parts,    // the answer did not end within vtap_rtnl_max_parts parts (EOVERFLOW)
};
// Parts of one answer read before we give up, those of other senders among
// them (an address dump of thousands of addresses still fits many times over).
constexpr int vtap_rtnl_max_parts = 4096;

// One IPv4 address of an interface (host byte order): the local address,
// and the other end's on a point-to-point link (else the same).
struct vtap_v4_addr {
    int index;
    std::uint32_t addr;
    int prefix;
    std::uint32_t peer;
};
// Every IPv4 address of this network namespace; fault (when given) tells
// where a failure happened. fd: a netlink socket of the caller's to ask
// over, else (-1) one of its own.
int vtap_v4_addrs(std::vector<vtap_v4_addr>& out, vtap_rtnl_fault* fault = nullptr, int fd = -1);
// Adds (or keeps) the address with its prefix and broadcast on the interface.
int vtap_v4_addr_add(int index, std::uint32_t addr, int prefix);
// Removes the address with its prefix from the interface.
int vtap_v4_addr_del(int index, std::uint32_t addr, int prefix);

// Parses a batch of an address dump (as vtap_tun_links_parse does for
// links): 1 at its end, 0 more to come, -1 with errno EPROTO when the bytes
// do not hold together. Every length is checked before it is read.
int vtap_v4_addrs_parse(const unsigned char* data, std::size_t len, std::vector<vtap_v4_addr>& out);

// Sends one rtnetlink request (its length field already set) and hands each
// part of the kernel's answer to onPart, which returns 1 at the answer's
// end, 0 for more, -1 on an error (errno set). Parts from any sender but the
// kernel (port 0) are passed over: another process may send to our port. 0,
// or -1 with errno set and *fault (when given) telling where. fd: a netlink
// socket of the caller's (which keeps it), else (-1) one of its own.
int vtap_rtnl_exchange(const void* request, std::size_t len,
                       int (*onPart)(const unsigned char* data, std::size_t len, void* arg), void* arg,
                       vtap_rtnl_fault* fault = nullptr, int fd = -1);
