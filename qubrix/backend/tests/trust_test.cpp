// Whom the back end trusts: the owners and modes of a domain's files, and
// the owners of the sockets that connect to the management bus.
#include <gtest/gtest.h>

#include "JfsPxy2F.h"
#include "QbxTrust.h"

using namespace jelvan;

TEST(DomainTrust, OwnerAndModeDecide) {
    // Files may belong to root or to this uid; 65534 below stands for any other user.
    constexpr std::uint32_t kDaemon = 1000;
    struct Case {
        const char* name;
        QbxPathFacts facts;
        std::string reason;  // empty: trusted
    } cases[] = {
        {"root's, 0755", {true, true, 0, 0755}, ""},
        {"the daemon's, 0700", {true, true, kDaemon, 0700}, ""},
        {"the daemon's, sticky 1755", {true, true, kDaemon, 01755}, ""},
        {"another user's", {true, true, 65534, 0755},
         "network domain dir /d/lab belongs to uid 65534, not to root or uid 1000"},
        {"root's, group-writable", {true, true, 0, 0775},
         "network domain dir /d/lab is writable by group or others (mode 0775)"},
        {"root's, world-writable", {true, true, 0, 0757},
         "network domain dir /d/lab is writable by group or others (mode 0757)"},
        {"root's, sticky and world-writable (like /tmp)", {true, true, 0, 01777},
         "network domain dir /d/lab is writable by group or others (mode 1777)"},
        {"missing", {false, false, 0, 0}, "network domain dir /d/lab not found"},
    };
    // The mode is judged by its write bits for group and others, 0022: 0775 leaves 0020 and 0757
    // leaves 0002, so both are refused, while 0755 leaves nothing. The sticky bit alone does no
    // harm (1755), but it does not excuse world-writing either (1777).
    for (const Case& c : cases) {
        EXPECT_EQ(qbxUntrustedReason("network domain dir", "/d/lab", c.facts, kDaemon), c.reason) << c.name;
    }
}

TEST(BusPeers, OnlyRootTheDaemonsUserAndAllowedUsersMayConnect) {
    constexpr std::uint32_t kDaemon = 1000;
    // Users admitted besides root and the daemon's own uid.
    const std::vector<std::uint32_t> allowed{1001};
    struct Case {
        const char* name;
        jich::JchSocketOwner owner;
        bool ok;
        std::string reason;
    } cases[] = {
        {"root", {true, 0, 77}, true, ""},
        {"the daemon's user", {true, kDaemon, 77}, true, ""},
        {"an allowed user", {true, 1001, 77}, true, ""},
        {"another user", {true, 65534, 77}, false,
         "its socket belongs to uid 65534, a user not allowed on this bus"},
        // A closed (or not yet accepted) socket shows uid 0 and no inode.
        {"a socket nobody holds", {true, 0, 0}, false, "no process holds its socket"},
        {"not found", {false, 0, 0}, false, "its socket cannot be found"},
    };
    // Uid 0 is not enough to be let in: the socket must also be found and have an inode. {true, 0,
    // 77} passes as root, but {true, 0, 0} is refused, so a check of the uid alone would wrongly
    // admit a closed socket.
    for (const Case& c : cases) {
        // Declared inside the loop, so an accepted case is compared with a fresh empty text and
        // not with the reason of the case before.
        std::string reason;
        EXPECT_EQ(JfsPxy2F::mayConnect(c.owner, kDaemon, allowed, reason), c.ok) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}
