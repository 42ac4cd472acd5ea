#pragma once
// The session's handle on the overlay. At log-in it loads the network
// domain's configuration, starts the overlay's facades (JprMain.h has the
// order) and reports their progress to the session as driver codes:
//   PIF state 3 (a peer in the registry) -> DhtCmd, KACHE -> 1 network up
//                                            (3 when they cannot start)
//   PIF state 4, 5, 6                    -> 2 network detached
//   VIF state 2, 3, 4 -> 5 interface opened;  VIF state 5 -> 6 closed
// A peer that speaks another protocol version (connection error 27) is told
// to the front ends, and so are the join's steps (each seed contacted, a
// seed that answered, none that did) as progress lines. Lives on the session thread; every callback it hands
// out holds it by weak reference.
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "JfsJOIN.h"
#include "JfsPIF.h"
#include "JprAsFunc.h"
#include "JprMain.h"
#include "QbxConfig.h"
#include "QbxSessionTypes.h"
#include "QbxVifTypes.h"

namespace jelvan {

// The network object's holder of the virtual interface: ready once built.
class QbxVTAP {
public:
    QbxVTAP() = default;
    QbxVTAP(const QbxVTAP&) = delete;
    QbxVTAP& operator=(const QbxVTAP&) = delete;
    virtual ~QbxVTAP() = default;
    virtual void toStream(std::ostream&) const {}
    bool isReady() const { return mReady; }

private:
    bool mReady = true;
};

class QbxNetwork {
public:
    using Ptr = std::shared_ptr<QbxNetwork>;
    using WPtr = std::weak_ptr<QbxNetwork>;
    using DriverCB = std::shared_ptr<JprAsFunc1<SessionDriverCode>>;

    // The network domain built into the daemon: no directory, no file.
    static const std::string& defaultDomainName();

    // Loads the domain's configuration and starts the overlay; empty on any failure.
    static Ptr create(const QbxConfig::Ptr& config, const DriverCB& driver);

    // 0, or -1 after "Session init. error: %s" (or "Config error: %s"); why
    // it fails is also told to frontends. The domain must be a plain name
    // (letters, digits, '.', '-', '_'; not "." or ".."): it becomes a
    // directory below domainPath.
    static int init_JprConfig(const std::string& domainPath, const std::string& domain, QbxFrontends& frontends);
    static bool isPlainDomainName(const std::string& name);
    // The datum cache's directory for a domain whose configuration's
    // <jdb-kache path> is configured (empty: none): an absolute path as it
    // is; otherwise below the user's own directory of the network
    // (~/.qubrix/<network>), "jdbkache" when none is named. Never in the
    // installed domain directory, which is root's and read-only to the
    // daemon (it runs as the user who logs in).
    static std::string datumCacheDir(const std::string& configured, const std::string& userNetworkDir);

    // The codes the facades' states become; 0 for none.
    static SessionDriverCode codeOfPifState(PifStateType newState);
    static SessionDriverCode codeOfVifState(VifStateType newState);
    // The end of an alert about the virtual interface: ": " and why it
    // failed, or "; see the log" when nothing says.
    static std::string vifFailureText();

    QbxNetwork(const QbxNetwork&) = delete;
    QbxNetwork& operator=(const QbxNetwork&) = delete;
    virtual ~QbxNetwork();

    // The buddies' VIPs that the domain's configuration names, by machine
    // HIT: <vif><buddy-list><buddy vip="A.B.C.D[ A.B.C.D...]">HIT</buddy>.
    // Until the buddy manager learns them from the buddies' presence, these
    // are what the switch answers ARP with. Unreadable entries are skipped.
    using BuddyVips = std::list<std::pair<JipHIT::ConstPtr, std::list<boost::asio::ip::address_v4>>>;
    BuddyVips configuredBuddyVIPs() const;

    // 0, -1 (network detached) or the negative code of JprMain::launchVIF.
    int openVIF();
    // 0, or -1 when detached.
    int closeVIF();
    // Stops every facade; 0.
    int detach();
    // 1 network up, 3 network error.
    SessionDriverCode launch_DhtCmd();

    // The front ends' progress line of a move of the join (empty: none).
    static std::string joinStepText(JoinStateType newState, const std::string& seedDomain);
    // A seed's address as the progress lines name it: "198.51.100.1:443/udp".
    static std::string seedAddrText(const JioAddr& addr);

    static void notified_PifState(const WPtr& self, PifStateType oldState, PifStateType newState);
    static void notified_VifState(const WPtr& self, VifStateType oldState, VifStateType newState);
    static void notified_PifConnError(const WPtr& self, RcvStatus status, const std::string& text,
                                      const JipHIT::ConstPtr& peerHIT, const JipHIT::ConstPtr& myHIT);

    bool isDetached() const { return mDetached; }

    virtual void toStream(std::ostream&) const {}

private:
    QbxNetwork(const QbxConfig::Ptr& config, const DriverCB& driver);
    void drive(SessionDriverCode code) const;
    // The join's callbacks: each seed contacted and each move of the join,
    // told to the front ends on thread (the session's).
    static JfsJOIN::Deps watchJoin(const WPtr& weak, const std::shared_ptr<JpsThread>& thread);
    void tellJoinStep(const std::string& text) const;

    QbxVTAP mVtap;
    // The log-in record, for whom to tell (its front ends).
    QbxConfig::Ptr mConfig;
    std::shared_ptr<QbxConfig::AppBus> mChannel;
    std::shared_ptr<JpsThread> mThread;
    DriverCB mDriver;
    bool mDetached = false;
    // Set while an interface this object opened runs: a close that nobody
    // asked for (a TAP failure) is told to the front ends.
    bool mVifOpen = false;
    // Counts the interfaces opened; a state callback holds its own.
    std::uint64_t mVifGeneration = 0;
    // The domain's midcfg.xml; empty for the built-in domain.
    std::string mCfgFile;
    WPtr mSelf;
};

}  // namespace jelvan
