#pragma once
// Which connections the account service holds, and whom a new one may
// push out: pure bookkeeping, no sockets (the server in platform/ closes
// what it is told to).
//
// A connection is idle from its accept until its request has been read:
// it waits on its client. Caps: per client address, per network prefix
// of client addresses (IPv4 /24), and in all. Beyond its address's cap a
// connection is refused. When its prefix or the whole table is full, an
// idle connection makes room for it: of that prefix, or of the prefix that
// holds the most, the oldest idle connection of the address that holds the
// most. Addresses that open connections and send nothing, and open new
// ones as theirs are closed, then push out each other, never the one
// connection of whoever comes next. Only when nothing there is idle is a
// connection refused for a full table.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

namespace qbxop {

class QopConnectionTable {
public:
    struct Limits {
        int total = 0;
        int perClient = 0;
        int perPrefix = 0;
    };
    enum class Verdict {
        kAdmit,       // taken (after closing evicted, when set)
        kClientFull,  // its address holds its share
        kFull,        // the table or the prefix is full and nothing there is idle
    };
    struct Decision {
        Verdict verdict = Verdict::kFull;
        std::uint64_t id = 0;       // the new connection's, when admitted
        std::uint64_t evicted = 0;  // a connection to close to make room (0: none)
        std::string evictedClient;  // its address
    };

    explicit QopConnectionTable(const Limits& limits) : mLimits(limits) {}

    // The prefix that the cap of client's network counts under (IPv4: the
    // /24; anything else: the text itself).
    static std::string prefixOf(const std::string& client);

    // A new connection from client. An evicted connection has left the
    // table already: its close needs no remove (a later one does nothing).
    Decision admit(const std::string& client);
    // The connection's request is read: it no longer waits on its client.
    void setBusy(std::uint64_t id);
    // The connection is gone; nothing when it is not in the table.
    void remove(std::uint64_t id);

    int open() const { return static_cast<int>(mConns.size()); }
    int openFrom(const std::string& client) const;

private:
    struct Conn {
        std::uint64_t id;
        std::string client;
        std::string prefix;
        bool idle = true;
    };
    using Order = std::list<Conn>;

    // The idle connection to close for room (within prefix, when not
    // empty), or end() when none is idle.
    Order::iterator victim(const std::string& prefix);
    void erase(Order::iterator it);

    Limits mLimits;
    std::uint64_t mNextId = 0;
    Order mOrder;  // in accept order: the oldest first
    std::unordered_map<std::uint64_t, Order::iterator> mConns;
    std::map<std::string, int> mPerClient;
    std::map<std::string, int> mPerPrefix;
};

}  // namespace qbxop
