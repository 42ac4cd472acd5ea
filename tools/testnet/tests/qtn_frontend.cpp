// Test helper: a front end that a test drives line by line, for log-ins in
// one daemon that does not run in daemon mode (as qubrix-cli's does), so it
// stays when a log-in falls back. Runs in a machine of the test network.
//
//   qtn_frontend PORT
//     stdin:  "attach DOMAINPATH DOMAIN USER PASSWORD" | "logout" | "exit"
//     stdout: "connected" | "no-connection", "cookie <bytes>", "status <state>",
//             "event <category>: <line> | <line>", one a line as they come.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "QbxTestFrontend.h"

namespace {

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qtn_frontend PORT\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    qbxtest::Frontend fe;
    if (port <= 0 || port > 65535 || !fe.connect(static_cast<std::uint16_t>(port))) {
        say("no-connection");
        return 1;
    }
    say("connected");
    std::atomic<bool> done{false};
    std::string cookie;
    std::mutex cookieLock;
    std::thread orders([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string cmd, domainPath, domain, user, password;
            words >> cmd;
            std::string current;
            {
                std::lock_guard<std::mutex> lock(cookieLock);
                current = cookie;
            }
            if (cmd == "attach" && words >> domainPath >> domain >> user >> password) {
                fe.attach(domainPath, domain, false, user, password, "Lab", current);
                if (current.empty()) {
                    const auto answer = fe.nextAttach(20);
                    std::lock_guard<std::mutex> lock(cookieLock);
                    if (answer) cookie = answer->refCookie();
                    say("cookie " + std::to_string(cookie.size()));
                }
            } else if (cmd == "logout" || cmd == "exit") {
                fe.logout(cmd == "exit", current);
            } else {
                say("unknown " + line);
            }
        }
        done = true;
    });
    while (!done) {
        for (const std::string& item : fe.heardUntil(std::string(1, '\x01'), 1)) {
            if (item != "<nothing more>") say(item);
        }
    }
    orders.join();
    for (const std::string& item : fe.heardUntil(std::string(1, '\x01'), 2)) {
        if (item != "<nothing more>") say(item);
    }
    return 0;
}
