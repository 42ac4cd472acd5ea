// The account web client against a real HTTPS server on 127.0.0.1
// (https_test_server.py) with certificates from test authorities: what goes
// on the wire, which servers get nothing at all, and answers that come late.
// The shell client too: a network that is not installed sends nothing, not
// even to the built-in service, and its terminal never shows a log line.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "JprSkip.h"
#include "JelvanProgressDialog.h"
#include "JfsWEB.h"
#include "JprLogCapture.h"
#include "JprPrivateMounts.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JprTestNetns.h"
#include "JwsCurlOp.h"
#include "JelvanQueueView.h"
#include "QbxWebConstants.h"

namespace jelvan {
namespace {

using testsupport::JprLogCapture;
using testsupport::JprTestDir;
using testsupport::JprTestHelperProc;
using testsupport::PrivateMounts;
using testsupport::readFile;

// What the shell client printed, and how it ended.
struct ClientRun {
    int status = -1;  // -1: killed at the deadline
    std::string out, err;
};

// The shell client with HOME=home (the rest of the environment is ours, the
// sanitizers' settings too) and input on its standard input; poll runs while
// it does (a test's listener). Ends it after a generous deadline.
ClientRun runClient(const std::vector<std::string>& args, const std::string& input, const std::string& home,
                    const std::function<void()>& poll = nullptr) {
    // Numbers the .in, .out and .err files, so that several runs with the same home do not
    // overwrite each other's. A plain int is enough as long as clients are run one after another.
    static int runs = 0;
    const std::string stem = home + "/run" + std::to_string(++runs);
    // The temporary stream is closed at the end of this statement, so the input is completely
    // written before the client opens the file.
    std::ofstream(stem + ".in") << input;
    std::vector<std::string> argv = {QBX_WEB_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + home};
    for (char** e = environ; *e; ++e) {
        // Our own HOME is left out: with two entries it would be up to the client's lookup which
        // of them counts.
        if (std::strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
    }
    std::vector<char*> cargv, cenv;
    // These pointers lead into the strings of argv and env, so neither vector may change or go
    // away before posix_spawn has returned. The null pointers added below end the arrays, as the
    // call requires.
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Files instead of pipes: the loop below does not read while the client runs, and a full pipe
    // would block the client until the deadline.
    posix_spawn_file_actions_addopen(&files, 0, (stem + ".in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The program is taken as a path, without a search through PATH. The error comes back as the
    // return value and not in errno, hence strerror(spawned) below.
    const int spawned = posix_spawn(&pid, cargv[0], &files, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&files);
    ClientRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << QBX_WEB_CLIENT << ": " << std::strerror(spawned);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int st = 0;
    // With WNOHANG the call returns 0 while the client still runs, and its pid once it has ended
    // and been reaped.
    while (::waitpid(pid, &st, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            // The client may have ended by itself just before the kill, and then st would hold an
            // ordinary exit status. The -1 makes sure that a run past the deadline is reported as
            // one.
            st = -1;
            break;
        }
        // A poll callback has to do its own short waiting, since the loop sleeps only when there
        // is none.
        if (poll) {
            poll();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The st >= 0 test keeps the deadline mark from being decoded as a wait status. A client ended
    // by a signal gives -1 as well.
    run.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run.out = readFile(stem + ".out");
    run.err = readFile(stem + ".err");
    return run;
}

// A line of the log's form ("2010-Mar-05 09:07:03.004512[278]...") in text.
bool hasLogLine(const std::string& text) {
    // Either half is enough for a match: a date with a time, or a number in brackets such as
    // "[278]". Output that may rightly hold a bracketed number cannot be checked with this.
    static const std::regex stamp("[0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}|\\[[0-9]+\\]");
    return std::regex_search(text, stamp);
}

// Two authorities: "ca" the network's, "rogue" nobody's. Server certificates:
// good (127.0.0.1 by ca), othername (other.test by ca), rogue (127.0.0.1 by rogue).
const char kMakeCerts[] = R"(set -e
cd "$1"
ca() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.pem \
  -days 2 -subj /CN=$1 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null; }
leaf() { openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr \
  -subj /CN=$1 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > $1.ext
  openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -out $1.pem -days 2 -extfile $1.ext 2>/dev/null; }
ca ca; ca rogue
leaf good ca IP:127.0.0.1
leaf othername ca DNS:other.test
leaf rogue-srv rogue IP:127.0.0.1
)";

// Runs the web facade in this process against a Python HTTPS server. The certificates are made
// once for the suite; each test gets a directory of its own with the networks folder and the
// request log. The usual order is startServer, makeNetwork with the port it returned, then a post2
// call whose answer travels through toDialog to the dialog. The folder is written after the facade
// has started, so its settings must not be expected at startup.
class WebLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        sCertDir = new std::string(JprTestDir::fresh("certs"));
        std::ofstream(*sCertDir + "/make.sh") << kMakeCerts;
        // The script gets the directory as its $1 and runs under "set -e", so the first openssl
        // command that fails ends it and fails the suite here, not later in a puzzling handshake.
        ASSERT_EQ(0, std::system(("bash " + *sCertDir + "/make.sh " + *sCertDir).c_str()));
    }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        mDir = JprTestDir::fresh("web");
        // Points the facade at this test's own folder, so that networks installed on the machine
        // play no part. makeNetwork creates it when a test needs it.
        JfsWEB::setDomainListDir(mDir + "/networks");
        ASSERT_EQ(0, JfsWEB::startup(std::shared_ptr<JpsThread>()));
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be nothing to shut down.
        if (JfsWEB::getCurrState() == WEB_RUNNING) JfsWEB::shutdown(true);
        // The directory setting is static and outlives the fixture object, so it must not go on
        // naming this test's folder.
        JfsWEB::setDomainListDir("");
    }

    // A server with the named certificate; its port, 0 when it did not start.
    int startServer(const std::string& cert, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"/usr/bin/python3", QBX_WEB_TEST_SERVER, "--cert", *sCertDir + "/" + cert + ".pem",
                                         "--key", *sCertDir + "/" + cert + ".key", "--log", logPath()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The new server is started before reset ends the old one, so both live for a moment. They
        // do not compete for a port, because none is passed in: the number is read from the
        // server's output.
        mServer.reset(new JprTestHelperProc(argv, false));
        const std::string line = mServer->waitLine("PORT ", 30);
        // From "PORT 40123" substr(5) leaves "40123". No such line within the wait gives the empty
        // string and so 0, which the tests check before they go on.
        return line.empty() ? 0 : std::stoi(line.substr(5));
    }
    std::string logPath() const { return mDir + "/requests.jsonl"; }
    std::string requests() const { return readFile(logPath()); }

    // A network folder naming the server at 127.0.0.1:port, with the
    // network's authority unless withCa is false.
    void makeNetwork(const std::string& domain, int port, bool withCa = true) {
        const std::string folder = mDir + "/networks/" + domain;
        ASSERT_EQ(0, std::system(("mkdir -p " + folder).c_str()));
        // The two file names are written out here and have to agree with kServiceFileName and
        // kCaFileName, or the client would not find what the test has set up.
        std::ofstream(folder + "/account-service") << "https://127.0.0.1:" << port << "/\n";
        // Only the authority's certificate is copied. Without it the client is left with the
        // system store, which does not know an authority made minutes ago.
        if (withCa) std::ofstream(folder + "/account-ca.pem") << readFile(*sCertDir + "/ca.pem");
    }

    // The facade's callback, as the GUI's: the answer becomes an event for
    // the dialog's thread.
    static JfsWEB::Callback toDialog(const std::shared_ptr<JelvanQueueView>& view, const JelvanProgressDialog::Ptr& dlg) {
        // The callback holds the view and the dialog by shared_ptr, so both outlive an answer that
        // comes late. It only queues: gotHttpResp runs when the view's events are dispatched, not
        // on the thread that calls back.
        return [view, dlg](const JwsHttpReq::Ptr& req, const JwsHttpResp::Ptr& resp) {
            view->queue([dlg, req, resp] { dlg->gotHttpResp(req, resp); });
        };
    }

    // Null until SetUpTestSuite has run, so it can be used from the tests of this fixture but not
    // from static initialisers or the plain TEST below.
    static std::string* sCertDir;
    std::string mDir;
    std::unique_ptr<JprTestHelperProc> mServer;
};

std::string* WebLoopback::sCertDir = nullptr;

TEST_F(WebLoopback, CreateUserSendsTheFormInThePostBodyOnly) {
    const int port = startServer("good", {"--body", "0:Account created"});
    ASSERT_NE(0, port);
    makeNetwork("net", port);
    // Verbose libcurl output into the log: it must carry no password either.
    JprLogCapture log(static_cast<JpcLogLevel>(600));
    // Holds the characters that mean something in a form ("&", "=", "+", "%"), a blank and a
    // two-byte UTF-8 letter. The \xB6 escape ends only because "r" is no hex digit: a letter from
    // a to f in its place would be swallowed by it.
    const std::string password = "p&ss=w \xC3\xB6rd+%";
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("Register", "creating", view);
    // The 0 says only that the request was taken on; whether it succeeded is known after the wait
    // below.
    ASSERT_EQ(0, JfsWEB::post2createUser("net", "al ice", password, "a@b.test", toDialog(view, dlg)));
    EXPECT_TRUE(dlg->waitForCompletion(60000));
    EXPECT_EQ("OK: Account created", view->shownText());
    EXPECT_TRUE(view->messages.empty());

    const std::string wire = requests();
    // The quote and comma after the path pin its end: a query string behind it, where form fields
    // could leak into the URL, would break the match.
    EXPECT_NE(std::string::npos, wire.find("\"method\": \"POST\", \"path\": \"/users/create\",")) << wire;
    // "&" becomes %26, "=" %3D, the blank "+", the letter's two bytes %C3%B6, "+" %2B and "%" %25.
    // An unescaped "+" would reach the server as a blank.
    const std::string encoded = "p%26ss%3Dw+%C3%B6rd%2B%25";
    // The fields stand in key order, as the map keeps them, not in the order of the call's
    // arguments. The one password goes out twice, as pass and as pass2.
    EXPECT_NE(std::string::npos,
              wire.find("\"body\": \"domain=net&email=a%40b.test&pass=" + encoded + "&pass2=" + encoded + "&user=al+ice\""))
        << wire;
    EXPECT_NE(std::string::npos, wire.find("\"Content-Type\": \"application/x-www-form-urlencoded\"")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\"User-Agent\": \"QubrixAgent\"")) << wire;
    // Shows that the verbose output did reach the captured log; otherwise the two password checks
    // below would pass on a log that holds nothing.
    EXPECT_EQ(1u, log.count("curl: POST /users/create HTTP/1.1")) << log.text();
    // Both forms are looked for: the encoded one would come from a logged body, the plain one from
    // a logged argument.
    EXPECT_EQ(std::string::npos, log.text().find(encoded)) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("p&ss")) << log.text();
}

TEST_F(WebLoopback, NothingReadableOnTheWire) {
    const int port = startServer("good", {"--body", "0:Password changed"});
    ASSERT_NE(0, port);
    const std::string capture = mDir + "/wire.bin";
    // The relay stands between client and server and records the bytes that pass. The network
    // below is therefore given the relay's port; the certificate still fits, since it names the
    // address and not a port.
    JprTestHelperProc relay({"/usr/bin/python3", QBX_WEB_TEST_RELAY, std::to_string(port), capture}, false);
    const std::string line = relay.waitLine("PORT ", 30);
    ASSERT_FALSE(line.empty());
    makeNetwork("net", std::stoi(line.substr(5)));
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("Change", "", view);
    ASSERT_EQ(0, JfsWEB::post2changePasswd("net", "wireuser", "OldSecret42", "NewSecret42", toDialog(view, dlg)));
    EXPECT_TRUE(dlg->waitForCompletion(60000));
    EXPECT_EQ("OK: Password changed", view->shownText());
    const std::string wire = readFile(capture);
    // In an empty capture none of the words below could be found, and the test would pass without
    // having seen any traffic.
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ('\x16', wire[0]);  // a TLS handshake record opens the connection
    for (const std::string clear : {"OldSecret42", "NewSecret42", "wireuser", "/users/passchange", "Password changed"})
        EXPECT_EQ(std::string::npos, wire.find(clear)) << clear;
    // The server, which sees the request decrypted, did get the password: its absence from the
    // capture is due to the encryption and not to a request that lacked it.
    EXPECT_NE(std::string::npos, requests().find("oldpass=OldSecret42"));
}

TEST_F(WebLoopback, ResetAndChangeCarryTheirFields) {
    const int port = startServer("good");
    ASSERT_NE(0, port);
    makeNetwork("net", port);
    auto view = std::make_shared<JelvanQueueView>();
    auto reset = JelvanProgressDialog::create("Reset", "", view);
    ASSERT_EQ(0, JfsWEB::post2resetPasswd("net", "u", "u@x.test", toDialog(view, reset)));
    EXPECT_TRUE(reset->waitForCompletion(60000));
    auto change = JelvanProgressDialog::create("Change", "", view);
    // Both passwords hold a separator. Sent as it is, "n&2" would end the newpass field after "n"
    // and start another one named "2".
    ASSERT_EQ(0, JfsWEB::post2changePasswd("net", "u", "o=1", "n&2", toDialog(view, change)));
    EXPECT_TRUE(change->waitForCompletion(60000));
    // Both requests went to the same server and so into the same log; each path and each body is
    // looked for by itself.
    const std::string wire = requests();
    EXPECT_NE(std::string::npos,
              wire.find("\"path\": \"/users/passreset\"")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\"body\": \"domain=net&email=u%40x.test&user=u\"")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\"path\": \"/users/passchange\"")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\"body\": \"domain=net&newpass=n%262&oldpass=o%3D1&user=u\"")) << wire;
}

// Each case breaks one link of the check: the name in the certificate, its issuer, or the
// authority the client knows. The server writes down the requests it receives, so an empty log
// means that the connection ended before any form field was sent.
TEST_F(WebLoopback, ServersWeCannotTrustGetNothing) {
    struct Case {
        const char* name;
        const char* cert;
        bool withCa;
    } cases[] = {
        {"certificate for another host name", "othername", true},
        {"certificate of an authority nobody trusts", "rogue-srv", true},
        {"network authority missing: system store only", "good", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The networks folder has to go as well as the log: the last case writes no authority
        // file, and one left over from the case before would make its server trusted.
        ASSERT_EQ(0, std::system(("rm -rf " + mDir + "/networks " + logPath()).c_str()));
        const int port = startServer(c.cert);
        ASSERT_NE(0, port);
        makeNetwork("net", port, c.withCa);
        auto view = std::make_shared<JelvanQueueView>();
        auto dlg = JelvanProgressDialog::create("Register", "", view);
        ASSERT_EQ(0, JfsWEB::post2createUser("net", "u", "secret", "e@x.test", toDialog(view, dlg)));
        EXPECT_FALSE(dlg->waitForCompletion(60000));
        // Tells the two reasons for a false apart: the transfer must have failed, not the wait run
        // out.
        EXPECT_FALSE(dlg->hasTimedOut());
        EXPECT_EQ("Comm. Error - cannot send HTTP Request '127.0.0.1:/users/create': the server's certificate "
                  "could not be verified\n",
                  view->shownText());
        EXPECT_EQ("", requests());

        // The shell client says the same, ends with 1, and keeps its log
        // lines in its log file.
        const std::string home = JprTestDir::fresh("home");
        // A fresh home for each case, so that the log file read below comes from this run alone.
        // The password goes in on standard input and is no part of the command line.
        const ClientRun run = runClient({"--networks", mDir + "/networks", "net", "create", "u", "e@x.test"},
                                        "secret-pw\n", home);
        EXPECT_EQ(1, run.status);
        // The text is compared with what the dialog has just shown, so both front ends are held to
        // the same wording, the closing line break included.
        EXPECT_EQ(view->shownText(), run.out);
        EXPECT_EQ("", run.err);
        EXPECT_FALSE(hasLogLine(run.out + run.err)) << run.out << run.err;
        const std::string log = readFile(home + "/.qubrix/qbxweb-client.log");
        // Also proves that the log file was written; only then does the missing password below
        // mean anything.
        EXPECT_NE(std::string::npos, log.find("error sending HTTP Request 127.0.0.1 (/users/create).")) << log;
        EXPECT_EQ(std::string::npos, log.find("secret-pw")) << log;
        // The same server is still running, so this second look covers the shell client's attempt.
        EXPECT_EQ("", requests());
    }
}

// A transfer that fails for another reason is not blamed on the
// certificate: nothing listens on the port.
TEST_F(WebLoopback, AnUnreachableServiceIsNoCertificateProblem) {
    // Started only to learn a port number that nothing else is using.
    const int port = startServer("good");
    ASSERT_NE(0, port);
    mServer.reset();  // its port is free again
    makeNetwork("net", port);
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("Register", "", view);
    ASSERT_EQ(0, JfsWEB::post2createUser("net", "u", "secret", "e@x.test", toDialog(view, dlg)));
    EXPECT_FALSE(dlg->waitForCompletion(60000));
    // The whole text is compared: a certificate remark behind the path, as in the test above,
    // would fail here.
    EXPECT_EQ("Comm. Error - cannot send HTTP Request '127.0.0.1:/users/create'\n", view->shownText());
}

// A service of several nodes (one line of URLs): the next node gets the
// request only when the one before takes no connection. A node that
// answers, even with a refusal, or whose certificate is refused, has the
// last word, so a request is never made twice.
TEST_F(WebLoopback, TheNextNodeOnlyWhenOneTakesNoConnection) {
    // One closed port serves for each node that is down, so a case may list the same URL twice.
    const int closedPort = startServer("good");
    ASSERT_NE(0, closedPort);
    mServer.reset();  // nothing listens there now: connections are refused
    struct Node {
        const char* cert;  // null: the closed port
        std::vector<std::string> args;
    };
    const Node down{nullptr, {}};
    const Node good{"good", {"--body", "0:Account created"}};
    struct Case {
        const char* name;
        std::vector<Node> nodes;
        std::string shown;
        std::vector<int> requests;  // received per node
    } cases[] = {
        {"the first refuses connections: the second answers", {down, good}, "OK: Account created", {0, 1}},
        {"two refuse: the third answers", {down, down, good}, "OK: Account created", {0, 0, 1}},
        {"the first answers with a refusal: that is the answer",
         {{"good", {"--body", "5:the account exists"}}, good},
         "Error 5 : the account exists",
         {1, 0}},
        {"the first answers an HTTP error: no second try",
         {{"good", {"--code", "429", "--body", "1:too many"}}, good},
         "HTTP Error - 429:1:too many",
         {1, 0}},
        {"the first's certificate is refused: no second try",
         {{"rogue-srv", {}}, good},
         "Comm. Error - cannot send HTTP Request '127.0.0.1:/users/create': the server's certificate could not be "
         "verified\n",
         {0, 0}},
        {"none takes a connection", {down, down}, "Comm. Error - cannot send HTTP Request '127.0.0.1:/users/create'\n",
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log names are made from the node's index and come back in each case; requests left from
        // an earlier case would be counted again.
        ASSERT_EQ(0, std::system(("rm -rf " + mDir + "/networks " + mDir + "/node*.jsonl").c_str()));
        // Belongs to the loop's body, so the servers last until this case has been checked and end
        // before the next one starts its own.
        std::vector<std::unique_ptr<JprTestHelperProc>> servers;
        std::string urls;
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            const Node& n = c.nodes[i];
            int port = closedPort;
            // A node that is down starts no process and writes no log, which makes its count
            // further down 0.
            if (n.cert) {
                std::vector<std::string> argv = {"/usr/bin/python3", QBX_WEB_TEST_SERVER, "--cert",
                                                 *sCertDir + "/" + n.cert + ".pem", "--key",
                                                 *sCertDir + "/" + n.cert + ".key", "--log",
                                                 mDir + "/node" + std::to_string(i) + ".jsonl"};
                argv.insert(argv.end(), n.args.begin(), n.args.end());
                servers.push_back(std::make_unique<JprTestHelperProc>(argv, false));
                const std::string line = servers.back()->waitLine("PORT ", 30);
                ASSERT_FALSE(line.empty());
                port = std::stoi(line.substr(5));
            }
            urls += (urls.empty() ? "" : " ") + std::string("https://127.0.0.1:") + std::to_string(port) + "/";
        }
        const std::string folder = mDir + "/networks/net";
        ASSERT_EQ(0, std::system(("mkdir -p " + folder).c_str()));
        std::ofstream(folder + "/account-service") << urls << "\n";
        std::ofstream(folder + "/account-ca.pem") << readFile(*sCertDir + "/ca.pem");
        auto view = std::make_shared<JelvanQueueView>();
        auto dlg = JelvanProgressDialog::create("Register", "", view);
        ASSERT_EQ(0, JfsWEB::post2createUser("net", "u", "secret", "e@x.test", toDialog(view, dlg)));
        // The result is not checked, because the cases expect successes and failures alike; the
        // shown text tells which it was.
        dlg->waitForCompletion(60000);
        EXPECT_FALSE(dlg->hasTimedOut());
        EXPECT_EQ(c.shown, view->shownText());
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            const std::string log = readFile(mDir + "/node" + std::to_string(i) + ".jsonl");
            // The server logs one line per request, so the line breaks are the requests. An exact
            // count also catches a request that was sent twice to the same node.
            const auto got = std::count(log.begin(), log.end(), '\n');
            EXPECT_EQ(c.requests[i], got) << "node " << i;
        }
    }
}

TEST_F(WebLoopback, AnswerAfterTheTimedOutWaitIsReported) {
    // The answer is held back for 5000 ms while the wait below gives up after 600, so the timeout
    // comes first even on a slow machine.
    const int port = startServer("good", {"--body", "0:Account created", "--delay-ms", "5000"});
    ASSERT_NE(0, port);
    makeNetwork("net", port);
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("Register", "", view);
    ASSERT_EQ(0, JfsWEB::post2createUser("net", "u", "secret", "e@x.test", toDialog(view, dlg)));
    EXPECT_FALSE(dlg->waitForCompletion(600));
    EXPECT_EQ(std::vector<std::string>{"Timeout waiting for completion"}, view->messages);
    // The GUI's loop goes on dispatching after the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dlg->getPercent() < 100 && std::chrono::steady_clock::now() < deadline) view->dispatchFor(300);
    EXPECT_TRUE(dlg->isOk());
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // its argument.
    EXPECT_EQ((std::vector<std::string>{"Timeout waiting for completion",
                                        "Late answer after the timeout: OK: Account created"}),
              view->messages);
}

TEST_F(WebLoopback, ShellClientReadsPasswordsFromStdin) {
    struct Case {
        const char* name;
        std::vector<std::string> serverArgs;
        std::vector<std::string> args;
        // One password per line. create gets one and sends it as pass and pass2, change gets the
        // old one and then the new one, reset gets none. The line break is no part of the
        // password: "pw 1\n" arrives as "pw+1".
        std::string input;
        std::string path;
        std::string body;
        std::string out;
        int status;
    } cases[] = {
        {"create", {"--body", "0:Account created"}, {"create", "u", "u@x.test"}, "pw 1\n", "/users/create",
         "domain=net&email=u%40x.test&pass=pw+1&pass2=pw+1&user=u", "OK: Account created", 0},
        {"change refused", {"--body", "3:Wrong password"}, {"change", "u"}, "old\nnew\n", "/users/passchange",
         "domain=net&newpass=new&oldpass=old&user=u", "Error 3 : Wrong password", 1},
        {"reset", {"--body", "0:Mail sent"}, {"reset", "u", "u@x.test"}, "", "/users/passreset",
         "domain=net&email=u%40x.test&user=u", "OK: Mail sent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is searched for a path and a body, and lines of an earlier case could answer for
        // a request that this one never made.
        ASSERT_EQ(0, std::system(("rm -rf " + mDir + "/networks " + logPath()).c_str()));
        const int port = startServer("good", c.serverArgs);
        ASSERT_NE(0, port);
        makeNetwork("net", port);
        std::vector<std::string> argv = {"--networks", mDir + "/networks", "net"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ClientRun run = runClient(argv, c.input, JprTestDir::fresh("home"));
        EXPECT_EQ(c.status, run.status);
        // Standard output must hold the result and one line break, nothing else, so that a script
        // can read it.
        EXPECT_EQ(c.out + "\n", run.out);
        EXPECT_EQ("", run.err);
        const std::string wire = requests();
        EXPECT_NE(std::string::npos, wire.find("\"path\": \"" + c.path + "\"")) << wire;
        EXPECT_NE(std::string::npos, wire.find("\"body\": \"" + c.body + "\"")) << wire;
    }
}

// A named authority file does not replace the store directory: a server
// whose chain only the directory knows is still trusted.
TEST_F(WebLoopback, AuthorityFileAndStoreDirectoryBothCount) {
    const int port = startServer("good");
    ASSERT_NE(0, port);
    const std::string store = mDir + "/store", empty = mDir + "/empty";
    // OpenSSL finds a certificate in a directory by a file name made from the subject's hash. The
    // rehash creates those links; the copied ca.pem alone would not be found.
    ASSERT_EQ(0, std::system(("mkdir -p " + store + " " + empty + " && cp " + *sCertDir + "/ca.pem " + store +
                              " && openssl rehash " + store).c_str()));
    const auto req = JwsHttpReq::create("127.0.0.1", JwsHttpReq::GET, true, "/", {}, static_cast<std::uint16_t>(port),
                                        {}, nullptr);
    struct Case {
        const char* name;
        std::string caFile;
        std::string caPath;
        bool served;
    } cases[] = {
        {"other file, authority in the store", *sCertDir + "/rogue.pem", store, true},
        {"authority in the file, empty store", *sCertDir + "/ca.pem", empty, true},
        {"neither knows it", *sCertDir + "/rogue.pem", empty, false},
    };
    for (const Case& c : cases) {
        // The trust is filled in by hand and handed straight to perform, so the directory can be
        // the test's own instead of kSystemCaPath.
        JwsTlsTrust trust;
        trust.caFile = c.caFile;
        trust.caPath = c.caPath;
        // A response of whatever status counts as served, since it can only come after the
        // handshake. The last case is the control: it shows that the first two succeed through the
        // authority and not because checking is off.
        EXPECT_EQ(c.served, JwsCurlOp::perform(req, 60, 0, trust) != nullptr) << c.name;
    }
}

TEST_F(WebLoopback, ErrorAnswersAndOversizeBodies) {
    // The sizes lie around the limits in QbxWebConstants.h: 1048576 is 1024 * 1024 and still
    // passes, 1100000 is over it, and 70000 header bytes are more than 64 * 1024 = 65536. In the
    // last case a time-out of 1 second meets an answer held back for 30000 ms.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;  // -1: no response at all
        // What errno must be after the call; 0 means that it is not checked.
        int errnoAfter;
        long timeoutSec;
        // Why there was none: a connection was made each time, so never
        // kNoAnswer (which would send the request to another node).
        JwsTransferFailure failure = JwsTransferFailure::kNone;
    } cases[] = {
        {"service unavailable", {"--code", "503", "--body", "x"}, 503, 0, 60},
        {"not found sets ENOENT", {"--code", "404", "--body", "no"}, 404, ENOENT, 60},
        {"an answer over the body limit", {"--body-bytes", "1100000"}, -1, 0, 60, JwsTransferFailure::kNotCompleted},
        {"an answer at the body limit", {"--body-bytes", "1048576"}, 200, 0, 60},
        {"headers over their limit", {"--header-bytes", "70000"}, -1, 0, 60, JwsTransferFailure::kNotCompleted},
        {"no answer within the transfer's time-out", {"--delay-ms", "30000"}, -1, 0, 1,
         JwsTransferFailure::kNotCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = startServer("good", c.args);
        ASSERT_NE(0, port);
        const auto req = JwsHttpReq::create("127.0.0.1", JwsHttpReq::POST, true, "/users/create", {},
                                            static_cast<std::uint16_t>(port), {}, std::make_shared<const std::string>("a=1"));
        JwsTlsTrust trust;
        trust.caFile = *sCertDir + "/ca.pem";
        // Cleared so that an ENOENT left by an earlier call cannot pass for the one that perform
        // sets on a 404.
        errno = 0;
        JwsTransferFailure failure = JwsTransferFailure::kNone;
        const auto resp = JwsCurlOp::perform(req, c.timeoutSec, 0, trust, &failure);
        // Compared before the code is looked at, so the answered cases are covered too: a 503 or
        // 404 is a response and must leave kNone.
        EXPECT_EQ(c.failure, failure);
        if (c.code < 0) {
            EXPECT_EQ(nullptr, resp);
            continue;
        }
        ASSERT_NE(nullptr, resp);
        EXPECT_EQ(c.code, resp->getCode());
        if (c.errnoAfter) {
            EXPECT_EQ(c.errnoAfter, errno);
        }
        EXPECT_NE(std::string::npos, resp->getHeaderText()->find("HTTP/1.")) << *resp->getHeaderText();
    }
}

// In a network and mount namespace of the test's own, the built-in
// service's host name leads to 127.0.0.1, where a socket listens on its
// port. A network that is not installed is refused before anything reaches
// it; the built-in default network, which needs no folder, shows that the
// way there is open.
TEST(ShellClient, ANetworkNotInstalledSendsNothing) {
    JwsAccountService builtIn;
    std::string reason;
    // Host and port are taken from the constant, so the hosts file and the listener below follow
    // when the built-in URL changes.
    ASSERT_TRUE(JwsAccountService::parseUrl(web::kDefaultServiceUrl, builtIn, reason)) << reason;
    const std::string dir = JprTestDir::fresh("unnamed"), networks = dir + "/networks";
    // Only "mynet" is installed. The refused cases differ from it by two swapped letters and by
    // capitals, so a lookup that guesses or ignores case would show.
    ASSERT_EQ(0, std::system(("mkdir -p " + networks + "/mynet").c_str()));
    std::ofstream(dir + "/hosts") << "127.0.0.1 localhost\n127.0.0.1 " << builtIn.host << "\n";

    struct Case {
        const char* name;
        std::string domain;
        bool reached;
        std::string err;
    } cases[] = {
        {"a typo", "mynte", false,
         "qbxweb-client: network 'mynte' is not installed (networks are looked for in " + networks + ")\n"},
        {"another case of an installed name", "MyNet", false,
         "qbxweb-client: network 'MyNet' is not installed (networks are looked for in " + networks + ")\n"},
        {"the built-in default network", "qubrix-default", true, ""},
    };
    struct Seen {
        ClientRun run;
        int connections = 0;
    };
    std::vector<Seen> seen;
    // The thread only notes what went wrong. GTEST_SKIP and ASSERT return from the function they
    // stand in, which inside the lambda would end the thread and not the test.
    std::string skip, problem;
    // A thread of its own: its namespaces and the client's end with it.
    std::thread inside([&] {
        PrivateMounts mounts;
        if (!mounts.entered()) {
            skip = mounts.why();
            return;
        }
        if (!testsupport::enterPrivateNetwork()) {
            skip = jelvan::testsupport::kSkipNeedsRoot;
            return;
        }
        // The bind mount covers /etc/hosts in this thread's mount namespace only; the machine's
        // own file stays as it is. The client is spawned from this thread and so sees the same
        // view.
        if (::mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            problem = std::string("cannot mount the hosts file: ") + std::strerror(errno);
            return;
        }
        // Non-blocking, so that acceptAll can drain the queue and come back instead of waiting for
        // one more connection. Close-on-exec keeps the client from inheriting the listener.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The private network namespace has ports of its own, so a server that already uses this
        // one on the machine is not in the way.
        addr.sin_port = htons(builtIn.port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 16) != 0) {
            // The text is built before the close below, which could overwrite errno.
            problem = std::string("cannot listen on the built-in service's port: ") + std::strerror(errno);
            if (listener >= 0) ::close(listener);
            return;
        }
        for (const Case& c : cases) {
            Seen s;
            // Each connection is closed at once, so a client that got one
            // fails at once instead of waiting out its time-out.
            const auto acceptAll = [&s, listener] {
                // Runs until accept4 fails because the queue is empty. The count is raised in the
                // loop's last clause, after each close, so it holds only connections that were
                // really taken.
                for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++s.connections) {
                    ::close(fd);
                }
            };
            s.run = runClient({"--networks", networks, c.domain, "create", "u", "u@x.test"}, "secret-pw\n",
                              JprTestDir::fresh("home"), [&] {
                                  // These 20 ms are also the pause of runClient's loop, which does
                                  // not sleep itself when it has a callback.
                                  pollfd p{listener, POLLIN, 0};
                                  if (::poll(&p, 1, 20) > 0) acceptAll();
                              });
            acceptAll();  // one made just before the client ended still waits in the backlog
            seen.push_back(s);
        }
        ::close(listener);
    });
    // Joined before skip, problem and seen are read: the thread writes them without a lock.
    inside.join();
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ("", problem);
    // Makes sure that each case has run; the loop below goes by seen and would otherwise pass over
    // the missing ones in silence.
    ASSERT_EQ(sizeof cases / sizeof cases[0], seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Case& c = cases[i];
        const ClientRun& run = seen[i].run;
        SCOPED_TRACE(c.name);
        // The status is 1 for the reached service too, because its connections are closed
        // unanswered. What tells the cases apart is whether a connection came in.
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.reached, seen[i].connections > 0) << seen[i].connections << " connections";
        EXPECT_EQ(c.err, run.err);
        if (c.reached) {
            // A find result of 0 means that the output begins with this text; what follows it is
            // left open.
            EXPECT_EQ(0u, run.out.find("Comm. Error - cannot send HTTP Request '" + builtIn.host + ":/users/create'"))
                << run.out;
        } else {
            EXPECT_EQ("", run.out);
        }
        EXPECT_FALSE(hasLogLine(run.out + run.err)) << run.out << run.err;
    }
}

}  // namespace
}  // namespace jelvan
