// The network object's pure parts and its configuration step: the log-in
// record's lower case, the facades' states as driver codes, and what a
// domain directory must hold for a log-in to read it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <vector>

#include "JioEndpoint.h"
#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "QbxConfig.h"
#include "QbxFrontendsRecorder.h"
#include "QbxNetwork.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::QbxFrontendsRecorder;

namespace {

TEST(QbxConfigRecord, UserAndDomainAreLowerCasedAsTheCLocaleDoes) {
    // Whatever locale the daemon runs in: a Latin-1 or UTF-8 letter stays
    // the byte it was, so the account name and the domain directory do not
    // change with it.
    std::setlocale(LC_ALL, "C.UTF-8");
    struct Case {
        const char* user;
        const char* domain;
        const char* wantUser;
        const char* wantDomain;
    } cases[] = {
        {"Alice", "Example", "alice", "example"},
        {"ALICE-01_x", "Test.NET", "alice-01_x", "test.net"},
        {"\xC4lice", "\xC4xample", "\xC4lice", "\xC4xample"},                  // Latin-1 A umlaut
        {"\xC3\x84LICE", "EX\xC3\x84", "\xC3\x84lice", "ex\xC3\x84"},          // UTF-8 A umlaut
        {"", "", "", ""},
    };
    const QbxConfig::Ptr cfg = QbxConfig::create(QbxConfig::AppBus::createSolo("App.Msg.Bus"), JpsThread::Ptr());
    for (const Case& c : cases) {
        cfg->setInfo("/d", c.domain, "Home", c.user, "Pass Word");
        EXPECT_EQ(cfg->getUserName(), c.wantUser) << c.user;
        EXPECT_EQ(cfg->getDomain(), c.wantDomain) << c.domain;
        // The rest is kept as given.
        EXPECT_EQ(cfg->getLocation(), "Home");
        EXPECT_EQ(cfg->getPassword(), "Pass Word");
        EXPECT_EQ(cfg->getDomainPath(), "/d");
    }
    std::setlocale(LC_ALL, "C");
}

TEST(QbxNetworkCodes, FacadeStatesBecomeDriverCodes) {
    const int none = 0;
    const std::vector<std::pair<PifStateType, int>> pif = {
        {PIF_NONE, none},          {PIF_STARTED, none},          {PIF_LINKED, none},
        {PIF_PEERED, SDC_NETWORK_UP}, {PIF_RESERVED_4, SDC_NETWORK_DETACHED},
        {PIF_RESERVED_5, SDC_NETWORK_DETACHED}, {PIF_CLOSED, SDC_NETWORK_DETACHED},
    };
    for (const auto& c : pif) EXPECT_EQ(QbxNetwork::codeOfPifState(c.first), c.second) << c.first;
    const std::vector<std::pair<VifStateType, int>> vif = {
        {VIF_ST_NONE, none},           {VIF_ST_OPENING, none},          {VIF_ST_UP_2, SDC_VIF_OPENED},
        {VIF_ST_VIP_UP, SDC_VIF_OPENED}, {VIF_ST_VIP_DHCP, SDC_VIF_OPENED}, {VIF_ST_CLOSED, SDC_VIF_CLOSED},
    };
    for (const auto& c : vif) EXPECT_EQ(QbxNetwork::codeOfVifState(c.first), c.second) << c.first;
}

// What the front ends are told while the join runs, a line per step.
TEST(QbxNetworkCodes, TheJoinsMovesAndSeedsBecomeProgressLines) {
    struct Case {
        JoinStateType state;
        const char* seedDomain;
        const char* line;
    } cases[] = {
        {JOIN_DYNAMIC, "seeds.example", "looking up the network's seeds in DNS under 'seeds.example' ..."},
        {JOIN_DYNAMIC, "", ""},  // no seed domain: no look-up is made
        {JOIN_STATIC, "seeds.example", "looking up the built-in seed names in DNS ..."},
        {JOIN_FIXED, "", ""},    // each seed contacted is told by itself
        {JOIN_EXHAUSTED, "", "no seed has answered yet; waiting for an answer ..."},
        {JOIN_JOINED, "", ""},   // the session's next state says it
        {JOIN_ENDED, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(QbxNetwork::joinStepText(c.state, c.seedDomain), c.line) << c.state;
    const auto udp = JioUdpEndpoint::create(443, boost::asio::ip::make_address_v4("198.51.100.7"));
    const auto tcp = JioTcpEndpoint::create(80, boost::asio::ip::make_address_v4("198.51.100.7"));
    EXPECT_EQ(QbxNetwork::seedAddrText(*udp), "198.51.100.7:443/udp");
    EXPECT_EQ(QbxNetwork::seedAddrText(*tcp), "198.51.100.7:80/tcp");
}

// A domains directory in the scratch area with one domain "lab".
class DomainDir : public ::testing::Test {
public:
    void SetUp() override {
        JprCrypto::setupOpenSSL();
        JprConfig::cleanup();
        domains = JprTestDir::fresh("domains");
        // The kept machine identity goes to HOME: the test's own.
        home = JprTestDir::fresh("home");
        ::setenv("HOME", home.c_str(), 1);
        dir = domains + "/lab";
        ::mkdir(dir.c_str(), 0755);
        ::chmod(domains.c_str(), 0755);
    }
    void TearDown() override { JprConfig::cleanup(); }

public:
    void writeCfg(const std::string& extra = "", const std::string& topAttrs = "") {
        std::ofstream(dir + "/midcfg.xml") << "<?xml version=\"1.0\"?>\n<jprcfg" << topAttrs
                                           << "><vif-list><vif><mid role=\"client\" bits=\"512\"/></vif></vif-list>"
                                           << extra << "</jprcfg>\n";
        ::chmod((dir + "/midcfg.xml").c_str(), 0644);
    }
    std::string domains, dir, home;
};

TEST_F(DomainDir, ADomainThatCannotBeReadFailsTheLogInAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(DomainDir&)> prepare;
        const char* domain;
        const char* logged;
    } cases[] = {
        {"no such domain", [](DomainDir&) {}, "elsewhere", "Config error: cannot find network domain dir (path"},
        {"no midcfg.xml", [](DomainDir&) {}, "lab", "Network configuration file"},
        {"midcfg.xml is a directory", [](DomainDir& d) { ::mkdir((d.dir + "/midcfg.xml").c_str(), 0755); }, "lab",
         "is a directory"},
        {"jdbkache is a file",
         [](DomainDir& d) {
             d.writeCfg();
             ::mkdir((d.home + "/.qubrix").c_str(), 0700);
             ::mkdir((d.home + "/.qubrix/lab").c_str(), 0700);
             std::ofstream(d.home + "/.qubrix/lab/jdbkache") << "x";
         },
         "lab", "Network cache directory"},
        {"not XML", [](DomainDir& d) { std::ofstream(d.dir + "/midcfg.xml") << "<jprcfg"; }, "lab",
         "error reading network configuration: "},
        {"a path for a name", [](DomainDir&) {}, "../lab", "bad network domain name: '../lab'"},
        {"writable by others", [](DomainDir& d) {
             d.writeCfg();
             ::chmod((d.dir + "/midcfg.xml").c_str(), 0666);
         },
         "lab", "is writable by group or others"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.prepare(*this);
        JprLogCapture log;
        QbxFrontendsRecorder heard;
        EXPECT_EQ(QbxNetwork::init_JprConfig(domains, c.domain, heard), -1) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
        EXPECT_FALSE(JprConfig::isInitialized()) << c.name;
        // The front ends hear why, once.
        ASSERT_EQ(heard.events().size(), 1u) << c.name;
        EXPECT_EQ(heard.events()[0].category, 5) << c.name;
        EXPECT_EQ(heard.events()[0].title, "Qubrix Message") << c.name;
    }
}

TEST_F(DomainDir, AMissingDomainKeepsTheConfigurationInUse) {
    writeCfg();
    ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0);
    const JipHIT::ConstPtr before = JprConfig::getMyHIT();
    JprLogCapture log;
    QbxFrontendsRecorder heard;
    EXPECT_EQ(QbxNetwork::init_JprConfig(domains, "gone", heard), -1);
    ASSERT_TRUE(JprConfig::isInitialized());
    EXPECT_EQ(*JprConfig::getMyHIT(), *before);
    EXPECT_EQ(log.count("Config error: "), 1u);
    ASSERT_EQ(heard.events().size(), 1u);
    EXPECT_EQ(heard.events()[0].text, "cannot find network domain dir (path" + domains + "/gone)");
}

TEST_F(DomainDir, HostCertificatesStayCheckedUnlessTheDomainTurnsTheCheckOff) {
    writeCfg();
    ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0);
    EXPECT_TRUE(JprConfig::hasJCertCheck());
    // The built-in domain has no file that could turn it off.
    ASSERT_EQ(QbxNetwork::init_JprConfig(domains, QbxNetwork::defaultDomainName(), *QbxFrontends::none()), 0);
    EXPECT_TRUE(JprConfig::hasJCertCheck());
}

TEST(QbxNetworkCache, TheCacheDirectoryIsTheUsersUnlessTheDomainNamesAnAbsoluteOne) {
    struct Case {
        const char* configured;
        const char* want;
    } cases[] = {
        {"", "/h/.qubrix/lab/jdbkache"},
        {"cache", "/h/.qubrix/lab/cache"},
        {"a/b", "/h/.qubrix/lab/a/b"},
        {"/var/cache/lab", "/var/cache/lab"},
        {"/", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(QbxNetwork::datumCacheDir(c.configured, "/h/.qubrix/lab"), c.want) << c.configured;
}

// The installed domain directory is root's and only read: the datum cache
// goes to the user's own directory of the network (0700), and a log-in
// writes nothing into the domain's directory, whoever logs in after whom.
TEST_F(DomainDir, TheDatumCacheLivesInTheUsersDirectoryNeverInTheDomains) {
    const std::string elsewhere = JprTestDir::fresh("abs") + "/cache";
    struct Case {
        const char* name;
        std::string extra;   // in midcfg.xml
        std::string under;   // the cache directory below the user's HOME; empty: absolute
        std::string absolute;
    } cases[] = {
        {"no <jdb-kache>", "", "/.qubrix/lab/jdbkache", ""},
        {"a relative path", "<jdb-kache path=\"kept/cache\"/>", "/.qubrix/lab/kept/cache", ""},
        {"an absolute path", "<jdb-kache path=\"" + elsewhere + "\"/>", "", elsewhere},
    };
    // Every name in the domain's directory.
    const auto listing = [](const std::string& d) {
        std::string out;
        if (DIR* dp = ::opendir(d.c_str())) {
            while (const dirent* e = ::readdir(dp)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") out += name + " ";
            }
            ::closedir(dp);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        writeCfg(c.extra);
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        // Two users, one after the other, each with a HOME of their own.
        for (const char* user : {"one", "two"}) {
            const std::string userHome = home + "/" + user;
            ASSERT_EQ(::mkdir(userHome.c_str(), 0755), 0);
            ::setenv("HOME", userHome.c_str(), 1);
            JprLogCapture log;
            ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0) << log.text();
            const std::string cache = c.under.empty() ? c.absolute : userHome + c.under;
            EXPECT_EQ(JprConfig::getJdbKachePath(), cache);
            struct stat st {};
            ASSERT_EQ(::stat(cache.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            if (!c.under.empty()) {
                EXPECT_EQ(st.st_mode & 07777, 0700u);
                ASSERT_EQ(::stat((userHome + "/.qubrix/lab").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0700u);
            }
            JprConfig::cleanup();
        }
        EXPECT_EQ(listing(dir), "midcfg.xml ") << "written into the domain's directory";
        ::chmod(dir.c_str(), 0755);
    }
}

// A cache directory that is not the user's, or not a directory, fails the
// log-in with the cache's text, and the log says why.
TEST_F(DomainDir, ACacheDirectoryOfAnotherUserFailsTheLogIn) {
    JPR_SKIP_UNLESS_ROOT();
    writeCfg();
    const std::string netDir = home + "/.qubrix/lab";
    ASSERT_EQ(::mkdir((home + "/.qubrix").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(netDir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((netDir + "/jdbkache").c_str(), 0700), 0);
    ASSERT_EQ(::chown((netDir + "/jdbkache").c_str(), 65534, 65534), 0);
    JprLogCapture log;
    QbxFrontendsRecorder heard;
    EXPECT_EQ(QbxNetwork::init_JprConfig(domains, "lab", heard), -1);
    ASSERT_EQ(heard.events().size(), 1u);
    EXPECT_EQ(heard.events()[0].text, "Network cache directory" + netDir + "/jdbkache not found");
    EXPECT_TRUE(log.contains("datum cache directory " + netDir + "/jdbkache: owned by another user (65534)"))
        << log.text();
}

TEST_F(DomainDir, APrivateKeyOthersMayReadIsWarnedOfAtLogIn) {
    // The key inline in midcfg.xml, which is then readable by everybody.
    writeCfg();
    ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0);
    const std::string key = *JprConfig::getMyHostID()->getPrivKeyStrPtr(JipMyHostID::getBuiltinPassphrase());
    std::ofstream(dir + "/midcfg.xml") << "<?xml version=\"1.0\"?>\n<jprcfg><vif-list><vif><mid><mykey>" << key
                                       << "</mykey></mid></vif></vif-list></jprcfg>\n";
    for (unsigned mode : {0644u, 0600u}) {
        ::chmod((dir + "/midcfg.xml").c_str(), mode);
        JprLogCapture log;
        QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none());
        EXPECT_EQ(log.contains("private key readable by other users: " + dir + "/midcfg.xml"), mode == 0644u)
            << std::oct << mode;
    }
}

// A <mid> without a key: the identity made at the first start is kept in
// the user's directory of the network (0600) and is the machine at every
// later start; keep="no" asks for a new one each time and keeps nothing.
TEST_F(DomainDir, AKeylessMidKeepsTheMachineIdentityUnlessItSaysNo) {
    writeCfg();
    const std::string kept = home + "/.qubrix/lab/machine-key.xml";
    std::vector<std::string> hits;
    for (int start = 0; start < 3; ++start) {
        JprLogCapture log;
        ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0);
        hits.push_back(to_string(*JprConfig::getMyHIT()));
        EXPECT_TRUE(log.contains("machine identity " + hits.back() + (start == 0 ? " kept in '" : " from '") + kept + "'"))
            << log.text();
        EXPECT_FALSE(log.contains(JipMyHostID::getBuiltinPassphrase())) << "the pass phrase was logged";
        JprConfig::cleanup();
    }
    EXPECT_EQ(hits[1], hits[0]);
    EXPECT_EQ(hits[2], hits[0]);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home + "/.qubrix/lab").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A new identity per start: not the kept one, and nothing written.
    std::ofstream(dir + "/midcfg.xml") << "<?xml version=\"1.0\"?>\n<jprcfg><vif-list><vif><mid role=\"client\" "
                                          "bits=\"512\" keep=\"no\"/></vif></vif-list></jprcfg>\n";
    std::string perStart;
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0);
        const std::string hit = to_string(*JprConfig::getMyHIT());
        EXPECT_NE(hit, hits[0]);
        EXPECT_NE(hit, perStart);
        perStart = hit;
        JprConfig::cleanup();
    }
    EXPECT_EQ(::stat((home + "/.qubrix/lab/machine-key.xml.new").c_str(), &st), -1);
}

// A kept identity that someone else could have placed, or that cannot be
// read, fails the log-in with its file named, and is left as it is.
TEST_F(DomainDir, AKeptIdentityThatCannotBeTrustedOrReadFailsTheLogIn) {
    std::string kept;  // in each case's own HOME
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* says;
    } cases[] = {
        {"writable by others", [&] { ::chmod(kept.c_str(), 0622); }, "is writable by group or others (mode 0622)"},
        {"another user's", [&] { EXPECT_EQ(::chown(kept.c_str(), 65534, 65534), 0); }, "belongs to uid 65534"},
        {"its directory writable by others", [&] { ::chmod((home + "/.qubrix/lab").c_str(), 0777); },
         "machine key dir "},
        {"not a key", [&] { std::ofstream(kept) << "<mykey>bm90IGEga2V5</mykey>"; }, "(machine key file " },
        {"not XML", [&] { std::ofstream(kept) << "<mykey"; }, "(machine key file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string(c.name) == "another user's") continue;  // chown needs root
        SetUp();
        kept = home + "/.qubrix/lab/machine-key.xml";
        writeCfg();
        ASSERT_EQ(QbxNetwork::init_JprConfig(domains, "lab", *QbxFrontends::none()), 0);
        JprConfig::cleanup();
        c.spoil();
        struct stat before {};
        ASSERT_EQ(::stat(kept.c_str(), &before), 0);
        JprLogCapture log;
        QbxFrontendsRecorder heard;
        EXPECT_EQ(QbxNetwork::init_JprConfig(domains, "lab", heard), -1);
        EXPECT_FALSE(JprConfig::isInitialized());
        ASSERT_EQ(heard.events().size(), 1u);
        EXPECT_NE(heard.events()[0].text.find(c.says), std::string::npos) << heard.events()[0].text;
        struct stat after {};
        ASSERT_EQ(::stat(kept.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the kept file was replaced";
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

}  // namespace
