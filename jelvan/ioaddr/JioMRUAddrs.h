#pragma once
// The small set of transport addresses at which one party can currently be
// reached, each permanent or with an expiry. Expired entries are dropped
// lazily by the walks. No lock of its own: the owner serialises use.
//
// Time is an argument: every operation takes nowUs, wall-clock microseconds
// since 1970-01-01 UTC; the forms without it read the wall clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "JioAddr.h"
#include "JprClock.h"

namespace jelvan {

// The result of one send attempt to one address; only 1 counts as success.
enum MruaFuncRetType : int {
    MRUA_SENT = 1,               // handed to the socket, or queued on a TCP connection being opened
    MRUA_NOT_ENDPOINT = 2,       // not an endpoint of the transport, no socket endpoint, or no message
    MRUA_TYPE_UNSUPPORTED = 3,   // the address's transport type is not supported there
    MRUA_FRAGS_FAILED = 4,       // a sack cut into fragments whose sending failed
    MRUA_TCP_NO_CONN = 5,        // no TCP connection to that address took the message
    MRUA_TCP_CONN_FAILED = 6,    // no TCP connection to the peer could be made
    MRUA_NO_OUTB_BUFS = 7,       // no outbound buffers could be built
    MRUA_NO_ANSWER = 8,          // the sending thread gave no result in time, or there is none
};

class JioMRUAddrs {
public:
    using SendFunc = std::function<MruaFuncRetType(const JioAddr::Ptr&)>;

    JioMRUAddrs();
    JioMRUAddrs(const JioMRUAddrs&) = delete;
    JioMRUAddrs& operator=(const JioMRUAddrs&) = delete;
    virtual ~JioMRUAddrs();

    // The wall clock in microseconds since the epoch.

    // Inserts or refreshes addr; lifetimeMs 0 makes it permanent. A permanent
    // entry never becomes an expiring one. An empty addr is refused.
    void update(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs, std::int64_t nowUs);
    void update(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs) { update(addr, lifetimeMs, jprWallUs()); }
    // update of every element with 57000 ms; returns the element count.
    int annex(const JioAddr::QListPtr& addrs, std::int64_t nowUs);
    int annex(const JioAddr::QListPtr& addrs) { return annex(addrs, jprWallUs()); }
    // Removes the entries of that type and the expired ones; returns how many of the type went.
    int clear4AddrType(std::uint32_t typeId, std::int64_t nowUs);
    int clear4AddrType(std::uint32_t typeId) { return clear4AddrType(typeId, jprWallUs()); }
    // Calls f for every unexpired entry (UDP before TCP, higher address and
    // port first), drops the expired ones met; returns how many calls gave 1.
    int foreach_NonExpired(const SendFunc& f, std::int64_t nowUs);
    int foreach_NonExpired(const SendFunc& f) { return foreach_NonExpired(f, jprWallUs()); }
    // Calls f for the unexpired entries, the most recently refreshed first
    // (permanent ones before them), until one call gives 1; drops the
    // expired ones met. 1 when a call gave 1, else 0.
    int sendVia_Latest(const SendFunc& f, std::int64_t nowUs);
    int sendVia_Latest(const SendFunc& f) { return sendVia_Latest(f, jprWallUs()); }
    bool isEmpty_NonExpired(std::int64_t nowUs) const;
    bool isEmpty_NonExpired() const { return isEmpty_NonExpired(jprWallUs()); }

    void toStream(std::ostream& os, std::int64_t nowUs) const;
    void toStream(std::ostream& os) const { toStream(os, jprWallUs()); }

    // Entries held, expired ones not yet dropped included.
    std::size_t size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

std::string to_string(const JioMRUAddrs& addrs);

}  // namespace jelvan
