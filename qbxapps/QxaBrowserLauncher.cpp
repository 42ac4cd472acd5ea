/*
 * Runs a browser on a throwaway profile whose preferences carry a given proxy host and port. The
 * entry point sets up logging, checks both values, has the profile made from templates, looks for
 * a browser, waits for it to end and then removes the profile. Errors in these steps travel as
 * exceptions to the entry point, which turns them into a return code. The class has no data
 * members, so paths and strings are simply handed from one step to the next.
 */
#include "QxaBrowserLauncher.h"

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "JprLog.h"
#include "JprProcess.h"
#include "JpsEnv.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "QxaArgs.h"
#include "QxaConstants.h"
#include "QxaOs.h"

namespace fs = boost::filesystem;
namespace JpsUtils = jelvan::JpsUtils;
using jelvan::JprLog;

namespace qubrix {

namespace {

void printUsage(const char* program) { std::fprintf(stderr, "\nUsage: %s <host> <port>\n\n", program); }

// One argument of the process library's argument line: quoted, with the two
// characters that its tokenizer treats specially escaped.
std::string quotedArgument(const std::string& text) {
    // A profile path with a space must stay one argument, and a quote or backslash inside it must
    // not end the quoting: a"b becomes "a\"b".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Works line by line, so text without a final newline gains one, while empty text stays empty. A
// carriage return counts as part of its line and is kept.
std::string QxaBrowserLauncher::substituteText(const std::string& text, const std::string& token,
                                               const std::string& replacement) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(token);
        // find reports an empty token at position 0, so without the first test the replacement
        // would be inserted at the start of every line.
        if (!token.empty() && at != std::string::npos) line.replace(at, token.size(), replacement);
        out += line;
        out += '\n';
    }
    return out;
}

// The whole file is read and closed before it is reopened, because opening with trunc discards the
// old content.
void QxaBrowserLauncher::substituteInFile(const path& file, const std::string& token, const std::string& replacement) {
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    const std::string replaced = substituteText(text.str(), token, replacement);
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << replaced;
    out.close();
    // Tested after close, since buffered text may reach the disk only then; a full disk would
    // otherwise pass unnoticed and the browser would start with cut preferences.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

QxaBrowserLauncher::path QxaBrowserLauncher::makeBrowserProfile(const path& dir, const path& resourceDir,
                                                                const std::string& host, const std::string& port) {
    // unique_path turns each % into a random hexadecimal digit, giving a name such as
    // firefox.3fa09c.
    const path profile = dir / fs::unique_path(kQxaProfilePattern);
    // create_directory returns false for a directory that already exists; it is refused so that an
    // older profile is never reused.
    if (!fs::create_directory(profile)) throw std::runtime_error("profile directory exists: " + profile.string());
    fs::copy_file(resourceDir / kQxaUserJsTemplate, profile / kQxaUserJs);
    fs::copy_file(resourceDir / kQxaThemeHeader, profile / kQxaThemeHeader);
    fs::copy_file(resourceDir / kQxaThemeFooter, profile / kQxaThemeFooter);
    // The copies come first: copy_file throws when a template is missing, whereas substituteInFile
    // silently returns when it cannot open its file.
    substituteInFile(profile / kQxaUserJs, kQxaHostToken, host);
    substituteInFile(profile / kQxaUserJs, kQxaPortToken, port);
    return profile;
}

QxaBrowserLauncher::path QxaBrowserLauncher::findBrowser(const path& exeDir, const std::string& searchPath) {
    const path bundled = exeDir / kQxaBundledBrowser;
    if (!exeDir.empty() && JpsUtils::fsExists(bundled)) return bundled;
    // The name is the outer loop, so firefox in the last directory of the path still wins over
    // firefox-esr in the first one.
    for (const char* name : kQxaBrowserNames) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = searchPath.find(':', start);
            // For "/a:/b" the first pass has start 0 and colon 2 and takes "/a"; the second has
            // start 3 and no colon, so npos as the length takes the rest, "/b".
            const std::string dir = searchPath.substr(start, colon == std::string::npos ? colon : colon - start);
            // An empty entry or a relative one would depend on where the
            // launcher was started: only absolute directories count.
            if (!dir.empty() && dir[0] == '/') {
                const path candidate = path(dir) / name;
                boost::system::error_code ec;
                if (fs::is_regular_file(candidate, ec) && JpsUtils::fsIsExecutable(candidate)) return candidate;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    throw std::runtime_error("no browser: neither " + bundled.string() + " nor firefox on the search path");
}

int QxaBrowserLauncher::launchBrowser(const path& browser, const path& profile) {
    // With -no-remote Firefox does not hand the request to an instance already running; otherwise
    // this process could end at once and its profile be removed while still needed.
    const std::string line = "-no-remote -profile " + quotedArgument(profile.string());
    JLOG_DEBUG("launching browser: %s %s", browser.string(), line);
    const std::shared_ptr<jelvan::JprProcess> proc = jelvan::JprProcess::create(browser.string(), line, false, false);
    if (!proc) throw std::runtime_error("cannot run the browser " + browser.string());
    // The front end ends a job by signalling the launcher: the browser ends
    // with it, and the profile is removed all the same.
    qxaForwardTermSignals(proc->impl().pid);
    while (proc->impl().wait(0) == 0) qxaAwaitForwarding(kQxaWaitSliceMs);
    qxaStopForwarding();
    // Leaving the loop shows just that the wait is over; the signal and exit status below are read
    // only when the process is recorded as ended.
    if (proc->impl().status != jelvan::JprProcImpl_Base::ENDED)
        throw std::runtime_error("lost the browser " + browser.string());
    if (proc->impl().endSignal() != 0) {
        JLOG_NOTICE("browser ended by signal %d", proc->impl().endSignal());
        return -1;
    }
    return proc->impl().exitStatus();
}

int QxaBrowserLauncher::run(int argc, const char* const argv[]) {
    const path confDir = JpsUtils::getUserConfDirPath();
    JpsUtils::makeUserConfDir();
    // The log is set up before the arguments are checked, so a refused command line is recorded
    // too.
    JprLog::instance().setSend2File((confDir / kQxaBrowserLogName).string());
    JprLog::instance().setLogLevel(jelvan::JLL_DEBUG);
    JprLog::instance().setSend2StdErr(false);

    const char* program = argc > 0 ? argv[0] : "qbxapp-proxy-browser";
    if (argc != 3) {
        JLOG_WARNING("incorrect number arguments: %d (!=3)", argc);
        printUsage(program);
        return -1;
    }
    const std::string host = argv[1], port = argv[2];
    // Both go into the browser's preferences file: nothing but an address
    // and a port may reach it.
    std::uint16_t portNumber = 0;
    // portNumber serves the check alone; the preferences file receives the port as the text that
    // was passed in.
    if (!qxaIsDottedQuad(host) || !qxaParsePort(port, portNumber)) {
        JLOG_WARNING("bad proxy address: host '%s' port '%s'", host, port);
        printUsage(program);
        return -1;
    }
    try {
        const path profile = makeBrowserProfile(confDir, JpsUtils::getResourceDirPath(), host, port);
        const path browser = findBrowser(JpsUtils::getExeDirPath(), JpsUtils::getEnvStr("PATH"));
        const int status = launchBrowser(browser, profile);
        // Removed before the status is looked at, so a browser that failed or was killed leaves no
        // profile behind either.
        fs::remove_all(profile);
        if (status != 0) {
            // A browser ended by a signal arrives here as -1 and is logged as 0; launchBrowser has
            // already logged the signal number.
            JLOG_WARNING("Browser-Launcher exits error: %d", status < 0 ? 0 : status);
            return -1;
        }
        JLOG_DEBUG("Browser-Launcher exits ok");
        return 0;
    } catch (const std::exception& e) {
        JLOG_WARNING("got exception: %s", e.what());
        return -2;
    }
}

}  // namespace qubrix
