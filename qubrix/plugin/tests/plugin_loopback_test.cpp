// The facade and its plug-ins over real app transports: the facade's
// network manager on 127.x.y.1 and a bare one (the buddy's) on 127.x.y.2,
// each on port 5277 of its own address. Outside server programs are the
// stand-ins that lie beside this test program (they record what they got).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <map>

#include "JfsPLUGIN.h"
#include "JprLogCapture.h"
#include "QaiNet.h"
#include "QapPxyBrw.h"
#include "QapVnc.h"
#include "QasAppEvents.h"
#include "QasNetImpl.h"
#include "plugin_fixture.h"
#include "plugin_loopback_kit.h"
#include "plugin_test_util.h"

using namespace jelvan;
using namespace plugintest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

// A stand-in's record: "pid N", "arg X"..., "mode M", "password P".
std::multimap<std::string, std::string> record(const std::string& path) {
    std::multimap<std::string, std::string> out;
    std::istringstream in(readAll(path));
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first blank only, so an argument with a blank of its own stays whole: "arg
        // -rfbport 5900" gives the key "arg" and the value "-rfbport 5900". A line without a blank
        // becomes a key with an empty value.
        const auto blank = line.find(' ');
        out.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return out;
}
// A multimap keeps equal keys in the order they were inserted, so the arguments come out in the
// order of the record's lines and can be compared by index.
std::vector<std::string> argsOf(const std::multimap<std::string, std::string>& rec) {
    std::vector<std::string> args;
    auto range = rec.equal_range("arg");
    for (auto it = range.first; it != range.second; ++it) args.push_back(it->second);
    return args;
}

class PluginLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string prefix = loopPrefix();
        ASSERT_FALSE(prefix.empty()) << "no free loopback prefix";
        ipMe = prefix + "1";
        ipBuddy = prefix + "2";
        // An empty directory for each test, so a record found in it comes from that test's own
        // servers. They learn of it through the environment, which has to be set before the first
        // one starts.
        standins = JprTestDir::fresh("standins");
        ::setenv("QBX_STANDIN_DIR", standins.c_str(), 1);
        // The browser is only looked for: a file of that name on PATH.
        const std::string bin = JprTestDir::fresh("bin");
        std::ofstream(bin + "/firefox") << "";
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        fe = std::make_shared<HoldingFrontends>();
        QasFrontPort::set(fe);

        JfsPLUGIN::Options options;
        options.vip = ipMe;
        ASSERT_EQ(JfsPLUGIN::startup(JpsThread::Ptr(), std::string("lan"), std::string("me"), hitMe, userMe, options),
                  0);
        ASSERT_TRUE(waitFor([] { return JfsPLUGIN::pipe2getAppInfoQs().size() == 2; }, std::chrono::seconds(30)));
        ASSERT_EQ(JfsPLUGIN::post2refreshAmigoList({userRec(0x22, "bob"), machineRec(0x23, "mac", v4(ipBuddy)),
                                                    userRec(0x10, "me"), machineRec(0x11, "here", v4(ipMe))}),
                  0);

        buddyThread = JpsThread::create("buddy's app services");
        // The buddy's manager is created, used and released on buddyThread; runOn hands the result
        // back once the lambda has run. A null from create skips the map and is caught by the
        // assertion that follows.
        buddy = runOn<QasNetImpl::Ptr>(buddyThread, [this] {
            auto net = QasNetImpl::create(std::make_shared<AllowAll>(), hitBuddy, buddyThread,
                                          boost::asio::ip::make_address(ipBuddy));
            if (net)
                net->refreshJDNSMap({userRec(0x10, "me"), machineRec(0x11, "here", v4(ipMe)), userRec(0x22, "bob"),
                                     machineRec(0x23, "mac", v4(ipBuddy))});
            return net;
        });
        ASSERT_TRUE(buddy);
    }
    void TearDown() override {
        // The facade goes first, while the buddy's end still exists. A test may have shut it down
        // already, so this can be the second call.
        JfsPLUGIN::shutdown(true);
        // A set-up that failed early made no buddy thread.
        if (buddyThread) {
            // Released on their own thread, the network manager last, and then joined: the
            // callbacks hold a raw pointer to this fixture, so the thread must be finished before
            // the fixture goes.
            runOn(buddyThread, [this] {
                buddySocket.reset();
                buddyListener.reset();
                buddy.reset();
            });
            buddyThread->join();
        }
        QasFrontPort::set(nullptr);
        ::setenv("PATH", oldPath.c_str(), 1);
    }

    // The cell names the buddy's user HIT, not the machine that will connect. Policy 1 allows and
    // 2 denies, so despite its name this also sets up the refusal.
    void allowBuddy(const JcsHitPtr& atid, int policy) {
        const JcsAclList::Cells cells{JcsAclCell(atid, userBuddy, static_cast<JcsAclCell::PolicyType>(policy))};
        ASSERT_EQ(JfsPLUGIN::post2replaceAclTable(JcsAclList::create(cells, {}, false)), 0);
    }
    // The buddy opens a channel to me; answer says what it sends on connect.
    void buddyConnects(const JcsHitPtr& atid, const std::string& firstText) {
        // The connect callback can run after this function has returned, so it holds a copy of
        // firstText and not a reference. The socket is kept for later sends and for buddyCloses().
        runOn(buddyThread, [this, atid, firstText] {
            buddySocket = buddy->connectSocket(
                atid, hitMe,
                std::make_shared<std::function<int(const QaiSocketPtr&)>>([this, firstText](const QaiSocketPtr& s) {
                    seen.add("connect");
                    s->send(firstText, nullptr);
                    return 0;
                }),
                recvCB(), closeCB(), errorCB(), false);
        });
        ASSERT_TRUE(buddySocket);
    }
    // The buddy listens; reply answers each text it receives.
    void buddyListens(const JcsHitPtr& atid, const std::function<std::string(const std::string&)>& reply) {
        // The accepted socket goes into buddySocket, so buddyCloses() works for this direction
        // too. An empty reply means that nothing is sent, which is how the remote desktop test
        // takes the closing "ACK".
        runOn(buddyThread, [this, atid, reply] {
            buddyListener = buddy->createListener(
                atid,
                [this](const QaiSocketPtr& s) {
                    buddySocket = s;
                    seen.add("accept");
                    return 0;
                },
                std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
                    [this, reply](const QaiSocketPtr& s, const std::string& d) {
                        seen.add("recv:" + d);
                        const std::string r = reply(d);
                        if (!r.empty()) s->send(r, nullptr);
                        return 0;
                    }),
                closeCB(), errorCB());
        });
        ASSERT_TRUE(buddyListener);
    }
    QaiRecvCB recvCB() {
        return std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
            [this](const QaiSocketPtr&, const std::string& d) {
                seen.add("recv:" + d);
                return 0;
            });
    }
    QaiCloseCB closeCB() {
        return std::make_shared<std::function<int(const QaiSocketPtr&)>>([this](const QaiSocketPtr&) {
            seen.add("close");
            return 0;
        });
    }
    QaiErrorCB errorCB() {
        return std::make_shared<std::function<int(const QaiSocketPtr&, int)>>([this](const QaiSocketPtr&, int e) {
            seen.add("error:" + std::to_string(e));
            return 0;
        });
    }
    // The record a stand-in program wrote, once there is one.
    std::string standinRecord(const std::string& program) {
        std::string found;
        waitFor(
            [&] {
                // The name has to start with the program and a dot, so that "vncserver" does not
                // match a longer program name; names with ".tmp" in them are passed over. Without
                // a match in 30 seconds the result is an empty path, which does not fail the test
                // by itself.
                for (const auto& e : boost::filesystem::directory_iterator(standins)) {
                    const std::string name = e.path().filename().string();
                    if (name.compare(0, program.size() + 1, program + ".") == 0 &&
                        name.find(".tmp") == std::string::npos) {
                        found = e.path().string();
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        return found;
    }
    void buddyCloses() {
        runOn(buddyThread, [this] { buddySocket->close(); });
    }

    std::string ipMe, ipBuddy, standins, oldPath;
    TestHome home;
    std::shared_ptr<HoldingFrontends> fe;
    // SetUp repeats these bytes as literals in both buddy lists, so a change here has to be made
    // there too.
    const JcsHitPtr hitMe = hitOf(0x11), userMe = hitOf(0x10), hitBuddy = hitOf(0x23), userBuddy = hitOf(0x22);
    JpsThread::Ptr buddyThread;
    QasNetImpl::Ptr buddy;
    QaiSocket::Ptr buddySocket;
    QaiListener::Ptr buddyListener;
    Seen seen;
};

TEST_F(PluginLoopback, FacadeLookUpsAndTheAclTable) {
    EXPECT_EQ(JfsPLUGIN::pipe2getBuddyName(hitBuddy), "bob-at-mac");
    const QasVipPtr vip = JfsPLUGIN::pipe2getVipByHIT(hitBuddy);
    ASSERT_TRUE(vip);
    EXPECT_EQ(vip->to_string(), ipBuddy);
    EXPECT_EQ(QaiNet::getMyVIP().to_string(), ipMe);
    allowBuddy(QapVnc::sref_ATIDPtr(), 1);
    EXPECT_EQ(JfsPLUGIN::post2displayAclTable(), 0);
    // Both lists have one cell, so neither dates from before allowBuddy(): one comes from
    // replacing the table, the other from asking for its display. The 45 bytes checked at the end
    // are a 4-byte header and one 41-byte entry.
    ASSERT_TRUE(waitFor([&] { return fe->acls().size() == 2; }, std::chrono::seconds(30)));
    for (const auto& list : fe->acls()) {
        EXPECT_TRUE(list->getFlag());
        EXPECT_EQ(list->refCells().size(), 1u);
        EXPECT_EQ(list->refApps().size(), 2u);
    }
    // The table reached the file of this user and network.
    EXPECT_EQ(readAll(home.confDir() + "/lan/me/.qubrix-acl-info").size(), 45u);
}

TEST_F(PluginLoopback, RemoteDesktopServerSide) {
    allowBuddy(QapVnc::sref_ATIDPtr(), 1);
    buddyConnects(QapVnc::sref_ATIDPtr(), "REQ");
    ASSERT_TRUE(waitFor([&] { return !seen.startingWith("recv:RDY").empty(); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(seen.all());
    std::string password;
    // Dropping the 5 characters of "recv:" leaves the message as it was sent, "RDY " and the
    // password, for parseReady to take apart.
    ASSERT_TRUE(QapVnc::parseReady(seen.startingWith("recv:RDY").substr(5), password));
    EXPECT_EQ(password.size(), 8u);

    const auto rec = record(standinRecord("vncserver"));
    const std::vector<std::string> args = argsOf(rec);
    // The port option and its number are one argument with a blank inside, hence seven and not
    // eight. The password is not among them: the server gets the path of a file that holds it.
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "-rfbport 5900");
    EXPECT_EQ(args[1], "-interface");
    EXPECT_EQ(args[2], ipMe);
    EXPECT_EQ(args[3], "-allow");
    EXPECT_EQ(args[4], ipBuddy);
    EXPECT_EQ(args[5], "-passwordfile");
    EXPECT_EQ(args[6].compare(0, home.confDir().size() + 1, home.confDir() + "/"), 0) << args[6];
    EXPECT_EQ(rec.find("mode")->second, "600");
    EXPECT_EQ(rec.find("password")->second, password);
    const int pid = std::stoi(rec.find("pid")->second);
    // Checked while the channel is open; otherwise a server that had died by itself would pass the
    // last wait.
    EXPECT_TRUE(processAlive(pid));

    // The channel's end ends the server.
    buddyCloses();
    EXPECT_TRUE(waitFor([&] { return seen.has("close"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, std::chrono::seconds(30)));
}

TEST_F(PluginLoopback, RemoteDesktopDeniedByTheList) {
    allowBuddy(QapVnc::sref_ATIDPtr(), 2);
    buddyConnects(QapVnc::sref_ATIDPtr(), "REQ");
    // The refusal reaches the buddy as a connection error, so the connect callback does not run
    // and "REQ" is not sent. The empty directory then shows that no server was started.
    ASSERT_TRUE(waitFor([&] { return seen.has("error:" + std::to_string(ECONNREFUSED)); }, std::chrono::seconds(30)));
    EXPECT_FALSE(seen.has("connect"));
    EXPECT_TRUE(boost::filesystem::is_empty(standins));
}

TEST_F(PluginLoopback, RemoteDesktopAskedOfTheUser) {
    // No allowBuddy() here: without a cell the policy is ask, so the connection waits for the
    // user's answer to a category 3 event.
    buddyConnects(QapVnc::sref_ATIDPtr(), "REQ");
    ASSERT_TRUE(waitFor([&] { return fe->events(3).size() == 1; }, std::chrono::seconds(30)));
    const auto question = fe->events(3)[0];
    ASSERT_TRUE(question.answer);
    EXPECT_EQ(question.title, "Qubrix: Incoming App Service Request");
    question.answer->execute(EAC_ALLOW);
    ASSERT_TRUE(waitFor([&] { return !seen.startingWith("recv:RDY").empty(); }, std::chrono::seconds(30)));
    buddyCloses();
}

TEST_F(PluginLoopback, RemoteDesktopClientSide) {
    // The buddy plays the server. The click makes my side connect and send "REQ", the reply brings
    // the password, the viewer's command goes to the front ends as a category 7 event, and "ACK"
    // goes back to the buddy.
    buddyListens(QapVnc::sref_ATIDPtr(), [](const std::string& d) { return d == "REQ" ? "RDY k3J9aQ2x" : ""; });
    ASSERT_EQ(JfsPLUGIN::post4UserClick(QapVnc::sref_ATIDPtr(), hitOf(0x00), hitBuddy), 0);
    ASSERT_TRUE(waitFor([&] { return fe->events(7).size() == 1; }, std::chrono::seconds(30)));
    const auto job = fe->events(7)[0];
    EXPECT_NE(job.title.find("::launch2wait"), std::string::npos) << job.title;
    EXPECT_EQ(job.title.compare(0, 4, "0xfe"), 0) << job.title;
    ASSERT_EQ(job.lines.size(), 4u);
    EXPECT_EQ(job.lines[0], QapVnc::sget_MyAppPathStr("vncviewer"));
    EXPECT_EQ(job.lines[1], ipBuddy);
    EXPECT_EQ(job.lines[2], "-passwordfile");
    const std::string file = job.lines[3];
    // The file has the password and a newline, 9 bytes in all; the command line has just the path.
    EXPECT_EQ(readAll(file), "k3J9aQ2x\n");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(waitFor([&] { return seen.has("recv:ACK"); }, std::chrono::seconds(30)));
    // Nothing of the password in the log or on the viewer's command line but the file.
    for (const auto& l : job.lines) EXPECT_EQ(l.find("k3J9aQ2x"), std::string::npos);

    // The viewer's end closes the channel and removes the file.
    ASSERT_TRUE(job.answer);
    // No viewer runs in this test; executing the answer stands for its end.
    job.answer->execute(EAC_DONE);
    EXPECT_TRUE(waitFor([&] { return seen.has("close"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return ::stat(file.c_str(), &st) != 0; }, std::chrono::seconds(30)));
}

TEST_F(PluginLoopback, RemoteDesktopClientRefusesABadAnswer) {
    // A password that could name a path is no password.
    buddyListens(QapVnc::sref_ATIDPtr(), [](const std::string& d) { return d == "REQ" ? "RDY ../../etc/x" : ""; });
    ASSERT_EQ(JfsPLUGIN::post4UserClick(QapVnc::sref_ATIDPtr(), hitOf(0x00), hitBuddy), 0);
    ASSERT_TRUE(waitFor([&] { return seen.has("close"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return fe->hasText(3, "Remote side error"); }, std::chrono::seconds(30)));
    // Looked at after the close and the error message, so a job posted on the way would show.
    EXPECT_TRUE(fe->events(7).empty());
}

TEST_F(PluginLoopback, ProxyServerSide) {
    allowBuddy(QapPxyBrw::sref_ATIDPtr(), 1);
    // Fixes the port before the request arrives, so the expected texts can be written out: 1080
    // stands plainly in "-p1080" and padded to five digits, 01080, in the log's name.
    QapPxyBrw::setNextPort4Test(1080);
    buddyConnects(QapPxyBrw::sref_ATIDPtr(), "Please launch Socks Server and tell me port number");
    ASSERT_TRUE(waitFor([&] { return seen.has("recv:port=1080"); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(seen.all());
    const auto rec = record(standinRecord("qbxapp-proxy-socks"));
    EXPECT_EQ(argsOf(rec),
              (std::vector<std::string>{"-p1080", "-i" + ipMe, "-l" + home.confDir() + "/qubrix-proxy-socks_01080.log",
                                        "-a" + ipBuddy}));
    const int pid = std::stoi(rec.find("pid")->second);
    EXPECT_TRUE(processAlive(pid));
    buddyCloses();
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, std::chrono::seconds(30)));
}

TEST_F(PluginLoopback, ProxyClientSide) {
    buddyListens(QapPxyBrw::sref_ATIDPtr(), [](const std::string&) { return "port=1081"; });
    ASSERT_EQ(JfsPLUGIN::post4UserClick(QapPxyBrw::sref_ATIDPtr(), hitOf(0x00), hitBuddy), 0);
    ASSERT_TRUE(waitFor([&] { return fe->events(7).size() == 1; }, std::chrono::seconds(30)));
    // No wait is needed: the buddy records a text before it replies, and the job is made from that
    // reply.
    EXPECT_TRUE(seen.has("recv:Please launch Socks Server and tell me port number"));
    const auto job = fe->events(7)[0];
    EXPECT_EQ(job.lines,
              (std::vector<std::string>{QapPxyBrw::sget_MyAppPathStr("qbxapp-proxy-browser"), ipBuddy, "1081"}));
    ASSERT_TRUE(job.answer);
    job.answer->execute(EAC_JOB_FAILED);
    EXPECT_TRUE(waitFor([&] { return seen.has("close"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return fe->hasText(3, "My Browser exit with error"); }, std::chrono::seconds(30)));
}

TEST_F(PluginLoopback, ProxyClientRefusesABadPort) {
    // 65536 is one past the greatest port, 65535. Cut down to 16 bits it would become 0, so the
    // range has to be checked on the wider number.
    buddyListens(QapPxyBrw::sref_ATIDPtr(), [](const std::string&) { return "port=65536"; });
    ASSERT_EQ(JfsPLUGIN::post4UserClick(QapPxyBrw::sref_ATIDPtr(), hitOf(0x00), hitBuddy), 0);
    ASSERT_TRUE(waitFor([&] { return seen.has("close"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return fe->hasText(3, "bad remote port number"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fe->events(7).empty());
}

TEST_F(PluginLoopback, TheFacadesEndEndsTheServers) {
    allowBuddy(QapVnc::sref_ATIDPtr(), 1);
    buddyConnects(QapVnc::sref_ATIDPtr(), "REQ");
    const auto rec = record(standinRecord("vncserver"));
    ASSERT_NE(rec.find("pid"), rec.end());
    const int pid = std::stoi(rec.find("pid")->second);
    EXPECT_TRUE(processAlive(pid));
    // The buddy keeps its channel open, so it is the shutdown that ends the server here.
    JfsPLUGIN::shutdown(true);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, std::chrono::seconds(30)));
}

}  // namespace

namespace {

TEST_F(PluginLoopback, DroppingABuddysConnectionsEndsTheirSessions) {
    allowBuddy(QapVnc::sref_ATIDPtr(), 1);
    buddyConnects(QapVnc::sref_ATIDPtr(), "REQ");
    const auto rec = record(standinRecord("vncserver"));
    ASSERT_NE(rec.find("pid"), rec.end());
    const int pid = std::stoi(rec.find("pid")->second);
    // The second HIT is not looked at.
    EXPECT_EQ(JfsPLUGIN::post2removeConn(hitBuddy, hitOf(0x77)), 0);
    // The buddy closed nothing itself: dropping its connections by machine HIT ends the server,
    // and the user is told with the buddy's name.
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return fe->hasText(3, "Error with Buddy 'bob-at-mac'"); }, std::chrono::seconds(30)));
}

TEST_F(PluginLoopback, ABusyFacadeAnswersABuddysNameWithUnknown) {
    auto gate = PipeTObj<int>::create(0);
    // The posted lambda blocks the facade in read(-1) until the gate is written. A look-up made
    // meanwhile gives "Unknown" instead of waiting for good, and one made after the write gives
    // the name. The gate is captured by value, so it lives as long as the lambda.
    ASSERT_EQ(JfsPLUGIN::post2run([gate](const JfsPLUGIN::Ptr&) { gate->read(-1); }), 0);
    // Not an assertion: leaving the test here would skip the write and leave the facade blocked
    // when TearDown shuts it down.
    EXPECT_EQ(JfsPLUGIN::pipe2getBuddyName(hitBuddy), "Unknown");
    gate->write(1);
    EXPECT_EQ(JfsPLUGIN::pipe2getBuddyName(hitBuddy), "bob-at-mac");
}

}  // namespace

namespace {

TEST_F(PluginLoopback, ABuddyCannotMakeMeStartServersWithoutEnd) {
    allowBuddy(QapPxyBrw::sref_ATIDPtr(), 1);
    buddyConnects(QapPxyBrw::sref_ATIDPtr(), "go");
    ASSERT_TRUE(waitFor([&] { return !seen.startingWith("recv:port=").empty(); }, std::chrono::seconds(30)));
    // With the "go" sent on connect this makes six requests on one channel.
    runOn(buddyThread, [this] {
        for (int i = 0; i < 5; ++i) buddySocket->send("go", nullptr);
    });
    ASSERT_TRUE(waitFor([&] { return seen.has("recv:ERR"); }, std::chrono::seconds(30)));
    std::size_t ports = 0, errors = 0;
    waitFor(
        [&] {
            // Both counts start afresh at each poll, as seen.all() returns the full history. The
            // comparisons add 1 or 0, and 10 is the length of "recv:port=".
            ports = errors = 0;
            for (const auto& s : seen.all()) {
                ports += s.compare(0, 10, "recv:port=") == 0;
                errors += s == "recv:ERR";
            }
            // Six requests bring six answers, 4 ports + 2 errors, so a channel gets no port after
            // its fourth. The result of waitFor is not used, as a shortfall shows in the two
            // checks below.
            return ports + errors == 6;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(ports, 4u);
    EXPECT_EQ(errors, 2u);
    buddyCloses();
}

}  // namespace
