/*
 * Keeps, for each local identity, the set of peers accepted as buddies, and applies the control
 * messages that change it. A command arrives from the message bus in recvBuddyCommand, which
 * checks it and passes it to run_buddyCmd; that updates the set, the driver's address cache and
 * the node control hook. Link states travel the other way, published by updateBuddyStatus. The
 * object refers to the driver without owning it, so the driver must outlive it.
 */
#include "JviBuddyAdm.h"

#include <boost/asio/ip/address_v4.hpp>
#include <new>

#include "JprLog.h"
#include "JviDriver.h"
#include "detail/JviText.h"

namespace jelvan {

template <class D>
typename JviBuddyAdm<D>::Ptr JviBuddyAdm<D>::create(D& driver, const HITSet& configuredBuddies,
                                                    const std::shared_ptr<Channel>& channel,
                                                    const std::shared_ptr<JpsThread>& thread) {
    const Ptr adm(new JviBuddyAdm(channel, driver, thread));
    adm->mwSelf = adm;
    // The callback holds a weak pointer because the object owns its subscriber: a strong one would
    // form a cycle, and the destructor that unsubscribes would never run.
    const WPtr weak = adm;
    int st = adm->mqSubber->template subTopic<JabBuddyControl>(
        jich::SCOPE_GLOBAL, [weak](const MsgPtr& msg) { recvBuddyCommand(weak, msg); });
    JPR_FA(st == jich::JERR_OK, "unable to subscribe to JabBuddyControl message (%d).\n", st);
    st = adm->mqPubber->template pubTopic<JabBuddyStatus>(jich::SCOPE_GLOBAL);
    JPR_FA(st == jich::JERR_OK, "unable to publish topic of JasBuddyStatus messages (%d).\n", st);
    for (const JipHIT::ConstPtr& hit : configuredBuddies) {
        // A HIT that belongs to a local identity is skipped, so this host does not become its own
        // buddy.
        if (!hit || JipMyHostID::find(hit)) continue;
        if (driver.refSeams().buddyNodeCtrl) driver.refSeams().buddyNodeCtrl(BCTL_ENABLE, hit, driver.refMyHostIDPtr());
        // A configured buddy is accepted by every local identity: with two identities and three
        // buddies, six entries are made. The hook above is called once per buddy, for the driver's
        // identity alone.
        for (auto& entry : adm->mBuddyHITQs) {
            if (!entry.second->insert(hit).second) JLOG_WARNING("duplicated Auto-Accept Buddy %s ", jviHitText(hit));
        }
    }
    return adm;
}

template <class D>
JviBuddyAdm<D>::JviBuddyAdm(const std::shared_ptr<Channel>& channel, D& driver,
                            const std::shared_ptr<JpsThread>& thread)
    : mqChannel(channel), mDriver(driver) {
    JPR_FA(mqChannel != 0, "unable to initialize Message Bus.");
    mqPubber = Channel::createPubber(mqChannel);
    JPR_FA(mqPubber != 0, "unable to create Pubber for Message Bus.");
    mqSubber = Channel::createSubber(mqChannel, thread);
    JPR_FA(mqSubber != 0, "unable to create Subber for Message Bus.");
    JPR_FA(!JprConfig::getMyVIPs().empty(), "cannot find my Virtual IP Address(es)");
    // Every identity gets its set now, even an empty one. Commands only look sets up, so an
    // identity absent from this list is answered with -2 in run_buddyCmd.
    for (const JipMyHostID::ConstPtr& id : JprConfig::getMyHIQList()) {
        if (id) mBuddyHITQs.emplace(id->refHITPtr(), std::make_shared<HITSet>());
    }
}

template <class D>
JviBuddyAdm<D>::~JviBuddyAdm() {
    if (mqSubber) mqSubber->unsubAll();
}

template <class D>
void JviBuddyAdm<D>::recvBuddyCommand(const WPtr& weak, const MsgPtr& msg) {
    // Holding the strong pointer until the return keeps the object alive while the command runs,
    // even if its owner lets go meanwhile.
    const Ptr adm = weak.lock();
    if (!adm) {
        JLOG_DEBUG("BuddyAdm is alread freed. No-Op");
        return;
    }
    const auto ctrl = jich::JchMsgUsr<std::uint8_t, JabBuddyControl>::getPayloadPtr(msg);
    if (!ctrl || !ctrl->refPeerHITPtr() || !ctrl->refMyHITPtr()) {
        JLOG_ERROR("invalid buddy-ctrl message.\n");
        return;
    }
    int command = ctrl->getKind();
    if (command != BCTL_ENABLE && command != BCTL_VIPUPDATE && command != BCTL_DISABLE) command = 0;
    adm->run_buddyCmd(command, ctrl->refMyHITPtr(), ctrl->refPeerHITPtr(), ctrl->refVIPs());
}

template <class D>
int JviBuddyAdm<D>::run_buddyCmd(int command, const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT,
                                 const std::vector<std::uint32_t>& vips) {
    const JipMyHostID::ConstPtr me = JipMyHostID::find(myHIT);
    if (!me) {
        JLOG_ERROR("my private key is not found : %s (%s,%d)", jviHitText(myHIT), jviHitText(peerHIT), command);
        return -1;
    }
    // The key is the HIT of the identity just found, the same source the constructor used for the
    // map's keys.
    const auto it = mBuddyHITQs.find(me->refHITPtr());
    if (it == mBuddyHITQs.end()) {
        JLOG_ERROR("out of sync MyBuddyQs: %s (%s,%d)", jviHitText(myHIT), jviHitText(peerHIT), command);
        return -2;
    }
    HITSet& buddies = *it->second;
    JviDNSCache::AddrList addrs;
    for (const std::uint32_t vip : vips) addrs.emplace_back(vip);
    switch (command) {
        case BCTL_ENABLE:
            // A repeated enable is only a warning: the addresses are still refreshed and the hook
            // is still called, so sending it again can bring new addresses.
            if (!buddies.insert(peerHIT).second) JLOG_WARNING("duplicated Buddy %s ", jviHitText(peerHIT));
            mDriver.refCache()->refresh(peerHIT, addrs);
            break;
        case BCTL_VIPUPDATE:
            // Only the cache changes here. An update for a peer that was never enabled does not
            // make it a buddy.
            mDriver.refCache()->refresh(peerHIT, addrs);
            break;
        case BCTL_DISABLE:
            // The cache entry goes whether or not the peer was in the set, since an update alone
            // may have put it there.
            mDriver.refCache()->remove(peerHIT);
            if (buddies.erase(peerHIT) == 0) JLOG_WARNING("deleting Buddy %s: not found", jviHitText(peerHIT));
            break;
        default:
            JLOG_ERROR("unknown Buddy Command Type: %d (%s,%s)", command, jviHitText(myHIT), jviHitText(peerHIT));
            break;
    }
    // A change of addresses leaves the buddy relation as it was, so the hook is not told. The hook
    // is optional and is tested before the call.
    if (command != BCTL_VIPUPDATE && mDriver.refSeams().buddyNodeCtrl) {
        mDriver.refSeams().buddyNodeCtrl(command, peerHIT, me);
    }
    return 0;
}

template <class D>
int JviBuddyAdm<D>::updateBuddyStatus(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                      int status) {
    // Without a local identity the message is still sent, carrying an empty local HIT. The result
    // is whatever the publisher returns.
    const JabBuddyStatus::Ptr msg = JabBuddyStatus::create(
        peerHIT, myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr(), static_cast<LinkStatusType>(status));
    JPR_FA(msg != 0, "out of memory");
    return mqPubber->template sendMsg<JabBuddyStatus>(msg, jich::SCOPE_GLOBAL);
}

template <class D>
typename JviBuddyAdm<D>::HITSetPtr JviBuddyAdm<D>::getMyBuddyHITQs(const JipMyHostID::ConstPtr& myHostID) const {
    if (!myHostID) return HITSetPtr();
    const auto it = mBuddyHITQs.find(myHostID->refHITPtr());
    // The caller gets the shared set itself, not a copy, so later commands show through it. An
    // unknown identity yields a null pointer, which differs from an empty set.
    return it == mBuddyHITQs.end() ? HITSetPtr() : it->second;
}

// The template's bodies live here, so this instantiation is what lets other sources link against
// them; another driver type needs its own line.
template class JviBuddyAdm<JviDriver>;

}  // namespace jelvan
