// qubrix-service-config: set-uid root; manages the boot-time service (a
// systemd unit that logs the default user in) and the default-user record.
//
// Safety, in the order main applies it: what it needs from the environment
// (the password variable, the network) is taken first, then the environment is replaced
// by a fixed one; HOME comes from the password database; privilege is the
// effective uid at start; the run goes on with the caller's effective ids and
// takes root's back only around the steps that need it (AsRoot); only root
// or the admin group change anything; programs run by absolute path with
// argument vectors. Results go to standard output at once, errors are
// collected and written to standard error (and the log) at the end.
#include <getopt.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "JprCrypto.h"
#include "JprLog.h"
#include "JpsPaths.h"
#include "JpsVersion.h"
#include "JuiService.h"
#include "JuiTerminal.h"
#include "JuiToolLog.h"
#include "JzfDefUser.h"
#include "JzfUtils.h"
#include "QscSystem.h"
#include "QscText.h"

using namespace jelvan;
using namespace qbxsvc;

namespace {

// Names the offline tree a test build works on (systemctl --root); the
// installed program honours it only when root runs it.
const char kRootSetting[] = "QBX_SVC_ROOT";
const char kFixedPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

struct Run {
    Caller caller;
    bool pwdSet = false;
    bool pwdTooLong = false;
    std::string pwd;
    std::string network;  // QUBRIX_NETWORK as the caller set it
    JuiUtils::SvcPlace place;
    std::ostringstream errs;
};

Run gRun;

[[noreturn]] void finish(int status) {
    const std::string text = gRun.errs.str();
    JLOG_WARNING("%s\n", text);
    std::cout.flush();
    std::cerr << text << std::flush;
    JprCrypto::cleanupOpenSSL();
    std::fflush(nullptr);
    ::_exit(status == 0 ? 0 : 255);
}

// Takes the password variable, the network and the root setting, then leaves a fixed
// environment with HOME from the password database.
void fixEnvironment(Run& run) {
    const std::string& name = JuiUtils::srefEnvVarName4QbxSvcCfgPwd();
    if (const char* v = std::getenv(name.c_str())) {
        run.pwdSet = true;
        const std::string value(v);
        if (value.size() > kMaxFieldBytes) {
            run.pwdTooLong = true;
        } else {
            run.pwd = value;
        }
    }
    // The network the caller's own log-in would use; set-user checks it.
    if (const char* v = std::getenv(kNetworkSetting)) run.network = v;
    std::string root;
    if (const char* v = std::getenv(kRootSetting)) root = v;
#ifndef QBX_SVC_TEST_BUILD
    if (run.caller.uid != 0) root.clear();
#endif
    // A root that is not absolute, climbs out of itself or names the live
    // tree means the live tree.
    if (!root.empty() && (root[0] != '/' || root.find_first_not_of('/') == std::string::npos ||
                          root.find("/..") != std::string::npos))
        root.clear();
    run.place.root = root;
    ::clearenv();
    ::setenv("PATH", kFixedPath, 1);
    std::string home = homeOf(run.caller.uid);
    // Root working on an offline tree keeps its log in that tree too.
    if (!home.empty() && !root.empty() && run.caller.uid == 0) home = root + home;
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
    setFileMask();
}

std::string password(const std::string& user, const std::string& domain) {
    if (gRun.pwdTooLong) {
        gRun.errs << "Error: password for default user is longer than " << kMaxFieldBytes << " bytes.\n";
        finish(-1);
    }
    if (gRun.pwdSet) return gRun.pwd;
    if (JuiUtils::isTerminal(stdin))
        return JuiUtils::getNoEchoInputStr("Enter password for " + user + "." + domain + ": ", stdin);
    // A front end hands the password over on standard input.
    std::string line;
    bool tooLong = false;
    if (!readLineFrom(stdin, line, tooLong) && tooLong) {
        gRun.errs << "Error: password for default user is longer than " << kMaxFieldBytes << " bytes.\n";
        finish(-1);
    }
    return line;
}

int setUser(const std::vector<std::string>& args) {
    const std::string& user = args[0];
    const std::string location = args.size() > 1 ? args[1] : kDefaultLocation;
    // The boot-time log-in goes to the network the user's own log-in would.
    const std::string domain = networkOf(gRun.network, JzfUtils::srefDefaultDomainStr());
    const std::string problem =
        fieldProblem("user name", user) + fieldProblem("location", location) + networkProblem(domain);
    if (!problem.empty()) {
        gRun.errs << problem;
        return -1;
    }
    const std::string pw = password(user, domain);
    if (pw.empty()) {
        gRun.errs << "Error: password for default user is not set.\n";
        if (gRun.pwdSet) {
            gRun.errs << "(empty passwod is not allowed)\n";
        } else {
            gRun.errs << "($" << JuiUtils::srefEnvVarName4QbxSvcCfgPwd() << " is not set)\n";
        }
        return -1;
    }
    const std::string& path = JzfUtils::srefDefUserFPathStr();
    const auto rec = JzfDefUser::create(JzfUtils::srefDomainListPath(), domain, location, user, pw);
    int saved = -1;
    if (rec) {
        AsRoot root(gRun.caller);
        if (root.ok()) saved = rec->save2File(path);
    }
    if (saved < 0) {
        gRun.errs << "Error saving system-default user configuration at" << " file '" << path << "'\n";
        return -1;
    }
    std::cout << "ok saving system-default user configuration at file '" << path << "'\n" << std::flush;
    return 0;
}

int install(const std::vector<std::string>& args) {
    // Refused before anything changes, the default user included.
    if (!JuiUtils::requireSystemd(gRun.errs, gRun.place)) return -1;
    if (!args.empty() && setUser(args) != 0) return -1;
    const std::string& path = JzfUtils::srefDefUserFPathStr();
    bool exists = false;
    {
        AsRoot root(gRun.caller);
        exists = root.ok() && JzfUtils::existsDefUserFile();
    }
    if (!exists) {
        gRun.errs << "Qubrix system-default user configuration file not found" << " at:\n\n\t" << path << "\n\n"
                  << "Please run 'qubrix-service-config set-user' to create it.\n";
        return -1;
    }
    AsRoot root(gRun.caller);
    if (!root.ok()) return -1;
    return JuiUtils::installQbxSvc(gRun.errs, gRun.place);
}

int uninstall() {
    AsRoot root(gRun.caller);
    if (!root.ok()) return -1;
    return JuiUtils::uninstallQbxSvc(gRun.errs, gRun.place);
}

int status() {
    const bool on = JuiUtils::isQbxSvcInstalled(gRun.place.unitPath()) &&
                    JuiUtils::isQbxSvcInstalled(gRun.place.unitDir() + "/multi-user.target.wants/qubrix.service");
    std::cout << statusText(on) << std::flush;
    return 0;
}

int resetUser() {
    const std::string& path = JzfUtils::srefDefUserFPathStr();
    int err = 0;
    std::string reason;
    {
        AsRoot root(gRun.caller);
        reason = root.ok() ? removeFile(path, err) : "cannot act as root";
    }
    if (!reason.empty()) {
        gRun.errs << "Error removing system-default user configuration" << "  at file '" << path
                  << "'; reason: " << reason << " (" << err << ").\n";
        return -1;
    }
    std::cout << "ok removing system-default user configuration" << " at file '" << path << "'\n" << std::flush;
    return 0;
}

int showUser(bool checkPass) {
    const std::string& path = JzfUtils::srefDefUserFPathStr();
    std::shared_ptr<JzfDefUser> rec;
    bool exists = false;
    {
        AsRoot root(gRun.caller);
        exists = root.ok() && JzfUtils::existsDefUserFile();
        if (exists) rec = JzfDefUser::load_fromFile(path);
    }
    if (!exists) {
        std::cout << "No System-Default User Configuration info.\n\t(file not found at: '" << path << "')\n\n"
                  << std::flush;
        return -1;
    }
    if (!rec) {
        gRun.errs << "Error: cannot read Qubrix system-default user configuration file at:\n\n\t" << path << "\n\n";
        return -1;
    }
    if (checkPass) {
        const std::string typed = JuiUtils::getNoEchoInputStr(
            "Enter password for " + rec->refUser() + "." + rec->refLocation() + ": ", stdin);
        if (typed.empty()) {
            gRun.errs << "Error: no password entered\n";
            return -1;
        }
        const bool same = typed == JprCrypto::decryptB64(rec->refStoredPassword());
        std::cout << "\nPassword " << (same ? "matches ok" : "does not match") << ".\n\n";
    }
    std::cout << showUserText(rec->refDomain(), rec->refLocation(), rec->refUser(), path) << std::flush;
    return 0;
}

int runCommand(const std::vector<std::string>& words) {
    const CommandRule rule = ruleOf(words[0]);
    const int count = static_cast<int>(words.size());
    if (rule.command == Command::Unknown) {
        gRun.errs << unknownCommandText(words[0]);
        return -1;
    }
    if (!countAllowed(rule, count)) {
        gRun.errs << wrongCountText(count);
        return -1;
    }
    if (rule.changesSystem && !isAdmin(gRun.caller, kAdminGroup)) {
        gRun.errs << notAdminText();
        return -1;
    }
    // A copy of the program in a directory the caller controls (a hard
    // link) would have root write records and units naming the caller's files.
    const std::string dir = JpsUtils::getExeDirPath().string();
    if (gRun.caller.uid != 0 && rule.command != Command::Status &&
        !isRootsAlone(dir, JpsUtils::getExePath().string())) {
        gRun.errs << unsafeProgramDirText(dir);
        return -1;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    switch (rule.command) {
        case Command::Install:
            return install(args);
        case Command::Uninstall:
            return uninstall();
        case Command::Status:
            return status();
        case Command::SetUser:
            return setUser(args);
        case Command::ResetUser:
            return resetUser();
        case Command::ShowUser:
            return showUser(false);
        case Command::CheckPass:
            return showUser(true);
        case Command::Unknown:
            break;
    }
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    gRun.caller = callerAtStart();
    fixEnvironment(gRun);
    // The log and everything else as the caller, until a step needs root.
    if (!actAsCaller(gRun.caller)) {
        std::cerr << "Error: cannot drop to the caller's user id.\n";
        return 255;
    }
    JprCrypto::setupOpenSSL();
    const std::string logFile = JuiUtils::openToolLog("qubrix-service-config.log");
    gRun.place.programDir = JpsUtils::getExeDirPath().string();

    static const struct option kLongOptions[] = {{"help", no_argument, nullptr, 'h'},
                                                 {"quiet", no_argument, nullptr, 'q'},
                                                 {"version", no_argument, nullptr, 'v'},
                                                 {"verbose", no_argument, nullptr, 'd'},
                                                 {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, "hqvd", kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'h':
                std::cerr << usageText() << std::flush;
                ::_exit(0);
            case 'v':
                std::cout << "qubrix-service-config version " << JpsUtils::getVerInfoStr() << "\n" << std::flush;
                ::_exit(0);
            case 'q':
                JprLog::instance().setLogLevel(JLL_NOTICE);
                break;
            case 'd':
                JprLog::instance().setLogLevel(JLL_DEBUG);
                break;
            default:
                std::cerr << badArgumentText() << std::flush;
                ::_exit(255);
        }
    }
    if (optind >= argc) {
        std::cerr << usageText() << std::flush;
        ::_exit(255);
    }
    JLOG_INFO("qubrix-service-config frontend %s started; version: %s, proto=%s, log level:%d file: %s",
              JpsUtils::getExeName(), JpsUtils::getVersionStr(), JpsUtils::getProtoNumStr(),
              static_cast<int>(JprLog::instance().getLogLevel()), logFile);
    // Privilege is what the kernel gave us, never what argv[0] names.
    if (!gRun.caller.privileged) {
        gRun.errs << insufficientPrivilegeText(JpsUtils::getExePath().string());
        finish(-1);
    }
    const std::vector<std::string> words(argv + optind, argv + argc);
    finish(runCommand(words));
}
