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
    // Hands pushes to the nodes named in them, each node told (notifyFd).
    // Committed before return, in a transaction of its own; allowed in a
    // batch that has not started (then before it), otherwise refused.
    virtual bool putPushes(const std::vector<QopPushRow>& pushes) = 0;
    // Takes (removes) up to limit pushes handed to node, oldest first, each
    // with the row it pushes; a push whose row is gone (replaced, removed)
    // is taken and left out. taken: how many were taken, left out or not.
    // From then on notifyFd also wakes for pushes handed to node. Refused
    // inside a started batch.
    struct TakenPush {
        std::string target;
        std::uint8_t packetType = 0;
        bool unlinked = false;
        QopRow row;
    };
    virtual bool takePushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                            std::size_t& taken) = 0;

    // Pushes owed: putOwed writes each (a later version of the same datum
    // for the same machine replaces the one kept; give each key once), in
    // a batch's transaction when one is open and the store allows it (the
    // embedded store; the shared one refuses inside a started batch), else
    // in a transaction of its own; so does dropOwed. dropOwed forgets those whose kept version
    // is the one given (a newer one stays). loadOwed gives up to limit
    // pushes owed by node, each with its row; those whose row is gone are
    // forgotten and left out. Refused inside a started batch.
    virtual bool putOwed(const std::vector<QopOwedPush>& owed) = 0;
    virtual bool dropOwed(const std::vector<QopOwedPush>& owed) = 0;
    // Both at once (keep and drop name different pushes): one round trip
    // where the store can.
    virtual bool updateOwed(const std::vector<QopOwedPush>& keep, const std::vector<QopOwedPush>& drop) {
        return putOwed(keep) && dropOwed(drop);
    }
    virtual bool loadOwed(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes) = 0;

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
