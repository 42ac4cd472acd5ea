#pragma once
// A stand-in for the buddy manager with exactly the members the presence and
// the CARIS logic call, recording each call as a line; and the test bench
// around it: a real session thread, the tests' manual clock, and a text form of
// the recorded DHT requests with HITs replaced by names.
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JcsAmigo.h"
#include "JdbTypes.h"
#include "JghTypes.h"
#include "JgpFakeDhtCmd.h"
#include "JgpMidDatum.h"
#include "JgpPalDatum.h"
#include "JgpPresence.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JprManualClock.h"
#include "JipTestKit.h"
#include "JpsThread.h"

namespace jelvan {

class JgpFakeMgr {
public:
    using DhtCmd = JgpFakeDhtCmd;
    using HitSet = JdbHitSet;
    using HitSetPtr = std::shared_ptr<HitSet>;

    JipMyHostID::ConstPtr identity;
    JipHIT::ConstPtr userHIT;
    std::string userName = "alice";
    JipHIT::ConstPtr machineHIT;
    std::string location = "home";
    JpsThread::Ptr thread;
    std::vector<std::uint32_t> vips{0x0A000002u};
    std::list<JcsApp::Ptr> apps;
    HitSet committed;
    bool committedNull = false;
    HitSet knownPals;

    const JipMyHostID::ConstPtr& refMyIdentity() const { return identity; }
    JipHIT::ConstPtr refMyUserHIT() const { return userHIT; }
    const std::string& refMyUserName() const { return userName; }
    const JipHIT::ConstPtr& refMyMachineHIT() const { return machineHIT; }
    const std::string& refLocationStr() const { return location; }
    const JpsThread::Ptr& getThread() const { return thread; }
    std::vector<std::uint32_t> getMyVIPs() const { return vips; }
    const std::list<JcsApp::Ptr>& refMyApps() const { return apps; }

    void setNextInviteId(std::uint32_t next) { log("setNextInviteId " + std::to_string(next)); }
    void reportPrezStatus(int status) { log("reportPrezStatus " + std::to_string(status)); }
    int handleInbPalOp(const prez_caris_op& op) { return log("handleInbPalOp " + opText(op)); }
    int addExistingPAL(const JipHIT::ConstPtr& h, const std::string& name, std::uint32_t id) {
        return log("addExistingPAL " + name_(h) + " " + name + " " + std::to_string(id));
    }
    int recvPriorUnpal(const JipHIT::ConstPtr& h) { return log("recvPriorUnpal " + name_(h)); }
    int doneGotMyPALs() { return log("doneGotMyPALs"); }
    int handlePrezError(int code, const prez_caris_op& op) {
        return log("handlePrezError " + std::to_string(code) + " " + opText(op));
    }
    int recvPalLogin8Buddy(const JipHIT::ConstPtr& m, const std::string& loc, const std::vector<std::uint32_t>& v,
                           const JipHIT::ConstPtr& u, const std::list<JipHIT::ConstPtr>& apps_) {
        return log("recvPalLogin8Buddy " + name_(m) + " " + loc + " " + vipText(v) + " " + name_(u) + " apps=" +
                   std::to_string(apps_.size()));
    }
    int recvPalLogout8Buddy(const JipHIT::ConstPtr& m, const std::string& loc, const std::vector<std::uint32_t>& v,
                            const JipHIT::ConstPtr& u) {
        return log("recvPalLogout8Buddy " + name_(m) + " " + loc + " " + vipText(v) + " " + name_(u));
    }
    int removeOfflineBuddyWithoutRecentInbMID() { return log("removeOfflineBuddyWithoutRecentInbMID"); }
    void donePrezLogin() { log("donePrezLogin"); }
    int handlePrezRenewError(const JipHIT::ConstPtr& h, std::uint32_t steps, int status) {
        return log("handlePrezRenewError " + name_(h) + " " + std::to_string(steps) + " " + std::to_string(status));
    }
    // The verdicts the test chose by claimed name (any other name holds);
    // each question is kept apart from the calls.
    JghInviterClaim judgeInviterClaim(const std::string& name, const JipHIT::ConstPtr& h) {
        std::lock_guard<std::mutex> g(mLock);
        claimsAsked.push_back(name + " " + name_(h));
        auto it = claims.find(name);
        return it == claims.end() ? JGH_CLAIM_HOLDS : it->second;
    }
    bool existsPAL(const JipHIT::ConstPtr& h) { return knownPals.count(h) != 0; }
    HitSetPtr getCommitedPalUidHITQs() { return committedNull ? HitSetPtr() : std::make_shared<HitSet>(committed); }

    // ---- for the test -------------------------------------------------------------
    std::map<std::string, std::string> names;  // HIT text -> symbol
    std::map<std::string, JghInviterClaim> claims;
    std::vector<std::string> claimsAsked;
    std::string name_(const JipHIT::ConstPtr& h) const {
        if (!h) return "NULL";
        const std::string t = jgpHitText(h);
        auto it = names.find(t);
        return it == names.end() ? t : it->second;
    }
    std::string opText(const prez_caris_op& op) const {
        return "op=" + std::to_string(op.op) + " flow=" + std::to_string(op.flow) + " " + name_(op.target) + " '" +
               op.name + "' " + std::to_string(op.inviteId);
    }
    static std::string vipText(const std::vector<std::uint32_t>& v) {
        std::string s;
        for (std::uint32_t x : v) s += (s.empty() ? "" : ";") + jgpDottedQuad(x);
        return s;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(mLock);
        return mCalls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> g(mLock);
        mCalls.clear();
    }

private:
    int log(const std::string& line) {
        std::lock_guard<std::mutex> g(mLock);
        mCalls.push_back(line);
        return 0;
    }
    std::mutex mLock;
    std::vector<std::string> mCalls;
};

class JgpBench : public ::testing::Test {
protected:
    using Presence = JgpPresence<JgpFakeMgr>;

    static const JipMyHostID::ConstPtr& myIdentity() {
        JprCrypto::setupOpenSSL();
        // A fixed test key: generating one per test process costs seconds.
        static const char* const kPem =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBALQuHaOwOzW8Bl8l\n"
        "ZCRb9AOJSjPEgzBfHdgXNts+fuXPvNjRl8pyAeFN23YdTHCCbHu9WUckrgyq+EZ3\n"
        "VImAompeDcxL+WPg61reCDnrk11AMMGJo5qN9SpeytFULD4dN3oDEZNdSIcjePJn\n"
        "ERB58JeiZ4lXNzX2O9W6avP5/rDnAgMBAAECgYAOA1wow+cG+dWhBr5wGXqz37SW\n"
        "rBzr4SnoCX4ptQWXh/2O+1YL16wPwsdju0mbonkfco2D+/VRZOakTFmVzBxVegJ0\n"
        "7OCBGAKx7qj2aKIrQ9KsmtBU+XmtRKJ1lCYRaWSotB4suam3s89f7zFreh9/H1d2\n"
        "GXJdUME5GE2k7aOCuQJBAOGseZlydhXdxBKO9xjeQYjeqT7CtjREb0f9q1IqNcGh\n"
        "jJKzvrTmpTxYoxfMYqP0d4XSLzMuBlu4yuNgiO9ZxJ0CQQDMZJdJ74zh0N5/yfhb\n"
        "2DiYosk2fXS1Xp/zm105udSNTjNQYQC2uYH+4QnRr7n2lSaMdO83DE/XqN6qTYIH\n"
        "3BpTAkEAzw4SW4m7coCQf36QlE6Hzm6M1jqMNhR8DY9e+vojbE8uzQMB/LSJ8n5Y\n"
        "1WL/NfL9Htkj2U9nIgzAijJuMT0puQJAbPJtZf6nVLLV9r28gZBWUp3qrP3gWNDQ\n"
        "Z7R3085HCu8VERIzpDJrpWVkq32EnXhRLOsjm28Xm/eqgJKB7hiXewJAc/hBnRH1\n"
        "0196OOmgxOr5p5+xoY3qyQKBFMasR8eWrUe1hMeFXu1K1a4J9W27qlo8yAe7Mx2K\n"
        "7NlKROqhhIZ3ag==\n"
        "-----END PRIVATE KEY-----\n";
        static const JipMyHostID::ConstPtr id =
            JipMyHostID::createFromPrivKeyStr("alice.buddies.test", kPem, true, "");
        return id;
    }

    void SetUp() override {
        JgpFakeDhtCmd::reset();
        mgr.identity = myIdentity();
        ASSERT_TRUE(mgr.identity);
        mgr.userHIT = mgr.identity->refHITPtr();
        mgr.machineHIT = hiptest::hit(0x30);
        mgr.thread = JpsThread::create("session");
        name(mgr.userHIT, "ME");
        name(mgr.machineHIT, "M");
        name(JipHIT::srefKeyZeroPtr(), "ZERO");
        clock->keepTimers();
        presence = Presence::create(mgr, clock);
        ASSERT_TRUE(presence);
    }

    // The presence's timers, oldest first; kept by the clock, so a test can
    // look at (and fire) one that the presence has dropped.
    std::vector<JasClockTimer::Ptr> timers() { return clock->timers(); }

    void TearDown() override {
        onSession([&] { presence.reset(); });
        mgr.thread->stop();
        mgr.thread->join();
        clock->forgetTimers();
    }

    void name(const JipHIT::ConstPtr& h, const std::string& symbol) { mgr.names[jgpHitText(h)] = symbol; }

    // Runs f on the session thread and waits for it (the code under test
    // runs there only).
    void onSession(const std::function<void()>& f) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> fut = done->get_future();
        ASSERT_EQ(0, mgr.thread->post([f, done] {
            f();
            done->set_value();
        }));
        ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(30))) << "session thread stuck";
    }
    // Lets every job queued on the session thread, and those they queue,
    // run: completions, get results and timer expiries are posted jobs.
    void settle() {
        for (int i = 0; i < 4; ++i) onSession([] {});
    }

    // One request as a line: kind, acting HIT, key, then what it carries.
    std::string text(const JgpDhtRequest& r) const {
        const std::string kind = r.kind[0] == '!' ? r.kind.substr(1) : r.kind;
        std::string s = r.kind + " " + mgr.name_(r.hit) + " " + symbolic(r.key);
        if (r.other) s += " other=" + mgr.name_(r.other);
        if (r.follower) s += " follower=" + mgr.name_(r.follower);
        if (kind == "remove") {
            s += " token";
        } else if (!r.value.empty()) {
            s += " value=" + symbolic(r.value);
        }
        if (kind == "put") s += r.annex.empty() ? " no-token" : " +token";
        if (kind != "put" && !r.annex.empty()) s += " annex=" + symbolic(r.annex);
        if (kind == "put" || kind == "pub" || kind == "removeMyDatum") s += " nonce=" + std::to_string(r.nonce);
        if (kind != "get" && kind != "listAcl" && kind != "aclAdd" && kind != "aclDel")
            s += " ttl=" + std::to_string(r.ttl);
        return s;
    }
    std::vector<std::string> texts(std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto all = JgpFakeDhtCmd::requests();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(text(all[i]));
        return out;
    }
    // The text with every named HIT replaced by its symbol.
    std::string symbolic(std::string s) const {
        for (const auto& [hitText, symbol] : mgr.names) {
            for (std::size_t p = s.find(hitText); p != std::string::npos; p = s.find(hitText, p + symbol.size()))
                s.replace(p, hitText.size(), symbol);
        }
        return s;
    }

    JgpDhtRequest request(std::size_t i) const {
        const auto all = JgpFakeDhtCmd::requests();
        EXPECT_LT(i, all.size());
        return i < all.size() ? all[i] : JgpDhtRequest();
    }
    void complete(std::size_t i, int status) {
        const JgpDhtRequest r = request(i);
        ASSERT_TRUE(r.statusCb) << "request " << i << " has no completion";
        r.statusCb->execute(status);
        settle();
    }
    void answerGet(std::size_t i, const std::shared_ptr<GDatumQs_info::GotumList>& datums,
                   const std::shared_ptr<GDatumQs_info::NonceSet>& nonces) {
        const JgpDhtRequest r = request(i);
        ASSERT_TRUE(r.getCb) << "request " << i << " is no get";
        r.getCb->execute(GDatumQs_info::create(datums, 0, nonces));
        settle();
    }
    void answerNoResult(std::size_t i) {
        const JgpDhtRequest r = request(i);
        ASSERT_TRUE(r.getCb);
        r.getCb->execute(GDatumQs_info::ConstPtr());
        settle();
    }

    static std::shared_ptr<const JdbGotum> gotum(std::int32_t nonce, const JipHIT::ConstPtr& putter,
                                                 const std::string& key, const std::string& value,
                                                 const std::string& annex) {
        return JdbGotum::create("", JdbGotum::kNoPNVKHash, 0, 0, nonce, putter, key, value, annex, 0, "");
    }

    std::string myPalKey() const { return JfsDhtCmd::topic2PutKeyStr(getTopicStr4PAL(mgr.userHIT)); }

    JgpFakeMgr mgr;
    Presence::Ptr presence;
    // Starts at 1 s of monotonic time.
    testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create(0, 1000000);
};

}  // namespace jelvan
