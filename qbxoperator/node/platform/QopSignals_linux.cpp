#include <errno.h>
#include <poll.h>
#include <signal.h>

#include "QopFiles.h"

namespace qbxop {

namespace {
sigset_t stopSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGUSR1);  // a request for the stats line, not a stop
    sigaddset(&s, SIGHUP);   // logrotate's request to reopen the log, not a stop
    return s;
}
}  // namespace

void qopBlockStopSignals() {
    const sigset_t s = stopSignals();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int qopWaitSignal(int timeoutMs) {
    const sigset_t s = stopSignals();
    struct timespec ts;
    ts.tv_sec = timeoutMs / 1000;
    ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    const int sig = sigtimedwait(&s, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

int qopWaitSignalOrReadable(int timeoutMs, int fd, bool& readable) {
    readable = false;
    if (fd < 0) return qopWaitSignal(timeoutMs);
    // The stop signals stay blocked: they wait, pending, for the look below.
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    const int n = poll(&p, 1, timeoutMs);
    readable = n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    return qopWaitSignal(0);
}

bool qopIsStatsSignal(int sig) { return sig == SIGUSR1; }

bool qopIsReopenSignal(int sig) { return sig == SIGHUP; }

void qopStopHere() { raise(SIGSTOP); }

}  // namespace qbxop
