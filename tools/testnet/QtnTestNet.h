#pragma once
// A qubrix network on this machine: operator nodes and machines, each in a
// network namespace of its own on one bridge (QtnLab). One node keeps its
// store in SQLite; several nodes share one store (PostgreSQL) named by a
// connection file, the first made with `init`, the others joining it. The operator's
// directory, the node and each machine's installation (the front end and the
// daemon beside it, with the network's directory) live in one work
// directory. A machine also has a process and mount namespace of its own
// (its own /run, so its daemon's pid and session files are its own); ending
// it ends whatever still runs in it. Used by the main job, its tests and the
// log-in benchmark; single-threaded.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QtnLab.h"
#include "QtnOs.h"
#include "QtnText.h"

namespace qtn {

// What one `qubrix-cli start` showed, with the times (ms of the steady
// clock) at which its lines arrived.
struct LoginResult {
    int status = -1;              // the front end's exit status, -1 killed
    bool joined = false;          // state 5 reached: the network is up
    bool loggedIn = false;        // state 6 reached: the account was opened
    bool pairing = false;         // state 7 reached: the virtual interface opened
    bool online = false;          // state 8 reached
    std::string vips;             // the machine's VIPs, as state 8 told them
    bool noInterface = false;     // ended at the virtual interface
    std::vector<std::string> news;
    std::string reply;            // the final line without its prefix
    std::string transcript;       // everything on the terminal
    long long startMs = 0, joinedMs = 0, loggedInMs = 0, endMs = 0;
};

class QtnTestNet {
public:
    struct Machine {
        std::string user;
        int host = 0;
        std::string ns;
        std::string dir;  // its installation, home and transcripts
        Started init;
        std::string hit;  // its machine HIT, when its key was made ahead
        std::string vip;  // its configured VIP, or empty (DHCP)
        std::string dhcpVip;  // the VIP its lease gave, as its log-in's state 8 told it
        std::string userHit;  // its user's account HIT, as add-user told it
        // More environment for what runs in the machine (its daemon
        // inherits it from qubrix-cli), e.g. a benchmark's settings.
        std::vector<std::string> env;
        // A user of the machine (in the test's own /etc) who runs what starts
        // in it from now on, with their ids and groups and this HOME; empty:
        // root, with the machine's home.
        std::string unixUser;
        std::string unixHome;
        Started desktop;      // its Xvfb, when it has a desktop
        std::string display;  // ":N" of that desktop, else empty
        std::vector<pid_t> services;  // the desktop and page servers: ended before it
    };
    // The machines' virtual interfaces: the set-uid TAP helpers placed beside
    // each daemon, and a machine key made ahead so that each machine names
    // the others as buddies (with their VIPs when these are configured).
    struct VifSetup {
        std::string tapTool;     // qubrix-tap-config
        std::string dhcpHelper;  // qubrix-dhcpc, its script beside it
        std::string keyTool;     // qtn-machine-key
        bool configuredVips = true;
        // The first this many machines are each other's buddies; the rest
        // are nobody's (and name no buddy).
        std::size_t buddies = 1000;
        // Placed as qubrix-tap-config in front of the real tool, which then
        // lies beside it as qubrix-tap-config.real (a test's recorder).
        std::string tapWrapper;
        // The machines' interface MTU (the vif element's mtu attribute); 0
        // leaves the default.
        int mtu = 0;
    };
    using Say = std::function<void(const std::string& who, const std::string& text)>;

    // work: an existing empty directory; say: where steps are told (may be empty).
    QtnTestNet(const std::string& work, const std::string& operatorPath, const std::string& cliPath, Say say);
    ~QtnTestNet();
    QtnTestNet(const QtnTestNet&) = delete;
    QtnTestNet& operator=(const QtnTestNet&) = delete;

    static constexpr const char* kNetwork = "testnet";
    static constexpr int kOperatorHost = 1;
    static constexpr int kUdpPort = 443;
    // Nodes and machines take hosts 1..kMaxHosts; the hosts above are left
    // for a test's own servers (a database).
    static constexpr int kMaxHosts = 240;

    // The namespaces of the operator nodes (hosts 1..nodes) and of machines
    // for users (the hosts after them).
    bool wire(const std::vector<std::string>& users, int nodes = 1);
    // The file holding the shared store's connection string (readable by the
    // operator only, so the password shows on no command line); set before
    // makeOperator. Empty: one node on its own SQLite file.
    void setStoreFile(const std::string& path) { mStoreFile = path; }
    std::size_t nodeCount() const { return mNodes.size(); }
    const std::string& why() const { return mWhy; }

    // init, add-user for every machine's user with its password, the news;
    // the other nodes joined to the first.
    bool makeOperator(const std::vector<std::string>& passwords, const std::vector<std::string>& news);
    // qubrix-operator with args and --dir of node k; its result.
    CommandResult operatorCommand(const std::vector<std::string>& args, const std::string& input,
                                  std::size_t k = 0) const;
    // `run --auto-certify` and the extra arguments on every node; true once
    // all serve and the first node's domain files name every node.
    bool startNode(const std::vector<std::string>& extraArgs = {});
    // Stops every node (SIGTERM, as an operator does).
    void stopNode();
    bool nodeRunning() { return nodeRunningAt(0); }
    // Node 0's process (in this PID namespace), 0 when none was started.
    pid_t nodePid() const { return nodePidAt(0); }
    // Node k alone: started, stopped, killed with SIGKILL (nothing saved on the way out).
    bool startNodeAt(std::size_t k, const std::vector<std::string>& extraArgs = {});
    void stopNodeAt(std::size_t k);
    void killNodeAt(std::size_t k);
    bool nodeRunningAt(std::size_t k) { return k < mNodes.size() && isRunning(mNodes[k].proc.pid); }
    pid_t nodePidAt(std::size_t k) const {
        return k < mNodes.size() && mNodes[k].proc.pid > 0 ? mNodes[k].proc.pid : 0;
    }
    // Node k's address on the bridge, its host HIT (as init told it) and namespace.
    std::string nodeAddress(std::size_t k) const { return QtnLab::addressOf(mNodes.at(k).host); }
    const std::string& nodeHit(std::size_t k) const { return mNodes.at(k).hit; }
    const std::string& nodeNs(std::size_t k) const { return mNodes.at(k).ns; }
    std::string nodeLog(std::size_t k) const { return operatorDir(k) + "/operator.log"; }
    // The lab's wires, for more hosts of a test's own (a database server).
    QtnLab& lab() { return mLab; }

    // Machines with virtual interfaces: their keys are made and certified
    // here (after makeOperator, before startNode), and setUpMachine places
    // the helpers and names the buddies.
    bool setVif(const VifSetup& vif);
    // The configured VIP of a host: 203.0.113.(10 + host), prefix kVipPrefix.
    static std::string vipOf(int host);
    static constexpr int kVipPrefix = 24;
    // The subnet the node's DHCP leases VIPs from: beside the configured VIPs
    // (the hosts' addresses on the bridge are 198.51.100.0/24).
    static constexpr const char* kVipPool = "203.0.113.128/25";
    // The TAP helpers as the install step places them in bin: root's set-uid
    // copies of the tool (to tapTo) and the DHCP helper, the DHCP script
    // from beside the helper, and the VIP ranges the machines' users may
    // take (the configured VIPs' subnet, which holds the pool).
    static bool installTapHelpers(const std::string& bin, const std::string& tapTool, const std::string& tapTo,
                                  const std::string& dhcpHelper);
    // Machine i's VIP: the configured one, else the one its lease gave.
    const std::string& currentVip(std::size_t i) const {
        const Machine& m = mMachines.at(i);
        return m.vip.empty() ? m.dhcpVip : m.vip;
    }

    // The installation and namespaces of machine i.
    bool setUpMachine(std::size_t i);
    Machine& machine(std::size_t i) { return mMachines.at(i); }
    std::size_t machineCount() const { return mMachines.size(); }
    // `qubrix-cli start USER` on a terminal in the machine; onLine sees each
    // line as it arrives. A machine without a configured VIP keeps the VIP
    // that state 8 told (dhcpVip).
    // asUser: another user name to log in with (the machine's user by default);
    // location: the location to log in at (the front end's default when empty).
    LoginResult logIn(std::size_t i, const std::string& password, int deadlineMs,
                      const std::function<void(const std::string&)>& onLine = nullptr,
                      const std::string& asUser = std::string(), const std::string& location = std::string());
    // `qubrix-cli start` on several machines at once (passwords[j] for
    // machines[j]), their terminals read in turn; each result as logIn's.
    // answerWhileStarting: the terminals of those started are read (and
    // their password prompts answered) between the starts, as each user
    // would type at once; otherwise only once every front end started, so
    // the first ones wait for the rest to start.
    std::vector<LoginResult> logInMany(const std::vector<std::size_t>& machines,
                                       const std::vector<std::string>& passwords, int deadlineMs,
                                       bool answerWhileStarting = false);
    // `qubrix-cli ARGS` in machine i without a terminal, to its end (killed
    // at the deadline: status -1); its standard output and error.
    CommandResult cli(std::size_t i, const std::vector<std::string>& args, int deadlineMs);
    // `qubrix-cli buddy list` in machine i: its users, empty when the output
    // is no list; the output itself in output.
    std::vector<ListedBuddy> buddyList(std::size_t i, std::string* output = nullptr);
    // Asks for machine i's buddy list until want holds of it or ms passed;
    // the last output in seen.
    bool waitBuddyList(std::size_t i, const std::function<bool(const std::vector<ListedBuddy>&)>& want, int ms,
                       std::string& seen);
    // Starts a program in the machine (its HOME, its namespaces).
    Started startInMachine(std::size_t i, const std::vector<std::string>& argv, bool terminal, bool stdinPipe,
                           const std::string& logPath);
    // A desktop for machine i: Xvfb at width x height in the machine's network, on
    // a display number no other X server of this host holds. Every program
    // started in the machine afterwards (its daemon, its front ends) has it
    // as DISPLAY, so the remote desktop's server scrapes it and a viewer
    // shows there. Ends with the machine. False (with why()) when Xvfb is
    // not installed or does not start.
    bool startDesktop(std::size_t i, int width, int height);
    static bool desktopAvailable();
    // Programs of machine i's desktop (xdpyinfo, xwd, xwininfo) to their end.
    CommandResult onDesktop(std::size_t i, const std::vector<std::string>& argv, int deadlineMs);
    // The programs of the app services, placed beside each machine's daemon
    // by setUpMachine when they are found in one of the directories added
    // (the first that has each) or else in the daemon's own directory.
    static const std::vector<std::string>& appPrograms();
    void addAppsDir(const std::string& dir) { mAppsDirs.push_back(dir); }
    // A web page server in machine i: python3's http.server on address:port
    // serving dir, its requests logged to logPath; true once it answers.
    bool startPageServer(std::size_t i, const std::string& address, int port, const std::string& dir,
                         const std::string& logPath);
    // The names (comm) of the processes that run in machine i.
    std::vector<std::string> programsInMachine(std::size_t i) const;

    // A command in machine i's network namespace (ping, ip, tcpdump).
    CommandResult inMachineNet(std::size_t i, const std::vector<std::string>& argv, int deadlineMs) const;
    // `ping` from machine i to vip until count replies came or deadlineMs
    // passed; the replies' round-trip times (ms), and ping's output.
    std::vector<double> ping(std::size_t i, const std::string& vip, int count, int deadlineMs,
                             std::string* output = nullptr) const;
    // Pings machine j's VIP from machine i: empty when count replies came
    // within deadlineMs, else who pinged whom, ping's output and the end of
    // machine i's daemon log.
    std::string pingShortfall(std::size_t i, std::size_t j, int count, int deadlineMs);
    // Whether anything runs in the machine besides its init, waiting up to ms for it to end.
    bool machineIdle(std::size_t i, int ms);
    // `qubrix-cli stop` in the machine, when something runs there.
    void logOut(std::size_t i, int ms);
    // The same in every machine at once; waits up to ms for each to be idle.
    void logOutAll(int ms);

    std::string operatorDir(std::size_t k = 0) const {
        return k == 0 ? mWork + "/operator" : mWork + "/operator-" + std::to_string(k + 1);
    }
    std::string homeOf(std::size_t i) const { return mMachines.at(i).dir + "/home"; }
    std::string daemonLog(std::size_t i) const { return homeOf(i) + "/.qubrix/qubrix.log"; }
    std::string cliLog(std::size_t i) const { return homeOf(i) + "/.qubrix/qubrix-cli.log"; }
    std::string domainDirOf(std::size_t i) const;
    const std::string& work() const { return mWork; }
    const std::string& prefix() const { return mLab.prefix(); }

    // Ends the machines and the node, deletes the namespaces, removes the
    // work directory (unless keep); true when nothing made is left.
    bool teardown(bool keep);

private:
    struct Node {
        int host = 0;
        std::string ns;
        std::string hit;
        Started proc;
    };
    struct LoginRun;
    // Reads what the front end wrote since the last call, answers its prompt,
    // notes each line; false once it ended or the deadline passed.
    bool stepLogin(LoginRun& run, int waitMs, const std::function<void(const std::string&)>& onLine);
    void finishLogin(LoginRun& run);
    // `init --join` for node k: another node of the first node's network over the shared store.
    bool joinNode(std::size_t k);
    // argv in machine i to its end (killed at the deadline: status -1), its
    // output kept in the file out.
    CommandResult runInMachine(std::size_t i, const std::vector<std::string>& argv, const std::string& out,
                               int deadlineMs);
    bool placeVifHelpers(const std::string& bin) const;
    bool placeAppPrograms(const std::string& bin, const std::string& daemonDir) const;
    // A server of the test's own in machine i's network namespace (not its
    // process namespace), ended with the machine.
    Started startService(std::size_t i, const std::vector<std::string>& argv, const std::string& logPath);
    void stopServices(Machine& m);
    // The operator's midcfg.xml for machine i: its own key, its buddies, its VIP.
    std::string machineMidcfg(std::size_t i, const std::string& operatorMidcfg) const;
    void say(const std::string& who, const std::string& text) const {
        if (mSay) mSay(who, text);
    }

    std::string mWork, mOperatorPath, mCliPath;
    Say mSay;
    QtnLab mLab;
    std::string mWhy;
    std::string mStoreFile;
    std::vector<Node> mNodes;
    std::vector<Machine> mMachines;
    std::vector<std::string> mAppsDirs;
    bool mHasVif = false;
    VifSetup mVif;
    bool mTornDown = false;
};

// A password nobody types: the test accounts live as long as the run.
std::string randomPassword();
// The last n lines of a file.
std::string lastLines(const std::string& path, int n);

}  // namespace qtn
