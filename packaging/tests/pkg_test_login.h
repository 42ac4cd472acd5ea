#pragma once
// A user's log-in with `qubrix-cli start` on its terminal, as the install
// tests drive it: the password typed at the prompt, the lines read until the
// front end ends or the deadline passes.
#include <string>

#include "QtnOs.h"
#include "QtnText.h"

namespace pkgtest {

struct CliLogin {
    std::string transcript;
    bool online = false;
    std::string vip;    // what the online line gave
    bool news = false;  // the news text came as a notice
    int status = -1;    // the front end's exit status, -1 when it was stopped
};

// Takes over cli (started on a terminal): closes its terminal and stops it
// if it still runs at the deadline.
inline CliLogin driveCliLogin(qtn::Started cli, const std::string& password, const std::string& news, int deadlineMs) {
    CliLogin r;
    std::string pending;
    bool sent = false, open = true;
    const long long end = qtn::nowMs() + deadlineMs;
    while (qtn::nowMs() < end) {
        const std::size_t before = r.transcript.size();
        open = qtn::readAvailable(cli.ptyFd, r.transcript, 100);
        pending += r.transcript.substr(before);
        if (!sent && r.transcript.find("Enter password for ") != std::string::npos) {
            qtn::writeAll(cli.ptyFd, password + "\n");
            sent = true;
        }
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const qtn::CliLine line = qtn::classifyCliLine(pending.substr(0, nl));
            if (line.step == qtn::CliStep::Online) {
                r.online = true;
                r.vip = line.text;
            }
            if (line.step == qtn::CliStep::Notice && line.text.find(news) != std::string::npos) r.news = true;
        }
        if (!open && !qtn::isRunning(cli.pid, &r.status)) break;
        if (!open) qtn::sleepMs(20);
    }
    qtn::closeFd(cli.ptyFd);
    if (qtn::isRunning(cli.pid, &r.status)) qtn::stopProcess(cli.pid, 2000);
    return r;
}

}  // namespace pkgtest
