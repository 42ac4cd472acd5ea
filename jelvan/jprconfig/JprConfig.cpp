// The configuration object, the built-in configuration and the accessors.
// The file reader is in JprConfigReader.cpp.
#include "JprConfig.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>
#include <functional>

#include "JioEndpoint.h"
#include "JprConfigConstants.h"

namespace jelvan {

namespace ip = boost::asio::ip;

// Keeps the process-wide configuration in one shared pointer and answers questions about it.
// initDefault puts a new object in that slot and cleanup empties it. The accessors that need the
// object go through withInst, which locks the slot, raises the broken invariant when it is empty,
// and runs a lambda on the object. Code inside such a lambda works on the members directly or
// through an _i helper, because calling another accessor there would lock the same mutex twice.
// The transform sets sit in a separate object with a lock of its own, so they can be read without
// a configuration.
JprConfig::static_config::static_config()
    : supportedHipXforms{1, 2, 3, 4, 5, 6}, supportedEspXforms{1, 2, 3, 4, 5, 6} {}

// Fields without a parameter start at defaults: the cache path from its constant, the certificate
// check switched on, the network identity empty. initialize overwrites these three after
// construction, while it still holds the mutex.
JprConfig::JprConfig(const std::list<mid_info>& midInfos, const std::string& seedDomainBase, const SeedAddrMap& seeds,
                     const std::string& asDhcpdFname, const std::string& cfgFilePath, std::uint64_t initR1GCount,
                     std::uint16_t udpPortMin, std::uint16_t udpPortMax, std::uint16_t tcpPortMin,
                     std::uint16_t tcpPortMax, bool neverBehindNAT, std::uint16_t mgmtPort, std::uint16_t mbusPort)
    : mInitR1GCount(initR1GCount),
      mMidInfos(midInfos),
      mJdbKachePath(kCfgDefaultJdbKachePath),
      mUdpPortMin(udpPortMin),
      mUdpPortMax(udpPortMax),
      mTcpPortMin(tcpPortMin),
      mTcpPortMax(tcpPortMax),
      mSeedDomainBase(seedDomainBase),
      mSeedStaticAddrs(seeds),
      mAsDhcpdFname(asDhcpdFname),
      mCfgFilePath(cfgFilePath),
      mqMyAge(JasMyAge::create()),
      mNeverBehindNAT(neverBehindNAT),
      mMgmtPort(mgmtPort),
      mMbusPort(mbusPort) {}

JprConfig::~JprConfig() = default;

JprConfig::InstPtr& JprConfig::xsqInst() {
    // Never freed, so an accessor during static destruction finds it.
    static InstPtr* const lsqInst = new InstPtr;
    return *lsqInst;
}

JprConfig::static_config& JprConfig::srefStaticConfig() {
    static static_config lsConfig;
    return lsConfig;
}

// ---- making and dropping ----

int JprConfig::initDefault(const std::string& domainName, const std::string& passphrase, int role) {
    // The identity is generated before the mutex is taken, so accessors on other threads are not
    // held up by key generation, and a failure leaves the present configuration in place.
    const JipMyHostID::ConstPtr qMyHI =
        JipMyHostID::createRandom(kCfgDefaultKeyBytes, ALG_RSA, role, passphrase, kCfgDefaultMidName);
    JPR_FA(qMyHI!=0, "mismatched passphrase with user/domain name?");

    const JviConfig vif("", ip::address_v4(), 32, JviConfig::hit2Mac(qMyHI->refHITPtr()), 0);
    const std::list<mid_info> midInfos{mid_info(qMyHI, vif, HITSet())};
    auto qNew = std::make_shared<JprConfig>(midInfos, domainName, SeedAddrMap(), "", "", kCfgDefaultR1GCount,
                                            kCfgDefaultUdpPortMin, kCfgDefaultUdpPortMax, 0, 0, false,
                                            kCfgDefaultMgmtPort, kCfgDefaultMbusPort);
    InstPtr qOld;
    {
        // Unlike initialize, which refuses when a configuration exists, this swaps the old one
        // out. Both moves happen under one lock, so no accessor finds the slot empty in between.
        LockedRef<InstPtr> lr(xsqInst());
        qOld = std::move(*lr);
        *lr = std::move(qNew);
    }
    // qOld goes here, outside the mutex.
    return 0;
}

void JprConfig::cleanup() {
    InstPtr qOld;
    {
        // The indexes are emptied and the slot is cleared under the same lock, so an accessor sees
        // the configuration either before the whole step or after it. qOld is declared outside the
        // block, so this reference to the old object is released after the mutex.
        LockedRef<InstPtr> lr(xsqInst());
        JipHostID::Index::clear();
        JipMyHostID::clearIndex();
        qOld = std::move(*lr);
        lr->reset();
    }
}

int JprConfig::persistEpoch(const std::string& /*epochFilePath*/) {
    JLOG_DEBUG("no epoch persistence.");
    return 0;
}

// ---- accessors ----

bool JprConfig::isInitialized() {
    // Locks the slot directly, since withInst would raise the very condition being asked about.
    // The answer can be out of date as soon as it is returned: a caller that goes on to an
    // accessor must still expect the exception.
    LockedRef<InstPtr> lr(xsqInst());
    return *lr != nullptr;
}

std::list<JprConfig::mid_info> JprConfig::getMidInfos() {
    // The lambda has no reference return type, so the list is copied while the lock is held.
    // Returning a reference here would let the caller read the list after the mutex is released.
    return withInst([](JprConfig& c) { return c.mMidInfos; });
}

std::vector<JipMyHostID::ConstPtr> JprConfig::getMyHIQList() {
    return withInst([](JprConfig& c) {
        std::vector<JipMyHostID::ConstPtr> out;
        for (const mid_info& m : c.mMidInfos) out.push_back(m.qMyHI);
        return out;
    });
}

JprConfig::HITConstPtr JprConfig::getMyHIT() {
    return withInst([](JprConfig& c) {
        // Covers an empty list and an entry without an identity, since the HIT is read through
        // that pointer.
        if (c.mMidInfos.empty() || !c.mMidInfos.front().qMyHI) return JipHIT::srefNullPtr2Const();
        return c.mMidInfos.front().qMyHI->refHITPtr();
    });
}

JipMyHostID::ConstPtr JprConfig::getMyHostID() {
    return withInst([](JprConfig& c) {
        if (c.mMidInfos.empty()) return JipMyHostID::srefNullPtr2Const();
        return c.mMidInfos.front().qMyHI;
    });
}

std::uint16_t JprConfig::getUdpPortMin() {
    return withInst([](JprConfig& c) { return c.mUdpPortMin; });
}
std::uint16_t JprConfig::getUdpPortMax() {
    return withInst([](JprConfig& c) { return c.mUdpPortMax; });
}
std::uint16_t JprConfig::getTcpPortMin() {
    return withInst([](JprConfig& c) { return c.mTcpPortMin; });
}
std::uint16_t JprConfig::getTcpPortMax() {
    return withInst([](JprConfig& c) { return c.mTcpPortMax; });
}

JprConfig::SeedAddrMap JprConfig::getSeedStaticAddrs() {
    return withInst([](JprConfig& c) { return c.mSeedStaticAddrs; });
}

std::string JprConfig::getSeedDomainBaseStr() {
    return withInst([](JprConfig& c) { return c.mSeedDomainBase; });
}

std::string JprConfig::getJdbKachePath() {
    return withInst([](JprConfig& c) { return c.mJdbKachePath; });
}

void JprConfig::setJdbKachePath(const std::string& path) {
    withInst([&path](JprConfig& c) { c.mJdbKachePath = path; });
}

std::string JprConfig::getAsDhcpdFname() {
    return withInst([](JprConfig& c) { return c.mAsDhcpdFname; });
}

bool JprConfig::isNotBehindNATs() {
    return withInst([](JprConfig& c) { return c.mNeverBehindNAT; });
}

bool JprConfig::hasJCertCheck() {
    return withInst([](JprConfig& c) { return !c.mJCertCheckOff; });
}

void JprConfig::setJCertCheck(bool check) {
    // The flag is stored inverted, so its initial false means that certificates are checked.
    withInst([check](JprConfig& c) { c.mJCertCheckOff = !check; });
}

JipHostID::ConstPtr JprConfig::getNetworkHI() {
    return withInst([](JprConfig& c) { return c.mqNetworkHI; });
}

std::list<ip::address_v4> JprConfig::getMyVIPs() {
    return withInst([](JprConfig& c) { return c.mMyVIPs; });
}

void JprConfig::replaceMyVIPs(const ip::address_v4& vip) {
    withInst([&vip](JprConfig& c) { c.mMyVIPs.assign(1, vip); });
}

void JprConfig::appendMyVIPs(const ip::address_v4& vip) {
    // Repeats are kept in the list. replaceMyListenPort_i copies it into a set, so they do not
    // matter there.
    withInst([&vip](JprConfig& c) { c.mMyVIPs.push_back(vip); });
}

MruaFuncRetType JprConfig::add_JioAddr_i(std::list<JioAddr::Ptr>& list, const JioAddr::Ptr& addr) {
    list.push_back(addr);
    return MRUA_SENT;
}

std::shared_ptr<std::list<JioAddr::Ptr>> JprConfig::getMyPhyAddrQs() {
    // The return type is spelled out because an empty braced return gives the compiler nothing to
    // deduce it from.
    return withInst([](JprConfig& c) -> std::shared_ptr<std::list<JioAddr::Ptr>> {
        if (c.mMyPhyAddrs.isEmpty_NonExpired()) {
            JLOG_WARNING("PIF/JioEoU subsystem is not initiated yet.\n");
            return {};
        }
        auto out = std::make_shared<std::list<JioAddr::Ptr>>();
        const int n = c.mMyPhyAddrs.foreach_NonExpired(
            [&out](const JioAddr::Ptr& addr) { return add_JioAddr_i(*out, addr); });
        // The emptiness test above and this walk are separate steps, so the walk's own count is
        // checked too: zero or less raises the invariant instead of returning an empty list.
        if (n <= 0) JPR_FA(0, "unable to get my local address(es).\n");
        return out;
    });
}

void JprConfig::replaceMyListenPort(int addressType, std::uint16_t port) {
    withInst([addressType, port](JprConfig& c) {
        JioNetLink::AddrV4List hostAddrs;
        if (JioNetLink().getMyAddrs(hostAddrs) < 0) JPR_FA(0, "unable to get my ip address(es).\n");
        // Calls the _i form because the mutex is already held. The public overload would try to
        // lock it again.
        c.replaceMyListenPort_i(addressType, port, hostAddrs);
    });
}

void JprConfig::replaceMyListenPort(int addressType, std::uint16_t port, const JioNetLink::AddrV4List& hostAddrs) {
    withInst([addressType, port, &hostAddrs](JprConfig& c) { c.replaceMyListenPort_i(addressType, port, hostAddrs); });
}

void JprConfig::replaceMyListenPort_i(int addressType, std::uint16_t port, const JioNetLink::AddrV4List& hostAddrs) {
    // Old entries of this type go first, so addresses the host no longer has do not survive.
    // Entries of the other transport type stay.
    mMyPhyAddrs.clear4AddrType(static_cast<std::uint32_t>(addressType));

    const std::set<ip::address_v4> vips(mMyVIPs.begin(), mMyVIPs.end());
    std::list<NetIpCheck> excluded;
    for (const mid_info& m : mMidInfos) {
        const unsigned prefix = m.vifConfig.getPrefixLength();
        const std::uint32_t mask = prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
        excluded.push_back(NetIpCheck{m.vifConfig.getVIP().to_uint() & mask, mask});
    }
    excluded.push_back(NetIpCheck{0x7F000000u, 0xFF000000u});  // 127.0.0.0/8

    for (const JioNetLink::AddrV4Ptr& qAddr : hostAddrs) {
        if (!qAddr) continue;
        if (vips.count(*qAddr) != 0) continue;
        bool inExcluded = false;
        for (const NetIpCheck& n : excluded) {
            if ((qAddr->to_uint() & n.mask) == n.net) {
                inExcluded = true;
                break;
            }
        }
        if (inExcluded) continue;
        JioAddr::Ptr qMyAddr;
        if (static_cast<std::uint32_t>(addressType) == kJioTypeUdp) {
            qMyAddr = JioUdpEndpoint::create(port, *qAddr);
        } else if (static_cast<std::uint32_t>(addressType) == kJioTypeTcp) {
            qMyAddr = JioTcpEndpoint::create(port, *qAddr);
        } else {
            // With an unknown type every remaining address ends here, so nothing is added.
            JLOG_ERROR("unable to instanitate my address %s:%d (%d).", qAddr->to_string(), port, addressType);
            continue;
        }
        mMyPhyAddrs.update(qMyAddr, 0);
    }
}

int JprConfig::updateMyPhyAddrs(const JioAddr::Ptr& addr) {
    return withInst([&addr](JprConfig& c) {
        c.mMyPhyAddrs.update(addr, kCfgPeerSeenAddrLifetimeMs);
        return 0;
    });
}

void JprConfig::addHIT4dhcpC2Sbcast(const HITConstPtr& hit) {
    withInst([&hit](JprConfig& c) { c.mHITs4dhcpC2Sbcast.insert(hit); });
}

long long JprConfig::getUSecSinceEpoch() {
    return withInst([](JprConfig& c) { return static_cast<long long>(c.mqMyAge->getAgeInUSecSinceEpoch()); });
}

long long JprConfig::getUSecSinceEpoch(const std::string& isoTime) {
    // Read before the mutex is taken: a bad text throws without holding it.
    const boost::posix_time::ptime utc = boost::posix_time::from_iso_string(isoTime);
    return withInst([&utc](JprConfig& c) { return c.mqMyAge->toUSecSinceEpoch(utc); });
}

boost::posix_time::ptime JprConfig::toUnivPTime(long long usecSinceEpoch) {
    return withInst([usecSinceEpoch](JprConfig& c) { return c.mqMyAge->toUnivPosixTime(usecSinceEpoch); });
}

unsigned long long JprConfig::getUSecSinceBDay() {
    return withInst([](JprConfig& c) { return c.mqMyAge->getAgeInUSecSinceBDay(); });
}

bool JprConfig::updateEpochTime(long long deltaUSec) {
    // Both range checks run before the mutex is taken, so a refused delta returns false even
    // without a configuration. A delta equal to the limit is accepted. The value is positive from
    // here on, which makes the unsigned cast below exact.
    if (deltaUSec <= 0) return false;
    if (deltaUSec > lscMaxDeltaUSec) {
        JLOG_ERROR("Delta too big: %lld > %lld (0x%llX > 0x%llX)", deltaUSec, lscMaxDeltaUSec, deltaUSec,
                   lscMaxDeltaUSec);
        return false;
    }
    return withInst([deltaUSec](JprConfig& c) {
        return c.mqMyAge->moveBackEpochTime(static_cast<unsigned long long>(deltaUSec));
    });
}

// ---- the static configuration ----

const JprConfig::XformSet& JprConfig::refSupportedEspXformsSet() {
    LockedRef<static_config> lr(srefStaticConfig());
    return lr->supportedEspXforms;
}

const JprConfig::XformSet& JprConfig::refSupportedHipXformsSet() {
    LockedRef<static_config> lr(srefStaticConfig());
    return lr->supportedHipXforms;
}

namespace {
std::uint32_t maskOf(const JprConfig::XformSet& ids) {
    std::uint32_t mask = 0;
    for (XformSuiteIdType id : ids) {
        // Bit n stands for id n, so the ids 1 to 6 give 2+4+8+16+32+64 = 126 (0x7E) and bit 0
        // stays clear. Shifting by 32 or more would be undefined.
        if (id < 32) mask |= 1u << id;  // ids beyond the mask's width cannot be shown in it
    }
    return mask;
}
}  // namespace

std::uint32_t JprConfig::supportedEspXformsMask() {
    LockedRef<static_config> lr(srefStaticConfig());
    return maskOf(lr->supportedEspXforms);
}

std::uint32_t JprConfig::supportedHipXformsMask() {
    LockedRef<static_config> lr(srefStaticConfig());
    return maskOf(lr->supportedHipXforms);
}

}  // namespace jelvan
