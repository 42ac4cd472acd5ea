// Test helper: runs the daemon's side of the TAP interface from its own
// directory, so that the tool it runs is whatever the test put beside it
// (the real one, or the recorder). Commands (the log goes to standard
// error, results to standard output, one "key=value" a line):
//   exec NAME FLAGS MAC VIP PREFIX MTU LINK none|name|both
//        one tool run (MAC as hex text or "-"); with the descriptors open
//        before and after
//   open NAME VIP PREFIX MAC
//        openVTap ("why=..." when it fails); then READY and the lines of standard input: "read"
//        reads frames from the TAP until one of EtherType 0x88b5, "write
//        HEX" writes a frame, "setvip" puts the VIP on again; the end of
//        input ends it
//   dhcp NAME
//        a DHCP client on NAME until standard input ends; "REFUSED why"
//        when the helpers refused
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "JprLog.h"
#include "JviConfigText.h"
#include "JviDhcpClient.h"
#include "JviTapImpl_unix.h"
#include "JviTapStrmFd.h"
#include "JviTestRun.h"

using namespace jelvan;

namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

void say(const std::string& line) { std::cout << line << std::endl; }

int cmdExec(char** a) {
    JviTapRequest rq;
    rq.name = a[0];
    if (rq.name == "-") rq.name.clear();
    rq.tapFlags = std::stoi(a[1]);
    rq.mac = fromHex(a[2]);
    rq.vip = boost::asio::ip::make_address_v4(a[3]);
    rq.prefixLength = std::stoi(a[4]);
    rq.mtu = std::stoi(a[5]);
    rq.linkState = std::stoi(a[6]);
    const std::string want = a[7];
    say("fds_before=" + std::to_string(testkit::openFdCount()));
    int fd = -1;
    std::string name = "<none>";
    const int rc = tap_suid_helper_exec(rq, want == "both" ? &fd : nullptr, want == "none" ? nullptr : &name);
    say("rc=" + std::to_string(rc));
    say("name=" + name);
    say("fd=" + std::to_string(fd >= 0 ? 1 : 0));
    if (fd >= 0) ::close(fd);
    say("fds_after=" + std::to_string(testkit::openFdCount()));
    return 0;
}

int cmdOpen(char** a) {
    std::string name = a[0];
    if (name == "-") name.clear();
    JviConfig cfg(name, boost::asio::ip::make_address_v4(a[1]), static_cast<std::uint8_t>(std::stoi(a[2])),
                  fromHex(a[3]), 0);
    boost::asio::io_context io;
    std::string why;
    JviTapStrmFd::Ptr tap = JviTapStrmFd::create(io, cfg, false, &why);
    say("open=" + std::to_string(tap ? 1 : 0));
    if (!tap) {
        say("why=" + why);
        return 1;
    }
    say("name=" + cfg.getName());
    say("mac=" + JviConfigText::macBin2Str(cfg.getMacAddr()));
    say("READY");
    // Frames of the test's EtherType only: the kernel sends its own
    // (IPv6 neighbour discovery) on an interface that comes up.
    std::vector<std::uint8_t> frame(cfg.getMTU() + 308);
    std::function<void(const boost::system::error_code&, std::size_t)> done =
        [&](const boost::system::error_code& ec, std::size_t n) {
            if (ec) {
                say("frame_error=" + ec.message());
            } else if (n >= 14 && frame[12] == 0x88 && frame[13] == 0xb5) {
                say("frame=" + toHex(frame.data(), n));
            } else {
                tap->doAsyncRead(frame.data(), frame.size(), done);
            }
        };
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "read") {
            tap->doAsyncRead(frame.data(), frame.size(), done);
            io.run();
            io.restart();
        } else if (line.rfind("write ", 0) == 0) {
            const std::vector<std::uint8_t> out = fromHex(line.substr(6));
            tap->doAsyncWrite(out.data(), out.size(), [](const boost::system::error_code& ec, std::size_t n) {
                say(ec ? "write_error=" + ec.message() : "wrote=" + std::to_string(n));
            });
            io.run();
            io.restart();
        } else if (line == "setvip") {
            say("setvip=" + std::to_string(JviTapImpl_unix::setVipAddr(tap->nativeHandle(), cfg)));
        }
    }
    return 0;
}

int cmdDhcp(char** a) {
    {
        JviDhcpClient::Ptr client =
            JviDhcpClient::create(JipHIT::ConstPtr(), a[0], [](const std::string& why) { say("REFUSED " + why); });
        say(client ? "STARTED" : "NOCLIENT");
        for (std::string line; std::getline(std::cin, line);) {
        }
    }
    say("STOPPED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    JprLog::instance().setSend2StdErr(true);
    JprLog::instance().setLogLevel(JLL_DEBUG);
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "exec" && argc == 10) return cmdExec(argv + 2);
    if (cmd == "open" && argc == 6) return cmdOpen(argv + 2);
    if (cmd == "dhcp" && argc == 3) return cmdDhcp(argv + 2);
    std::fprintf(stderr, "usage: vtapio_probe exec|open|dhcp ...\n");
    return 2;
}
