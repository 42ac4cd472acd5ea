// dht_stack: one daemon's DHT side as a program: the network's domain
// configuration (its own generated client identity, the operator node as
// seed), the packet interface with the store tasks plugged in, and the DHT
// command facade on the in-process "App.Msg.Bus". The operator node's
// network tests and bench start it in network namespaces and drive it on
// standard input; it answers one line per command, tagged with the
// command's tag:
//
//   out  HIT <hex>  PORT <udp>  ADDMYHI <status>  READY  PIFSTATE <old> <new>
//        NOTIFY <key> <value> <putter>        (a pushed datum of a subscription)
//        PUSHACK <type> <status> <sender>     (an acknowledgement of our forged push)
//   in   seed <hit> <ip> <port> [<tcp port>]  link the host as a seed
//        clock <tag>                          the network clock -> CLOCK <tag> <us>
//        cert <file>                          carry this "mycert" (and check peers' certificates)
//        put <tag> <key> <value> <nonce> <ttl>              -> PUT <tag> <status>
//        get <tag> <key> [<putter>]                         -> GET <tag> <n> <values,> <nonces,> | GET <tag> none
//        remove <tag> <key> <value> <nonce> <ttl>           -> REMOVE <tag> <status>
//        savekeys <tag>                       my public-key datum -> SAVEKEYS <tag> <status>
//        forge <tag> sig|putter|claim|token <key> [<value> <nonce>] -> FORGE <tag> <status>
//        forgepush <tag> <hit> sig|claim      a forged JDB_EVENT straight to a linked host
//        sub <tag> <publisher> <topic> <ttl>                -> SUB <tag> <status>
//        pub <tag> <topic> <value> <nonce> <ttl>            -> PUB <tag> <status>
//        acladd|acldel <tag> <topic> <subscriber>           -> ACLADD|ACLDEL <tag> <status>
//        acllist <tag> <publisher> <topic>                  -> ACLLIST <tag> <allowed> <denied> | ACLLIST <tag> none
//        bench put|get <n> <in flight> <size> [<key>|<prefix>*] -> BENCH <kind> <n> <in flight> <us> <failed> <p50 us> <p99 us>
//                                             (puts: no key, a key each shared by every stack; <prefix>*, a key each
//                                             of this stack's own; <key>, nonces 1..n under it)
//        latency <n> [<key>]                  gets one by one -> LATENCY <n> <p50 us> <p99 us> <failed>
//        certstate <tag>                      -> CERTSTATE <tag> <end us, network time> <signer HIT or ->
//        hiquery <tag> <hit> [<wait s>]       identity by HIT -> HIQUERY <tag> <status> <domain or ->
//        myhi <tag> <name> <password>         own identities of a name -> MYHI <tag> <n> | MYHI <tag> none
//        savemykeys <tag> <password>          both key datums -> SAVEMYKEYS <tag> <result>
//        quit
//   and the overlay commands of OverlayStackCmds.h (open, close, data, frame,
//   meta, ping, i1, node: untagged, answered with NODE, PONG, FRAME ...);
//   received DATA sacks show as DATA lines and, with their bytes, as FRAMEIN
//   lines (the first 100 of each).
//
// Options: --domain FILE (the network's midcfg.xml), --port N (UDP),
// --log FILE, --level N, --cert-check on|off (default off: most tests run
// without certificates; "cert" turns it on), --jcert on: the daemon's own
// certificate service (JfsCERT, started first, as the network object does),
// and the domain's configuration decides on the certificate check; --join
// on: the join facade links the domain's seeds (and again when the overlay
// is lost), as in the daemon; --timers-divided-by N: the association's
// schedules (heartbeats among them) N times faster, same shape;
// --store-timers-divided-by N: the store tasks' retries the same (a task
// then gives up after 31/N s), and the DHT commands' own bound (40/N s).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JctCertService.h"
#include "JctUtils.h"
#include "JdbKeyDatums.h"
#include "JdbStoreConstants.h"
#include "JdbStorePlug.h"
#include "JdbUtils.h"
#include "JdcUtils.h"
#include "JfsDhtCmd.h"
#include "JipHiQuery.h"
#include "JipMyKeyDatums.h"
#include "JfsPIF.h"
#include "JioEndpoint.h"
#include "JioMeta.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprHex.h"
#include "JprLog.h"
#include "JskStackBuilder.h"
#include "JpiRouter.h"
#include "JtvTypes.h"
#include "OverlayStackCmds.h"
#include "XMLNode.h"

using namespace jelvan;

namespace {

std::mutex gOut;

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(gOut);
    std::cout << line << std::endl;
}

std::string hex(const JipHIT::ConstPtr& h) { return overlaycmd::hexOf(h); }

JipHIT::ConstPtr hitArg(const std::string& text) {
    try {
        return text.size() == 32 ? JipHIT::create(text) : JipHIT::ConstPtr();
    } catch (const std::exception&) {
        return JipHIT::ConstPtr();
    }
}

std::string bytesOf(const JtvValueBase& v) { return JdcUtils::tlvBytes(v); }

// Two hex digits a byte; empty for anything else.
std::string unhex(const std::string& text) {
    std::string out;
    if (text.size() % 2) return out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = jelvan::hexValue(text[i]), lo = jelvan::hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::string();
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

// The check of peers' host certificates in this program: the certificate
// datum of the peer, signed by the network identity our own certificate
// names (JctUtils), as the certificate service checks it.
class CertCheck : public JscCertIf {
public:
    std::int64_t examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& peerHIT,
                                   const JipHostID::ConstPtr& signer) override {
        if (!signer) return -3;
        std::uint64_t expiry = 0;
        if (!datum || !JctUtils::checkJCertDtm(datum, peerHIT, signer, expiry)) return -2;
        say("PEERCERT " + hex(peerHIT) + " " + std::to_string(expiry));
        return static_cast<std::int64_t>(expiry);
    }
    bool fetchJCertDatums(const JipHIT::ConstPtr&, const JipHIT::ConstPtr&, FetchDone) override { return false; }
};

CertCheck gCertCheck;

struct Args {
    std::string domain = "midcfg.xml";
    std::uint16_t port = 10600;
    std::string log;
    int level = JLL_INFO;
    bool certCheck = false;
    bool jcert = false;
    bool join = false;
    std::uint32_t timersDivisor = 1;
    std::uint32_t storeTimersDivisor = 1;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--domain") a.domain = v;
        if (k == "--port") a.port = static_cast<std::uint16_t>(std::stoi(v));
        if (k == "--log") a.log = v;
        if (k == "--level") a.level = std::stoi(v);
        if (k == "--cert-check") a.certCheck = v == "on";
        if (k == "--jcert") a.jcert = v == "on";
        if (k == "--join") a.join = v == "on";
        if (k == "--timers-divided-by") a.timersDivisor = static_cast<std::uint32_t>(std::stoul(v));
        if (k == "--store-timers-divided-by") a.storeTimersDivisor = static_cast<std::uint32_t>(std::stoul(v));
    }
    return a;
}

std::shared_ptr<JpsThread> gCallbacks;
JipMyHostID::ConstPtr gMe;
bool gJcert = false;

std::shared_ptr<JdbStatusCB> statusTo(const std::string& word, const std::string& tag) {
    return JdbStatusCB::create(gCallbacks, [word, tag](int s) { say(word + " " + tag + " " + std::to_string(s)); });
}

std::string joined(const std::vector<std::string>& parts) {
    if (parts.empty()) return "-";
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// A datum as a forger would make it: my datum with a bad signature,
// mallory's datum (sent with my HOST_ID), mallory's signature over a datum
// that names me as putter, or my removal whose token was tampered with.
JtvVal_DHT_DATUM::Ptr forged(const std::string& kind, const std::string& key, const std::string& value,
                             std::int32_t nonce, std::int64_t now) {
    static const JipMyHostID::ConstPtr mallory = JipMyHostID::createRandom(128, ALG_RSA, 1, "", "mallory.lab");
    if (kind == "sig") {
        const auto good = JtvVal_DHT_DATUM::create(*gMe, key, value, "", nonce, 600, now);
        std::string sig = good->getSignature();
        sig[sig.size() / 2] ^= 0x01;
        return JtvVal_DHT_DATUM::create(good->getCreationTime(), 600, nonce, *gMe->refHITPtr(), key, value, "",
                                        gMe->getAlgorithm(), sig);
    }
    if (kind == "putter") return JtvVal_DHT_DATUM::create(*mallory, key, value, "", nonce, 600, now);
    if (kind == "claim") {
        // Mallory's signature over a datum that names me as its putter.
        auto d = JtvVal_DHT_DATUM::create(*mallory, key, value, "", nonce, 600, now);
        std::memcpy(d->buf() + JtvVal_DHT_DATUM::kPutterOffset, gMe->refHITPtr()->data(), JipHIT::kBytes);
        return d;
    }
    if (kind == "token") {
        std::string token = *JdbUtils::createRemLicStr(*gMe, static_cast<std::uint32_t>(nonce), value, key);
        token[token.size() - 3] ^= 0x01;
        return JtvVal_DHT_DATUM::create(*gMe, key, token, "", -1, 600, now);
    }
    return {};
}

// ---- the benchmark commands ----

class Window {
public:
    explicit Window(int max) : mMax(max) {}
    void acquire() {
        std::unique_lock<std::mutex> g(mLock);
        mCv.wait(g, [&] { return mInFlight < mMax; });
        ++mInFlight;
    }
    // tookUs: the command's time from its post to its answer, kept for the percentiles.
    void release(bool failed, double tookUs = -1) {
        std::lock_guard<std::mutex> g(mLock);
        --mInFlight;
        ++mDone;
        if (failed) ++mFailed;
        if (tookUs >= 0) mTookUs.push_back(tookUs);
        mCv.notify_all();
    }
    std::vector<double> tookUs() {
        std::lock_guard<std::mutex> g(mLock);
        return mTookUs;
    }
    void waitAll(int n) {
        std::unique_lock<std::mutex> g(mLock);
        mCv.wait(g, [&] { return mDone >= n; });
    }
    int failed() {
        std::lock_guard<std::mutex> g(mLock);
        return mFailed;
    }

private:
    std::mutex mLock;
    std::condition_variable mCv;
    int mMax, mInFlight = 0, mDone = 0, mFailed = 0;
    std::vector<double> mTookUs;
};

// "<p50 us> <p99 us>" of the commands' times.
std::string percentilesUs(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const double p50 = us.empty() ? 0 : us[us.size() / 2];
    const double p99 = us.empty() ? 0 : us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return std::to_string(static_cast<long long>(p50)) + " " + std::to_string(static_cast<long long>(p99));
}

double usSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void bench(const std::string& kind, int n, int inFlight, int size, const std::string& key) {
    const auto w = std::make_shared<Window>(std::max(1, inFlight));
    const std::string value(static_cast<std::size_t>(std::max(1, size)), 'b');
    static std::atomic<int> round{0};
    const int r = ++round;
    // Puts: a key each (under the given prefix, else the one every stack
    // uses), or all under the given key with nonces 1..n.
    const bool each = key.empty() || key.back() == '*';
    const std::string prefix = !each ? std::string() : key.empty() ? "bench-" : key.substr(0, key.size() - 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        w->acquire();
        // A callback per command, so that each answer knows when its command left.
        const auto sent = std::chrono::steady_clock::now();
        int posted = 0;
        if (kind == "put") {
            posted = JfsDhtCmd::post2Put(
                gMe->refHITPtr(), each ? prefix + std::to_string(r) + "-" + std::to_string(i) : key, value, "",
                each ? 1 : i + 1, 3600,
                JdbStatusCB::create(gCallbacks, [w, sent](int s) { w->release(s != 1, usSince(sent)); }));
        } else {
            posted = JfsDhtCmd::get(JipHIT::srefKeyZeroPtr(), key.empty() ? "bench-get" : key,
                                    JdbGetCB::create(gCallbacks, [w, sent](const GDatumQs_info::ConstPtr& got) {
                                        w->release(!got || !got->mqGDatumQs || got->mqGDatumQs->empty(),
                                                   usSince(sent));
                                    }));
        }
        if (posted != 0) w->release(true);
    }
    w->waitAll(n);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    say("BENCH " + kind + " " + std::to_string(n) + " " + std::to_string(inFlight) + " " + std::to_string(us.count()) +
        " " + std::to_string(w->failed()) + " " + percentilesUs(w->tookUs()));
}

void latency(int n, const std::string& key) {
    std::vector<double> us;
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        const auto w = std::make_shared<Window>(1);
        const auto cb = JdbGetCB::create(gCallbacks, [w](const GDatumQs_info::ConstPtr& r) {
            w->release(!r || !r->mqGDatumQs || r->mqGDatumQs->empty());
        });
        w->acquire();
        const auto t0 = std::chrono::steady_clock::now();
        if (JfsDhtCmd::get(JipHIT::srefKeyZeroPtr(), key, cb) != 0) w->release(true);
        w->waitAll(1);
        us.push_back(usSince(t0));
        failed += w->failed();
    }
    say("LATENCY " + std::to_string(n) + " " + percentilesUs(us) + " " + std::to_string(failed));
}

// ---- commands ----

void loadCert(const std::string& file) {
    std::string err;
    const XMLNode top = XMLNode::openFile(file, "mycert", err);
    const char* text = top.isEmpty() ? nullptr : top.getText();
    JtvVal_DHT_DATUM::Ptr datum;
    JtvVal_HOST_ID::Ptr signerTlv;
    std::uint64_t expiry = 0;
    if (!text || JdcUtils::readDatumFromStr(unhex(text), datum, signerTlv) < 0 || !datum || !signerTlv ||
        !signerTlv->refParse() || !JctUtils::checkJCertDtm(datum, gMe->refHITPtr(), signerTlv->refParse(), expiry)) {
        say("CERT bad " + file + " " + err);
        return;
    }
    gMe->setMyJCert(signerTlv->refParse(), datum, expiry);
    JprConfig::setJCertCheck(true);
    // With the certificate service of its own the stack keeps it.
    if (gJcert) return say("CERT ok " + std::to_string(expiry));
    JfsPIF::pipe2run<int>(
        [](const JfsPIF::Ptr& p) {
            p->refRouter()->refHost()->setCertService(&gCertCheck);
            return 0;
        },
        -1, 5);
    say("CERT ok " + std::to_string(expiry));
}

// ---- the commands: one handler each, found by name in kCommands ----

// What every handler may use besides its own arguments.
struct Ctx {
    JipHIT::ConstPtr me;  // the own HIT
    std::int64_t now;     // the network clock when the line came
};
using Handler = void (*)(std::istream& is, const Ctx& c);

void cmdSeed(std::istream& is, const Ctx& c) {
    std::string hit, ip;
    int port = 0, tcpPort = 0;
    is >> hit >> ip >> port >> tcpPort;
    const auto v4 = boost::asio::ip::make_address_v4(ip);
    JfsPIF::AddrList addrs{JioUdpEndpoint::create(static_cast<std::uint16_t>(port), v4)};
    if (tcpPort > 0) addrs.push_back(JioTcpEndpoint::create(static_cast<std::uint16_t>(tcpPort), v4));
    JfsPIF::post2linkSeed(hitArg(hit), c.me, addrs);
}

void cmdCert(std::istream& is, const Ctx&) {
    std::string file;
    is >> file;
    loadCert(file);
}

void cmdBench(std::istream& is, const Ctx&) {
    std::string kind, key;
    int n = 0, inFlight = 1, size = 200;
    is >> kind >> n >> inFlight >> size >> key;
    std::thread([kind, n, inFlight, size, key] { bench(kind, n, inFlight, size, key); }).detach();
}

void cmdLatency(std::istream& is, const Ctx&) {
    int n = 0;
    std::string key = "bench-get";
    is >> n >> key;
    std::thread([n, key] { latency(n, key); }).detach();
}

void cmdCertState(std::istream& is, const Ctx&) {
    std::string tag;
    is >> tag;
    const JipHostID::ConstPtr net = gMe->peekNetHIPtr();
    say("CERTSTATE " + tag + " " + std::to_string(gMe->getJCertExpTimeInUS2Epoch()) + " " +
        (net ? hex(net->refHITPtr()) : std::string("-")));
}

// The blocking look-ups run on a thread of their own, as a caller of the daemon would.
void cmdHiQuery(std::istream& is, const Ctx&) {
    std::string tag, hit;
    int waitSec = kHiQueryWaitSec;
    is >> tag >> hit >> waitSec;
    std::thread([tag, hit, waitSec] {
        JipHostID::ConstPtr out;
        const int st = JipHiQuery::findOrQuery(hitArg(hit), out, waitSec);
        say("HIQUERY " + tag + " " + std::to_string(st) + " " + (out ? out->domainIdStr() : std::string("-")));
    }).detach();
}

void cmdMyHI(std::istream& is, const Ctx&) {
    std::string tag, name, password;
    is >> tag >> name >> password;
    std::thread([tag, name, password] {
        const JipMyHostID::QListPtr l = JipHiQuery::findMyOrQueryByName(name, password);
        say("MYHI " + tag + " " + (l ? std::to_string(l->size()) : std::string("none")));
    }).detach();
}

void cmdSaveMyKeys(std::istream& is, const Ctx&) {
    std::string tag, password;
    is >> tag >> password;
    std::thread([tag, password] {
        say("SAVEMYKEYS " + tag + " " + std::to_string(JipMyKeyDatums::saveKeyDatums(gMe, password, 30, false)));
    }).detach();
}

void cmdClock(std::istream& is, const Ctx& c) {
    std::string tag;
    is >> tag;
    say("CLOCK " + tag + " " + std::to_string(c.now));
}

void cmdPut(std::istream& is, const Ctx& c) {
    std::string tag, key, value;
    std::int32_t nonce = 0;
    std::uint32_t ttl = 0;
    is >> tag >> key >> value >> nonce >> ttl;
    JfsDhtCmd::post2Put(c.me, key, value, "", nonce, ttl, statusTo("PUT", tag));
}

void cmdGet(std::istream& is, const Ctx&) {
    std::string tag, key, putterText;
    is >> tag >> key >> putterText;
    const JipHIT::ConstPtr putter = putterText.empty() ? JipHIT::srefKeyZeroPtr() : hitArg(putterText);
    JfsDhtCmd::get(putter, key, JdbGetCB::create(gCallbacks, [tag](const GDatumQs_info::ConstPtr& r) {
                       if (!r || !r->mqGDatumQs) return say("GET " + tag + " none");
                       std::vector<std::string> values, nonces;
                       for (const auto& g : *r->mqGDatumQs) values.push_back(g->refValueStr());
                       if (r->mqPutNonces)
                           for (auto n : *r->mqPutNonces) nonces.push_back(std::to_string(n));
                       say("GET " + tag + " " + std::to_string(values.size()) + " " + joined(values) + " " +
                           joined(nonces));
                   }));
}

void cmdRemove(std::istream& is, const Ctx&) {
    std::string tag, key, value;
    std::int32_t nonce = 0;
    std::uint32_t ttl = 0;
    is >> tag >> key >> value >> nonce >> ttl;
    JfsDhtCmd::removeMyDatum(gMe, key, value, nonce, "", ttl, statusTo("REMOVE", tag));
}

void cmdSaveKeys(std::istream& is, const Ctx& c) {
    std::string tag;
    is >> tag;
    const auto d = JdbKeyDatums::createPubKeyDatum(*gMe, c.now);
    JfsDhtCmd::dtmSave(bytesOf(*d), bytesOf(*JtvVal_HOST_ID::create(*gMe)), statusTo("SAVEKEYS", tag));
}

void cmdForge(std::istream& is, const Ctx& c) {
    std::string tag, kind, key, value;
    std::int32_t nonce = 1;
    is >> tag >> kind >> key >> value >> nonce;
    const auto d = forged(kind, key, value.empty() ? "forged" : value, nonce, c.now);
    if (!d) return say("FORGE " + tag + " bad-kind");
    JfsDhtCmd::dtmSave(bytesOf(*d), bytesOf(*JtvVal_HOST_ID::create(*gMe)), statusTo("FORGE", tag));
}

void cmdForgePush(std::istream& is, const Ctx& c) {
    std::string tag, toText, kind;
    is >> tag >> toText >> kind;
    const JipHIT::ConstPtr to = hitArg(toText);
    const auto d = forged(kind, "%TP$forged", "pushed", 1, c.now);
    if (!to || !d) return say("FORGEPUSH " + tag + " bad");
    const auto p = JipPacket::createBlank(JipPacket::pktype_JDB_EVENT, c.me, to);
    p->appendParam(d);
    JfsPIF::post2router([p, tag](const JpiRouter::Ptr& r) {
        say("FORGEPUSH " + tag + " " + std::to_string(JdbStorePlug::routeStorePacket(*r, p)));
    });
}

void cmdSub(std::istream& is, const Ctx& c) {
    std::string tag, publisher, topic;
    std::int32_t ttl = 0;
    is >> tag >> publisher >> topic >> ttl;
    const auto notify = JdbNotifyCB::create(gCallbacks, [](const std::shared_ptr<const JdbGotum>& g) {
        if (g) say("NOTIFY " + g->refKeyStr() + " " + g->refValueStr() + " " + hex(g->refPutterHITPtr()));
    });
    JfsDhtCmd::post2Sub(c.me, hitArg(publisher), topic, ttl, c.me, notify, statusTo("SUB", tag));
}

void cmdPub(std::istream& is, const Ctx& c) {
    std::string tag, topic, value;
    std::uint32_t nonce = 0, ttl = 0;
    is >> tag >> topic >> value >> nonce >> ttl;
    JfsDhtCmd::post2Pub(c.me, topic, value, "", nonce, ttl, statusTo("PUB", tag));
}

void cmdAclAdd(std::istream& is, const Ctx& c) {
    std::string tag, topic, subscriber;
    is >> tag >> topic >> subscriber;
    JfsDhtCmd::post2ACLAddSubberAllowed(c.me, topic, hitArg(subscriber), statusTo("ACLADD", tag));
}

void cmdAclDel(std::istream& is, const Ctx&) {
    std::string tag, topic, subscriber;
    is >> tag >> topic >> subscriber;
    JfsDhtCmd::post2ACLDelSubberAllowed(gMe, topic, hitArg(subscriber), statusTo("ACLDEL", tag));
}

void cmdAclList(std::istream& is, const Ctx&) {
    std::string tag, publisher, topic;
    is >> tag >> publisher >> topic;
    const int r = JfsDhtCmd::post2ListACL(
        hitArg(publisher), topic,
        JdbAclListCB::create(gCallbacks, [tag](const JdbHitSetPtr& allowed, const JdbHitSetPtr& denied) {
            if (!allowed || !denied) return say("ACLLIST " + tag + " none");
            say("ACLLIST " + tag + " " + std::to_string(allowed->size()) + " " + std::to_string(denied->size()));
        }));
    if (r != 0) say("ACLLIST " + tag + " refused " + std::to_string(r));
}

// The commands of the usage text at the top (quit is main's own).
const std::map<std::string, Handler> kCommands = {
    {"seed", cmdSeed},         {"cert", cmdCert},         {"bench", cmdBench},
    {"latency", cmdLatency},   {"certstate", cmdCertState}, {"hiquery", cmdHiQuery},
    {"myhi", cmdMyHI},         {"savemykeys", cmdSaveMyKeys}, {"clock", cmdClock},
    {"put", cmdPut},           {"get", cmdGet},           {"remove", cmdRemove},
    {"savekeys", cmdSaveKeys}, {"forge", cmdForge},       {"forgepush", cmdForgePush},
    {"sub", cmdSub},           {"pub", cmdPub},           {"acladd", cmdAclAdd},
    {"acldel", cmdAclDel},     {"acllist", cmdAclList},
};

void command(const std::string& line) {
    std::istringstream is(line);
    std::string cmd;
    is >> cmd;
    {
        std::istringstream overlay(line);
        std::string word, peer;
        overlay >> word >> peer;
        if (overlaycmd::run(cmd, hitArg(peer), overlay, gMe, say)) return;
    }
    const auto it = kCommands.find(cmd);
    if (it != kCommands.end()) {
        it->second(is, Ctx{gMe->refHITPtr(), JprConfig::getUSecSinceEpoch()});
    } else if (!cmd.empty()) {
        say("ERR " + line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    if (!args.log.empty()) JprLog::instance().setSend2File(args.log);
    JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(args.level));
    JprCrypto::setupOpenSSL();
    if (JprConfig::initialize(args.domain, JipMyHostID::getBuiltinPassphrase()) != 0) {
        say("ERR configuration " + args.domain);
        return 1;
    }
    gJcert = args.jcert;
    // With its own certificate service the domain decides on the check.
    if (!gJcert) JprConfig::setJCertCheck(args.certCheck);
    gMe = JprConfig::getMyHostID();
    if (!gMe) {
        say("ERR no identity");
        return 1;
    }
    say("HIT " + hex(gMe->refHITPtr()));
    gCallbacks = JpsThread::create("stack callbacks");

    const auto bus = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    JfsPIF::Options o;
    o.udpPortMin = o.udpPortMax = args.port;
    o.assocTimers = JscTimers().dividedBy(args.timersDivisor);
    // As the daemon does: the associations ask jcert's service.
    o.certService = &JctCertService::create;
    // DATA sacks of peers reached through the overlay, by their hash.
    o.inbData = [](const std::shared_ptr<const JioData>& d) {
        static std::atomic<int> shown{0};
        if (d && ++shown <= 100) {
            say(overlaycmd::dataLine(*d));
            say(overlaycmd::frameLine(*d));
        }
    };
    // Only the acknowledgements of our own forged pushes are read here.
    o.jdbHook = [](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr&) {
        const int t = p->getPktType();
        if ((t != JipPacket::pktype_JDB_EVENT && t != JipPacket::pktype_JDB_WRITETHRU) ||
            p->getParam(JtvTypes::DHT_DATUM))
            return false;
        const auto ack = p->getParam(JtvTypes::DHT_DATUM_ACK);
        say("PUSHACK " + std::to_string(t) + " " + (ack ? std::to_string(ack->getStatus()) : "-") + " " +
            hex(p->refSndrHITPtr()));
        return true;
    };
    // The stack as the daemon's network object builds it: with --jcert the
    // certificate service first (its trackers load the identity's
    // certificate), the store tasks, and with --join the join facade over the
    // domain's seeds (it links them and links again when the overlay is
    // lost); the DHT command facade, with our identity, before join.
    JskStep dhtCmd;
    const std::uint32_t storeDivisor = std::max(1u, args.storeTimersDivisor);
    dhtCmd.start = [bus, storeDivisor] {
        const int r = JfsDhtCmd::startup(nullptr, bus);
        if (r == 0 && storeDivisor > 1) {
            JfsDhtCmd::post2run_4Dispatcher([storeDivisor](const JfsDhtCmd::DispatcherPtr& d) {
                d->setCommandDeadlineMs(kJdbCmdDeadlineMs / storeDivisor);
            });
        }
        if (r == 0) JfsDhtCmd::addMyHI(gMe, statusTo("ADDMYHI", "me"));
        return r;
    };
    dhtCmd.stop = [](bool wait) { JfsDhtCmd::shutdown(wait); };
    JskStackBuilder stack;
    stack.packetInterface(bus, o)
        .storeTasks(std::max(1u, kJdbRetryFirstMs / storeDivisor))
        .stateCallback(JpcAsFunc2<PifStateType, PifStateType>::create(
            gCallbacks,
            [](PifStateType a, PifStateType b) { say("PIFSTATE " + std::to_string(a) + " " + std::to_string(b)); }))
        .step(JskStackBuilder::kServices, dhtCmd)
        .stopsWaitOnFailure(true);
    if (gJcert) stack.certificates();
    if (args.join) stack.join();
    if (stack.start() != 0) {
        static const std::map<JskStackBuilder::Slot, std::string> kStepNames{
            {JskStackBuilder::kCertificates, "jcert"}, {JskStackBuilder::kPacketInterface, "pif"},
            {JskStackBuilder::kStoreTasks, "plug"},    {JskStackBuilder::kStateCallback, "pifstate"},
            {JskStackBuilder::kServices, "dhtcmd"},    {JskStackBuilder::kJoin, "join"}};
        say("ERR " + kStepNames.at(stack.failedSlot()) + " " + std::to_string(stack.failedResult()));
        return 1;
    }
    const std::uint16_t port = JfsPIF::pipe2run<std::uint16_t>(
        [](const JfsPIF::Ptr& p) {
            const auto& udp = p->refXportMgr()->refUdp();
            return udp ? udp->getBoundPort() : std::uint16_t(0);
        },
        0, 5);
    say("PORT " + std::to_string(port));
    say("READY");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        command(line);
    }
    if (std::cin.eof() && line != "quit") {
        // The test closed our input: keep serving until it ends us.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
    }
    overlaycmd::StairSender::instance().stop();
    stack.stop(true);
    gCallbacks->join();
    say("BYE");
    return 0;
}
