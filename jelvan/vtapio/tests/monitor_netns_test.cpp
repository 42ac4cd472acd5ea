// The monitor of the own VIP on a real interface in a network namespace of
// the test's own: removing the VIP calls the restore callback, removing
// another address does not, a second configuration is refused, and the
// monitor's end ends its thread.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "JprLogCapture.h"
#include "JprNetNs.h"
#include "JprSkip.h"
#include "JviMonitor.h"
#include "JviTestRun.h"

using namespace jelvan;
using namespace jelvan::testkit;
using boost::asio::ip::make_address_v4;

namespace {

// How many of this process's threads carry the name (as the kernel keeps it).
int threadsNamed(const std::string& name) {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string comm;
            std::getline(in, comm);
            n += comm == name.substr(0, 15);
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace

TEST(MonitorNetns, RemovalOfTheVipAsksForARestore) {
    JPR_SKIP_UNLESS_ROOT();
    TestNs ns("mon");
    if (!ns.made()) JPR_SKIP_NO_NAMESPACES("");
    ASSERT_TRUE(ns.run("link add tap5 type veth peer name qbxmon5"));
    ASSERT_TRUE(ns.run("link set qbxmon5 up"));
    ASSERT_TRUE(ns.run("link set tap5 up"));
    ASSERT_TRUE(ns.run("addr add 203.0.113.5/24 dev tap5"));
    ASSERT_TRUE(ns.run("addr add 203.0.113.6/24 dev tap5"));

    testsupport::JprLogCapture log;
    std::atomic<int> restores{0};
    const JviConfig cfg("tap5", make_address_v4("203.0.113.5"), 24, {}, 0);
    {
        JviMonitor::Ptr monitor;
        {
            // The watch thread is made here and stays in the namespace.
            testsupport::InNetNs in(ns.name());
            ASSERT_TRUE(in.entered());
            monitor = JviMonitor::create([&] { ++restores; });
            ASSERT_EQ(monitor->updateCfg(cfg), 0);
        }
        ASSERT_TRUE(waitFor([&] { return log.contains("VIF Monitor watches 203.0.113.5/24 on tap5"); },
                            std::chrono::seconds(60)));
        EXPECT_EQ(threadsNamed("VIF Monitor"), 1);

        // Another address goes first, then the VIP: one restore, for the VIP.
        ASSERT_TRUE(ns.run("addr del 203.0.113.6/24 dev tap5"));
        ASSERT_TRUE(ns.run("addr del 203.0.113.5/24 dev tap5"));
        ASSERT_TRUE(waitFor([&] { return restores.load() >= 1; }, std::chrono::seconds(60)));
        EXPECT_EQ(log.count("203.0.113.5 left tap5"), 1u);
        EXPECT_EQ(restores.load(), 1);

        // Each removal asks again.
        ASSERT_TRUE(ns.run("addr add 203.0.113.5/24 dev tap5"));
        ASSERT_TRUE(ns.run("addr del 203.0.113.5/24 dev tap5"));
        ASSERT_TRUE(waitFor([&] { return restores.load() >= 2; }, std::chrono::seconds(60)));

        // A second configuration keeps the watch on the first VIP.
        const JviConfig other("tap5", make_address_v4("203.0.113.9"), 24, {}, 0);
        EXPECT_EQ(monitor->updateCfg(other), -1);
        EXPECT_TRUE(log.contains("VIF-Monitor does not support multiple config. updateCfg yet: device: tap5"));
    }
    // The monitor has gone: so has its thread, and no removal reaches us.
    EXPECT_EQ(threadsNamed("VIF Monitor"), 0);
    const int seen = restores.load();
    ASSERT_TRUE(ns.run("addr add 203.0.113.5/24 dev tap5"));
    ASSERT_TRUE(ns.run("addr del 203.0.113.5/24 dev tap5"));
    EXPECT_EQ(restores.load(), seen);
}

TEST(MonitorNetns, MonitorWithoutWatchGoesQuietly) {
    std::atomic<int> restores{0};
    { JviMonitor::Ptr monitor = JviMonitor::create([&] { ++restores; }); }
    EXPECT_EQ(threadsNamed("VIF Monitor"), 0);
    EXPECT_EQ(restores.load(), 0);
}
