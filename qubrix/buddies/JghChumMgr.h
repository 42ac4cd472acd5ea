#pragma once
// The buddy manager of one logged-in user, on the session thread from the
// pairing step until logout.
//
//   front end orders ──> onLocalMe*()  ──┐                 ┌──> hooks.enableLink / refreshLink / disableLink
//   PAL datums ────────> handleInbPalOp ─┼─> buddy table ──┼──> hooks.publishList (the buddy list)
//   MID datums ────────> recvPalLogin8Buddy / Logout ──────┤    hooks.alert (texts for the user)
//   link status ───────> recvBuddyUpDownMsg ───────────────┘    presence->initiateOp (DHT work)
//
// The table holds my own user entry, every buddy user and every machine of
// each (machines also sit in their user's set), keyed by HIT and by name;
// user names and location names share the name index. Everything that the
// session's user object and the front-end agent provide comes in as hooks,
// so that this module does not depend on the back end.
//
// No entry point lets an exception out: the session thread must survive a
// bad datum or a refused DHT request. Failures are logged and returned as
// negative numbers.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "JcsAmigo.h"
#include "JcsTypes.h"
#include "JfsDhtCmd.h"
#include "JghChum.h"
#include "JghTypes.h"
#include "JipHIT.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JpsThread.h"

namespace jelvan {

// The verdict on an invitation put by putter whose claimed name the account
// look-up answered with records (an empty pointer: no answer). Pure, so that
// every answer can be tried without a DHT.
JghInviterClaim jghJudgeAccountClaim(const JipHIT::ConstPtr& putter, const JipHostID::QListPtr& records);

// A VIF subnet in host order: an address a lies inside when
// (a & mask) == (network & mask).
struct JghSubnet {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
};

class JghChumMgr {
public:
    using Ptr = std::shared_ptr<JghChumMgr>;
    // The DHT command client as the presence logic reaches it.
    using DhtCmd = JfsDhtCmd;
    using HitSet = std::set<JipHIT::ConstPtr, JghHitLess>;
    using HitSetPtr = std::shared_ptr<HitSet>;
    using VIPs = std::vector<std::uint32_t>;
    using AppList = std::list<JcsApp::Ptr>;

    // Results of the local operations when they refuse (an operation that
    // starts returns the presence's initiateOp result).
    enum LocalRefusal : int {
        LR_REFUSED = -1,          // not in the list, names a machine, or names me
        LR_NO_ANSWER = -2,        // the account look-up got no answer
        LR_NO_ACCOUNT = -3,       // no account record of that name
        LR_MANY_ACCOUNTS = -4,    // more than one account record
        LR_BAD_NAME = -5,         // the name cannot travel in a PAL value
        LR_ALREADY_LISTED = -6,   // the name is already in the list
        LR_NOT_INVITED = -7,      // accept or reject of an entry that is no invitation received
    };

    // Results of recvPalLogin8Buddy besides the link callback's.
    enum MachineResult : int {
        MR_UNKNOWN_USER = -2,
        MR_NO_MACHINE = -3,  // no machine entry could be made (or its HIT is a user's)
        MR_NO_VIP = -4,      // no acceptable VIP in the datum: nothing changed
    };

    // What the session's user object and front-end agent provide. Each may be
    // left empty: a missing link hook returns -1, a missing source gives
    // nothing, a missing sink drops what it would get.
    struct Hooks {
        std::function<int(const JipHIT::ConstPtr& peerMachineHIT, const VIPs& vips,
                          const JipHIT::ConstPtr& myMachineHIT)>
            enableLink;
        std::function<int(const JipHIT::ConstPtr& peerMachineHIT, const VIPs& vips,
                          const JipHIT::ConstPtr& myMachineHIT)>
            refreshLink;
        std::function<int(const JipHIT::ConstPtr& peerMachineHIT, const JipHIT::ConstPtr& myMachineHIT)>
            disableLink;
        // The presence status callback (PrezStatusType).
        std::function<int(int status)> prezStatus;
        // This machine's VIPs, host order.
        std::function<VIPs()> myVIPs;
        // The app services this machine runs; read once at creation.
        std::function<AppList()> localApps;
        // Hands a new buddy list to the front ends (and the app services).
        std::function<void(std::shared_ptr<const JcsAmigoList>)> publishList;
        // A text for the user, as an event of that category with that title.
        std::function<void(GSUCategoryType category, const std::string& text, const std::string& title)> alert;
        // A peer's identity by HIT: HiQueryStatus (0 found, out set).
        std::function<int(const JipHIT::ConstPtr& hit, JipHostID::ConstPtr& out)> findOrQuery;
        std::function<std::string(int status)> hiQueryErrStr;
        // Account identities by "name.domain"; an empty pointer: no answer.
        std::function<JipHostID::QListPtr(const std::string& name)> findOrQueryByName;
        // The subnet a buddy's VIP must lie in; without it any subnet is accepted.
        std::function<JghSubnet()> vifSubnet;
        // Makes the presence object of this manager.
        std::function<std::shared_ptr<JghPresenceLink>(JghChumMgr& mgr)> makePresence;
    };

    // A new, initialised manager (presence login started), or empty.
    static Ptr create(const std::string& domain, const std::string& location, const std::string& userName,
                      const JipMyHostID::ConstPtr& myIdentity, const JipHIT::ConstPtr& myMachineHIT,
                      const JpsThread::Ptr& thread, const Hooks& hooks);

    JghChumMgr(const JghChumMgr&) = delete;
    JghChumMgr& operator=(const JghChumMgr&) = delete;
    virtual ~JghChumMgr();

    // ---- context, for the presence logic ----
    const JipMyHostID::ConstPtr& refMyIdentity() const { return mqMyIdentity; }
    JipHIT::ConstPtr refMyUserHIT() const { return mqMyIdentity->refHITPtr(); }
    const std::string& refMyUserName() const { return mUserName; }
    const JipHIT::ConstPtr& refMyMachineHIT() const { return mqMyMachineHIT; }
    const std::string& refLocationStr() const { return mLocation; }
    const std::string& refDomainStr() const { return mDomain; }
    const JpsThread::Ptr& getThread() const { return mqThread; }
    VIPs getMyVIPs() const;
    const AppList& refMyApps() const { return mMyApps; }
    const std::shared_ptr<JghPresenceLink>& refPresence() const { return mqPresence; }

    // ---- invite ids ----
    // The next local invitation gets exactly next (0x40 when next is out of range).
    void setNextInviteId(std::uint32_t next);
    // Takes the id of a new local invitation: one above the last, 0x40 after
    // 0x7FFFFFF (and never below 0x40).
    std::uint32_t takeNextInviteId();

    // ---- the user object ----
    // An accept or reject of a name the list does not hold is answered once
    // my PAL datums were read for its invitation (0 until then).
    int onLocalMeInvitePeer(const std::string& name);
    int onLocalMeAcceptPeer(const std::string& name);
    int onLocalMeRejectPeer(const std::string& name);
    int onLocalMeSunderOrCancelPal(const std::string& name);
    // LinkStatusType: 1 up, 2 down. 0 when applied, negative when dropped.
    int recvBuddyUpDownMsg(const JipHIT::ConstPtr& machineHIT, int linkStatus);
    // Runs the presence logout.
    void atLogout();
    void reportPrezStatus(int status);

    // ---- the buddy list ----
    JcsAmigoList::Ptr getAmigoListPtr() const;
    // The same, for callers that hold the table lock.
    JcsAmigoList::Ptr get_AmigoListPtr() const;

    // ---- queries ----
    JghChum::Ptr find_PalChum_Ptr(const JipHIT::ConstPtr& hit) const;
    bool existsPAL(const JipHIT::ConstPtr& hit) const;
    bool is_PAL_Online(const JghUID& user) const;
    // User HITs of the committed buddies (status 4 or 5), my own left out.
    HitSetPtr getCommitedPalUidHITQs() const;
    std::string get_MyVIPsStr() const;
    AppList build_OutbAppQs(const std::list<JipHIT::ConstPtr>& appTypeIds) const;

    // ---- buddy operations from the presence logic ----
    // Whether an invitation put by putter may be listed under the name it
    // claims: never my own name; otherwise that name's account look-up must
    // yield the putter's identity alone.
    JghInviterClaim judgeInviterClaim(const std::string& name, const JipHIT::ConstPtr& putter) const;
    int handleInbPalOp(const prez_caris_op& op);
    int addExistingPAL(const JipHIT::ConstPtr& userHIT, const std::string& name, std::uint32_t inviteId);
    int recvPriorUnpal(const JipHIT::ConstPtr& userHIT);
    int doneGotMyPALs();
    int handlePrezError(int code, const prez_caris_op& op);

    // ---- machines and presence reports ----
    // The newest datum of a machine (the presence hands on no other): the
    // machine is userHIT's at location, even when another user held it.
    int recvPalLogin8Buddy(const JipHIT::ConstPtr& machineHIT, const std::string& location, const VIPs& vips,
                           const JipHIT::ConstPtr& userHIT, const std::list<JipHIT::ConstPtr>& appTypeIds);
    int recvPalLogout8Buddy(const JipHIT::ConstPtr& machineHIT, const std::string& location, const VIPs& vips,
                            const JipHIT::ConstPtr& userHIT);
    // Number of machines pruned.
    int removeOfflineBuddyWithoutRecentInbMID();
    void donePrezLogin();
    int handlePrezRenewError(const JipHIT::ConstPtr& hit, std::uint32_t steps, int status);

    // Whether inbound operations are still queued (until doneGotMyPALs).
    bool isLoadingPALs() const { return static_cast<bool>(mqPendingInbOps); }

    // The table: unique by HIT, non-unique by name.
    struct ByHit {};
    struct ByName {};
    using ChumTable = boost::multi_index_container<
        JghChum::Ptr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<ByHit>,
                boost::multi_index::const_mem_fun<JghChum, const JipHIT::ConstPtr&, &JghChum::refHITPtr>,
                JghHitLess>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<ByName>,
                boost::multi_index::const_mem_fun<JghChum, const std::string&, &JghChum::refNameStr>>>>;

private:
    JghChumMgr(const std::string& domain, const std::string& location, const std::string& userName,
               const JipMyHostID::ConstPtr& myIdentity, const JipHIT::ConstPtr& myMachineHIT,
               const JpsThread::Ptr& thread, const Hooks& hooks);
    int initialize();

    // Runs body, turning an exception into a logged failure result.
    template <class F>
    int guarded(const char* where, int failResult, F&& body) const;

    void publish() const;
    void raiseAlert(GSUCategoryType category, const std::string& text) const;
    int startOp(const prez_caris_op& op);
    int lookupKey(const JipHIT::ConstPtr& hit, const std::string& name, std::uint32_t inviteId,
                  const std::string& firstLine, bool handlerLayout, JipHostID::ConstPtr& out) const;
    // The entry of that name. Where entries share it: another user's entry
    // over mine, mine over a machine's, and among other users an invitation
    // received (so that it can always be answered).
    JghChum::Ptr findByName(const std::string& name) const;
    // An accept or reject order for an entry that is no invitation received:
    // refused with a text for the user.
    int refuseAnswer(const char* verb, const std::string& name) const;
    // The same for a name the table does not hold, once my PAL datums were
    // read for it.
    int refuseUnlisted(const char* verb, const std::string& name) const;
    // The local accept and reject. mayLook: a name the table does not hold
    // sends my PAL datums to be read once for its invitation (one on its way
    // is in the store before its notification is here), and the order is
    // answered after that read, without a second one; 0 meanwhile.
    int acceptPeer(const std::string& name, bool mayLook);
    int rejectPeer(const std::string& name, bool mayLook);
    int lookForInvitation(const std::string& name, PREZ_OP_TYPE op);
    JghUID::Ptr findUser(const JipHIT::ConstPtr& hit) const;
    bool isMe(const JipHIT::ConstPtr& hit) const;
    // Inserts a new user entry; false (logged) when the table refuses it.
    bool insertUser(const JghUID::Ptr& user, const char* errorFormat);
    int remove_Pal_in_Chum_and_GUI(const JghUID::Ptr& user);
    enum LinkOp { LINK_ENABLE, LINK_REFRESH, LINK_DISABLE };
    int linkRequest(LinkOp what, const JipHIT::ConstPtr& peer, const VIPs& vips = VIPs());
    // The VIPs of a machine datum that lie in the VIF subnet, are not mine and
    // no other machine entry holds.
    VIPs acceptableVIPs(const JipHIT::ConstPtr& machineHIT, const VIPs& vips) const;
    void warnIfLoading(const char* where) const;
    // The machine, held by another user until now, moved to user at location
    // with its status; empty when the table refuses it.
    JghMID::Ptr takeOverMachine(const JghMID::Ptr& old, JghUID& user, const std::string& location);

    int recv_PeerInviteMe(const prez_caris_op& op);
    int recv_PeerAcceptMe(const prez_caris_op& op);
    int recv_PeerDropMe(const prez_caris_op& op);
    int recv_RemoteMeInvitePeer(const prez_caris_op& op);
    int recv_RemoteMeAcceptPeer(const prez_caris_op& op);
    int recv_RemoteMeDropPeer(const prez_caris_op& op);
    // A found entry for an inbound operation: the user, or empty (logged)
    // when the HIT names a machine.
    JghUID::Ptr asInboundUser(const JghChum::Ptr& entry, const prez_caris_op& op) const;
    int createInboundUser(const prez_caris_op& op, ChumStatusType status, const char* firstLine);

    std::string mUserName;
    std::string mDomain;
    JipMyHostID::ConstPtr mqMyIdentity;
    std::string mLocation;
    JipHIT::ConstPtr mqMyMachineHIT;
    JpsThread::Ptr mqThread;
    std::shared_ptr<std::list<prez_caris_op>> mqPendingInbOps;
    std::shared_ptr<JghPresenceLink> mqPresence;
    std::uint32_t mLastInviteId = 0;
    Hooks mHooks;
    AppList mMyApps;
    mutable ChumTable mChums;
};

}  // namespace jelvan

#include "JprLog.h"

namespace jelvan {

template <class F>
int JghChumMgr::guarded(const char* where, int failResult, F&& body) const {
    try {
        return body();
    } catch (const std::exception& e) {
        JLOG_ERROR("%s failed: %s", where, e.what());
    } catch (...) {
        JLOG_ERROR("%s failed: unknown exception", where);
    }
    return failResult;
}

}  // namespace jelvan
