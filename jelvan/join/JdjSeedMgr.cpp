/*
 * Finds seed nodes in three ways (numbered DNS names, seed host names, configured addresses) and
 * posts each to the seed linker. The DNS ways nest: connectDynamicSeeds reads the highest index,
 * link_seedsByPIP turns indices into host names, and link_seedByFQDN turns a name into a HIT and
 * endpoints through lookup_SeedInfo. All ways end in link_seedByAddr, which also records the HIT
 * in mHanded. countLinkedSeeds later asks about that list, so forgetHandedSeeds belongs before a
 * new round, not after it. No member is locked, so calls must stay on one thread.
 */
#include "JdjSeedMgr.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <cstdio>
#include <new>
#include <sstream>
#include <vector>

#include "JdjConstants.h"
#include "JioEndpoint.h"
#include "JipMyHostID.h"
#include "JnsConstants.h"
#include "JnsResolver.h"
#include "JprCrypto.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// One decoded "proto." record, kept until the host addresses are known and the two can be
// combined.
struct Transport {
    std::uint8_t protocol;
    std::uint16_t port;
};

// Pads to two digits: index 7 under "example.com" gives "pip07.example.com", index 12 gives
// "pip12.example.com".
std::string pipName(int index, const std::string& base) {
    char label[16];
    std::snprintf(label, sizeof label, "pip%02d.", index);
    return label + base;
}

}  // namespace

// The interface's header only declares this destructor; each implementation's destructor calls it,
// so it needs this one definition.
JdjSeedLinker::~JdjSeedLinker() = default;

// Checks the linker and own HIT here because the methods use both without testing them again.
// Running out of memory is turned into an empty pointer too, so the caller has one failure to
// test.
JdjSeedMgr::Ptr JdjSeedMgr::create(const std::string& domainBase, const SeedAddrMap& fixedSeeds,
                                   const StaticNames& staticNames, const JipHIT::ConstPtr& myHIT,
                                   const std::shared_ptr<JdjSeedLinker>& linker, const Options& options) {
    if (!linker || !myHIT) {
        JLOG_RETURN_ERROR("no packet interface or own HIT for the seed manager");
        return Ptr();
    }
    try {
        return std::make_shared<JdjSeedMgr>(domainBase, fixedSeeds, staticNames, myHIT, linker, options);
    } catch (const std::bad_alloc&) {
        JLOG_RETURN_ERROR("out of memory");
        return Ptr();
    }
}

// An empty lookup or random option is replaced by its default, so mLookup and mRandom can be
// called untested. mLinked may stay empty and is tested before its call.
JdjSeedMgr::JdjSeedMgr(const std::string& domainBase, const SeedAddrMap& fixedSeeds, const StaticNames& staticNames,
                       const JipHIT::ConstPtr& myHIT, const std::shared_ptr<JdjSeedLinker>& linker,
                       const Options& options)
    : mDomainBase(domainBase),
      mFixedSeeds(fixedSeeds),
      mStaticNames(staticNames),
      mMyHIT(myHIT),
      mqLinker(linker),
      mLookup(options.lookup ? options.lookup : LookupFunc(&JnsResolver::lookupQ)),
      mRandom(options.random ? options.random
                             : RandomFunc([] { return static_cast<std::uint64_t>(getRandomNumber()); })),
      mLinked(options.linked) {}

JdjSeedMgr::~JdjSeedMgr() = default;

std::string JdjSeedMgr::RQsPtr_to_string(const JnsRecordBase::QListPtr& records) {
    if (!records) return "DNS error";
    if (records->empty()) return "no record found";
    std::ostringstream os;
    bool first = true;
    for (const JnsRecordBase::Ptr& rec : *records) {
        if (!first) os << ", ";
        first = false;
        if (rec) rec->toStream(os);
        else os << "NULL-RRec";
    }
    return os.str();
}

JnsRecordBase::QListPtr JdjSeedMgr::lookupA(const std::string& name) const {
    return mLookup(JnsRecordA(name, nullptr, 0));
}

// A return of 1 means the link was posted, not that the seed answered; the linker's own result is
// not looked at.
int JdjSeedMgr::link_seedByAddr(const JipHIT::ConstPtr& hit, const AddrQList& addrs) {
    if (!hit || JipMyHostID::find(hit)) {
        JLOG_ERROR("Seed should not have to use FixedIP for joining");
        return 0;
    }
    JprConfig::addHIT4dhcpC2Sbcast(hit);
    JLOG_DEBUG("connecting to '%s'", to_string(*hit));
    mqLinker->post2linkSeed(hit, mMyHIT, addrs);
    if (mLinked) mLinked(hit, addrs);
    // Compares HIT values, not pointers, so a seed found under two names is listed once. A seed
    // beyond the cap is still linked, but countLinkedSeeds doesn't ask about it.
    const bool known =
        std::any_of(mHanded.begin(), mHanded.end(), [&hit](const JipHIT::ConstPtr& h) { return *h == *hit; });
    if (!known && mHanded.size() < kJdjHandedSeedsMax) mHanded.push_back(hit);
    return 1;
}

int JdjSeedMgr::countLinkedSeeds() const {
    int linked = 0;
    for (const JipHIT::ConstPtr& hit : mHanded) {
        // A negative answer (packet interface silent) counts as not linked, just as 0 does.
        if (mqLinker->isSeedLinked(hit, mMyHIT) > 0) ++linked;
    }
    return linked;
}

// Returns the map's size whatever link_seedByAddr answered. An empty map gives 0, on which the
// join facade goes on to its exhausted state.
int JdjSeedMgr::connectFixedSeeds() {
    for (const auto& entry : mFixedSeeds) link_seedByAddr(entry.first, entry.second);
    return static_cast<int>(mFixedSeeds.size());
}

// Stops at the first step that fails. Both outputs are written only after the last check, so a
// failure leaves them untouched; on success addrs is appended to, not replaced.
int JdjSeedMgr::lookup_SeedInfo(const std::string& fqdn, JipHIT::ConstPtr& hit, AddrQList& addrs) {
    std::uint8_t hitBytes[JipHIT::kBytes];
    for (int i = 0; i < kJdjHitRecords; ++i) {
        const std::string name = "hit" + std::to_string(i) + "." + fqdn;
        const JnsRecordBase::QListPtr r = lookupA(name);
        // Exactly one record is required, since with two there would be no telling which holds
        // this part of the HIT.
        if (!r || r->size() != 1) {
            JLOG_WARNING("DNS lookup error for %s : %s", name, RQsPtr_to_string(r));
            return -1;
        }
        const JnsRecordBase::Ptr& rec = r->front();
        if (!rec || rec->getType() != kJnsTypeA) {
            JLOG_WARNING("wrong DNS type for HIT lookup %s (%d)", name, rec ? rec->getType() : 0);
            return -2;
        }
        const auto a = std::dynamic_pointer_cast<JnsRecordA>(rec);
        if (!a || !a->refAddrPtr()) {
            JLOG_ERROR("internal error: mismatched DNS A record type");
            return -3;
        }
        // Each record's four octets fill one quarter of the HIT: "hit2." supplies bytes 8 to 11.
        std::copy(a->refAddrPtr()->begin(), a->refAddrPtr()->end(), hitBytes + 4 * i);
    }
    const JipHIT::ConstPtr made = JipHIT::create(hitBytes);
    if (!made) {
        JLOG_WARNING("error creating HIT for %s (%s)", fqdn, binUChar2hexStr(hitBytes, sizeof hitBytes));
        return -4;
    }

    const std::string protoName = "proto." + fqdn;
    const JnsRecordBase::QListPtr protos = lookupA(protoName);
    if (!protos || protos->empty()) {
        JLOG_WARNING("DNS lookup error for %s : %s", protoName, RQsPtr_to_string(protos));
        return -5;
    }
    std::vector<Transport> transports;
    for (const JnsRecordBase::Ptr& rec : *protos) {
        const auto a = std::dynamic_pointer_cast<JnsRecordA>(rec);
        if (!a || !a->refAddrPtr()) {
            JLOG_ERROR("type cast error: %s (%s, %s)", rec ? to_string(*rec) : std::string("NULL-RRec"), protoName,
                       RQsPtr_to_string(protos));
            // An unusable transport record is only skipped, as the others may still serve; an
            // unusable host record below fails the whole look-up.
            continue;
        }
        const auto& b = *a->refAddrPtr();
        transports.push_back(Transport{b[0], static_cast<std::uint16_t>(b[2] * 256 + b[3])});
    }
    if (transports.empty()) {
        JLOG_ERROR("No protocols found for %s : %s", protoName, RQsPtr_to_string(protos));
        return -6;
    }

    const JnsRecordBase::QListPtr hosts = lookupA(fqdn);
    if (!hosts || hosts->empty()) {
        JLOG_WARNING("DNS lookup error for %s : %s", fqdn, RQsPtr_to_string(hosts));
        return -7;
    }
    std::vector<boost::asio::ip::address_v4> ips;
    for (const JnsRecordBase::Ptr& rec : *hosts) {
        const auto a = std::dynamic_pointer_cast<JnsRecordA>(rec);
        if (!a || !a->refAddrPtr()) {
            JLOG_WARNING("mismatched DNS A record : %s (%s)", fqdn, RQsPtr_to_string(hosts));
            return -8;
        }
        ips.emplace_back(*a->refAddrPtr());
    }

    // Two addresses with TCP and UDP give four endpoints. If no protocol is supported, addrs gains
    // nothing and the result is still 0, which link_seedByFQDN handles.
    for (const auto& ip : ips) {
        for (const Transport& t : transports) {
            if (t.protocol == kJdjProtoTCP) addrs.push_back(JioTcpEndpoint::create(t.port, ip));
            else if (t.protocol == kJdjProtoUDP) addrs.push_back(JioUdpEndpoint::create(t.port, ip));
            else JLOG_WARNING("seed protocol not supported: %d (%s)", static_cast<int>(t.protocol), fqdn);
        }
    }
    hit = made;
    return 0;
}

// Callers treat the results differently: -1 ends their loop, while 0 skips this seed and goes on
// to the next.
int JdjSeedMgr::link_seedByFQDN(const std::string& fqdn) {
    JipHIT::ConstPtr hit;
    AddrQList addrs;
    if (lookup_SeedInfo(fqdn, hit, addrs) < 0) {
        JLOG_NOTICE("unable to query DNS for '%s'", fqdn);
        return -1;
    }
    if (!hit || addrs.empty()) {
        JLOG_ERROR("bad seed info: %s (%d)", hit ? to_string(*hit) : std::string("NULL"),
                   static_cast<int>(addrs.size()));
        return 0;
    }
    return link_seedByAddr(hit, addrs);
}

int JdjSeedMgr::connectStaticSeeds() {
    int linked = 0;
    for (const std::string& name : mStaticNames) {
        const int r = link_seedByFQDN(name);
        // Seeds posted before this point stay posted and listed in mHanded, although their count
        // isn't returned.
        if (r < 0) return -1;
        if (r == 1) ++linked;
        else JLOG_NOTICE("seed '%s' is skipped", name);
    }
    return linked;
}

int JdjSeedMgr::connectDynamicSeeds() {
    if (mDomainBase.empty()) {
        JLOG_NOTICE("No Seed Domain Base namse is specified (Test Env); do not use Dynamic Seeds");
        return -1;
    }
    const std::string name = "pipinfo." + mDomainBase;
    const JnsRecordBase::QListPtr r = lookupA(name);
    if (!r || r->size() != 1) {
        JLOG_WARNING("DNS lookup error for %s : %s", name, RQsPtr_to_string(r));
        return -2;
    }
    const auto a = std::dynamic_pointer_cast<JnsRecordA>(r->front());
    if (!a || !a->refAddrPtr()) {
        JLOG_WARNING("mismatched DNS A record : %s (%s)", name, RQsPtr_to_string(r));
        return -3;
    }
    // The mask keeps n within 0 to 47: a last octet of 5 stays 5, and 200 becomes 8.
    const int n = (*a->refAddrPtr())[3] & kJdjPipInfoMask;
    return link_seedsByPIP(n);
}

// The random start spreads joining nodes over the indices. With n = 5 and start 4, the indices
// asked are 4, 5 and 0.
int JdjSeedMgr::link_seedsByPIP(int n) {
    if (n < 0) return 0;
    // The modulus n + 1 makes n itself a possible start and is at least 1, as negative n has
    // returned already.
    const int start = static_cast<int>(mRandom() % static_cast<std::uint64_t>(n + 1));
    int i = start;
    int linked = 0;
    for (int round = 0; round < kJdjPipQueriesPerJoin; ++round) {
        const std::string name = pipName(i, mDomainBase);
        const JnsRecordBase::QListPtr r = mLookup(JnsRecordCNAME(name, "", 0));
        if (!r) {
            JLOG_WARNING("DNS lookup error for %s : %s", name, RQsPtr_to_string(r));
            return -1;
        }
        for (const JnsRecordBase::Ptr& rec : *r) {
            if (!rec || rec->getType() != kJnsTypeCNAME) continue;
            const auto c = std::dynamic_pointer_cast<JnsRecordCNAME>(rec);
            if (!c) {
                JLOG_ERROR("internal error: mismatched DNS record type");
                continue;
            }
            const int l = link_seedByFQDN(c->getCanonName());
            if (l < 0) return -2;
            if (l == 1) ++linked;
            else JLOG_NOTICE("seed '%s' is skipped", c->getCanonName());
        }
        i = i + 1 > n ? 0 : i + 1;
        // Back at the start, every index has been asked: n = 1 ends after two queries, n = 0 after
        // one.
        if (i == start) {
            JLOG_NOTICE("less parallel PIP query: %d (%d)", i, start);
            return linked;
        }
    }
    return linked;
}

}  // namespace jelvan
