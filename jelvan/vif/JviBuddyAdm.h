#pragma once
// Where the buddy list meets the virtual network. The user object sends each
// decision of the buddy manager as a JabBuddyControl on "App.Msg.Bus"; the
// administration carries it out in its buddy sets (whom the switch copies
// broadcasts to and takes frames from), in the driver's VIP-to-HIT cache and
// in the packet interface (a buddy node made or dropped):
//
//   command          buddy set    cache                  packet interface
//   1 enable         HIT added    HIT's VIPs replaced    buddy node 1
//   2 VIP update     unchanged    HIT's VIPs replaced    nothing
//   3 disable        HIT removed  HIT's VIPs removed     buddy node 3
//   other (as 0)     unchanged    unchanged              0 (refused there)
//
// Each link change that the packet interface reports goes out as a
// JabBuddyStatus. At its start the administration enables the buddies the
// configuration names. It runs on the driver's thread: its subscriber hands
// the messages there, and link reports arrive through the driver.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "JabBuddyMsgs.h"
#include "JabTypes.h"
#include "JchChannel.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JpsThread.h"

namespace jelvan {

template <class D>
class JviBuddyAdm {
public:
    using Ptr = std::shared_ptr<JviBuddyAdm>;
    using WPtr = std::weak_ptr<JviBuddyAdm>;
    using Channel = jich::JchChannel<std::uint8_t>;
    using MsgPtr = typename Channel::MsgPtr;
    using HITSet = JprConfig::HITSet;
    using HITSetPtr = std::shared_ptr<HITSet>;

    // Subscribes, publishes and enables the configured buddies. Called once
    // by the driver's start_BuddyMgr.
    static Ptr create(D& driver, const HITSet& configuredBuddies, const std::shared_ptr<Channel>& channel,
                      const std::shared_ptr<JpsThread>& thread);
    JviBuddyAdm(const std::shared_ptr<Channel>& channel, D& driver, const std::shared_ptr<JpsThread>& thread);
    JviBuddyAdm(const JviBuddyAdm&) = delete;
    JviBuddyAdm& operator=(const JviBuddyAdm&) = delete;
    virtual ~JviBuddyAdm();

    // The subscription handler of JabBuddyControl.
    static void recvBuddyCommand(const WPtr& weak, const MsgPtr& msg);
    // 0 done, -1 no own identity with myHIT, -2 no buddy set for it.
    int run_buddyCmd(int command, const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT,
                     const std::vector<std::uint32_t>& vips);
    // Publishes the link status; the channel's status (1 sent).
    int updateBuddyStatus(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID, int status);
    // The enabled buddies of an own identity; empty when it has no set.
    HITSetPtr getMyBuddyHITQs(const JipMyHostID::ConstPtr& myHostID) const;

private:
    std::shared_ptr<Channel> mqChannel;
    std::shared_ptr<typename Channel::Pubber> mqPubber;
    std::shared_ptr<typename Channel::Subber> mqSubber;
    // By the own identity's HIT.
    std::map<JipHIT::ConstPtr, HITSetPtr, less4TPtr<const JipHIT>> mBuddyHITQs;
    WPtr mwSelf;
    D& mDriver;
};

}  // namespace jelvan
