#pragma once
// The node on the overlay: its own packet-interface stack ("PIF Facade")
// with the node identity (role 3) on the network's address and ports, and
// its storing peer on the router's JDB hook. Everything below runs on
// "PIF Facade"; the storing peer and the operator's store are touched
// nowhere else once the stack runs.
//
//   a save or load (70/71) toward a key or to the node, a push
//   acknowledgement (73/74) to the node
//      -> the JDB hook -> QopStoringPeer::handleInbound
//      -> every answer as a META sack on the link to the requester (relayed
//         when the node has no link to it)
//   a burst of saves: group commit. The first save opens a batch and posts
//      its commit behind what the thread has queued; while more saves keep
//      arriving the commit yields to them (up to kBatchMaxSaves or
//      kBatchMaxUs), then commits once and only then sends their
//      acknowledgements (a failed commit acknowledges them as store errors).
//      A shared store's commit is sent and not waited for: the thread
//      checks the saves arriving meanwhile (a new batch opens) and the
//      acknowledgements leave when the database's answer is read (its
//      socket watched on the thread's loop), or before anything else uses
//      the store.
//      A lone save is committed at once. Over a shared store the saves of
//      a batch are queued when checked and decided together (keys read in
//      one round trip per group) while more arrive and at the commit, whose
//      answers the peer hands back once committed; a save whose key another
//      node holds has the storing peer commit the batch early: its saves are
//      answered then, before that key is waited for in the next batch.
//   a DATA sack (a machine's DHCP broadcast; the node is its network's
//   DHCP server)
//      -> its own job: the open batch committed first (a lease is written
//         alone), QopDhcpServer::handleFrame with the sender's HIT
//      -> the answer frame as a DATA sack back to that HIT
//   tick (about once a second, posted by the runner)
//      -> due pushes out the same way, the sweep when due, the node's own
//         certificate renewed when due, and with auto-certify a certificate
//         for every peer whose link is established and that holds none
//
// One of several nodes over a shared store (Options::cluster):
//   tick -> the heartbeat into the registry every kHeartbeatUs (and the
//           registered nodes handed to onNodes when they changed)
//   feed (posted by the runner when the store's notification socket is
//   readable, at least every kFeedPollMs; and after each commit of saves)
//      -> the machines of the established associations published as links
//         (written when they changed), then QopStoringPeer::followFeed: the
//         pushes of the feed's new rows and of this node's own rows for the
//         machines it owns sent at once, those for other nodes' machines
//         handed to them; and, when the store told of some (or at a poll),
//         the pushes other nodes handed to this one
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "JipPacket.h"
#include "JipMyHostID.h"
#include "JskStackBuilder.h"
#include "QopDhcpServer.h"
#include "QopOperator.h"
#include "QopStoringPeer.h"

namespace jelvan {
class JioData;
class JpiRouter;
}

namespace qbxop {

class QopOverlayNode {
public:
    struct Options {
        bool autoCertify = false;
        unsigned certDays = 30;  // days of an auto-certified machine's certificate
        // Called on "PIF Facade" at the first tick and then every
        // kStatusIntervalUs with the store's counts and the established
        // associations (empty: never).
        std::function<void(const QopOperator::NodeCounts&, std::int64_t associations)> status;
        // One of several nodes over a shared store: the peer has joined the
        // cluster; self is this node's registry entry (HIT and seenUs are
        // filled in at each heartbeat).
        bool cluster = false;
        QopNodeEntry self;
        // Called on "PIF Facade" with every registered node whenever the
        // set (HITs, addresses, ports) changed; the domain files follow it.
        std::function<void(const std::vector<QopNodeEntry>&)> onNodes;
    };

    // dhcp: the network's DHCP server (empty: DATA sacks are dropped).
    QopOverlayNode(QopOperator& op, const QopStoringPeer::Ptr& peer, const std::shared_ptr<QopDhcpServer>& dhcp,
                   const Options& options);
    ~QopOverlayNode();
    QopOverlayNode(const QopOverlayNode&) = delete;
    QopOverlayNode& operator=(const QopOverlayNode&) = delete;

    // Starts the stack on the network's address and ports: false with
    // "cannot serve on ..." when it cannot bind them, and the system's
    // reason for each port that could not be bound.
    bool start(std::string& message);
    void stop();
    // Posts one tick to "PIF Facade": false when the stack does not run.
    bool postTick();
    // Runs one read of the change feed on "PIF Facade" and waits for it:
    // the store's notification socket to wait on next (-1: none, poll).
    int runFeed();
    // Posts the logging of the storing peer's stats line (its counters live
    // on "PIF Facade"): false when the stack does not run.
    bool postStats();

    // ---- on "PIF Facade" ----
    bool onJdbPacket(jelvan::JpiRouter& router, const jelvan::JipPacket::ConstPtr& packet);
    void sendDuePushes(jelvan::JpiRouter& router);
    // A packet from the node to a host: 0 sent or queued, -1 not.
    static int sendToHost(jelvan::JpiRouter& router, const jelvan::JipPacket::ConstPtr& packet);
    void tick(jelvan::JpiRouter& router, std::int64_t nowUs);
    // One DATA sack: the client's frame answered to its sender.
    void answerDhcp(jelvan::JpiRouter& router, const jelvan::JioData& data);

    // Commits the open batch of saves and sends what waited for it (a
    // commit in flight is waited for first).
    void commitSaves(jelvan::JpiRouter& router);
    // The answers held for a batch, sent once it was committed (stored) or
    // failed (its stored saves then answered as store errors).
    void sendHeld(jelvan::JpiRouter& router, bool stored);
    // Over a shared store: the rows every node committed since the last
    // read, their pushes to this node's machines sent.
    void followFeed(jelvan::JpiRouter& router);

    // Peers with an established association with the node.
    static std::int64_t establishedAssociations(jelvan::JpiRouter& router);

private:
    void reportStatus(jelvan::JpiRouter& router);
    void autoCertify(jelvan::JpiRouter& router, std::int64_t nowUs);
    void postCommit(jelvan::JpiRouter& router);
    // Commits the open batch; without wait, the store's commit is not
    // waited for: what waited for it is sent by settleCommit once it is over.
    void startCommit(jelvan::JpiRouter& router, bool wait);
    // Ends the commit in flight when it is over (wait: waits for it) and
    // reads the feed it left due.
    void settleCommit(jelvan::JpiRouter& router, bool wait);
    void watchCommit(jelvan::JpiRouter& router);
    void sendHeld(jelvan::JpiRouter& router, bool stored, std::vector<jelvan::JipPacket::Ptr> held);
    void clusterTick(jelvan::JpiRouter& router, std::int64_t nowUs);
    // On the stack's thread once it runs: empty when it is bound to the
    // network's ports, and then the storing peer is on its JDB hook; else
    // what it bound.
    std::string plugIn(const QopNetworkSpec& spec);
    void publishLinks(jelvan::JpiRouter& router);

    QopOperator& mOperator;
    QopStoringPeer::Ptr mPeer;
    std::shared_ptr<QopDhcpServer> mDhcp;
    Options mOptions;
    jelvan::JskStackBuilder mStack;
    bool mStarted = false;
    // The open batch: the answers that wait for its commit, the saves it
    // holds, how many the last look saw, and when it opened.
    std::vector<jelvan::JipPacket::Ptr> mHeld;
    int mBatchSaves = 0;
    int mBatchSeen = 0;
    std::int64_t mBatchOpenedUs = 0;
    // A committed batch's rows wait for the feed to be read; the socket
    // watched for the commit in flight.
    bool mFeedDue = false;
    bool mPushesDue = false;  // the store told of pushes handed to this node (or a poll is due)
    bool mLookAfterCommit = false;  // the open batch's look waits for the commit in flight
    std::shared_ptr<boost::asio::posix::stream_descriptor> mCommitWatch;
    std::int64_t mNextSweepUs = 0;
    std::int64_t mNextCertCheckUs = 0;
    std::int64_t mNextStatusUs = 0;
    std::int64_t mNextHeartbeatUs = 0;
    std::string mNodesText;  // the registered nodes as last handed to onNodes
    // Machines (16-byte HITs) auto-certify signed or found certified, and
    // when to look at them again.
    std::map<std::string, std::int64_t> mCertCheckAfterUs;
};

}  // namespace qbxop
