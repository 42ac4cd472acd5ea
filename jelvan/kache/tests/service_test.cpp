// The datum cache as a service: refusals while it is not running, its start
// on "KACHE thread" after the DHT command facade (and the refusal without
// it), following a key through post2AddKache, and its stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "JdaUtils.h"
#include "JdbTestEnv.h"
#include "JfsKACHE.h"
#include "JprLogCapture.h"
#include "JprTestConfig.h"
#include "JprTestDir.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

TEST(KacheService, AddBeforeStartIsRefused) {
    JprLogCapture log;
    EXPECT_EQ(JfsKACHE::post2AddKache(std::make_shared<const std::string>("k"), ids().alice, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("KACHE subsystem is not running"));
}

TEST(KacheService, StartWithoutTheDhtFacadeIsABrokenInvariant) {
    // The statement below starts threads. In this style the child runs the test binary afresh
    // instead of continuing from a bare fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            JfsKACHE::Base::startup(nullptr);
            waitFor([] { return false; }, std::chrono::seconds(30));
        },
        "JpcException");
}

TEST(KacheService, RunsOnItsThreadFollowsKeysAndStops) {
    ASSERT_EQ(jelvan::testsupport::initTestConfig(), 0);
    // Only the parent is prepared here. The service has to create "jdbkache" itself, with mode
    // 0700 as checked below.
    const std::string dir = JprTestDir::fresh("service") + "/jdbkache";
    JprConfig::setJdbKachePath(dir);
    auto bus = Channel::createSolo("App.Msg.Bus");
    JdbTestResponder responder(bus);
    ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus), 0);

    ASSERT_EQ(JfsKACHE::Base::startup(nullptr), 0);
    // startup returns before the service is up, so its state is polled before the thread and
    // directory are looked at.
    ASSERT_TRUE(waitFor([] { return JfsKACHE::Base::sStatus.load() == JFS_BASE_RUNNING; }, std::chrono::seconds(30)));
    EXPECT_EQ(JfsKACHE::Base::sqWorkerThd->getName(), "KACHE thread");
    EXPECT_EQ(JdaUtils::srefJdaDtmFileBaseDir(), dir);
    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    Collector<int> cb;
    const JipMyHostID::ConstPtr mid = JprConfig::getMyHostID();
    ASSERT_EQ(JfsKACHE::post2AddKache(std::make_shared<const std::string>("news"), mid, mid->refHITPtr(), cb.cb()), 0);
    ASSERT_TRUE(cb.waitCount(1));
    EXPECT_EQ(cb.at(0), 1);
    ASSERT_TRUE(waitFor(
        [] {
            // The record is read on the manager's thread and the answer comes back through the
            // pipe. The job holds both pointers by value, so they outlive a read that gives up
            // early.
            auto pipe = PipeTObj<int>::create(-1);
            const auto mgr = JfsKACHE::sgetKacheMgr();
            if (!mgr) return false;
            mgr->refThread()->post([mgr, pipe] {
                auto k = mgr->findKad("news");
                pipe->write(k ? static_cast<int>(k->getStatus()) : -1);
            });
            return pipe->read(30) == JdaKAD::KAD_IN_STEP;
        },
        std::chrono::seconds(30)));

    // Stops the cache before the facade it depends on, the reverse of the start.
    EXPECT_EQ(JfsKACHE::Base::shutdown(true), 0);
    EXPECT_EQ(JfsKACHE::Base::sStatus.load(), JFS_BASE_STOPPED);
    EXPECT_FALSE(JfsKACHE::sgetKacheMgr());
    JprLogCapture log;
    EXPECT_EQ(JfsKACHE::post2AddKache(std::make_shared<const std::string>("k"), mid, nullptr, cb.cb()), -1);
    EXPECT_TRUE(log.contains("KACHE subsystem is not running"));
    EXPECT_EQ(JfsDhtCmd::shutdown(true), 0);
    JprConfig::cleanup();
}
