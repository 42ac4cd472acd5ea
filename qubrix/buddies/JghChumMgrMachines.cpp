// The machines of buddies (and of my own user at other locations): seen and
// gone as their MID datums come and go, online and offline as their links
// come up and go down, pruned when presence renewal keeps finding them
// offline; and the presence reports to the user object.
#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>

#include "JghChumMgr.h"
#include "JghChumMgrConstants.h"
#include "LockedRef.h"

namespace jelvan {

namespace {

std::string hitStr(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }

std::string vipStr(std::uint32_t vip) { return boost::asio::ip::address_v4(vip).to_string(); }

// Machine HITs found offline at the last pruning step, for the life of the
// process; guarded by the table's lock.
JghChumMgr::HitSet& offlineSeenSet() {
    // The set is allocated once and not freed, so no destructor runs on it at process exit. It is
    // shared by the managers of successive sessions.
    static auto* const sSet = new JghChumMgr::HitSet;
    return *sSet;
}

}  // namespace

// Only logs; the calling handler carries on even while the PAL list is still being loaded.
void JghChumMgr::warnIfLoading(const char* where) const {
    if (mqPendingInbOps) JLOG_ERROR("doneGotMyPALs() should have already been called & reset it.\n(%s)", where);
}

// A missing hook gives -1, the same as a failed request. Disabling needs no VIPs, so that argument
// may be left out.
int JghChumMgr::linkRequest(LinkOp what, const JipHIT::ConstPtr& peer, const VIPs& vips) {
    switch (what) {
        case LINK_ENABLE: return mHooks.enableLink ? mHooks.enableLink(peer, vips, mqMyMachineHIT) : -1;
        case LINK_REFRESH: return mHooks.refreshLink ? mHooks.refreshLink(peer, vips, mqMyMachineHIT) : -1;
        default: return mHooks.disableLink ? mHooks.disableLink(peer, mqMyMachineHIT) : -1;
    }
}

// Reads the table without locking, so the caller must hold the lock. The accepted VIPs keep the
// order of the datum, which matters because the buddy list shows the first one.
JghChumMgr::VIPs JghChumMgr::acceptableVIPs(const JipHIT::ConstPtr& machineHIT, const VIPs& vips) const {
    const VIPs mine = getMyVIPs();
    const bool checkSubnet = static_cast<bool>(mHooks.vifSubnet);
    const JghSubnet subnet = checkSubnet ? mHooks.vifSubnet() : JghSubnet();
    VIPs good;
    for (auto vip : vips) {
        const char* why = nullptr;
        if (checkSubnet && (vip & subnet.mask) != (subnet.network & subnet.mask)) {
            why = "outside the VIF subnet";
        } else if (std::find(mine.begin(), mine.end(), vip) != mine.end()) {
            why = "this machine's own";
        } else {
            for (const auto& chum : mChums.get<ByHit>()) {
                // The machine's own entry is passed over; otherwise a repeated datum with
                // unchanged VIPs would clash with itself and be dropped.
                if (chum->getChumType() != CHUM_OBJ_MACHINE || *chum->refHITPtr() == *machineHIT) continue;
                const auto& held = std::static_pointer_cast<JghMID>(chum)->refVIPs();
                if (std::find(held.begin(), held.end(), vip) != held.end()) {
                    why = "held by another machine";
                    break;
                }
            }
        }
        if (why) {
            JLOG_WARNING("VIP %s of machine %s dropped: %s", vipStr(vip), hitStr(machineHIT), why);
            continue;
        }
        good.push_back(vip);
    }
    return good;
}

// Checks the user, the HIT and the VIPs before changing anything, then settles which entry stands
// for the machine: a new one, the user's present one, or one taken over from another user. Only
// then are VIPs and apps stored and the link requested, whose result is returned.
int JghChumMgr::recvPalLogin8Buddy(const JipHIT::ConstPtr& machineHIT, const std::string& location,
                                   const VIPs& vips, const JipHIT::ConstPtr& userHIT,
                                   const std::list<JipHIT::ConstPtr>& appTypeIds) {
    return guarded("JghChumMgr::recvPalLogin8Buddy", MR_NO_MACHINE, [&]() -> int {
        warnIfLoading("recvPalLogin8Buddy");
        LockedRef_Recursive<ChumTable> table(mChums);
        auto user = findUser(userHIT);
        if (!user) {
            JLOG_WARNING("unable to find PAL %s (%s:%s)", hitStr(userHIT), hitStr(machineHIT), location);
            return MR_UNKNOWN_USER;
        }
        if (!machineHIT) return MR_NO_MACHINE;
        // My own datum comes back from the store too; it needs no entry and no link.
        if (*machineHIT == *mqMyMachineHIT) return 0;
        const VIPs good = acceptableVIPs(machineHIT, vips);
        if (good.empty()) {
            JLOG_WARNING("no acceptable VIP for machine %s/%s (PAL: %s/%s): datum ignored", location,
                         hitStr(machineHIT), user->refNameStr(), hitStr(userHIT));
            return MR_NO_VIP;
        }
        // The presence hands on only the newest datum of a machine: whoever it
        // names holds the machine now, under the location it gives.
        auto& byHit = table->get<ByHit>();
        const auto held = byHit.find(machineHIT);
        JghMID::Ptr machine = user->findMID(machineHIT);
        bool isNew = false;
        bool listChanged = false;
        // The HIT is not in the table, so the machine starts as probing; recvBuddyUpDownMsg() sets
        // it online when the link comes up.
        if (held == byHit.end()) {
            machine = user->findOrCreateMID(machineHIT, location, CHUM_ST_PROBING);
            isNew = true;
        } else if (machine && held->get() == machine.get()) {
            if (machine->refNameStr() != location) {
                // The location is the key of the name index, so it is changed through modify(),
                // which puts the entry in its new place. A plain setLocation() would leave the
                // index out of order.
                byHit.modify(held,
                             [&](JghChum::Ptr& c) { std::static_pointer_cast<JghMID>(c)->setLocation(location); });
                listChanged = true;
            }
        } else if ((*held)->getChumType() == CHUM_OBJ_MACHINE) {
            machine = takeOverMachine(std::static_pointer_cast<JghMID>(*held), *user, location);
            listChanged = true;
        } else {
            machine.reset();  // the HIT is a user's
        }
        if (!machine) {
            JLOG_WARNING("unable to create Buddy Chum: %s/%s (PAL: %s/%s).\n", location, hitStr(machineHIT),
                         user->refNameStr(), hitStr(userHIT));
            return MR_NO_MACHINE;
        }
        // Both are replaced whole, so a VIP or app missing from the newest datum is gone from the
        // entry.
        machine->setVIPs(good);
        machine->setApps(build_OutbAppQs(appTypeIds));
        if (isNew) table->insert(machine);
        // Probing machines are not listed: a new one is published once its link is up.
        if (listChanged) publish();
        // A machine taken over is not new: its link exists already and is only refreshed with the
        // accepted VIPs.
        return linkRequest(isNew ? LINK_ENABLE : LINK_REFRESH, machineHIT, good);
    });
}

// Makes a fresh entry under the new user, because a machine's owner is fixed when it is
// constructed. VIPs and apps do not go along; recvPalLogin8Buddy() fills them in afterwards.
JghMID::Ptr JghChumMgr::takeOverMachine(const JghMID::Ptr& old, JghUID& user, const std::string& location) {
    LockedRef_Recursive<ChumTable> table(mChums);
    JghUID* was = old->getOwner();
    JLOG_NOTICE("machine %s now belongs to %s/%s at %s, no longer to %s/%s at %s", hitStr(old->refHITPtr()),
                user.refNameStr(), hitStr(user.refHITPtr()), location, was->refNameStr(), hitStr(was->refHITPtr()),
                old->refNameStr());
    // The link to the machine stays up whoever uses it: its status goes along.
    const ChumStatusType status = old->getStatus();
    // The old entry must leave the table first: HITs are unique there, and the insert below would
    // be refused.
    table->get<ByHit>().erase(old->refHITPtr());
    was->removeMID(old);
    // The former user goes offline if this was its last online machine. My own entry keeps its
    // status.
    if (!was->hasOnlineMID() && !isMe(was->refHITPtr())) was->setStatus(CHUM_ST_OFFLINE);
    JghMID::Ptr machine = user.findOrCreateMID(old->refHITPtr(), location, status);
    if (!machine || !table->insert(machine).second) return JghMID::Ptr();
    // An online machine makes its new user online too; any other status leaves the user as it was.
    if (status == CHUM_ST_ONLINE) user.setStatus(CHUM_ST_ONLINE);
    return machine;
}

// Removes the machine from both the table and its user's set, which must stay in step, then
// publishes and asks for the link to be taken down. The location serves only the log texts.
int JghChumMgr::recvPalLogout8Buddy(const JipHIT::ConstPtr& machineHIT, const std::string& location,
                                    const VIPs& /*vips*/, const JipHIT::ConstPtr& userHIT) {
    return guarded("JghChumMgr::recvPalLogout8Buddy", MR_NO_MACHINE, [&]() -> int {
        warnIfLoading("recvPalLogout8Buddy");
        LockedRef_Recursive<ChumTable> table(mChums);
        auto user = findUser(userHIT);
        if (!user) {
            JLOG_WARNING("unable to find PAL %s (%s:%s)", hitStr(userHIT), hitStr(machineHIT), location);
            return MR_UNKNOWN_USER;
        }
        if (machineHIT && *machineHIT == *mqMyMachineHIT) return 0;
        // Looks only among this user's machines, so a late logout naming a former user does not
        // remove a machine that another user has taken over.
        auto machine = user->findMID(machineHIT);
        if (!machine) {
            JLOG_WARNING("unable to find Buddy Chum: %s/%s (PAL: %s/%s).\n", location, hitStr(machineHIT),
                         user->refNameStr(), hitStr(userHIT));
            return MR_NO_MACHINE;
        }
        table->get<ByHit>().erase(machineHIT);
        // The local pointer keeps the machine alive while both holders let go of it.
        user->removeMID(machine);
        if (!user->hasOnlineMID() && !isMe(user->refHITPtr())) user->setStatus(CHUM_ST_OFFLINE);
        publish();
        return linkRequest(LINK_DISABLE, machineHIT);
    });
}

// Sets the machine's status from its link and derives the user's from it. With two machines
// online, the first link going down leaves the user online and the second sets it offline.
int JghChumMgr::recvBuddyUpDownMsg(const JipHIT::ConstPtr& machineHIT, int linkStatus) {
    return guarded("JghChumMgr::recvBuddyUpDownMsg", -1, [&]() -> int {
        LockedRef_Recursive<ChumTable> table(mChums);
        auto chum = find_PalChum_Ptr(machineHIT);
        if (!chum) {
            // Only an up report for an unknown machine is worth a notice; a down report may simply
            // follow the removal of the entry.
            if (linkStatus == 1) JLOG_NOTICE("Buddy does not exist (%s, %d).\n", hitStr(machineHIT), linkStatus);
            return -1;
        }
        if (chum->getChumType() != CHUM_OBJ_MACHINE) {
            JLOG_ERROR("Buddy Not found, may be deleted when recvPalLogout8Buddy: %d, %s", linkStatus,
                       hitStr(machineHIT));
            return -1;
        }
        auto machine = std::static_pointer_cast<JghMID>(chum);
        // The raw owner pointer stays valid here because the table lock is held and the user entry
        // lives in the table.
        JghUID* user = machine->getOwner();
        if (linkStatus == 1) {
            machine->setStatus(CHUM_ST_ONLINE);
            user->setStatus(CHUM_ST_ONLINE);
        } else if (linkStatus == 2) {
            machine->setStatus(CHUM_ST_OFFLINE);
            if (!user->hasOnlineMID() && !isMe(user->refHITPtr())) user->setStatus(CHUM_ST_OFFLINE);
        } else {
            JLOG_ERROR("unknow MID status: %d (%s/%s, PAL:%s/%s)", linkStatus, machine->refNameStr(),
                       hitStr(machineHIT), user->refNameStr(), hitStr(user->refHITPtr()));
            // An unknown link status changes nothing, so no list is published.
            return -1;
        }
        publish();
        return 0;
    });
}

// Takes two passes to prune a machine: the first that finds it offline only remembers its HIT and
// counts 0, the next that finds it offline again removes it and counts 1.
int JghChumMgr::removeOfflineBuddyWithoutRecentInbMID() {
    return guarded("JghChumMgr::removeOfflineBuddyWithoutRecentInbMID", 0, [&]() -> int {
        warnIfLoading("removeOfflineBuddyWithoutRecentInbMID");
        LockedRef_Recursive<ChumTable> table(mChums);
        auto& seen = offlineSeenSet();
        // Machines are collected first and removed after the loop, since erasing from the table
        // while walking it would invalidate the iterator. The pointers also keep the entries alive
        // during removal.
        std::vector<JghMID::Ptr> marked;
        for (const auto& chum : table->get<ByHit>()) {
            if (chum->getChumType() != CHUM_OBJ_MACHINE || chum->getStatus() != CHUM_ST_OFFLINE) continue;
            auto it = seen.find(chum->refHITPtr());
            if (it != seen.end()) {
                // The HIT is forgotten once marked, so if the machine comes back later its count
                // starts afresh.
                seen.erase(it);
                marked.push_back(std::static_pointer_cast<JghMID>(chum));
            } else {
                seen.insert(chum->refHITPtr());
            }
        }
        for (const auto& machine : marked) {
            linkRequest(LINK_DISABLE, machine->refHITPtr());
            // Runs the ordinary logout path, which also updates the user's status and publishes,
            // once for each machine. The table lock is already held here and is taken again
            // inside.
            recvPalLogout8Buddy(machine->refHITPtr(), machine->refNameStr(), VIPs(),
                                machine->getOwner()->refHITPtr());
        }
        return static_cast<int>(marked.size());
    });
}

void JghChumMgr::donePrezLogin() {
    guarded("JghChumMgr::donePrezLogin", -1, [&] {
        reportPrezStatus(PREZ_ST_LOGIN_DONE);
        publish();
        return 0;
    });
}

// Turns the outcome of a renewal into a presence status and, on failure, a text for the user. The
// result is 0 for success and -1 for a failed step.
int JghChumMgr::handlePrezRenewError(const JipHIT::ConstPtr& hit, std::uint32_t steps, int status) {
    return guarded("JghChumMgr::handlePrezRenewError", -1, [&]() -> int {
        if (status == 1 || status == 2) {
            // A renewal that succeeded: presence is set up, nothing to retry.
            reportPrezStatus(PREZ_ST_LOGIN_DONE);
            return 0;
        }
        JLOG_DEBUG("presence step %u failed for %s: %d", steps, hitStr(hit), status);
        // Only a failure of the full step set (15) reports a renewal error. With a smaller set,
        // say 3, the login still counts as done and the user just reads of a pairing error.
        if (steps == kJghAllRenewalSteps) {
            reportPrezStatus(PREZ_ST_RENEW_ERROR);
            raiseAlert(kJghCatNotice, "Presence error. Retrying ...");
        } else {
            reportPrezStatus(PREZ_ST_LOGIN_DONE);
            raiseAlert(kJghCatNotice, "Pairing error. Retrying ...");
        }
        return -1;
    });
}

}  // namespace jelvan
