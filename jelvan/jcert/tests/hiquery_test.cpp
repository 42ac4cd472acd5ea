// Identities by HIT and by name through the real DHT command facade against
// the operator's storing peer: accounts from add-user, public-key datums with
// the wrong putter or a TTL, passwords that do not open a private-key datum,
// a node that does not answer, and threads that must not wait.
#include <set>

#include "JcertTestKit.h"
#include "JipHiQuery.h"
#include "JipMyKeyDatums.h"

using namespace jcerttest;

namespace {

class HiQuery : public OperatorWorld {
protected:
    // Publishes a fresh identity's key datums, then lets it go: only the DHT knows it afterwards.
    JipHIT::ConstPtr publishAndForget(const std::string& name) {
        JipMyHostID::ConstPtr me = smallIdentity(name);
        EXPECT_EQ(JipMyKeyDatums::saveKeyDatums(me, "pass-word", 20, false), 0);
        const JipHIT::ConstPtr hit = JipHIT::create(me->refHITPtr()->data());
        me.reset();
        // The node's side may still hold it for a moment after answering.
        EXPECT_TRUE(waitFor([&hit] { return !JipHostID::lookup(hit); }, std::chrono::seconds(30)));
        return hit;
    }
};

// Runs f on a thread of that name and returns what it gave.
template <class T>
T onThreadNamed(const std::string& name, const std::function<T()>& f, const T& dflt) {
    const JpsThread::Ptr t = JpsThread::create(name);
    auto pipe = PipeTObj<T>::create(dflt);
    t->post([f, pipe] { pipe->write(f()); });
    const T v = pipe->read(60);
    t->join();
    return v;
}

}  // namespace

TEST_F(HiQuery, FindOrQueryByHitGivesEachStatus) {
    const JipHIT::ConstPtr published = publishAndForget("pub.lab.test");
    JipHostID::ConstPtr out;
    ASSERT_EQ(JipHiQuery::findOrQuery(published, out), JipHostID::HIQ_OK);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out->refHITPtr(), *published);
    EXPECT_EQ(out->domainIdStr(), "pub.lab.test");
    // Rebuilt identities are indexed: the next look-up needs no DHT.
    EXPECT_EQ(JipHostID::lookup(published).get(), out.get());

    // An account made by the operator, found by its HIT alone.
    const std::string userHit = addUser("alice", "secret-1");
    ASSERT_EQ(userHit.size(), 32u);
    JipHostID::ConstPtr alice;
    EXPECT_EQ(JipHiQuery::findOrQuery(JipHIT::create(userHit), alice), JipHostID::HIQ_OK);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->domainIdStr(), accountName("alice"));

    JprLogCapture log;
    JipHostID::ConstPtr none;
    EXPECT_EQ(JipHiQuery::findOrQuery(JipHIT::create("80A100000000000000000000000000F2"), none),
              JipHostID::HIQ_NOT_FOUND);
    EXPECT_FALSE(none);
    EXPECT_TRUE(log.contains("no HI found for HIT '80A100000000000000000000000000F2'"));
}

TEST_F(HiQuery, PublicKeyDatumsOfAnotherPutterOrWithATtlAreIgnored) {
    JipMyHostID::ConstPtr victim = smallIdentity("victim.lab.test");
    JipMyHostID::ConstPtr forger = smallIdentity("forger.lab.test");
    const std::string key = *JipHostID::getKeyStrQ_4PubKeyDtm(*victim->refHITPtr());
    const std::string victimKey = *victim->getPubKeyStrPtr();
    // The victim's own datum, but with a TTL: not a key datum.
    ASSERT_EQ(put(*victim, key, victimKey, victim->domainIdStr(), 0, 600), 1);
    // The victim's key put (and signed) by the forger, and the forger's own
    // key under the victim's name.
    ASSERT_EQ(put(*forger, key, victimKey, victim->domainIdStr(), 0, 0), 1);
    ASSERT_EQ(put(*forger, key, *forger->getPubKeyStrPtr(), forger->domainIdStr(), 0, 0), 1);
    const JipHIT::ConstPtr hit = JipHIT::create(victim->refHITPtr()->data());
    const JipHIT::ConstPtr forgerHit = JipHIT::create(forger->refHITPtr()->data());
    victim.reset();
    ASSERT_TRUE(waitFor([&hit] { return !JipHostID::lookup(hit); }, std::chrono::seconds(30)));
    JipHostID::ConstPtr out;
    EXPECT_EQ(JipHiQuery::findOrQuery(hit, out), JipHostID::HIQ_NOT_FOUND);
    EXPECT_FALSE(out);

    // Whatever a storing peer hands back, the look-up keeps only permanent
    // datums of the HIT asked for: here every datum under the key, as a peer
    // that ignored the putter would answer.
    auto all = std::make_shared<GDatumQs_info::GotumList>();
    for (const auto& r : rows(key)) {
        if (const auto d = JtvVal_DHT_DATUM::create(r.datum)) all->push_back(dhtcmdtest::JdbTestResponder::gotumOf(*d));
    }
    ASSERT_EQ(all->size(), 3u);
    JprLogCapture log;
    Collector<JipHostID::QListPtr> got;
    JipHiQuery::done_lookup(GDatumQs_info::create(all, 0, nullptr), key, hit, got.cb());
    ASSERT_TRUE(got.waitCount(1));
    ASSERT_TRUE(got.at(0));
    EXPECT_TRUE(got.at(0)->empty());
    EXPECT_EQ(log.count("got diff key's (of diff Putter HITs: "), 2u);
    // Asked for any putter, the forger's datum holding the victim's key is
    // still refused: a key datum counts only when its own key put it.
    JipHiQuery::done_lookup(GDatumQs_info::create(all, 0, nullptr), key, JipHIT::srefKeyZeroPtr(), got.cb());
    ASSERT_TRUE(got.waitCount(2));
    ASSERT_TRUE(got.at(1));
    ASSERT_EQ(got.at(1)->size(), 1u);
    EXPECT_EQ(*got.at(1)->front()->refHITPtr(), *forgerHit);
    EXPECT_TRUE(log.contains("but was put by " + to_string(*forgerHit)));
}

TEST_F(HiQuery, NoAnswerGivesStatusTwo) {
    const JipHIT::ConstPtr hit = publishAndForget("gone.lab.test");
    // A node that keeps the requests and never answers: the wait runs out.
    bridge->deaf = true;
    JipHostID::ConstPtr out;
    EXPECT_EQ(JipHiQuery::findOrQuery(hit, out, 1), JipHostID::HIQ_TIMEOUT);
    // A stopped node: nobody takes the request, the command completes at once.
    bridge->stop();
    JprLogCapture log;
    EXPECT_EQ(JipHiQuery::findOrQuery(hit, out), JipHostID::HIQ_TIMEOUT);
    EXPECT_TRUE(log.contains("lookup of HIT '" + to_string(*hit) + "' returns NULL Ptr"));
    EXPECT_FALSE(out);
    // Without the command facade the look-up cannot start.
    JfsDhtCmd::shutdown(true);
    EXPECT_EQ(JipHiQuery::findOrQuery(hit, out), JipHostID::HIQ_TIMEOUT);
}

TEST_F(HiQuery, AsynchronousLookUpAnswersOnTheCallersThread) {
    const JipHIT::ConstPtr hit = publishAndForget("async.lab.test");
    Collector<JipHostID::QListPtr> got;
    ASSERT_EQ(JipHiQuery::findOrQuery_A(hit, got.cb()), 0);
    ASSERT_TRUE(got.waitCount(1));
    ASSERT_TRUE(got.at(0));
    ASSERT_EQ(got.at(0)->size(), 1u);
    EXPECT_EQ(*got.at(0)->front()->refHITPtr(), *hit);
    // Indexed now: answered at once, with the same object.
    ASSERT_EQ(JipHiQuery::findOrQuery_A(hit, got.cb()), 0);
    ASSERT_TRUE(got.waitCount(2));
    EXPECT_EQ(got.at(1)->front().get(), got.at(0)->front().get());
    // Unknown: an empty list, not "no answer".
    ASSERT_EQ(JipHiQuery::findOrQuery_A(JipHIT::create("80A100000000000000000000000000F3"), got.cb()), 0);
    ASSERT_TRUE(got.waitCount(3));
    ASSERT_TRUE(got.at(2));
    EXPECT_TRUE(got.at(2)->empty());
    // A look-up that cannot start never calls back.
    JfsDhtCmd::shutdown(true);
    EXPECT_NE(JipHiQuery::findOrQuery_A(JipHIT::create("80A100000000000000000000000000F4"), got.cb()), 0);
    EXPECT_TRUE(got.flush());
    EXPECT_EQ(got.count(), 3u);
}

TEST_F(HiQuery, AnAccountOpensOnlyWithItsPassword) {
    const std::string hit = addUser("bob", "right-pass");
    const std::string name = accountName("bob");
    const JipMyHostID::QListPtr right = JipHiQuery::findMyOrQueryByName(name, "right-pass");
    ASSERT_TRUE(right);
    ASSERT_EQ(right->size(), 1u);
    EXPECT_EQ(to_string(*right->front()->refHITPtr()), hit);
    EXPECT_EQ(right->front()->domainIdStr(), name);

    JprLogCapture log;
    // The identity is in this process now; a wrong password still finds nothing.
    const JipMyHostID::QListPtr wrong = JipHiQuery::findMyOrQueryByName(name, "wrong-pass");
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(wrong->empty());
    EXPECT_TRUE(log.contains("error reading privkey for " + name + ": password error"));
    EXPECT_FALSE(log.contains("wrong-pass"));
    const JipMyHostID::QListPtr unknown = JipHiQuery::findMyOrQueryByName("nobody.lab.test", "x-pass");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

TEST_F(HiQuery, ANameLookUpSkipsDatumsThePasswordDoesNotOpen) {
    const std::string first = addUser("carol", "carol-pass");
    const std::string name = accountName("carol");
    // A second private-key datum under the same name, by another identity,
    // under another password.
    JipMyHostID::ConstPtr second = smallIdentity(name);
    ASSERT_EQ(JipMyKeyDatums::saveKeyDatums(second, "other-pass", 20, false), 0);
    JipMyHostID::QListPtr withFirst = JipHiQuery::findMyOrQueryByName(name, "carol-pass");
    ASSERT_TRUE(withFirst);
    ASSERT_EQ(withFirst->size(), 1u);
    EXPECT_EQ(to_string(*withFirst->front()->refHITPtr()), first);
    JipMyHostID::QListPtr withSecond = JipHiQuery::findMyOrQueryByName(name, "other-pass");
    ASSERT_TRUE(withSecond);
    ASSERT_EQ(withSecond->size(), 1u);
    EXPECT_EQ(withSecond->front().get(), second.get());

    // The public form finds both putters, each once (nothing of them is
    // left in this process: the DHT answers).
    const JipHIT::ConstPtr secondHit = JipHIT::create(second->refHITPtr()->data());
    second.reset();
    withFirst.reset();
    withSecond.reset();
    ASSERT_TRUE(waitFor([&secondHit] { return !JipHostID::lookup(secondHit); }, std::chrono::seconds(30)));
    const JipHostID::QListPtr both = JipHiQuery::findOrQueryByName(name);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    std::set<std::string> hits;
    for (const auto& id : *both) hits.insert(to_string(*id->refHITPtr()));
    EXPECT_EQ(hits, (std::set<std::string>{first, to_string(*secondHit)}));
    const JipHostID::QListPtr none = JipHiQuery::findOrQueryByName("nobody.lab.test");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    bridge->stop();
    EXPECT_FALSE(JipHiQuery::findOrQueryByName("other.lab.test"));
    EXPECT_FALSE(JipHiQuery::findMyOrQueryByName(name, "carol-pass"));
}

TEST_F(HiQuery, APrivateKeyDatumPutByAnotherKeyIsRefused) {
    JipMyHostID::ConstPtr holder = smallIdentity("dave.lab.test");
    JipMyHostID::ConstPtr putter = smallIdentity("mallory.lab.test");
    // mallory puts dave's key (under a password mallory chose) as if it were hers.
    const std::string value = *holder->getPrivKeyStrPtr("known-pass");
    ASSERT_EQ(put(*putter, "privkey.dave.lab.test", value, "", 0, 0), 1);
    JprLogCapture log;
    const JipMyHostID::QListPtr got = JipHiQuery::findMyOrQueryByName("dave.lab.test", "known-pass");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(log.contains("but was put by " + to_string(*putter->refHITPtr())));
}

TEST_F(HiQuery, BlockingLookUpsRefuseTheThreadsTheyWouldStall) {
    const JipHIT::ConstPtr hit = publishAndForget("busy.lab.test");
    for (const std::string name : {"PIF Facade", "JCERT thread"}) {
        SCOPED_TRACE(name);
        JprLogCapture log;
        const int status = onThreadNamed<int>(
            name,
            [hit] {
                JipHostID::ConstPtr out;
                return JipHiQuery::findOrQuery(hit, out);
            },
            -1);
        EXPECT_EQ(status, JipHostID::HIQ_TIMEOUT);
        EXPECT_TRUE(log.contains("findOrQuery would block thread '" + name + "' waiting for the DHT: refused"));
        EXPECT_FALSE(onThreadNamed<bool>(
            name, [] { return static_cast<bool>(JipHiQuery::findMyOrQueryByName("x.lab.test", "p-pass")); }, true));
        EXPECT_FALSE(onThreadNamed<bool>(
            name, [] { return static_cast<bool>(JipHiQuery::findOrQueryByName("x.lab.test")); }, true));
    }
    // The command facade's own thread, where the answer would have to run.
    JprLogCapture log;
    auto pipe = PipeTObj<int>::create(-1);
    ASSERT_EQ(JfsDhtCmd::post2run_4Dispatcher([hit, pipe](const JfsDhtCmd::DispatcherPtr&) {
                  JipHostID::ConstPtr out;
                  pipe->write(JipHiQuery::findOrQuery(hit, out));
              }),
              0);
    EXPECT_EQ(pipe->read(60), JipHostID::HIQ_TIMEOUT);
    EXPECT_TRUE(log.contains("would block thread 'DHT Cmd Dispatcher Facade'"));
    // The same look-up from an ordinary thread works.
    JipHostID::ConstPtr out;
    EXPECT_EQ(JipHiQuery::findOrQuery(hit, out), JipHostID::HIQ_OK);
}
