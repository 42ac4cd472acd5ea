/*
 * Supplies what the app programs have in common: logging to a per-user file, handling the one-time
 * VNC password, finding an installed tool, and a main that answers the help and version options.
 * The password passes through two steps, first read and checked from its file, then fed to
 * TigerVNC's tool, which writes the form its programs read. Failures are reported through a return
 * value, with the reason in a string where the caller needs one.
 */
#include "QxaCommon.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iostream>

#include "JprLog.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JpsVersion.h"
#include "QxaArgs.h"
#include "QxaConstants.h"
#include "QxaOs.h"

namespace fs = boost::filesystem;
namespace JpsUtils = jelvan::JpsUtils;
using jelvan::JprLog;

namespace qubrix {

void qxaLogToUserFile(const std::string& fileName) {
    const fs::path confDir = JpsUtils::getUserConfDirPath();
    JpsUtils::makeUserConfDir();
    JprLog::instance().setSend2File((confDir / fileName).string());
    JprLog::instance().setLogLevel(jelvan::JLL_DEBUG);
    JprLog::instance().setSend2StdErr(true);
}

bool qxaTakePasswordFile(const std::string& file, std::string& password, std::string& why) {
    boost::system::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        why = "no password file at " + file;
        return false;
    }
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        // One byte more than the limit, so that a file that is too long can be told from one that
        // just fits: 64 bytes pass the size check below, 65 fail it.
        char buf[kQxaPasswordFileReadMax + 1];
        in.read(buf, sizeof buf);
        // A short file makes read set the stream's fail state, yet gcount still gives the number
        // of bytes that arrived.
        text.assign(buf, static_cast<std::size_t>(in.gcount()));
    }
    // Removal comes before any check of the content, so a refused password is used up as well. If
    // removal fails, the run goes on with a warning.
    fs::remove(file, ec);
    if (ec) JLOG_WARNING("cannot remove the password file %s: %s", file, ec.message());
    if (text.size() > kQxaPasswordFileReadMax) {
        why = "password file too long";
        return false;
    }
    return qxaCheckVncPassword(text, password, why);
}

bool qxaMakeVncPasswdFile(const std::string& password, const std::string& outPath, std::string& why) {
    std::vector<std::string> passwdTool;
    for (const char* p : kQxaVncPasswd) passwdTool.push_back(p);
    const std::string tool = qxaFirstExecutable(passwdTool);
    if (tool.empty()) {
        why = "no vncpasswd (Debian package tigervnc-tools)";
        return false;
    }
    const int status = qxaRunFilter({tool, "-f"}, password + "\n", outPath);
    boost::system::error_code ec;
    // The order matters: file_size sets ec, and on error it returns a huge value rather than 0, so
    // ec has to be tested after it. An empty output counts as failure even with status 0.
    if (status != 0 || fs::file_size(outPath, ec) == 0 || ec) {
        why = tool + " -f failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

std::string qxaFirstExecutable(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        boost::system::error_code ec;
        // The regular-file test is needed because directories usually carry execute permission
        // too.
        if (fs::is_regular_file(c, ec) && JpsUtils::fsIsExecutable(c)) return c;
    }
    return std::string();
}

int qxaMain(int argc, const char* const argv[], const char* name, const char* usage,
            int (*run)(int, const char* const[])) {
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::cout << usage << std::flush;
        return 0;
    }
    if (arg == "--version") {
        std::cout << name << " version " << JpsUtils::getVerInfoStr() << "\n" << std::flush;
        return 0;
    }
    // Keeps the low eight bits, so a run that returns -1 exits with 255 and -2 with 254.
    return run(argc, argv) & 0xff;
}

}  // namespace qubrix
