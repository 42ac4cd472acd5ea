#pragma once
// The product's files: where each lies (built once, on first use, from
// the base directories of JpsUtils), whether it exists, and the network
// domains that the installation describes. Never throws for a missing file.
#include <set>
#include <string>

namespace jelvan {

class JzfUtils {
public:
    // Sets the permission bits: 0, or the system's error number.
    static int chmod(const std::string& path, unsigned short mode);

    // The default network needs no folder of its own; the back end knows the
    // same name.
    static const std::string& srefDefaultDomainStr();

    // <run dir>/qubrix/.qubrix-session-info, written by the back end.
    static const std::string& srefSessInfoFPathStr();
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

    static bool existsSessInfoFile();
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
