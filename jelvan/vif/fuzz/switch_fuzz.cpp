// One switch for the whole run, fed a series of records per input, so that
// buddies come and go, chaddr is saved and VIPs move while frames flow in
// both directions. Each record is
//   op (1) | length (2, big-endian) | bytes
// op % 6:
//   0 an inbound frame (the bytes after the first) from a buddy, a disabled
//     buddy, the DHCP server or a stranger (bytes[0] % 4)
//   1 an outbound frame from the TAP device (the bytes)
//   2 a buddy command: kind bytes[0], peer bytes[1] % 4, then VIPs of 4 bytes
//   3 a link report: status bytes[0], peer bytes[1] % 4
//   4 an inbound DHCP answer from the server: a valid ACK with the bytes
//     after the first two written over it at the offset they give
//   5 an outbound DHCP client broadcast: a valid DISCOVER, overwritten so
// Frames are copied into buffers of their exact size, so that a read past a
// frame's end is a read past its allocation. The records run on the fuzzer's
// thread; the driver's own thread stays idle. Nothing may crash, throw (a
// broken invariant), read outside a frame or grow without bound. Run with
// -write_seeds=DIR to write the seed corpus and exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JprFuzzInput.h"
#include "VifTestKit.h"

using namespace viftest;

namespace {

struct World {
    std::unique_ptr<Rig> rig;
    std::vector<JipHIT::ConstPtr> peers;  // buddy, buddy, server, stranger
    std::vector<std::uint32_t> peerVips;

    World() {
        JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(0));  // refusals are expected
        JprCrypto::setupOpenSSL();
        rig = std::make_unique<Rig>(JprConfig::HITSet{}, std::vector<JipHIT::ConstPtr>{hitOf(9)});
        peers = {hitOf(1), hitOf(2), hitOf(9), hitOf(4)};
        peerVips = {ip("203.0.113.20"), ip("203.0.113.30"), ip("203.0.113.1"), ip("203.0.113.40")};
        rig->confirmVip();
        rig->command(BCTL_ENABLE, peers[0], {"203.0.113.20"});
        rig->command(BCTL_ENABLE, peers[1], {"203.0.113.30"});
    }

    TestDriver& drv() { return *rig->drv; }

    void forget() {
        // Nothing the switch hands out may pile up across inputs.
        std::lock_guard<std::mutex> g(rig->rec.lock);
        if (rig->rec.sent.size() > 64) rig->rec.sent.clear();
        if (rig->rec.written.size() > 64) rig->rec.written.clear();
        if (rig->rec.nodeCtrls.size() > 64) rig->rec.nodeCtrls.clear();
        if (rig->rec.dhcpVips.size() > 64) rig->rec.dhcpVips.clear();
        if (rig->rec.states.size() > 64) rig->rec.states.clear();
    }

    static JioBytesPtr exact(const std::uint8_t* p, std::size_t n) {
        auto f = std::make_shared<JioBytes>();
        f->reserve(n);
        f->assign(p, p + n);
        return f;
    }

    static Bytes overlay(Bytes base, const std::uint8_t* p, std::size_t n) {
        if (n < 2) return base;
        const std::size_t at = ((p[0] << 8) | p[1]) % (base.size() + 1);
        for (std::size_t i = 2; i < n && at + i - 2 < base.size(); ++i) base[at + i - 2] = p[i];
        return base;
    }

    Bytes ack() const {
        Dhcp d{2, ip("203.0.113.44"), Bytes(rig->me->refHITPtr()->data(), rig->me->refHITPtr()->data() + 16),
               cat({msgType(5), {1, 4, 255, 255, 255, 128}, {255}})};
        return dhcpFrame(d, true, kDhcpUcastMac, ip("203.0.113.1"));
    }
    static Bytes discover() { return dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false); }

    void record(std::uint8_t op, const std::uint8_t* p, std::size_t n) {
        TestDriver& d = drv();
        switch (op % 6) {
            case 0:
                if (n >= 1) d.handle_inb_data(peers[p[0] % 4], exact(p + 1, n - 1));
                break;
            case 1:
                d.handle_outb_data(exact(p, n));
                break;
            case 2: {
                if (n < 2) break;
                std::vector<std::uint32_t> vips;
                for (std::size_t i = 2; i + 4 <= n && vips.size() < 8; i += 4) {
                    vips.push_back(static_cast<std::uint32_t>(p[i]) << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3]);
                }
                d.refBuddyMgr()->run_buddyCmd(p[0], rig->me->refHITPtr(), peers[p[1] % 4], vips);
                break;
            }
            case 3:
                if (n >= 2) d.buddyLinkStatusUpdate(peers[p[1] % 4], rig->me, p[0]);
                break;
            case 4: {
                const Bytes f = overlay(ack(), p, n);
                d.handle_inb_data(peers[2], exact(f.data(), f.size()));
                break;
            }
            case 5: {
                const Bytes f = overlay(discover(), p, n);
                d.handle_outb_data(exact(f.data(), f.size()));
                break;
            }
        }
        forget();
    }
};

World* world = nullptr;

void put(std::string& out, std::uint8_t op, const Bytes& b) {
    out.push_back(static_cast<char>(op));
    out.push_back(static_cast<char>(b.size() >> 8));
    out.push_back(static_cast<char>(b.size() & 0xff));
    out.append(b.begin(), b.end());
}

void writeSeeds(const std::string& dir) {
    const World& w = *world;
    const std::uint32_t me = ip(Rig::kMyVip);
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    std::string s;
    put(s, 0, cat({{0}, ipv4(w.peerVips[0], me, 6, Bytes(20, 1), kBcastMac, kBcastMac)}));
    put(s, 0, cat({{1}, arp(2, kBcastMac, w.peerVips[1], me)}));
    file("inbound", s);
    s.clear();
    put(s, 1, arp(1, kLocalMac, me, w.peerVips[0]));
    put(s, 1, ipv4(me, w.peerVips[1], 6, Bytes(20, 1)));
    put(s, 1, ipv4(me, ip("224.0.0.251"), 17, udp(5353, 5353, Bytes(20, 1))));
    put(s, 1, ipv4(me, 0xffffffffu, 17, udp(137, 137, Bytes(20, 1))));
    file("outbound", s);
    s.clear();
    put(s, 5, {0, 0});
    put(s, 4, {0, 0});
    put(s, 1, dhcpFrame({2, ip("203.0.113.44"), Bytes(16, 0x42), cat({msgType(2), {255}})}, true, kDhcpUcastMac));
    put(s, 0, cat({{2}, w.ack()}));
    file("dhcp", s);
    s.clear();
    put(s, 2, {3, 0});
    put(s, 3, {2, 0});
    put(s, 2, {1, 3, 203, 0, 113, 40, 203, 0, 113, 5});
    put(s, 0, cat({{3}, ipv4(ip("203.0.113.40"), me, 6, Bytes(20, 1), kBcastMac, kBcastMac)}));
    put(s, 2, {2, 1, 203, 0, 113, 20});
    file("buddies", s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    world = new World();
    jelvan::jprFuzzSeedsOption(*argc, *argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = *world;
    try {
        jelvan::jprFuzzRecords(data, size, [&w](std::uint8_t op, const std::uint8_t* p, std::size_t n) { w.record(op, p, n); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception out of the switch: %s\n", e.what());
        std::abort();
    }
    return 0;
}
