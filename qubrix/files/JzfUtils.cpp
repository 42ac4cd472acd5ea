/*
 * Builds the paths of the product's files from the run, per-user and resource directories, and
 * tells whether the files and the network domains exist. Fixed paths are function-local statics,
 * computed at the first call and then returned by reference; paths that depend on a user or
 * network name are built from the arguments each time. One rule decides where a user's
 * session-info file lies, and both the process's own path and the list of places to look in go
 * through it. The functions that take directories as arguments do the work, and those without fill
 * in the real directories.
 */
#include "JzfUtils.h"

#include <boost/filesystem.hpp>

#include "JprDurableFile.h"
#include "JprLog.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"

namespace fs = boost::filesystem;

namespace jelvan {

namespace {
// The name of the built-in network; the back end's default domain is the same.
const char kDefaultDomainName[] = "qubrix-default";
const char kSessInfoFileName[] = ".qubrix-session-info";
const char kCookieFileName[] = ".qubrix-cookie";
const char kDefUserFileName[] = ".qubrix-autouser";
const char kAclInfoFileName[] = ".qubrix-acl-info";
// What a session-info file may hold at most: a port and three names.
constexpr std::size_t kSessInfoMaxBytes = 64 * 1024;

// A name of the log-in becomes one folder of a path: nothing that climbs
// out of the per-user directory or splits into several folders.
bool isPlainFolderName(const std::string& name) {
    // With ".." as the user name the ACL path would leave the network's folder, and "a/b" would
    // make two folders of one name. A NUL is refused because the system would end the path there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
const char kDomainListDirName[] = "networks";
}  // namespace

std::string JzfUtils::sgetAclInfoPathStr(const std::string& userName, const std::string& networkName) {
    // Both names are checked before any path is joined; a caller knows a refused name only by the
    // empty string.
    if (!isPlainFolderName(userName) || !isPlainFolderName(networkName)) return std::string();
    return (JpsUtils::getUserConfDirPath() / networkName / userName / kAclInfoFileName).string();
}

const std::string& JzfUtils::srefDefaultDomainStr() {
    static const std::string name(kDefaultDomainName);
    return name;
}

const std::string& JzfUtils::srefSessInfoFPathStr() {
    // Fixed with the effective user of the first call. A later change of user does not move this
    // path, whereas sessInfoPlaces() asks for the user each time.
    static const std::string path =
        sessInfoPathFor(sgetUserId(), JpsUtils::getRunDirPath().string(), JpsUtils::getUserConfDirPath().string());
    return path;
}

const std::string& JzfUtils::srefSharedSessInfoFPathStr() {
    // Must stay the same file that sessInfoPathFor gives for uid 0, since that is where other
    // users' front ends look.
    static const std::string path =
        (JpsUtils::appendProductDir(JpsUtils::getRunDirPath()) / kSessInfoFileName).string();
    return path;
}

std::string JzfUtils::sessInfoPathFor(std::uint32_t uid, const std::string& runDir, const std::string& userConfDir) {
    // The shared run directory is everyone's to write (sticky): only root
    // can keep its name there from being taken first.
    const fs::path dir = uid == 0 ? JpsUtils::appendProductDir(fs::path(runDir)) : fs::path(userConfDir);
    return (dir / kSessInfoFileName).string();
}

std::vector<JzfUtils::SessInfoPlace> JzfUtils::sessInfoPlaces() {
    return sessInfoPlacesFor(sgetUserId(), JpsUtils::getRunDirPath().string(),
                             JpsUtils::getUserConfDirPath().string());
}

std::vector<JzfUtils::SessInfoPlace> JzfUtils::sessInfoPlacesFor(std::uint32_t uid, const std::string& runDir,
                                                                 const std::string& userConfDir) {
    // Uid 1000 gets its own file with owner 1000, then the shared one with owner 0. Root gets a
    // single entry, because the second would be the same file again.
    std::vector<SessInfoPlace> places{{sessInfoPathFor(uid, runDir, userConfDir), uid}};
    if (uid != 0) places.push_back({sessInfoPathFor(0, runDir, userConfDir), 0});
    return places;
}

const std::string& JzfUtils::srefCookieFPathStr() {
    static const std::string path = (JpsUtils::getUserConfDirPath() / kCookieFileName).string();
    return path;
}

const std::string& JzfUtils::srefDefUserFPathStr() {
    static const std::string path = (JpsUtils::getResourceDirPath() / kDefUserFileName).string();
    return path;
}

const std::string& JzfUtils::srefDomainListPath() {
    static const std::string path = (JpsUtils::getResourceDirPath() / kDomainListDirName).string();
    return path;
}

bool JzfUtils::existsSessInfoFile() {
    for (const SessInfoPlace& place : sessInfoPlaces()) {
        if (existsSessInfoFileAt(place)) return true;
    }
    return false;
}

// Finds out by reading: each result other than kRead counts as no file, and both the content and
// the reason are dropped.
bool JzfUtils::existsSessInfoFileAt(const SessInfoPlace& place) {
    std::string bytes;
    std::string why;
    // A record is a few dozen bytes; the bound only stops a big plant early.
    return jprReadFileOwnedBy(place.path, place.owner, kSessInfoMaxBytes, bytes, why) == JprOwnedRead::kRead;
}
bool JzfUtils::existsCookieFile() { return JpsUtils::fsExists(JpsUtils::str2Path(srefCookieFPathStr())); }
bool JzfUtils::existsDefUserFile() { return JpsUtils::fsExists(JpsUtils::str2Path(srefDefUserFPathStr())); }

std::set<std::string> JzfUtils::getAvailDomainList() { return getAvailDomainList(srefDomainListPath()); }

std::set<std::string> JzfUtils::getAvailDomainList(const std::string& listDir) {
    std::set<std::string> domains;
    const fs::path dir(listDir);
    // Makes a missing directory before it is listed, so a first run gives an empty set and not a
    // traversal error.
    if (!JpsUtils::fsIsMkdir(dir)) {
        JLOG_WARNING("cannot create Network Resource directory '%s'", listDir);
        return domains;
    }
    boost::system::error_code ec;
    // With an error code the constructor reports a failure in ec and does not throw.
    fs::directory_iterator it(dir, ec);
    if (ec) {
        JLOG_WARNING("error traversing path %s", listDir);
        return domains;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            JLOG_WARNING("error traversing path %s", listDir);
            break;
        }
        // This is_directory throws when the entry's status cannot be read; the catch is inside the
        // loop, so one bad entry is skipped and the others are still listed. A link to a folder
        // counts as a folder.
        try {
            if (!fs::is_directory(it->path())) continue;
            const std::string name = it->path().filename().string();
            JLOG_INFO("found network domain folder: %s", name);
            domains.insert(name);
        } catch (const std::exception&) {
            JLOG_WARNING("error traversing path %s", it->path().string());
        }
    }
    return domains;
}

bool JzfUtils::isDomainAvailable(const std::string& domain) { return isDomainAvailable(srefDomainListPath(), domain); }

bool JzfUtils::isDomainAvailable(const std::string& listDir, const std::string& domain) {
    // Answered before the disk is looked at, so it holds even when the list directory is missing.
    if (domain == srefDefaultDomainStr()) return true;
    // A name that walks out of the list directory is no domain of it.
    if (domain.empty() || domain == "." || domain == ".." || domain.find('/') != std::string::npos) return false;
    // Only a single name gets here; "inner/.." would otherwise resolve to the list directory
    // itself and pass as a folder.
    return JpsUtils::fsIsDir(fs::path(listDir) / domain);
}

}  // namespace jelvan
