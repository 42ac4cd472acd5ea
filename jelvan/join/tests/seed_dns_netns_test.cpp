// The DNS client and the seed manager against a real DNS server: dnsmasq in
// a network namespace made here, serving the seed data of SeedZone.h on the
// namespace's 127.0.0.1. `ip netns exec` gives the namespace its own
// resolv.conf (/etc/netns/NAME/resolv.conf), so the inner program
// (seed_dns_inner) asks that server and nothing else. Needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "SeedZone.h"

using namespace jelvan;
using namespace jelvan::seedtest;

namespace {

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string readAll(const std::string& path) { return testsupport::readFile(path); }

// The namespace, its resolv.conf and its DNS server; all removed at the end.
class DnsNetNs {
public:
    DnsNetNs() : mName("qbxdns" + std::to_string(::getpid())), mDir(testsupport::JprTestDir::fresh("dns")) {}
    ~DnsNetNs() {
        if (mServer > 0) {
            ::kill(mServer, SIGTERM);
            int st = 0;
            ::waitpid(mServer, &st, 0);
        }
        if (mMade) run("ip netns del " + mName);
        run("rm -rf /etc/netns/" + mName);
    }
    DnsNetNs(const DnsNetNs&) = delete;
    DnsNetNs& operator=(const DnsNetNs&) = delete;

    // Empty when the server answers; else why not.
    std::string start() {
        if (!run("ip netns add " + mName)) return jelvan::testsupport::noNamespaces("ip netns add failed");
        mMade = true;
        if (!run("ip -n " + mName + " link set lo up")) return "cannot bring up lo in the namespace";
        if (!run("mkdir -p /etc/netns/" + mName)) return "cannot make /etc/netns/" + mName;
        std::ofstream("/etc/netns/" + mName + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n";

        std::ofstream hosts(mDir + "/hosts");
        std::vector<std::string> args = {"ip", "netns", "exec", mName, "dnsmasq", "--keep-in-foreground",
                                         "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--addn-hosts=" + mDir + "/hosts",
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root", "--pid-file=",
                                         "--local=/test/", "--log-queries", "--log-facility=" + logPath(),
                                         "--txt-record=t.seeds.test,abc,def", "--mx-host=m.seeds.test,mx.seeds.test,5",
                                         "--srv-host=_x._udp.seeds.test,st.seeds.test,5060,10,20"};
        for (const Rec& r : zone()) {
            if (r.type == 1) hosts << r.value << " " << r.name << "\n";
            else args.push_back("--cname=" + r.name + "," + r.value);
        }
        hosts.close();

        mServer = ::fork();
        if (mServer < 0) return "fork failed";
        if (mServer == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvp("ip", argv.data());
            ::_exit(127);
        }
        // Ready once it has read the hosts file; gone means it could not start.
        bool ready = false;
        testsupport::waitFor(
            [&] {
                ready = readAll(logPath()).find("read " + mDir + "/hosts") != std::string::npos;
                int st = 0;
                if (!ready && ::waitpid(mServer, &st, WNOHANG) == mServer) mServer = -1;
                return ready || mServer < 0;
            },
            std::chrono::seconds(20));
        if (ready) return "";
        if (mServer < 0) return "dnsmasq ended at start: " + readAll(logPath());
        return "dnsmasq did not start within 20 s";
    }

    // Runs the inner test program in the namespace; its exit status and output.
    int inner(const std::string& filter, std::string& output) {
        const std::string cmd =
            "ip netns exec " + mName + " " + QBX_SEED_DNS_INNER + " --gtest_color=no --gtest_filter='" + filter + "' 2>&1";
        output.clear();
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return -1;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
        const int st = ::pclose(p);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // The names asked since offset, in order ("A name" or "CNAME name").
    std::vector<std::string> queriesSince(std::size_t offset) const {
        const std::string log = readAll(logPath());
        std::vector<std::string> out;
        static const std::regex q(R"(query\[(\w+)\] (\S+) from 127\.0\.0\.1)");
        const std::string tail = log.size() > offset ? log.substr(offset) : std::string();
        for (std::sregex_iterator it(tail.begin(), tail.end(), q), end; it != end; ++it)
            out.push_back((*it)[1].str() + " " + (*it)[2].str());
        return out;
    }
    std::size_t logSize() const { return readAll(logPath()).size(); }
    std::string logPath() const { return mDir + "/dnsmasq.log"; }

private:
    std::string mName;
    std::string mDir;
    bool mMade = false;
    pid_t mServer = -1;
};

std::vector<std::string> dnsLogQueries(const std::string& f) {
    return {"A hit0." + f, "A hit1." + f, "A hit2." + f, "A hit3." + f, "A proto." + f, "A " + f};
}

}  // namespace

TEST(SeedDnsNetns, AgainstARealDnsServer) {
    JPR_SKIP_UNLESS_ROOT();
    JPR_SKIP_UNLESS_INSTALLED("dnsmasq", "dnsmasq-base");
    DnsNetNs ns;
    const std::string why = ns.start();
    if (why.rfind(jelvan::testsupport::kSkipNoNamespaces, 0) == 0) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");

    std::string out;
    EXPECT_EQ(ns.inner("SeedDns.ResolverAgainstTheServer:SeedDns.HostileAnswersThroughTheResolver", out), 0) << out;

    // The dynamic walk's exact query sequence, as the server saw it.
    const std::size_t before = ns.logSize();
    EXPECT_EQ(ns.inner("SeedDns.DynamicWalk", out), 0) << out;
    std::vector<std::string> want = {"A pipinfo.seeds.test", "CNAME pip04.seeds.test"};
    for (const auto& q : dnsLogQueries("s4.seeds.test")) want.push_back(q);
    want.push_back("CNAME pip05.seeds.test");
    for (const auto& q : dnsLogQueries("s5.seeds.test")) want.push_back(q);
    want.push_back("CNAME pip00.seeds.test");
    for (const auto& q : {"A hit0.s0.seeds.test", "A hit1.s0.seeds.test", "A hit2.s0.seeds.test"}) want.push_back(q);
    // glibc retries a query that got no answer once per attempt: keep first askings only.
    std::vector<std::string> got = ns.queriesSince(before);
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, want);

    EXPECT_EQ(ns.inner("SeedDns.StaticSeeds", out), 0) << out;

    // The built-in seed name (st.seeds.test in these runs, which the server
    // answers) is asked only after seeds under the seed domain were linked
    // and the join timer ran out; configured seeds never lead to it.
    struct Join {
        const char* test;
        std::vector<std::string> firstAsked;  // the questions up to the built-in name's turn
        bool asksBuiltin;
    } joins[] = {
        {"SeedDnsJoin.ConfiguredSeedsAloneAskNothing", {}, false},
        {"SeedDnsJoin.NothingInDnsGoesStraightToTheFixedSeeds", {"A pipinfo.nothing.test"}, false},
        {"SeedDnsJoin.TimelineThroughTheRealResolver", {"A pipinfo.good.test", "CNAME pip00.good.test"}, true},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.test);
        const std::size_t from = ns.logSize();
        EXPECT_EQ(ns.inner(j.test, out), 0) << out;
        std::vector<std::string> got = ns.queriesSince(from);
        got.erase(std::unique(got.begin(), got.end()), got.end());
        const auto builtin = std::find(got.begin(), got.end(), "A hit0.st.seeds.test");
        EXPECT_EQ(builtin != got.end(), j.asksBuiltin);
        std::vector<std::string> head(got.begin(), got.begin() + std::min(got.size(), j.firstAsked.size()));
        EXPECT_EQ(head, j.firstAsked);
        if (j.firstAsked.empty()) {
            EXPECT_TRUE(got.empty());
        }
    }
}
