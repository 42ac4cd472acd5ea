#pragma once
// The person logged in on this machine. Making the object is the log-in:
// the account record "privkey." + user + "." + domain is fetched from the
// DHT and opened with the password; a missing, ambiguous or unreachable
// record refuses the log-in with a message to the front ends. Pairing with
// buddies goes through the buddy manager, which the user drives and which
// reports back as presence status:
//   presence 0, 2 -> 7 paired;  1 -> 9 pairing error;  4 -> 8 logged out
// Buddy links are switched on the application bus (JabBuddyControl out,
// JabBuddyStatus in). Everything runs on the session thread; every callback
// handed out holds the user by weak reference.
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "JabBuddyMsgs.h"
#include "JcsF2B.h"
#include "JcsAmigo.h"
#include "JghTypes.h"
#include "JchChannel.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JprAsFunc.h"
#include "QbxConfig.h"
#include "QbxNews.h"
#include "QbxSessionTypes.h"

namespace jelvan {

class JghChumMgr;
struct JghSubnet;

class QbxUser {
public:
    using Ptr = std::shared_ptr<QbxUser>;
    using WPtr = std::weak_ptr<QbxUser>;
    using DriverCB = std::shared_ptr<JprAsFunc1<SessionDriverCode>>;
    using AppBus = QbxConfig::AppBus;
    using VipList = std::list<boost::asio::ip::address_v4>;

    // The log-in; empty when it fails.
    static Ptr create(const QbxConfig::Ptr& config, const DriverCB& driver);

    // The account's name: user "." domain (both already lower case).
    static std::string accountName(const QbxConfig& config);
    // The code a presence status becomes; 0 for none.
    static SessionDriverCode codeOfPrezStatus(int status);
    // The link status a JabBuddyStatus's status becomes for the buddy manager.
    static int linkStatusOf(int status);
    // Why the user or location name cannot be used, or empty. Both travel in
    // the buddies' datums as comma-separated text: a "," or a control
    // character would not come back as it went.
    static std::string unusableNameText(const QbxConfig& config);
    // The VIF subnet a buddy's VIP must lie in (network, mask; host order).
    static JghSubnet vifSubnet();
    // The presence renewal period of the users made from now on; 0 (the
    // default) keeps the built-in 300 s. Set by the daemon from its
    // benchmark setting before any log-in.
    static void setPresenceRenewMs(unsigned int ms);

    QbxUser(const QbxUser&) = delete;
    QbxUser& operator=(const QbxUser&) = delete;
    // Unsubscribes every topic first.
    virtual ~QbxUser();
    virtual void toStream(std::ostream&) const {}

    // 0, or -1 when no buddy manager could be made.
    static int startPairing(const Ptr& self);
    // Starts the logout; 0. Its end arrives as driver code 8.
    int logout();
    // The buddy manager's answer, or -1.
    int doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& request);
    // The current buddy list; empty without a buddy manager.
    std::shared_ptr<JcsAmigoList> getMyAmigoListPtr();
    // The buddy manager, from pairing on; empty before.
    const std::shared_ptr<JghChumMgr>& refChumMgr() const { return mChumMgr; }

    static int notified_PrezStatus(const WPtr& self, int status);
    static int sendBuddyEnable(const WPtr& self, const JipHIT::ConstPtr& peer, const VipList& vips,
                               const JipHIT::ConstPtr& mine);
    static int sendBuddyRefresh(const WPtr& self, const JipHIT::ConstPtr& peer, const VipList& vips,
                                const JipHIT::ConstPtr& mine);
    static int sendBuddyDisable(const WPtr& self, const JipHIT::ConstPtr& peer, const JipHIT::ConstPtr& mine);
    static void recv_BuddyStatus(const WPtr& self, const AppBus::MsgPtr& message);

    const JipMyHostID::ConstPtr& refAccountID() const { return mAccountID; }
    const JipMyHostID::ConstPtr& refMachineID() const { return mMachineID; }
    bool hasNews() const { return static_cast<bool>(mNews); }

private:
    QbxUser(const QbxConfig::Ptr& config, const JipMyHostID::ConstPtr& account, const JipMyHostID::ConstPtr& machine,
            const JipHostID::ConstPtr& newsPublisher, const DriverCB& driver);
    int sendBuddyControl(BuddyControlType kind, const JipHIT::ConstPtr& peer, const VipList& vips,
                         const JipHIT::ConstPtr& mine);
    void drive(SessionDriverCode code) const;

    QbxConfig::Ptr mConfig;
    JipMyHostID::ConstPtr mAccountID;
    JipMyHostID::ConstPtr mMachineID;
    JipHostID::ConstPtr mNewsPublisher;
    QbxNews::Ptr mNews;
    std::shared_ptr<AppBus::Pubber> mPubber;
    std::shared_ptr<AppBus::Subber> mSubber;
    DriverCB mDriver;
    std::shared_ptr<JghChumMgr> mChumMgr;
};

}  // namespace jelvan
