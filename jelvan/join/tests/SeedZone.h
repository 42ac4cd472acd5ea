#pragma once
// The seed data the join tests publish: one table of DNS records, served
// from memory to the unit tests (through the real answer parser) and by
// dnsmasq to the network-namespace tests.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JnsResolver.h"
#include "JprDnsWire.h"

namespace jelvan {
namespace seedtest {

struct Rec {
    std::string name;
    int type;            // 1 A, 5 CNAME
    std::string value;   // dotted address or target name
};

// Seed s: HIT 80A15EED 00000001 00000002 000000ss, transports and addresses.
inline std::vector<Rec> seedRecs(const std::string& f, int s, const std::vector<std::string>& protos,
                                 const std::vector<std::string>& addrs, bool withHit2 = true) {
    const std::string sb = std::to_string(s);
    std::vector<Rec> r = {{"hit0." + f, 1, "128.161.94.237"}, {"hit1." + f, 1, "0.0.0.1"},
                          {"hit3." + f, 1, "0.0.0." + sb}};
    if (withHit2) r.push_back({"hit2." + f, 1, "0.0.0.2"});
    for (const auto& p : protos) r.push_back({"proto." + f, 1, p});
    for (const auto& a : addrs) r.push_back({f, 1, a});
    return r;
}
inline std::string seedHitText(int s) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "80A15EED0000000100000002000000%02X", s);
    return buf;
}

// Bases:
//   seeds.test  n = 5; pip00 -> s0 (no hit2 record), pip04 -> s4, pip05 -> s5
//   good.test   n = 1; pip00 -> g0, pip01 -> g1
//   big.test    pipinfo .255 (n = 47); tiny.test pipinfo .16 (n = 0), pip00 -> g0
// Static names: st.seeds.test (good), noproto.seeds.test (no proto records).
inline std::vector<Rec> zone() {
    std::vector<Rec> z = {
        {"pipinfo.seeds.test", 1, "198.51.100.5"},
        {"pip00.seeds.test", 5, "s0.seeds.test"},
        {"pip04.seeds.test", 5, "s4.seeds.test"},
        {"pip05.seeds.test", 5, "s5.seeds.test"},
        {"pipinfo.good.test", 1, "198.51.100.1"},
        {"pip00.good.test", 5, "g0.good.test"},
        {"pip01.good.test", 5, "g1.good.test"},
        {"pipinfo.big.test", 1, "198.51.100.255"},
        {"pipinfo.tiny.test", 1, "198.51.100.16"},
        {"pip00.tiny.test", 5, "g0.good.test"},
    };
    auto add = [&z](const std::vector<Rec>& r) { z.insert(z.end(), r.begin(), r.end()); };
    add(seedRecs("s0.seeds.test", 0, {"17.0.1.187"}, {"198.51.100.10"}, false));
    add(seedRecs("s4.seeds.test", 4, {"17.0.1.187", "6.0.0.80"}, {"198.51.100.41", "198.51.100.42"}));
    add(seedRecs("s5.seeds.test", 5, {"17.0.1.187", "99.0.0.7"}, {"198.51.100.50"}));
    add(seedRecs("g0.good.test", 16, {"17.0.1.187"}, {"198.51.100.60"}));
    add(seedRecs("g1.good.test", 17, {"6.0.1.187"}, {"198.51.100.61"}));
    add(seedRecs("st.seeds.test", 32, {"17.0.1.187"}, {"198.51.100.70"}));
    add(seedRecs("bad.seeds.test", 33, {"99.0.0.7"}, {"198.51.100.71"}));
    add(seedRecs("noproto.seeds.test", 34, {}, {"198.51.100.72"}));
    return z;
}

inline void dotted(const std::string& s, std::uint8_t out[4]) {
    unsigned a, b, c, d;
    std::sscanf(s.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    out[0] = static_cast<std::uint8_t>(a);
    out[1] = static_cast<std::uint8_t>(b);
    out[2] = static_cast<std::uint8_t>(c);
    out[3] = static_cast<std::uint8_t>(d);
}

// Answers questions from the table as a server would (a CNAME is followed
// for other types), through the real parser; records the names asked.
class MemZone {
public:
    explicit MemZone(std::vector<Rec> recs = zone()) : mRecs(std::move(recs)) {}

    JnsRecordBase::QListPtr lookup(const JnsRecordBase& q) {
        {
            std::lock_guard<std::mutex> g(mLock);
            mAsked.push_back(q.getOwnerName());
        }
        std::vector<const Rec*> answers;
        collect(q.getOwnerName(), q.getType(), answers, 0);
        if (answers.empty()) return nullptr;  // as the resolver reports NXDOMAIN or no data
        testsupport::JprDnsWire m(q.getOwnerName(), static_cast<std::uint16_t>(q.getType()),
                                  static_cast<std::uint16_t>(answers.size()));
        for (const Rec* r : answers) {
            if (r->type == 1) {
                std::uint8_t b[4];
                dotted(r->value, b);
                m.a(r->name, b[0], b[1], b[2], b[3]);
            } else {
                m.cname(r->name, r->value);
            }
        }
        JnsRecordBase::QList all;
        if (JnsResolver::parseAnswer(q, m.data(), m.size(), all) < 0) return nullptr;
        return JnsResolver::filterQ(q, all);
    }

    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> g(mLock);
        return mAsked;
    }
    void clearAsked() {
        std::lock_guard<std::mutex> g(mLock);
        mAsked.clear();
    }

private:
    void collect(const std::string& name, int type, std::vector<const Rec*>& out, int depth) const {
        for (const Rec& r : mRecs) {
            if (r.name != name) continue;
            if (r.type == type) out.push_back(&r);
            else if (r.type == 5 && depth < 8) {
                out.push_back(&r);
                collect(r.value, type, out, depth + 1);
            }
        }
    }

    std::vector<Rec> mRecs;
    std::mutex mLock;
    std::vector<std::string> mAsked;
};

}  // namespace seedtest
}  // namespace jelvan
