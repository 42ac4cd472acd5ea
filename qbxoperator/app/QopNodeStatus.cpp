/*
 * Builds the status text in memory from values the caller has already gathered, sharing its
 * address formatting with the runner's start announcement.
 */
#include "QopNodeStatus.h"

namespace qbxop {

std::string qopAddressesText(const std::string& address, std::uint16_t udpPort, std::uint16_t tcpPort) {
    std::string t;
    if (udpPort) t = "udp " + address + ":" + std::to_string(udpPort);
    // The comma depends on what is already there: ports 0 and 443 give "tcp ADDR:443" alone, and
    // two zero ports give an empty string.
    if (tcpPort) t += (t.empty() ? "" : ", ") + std::string("tcp ") + address + ":" + std::to_string(tcpPort);
    return t;
}

std::string qopStatusLines(const QopNodeStatus& s) {
    std::string t = "network: " + s.network + "\n";
    t += "node HIT: " + s.nodeHit + "\n";
    t += "addresses: " + qopAddressesText(s.address, s.udpPort, s.tcpPort) + "\n";
    t += "log: " + s.log + "\n";
    t += "database: " + s.database + "\n";
    t += "datums: " + std::to_string(s.counts.datums) + "\n";
    t += "accounts: " + std::to_string(s.counts.accounts) + "\n";
    t += "machines certified: " + std::to_string(s.counts.machinesCertified) + " (" +
         std::to_string(s.counts.certificateDatums) + " certificate datums)\n";
    // Zero is a real count and is printed; a negative one drops the whole line.
    if (s.associations >= 0) t += "associations: " + std::to_string(s.associations) + "\n";
    return t;
}

}  // namespace qbxop
