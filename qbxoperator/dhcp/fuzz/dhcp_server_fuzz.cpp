// One DHCP server for the whole run, over a store in a scratch directory,
// fed one client frame per input, so that leases, offers, declines and
// releases of earlier inputs meet later ones as the clock steps. An input is
//   control (1) | seconds the clock steps (1) | the frame
// control: bits 0-2 pick the sender among eight HITs; bit 3 writes the
// sender's HIT into chaddr (else the frame's own bytes stand); bit 4 clears
// the UDP checksum (no checksum), so that changed frames still reach the
// decisions. Nothing may crash or read out of bounds, and every answer must
// be a whole frame to the sender's HIT with a valid UDP checksum, and no
// address may be held by two HITs or lie outside the pool, nor one HIT
// keep more declined addresses out than its bound. Run with
// -write_seeds=DIR to write the seed corpus (a client's messages) and exit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DhcpClientKit.h"
#include "JprLog.h"
#include "QopDhcpConstants.h"
#include "QopDhcpServer.h"
#include "QopSqliteStore.h"

using namespace qbxop;

namespace {

constexpr std::int64_t kT0 = std::int64_t(1700000000) * 1000000;

std::string senderHit(unsigned i) {
    return std::string("\x20\x01\x00\x10\xf0\x22\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15) + static_cast<char>(i);
}

struct World {
    QopSqliteStore::Ptr store;
    std::unique_ptr<QopDhcpServer> server;
    QopVipPool pool;
    std::int64_t nowUs = kT0;

    World() {
        jelvan::JprLog::instance().setLogLevel(static_cast<jelvan::JpcLogLevel>(0));  // drops are expected
        const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string dir = std::string(shm) + "/qop-dhcp-fuzz-" + std::to_string(::getpid());
        if (std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) std::abort();
        std::string err;
        store = QopSqliteStore::open(dir + "/store.db", true, err);
        if (!store || !QopVipPool::parse("203.0.113.0/29", pool, err)) std::abort();
        server = std::make_unique<QopDhcpServer>(store, pool, std::string(16, '\x20'));
        if (!server->open(err)) std::abort();
    }
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void writeSeeds(const std::string& dir) {
    using namespace dhcpkit;
    std::vector<std::pair<std::string, Msg>> msgs;
    Msg m;
    m.chaddr = senderHit(0);
    msgs.push_back({"discover", m});
    m.type = 3;
    m.requested = ip(203, 0, 113, 2);
    m.serverId = ip(203, 0, 113, 1);
    msgs.push_back({"select", m});
    m.serverId.reset();
    msgs.push_back({"reboot", m});
    m.requested.reset();
    m.ciaddr = ip(203, 0, 113, 2);
    msgs.push_back({"renew", m});
    m.type = 7;
    msgs.push_back({"release", m});
    m.type = 8;
    msgs.push_back({"inform", m});
    m.type = 4;
    m.ciaddr = 0;
    m.requested = ip(203, 0, 113, 2);
    msgs.push_back({"decline", m});
    m.type = 1;
    m.typeOption = false;
    m.requested.reset();
    m.extra = {52, 1, 3};
    msgs.push_back({"overload", m});
    for (const auto& [name, msg] : msgs) {
        const Bytes f = clientFrame(msg);
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out.put(static_cast<char>(0x08));  // sender 0, chaddr written
        out.put(static_cast<char>(1));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const std::string a = (*argv)[i];
        if (a.rfind("-write_seeds=", 0) == 0) {
            writeSeeds(a.substr(13));
            std::exit(0);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World w;
    if (size < 2) return 0;
    const unsigned control = data[0];
    w.nowUs += std::int64_t(data[1]) * 1000000;
    const std::string sender = senderHit(control & 7);
    // The frame in a buffer of its own size, so ASan sees any read past it.
    std::vector<std::uint8_t> frame(data + 2, data + size);
    if ((control & 8) && frame.size() >= 86) std::memcpy(frame.data() + 70, sender.data(), 16);
    if ((control & 16) && frame.size() >= 42) frame[40] = frame[41] = 0;
    const auto answer = w.server->handleFrame(frame.data(), frame.size(), sender, w.nowUs);
    if (!answer.empty()) {
        check(answer.size() >= 42 + 300);
        check(std::memcmp(answer.data() + 70, sender.data(), 16) == 0);
        check(qopUdpChecksum(answer.data(), answer.size()) == (answer[40] << 8 | answer[41]));
    }
    std::vector<QopLease> rows;
    check(w.store->loadLeases(rows));
    std::map<std::string, int> perHit, declinedBy;
    for (const QopLease& l : rows) {
        check(w.pool.leasable(l.addr));
        if (!l.hit.empty()) check(++perHit[l.hit] == 1);
        if (l.state == QopLease::kDeclined && l.heldAt(w.nowUs) && !l.decliner.empty()) {
            check(++declinedBy[l.decliner] <= kDhcpDeclinesPerHit);
        }
        const QopLease* mem = w.server->leaseOfAddr(l.addr);
        check(mem && mem->hit == l.hit && mem->expiryUs == l.expiryUs);
    }
    return 0;
}
