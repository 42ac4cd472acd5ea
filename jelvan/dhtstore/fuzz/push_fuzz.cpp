// One store-task manager for the whole run (a router's, on its "PIF Facade"
// thread), fed a series of records per input, so that loads, saves and pushed
// datums stay pending while more packets arrive, creators resolve or not, and
// timers expire with the clock stepped. Each record is
//   op (1) | length (2, big-endian) | bytes
// op % 10:
//   0 a JDB packet of type 70/71/73/74 (bytes[0]) from a storing peer or a
//     stranger (bytes[1]) whose parameters are the rest, parsed from the one
//     receive buffer, which is scribbled over once the packet is handled
//   1 an acknowledgement for a running save (bytes: task, status)
//   2 a get response for a running load (bytes: task, then entries picked
//     from the known datums, a fingerprint entry, or raw bytes)
//   3 a manifest for a running load (bytes: task, fingerprints picked)
//   4 a push of a known datum, one byte of it changed (bytes: type, datum,
//     offset, value)
//   5 a request: load, datum load, save or datum save (bytes: kind, key, ...)
//   6 every pending timer fires (retries, expiries)
//   7 the clock steps bytes[0] seconds
//   8 the oldest creator lookup answers: nobody, the creator, someone else
//   9 the bytes as a JDB packet straight from the wire (refused: no association)
// The records run on the fuzzer's thread: the router's own thread stays idle
// (manual timers, recorded sends, no subscriber of the answers), so nothing
// runs beside them, and no hand-over per input slows the run.
// Nothing may crash, throw out of the thread, read freed memory or grow
// without bound. Run with -write_seeds=DIR to write the seed corpus (real
// JDB packets and the records around them) and exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JdbKeyDatums.h"
#include "JdbStoreTasks.h"
#include "JdbTaskLoad.h"
#include "JdbTaskSave.h"
#include "JprFuzzInput.h"
#include "JprManualClock.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "JtvVal_HOST_ID.h"
#include "PifTestKit.h"

using namespace jelvan;
using namespace piftest;

namespace {

constexpr std::size_t kMaxTasks = 256;    // requests beyond this many running are skipped
constexpr std::size_t kMaxLookups = 256;  // creator lookups waiting for an answer
constexpr std::int64_t kT0 = std::int64_t(1700000000) * 1000000;

std::string bytesOf(const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); }
std::string hitBytes(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), JipHIT::kBytes); }

struct World {
    std::unique_ptr<RouterRig> rig;
    JipHIT::ConstPtr me, root, replica, stranger;
    std::string strangerHostId;   // the creator, known only as bytes
    JipMyHostID::ConstPtr other;  // a wrong answer to a lookup
    std::vector<JtvVal_DHT_DATUM::Ptr> datums;
    std::vector<std::string> keys;
    // The tasks' timers, made without a thread: fired on the PIF thread.
    testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create(kT0, kT0);
    std::deque<JdbStoreServices::HostIdCallback> lookups;
    std::int64_t nowUs = kT0;
    std::uint32_t nextTag = 0;
    std::int32_t nextJoid = 2;
    JioBytesPtr rxBuffer = std::make_shared<Bytes>(3000);

    World() {
        JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(0));  // refusals are expected
        if (testsupport::initTestConfig() != 0) std::abort();
        rig = std::make_unique<RouterRig>();
        me = JprConfig::getMyHIT();
        root = peerHIT(40);
        replica = peerHIT(41);
        stranger = peerHIT(77);
        auto creator = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "creator.fuzz.test");
        other = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "other.fuzz.test");
        if (!creator || !other) std::abort();
        strangerHostId = bytesOf(*JtvVal_HOST_ID::create(*creator));
        const auto own = JprConfig::getMyHostID();
        keys = {"k", "%TP$news", *JipHostID::getKeyStrQ_4PubKeyDtm(*creator->refHITPtr())};
        datums = {JtvVal_DHT_DATUM::create(*own, "k", "a", "", 1, 0, kT0),
                  JtvVal_DHT_DATUM::create(*own, "k", "b", "", 2, 600, kT0),
                  JtvVal_DHT_DATUM::create(*creator, "%TP$news", "v", "", 3, 0, kT0),
                  JtvVal_DHT_DATUM::create(*creator, "%TP$news", "gone", "", 4, 60, kT0 - 61000000),
                  JdbKeyDatums::createPubKeyDatum(*creator, kT0),
                  JtvVal_DHT_DATUM::create(kT0, 0, 5, *peerHIT(44), "k", "x", "", ALG_RSA, std::string(64, 's'))};
        for (const auto& d : datums) {
            if (!d) std::abort();
        }
        // The creator lives on only as bytes: the index forgets it.
        creator.reset();

        JdbStoreServices s;
        s.send = [](const JipPacket::ConstPtr&) { return 0; };
        s.makeTimer = [this](JasClock::Callback call) { return clock->makeTimer(nullptr, std::move(call)); };
        s.nowUs = [this] { return nowUs; };
        s.randomTag = [this] {
            const std::uint32_t t = nextTag++ % 64;  // tags come round again
            return std::string(reinterpret_cast<const char*>(&t), 4);
        };
        s.isKeyHolder = [this](JdbTaskMgr&, const JipHIT&, const JipHIT& sender) { return sender == *root; };
        s.queryHostID = [this](JdbTaskMgr&, const JipHIT::ConstPtr&, JdbStoreServices::HostIdCallback cb) {
            if (lookups.size() >= kMaxLookups) return cb(JipHostID::ConstPtr());
            lookups.push_back(std::move(cb));
        };
        JdbStoreTasks::completeServices(s);
        auto kinds = std::make_shared<JdbStoreTasks>(s);
        onThread(rig->thread, [&] {
            rig->router->refTaskMgr()->setTaskKinds(kinds);
            return 0;
        });
    }

    JdbTaskMgr& mgr() { return *rig->router->refTaskMgr(); }

    // The n-th running task whose id has that many bytes, or none.
    JdbTask::Ptr taskAt(std::uint8_t n, std::size_t idBytes) {
        std::vector<JdbTask::Ptr> match;
        for (const auto& kv : mgr().refTasks()) {
            if (kv.first.size() == idBytes) match.push_back(kv.second);
        }
        return match.empty() ? JdbTask::Ptr() : match[n % match.size()];
    }

    // A received packet: parsed from the receive buffer like the wire's, and
    // the buffer scribbled over once the packet was handled.
    void inbound(int type, const JipHIT::ConstPtr& from, const std::vector<JtvValueBase::Ptr>& params,
                 const std::string& raw = std::string()) {
        auto p = JipPacket::createBlank(static_cast<JipPacket::PacketType>(type), from, me);
        for (const auto& v : params) {
            if (v) p->appendParam(v);
        }
        Bytes b = p->toBytes();
        if (!raw.empty()) {
            b.insert(b.end(), raw.begin(), raw.end());
            b.resize((b.size() + 7) & ~std::size_t(7), 0);
            b[1] = static_cast<std::uint8_t>(std::min<std::size_t>(b.size() / 8 - 1, 255));
        }
        if (b.size() > rxBuffer->size()) return;
        std::memcpy(rxBuffer->data(), b.data(), b.size());
        {
            const auto in = JipPacket::parseIntBuf(rxBuffer, JioAddr::Ptr(), rxBuffer->data(), b.size());
            if (in) {
                const int t = in->getPktType();
                if (t == 73 || t == 74) mgr().handleInbHewPkt(in, JprConfig::getMyHostID());
                else mgr().handleInbJdbPkt(in, JprConfig::getMyHostID());
            }
        }
        std::memset(rxBuffer->data(), 0xEE, rxBuffer->size());
    }

    // Each armed timer once; those armed by the calls wait for the next round.
    void fireAll() {
        for (const auto& t : clock->timers()) clock->fire(t);
    }

    void request(const std::uint8_t* b, std::size_t n) {
        if (n < 2 || mgr().refTasks().size() >= kMaxTasks) return;
        const std::string& key = keys[b[1] % keys.size()];
        JdbTask::Ptr task;
        std::shared_ptr<const JabDhtReq> req;
        switch (b[0] % 4) {
            case 0: {
                auto r = JabDhtLoadReq::create(nextJoid++, JabDhtReq::HitPtr(), key);
                task = mgr().create_task(std::shared_ptr<const JabDhtLoadReq>(r));
                req = r;
                break;
            }
            case 1: {
                auto r = JabDhtDtmLoadReq::create(nextJoid++, JabDhtReq::HitPtr(), key);
                task = mgr().create_task(std::shared_ptr<const JabDhtDtmLoadReq>(r));
                req = r;
                break;
            }
            case 2: {
                const std::string value(reinterpret_cast<const char*>(b + 2), n - 2);
                auto r = JabDhtSaveReq::create(nextJoid++, me, key, value, static_cast<std::int8_t>(b[1]), "", 600, "");
                task = mgr().create_task(std::shared_ptr<const JabDhtSaveReq>(r));
                req = r;
                break;
            }
            default: {
                const auto& d = datums[b[1] % datums.size()];
                const std::string hostId = b[1] & 0x80 ? strangerHostId : bytesOf(*JtvVal_HOST_ID::create(*JprConfig::getMyHostID()));
                auto r = JabDhtDtmSaveReq::create(nextJoid++, d->getKey(), bytesOf(*d) + hostId);
                task = mgr().create_task(std::shared_ptr<const JabDhtDtmSaveReq>(r));
                req = r;
                break;
            }
        }
        if (task) mgr().insertTask(task, static_cast<int>(req->getHdmType()), req->getJOID());
    }

    void record(std::uint8_t op, const std::uint8_t* b, std::size_t n) {
        auto byte = [&](std::size_t i) { return i < n ? b[i] : std::uint8_t(0); };
        switch (op % 10) {
            case 0: {
                static const int kTypes[] = {70, 71, 73, 74};
                const JipHIT::ConstPtr from = byte(1) % 3 == 0 ? root : byte(1) % 3 == 1 ? replica : stranger;
                inbound(kTypes[byte(0) % 4], from, {}, n > 2 ? std::string(reinterpret_cast<const char*>(b + 2), n - 2) : "");
                break;
            }
            case 1: {
                const auto task = taskAt(byte(0), 20);
                if (!task) break;
                const int status = byte(1) << 8 | byte(2);
                inbound(byte(3) & 1 ? 71 : 70, byte(4) & 1 ? stranger : root,
                        {JtvVal_DHT_DATUM_ACK::create(status, *task->refTaskIdStrPtr())});
                break;
            }
            case 2: {
                const auto task = taskAt(byte(0), 4);
                if (!task) break;
                std::vector<std::string> entries;
                for (std::size_t i = 1; i < n && entries.size() < 8; ++i) {
                    const auto& d = datums[b[i] % datums.size()];
                    if (b[i] & 0x80) entries.push_back(JtvVal_DHT_GET_RESPONSE::fingerprintEntry(*d->getFingerprintPtr()));
                    else if (b[i] & 0x40) entries.push_back(std::string(reinterpret_cast<const char*>(b + i), n - i));
                    else entries.push_back(JtvVal_DHT_GET_RESPONSE::datumEntry(*d));
                }
                inbound(71, root, {JtvVal_DHT_GET_RESPONSE::create(*task->refTaskIdStrPtr(), entries)});
                break;
            }
            case 3: {
                const auto task = taskAt(byte(0), 4);
                if (!task) break;
                std::vector<std::string> fps, hits;
                for (std::size_t i = 1; i < n && fps.size() < 8; ++i) {
                    if (b[i] & 0x80) hits.push_back(hitBytes(*replica));
                    else fps.push_back(*datums[b[i] % datums.size()]->getFingerprintPtr());
                }
                inbound(71, byte(0) & 0x80 ? replica : root,
                        {JtvVal_DHT_GET_MANIFEST::create(*task->refTaskIdStrPtr(), hits, fps)});
                break;
            }
            case 4: {
                std::string d = bytesOf(*datums[byte(1) % datums.size()]);
                if (n > 3) d[b[2] % d.size()] = static_cast<char>(b[3]);
                inbound(byte(0) & 1 ? 74 : 73, byte(0) & 2 ? stranger : root, {}, d);
                break;
            }
            case 5:
                request(b, n);
                break;
            case 6:
                fireAll();
                break;
            case 7:
                nowUs += static_cast<std::int64_t>(byte(0)) * 1000000;
                break;
            case 8: {
                if (lookups.empty()) break;
                auto cb = std::move(lookups.front());
                lookups.pop_front();
                if (byte(0) % 3 == 0) cb(JipHostID::ConstPtr());
                else if (byte(0) % 3 == 1) cb(JtvVal_HOST_ID::create(strangerHostId)->refParse());
                else cb(other);
                break;
            }
            default: {
                // Four zero bytes and a HIP packet of a JDB type: the router
                // must refuse it before anything else sees it.
                static const std::uint8_t kTypes[] = {70, 71, 73, 74};
                auto buf = std::make_shared<Bytes>(4, 0);
                buf->insert(buf->end(), b, b + n);
                if (buf->size() > 6) (*buf)[6] = kTypes[(*buf)[6] % 4];
                // To this run's identity, whichever run wrote the record.
                if (buf->size() >= 4 + 40) std::memcpy(buf->data() + 4 + 24, me->data(), JipHIT::kBytes);
                rig->router->handleInbMsg(buf, buf->size(), udpAddr("127.0.0.9", 5004));
                break;
            }
        }
    }
};

World* world = nullptr;

// ---- the seed corpus -------------------------------------------------------------------

void putRecord(std::string& out, std::uint8_t op, const std::string& bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 0xFFFF);
    out += static_cast<char>(op);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
    out += bytes.substr(0, n);
}

// Parameters of real packets, as record 0 carries them (after type and sender).
std::string params(const std::vector<JtvValueBase::Ptr>& values) {
    std::string s;
    for (const auto& v : values) s += bytesOf(*v);
    return s;
}

void writeSeeds(const std::string& dir) {
    World& w = *world;
    const auto& d = w.datums;
    const std::string own = bytesOf(*JtvVal_HOST_ID::create(*JprConfig::getMyHostID()));
    auto kept = [](const JtvVal_DHT_DATUM::Ptr& x) { return JtvValueBase::Ptr(x); };
    auto bare = [&](int type) {
        auto p = JipPacket::createBlank(static_cast<JipPacket::PacketType>(type), w.stranger, w.me);
        p->appendParam(JtvVal_DHT_DATUM::create4IN2OUT(*d[5]));
        const Bytes b = p->toBytes();
        return std::string(b.begin(), b.end());
    };
    using Records = std::vector<std::pair<std::uint8_t, std::string>>;
    const std::string fire;
    const struct {
        const char* name;
        Records records;
    } seeds[] = {
        // A save acknowledged with "held", then "again", then stored.
        {"save_acks",
         {{5, std::string("\x02\x00value", 7)}, {1, std::string("\x00\x00\x0a", 3)},
          {1, std::string("\x00\x00\x0b", 3)}, {6, fire}, {1, std::string("\x00\x00\x01", 3)}}},
        // A load: manifest, responses, a re-send, the answer.
        {"load",
         {{5, std::string("\x00\x00", 2)}, {3, std::string("\x00\x00\x01\x05", 4)}, {2, std::string("\x00\x00", 2)},
          {6, fire}, {2, std::string("\x00\x01\x85", 3)}}},
        // A datum load of the creator's datums: lookups answered, one wrongly.
        {"dtm_load",
         {{5, std::string("\x01\x01", 2)}, {2, std::string("\x00\x02\x03", 3)}, {3, std::string("\x00\x02\x03", 3)},
          {8, "\x01"}, {8, "\x02"}}},
        // Pushes of an unknown creator pending while more arrive, then
        // answered or run out.
        {"pushes",
         {{4, std::string("\x00\x02", 2)}, {4, std::string("\x01\x02", 2)}, {4, std::string("\x00\x05\x09\xee", 4)},
          {8, "\x01"}, {6, fire}, {6, fire}, {6, fire}, {6, fire}, {6, fire}, {7, "\x20"},
          {8, std::string("\x00", 1)}}},
        // Whole packets as they come: every JDB type with real parameters.
        {"packets",
         {{0, std::string("\x00\x00", 2) + params({JtvVal_HOST_ID::create(own), kept(d[0])})},
          {0, std::string("\x01\x00", 2) +
                  params({JtvVal_DHT_GET_MANIFEST::create(std::string(4, '\0'), {}, {*d[0]->getFingerprintPtr()})})},
          {0, std::string("\x02\x02", 2) + params({kept(d[2])})},
          {0, std::string("\x03\x00", 2) + params({kept(d[5])})}}},
        // The audit's datagrams bare from the wire.
        {"bare", {{9, bare(70)}, {9, bare(73)}, {9, bare(74)}}},
    };
    for (const auto& seed : seeds) {
        std::string bytes;
        for (const auto& [op, record] : seed.records) putRecord(bytes, op, record);
        std::ofstream f(dir + "/" + seed.name, std::ios::binary);
        f << bytes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    world = new World();
    jprFuzzSeedsOption(*argc, *argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = *world;
    try {
        jprFuzzRecords(data, size, [&w](std::uint8_t op, const std::uint8_t* p, std::size_t n) { w.record(op, p, n); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception out of a store task: %s\n", e.what());
        std::abort();
    }
    return 0;
}
