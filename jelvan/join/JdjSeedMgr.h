#pragma once
// The seed manager: finds the overlay's seed nodes and hands them to the
// packet interface. Three kinds, one operation each, tried in turn by the
// join facade:
//   dynamic  seeds published in DNS under the seed domain base B:
//            "pipinfo.B" (A: highest index n = last octet AND 0x2F) and
//            "pipNN.B" (CNAMEs naming seeds); up to 3 indices from a random one
//   static   built-in seed host names, whose seed data is in DNS
//   fixed    configured seed HITs with addresses (or the built-in seed)
// Seed data of a name F: "hit0.F".."hit3.F" (one A each: the HIT's 16
// bytes), "proto.F" (A a.b.c.d: protocol a, port c*256+d) and F (A: the
// seed's IPv4 addresses); endpoints are every address with every transport.
//
// Seed data from DNS is not authenticated: a seed proves itself only through
// the base exchange and the host-certificate check that follow the link.
//
// Runs on the join facade's thread; the DNS look-ups block it.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JdjSeedLinker.h"
#include "JioAddr.h"
#include "JipHIT.h"
#include "JnsRecord.h"
#include "JprConfig.h"

namespace jelvan {

class JdjSeedMgr {
public:
    using Ptr = std::shared_ptr<JdjSeedMgr>;
    using SeedAddrMap = JprConfig::SeedAddrMap;
    using AddrQList = std::list<JioAddr::Ptr>;
    using StaticNames = std::set<std::string>;
    // A DNS look-up (JnsResolver::lookupQ): the records of the question's
    // type and exact name, or an empty pointer when the query failed.
    using LookupFunc = std::function<JnsRecordBase::QListPtr(const JnsRecordBase&)>;
    // The source of the first dynamic index (the clock's microseconds).
    using RandomFunc = std::function<std::uint64_t()>;
    // Told each seed handed to the packet interface, on the join's thread:
    // a program shows its user the steps of a join that may take long.
    using LinkedFunc = std::function<void(const JipHIT::ConstPtr& seed, const AddrQList& addrs)>;

    struct Options {
        LookupFunc lookup;   // empty: JnsResolver::lookupQ
        RandomFunc random;   // empty: getRandomNumber
        LinkedFunc linked;   // empty: nobody is told
    };

    // All four values are copied; empty (logged) when it cannot be made.
    static Ptr create(const std::string& domainBase, const SeedAddrMap& fixedSeeds, const StaticNames& staticNames,
                      const JipHIT::ConstPtr& myHIT, const std::shared_ptr<JdjSeedLinker>& linker,
                      const Options& options = Options());

    JdjSeedMgr(const std::string& domainBase, const SeedAddrMap& fixedSeeds, const StaticNames& staticNames,
               const JipHIT::ConstPtr& myHIT, const std::shared_ptr<JdjSeedLinker>& linker, const Options& options);
    JdjSeedMgr(const JdjSeedMgr&) = delete;
    JdjSeedMgr& operator=(const JdjSeedMgr&) = delete;
    virtual ~JdjSeedMgr();

    // The number of dynamic seeds linked; 0 none; negative when the seed
    // data cannot be read (-1 without a seed domain, no DNS traffic then).
    int connectDynamicSeeds();
    // The number of static seeds linked, or -1 at the first unreadable name.
    int connectStaticSeeds();
    // The number of fixed-seed entries, each handed on.
    int connectFixedSeeds();

    int link_seedsByPIP(int n);
    // 1 handed on, 0 skipped, -1 seed data unreadable.
    int link_seedByFQDN(const std::string& fqdn);
    // 0, or -1..-8 as the step that failed.
    int lookup_SeedInfo(const std::string& fqdn, JipHIT::ConstPtr& hit, AddrQList& addrs);
    // 1 handed to the packet interface, 0 refused (an own HIT).
    int link_seedByAddr(const JipHIT::ConstPtr& hit, const AddrQList& addrs);

    // The seeds handed on since the last forgetHandedSeeds (at most
    // kJdjHandedSeedsMax, the first ones), and how many of them the packet
    // interface reports linked (their association up). Asking waits for its
    // answer, briefly.
    void forgetHandedSeeds() { mHanded.clear(); }
    std::size_t handedSeedCount() const { return mHanded.size(); }
    int countLinkedSeeds() const;

    // "DNS error", "no record found", or the records' texts joined by ", ".
    static std::string RQsPtr_to_string(const JnsRecordBase::QListPtr& records);

    const std::string& refDomainBase() const { return mDomainBase; }
    const SeedAddrMap& refFixedSeeds() const { return mFixedSeeds; }
    const StaticNames& refStaticNames() const { return mStaticNames; }

private:
    JnsRecordBase::QListPtr lookupA(const std::string& name) const;

    std::string mDomainBase;
    SeedAddrMap mFixedSeeds;
    StaticNames mStaticNames;
    JipHIT::ConstPtr mMyHIT;
    std::shared_ptr<JdjSeedLinker> mqLinker;
    LookupFunc mLookup;
    RandomFunc mRandom;
    LinkedFunc mLinked;
    std::vector<JipHIT::ConstPtr> mHanded;
};

}  // namespace jelvan
