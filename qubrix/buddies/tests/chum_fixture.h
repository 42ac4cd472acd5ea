#pragma once
// A buddy manager with every hook recorded: the presence object it makes
// records the operations it is asked to start, the link hooks record their
// requests, the list and alert sinks keep what they get, and the account
// look-ups answer from tables the test fills. The manager's entry points
// run on the test's thread, as they run on the session thread in the
// daemon: the manager posts nothing itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "JghChumMgr.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JipTestKit.h"
#include "JpsThread.h"
#include "JprLogCapture.h"

namespace chumtest {

using namespace jelvan;

inline std::uint32_t ip(const char* text) { return boost::asio::ip::address_v4::from_string(text).to_uint(); }

// Identities are slow to make: one set per test program.
struct Ids {
    static const JipMyHostID::ConstPtr& get(const std::string& name) {
        static std::map<std::string, JipMyHostID::ConstPtr> ids;
        // The first call comes from the first SetUp, before any thread of the test.
        static const bool sCrypto = (JprCrypto::setupOpenSSL(), true);
        (void)sCrypto;
        auto& id = ids[name];
        if (!id) id = JipMyHostID::createRandom(64, ALG_RSA, 2, "", name + ".buddies.test");
        return id;
    }
};

class RecordingPresence : public JghPresenceLink {
public:
    void atLogin() override { ++logins; }
    void atLogout() override { ++logouts; }
    int initiateOp(const prez_caris_op& op) override {
        ops.push_back(op);
        if (throwOnOp) throw std::runtime_error("request refused at posting");
        return opResult;
    }

    // A read of my PAL datums is held until the test ends it (finishLook),
    // doing meanwhile what the datums read would.
    int lookForInvitation(const std::string& name, std::function<void()> done) override {
        if (lookResult != 0) return lookResult;
        looks.push_back({name, std::move(done)});
        return 0;
    }
    void finishLook(std::size_t i) {
        ASSERT_LT(i, looks.size());
        ASSERT_TRUE(looks[i].done) << "look " << i << " ended already";
        auto done = std::move(looks[i].done);
        looks[i].done = nullptr;
        done();
    }

    struct Look {
        std::string name;
        std::function<void()> done;
    };
    int logins = 0;
    int logouts = 0;
    std::vector<prez_caris_op> ops;
    std::vector<Look> looks;
    int opResult = 0;
    int lookResult = 0;
    bool throwOnOp = false;
};

struct LinkCall {
    std::string kind;  // "enable", "refresh" or "disable"
    JipHIT::ConstPtr peer;
    JghChumMgr::VIPs vips;
};

struct Alert {
    GSUCategoryType category;
    std::string text;
    std::string title;
};

class ChumMgrTest : public ::testing::Test {
protected:
    static constexpr const char* kDomain = "qubrix.test";

    void SetUp() override {
        me = Ids::get("alice");
        myMachine = hiptest::hit(0x10);
        subnet.network = ip("198.51.100.0");
        subnet.mask = ip("255.255.255.0");
        myVIPs = {ip("198.51.100.10")};
    }

    void TearDown() override { dropMgr(); }

    void dropMgr() {
        if (mgr) mgr->atLogout();
        mgr.reset();
        if (thread) thread->join();
        thread.reset();
    }
    // A fresh loaded manager for the next case of a table.
    void restart() {
        dropMgr();
        keys.clear();
        accounts.clear();
        makeLoaded();
    }

    JghChumMgr::Hooks hooks() {
        JghChumMgr::Hooks h;
        h.enableLink = [this](const JipHIT::ConstPtr& p, const JghChumMgr::VIPs& v, const JipHIT::ConstPtr& m) {
            EXPECT_TRUE(m && *m == *myMachine);
            links.push_back({"enable", p, v});
            return 0;
        };
        h.refreshLink = [this](const JipHIT::ConstPtr& p, const JghChumMgr::VIPs& v, const JipHIT::ConstPtr& m) {
            EXPECT_TRUE(m && *m == *myMachine);
            links.push_back({"refresh", p, v});
            return 0;
        };
        h.disableLink = [this](const JipHIT::ConstPtr& p, const JipHIT::ConstPtr& m) {
            EXPECT_TRUE(m && *m == *myMachine);
            links.push_back({"disable", p, {}});
            return 0;
        };
        h.prezStatus = [this](int s) {
            prezStatuses.push_back(s);
            return 0;
        };
        h.myVIPs = [this] { return myVIPs; };
        h.localApps = [this] { return localApps; };
        h.publishList = [this](std::shared_ptr<const JcsAmigoList> l) { lists.push_back(l); };
        h.alert = [this](GSUCategoryType c, const std::string& t, const std::string& title) {
            alerts.push_back({c, t, title});
        };
        h.findOrQuery = [this](const JipHIT::ConstPtr& hit, JipHostID::ConstPtr& out) {
            ++keyLookups;
            auto it = keys.find(to_string(*hit));
            if (it == keys.end()) return static_cast<int>(JipHostID::HIQ_TIMEOUT);
            out = it->second;
            return static_cast<int>(JipHostID::HIQ_OK);
        };
        h.hiQueryErrStr = [](int s) { return std::string("no key (") + std::to_string(s) + ")"; };
        h.findOrQueryByName = [this](const std::string& n) {
            ++nameLookups;
            lookedUpNames.push_back(n);
            auto it = accounts.find(n);
            return it == accounts.end() ? std::make_shared<JipHostID::QList>() : it->second;
        };
        h.vifSubnet = [this] { return subnet; };
        h.makePresence = [this](JghChumMgr&) -> std::shared_ptr<JghPresenceLink> { return presence; };
        return h;
    }

    // A manager that has loaded its PAL datums (inbound operations apply at once).
    void makeLoaded() {
        makeMgr();
        ASSERT_EQ(0, mgr->doneGotMyPALs());
        clearRecords();
    }
    void makeMgr() {
        thread = JpsThread::create("SESSION facade");
        presence = std::make_shared<RecordingPresence>();
        mgr = JghChumMgr::create(kDomain, "home", "alice", me, myMachine, thread, hooks());
        ASSERT_TRUE(mgr);
    }
    void clearRecords() {
        links.clear();
        prezStatuses.clear();
        lists.clear();
        alerts.clear();
        presence->ops.clear();
        presence->looks.clear();
        lookedUpNames.clear();
        keyLookups = 0;
        nameLookups = 0;
    }

    // A buddy's identity, known to the key look-up and as an account.
    JipHostID::ConstPtr buddy(const std::string& name) {
        auto id = Ids::get(name);
        keys[to_string(*id->refHITPtr())] = id;
        accounts[name + "." + kDomain] = std::make_shared<JipHostID::QList>(JipHostID::QList{id});
        return id;
    }
    static JipHIT::ConstPtr hitOf(const JipHostID::ConstPtr& id) { return id->refHITPtr(); }

    // Puts a user entry of that status in the table through the inbound operations.
    JghUID::Ptr addUser(const std::string& name, ChumStatusType status, std::uint32_t inviteId = 0x50) {
        auto id = buddy(name);
        switch (status) {
            case CHUM_ST_PENDING:
                EXPECT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_INVITE, PFT_REMOTE_ME, hitOf(id), name, inviteId)));
                break;
            case CHUM_ST_WAITING:
                EXPECT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_INVITE, PFT_PEER, hitOf(id), name, inviteId)));
                break;
            default:
                EXPECT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_ACCEPT, PFT_PEER, hitOf(id), name, inviteId)));
                break;
        }
        auto user = userOf(id);
        EXPECT_TRUE(user);
        if (user && status == CHUM_ST_ONLINE) user->setStatus(CHUM_ST_ONLINE);
        if (user && status != user->getStatus()) user->setStatus(status);
        return user;
    }
    JghUID::Ptr userOf(const JipHostID::ConstPtr& id) {
        return std::dynamic_pointer_cast<JghUID>(mgr->find_PalChum_Ptr(hitOf(id)));
    }
    JghMID::Ptr machineOf(const JipHIT::ConstPtr& hit) {
        return std::dynamic_pointer_cast<JghMID>(mgr->find_PalChum_Ptr(hit));
    }

    // A machine of user seen through its MID datum, with its link up.
    JghMID::Ptr onlineMachine(const JipHostID::ConstPtr& user, const JipHIT::ConstPtr& hit, const std::string& loc,
                              std::uint32_t vip) {
        EXPECT_EQ(0, mgr->recvPalLogin8Buddy(hit, loc, {vip}, hitOf(user), {}));
        EXPECT_EQ(0, mgr->recvBuddyUpDownMsg(hit, 1));
        return machineOf(hit);
    }

    // Exactly one text was shown: this one, under the buddy logic's title.
    void expectOneAlert(GSUCategoryType category, const std::string& text) const {
        ASSERT_EQ(1u, alerts.size());
        EXPECT_EQ(category, alerts[0].category);
        EXPECT_EQ(text, alerts[0].text);
        EXPECT_EQ("Qubrix Message", alerts[0].title);
    }
    bool hasAlert(GSUCategoryType category, const std::string& text) const {
        return std::any_of(alerts.begin(), alerts.end(),
                           [&](const Alert& a) { return a.category == category && a.text == text; });
    }

    JipMyHostID::ConstPtr me;
    JipHIT::ConstPtr myMachine;
    JghSubnet subnet;
    JghChumMgr::VIPs myVIPs;
    std::list<JcsApp::Ptr> localApps;
    std::map<std::string, JipHostID::ConstPtr> keys;
    std::map<std::string, JipHostID::QListPtr> accounts;

    JpsThread::Ptr thread;
    std::shared_ptr<RecordingPresence> presence;
    JghChumMgr::Ptr mgr;

    std::vector<LinkCall> links;
    std::vector<int> prezStatuses;
    std::vector<std::shared_ptr<const JcsAmigoList>> lists;
    std::vector<Alert> alerts;
    std::vector<std::string> lookedUpNames;
    int keyLookups = 0;
    int nameLookups = 0;
};

}  // namespace chumtest
