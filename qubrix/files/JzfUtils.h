#pragma once
// The product's files: where each lies (built once, on first use, from
// the base directories of JpsUtils), whether it exists, and the network
// domains that the installation describes. Never throws for a missing file.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace jelvan {

class JzfUtils {
public:
    // Sets the permission bits: 0, or the system's error number.
    static int chmod(const std::string& path, unsigned short mode);

    // The default network needs no folder of its own; the back end knows the
    // same name.
    static const std::string& srefDefaultDomainStr();

    // The session-info file of this process's user, written by that user's
    // back end: root's lies in <run dir>/qubrix, the shared directory where
    // other users' front ends find a boot-time back end; any other user's
    // in the per-user directory, where no one else can plant a file.
    static const std::string& srefSessInfoFPathStr();
    // <run dir>/qubrix/.qubrix-session-info: root's back end's.
    static const std::string& srefSharedSessInfoFPathStr();
    // The session-info file of a user (pure).
    static std::string sessInfoPathFor(std::uint32_t uid, const std::string& runDir, const std::string& userConfDir);

    // A session-info file a front end may attach through: the file and the
    // only user whose file it may be.
    struct SessInfoPlace {
        std::string path;
        std::uint32_t owner;
        bool operator==(const SessInfoPlace& o) const { return path == o.path && owner == o.owner; }
    };
    // Where this user's front ends look, in order: their own back end's
    // file, then (for users other than root) root's.
    static std::vector<SessInfoPlace> sessInfoPlaces();
    static std::vector<SessInfoPlace> sessInfoPlacesFor(std::uint32_t uid, const std::string& runDir,
                                                        const std::string& userConfDir);
    // The effective user of this process.
    static std::uint32_t sgetUserId();
    // <per-user dir>/.qubrix-cookie
    static const std::string& srefCookieFPathStr();
    // <resource dir>/.qubrix-autouser
    static const std::string& srefDefUserFPathStr();
    // <resource dir>/networks: one folder per network domain.
    static const std::string& srefDomainListPath();

    // <per-user dir>/<network>/<user>/.qubrix-acl-info, made at each call
    // (the user and network change with the log-in); empty when either name
    // is not one plain folder name (empty, ".", "..", or with a "/").
    static std::string sgetAclInfoPathStr(const std::string& userName, const std::string& networkName);

    // A regular file of its owner at one of sessInfoPlaces().
    static bool existsSessInfoFile();
    // A regular file of its owner at the place.
    static bool existsSessInfoFileAt(const SessInfoPlace& place);
    static bool existsCookieFile();
    static bool existsDefUserFile();

    // The folder names below the network list directory, sorted; the
    // directory is made when missing (empty set when it cannot be).
    static std::set<std::string> getAvailDomainList();
    static std::set<std::string> getAvailDomainList(const std::string& listDir);
    // The default domain, or a domain with a folder of exactly its name.
    static bool isDomainAvailable(const std::string& domain);
    static bool isDomainAvailable(const std::string& listDir, const std::string& domain);
};

}  // namespace jelvan
