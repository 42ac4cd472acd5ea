#pragma once
// The configuration of the network domain the back end runs in: one
// process-wide object, made at log-in from the domain's "midcfg.xml"
// (initialize) or built in (initDefault), dropped by cleanup. Every other
// component reaches it only through the static accessors below; each takes
// the configuration's mutex for the one call and hands out a copy, so no
// caller ever holds the object itself.
//
// The mutex is plain (not recursive): a callback must never run under it.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "JasMyAge.h"
#include "JioAddr.h"
#include "JioMRUAddrs.h"
#include "JioNetLink.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JprLog.h"
#include "JprText.h"
#include "JviConfig.h"
#include "LockedRef.h"

namespace jelvan {

// The transform suite ids of the HIP_TRANSFORM and ESP_TRANSFORM parameters
// (16-bit Suite-IDs, RFC 5201 section 5.2.8).
using XformSuiteIdType = std::uint16_t;

class JprConfig {
public:
    using HITConstPtr = std::shared_ptr<const JipHIT>;
    using HITSet = std::set<HITConstPtr, less4TPtr<const JipHIT>>;
    using SeedAddrMap = std::map<HITConstPtr, std::list<JioAddr::Ptr>, less4TPtr<const JipHIT>>;
    using XformSet = std::set<XformSuiteIdType>;

    // One own identity with its virtual interface and the buddies known in advance.
    struct mid_info {
        mid_info(const JipMyHostID::ConstPtr& myHI, const JviConfig& vif, const HITSet& buddies)
            : qMyHI(myHI), vifConfig(vif), buddyHITs(buddies) {}
        mid_info(const mid_info&) = default;
        mid_info& operator=(const mid_info&) = default;
        virtual ~mid_info() = default;

        JipMyHostID::ConstPtr qMyHI;
        JviConfig vifConfig;
        HITSet buddyHITs;
    };

    // The supported transforms: one process-wide object, independent of the
    // configuration, guarded by its own mutex.
    struct static_config {
        static_config();
        virtual ~static_config() = default;
        XformSet supportedHipXforms;
        XformSet supportedEspXforms;
    };

    // A network excluded from the own physical addresses (host byte order).
    struct NetIpCheck {
        std::uint32_t net;
        std::uint32_t mask;
    };

    JprConfig(const std::list<mid_info>& midInfos, const std::string& seedDomainBase, const SeedAddrMap& seeds,
              const std::string& asDhcpdFname, const std::string& cfgFilePath, std::uint64_t initR1GCount,
              std::uint16_t udpPortMin, std::uint16_t udpPortMax, std::uint16_t tcpPortMin,
              std::uint16_t tcpPortMax, bool neverBehindNAT, std::uint16_t mgmtPort, std::uint16_t mbusPort);
    JprConfig(const JprConfig&) = delete;
    JprConfig& operator=(const JprConfig&) = delete;
    virtual ~JprConfig();

    // ---- making and dropping the configuration ----

    // Reads the file and makes the configuration: 0, or -1 when the file has
    // no <vif-list> or gives initR1GCount as 0. Every other refusal throws
    // JpcException: a broken invariant with the rule's message, or the XML
    // kit's message (also logged at error level) when the file or the key
    // file cannot be parsed. A refusal leaves the configuration as it was.
    static int initialize(const std::string& cfgFilePath, const std::string& passphrase);
    // The same, but a <mid> that names no key (neither <mykey> nor
    // mykey-file) takes its identity from keptKeyFile when that file exists
    // (a <mykey> file, as mykey-file names one), instead of generating one:
    // the identity a program kept from an earlier start.
    static int initialize(const std::string& cfgFilePath, const std::string& passphrase,
                          const std::string& keptKeyFile);
    // Replaces the configuration with the built-in one of a domain without a
    // file (a new 1024-bit RSA identity); 0, or JpcException when no identity
    // can be made.
    static int initDefault(const std::string& domainName, const std::string& passphrase, int role);
    // Drops the configuration and empties the process-wide identity indexes.
    static void cleanup();
    // Keeping the epoch time across runs: nothing is kept.
    static int persistEpoch(const std::string& epochFilePath);

    // ---- accessors (without a configuration: the broken invariant
    // "jelvan configuration is not created yet.\n"; isInitialized and the
    // transform accessors never raise it) ----

    static bool isInitialized();
    static std::list<mid_info> getMidInfos();
    static std::vector<JipMyHostID::ConstPtr> getMyHIQList();
    // The first entry's HIT, or an empty pointer.
    static HITConstPtr getMyHIT();
    // The first entry's identity, or an empty pointer. A copy of the shared
    // pointer, so the identity outlives a concurrent cleanup while held.
    static JipMyHostID::ConstPtr getMyHostID();
    static std::uint16_t getUdpPortMin();
    static std::uint16_t getUdpPortMax();
    static std::uint16_t getTcpPortMin();
    static std::uint16_t getTcpPortMax();
    static SeedAddrMap getSeedStaticAddrs();
    static std::string getSeedDomainBaseStr();
    static std::string getJdbKachePath();
    static void setJdbKachePath(const std::string& path);
    static std::string getAsDhcpdFname();
    static bool isNotBehindNATs();
    // Whether peers' host certificates are checked: yes unless the file's
    // <jprcfg host-cert-check="no"> (or a caller) turned it off.
    static bool hasJCertCheck();
    static void setJCertCheck(bool check);
    // The network identity that signs host certificates (<network-id>), or
    // empty when the file names none.
    static JipHostID::ConstPtr getNetworkHI();

    static std::list<boost::asio::ip::address_v4> getMyVIPs();
    static void replaceMyVIPs(const boost::asio::ip::address_v4& vip);
    static void appendMyVIPs(const boost::asio::ip::address_v4& vip);

    // The unexpired own transport addresses; empty (with a warning) when there is none.
    static std::shared_ptr<std::list<JioAddr::Ptr>> getMyPhyAddrQs();
    // Replaces the own addresses of one transport type (0x20211 UDP, 0x20106
    // TCP) by the host's interface addresses with port, leaving out the own
    // VIPs, every virtual interface's network and 127.0.0.0/8.
    static void replaceMyListenPort(int addressType, std::uint16_t port);
    // The same with the host's interface addresses given.
    static void replaceMyListenPort(int addressType, std::uint16_t port, const JioNetLink::AddrV4List& hostAddrs);
    // Enters an own address that a peer reports, for 57 seconds; 0.
    static int updateMyPhyAddrs(const JioAddr::Ptr& addr);
    // The walk function of getMyPhyAddrQs: appends addr; no mutex.
    static MruaFuncRetType add_JioAddr_i(std::list<JioAddr::Ptr>& list, const JioAddr::Ptr& addr);

    // Adds a HIT to the DHCP broadcast HITs (a second copy is not added).
    static void addHIT4dhcpC2Sbcast(const HITConstPtr& hit);
    // Calls function(hit) once per DHCP broadcast HIT in HIT order and
    // returns the number of calls. The set is copied under the mutex and the
    // function runs after it is released, so it may use the accessors.
    template <class F>
    static int apply2allHITs4dhcpC2Sbcast(const F& function) {
        const HITSet hits = withInst([](JprConfig& c) { return c.mHITs4dhcpC2Sbcast; });
        int calls = 0;
        for (const HITConstPtr& hit : hits) {
            function(hit);
            ++calls;
        }
        return calls;
    }

    // The network epoch time now, in microseconds.
    static long long getUSecSinceEpoch();
    // The same scale for an ISO basic time text ("20100305T090703[.fff]");
    // an unreadable text throws the date-time library's exception.
    static long long getUSecSinceEpoch(const std::string& isoTime);
    static boost::posix_time::ptime toUnivPTime(long long usecSinceEpoch);
    // Microseconds since the configuration's clock was made.
    static unsigned long long getUSecSinceBDay();
    // Moves the network epoch back by deltaUSec; false for 0 or less and for
    // more than five years (logged).
    static bool updateEpochTime(long long deltaUSec);

    static const XformSet& refSupportedEspXformsSet();
    static const XformSet& refSupportedHipXformsSet();
    static std::uint32_t supportedEspXformsMask();
    static std::uint32_t supportedHipXformsMask();

private:
    using InstPtr = std::shared_ptr<JprConfig>;

    // The singleton's storage; read and written only under its LockedRef mutex.
    static InstPtr& xsqInst();
    static static_config& srefStaticConfig();
    // replaceMyListenPort on this object; the caller holds the mutex.
    void replaceMyListenPort_i(int addressType, std::uint16_t port, const JioNetLink::AddrV4List& hostAddrs);

    // Runs f on the configuration under its mutex; without one, the broken
    // invariant (raised here, so the report names this header).
    template <class F>
    static auto withInst(F&& f) -> decltype(f(std::declval<JprConfig&>())) {
        LockedRef<InstPtr> lr(xsqInst());
        JPR_FA(xsqInst()!=0, "jelvan configuration is not created yet.\n");
        return f(**lr);
    }

    std::uint64_t mInitR1GCount;
    std::list<mid_info> mMidInfos;
    bool mJCertCheckOff = false;
    JipHostID::ConstPtr mqNetworkHI;
    std::string mJdbKachePath;
    std::uint16_t mUdpPortMin;
    std::uint16_t mUdpPortMax;
    std::uint16_t mTcpPortMin;
    std::uint16_t mTcpPortMax;
    std::string mSeedDomainBase;
    SeedAddrMap mSeedStaticAddrs;
    std::string mAsDhcpdFname;
    std::string mCfgFilePath;
    std::shared_ptr<JasMyAge> mqMyAge;
    HITSet mHITs4dhcpC2Sbcast;
    std::list<boost::asio::ip::address_v4> mMyVIPs;
    JioMRUAddrs mMyPhyAddrs;
    bool mNeverBehindNAT;
    std::uint16_t mMgmtPort;
    std::uint16_t mMbusPort;
};

}  // namespace jelvan
