// Users and file facts for the back end: stat, geteuid, getpwnam_r.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "QbxHostOS.h"

namespace jelvan {

QbxPathFacts qbxStatPath(const std::string& path) {
    QbxPathFacts facts;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.isDir = S_ISDIR(st.st_mode);
    facts.uid = static_cast<std::uint32_t>(st.st_uid);
    facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return facts;
}

std::uint32_t qbxEffectiveUid() { return static_cast<std::uint32_t>(::geteuid()); }

bool qbxLookupUser(const std::string& nameOrId, std::uint32_t& uid) {
    if (nameOrId.empty()) return false;
    bool digits = nameOrId.size() <= 10;
    std::uint64_t value = 0;
    for (char c : nameOrId) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && value < 0xFFFFFFFFull) {
        uid = static_cast<std::uint32_t>(value);
        return true;
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(nameOrId.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    uid = static_cast<std::uint32_t>(found->pw_uid);
    return true;
}

}  // namespace jelvan
