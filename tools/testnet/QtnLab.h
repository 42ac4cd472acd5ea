#pragma once
// The wires of the test network: a switch namespace with a bridge and one
// namespace per host, joined to it by a veth pair, the host's "eth0" on
// 198.51.100.<n>/24 with the MAC address 02:00:c6:33:64:<n>. Every name
// carries a prefix made of the tool's process id, so two runs never meet, and
// the teardown removes exactly what was made (deleting a namespace deletes
// the veth ends inside it).
#include <string>
#include <utility>
#include <vector>

namespace qtn {

class QtnLab {
public:
    explicit QtnLab(const std::string& prefix) : mPrefix(prefix) {}
    QtnLab(const QtnLab&) = delete;
    QtnLab& operator=(const QtnLab&) = delete;
    ~QtnLab() { teardown(); }

    // The switch; false (with why()) when namespaces cannot be made here.
    bool open();
    // Host n (1..254): its namespace name, empty on failure (why() says).
    std::string addHost(int n, const std::string& label);
    static std::string addressOf(int n) { return "198.51.100." + std::to_string(n); }
    static std::string macOf(int n);
    // Permanent neighbour entries between each of servers and every other
    // host made so far, both ways. The kernel keeps one neighbour table for
    // all namespaces and refuses new dynamic entries past its bound
    // (net.ipv4.neigh.default.gc_thresh3, 1024 by default): a few hundred
    // machines each talking with a few nodes pass it, and a host whose entry
    // is refused loses its packets until old entries age out, which no
    // network of separate hosts does. Permanent entries are not counted.
    bool pinNeighbours(const std::vector<int>& servers);

    // Deletes every namespace made, the last first; idempotent.
    void teardown();
    const std::vector<std::string>& namespaces() const { return mNamespaces; }
    const std::string& why() const { return mWhy; }
    const std::string& prefix() const { return mPrefix; }

    // The namespaces whose name starts with prefix (ip netns list).
    static std::vector<std::string> namespacesWithPrefix(const std::string& prefix);

private:
    bool ip(const std::vector<std::string>& args, const std::string& input = "");
    // The commands (ip's own syntax, one each) run by one ip in namespace ns:
    // on a loaded machine starting ip costs more than what it does, and a
    // network of twenty machines takes a few hundred of them.
    bool ipIn(const std::string& ns, const std::vector<std::string>& commands);

    std::string mPrefix;
    std::string mWhy;
    std::vector<std::string> mNamespaces;
    std::vector<std::pair<int, std::string>> mHosts;  // host number, namespace
};

}  // namespace qtn
