#pragma once
// The tun/tap interfaces of this network namespace as rtnetlink tells them:
// kind, name, index, and the owner and group fields, which the holder of a
// TAP's descriptor may change: whom a TAP was made for is the TAP tool's
// record (vtap_taprecords.h), never these. Plain C++ over the C library, like vtap_netif.h.
#include <net/if.h>

#include <cstddef>

struct vtap_tun_link {
    char name[IFNAMSIZ];
    int index;   // the interface index
    bool tap;    // a TAP (Ethernet frames), not a TUN
    long owner;  // the uid it belongs to, -1 when none was set
    long group;  // its gid, -1 when none was set
    bool persist;  // stays when its last descriptor closes
    long queues;   // descriptors attached, -1 when the kernel does not say
};

// Reads one batch of rtnetlink messages (a part of a link dump) and calls cb
// for each tun/tap link in it; links of other kinds are passed over. 1 when
// the batch ends the answer (NLMSG_DONE; an error message sets errno and
// gives -1), 0 when more is to come, -1 with errno EPROTO when the bytes do
// not hold together. Every length is checked before it is read.
int vtap_tun_links_parse(const unsigned char* data, std::size_t len, void (*cb)(const vtap_tun_link& link, void* arg),
                         void* arg);

// Dumps the links of this network namespace and calls cb for each tun/tap
// link: 0, or -1 with errno set.
int vtap_tun_links(void (*cb)(const vtap_tun_link& link, void* arg), void* arg);

// The tun/tap link of that name: 1 found (into *out), 0 none (no such
// interface, or one of another kind), -1 the question failed (errno set).
int vtap_tun_link_named(const char* name, vtap_tun_link* out);

// The tun/tap link of that index: 1 found, 0 none, -1 failed (errno set).
int vtap_tun_link_at(int index, vtap_tun_link* out);
