#pragma once
// What nodes of one store learn of each other's saves: the change feed,
// each node's own rows with its handled mark, and the pushes one node hands
// to another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QopRow.h"
#include "QopStoreLink.h"

namespace qbxop {

// A push one node hands to the node that owns its target machine.
struct QopPushRow {
    std::string node;         // 16 bytes: the node that sends it
    std::string target;       // 16 bytes: the machine
    std::uint8_t packetType;  // 73 or 74
    std::string fingerprint;  // 20 bytes: the datum row pushed
    // The machine was linked to no live node as the sender saw it (it may
    // have linked a moment ago): handed to every registered node, of which
    // the one that holds its association pushes, or the XOR-closest live
    // one (which relays).
    bool unlinked = false;
};

// A push a node owes a machine until the machine acknowledges it: per node,
// machine, packet type and datum (its versions apart) the latest version's
// fingerprint. Kept so that a node started again, or the node that takes a
// dead one over, still pushes what was acknowledged to its putter.
struct QopOwedPush {
    std::string node;         // 16 bytes: the node that owes it
    std::string target;       // 16 bytes: the machine
    std::uint8_t packetType;  // 73 or 74
    std::string identity;     // the datum apart from its versions
    std::string fingerprint;  // 20 bytes: the version owed
};

// What one movePushes writes.
struct QopPushMove {
    std::vector<QopOwedPush> owe;       // kept owed
    std::vector<QopOwedPush> settle;    // owed no more (the version named)
    std::vector<QopPushRow> handOn;     // handed to the nodes named in them
    std::vector<std::int64_t> taken;    // pushes read by readPushes, removed
    bool empty() const { return owe.empty() && settle.empty() && handOn.empty() && taken.empty(); }
};

class QopFeedStore : public virtual QopStoreLink {
public:
    // Pushes over a shared store:
    // A node works out the pushes of the rows it saved (QopRow::node) from
    // memory after their commit; those to machines another node owns go to
    // it as push rows. The rows of a node that died before it worked them
    // out are found by rowsOfNode above its handled mark.

    // The rows saved with node (QopRow::node set to it) whose id is above
    // after, in id order, at most limit, node set. Refused inside a started
    // batch.
    virtual bool rowsOfNode(const std::string& node, std::int64_t after, std::size_t limit,
                            std::vector<QopRow>& rows) = 0;
    // Raises node's handled mark in the registry to upTo (a higher one stays).
    virtual bool markHandled(const std::string& node, std::int64_t upTo) = 0;
    // Reads up to limit pushes handed to node, oldest first, each with the
    // row it pushes; nothing is removed. ids: every push read, in order,
    // those whose row is gone (replaced, removed) too, which pushes leaves
    // out: movePushes takes them. From then on notifyFd also wakes for
    // pushes handed to node. Refused inside a started batch.
    struct TakenPush {
        std::string target;
        std::uint8_t packetType = 0;
        bool unlinked = false;
        QopRow row;
    };
    virtual bool readPushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                            std::vector<std::int64_t>& ids) = 0;

    // Pushes owed: each kept per node, machine, packet type and datum (a
    // later version of the same datum for the same machine replaces the one
    // kept; give each key once), forgotten only for the version named (a
    // newer one stays). loadOwed gives up to limit pushes owed by node, each
    // with its row; those whose row is gone are forgotten and left out.
    // Refused inside a started batch.
    virtual bool loadOwed(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes) = 0;

    // Moves pushes between the records that hold them, in one transaction:
    // a push leaves one record (handed to this node, owed by a node) only
    // where it enters another (owed here, handed on), so that a node killed
    // at any instant leaves each push in one of them. Each node handed one
    // is told (notifyFd). Committed before return, outside the batch: on
    // the shared store beside a batch that has not started (before it),
    // refused in a started one; on the embedded store kept and forgotten
    // owed pushes go with an open batch (the lone node keeps what a batch's
    // saves owe in their own transaction), hand-ons and takes are refused
    // in one.
    virtual bool movePushes(const QopPushMove& move) = 0;
    bool putPushes(const std::vector<QopPushRow>& pushes) { return movePushes(QopPushMove{{}, {}, pushes, {}}); }
    bool putOwed(const std::vector<QopOwedPush>& owed) { return movePushes(QopPushMove{owed, {}, {}, {}}); }
    bool dropOwed(const std::vector<QopOwedPush>& owed) { return movePushes(QopPushMove{{}, owed, {}, {}}); }

    // Change feed: up to limit rows inserted by any connection whose
    // transaction committed after cursor, in commit order, each exactly once
    // (rows saved with a node, QopRow::node, are not in it);
    // cursor moves past the rows returned. A row removed since is not
    // returned. Refused inside a batch (it would see its own uncommitted rows).
    virtual bool rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) = 0;
    // A cursor at "now": the feed returns only rows committed later. -1 on a
    // storage error.
    virtual std::int64_t feedCursorNow() = 0;
    // A descriptor that polls readable when a connection committed rows
    // (-1: none, poll the feed). The same number for the store's life, also
    // across reconnects; drainNotifications empties it. Notifications may be
    // lost while the database is away: read the feed after a restore too.
    virtual int notifyFd() = 0;
    virtual void drainNotifications() = 0;
};

}  // namespace qbxop
