// qubrix-cli: controls the back-end daemon from a shell, one command a run.
// The proxy's orders arrive on the proxy thread, where onBackendNotify (a
// buddy order: its BuddyOrderWatch) turns them into lines; the main thread
// ends with the first reply, waiting at most 16 seconds for the first line
// and, after a progress line, as long as the back end's time limit of the
// state it reports. A buddy order is sent once the list before it shows
// that it has something to do, and ends once a list shows its effect (or
// at once when the effect already holds, or the session is not online).
// Standard output carries what scripts read (the log-in line and the
// reply); a log-in's progress and notices go to standard error when a
// person watches it on a terminal. Exit status 0 when the command did what
// it asked, 255 otherwise (a timeout and a failure reply included).
#include <getopt.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "JfsPxy2B.h"
#include "JpcException.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprProcess.h"
#include "JpsEnv.h"
#include "JpsPaths.h"
#include "JpsVersion.h"
#include "JuiTerminal.h"
#include "JuiToolLog.h"
#include "JzfDefUser.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"
#include "PipeTObj.h"
#include "QbxCliText.h"
#include "vtap_taprecords.h"

using namespace jelvan;
using qbxcli::CliCommandKind;
using qbxcli::CliReply;

namespace {

using ReplyPipe = PipeTObj<CliReply>;

using qbxcli::kReplyWaitSeconds;
// A back end that is ending (stopped, restarted, or its log-in failed) gets
// this many checks, kEndingBackendPauseMs apart (30 s), to end: it holds its
// pid file and the name a start looks for until it has. Its exit takes up
// to its logging-out and leaving limits (3 s and 5 s), the end of its
// threads and 1 s for its last words to the front ends.
constexpr int kEndingBackendChecks = 150;
constexpr unsigned int kEndingBackendPauseMs = 200;
constexpr int kOldBackendNoticesMax = 16;
const char* const kBackendName = "qubrix";
const char* const kOrderNotSent = "the buddy order was not sent";
// startWith's result when it said that the session is not online yet.
constexpr int kNotOnline = -5;

// Every end goes through here: output flushed, the proxy (when it runs)
// shut down and waited for, then the process ends without running static
// destructors under threads that may still run.
[[noreturn]] void finish(int status) {
    std::cout.flush();
    std::cerr.flush();
    if (JfsPxy2B::isStarted()) JfsPxy2B::shutdown(true);
    if (status == 0) JprCrypto::cleanupOpenSSL();
    std::fflush(nullptr);
    ::_exit(status == 0 ? 0 : 255);
}

[[noreturn]] void wrongCount(int n) {
    std::cerr << "\nError: Wrong number of arguments: " << n << "\n\nSee 'qubrix-cli --help' for usage.\n\n";
    finish(-1);
}

void onBackendNotify(const JuiOrder::Ptr& order, const std::string& key, const ReplyPipe::Ptr& pipe) {
    if (!order) return;
    CliReply line;
    if (!qbxcli::replyFor(*order, key, line) && !qbxcli::progressFor(*order, key, line)) return;
    if (pipe) pipe->write(line);
}

JfsPxy2B::NotifyFunc notifyWith(const std::string& key, const ReplyPipe::Ptr& pipe) {
    return [key, pipe](const JuiOrder::Ptr& order) { onBackendNotify(order, key, pipe); };
}

// The invariant report without its frame, for a user's eyes.
std::string reasonOf(const std::exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The proxy found something else than the back end on the port: nothing
// was sent to it.
bool reportedImpostor(int r, const std::string& failure) {
    if (r != JfsPxy2B::kNotTheBackend) return false;
    std::cerr << "Error: " << failure << "\n";
    return true;
}

// The session writes its session-info file once it is online: without one,
// a back end of ours that runs is still logging in (or has not been asked
// to). What an order that needs the session then says instead of the
// proxy's failure to attach; true when said.
bool reportedNotOnline(int r, const char* notDone) {
    if (notDone == nullptr || r != JfsPxy2B::kNoSession || !JprProcess::checkOrKill(kBackendName, false)) return false;
    std::cout << qbxcli::categoryPrefix(5) << "Qubrix is not online yet: its log-in has not finished; " << notDone
              << ".\n";
    return true;
}

// notDone: with an attach, what is not done when a back end of ours runs
// but is not online yet (said then instead of the failure to connect, and
// kNotOnline returned).
int startWith(const std::shared_ptr<JzfDefUser>& record, const JfsPxy2B::NotifyFunc& notify, bool attach,
              const char* notDone = nullptr) {
    int r = 0;
    std::string failure;
    try {
        r = JfsPxy2B::create(notify, attach, failure);
    } catch (const std::exception& e) {
        // A missing or unrunnable back-end program: reported, never fatal.
        std::cerr << "Error: cannot " << (attach ? "connect to" : "start") << " qubrix process (" << reasonOf(e)
                  << ")\n";
        return -1;
    }
    if (reportedImpostor(r, failure)) return -1;
    if (attach && reportedNotOnline(r, notDone)) return kNotOnline;
    if (r < 0) {
        std::cerr << "Error: cannot " << (attach ? "connect to" : "start") << " qubrix process (" << r << ")\n";
        return -1;
    }
    if (record) {
        r = JfsPxy2B::post2attach(record->refDomain(), record->refUser(),
                                  JprCrypto::decryptB64(record->refStoredPassword()), record->refLocation(), true);
    } else {
        r = JfsPxy2B::post2attach("", "", "", "", true);
    }
    if (r < 0) {
        std::cerr << "Error: error " << (attach ? "connecting to existing" : "starting a new") << " qubrix process ("
                  << r << ")\n";
        return -3;
    }
    return 0;
}

int start_qubrix(const std::shared_ptr<JzfDefUser>& record, const ReplyPipe::Ptr& pipe, bool attach,
                 const std::string& key, const char* notDone = nullptr) {
    return startWith(record, notifyWith(key, pipe), attach, notDone);
}

// quiet: no error lines (a restart's stop); the pipe still gets the replies.
int stop_qubrix(const ReplyPipe::Ptr& pipe, bool quiet = false) {
    std::string failure;
    int r = JfsPxy2B::create(notifyWith("", pipe), true, failure);
    if (!quiet && reportedImpostor(r, failure)) return -1;
    if (r < 0) {
        if (!quiet) std::cerr << "Error: cannot connect to qubrix process (" << r << ")\n";
        if (quiet || !JprProcess::checkOrKill(kBackendName, false)) return -1;
        const std::string& cookie = JzfUtils::srefCookieFPathStr();
        if (JzfUtils::existsCookieFile()) {
            std::cerr << "Please chech if you have permission to read cookie file '" << cookie << "',\n"
                      << "or remove the obsolete cookie file and run 'qubrix-cli connect' again.\n";
        } else {
            std::cerr << "Reason: qubrix cookie file not found ('" << cookie << "')\n"
                      << "Please run 'qubrix-cli connect' first.\n";
        }
        return -1;
    }
    r = JfsPxy2B::post2logout(true);
    if (r < 0) {
        if (!quiet) std::cerr << "Error stopping qubrix process (" << r << ")\n";
        return -1;
    }
    return 0;
}

// The order is sent once the list before it is known: the command attaches
// (without a log-in, as `buddy list` does) and takes the list that comes.
// What the watch makes of the back end's orders then decides: the moment
// to send the request, the reply (the list that shows the order's effect,
// a refusal, an error, the session's end) and the reply to give should the
// wait after it run out (a provisional line). -1 when the request cannot be
// sent; otherwise the command ends here.
int runBuddyOrder(const qbxcli::BuddyOrder& asked, const std::function<int()>& order, const ReplyPipe::Ptr& pipe) {
    const auto watch = std::make_shared<qbxcli::BuddyOrderWatch>(asked);
    const JfsPxy2B::NotifyFunc notify = [watch, pipe](const JuiOrder::Ptr& o) {
        if (!o) return;
        const std::shared_ptr<const JcsAmigoList> list =
            o->getCommand() == JuiOrder::CMD_BUDDY_LIST ? JfsPxy2B::getAmigoListPtr() : nullptr;
        CliReply line;
        if (watch->replyFor(*o, list.get(), line)) pipe->write(line);
    };
    const int started = startWith(nullptr, notify, true, kOrderNotSent);
    // Said already: the session is not online.
    if (started == kNotOnline) finish(-1);
    if (started < 0) return -1;
    CliReply fallback;
    bool haveFallback = false;
    for (;;) {
        const CliReply line = pipe->read(kReplyWaitSeconds);
        // Nothing within the wait: the provisional reply, else the timeout.
        const CliReply& reply = line.command == 0 && haveFallback ? fallback : line;
        if (reply.final || &reply == &fallback) {
            std::cout << reply.text << "\n" << std::flush;
            finish(qbxcli::replyIsFailure(reply, CliCommandKind::BuddyOrder) ? -1 : 0);
        }
        if (line.sendOrder) {
            haveFallback = false;
            const int r = order();
            if (r < 0) {
                std::cerr << "Execution Error: " << r << "\n";
                return -1;
            }
        } else if (line.provisional) {
            fallback = line;
            haveFallback = true;
        }
    }
}

std::vector<std::uint32_t> otherUsersBackends();

// Whether a back end of ours runs, or root's when roots: the one a command
// ended (a user's front end reaches root's session when the user has none).
bool backendRuns(bool roots) {
    if (JprProcess::checkOrKill(kBackendName, false)) return true;
    if (!roots) return false;
    const std::vector<std::uint32_t> others = otherUsersBackends();
    return std::find(others.begin(), others.end(), 0u) != others.end();
}

// A back end holds its pid file and port, and a start refuses, until it has
// ended; true once none runs, false when one still does after
// kEndingBackendChecks.
bool waitForBackendEnd(bool roots = false) {
    if (!backendRuns(roots)) return true;
    JLOG_INFO("waiting for the qubrix process to end");
    for (int i = 0; i < kEndingBackendChecks && backendRuns(roots); ++i) jprSnooze(kEndingBackendPauseMs);
    const bool ended = !backendRuns(roots);
    JLOG_INFO("the qubrix process %s", ended ? "has ended" : "still runs");
    return ended;
}

// Whether this user's front ends reach root's session: a user other than
// root without a session-info file of their own.
bool attachesToRoots() {
    return JzfUtils::sgetUserId() != 0 && !JzfUtils::existsSessInfoFileAt(JzfUtils::sessInfoPlaces().front());
}

// What a command says when the back end it ended, or whose log-in failed,
// still runs after the wait: the next start would be refused.
const std::string kNotEndedStop = "Error: the qubrix process has not ended within " +
                                  std::to_string(kEndingBackendChecks * kEndingBackendPauseMs / 1000) +
                                  " s of its logout; a start is refused until it has.\n";
const char* const kNotEndedLogin = "Error: the qubrix process of this log-in has not ended yet.\n";

// network: the one a log-in tried (empty for other commands); launched: the
// log-in's back end is the one this command started, which ends when the
// log-in fails (it runs in daemon mode): the failure is told once it has,
// so that the next start finds none running. A stop succeeds once its back
// end has ended, for the same reason (roots: root's back end, the one
// stopped).
[[noreturn]] void readReply(const ReplyPipe::Ptr& pipe, CliCommandKind kind, const std::string& network = "",
                            bool launched = false, bool roots = false) {
    const bool watched = JuiUtils::isTerminal(stderr);
    int waitSeconds = kReplyWaitSeconds;
    qbxcli::JoinTried tried;
    tried.network = network;
    tried.builtIn = network == JzfUtils::srefDefaultDomainStr();
    for (;;) {
        const CliReply line = pipe->read(waitSeconds);
        if (line.final) {
            bool failed = qbxcli::replyIsFailure(line, kind);
            const bool stopped = kind == CliCommandKind::Stop && !failed;
            // A back end that answered is ending; one that never did may still log in.
            const bool ending = stopped || (launched && failed && line.command != 0);
            const bool ended = !ending || waitForBackendEnd(stopped && roots);
            std::cout << line.text << "\n" << std::flush;
            if (!ended) std::cerr << (stopped ? kNotEndedStop : std::string(kNotEndedLogin)) << std::flush;
            failed = failed || (stopped && !ended);
            // A forgotten QUBRIX_NETWORK looks like a dead network: say which one was tried, through which seeds.
            if (!network.empty()) {
                for (const std::string& d : JzfUtils::getAvailDomainList()) tried.others.push_back(d);
                const std::string hint = qbxcli::joinTimeoutHint(line, tried);
                if (!hint.empty()) std::cerr << hint << "\n" << std::flush;
            }
            finish(failed ? -1 : 0);
        }
        JLOG_INFO("%s", line.text);
        if (watched) std::cerr << line.text << "\n" << std::flush;
        tried.noteSeeds(line);
        if (line.waitSeconds > 0) waitSeconds = line.waitSeconds;
    }
}

std::string typePassword(const std::string& user, const std::string& domain) {
    const std::string pw = JuiUtils::getNoEchoInputStr("Enter password for " + user + "." + domain + ": ", stdin);
    if (pw.empty()) {
        std::cerr << "Error: no password entered\n";
        finish(-1);
    }
    return pw;
}

// The network to log in to: the setting QUBRIX_NETWORK names one of the
// installation's networks (a directory under networks/ beside the program),
// else the built-in default network.
std::string networkDomain() {
    const std::string named = JpsUtils::getEnvStr(qbxcli::kNetworkSetting);
    return named.empty() ? JzfUtils::srefDefaultDomainStr() : named;
}

std::shared_ptr<JzfDefUser> loginRecord(const std::string& user, const std::string& location) {
    const std::string domain = networkDomain();
    const std::string pw = typePassword(user, domain);
    std::shared_ptr<JzfDefUser> rec =
        JzfDefUser::create(JzfUtils::srefDomainListPath(), domain, location, user, pw);
    if (!rec) {
        std::cerr << "Error: the password cannot be used (too long)\n";
        finish(-1);
    }
    return rec;
}

// The users other than ours whose back ends of this installation run here:
// a process of that name counts when it runs our daemon's file, or, where
// its file cannot be seen (another user's), when its user holds a TAP that
// the TAP tool made for that user, as a running session does. A program
// merely named like ours counts for nothing.
std::vector<std::uint32_t> otherUsersBackends() {
    const std::string daemon = (JpsUtils::getExeDirPath() / kBackendName).string();
    return JprProcess::otherUsersRunning(kBackendName, daemon,
                                         [](std::uint32_t uid) { return vtap_user_holds_tap(uid) == 1; });
}

// The users other than ours whose back ends run here, by name, joined.
std::string otherUsersText(const std::vector<std::uint32_t>& uids) {
    std::string text;
    for (const std::uint32_t uid : uids) text += (text.empty() ? "" : ", ") + JprProcess::userName(uid);
    return text;
}

[[noreturn]] void runStart(bool restart, const std::vector<std::string>& args, const ReplyPipe::Ptr& pipe) {
    const int n = static_cast<int>(args.size()) + 1;
    if (n > 3) wrongCount(n);
    if (!restart && JprProcess::checkOrKill(kBackendName, false)) {
        std::cout << "Error: Qubrix process is already running on local system.\n"
                     "Stop the existing Qubrix process before starting new one.\n";
        finish(-1);
    }
    // The machine's routes to the virtual network are one for all its
    // users: a second session's interface would take its traffic by the
    // first one's. Refused before anything starts.
    const std::vector<std::uint32_t> others = otherUsersBackends();
    if (!others.empty()) {
        std::cout << "Error: a Qubrix process of another user (" << otherUsersText(others)
                  << ") is running on local system.\n"
                     "Only one user's Qubrix session can run on a machine at a time; ask that user or the "
                     "administrator to stop it first.\n";
        finish(-1);
    }
    std::shared_ptr<JzfDefUser> rec;
    if (n == 1) {
        const std::string& path = JzfUtils::srefDefUserFPathStr();
        rec = JzfDefUser::load_fromFile(path);
        if (!rec) {
            std::cerr << "Error reading default user configuration file" << " at '" << path << "'.\n\n"
                      << "Please specify USER command-line argument;  see 'qubrix-cli --help' for usage.\n";
            finish(-1);
        }
        std::cout << "logging in Qubrix with default user '" << rec->refUser() << "." << rec->refDomain()
                  << "' at Location '" << rec->refLocation() << "' ...\n"
                  << std::flush;
    } else {
        const std::string location = n == 3 ? args[1] : qbxcli::kDefaultLocation;
        rec = loginRecord(args[0], location);
        std::cout << "logging in Qubrix as '" << args[0] << "." << rec->refDomain() << "' at Location '" << location
                  << "' ...\n"
                  << std::flush;
    }
    if (restart) {
        // The logout must have left before the proxy goes: wait for the old
        // back end's answer (its end, or any reply) as a stop does.
        const ReplyPipe::Ptr quiet = ReplyPipe::create(CliReply{qbxcli::kTimeoutReply, 0});
        // Notices of the old back end come before its answer, a bounded few.
        const bool stopping = stop_qubrix(quiet, true) == 0;
        if (stopping) {
            for (int i = 0; i < kOldBackendNoticesMax && !quiet->read(kReplyWaitSeconds).final; ++i) {
            }
        }
        if (JfsPxy2B::isStarted()) JfsPxy2B::shutdown(true);
        // A new back end would find the old one's pid file held.
        if (stopping && !waitForBackendEnd()) {
            std::cerr << kNotEndedStop << std::flush;
            finish(-1);
        }
    }
    if (start_qubrix(rec, pipe, false, "") < 0) finish(-1);
    readReply(pipe, CliCommandKind::Login, rec->refDomain(), true);
}

// The session-info file this user's front ends would attach through: the
// first of the places that holds a file of its owner; the first place's
// path when none does.
struct FoundSession {
    std::string path;
    bool exists = false;
    std::shared_ptr<JzfSessInfo> record;
};
FoundSession findSession(const std::vector<JzfUtils::SessInfoPlace>& places) {
    FoundSession found;
    for (const JzfUtils::SessInfoPlace& place : places) {
        found.path = place.path;
        found.record = JzfSessInfo::load_fromFileOwnedBy(place.path, place.owner);
        if (found.record) {
            found.exists = true;
            return found;
        }
    }
    found.path = places.empty() ? std::string() : places.front().path;
    for (const JzfUtils::SessInfoPlace& place : places) {
        if (!JzfUtils::existsSessInfoFileAt(place)) continue;
        // There, but no record in it.
        found.path = place.path;
        found.exists = true;
        break;
    }
    return found;
}

[[noreturn]] void printSession(const FoundSession& sess) {
    // The session writes its file once it is online: a back end of ours
    // without one is still logging in (or has not been asked to). Not a
    // session to use yet, as a buddy order would say.
    if (!sess.exists) {
        std::cout << "but it is not online yet: its log-in has not finished (the session info file at '" << sess.path
                  << "' is written once it is online).\n";
        finish(-1);
    }
    if (!sess.record) {
        std::cout << "but cannot read session info file at '" << sess.path << "'.\n";
        finish(-1);
    }
    std::cout << "with login user configuration of:" << "\n\tNetwork: " << sess.record->refDomain()
              << "\n\tLocation: " << sess.record->refLocation() << "\n\tUsername: " << sess.record->refUserName()
              << "\n";
    finish(0);
}

[[noreturn]] void runStatus() {
    const std::vector<JzfUtils::SessInfoPlace> places = JzfUtils::sessInfoPlaces();
    if (JprProcess::checkOrKill(kBackendName, false)) {
        std::cout << "Qubri process is running on local system, ";
        // Our own back end's file only.
        printSession(findSession({places.front()}));
    }
    const std::vector<std::uint32_t> others = otherUsersBackends();
    if (others.empty()) {
        std::cout << "No Qubrix process is running on local system.\n";
        const FoundSession left = findSession(places);
        if (left.exists) {
            std::cout << "(dangling Qubrix session info file found at '" << left.path
                      << "'; please remove it before running Qubrix commands.)\n";
        }
        finish(0);
    }
    std::cout << "Qubri process is running on local system, ";
    // Root's back end (the boot-time service) is there for every user: its
    // session is what this user's front ends attach to.
    const bool rootRuns = others.front() == 0;
    const FoundSession shared = findSession({places.back()});
    if (rootRuns && places.back().owner == 0 && shared.record) printSession(shared);
    std::cout << "but it is another user's (" << otherUsersText(others) << "), not yours.\n";
    finish(-1);
}

[[noreturn]] void runBuddy(const std::vector<std::string>& args, const ReplyPipe::Ptr& pipe) {
    const int n = static_cast<int>(args.size()) + 1;
    if (n < 2 || n > 3) wrongCount(n);
    const std::string& op = args[0];
    if (op == "list") {
        if (n != 2) wrongCount(n);
        if (start_qubrix(nullptr, pipe, true, "list", "there is no buddy list yet") < 0) finish(-1);
        readReply(pipe, CliCommandKind::Buddy);
    }
    if (n != 3) wrongCount(n);
    const std::string peer = args[1];
    std::function<int()> order;
    qbxcli::BuddyOrder asked{JcsF2BdoCARIS::OP_INVITE, peer};
    if (op == "invite") {
        order = [peer] { return JfsPxy2B::post2invitePeer(peer); };
    } else if (op == "cancel" || op == "delete") {
        order = [peer] { return JfsPxy2B::post2sunderPal(peer); };
        asked.op = JcsF2BdoCARIS::OP_REMOVE;
    } else if (op == "accept") {
        order = [peer] { return JfsPxy2B::post2acceptPeer(peer); };
        asked.op = JcsF2BdoCARIS::OP_ACCEPT;
    } else if (op == "reject") {
        order = [peer] { return JfsPxy2B::post2rejectPeer(peer); };
        asked.op = JcsF2BdoCARIS::OP_REJECT;
    } else {
        std::cerr << "Error: unknown sub-command for 'buddy': " << op
                  << "\n\nLegit sub-commands are:\n\t\tqubrix-cli buddy list\n\t\t                 invite\n\t\t"
                     "                 cancel\n\t\t                 accept\n\t\t                 reject\n\t\t"
                     "                 delete\n\n"
                  << "See 'qubrix-cli --help' for usage.\n";
        finish(-1);
    }
    const int r = runBuddyOrder(asked, order, pipe);
    std::cerr << "Error: unable to run 'buddy " << op << "' command (" << r << ").\n";
    finish(-1);
}

}  // namespace

int main(int argc, char* argv[]) {
    JprCrypto::setupOpenSSL();
    const std::string logFile = JuiUtils::openToolLog("qubrix-cli.log");

    static const struct option kLongOptions[] = {{"help", no_argument, nullptr, 'h'},
                                                 {"quiet", no_argument, nullptr, 'q'},
                                                 {"version", no_argument, nullptr, 'v'},
                                                 {"verbose", no_argument, nullptr, 'd'},
                                                 {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c = 0;
    while ((c = ::getopt_long(argc, argv, "hqvd", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'h':
                std::cerr << qbxcli::usageText();
                finish(0);
            case 'v':
                std::cout << "qubrix-cli version " << JpsUtils::getVerInfoStr() << "\n";
                finish(0);
            case 'q':
                JprLog::instance().setLogLevel(JLL_NOTICE);
                break;
            case 'd':
                JprLog::instance().setLogLevel(JLL_DEBUG);
                break;
            default:
                std::cerr << "\n\nBad argument.  See 'qubrix-cli --help' for usage.\n\n";
                finish(-1);
        }
    }
    if (optind >= argc) {
        std::cerr << qbxcli::usageText();
        finish(-1);
    }
    JLOG_INFO("qubrix-cli frontend %s started; version: %s, proto=%s, log level:%d file: %s", JpsUtils::getExeName(),
              JpsUtils::getVerInfoStr(), JpsUtils::getProtoNumStr(),
              static_cast<int>(JprLog::instance().getLogLevel()), logFile);

    const ReplyPipe::Ptr pipe = ReplyPipe::create(CliReply{qbxcli::kTimeoutReply, 0});
    const std::string command = argv[optind];
    const std::vector<std::string> args(argv + optind + 1, argv + argc);
    const int n = static_cast<int>(args.size()) + 1;

    if (command == "start" || command == "restart") runStart(command == "restart", args, pipe);
    if (command == "stop") {
        if (n != 1) wrongCount(n);
        const bool roots = attachesToRoots();
        if (stop_qubrix(pipe) < 0) finish(-1);
        readReply(pipe, CliCommandKind::Stop, "", false, roots);
    }
    if (command == "status") {
        if (n != 1) wrongCount(n);
        runStatus();
    }
    if (command == "connect") {
        if (n < 2 || n > 3) wrongCount(n);
        const std::shared_ptr<JzfDefUser> rec = loginRecord(args[0], n == 3 ? args[1] : qbxcli::kDefaultLocation);
        if (start_qubrix(rec, pipe, true, "") < 0) finish(-1);
        readReply(pipe, CliCommandKind::Login, rec->refDomain());
    }
    if (command == "disconnect") {
        if (n != 1) wrongCount(n);
        std::remove(JzfUtils::srefCookieFPathStr().c_str());
        std::cout << "ok\n";
        finish(0);
    }
    if (command == "buddy") runBuddy(args, pipe);
    std::cerr << "Error: unknown command : " << command << "\n\nSee 'qubrix-cli --help' for usage.\n\n";
    finish(-1);
}
