// qbxweb-client: the account web client from a shell, for tests and for the
// operator's checks of the account service (the GUI's dialogs do the same).
//
//   qbxweb-client [--networks DIR] DOMAIN create USER EMAIL   password on stdin
//   qbxweb-client [--networks DIR] DOMAIN reset USER EMAIL
//   qbxweb-client [--networks DIR] DOMAIN change USER         old, new password on stdin
//
// Passwords are read from standard input, one a line, never from the command
// line. Prints the answer's text ("OK: ...", "Error r : t", ...) and exits 0
// when the service reported success, 1 otherwise, 2 on a usage error. A
// network that is not installed is refused before anything is read or sent.
// The log goes to qbxweb-client.log in the per-user directory, never to the
// terminal. --help and --version answer on standard output and exit 0.
#include <curl/curl.h>

#include <iostream>
#include <string>
#include <vector>

#include "JelvanProgressDialog.h"
#include "JfsWEB.h"
#include "JelvanQueueView.h"
#include "JprLog.h"
#include "JpsVersion.h"
#include "JuiToolLog.h"

using namespace jelvan;

namespace {

const char kUsage[] =
    "usage: qbxweb-client [--networks DIR] DOMAIN create USER EMAIL | reset USER EMAIL | change USER\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

// --help or --version alone: the answer on standard output; false for anything else.
bool answeredAbout(const std::vector<std::string>& args) {
    if (args.size() != 1) return false;
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage
                  << "Asks the account service of the network DOMAIN to create an account, to reset its\n"
                     "password or to change it. Passwords are read from standard input, one a line\n"
                     "(create: the password; change: the old, then the new one).\n"
                     "  --networks DIR  the networks' directory (default: the one beside the program)\n"
                     "Exit status: 0 the service reported success, 1 it did not, 2 a usage error.\n";
        return true;
    }
    if (args[0] == "--version") {
        std::cout << "qbxweb-client version " << JpsUtils::getVerInfoStr() << "\n";
        return true;
    }
    return false;
}

bool readLine(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (answeredAbout(args)) return 0;
    if (args.size() >= 2 && args[0] == "--networks") {
        JfsWEB::setDomainListDir(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 3) return usage();
    const std::string& domain = args[0];
    const std::string& command = args[1];
    const std::string& user = args[2];
    const bool withEmail = command == "create" || command == "reset";
    if (!(withEmail && args.size() == 4) && !(command == "change" && args.size() == 3)) return usage();

    const std::string logFile = JuiUtils::openToolLog("qbxweb-client.log");
    JwsAccountService service;
    std::string reason;
    if (!JfsWEB::resolveService(domain, service, reason)) {
        JLOG_WARNING("no account service for network '%s': %s", domain, reason);
        std::cerr << "qbxweb-client: " << reason << "\n";
        return 1;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (JfsWEB::startup(std::shared_ptr<JpsThread>()) != 0) {
        std::cerr << "qbxweb-client: cannot start the WEB facade\n";
        return 1;
    }
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("qbxweb-client", command, view);
    const JfsWEB::Callback callback = [view, dlg](const JwsHttpReq::Ptr& req, const JwsHttpResp::Ptr& resp) {
        view->queue([dlg, req, resp] { dlg->gotHttpResp(req, resp); });
    };
    int posted = -1;
    std::string first, second;
    if (command == "create" && readLine(first)) {
        posted = JfsWEB::post2createUser(domain, user, first, args[3], callback);
    } else if (command == "reset") {
        posted = JfsWEB::post2resetPasswd(domain, user, args[3], callback);
    } else if (command == "change" && readLine(first) && readLine(second)) {
        posted = JfsWEB::post2changePasswd(domain, user, first, second, callback);
    } else {
        JfsWEB::shutdown(true);
        return usage();
    }
    bool ok = false;
    if (posted == 0) {
        // The transfer's own time-out ends every request first.
        ok = dlg->waitForCompletion(310 * 1000);
        std::cout << view->shownText();
        if (view->shownText().empty() || view->shownText().back() != '\n') std::cout << "\n";
    } else {
        std::cerr << "qbxweb-client: request not sent (see " << logFile << ")\n";
    }
    JfsWEB::shutdown(true);
    curl_global_cleanup();
    return ok ? 0 : 1;
}
