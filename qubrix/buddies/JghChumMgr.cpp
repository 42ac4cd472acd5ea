// The buddy manager: life cycle, the buddy list and the queries. The buddy
// operations are in JghChumMgrOps.cpp, the machines and presence reports in
// JghChumMgrMachines.cpp.
#include "JghChumMgr.h"

#include <sstream>

#include "JghChumMgrConstants.h"
#include "LockedRef.h"

namespace jelvan {

// The pending-operation list exists from construction on, so isLoadingPALs() is true from the
// start. The constructor calls no hook; what can fail is left to initialize(), which create()
// runs.
JghChumMgr::JghChumMgr(const std::string& domain, const std::string& location, const std::string& userName,
                       const JipMyHostID::ConstPtr& myIdentity, const JipHIT::ConstPtr& myMachineHIT,
                       const JpsThread::Ptr& thread, const Hooks& hooks)
    : mUserName(userName),
      mDomain(domain),
      mqMyIdentity(myIdentity),
      mLocation(location),
      mqMyMachineHIT(myMachineHIT),
      mqThread(thread),
      mqPendingInbOps(std::make_shared<std::list<prez_caris_op>>()),
      mHooks(hooks) {}

JghChumMgr::~JghChumMgr() {
    // The presence object holds a reference to this manager: it goes first.
    mqPresence.reset();
    // The table is cleared under its own lock, after the presence object has been let go, so the
    // entries are still there while that object shuts down.
    LockedRef_Recursive<ChumTable> table(mChums);
    table->clear();
}

// Builds the manager in two steps and hands it out only when both worked. On failure the half-made
// manager dies with the local pointer, and its destructor drops the presence and the entries.
JghChumMgr::Ptr JghChumMgr::create(const std::string& domain, const std::string& location,
                                   const std::string& userName, const JipMyHostID::ConstPtr& myIdentity,
                                   const JipHIT::ConstPtr& myMachineHIT, const JpsThread::Ptr& thread,
                                   const Hooks& hooks) {
    // These pointers are dereferenced later without a check: isMe() reads the identity's HIT and
    // the machine datum handlers read the machine HIT.
    if (!myIdentity || !myIdentity->refHITPtr() || !myMachineHIT) {
        JLOG_RETURN_ERROR("unable to create Chum Manager.\n");
        return Ptr();
    }
    Ptr mgr(new JghChumMgr(domain, location, userName, myIdentity, myMachineHIT, thread, hooks));
    // An exception in initialize() becomes -1 here, so the caller of create() sees an empty
    // pointer and no throw.
    const int result = mgr->guarded("JghChumMgr::initialize", -1, [&] { return mgr->initialize(); });
    if (result != 0 || !mgr->mqPresence) {
        JLOG_RETURN_ERROR("unable to create Presence Manager.\n");
        return Ptr();
    }
    return mgr;
}

// The order matters: the local apps are read, my own entry is inserted and published, and only
// then is the presence made and logged in. Whatever the login reports back thus finds a table that
// already holds me.
int JghChumMgr::initialize() {
    if (mHooks.localApps) mMyApps = mHooks.localApps();
    if (!mHooks.vifSubnet) JLOG_WARNING("no VIF subnet given: buddy VIPs are not checked against it");

    auto self = JghUID::create(mqMyIdentity, mUserName, 0, CHUM_ST_ONLINE);
    JPR_FA(self != nullptr, "unable to create Self Chum.");
    {
        // This scope releases the lock before the presence object is made and started.
        LockedRef_Recursive<ChumTable> table(mChums);
        const bool inserted = table->insert(self).second;
        JPR_FA(inserted, "inconsistency betw UID/Chums & GUI ListItem:\nUID: %s/%s", mUserName,
               to_string(*self->refHITPtr()));
        publish();
    }
    if (mHooks.makePresence) mqPresence = mHooks.makePresence(*this);
    JPR_FA(mqPresence != nullptr, "error creating Presence Manager\n");
    mqPresence->atLogin();
    return 0;
}

JghChumMgr::VIPs JghChumMgr::getMyVIPs() const {
    VIPs vips;
    // The list is built inside other entry points and by the front-end agent: it must not throw.
    guarded("JghChumMgr::getMyVIPs", -1, [&] {
        // If the hook throws, the assignment does not take place and the caller gets an empty
        // list.
        if (mHooks.myVIPs) vips = mHooks.myVIPs();
        return 0;
    });
    return vips;
}

void JghChumMgr::atLogout() {
    guarded("JghChumMgr::atLogout", -1, [&] {
        if (mqPresence) mqPresence->atLogout();
        return 0;
    });
}

void JghChumMgr::reportPrezStatus(int status) {
    guarded("JghChumMgr::reportPrezStatus", -1, [&] { return mHooks.prezStatus ? mHooks.prezStatus(status) : -1; });
}

// ---- invite ids ----

void JghChumMgr::setNextInviteId(std::uint32_t next) {
    if (next < gsMIN_INVITE_ID || next > gsMAX_INVITE_ID) next = gsMIN_INVITE_ID;
    // Stores one less because takeNextInviteId() increments first: for 0x40 the stored value is
    // 0x3F, and the next take gives 0x40.
    mLastInviteId = next - 1;
}

std::uint32_t JghChumMgr::takeNextInviteId() {
    // Ids below the range would not survive a removal annex: the counter
    // starts at the bottom of the range when no login set it.
    ++mLastInviteId;
    // With no id set the counter goes from 0 to 1, which is below the range, and becomes 0x40.
    // After 0x7FFFFFF the increment gives 0x8000000, which is above it, and also becomes 0x40.
    if (mLastInviteId > gsMAX_INVITE_ID || mLastInviteId < gsMIN_INVITE_ID) mLastInviteId = gsMIN_INVITE_ID;
    return mLastInviteId;
}

// ---- publication and alerts ----

void JghChumMgr::publish() const {
    // The lock is held until the hook returns, so lists reach the front ends in the order of the
    // table changes. The hook therefore runs with the table locked.
    LockedRef_Recursive<ChumTable> table(mChums);
    auto list = get_AmigoListPtr();
    if (mHooks.publishList) mHooks.publishList(list);
}

void JghChumMgr::raiseAlert(GSUCategoryType category, const std::string& text) const {
    if (mHooks.alert) mHooks.alert(category, text, kJghAlertTitle);
}

// ---- the buddy list ----

JcsAmigoList::Ptr JghChumMgr::getAmigoListPtr() const {
    LockedRef_Recursive<ChumTable> table(mChums);
    return get_AmigoListPtr();
}

namespace {
// Appends the user's own record whatever its status, then its online machines right behind it;
// probing and offline machines are left out.
void appendUserRecords(const JghUID& user, JcsAmigoList::Amigos& out) {
    out.emplace_back(CHUM_OBJ_USER, user.getStatus(), false, user.refHITPtr(), user.refNameStr(),
                     JcsAmigo::AppList(), 0);
    for (const auto& m : user.refMIDs()) {
        const JghMID& machine = *m.second;
        if (machine.getStatus() != CHUM_ST_ONLINE) continue;
        // A machine whose datum held no VIP still gets listed, with number 0.
        const std::uint32_t vip = machine.refVIPs().empty() ? 0 : machine.refVIPs().front();
        out.emplace_back(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, machine.refHITPtr(), machine.refNameStr(),
                         machine.refApps(), vip);
    }
}
}  // namespace

// Walks the table without locking, so the caller must hold the lock. Buddies come in HIT order,
// each followed by its machines, and my own user with its machines comes last.
JcsAmigoList::Ptr JghChumMgr::get_AmigoListPtr() const {
    JcsAmigoList::Amigos amigos;
    JghUID::Ptr me;
    for (const auto& chum : mChums.get<ByHit>()) {
        // Machines are skipped here because appendUserRecords() lists them under their user.
        if (chum->getChumType() != CHUM_OBJ_USER) continue;
        auto user = std::static_pointer_cast<JghUID>(chum);
        if (isMe(user->refHITPtr())) {
            me = user;
            continue;
        }
        appendUserRecords(*user, amigos);
    }
    if (me) {
        appendUserRecords(*me, amigos);
    } else {
        JLOG_ERROR("ME not found");
    }
    return JcsAmigoList::create(amigos, get_MyVIPsStr(), 0, 0, false, refMyUserHIT(), mqMyMachineHIT);
}

// ---- queries ----

bool JghChumMgr::isMe(const JipHIT::ConstPtr& hit) const {
    // Compares the HIT bits, not the pointers, so another copy of my HIT also counts as me; an
    // empty pointer does not.
    return hit && *hit == *mqMyIdentity->refHITPtr();
}

// The returned shared pointer keeps the entry alive even if it is taken out of the table after the
// lock is released.
JghChum::Ptr JghChumMgr::find_PalChum_Ptr(const JipHIT::ConstPtr& hit) const {
    if (!hit) return JghChum::Ptr();
    LockedRef_Recursive<ChumTable> table(mChums);
    const auto& byHit = table->get<ByHit>();
    auto it = byHit.find(hit);
    return it == byHit.end() ? JghChum::Ptr() : *it;
}

JghUID::Ptr JghChumMgr::findUser(const JipHIT::ConstPtr& hit) const {
    auto chum = find_PalChum_Ptr(hit);
    // The type check is what makes the static cast below valid, as users and machines share one
    // table.
    if (!chum || chum->getChumType() != CHUM_OBJ_USER) return JghUID::Ptr();
    return std::static_pointer_cast<JghUID>(chum);
}

JghChum::Ptr JghChumMgr::findByName(const std::string& name) const {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto range = table->get<ByName>().equal_range(name);
    // A buddy may name a location after another user: the user wins. A name
    // that is mine too means the other user: my own entry is answered by no
    // order, and an invitation under my name must stay answerable.
    auto rank = [this](const JghChum& c) {
        if (c.getChumType() != CHUM_OBJ_USER) return 3;
        if (isMe(c.refHITPtr())) return 2;
        return c.getStatus() == CHUM_ST_WAITING ? 0 : 1;
    };
    JghChum::Ptr best;
    for (auto it = range.first; it != range.second; ++it) {
        // The lowest rank wins and a tie keeps the first found. If a buddy's machine is at "home"
        // (3) and an online user is called "home" (1), the user is returned.
        if (!best || rank(**it) < rank(*best)) best = *it;
    }
    return best;
}

bool JghChumMgr::existsPAL(const JipHIT::ConstPtr& hit) const {
    // A failed look-up counts as not listed.
    return guarded("JghChumMgr::existsPAL", 0, [&] { return find_PalChum_Ptr(hit) ? 1 : 0; }) != 0;
}

bool JghChumMgr::is_PAL_Online(const JghUID& user) const {
    if (isMe(user.refHITPtr())) return true;
    return user.hasOnlineMID();
}

JghChumMgr::HitSetPtr JghChumMgr::getCommitedPalUidHITQs() const {
    auto set = std::make_shared<HitSet>();
    guarded("JghChumMgr::getCommitedPalUidHITQs", -1, [&] {
        LockedRef_Recursive<ChumTable> table(mChums);
        for (const auto& chum : table->get<ByHit>()) {
            if (chum->getChumType() != CHUM_OBJ_USER || isMe(chum->refHITPtr())) continue;
            const auto status = chum->getStatus();
            // Other statuses, such as a waiting invitation, are not commitments and stay out.
            if (status == CHUM_ST_ONLINE || status == CHUM_ST_OFFLINE) set->insert(chum->refHITPtr());
        }
        return 0;
    });
    return set;
}

std::string JghChumMgr::get_MyVIPsStr() const {
    std::list<boost::asio::ip::address_v4> addresses;
    for (auto vip : getMyVIPs()) addresses.emplace_back(vip);
    return QbxUtils::ipAddrs2Str(addresses);
}

// Keeps the order of the ids and drops empty ones and those with no local app: of three ids, one
// empty and one unknown here, a single app comes out, carrying the local app's name.
JghChumMgr::AppList JghChumMgr::build_OutbAppQs(const std::list<JipHIT::ConstPtr>& appTypeIds) const {
    AppList out;
    for (const auto& id : appTypeIds) {
        if (!id) continue;
        auto local = JcsApp::findApp(mMyApps, id);
        if (!local) {
            JLOG_WARNING("No matching incoming App found: %s", to_string(*id));
            continue;
        }
        out.push_back(JcsApp::create(id, local->refNameStr()));
    }
    return out;
}

}  // namespace jelvan
