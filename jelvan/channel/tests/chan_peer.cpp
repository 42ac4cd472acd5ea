// Peers of the management bus in their own process, for the two-process
// tests.
//
// chan_peer PORT ASKS: a slave.
// It subscribes answers and statuses, waits until it has learnt that the
// master wants asks, publishes ASKS asks ("user<i>"), expects the answers
// "c<i>" in order, then statuses "s<k>" in order up to "bye", reports the
// outcome in the text of a ping ("ok" or "fail: ...") and waits for the
// master's "ack". Exit status 0 when all of that happened within the
// deadlines.
//
// chan_peer --master-fd-headroom N: a master on a free port of 127.0.0.1
// with a local subscriber of asks, whose process may open only N more
// descriptors. It prints "port P", logs to standard error and runs until its
// standard input ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JchTestMsgs.h"
#include "JprLog.h"
#include "JprWaitFor.h"
#include "JpsThread.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;

namespace {

using Chan = JchChannel<std::uint64_t>;
using MsgPtr = Chan::MsgPtr;

struct State {
    std::mutex lock;
    std::vector<std::string> answers;
    std::vector<std::string> statuses;
    bool bye = false;
    bool ack = false;
};

// pred, read under the state's lock: the handlers' thread writes the state.
template <class Pred>
auto locked(State& st, Pred pred) {
    return [&st, pred] {
        std::lock_guard<std::mutex> lock(st.lock);
        return pred();
    };
}

int run(std::uint16_t port, int asks) {
    auto conn = JpsThread::create("peer conn");
    auto handlers = JpsThread::create("peer handlers");
    State st;
    int rc = 0;
    {
        Chan::Ptr chan = Chan::createSlave("Qubrix System Bus", conn, "127.0.0.1", port);
        if (!chan) {
            std::fprintf(stderr, "chan_peer: cannot connect to %u\n", port);
            rc = 2;
        } else {
            auto sub = Chan::createSubber(chan, handlers);
            sub->subTopic<JchTkAnswer>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
                auto p = JchMsgUsr<std::uint64_t, JchTkAnswer>::getPayloadPtr(m);
                std::lock_guard<std::mutex> lock(st.lock);
                st.answers.push_back(p ? p->refText() : "invalid message received");
            });
            sub->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
                auto p = JchMsgUsr<std::uint64_t, JchTkStatus>::getPayloadPtr(m);
                std::lock_guard<std::mutex> lock(st.lock);
                const std::string text = p ? p->refText() : "invalid message received";
                if (text == "ack") {
                    st.ack = true;
                } else if (!st.bye) {
                    st.statuses.push_back(text);
                    st.bye = text == "bye";
                }
            });
            auto pub = Chan::createPubber(chan);

            // The master's topics arrive as the first frame of the connection.
            jelvan::testsupport::waitFor([&] { return chan->getNumRemoteSubbers(kTkAsk) > 0; }, std::chrono::seconds(30));

            std::string verdict = "ok";
            if (chan->getNumRemoteSubbers(kTkAsk) == 0) verdict = "fail: the master's ask topic never arrived";
            for (int i = 0; i < asks && verdict == "ok"; ++i) {
                if (pub->sendMsg<JchTkAsk>(JchTkAsk::create("user" + std::to_string(i)), SCOPE_GLOBAL) != JERR_OK)
                    verdict = "fail: ask not routed";
            }
            if (!jelvan::testsupport::waitFor(
                    locked(st, [&] { return st.answers.size() >= static_cast<std::size_t>(asks) && st.bye; }),
                    std::chrono::seconds(30)))
                verdict = "fail: timed out";
            {
                std::lock_guard<std::mutex> lock(st.lock);
                for (int i = 0; i < asks && verdict == "ok"; ++i) {
                    if (st.answers[i] != "c" + std::to_string(i)) verdict = "fail: answer " + std::to_string(i);
                }
                if (verdict == "ok" && st.answers.size() != static_cast<std::size_t>(asks))
                    verdict = "fail: extra answers";
                for (std::size_t k = 0; k + 1 < st.statuses.size() && verdict == "ok"; ++k) {
                    if (st.statuses[k] != "s" + std::to_string(k)) verdict = "fail: status " + std::to_string(k);
                }
                if (verdict == "ok") verdict += " " + std::to_string(st.statuses.size());
            }
            pub->sendMsg<JchTkPing>(JchTkPing::create(verdict), SCOPE_GLOBAL);
            if (!jelvan::testsupport::waitFor(locked(st, [&] { return st.ack; }), std::chrono::seconds(30))) rc = 3;
            if (verdict.rfind("ok", 0) != 0) rc = 4;
            sub->unsubAll();
        }
    }
    conn->join();
    handlers->join();
    return rc;
}

// A port of 127.0.0.1 that the kernel found free a moment ago.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Lowers the descriptor limit so that exactly headroom more can be opened.
bool limitDescriptors(int headroom) {
    int fd = 0;
    for (int free = 0; fd < 65536; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && ++free == headroom) break;
    }
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    lim.rlim_cur = static_cast<rlim_t>(fd + 1);
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

int runMaster(int headroom) {
    JprLog::instance().setSend2StdErr(true);
    auto conn = JpsThread::create("peer master conn");
    auto handlers = JpsThread::create("peer master handlers");
    {
        Chan::Ptr chan;
        std::uint16_t port = 0;
        for (int i = 0; i < 20 && !chan; ++i) {
            port = freePort();
            try {
                chan = Chan::createMaster("SCMsg Bus", conn, port, "127.0.0.1");
            } catch (const std::exception&) {
            }
        }
        if (!chan) return 2;
        auto sub = Chan::createSubber(chan, handlers);
        sub->subTopic<JchTkAsk>(SCOPE_GLOBAL, [](const MsgPtr&) {});
        if (!limitDescriptors(headroom)) return 3;
        std::printf("port %u\n", port);
        std::fflush(stdout);
        // Until the test closes our standard input (at most a minute).
        pollfd p{0, POLLIN, 0};
        char c;
        if (::poll(&p, 1, 60000) > 0) (void)!::read(0, &c, 1);
        sub->unsubAll();
    }
    conn->join();
    handlers->join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--master-fd-headroom") return runMaster(std::atoi(argv[2]));
    if (argc != 3) {
        std::fprintf(stderr, "usage: chan_peer PORT ASKS | chan_peer --master-fd-headroom N\n");
        return 1;
    }
    return run(static_cast<std::uint16_t>(std::atoi(argv[1])), std::atoi(argv[2]));
}
