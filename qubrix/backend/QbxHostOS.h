#pragma once
// What the back end asks of the operating system about users, files and
// interfaces: its own user, user names, the owner and mode of a path, and
// the netmask of an interface address. The calls are
// in platform/QbxHostOS_linux.cpp; QbxTrust.h decides with the answers.
#include <cstdint>
#include <string>

namespace jelvan {

// The facts of one path, following symbolic links.
struct QbxPathFacts {
    bool exists = false;
    bool isDir = false;
    std::uint32_t uid = 0;
    std::uint32_t mode = 0;  // permission bits (07777)
};

QbxPathFacts qbxStatPath(const std::string& path);

// Writes a new file of the owner's alone (0600, whatever the umask) with
// bytes, making its directory and that directory's parent (0700) when
// missing; never replaces an existing file. False with errorText.
bool qbxWritePrivateFile(const std::string& path, const std::string& bytes, std::string& errorText);

// The daemon's effective user.
std::uint32_t qbxEffectiveUid();

// A user given by name or by number; false when there is no such user.
bool qbxLookupUser(const std::string& nameOrId, std::uint32_t& uid);

// The netmask (host order) of the interface that holds the IPv4 address
// (host order); false when no interface holds it.
bool qbxNetmaskOf(std::uint32_t address, std::uint32_t& mask);

}  // namespace jelvan
