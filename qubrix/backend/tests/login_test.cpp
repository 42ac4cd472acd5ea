// The log-in, the news and the user's buddy links in this process, against
// the operator's storing peer behind an in-process application bus (the
// world of the certificate tests: accounts and news as the operator makes
// them) and the real DHT command facade. The user runs on a "session"
// thread of the test, as in the daemon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "JabBuddyMsgs.h"
#include "JcertTestKit.h"
#include "JprConfig.h"
#include "JprTestConfig.h"
#include "QbxFrontendsRecorder.h"
#include "QbxUser.h"

using namespace jelvan;
using jelvan::testsupport::QbxFrontendsRecorder;

namespace {

constexpr int kWaitMs = 30000;

class LoginWorld : public jcerttest::OperatorWorld {
protected:
    void SetUp() override {
        OperatorWorld::SetUp();
        ASSERT_EQ(testsupport::initTestConfig(), 0);
        session = JpsThread::create("SESSION facade");
        config = QbxConfig::create(bus, session, heard);
        domains = testsupport::JprTestDir::fresh("domains");
        ASSERT_EQ(::mkdir((domains + "/lab.test").c_str(), 0755), 0);
        driver = JprAsFunc1<SessionDriverCode>::create(session, [this](SessionDriverCode c) {
            std::lock_guard<std::mutex> g(lock);
            codes.push_back(c);
        });
    }
    void TearDown() override {
        onSession([this] { users.clear(); });
        session->join();
        OperatorWorld::TearDown();
        JprConfig::cleanup();
    }
    void onSession(const std::function<void()>& f) { ASSERT_TRUE(jcerttest::runOn(session, f)); }
    // The log-in as the session runs it; the user stays held by the test.
    QbxUser::Ptr logIn(const std::string& user, const std::string& password, const std::string& location = "Home") {
        config->setInfo(domains, "Lab.Test", location, user, password);
        QbxUser::Ptr made;
        std::size_t codesAtReturn = 0;
        onSession([&] {
            made = QbxUser::create(config, driver);
            codesAtReturn = codesSeen().size();
            if (made) users.push_back(made);
        });
        EXPECT_EQ(codesAtReturn, codesBefore) << "a code came before the log-in returned";
        return made;
    }
    std::vector<SessionDriverCode> codesSeen() {
        std::lock_guard<std::mutex> g(lock);
        return codes;
    }
    bool waitCodes(std::size_t n) {
        return jcerttest::waitFor([&] { return codesSeen().size() >= n; }, std::chrono::milliseconds(kWaitMs));
    }
    // Alice's account, and her log-in with its code 4 come; empty (a test
    // failure) when either does not.
    QbxUser::Ptr aliceLoggedIn() {
        addUser("alice", "alice-pass-1");
        const QbxUser::Ptr user = logIn("alice", "alice-pass-1");
        EXPECT_TRUE(user && waitCodes(1));
        return user && waitCodes(1) ? user : QbxUser::Ptr();
    }
    void namePublisher(const std::string& text) {
        std::ofstream(domains + "/lab.test/news-publisher") << text;
    }

    std::shared_ptr<QbxFrontendsRecorder> heard = std::make_shared<QbxFrontendsRecorder>();
    JpsThread::Ptr session;
    QbxConfig::Ptr config;
    std::string domains;
    QbxUser::DriverCB driver;
    std::mutex lock;
    std::vector<SessionDriverCode> codes;
    std::size_t codesBefore = 0;
    std::vector<QbxUser::Ptr> users;
};

TEST_F(LoginWorld, TheRightPasswordLogsInAndCode4ComesOnlyAfterTheUserIsMade) {
    addUser("alice", "alice-pass-1");
    jcerttest::JprLogCapture log;
    const QbxUser::Ptr user = logIn("Alice", "alice-pass-1");
    ASSERT_TRUE(user);
    ASSERT_TRUE(waitCodes(1));
    EXPECT_EQ(codesSeen(), std::vector<SessionDriverCode>{SDC_LOGIN_FINISHED});
    EXPECT_EQ(user->refAccountID()->domainIdStr(), "alice.lab.test");
    EXPECT_EQ(user->refMachineID(), JprConfig::getMyHostID());
    EXPECT_TRUE(log.contains("authenticating User alice ...."));
    EXPECT_TRUE(log.contains("done checking User alice ...."));
    EXPECT_TRUE(heard->events().empty());
}

TEST_F(LoginWorld, ARefusedLogInSaysWhyWithTheTextAndCategoryOfItsCase) {
    addUser("alice", "alice-pass-1");
    struct Case {
        const char* user;
        const char* password;
        GSUCategoryType category;
        std::string text;
    } cases[] = {
        {"alice", "wrong-pass", 4, "Cannot Sign In:\nWrong Username or Password for user\n'alice.lab.test'"},
        {"nobody", "alice-pass-1", 4, "Cannot Sign In:\nWrong Username or Password for user\n'nobody.lab.test'"},
    };
    for (const Case& c : cases) {
        heard = std::make_shared<QbxFrontendsRecorder>();
        config = QbxConfig::create(bus, session, heard);
        EXPECT_FALSE(logIn(c.user, c.password)) << c.user << "/" << c.password;
        ASSERT_EQ(heard->events().size(), 1u) << c.user;
        EXPECT_EQ(heard->events()[0].category, c.category);
        EXPECT_EQ(heard->events()[0].text, c.text);
        EXPECT_EQ(heard->events()[0].title, "Qubrix Message");
    }
    EXPECT_TRUE(codesSeen().empty());
}

TEST_F(LoginWorld, TwoRecordsForOneNameAreAnInternalErrorWithBothHITsInTheLog) {
    const std::string first = addUser("alice", "shared-pass");
    const auto other = jcerttest::smallIdentity("alice.lab.test");
    ASSERT_EQ(put(*other, "privkey.alice.lab.test", *other->getPrivKeyStrPtr("shared-pass"), "", 0, 0), 1);
    jcerttest::JprLogCapture log;
    EXPECT_FALSE(logIn("alice", "shared-pass"));
    ASSERT_EQ(heard->events().size(), 1u);
    EXPECT_EQ(heard->events()[0].category, 5);
    EXPECT_EQ(heard->events()[0].text,
              "Internal Error:\nDuplicated Account Records are found for user\n'alice.lab.test'. (2)\n");
    EXPECT_TRUE(log.contains("Login Error:\nInternal Error:"));
    EXPECT_TRUE(log.contains(first));
    EXPECT_TRUE(log.contains(to_string(*other->refHITPtr())));
}

// Names travel in the buddies' datums as comma-separated text: a name that
// would not come back as it went is refused before the account is looked
// up, even when a record for it exists.
TEST_F(LoginWorld, AUserOrLocationNameWithACommaOrAControlCharacterIsRefusedWithItsReason) {
    addUser("alice", "alice-pass-1");
    for (const char* odd : {"al,ice", "al\x01ice"}) {
        const auto id = jcerttest::smallIdentity(std::string(odd) + ".lab.test");
        ASSERT_EQ(put(*id, std::string("privkey.") + odd + ".lab.test", *id->getPrivKeyStrPtr("odd-pass"), "", 0, 0), 1);
    }
    struct Case {
        const char* user;
        const char* password;
        const char* location;
        std::string text;
    } cases[] = {
        {"al,ice", "odd-pass", "Home",
         "Cannot Sign In:\nThe user name 'al,ice' holds a ',' or a control character and cannot be used"},
        {"al\x01ice", "odd-pass", "Home",
         "Cannot Sign In:\nThe user name 'al?ice' holds a ',' or a control character and cannot be used"},
        {"alice", "alice-pass-1", "Ho,me",
         "Cannot Sign In:\nThe location name 'Ho,me' holds a ',' or a control character and cannot be used"},
        {"alice", "alice-pass-1", "Home\n",
         "Cannot Sign In:\nThe location name 'Home?' holds a ',' or a control character and cannot be used"},
        {"alice", "alice-pass-1", "Home\x7f",
         "Cannot Sign In:\nThe location name 'Home?' holds a ',' or a control character and cannot be used"},
    };
    for (const Case& c : cases) {
        heard = std::make_shared<QbxFrontendsRecorder>();
        config = QbxConfig::create(bus, session, heard);
        EXPECT_FALSE(logIn(c.user, c.password, c.location)) << c.text;
        ASSERT_EQ(heard->events().size(), 1u) << c.text;
        EXPECT_EQ(heard->events()[0].category, 4);
        EXPECT_EQ(heard->events()[0].text, c.text);
        EXPECT_EQ(heard->events()[0].title, "Qubrix Message");
    }
    EXPECT_TRUE(codesSeen().empty());
    // A name with blanks, dots and letters of any script still logs in.
    heard = std::make_shared<QbxFrontendsRecorder>();
    config = QbxConfig::create(bus, session, heard);
    EXPECT_TRUE(logIn("alice", "alice-pass-1", "Ma\xc3\xafson de l'\xc3\xa9t\xc3\xa9 2.0"));
}

// An identity that an earlier log-in restored stays in this process while
// its user lives: a second log-in must still need the password.
TEST_F(LoginWorld, ASecondLogInInTheSameProcessChecksThePasswordAgain) {
    addUser("alice", "alice-pass-1");
    const QbxUser::Ptr first = logIn("alice", "alice-pass-1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitCodes(1));
    codesBefore = 1;
    EXPECT_FALSE(logIn("alice", "any-other-pass"));
    EXPECT_FALSE(logIn("alice", ""));
    const QbxUser::Ptr again = logIn("alice", "alice-pass-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->refAccountID()->refHITPtr(), *first->refAccountID()->refHITPtr());
}

TEST_F(LoginWorld, TheNewsArriveAsNoticesInTheOrderOfTheAnswerBeforeCode4) {
    addUser("alice", "alice-pass-1");
    std::string msg;
    for (const char* item : {"news one", "news two", "news three"}) {
        // The in-process peer keeps wall time, as the accounts of this world.
        ASSERT_EQ(op->publishNews(item, 3, qoptest::wallUs(), msg), qbxop::QopOperator::kOk) << msg;
    }
    namePublisher(to_string(*op->newsId()->refHITPtr()) + "\n");
    // The order the DHT answers in.
    jcerttest::Collector<GDatumQs_info::ConstPtr> got;
    ASSERT_EQ(JfsDhtCmd::get(op->newsId()->refHITPtr(), "news." + op->newsId()->domainIdStr(), got.cb()), 0);
    ASSERT_TRUE(got.waitCount(1));
    std::vector<std::string> order;
    for (const auto& d : *got.at(0)->mqGDatumQs) order.push_back(d->refValueStr());
    ASSERT_EQ(order.size(), 3u);

    const QbxUser::Ptr user = logIn("alice", "alice-pass-1");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->hasNews());
    ASSERT_TRUE(waitCodes(1));
    // Told on the session thread before the code was.
    std::vector<std::string> told;
    for (const auto& e : heard->eventsOf(3)) told.push_back(e.text);
    EXPECT_EQ(told, order);
    for (const auto& e : heard->eventsOf(3)) EXPECT_EQ(e.title, "Qubrix Message");
}

TEST_F(LoginWorld, WithoutAPublisherOrNewsTheLogInStillSucceeds) {
    addUser("alice", "alice-pass-1");
    struct Case {
        const char* name;
        std::string file;  // empty: none
        const char* logged;
    } cases[] = {
        {"no publisher file", "", ""},
        {"a publisher that is not a HIT", "not-a-hit\n", "no news: "},
        {"a publisher without news", "", "News not found"},
    };
    cases[2].file = to_string(*op->newsId()->refHITPtr());
    for (const Case& c : cases) {
        if (!c.file.empty()) namePublisher(c.file);
        jcerttest::JprLogCapture log;
        const QbxUser::Ptr user = logIn("alice", "alice-pass-1");
        ASSERT_TRUE(user) << c.name;
        ASSERT_TRUE(waitCodes(codesBefore + 1)) << c.name;
        codesBefore = codesSeen().size();
        if (*c.logged) {
            EXPECT_TRUE(jcerttest::waitFor([&] { return log.contains(c.logged); }, std::chrono::milliseconds(kWaitMs)))
                << c.name;
        }
        EXPECT_TRUE(heard->eventsOf(3).empty()) << c.name;
    }
}

TEST_F(LoginWorld, BuddyLinksAreSwitchedOnTheApplicationBus) {
    addUser("alice", "alice-pass-1");
    QbxUser::Ptr user = logIn("alice", "alice-pass-1");
    ASSERT_TRUE(user);
    // The virtual interface's side of the bus.
    auto vif = JpsThread::create("vif side");
    auto sub = QbxConfig::AppBus::createSubber(bus, vif);
    std::mutex seenLock;
    std::vector<std::shared_ptr<const JabBuddyControl>> seen;
    sub->subTopic<JabBuddyControl>(jich::SCOPE_GLOBAL, [&](const QbxConfig::AppBus::MsgPtr& m) {
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(jich::JchMsgUsr<std::uint8_t, JabBuddyControl>::getPayloadPtr(m));
    });
    const auto peer = dhtcmdtest::filledHit(0x21), mine = dhtcmdtest::filledHit(0x12);
    const QbxUser::VipList vips{boost::asio::ip::make_address_v4("203.0.113.7"),
                                boost::asio::ip::make_address_v4("203.0.113.8")};
    const QbxUser::WPtr weak = user;
    onSession([&] {
        EXPECT_EQ(QbxUser::sendBuddyEnable(weak, peer, vips, mine), jich::JERR_OK);
        EXPECT_EQ(QbxUser::sendBuddyEnable(weak, peer, QbxUser::VipList(), mine), jich::JERR_OK);
        EXPECT_EQ(QbxUser::sendBuddyRefresh(weak, peer, vips, mine), jich::JERR_OK);
        EXPECT_EQ(QbxUser::sendBuddyDisable(weak, peer, mine), jich::JERR_OK);
    });
    ASSERT_TRUE(jcerttest::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(seenLock);
            return seen.size() == 4;
        },
        std::chrono::seconds(30)));
    struct Want {
        std::int32_t kind;
        std::vector<std::uint32_t> vips;
    } want[] = {{1, {0xCB007107u, 0xCB007108u}}, {1, {}}, {2, {0xCB007107u, 0xCB007108u}}, {3, {}}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(seen[i]);
        EXPECT_EQ(seen[i]->getKind(), want[i].kind) << i;
        EXPECT_EQ(seen[i]->refVIPs(), want[i].vips) << i;
        EXPECT_EQ(*seen[i]->refPeerHITPtr(), *peer);
        EXPECT_EQ(*seen[i]->refMyHITPtr(), *mine);
    }
    sub->unsubAll();
    vif->join();
    // Once the user is gone, its callbacks do nothing.
    user.reset();
    onSession([&] { users.clear(); });
    EXPECT_EQ(QbxUser::sendBuddyDisable(weak, peer, mine), -1);
    EXPECT_EQ(QbxUser::notified_PrezStatus(weak, 0), -1);
}

TEST_F(LoginWorld, BeforePairingBuddyOperationsRefuseAndLogoutEndsAtOnce) {
    const QbxUser::Ptr user = aliceLoggedIn();
    ASSERT_TRUE(user);
    jcerttest::JprLogCapture log;
    onSession([&] {
        for (int op = 0; op <= 5; ++op) {
            EXPECT_EQ(user->doCARIS(JcsF2BdoCARIS::create(static_cast<JcsF2BdoCARIS::OpType>(op), "bob")), -1) << op;
        }
        EXPECT_FALSE(user->getMyAmigoListPtr());
        // Presence that means nothing: a warning and no code.
        EXPECT_EQ(QbxUser::notified_PrezStatus(user, 3), 0);
        QbxUser::recv_BuddyStatus(user, QbxConfig::AppBus::MsgPtr());
        EXPECT_EQ(user->logout(), 0);
    });
    ASSERT_TRUE(waitCodes(2));
    EXPECT_EQ(codesSeen()[1], SDC_LOGOUT_FINISHED);
    EXPECT_TRUE(log.contains("Buddy Manager is not initialized ..."));
    EXPECT_TRUE(log.contains("bad caller"));
    EXPECT_TRUE(log.contains("unknown Presence received: 3"));
    EXPECT_TRUE(log.contains("Buddy Manager is not available..."));
}

// Pairing makes the buddy manager over the real DHT command client and the
// operator's storing peer: its presence reports pairing done (code 7), the
// front ends get the buddy list with the user alone, buddy orders reach it
// through the bus's order codes, and the logout withdraws the presence
// before it reports its end (code 8).
TEST_F(LoginWorld, PairingRunsTheBuddyManagerFromItsPresenceToItsLogout) {
    const QbxUser::Ptr user = aliceLoggedIn();
    ASSERT_TRUE(user);
    jcerttest::JprLogCapture log;
    onSession([&] { EXPECT_EQ(QbxUser::startPairing(user), 0); });
    ASSERT_TRUE(waitCodes(2)) << log.text();
    EXPECT_EQ(codesSeen()[1], SDC_BUDDIES_PAIRED);
    ASSERT_FALSE(heard->amigoLists().empty());
    std::shared_ptr<JcsAmigoList> list;
    onSession([&] { list = user->getMyAmigoListPtr(); });
    ASSERT_TRUE(list);
    ASSERT_EQ(list->refAmigos().size(), 1u);
    EXPECT_EQ(list->refAmigos().front().refNameStr(), "alice");
    EXPECT_EQ(*list->refUserHITPtr(), *user->refAccountID()->refHITPtr());
    // An order for a user the network does not know: the manager looks the
    // account up and tells the front ends; the list stays as it was.
    const std::size_t eventsBefore = heard->events().size();
    onSession([&] {
        EXPECT_LT(user->doCARIS(JcsF2BdoCARIS::create(JcsF2BdoCARIS::OP_INVITE, "nobody")), 0);
        EXPECT_EQ(user->doCARIS(JcsF2BdoCARIS::create(static_cast<JcsF2BdoCARIS::OpType>(5), "nobody")), -1);
        list = user->getMyAmigoListPtr();
    });
    EXPECT_GT(heard->events().size(), eventsBefore);
    for (const auto& e : heard->events()) EXPECT_EQ(e.title, "Qubrix Message") << e.text;
    EXPECT_EQ(list->refAmigos().size(), 1u);
    EXPECT_TRUE(log.contains("unknown F2BdoCARIS operation: 5 (nobody)"));
    onSession([&] { EXPECT_EQ(user->logout(), 0); });
    ASSERT_TRUE(waitCodes(3)) << log.text();
    EXPECT_EQ(codesSeen()[2], SDC_LOGOUT_FINISHED);
}

TEST_F(LoginWorld, NewsDroppedBeforeTheAnswerTellNothingAndALookUpWithoutAnswerSaysSo) {
    std::string msg;
    ASSERT_EQ(op->publishNews("late news", 3, qoptest::wallUs(), msg), qbxop::QopOperator::kOk) << msg;
    jcerttest::JprLogCapture log;
    QbxNews::Ptr kept;
    onSession([&] {
        // The user logged out before the answer came.
        QbxNews::Ptr news = QbxNews::create(op->newsId(), session, heard);
        ASSERT_TRUE(news);
        news.reset();
        // Answers that carry nothing to tell.
        news = QbxNews::create(op->newsId(), session, heard);
        const QbxNews::WPtr weak = news;
        QbxNews::got_NewsDatums(weak, GDatumQs_info::ConstPtr());
        QbxNews::got_NewsDatums(weak, GDatumQs_info::create(nullptr, 0, nullptr));
        QbxNews::got_NewsDatums(weak, GDatumQs_info::create(std::make_shared<GDatumQs_info::GotumList>(), 0, nullptr));
        EXPECT_TRUE(news->waitAnswered(30));
        kept = news;
    });
    EXPECT_TRUE(
        jcerttest::waitFor([&] { return log.contains("News object is freed"); }, std::chrono::milliseconds(kWaitMs)));
    EXPECT_TRUE(log.contains("Error getting News"));
    EXPECT_TRUE(log.contains("Network Error: not news found"));
    EXPECT_TRUE(log.contains("News not found"));
    // The look-up without an answer told the user that the news could not
    // be read; the answers without news told nothing; and only the news
    // object still held told its news.
    ASSERT_TRUE(jcerttest::waitFor([&] { return heard->eventsOf(3).size() == 2; }, std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(heard->eventsOf(3)[0].text, QbxNews::kNewsUnreadText);
    EXPECT_EQ(heard->eventsOf(3)[1].text, "late news");
    onSession([&] { kept.reset(); });
}

}  // namespace
