// Time from a user's run-app click to the front end's job, auto-allowed, on
// loopback: the facade (this machine) on 127.x.y.1 and a buddy's network
// manager on 127.x.y.2, each with its app transport on port 5277. Each round:
// post4UserClick for the proxy browser -> channel opened and accepted ->
// request -> "port=" answer -> the front-end job event; then the job is
// answered done and the channel closes. The remote desktop adds the
// plug-ins' two settling waits of 1 s each and is not measured here.
// Prints the median and the 90th percentile. Not a test: nothing is asserted.
//
//   qbxplugin_runapp_bench [rounds]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "JfsPLUGIN.h"
#include "JprBenchArgs.h"
#include "JprLog.h"
#include "QapPxyBrw.h"
#include "QasAppEvents.h"
#include "QasNetImpl.h"
#include "plugin_fixture.h"
#include "plugin_loopback_kit.h"
#include "plugin_test_util.h"

using namespace jelvan;
using namespace plugintest;
using jelvan::testsupport::JprBenchArgs;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    int rounds = 200;
    JprBenchArgs("qbxplugin_runapp_bench", "[ROUNDS]   (default 200)")
        .number("ROUNDS", rounds, 1, 1000000)
        .optional()
        .parseOrExit(argc, argv);
    JprLog::instance().setLogLevel(JLL_ERROR);
    const std::string prefix = loopPrefix();
    const std::string ipMe = prefix + "1", ipBuddy = prefix + "2";
    // The browser is only looked for: a file of that name on PATH.
    char binDir[] = "/tmp/qbx-runapp-bench-XXXXXX";
    if (!::mkdtemp(binDir)) return 1;
    { std::ofstream(std::string(binDir) + "/firefox") << ""; }
    ::setenv("PATH", (std::string(binDir) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(), 1);
    ::setenv("HOME", binDir, 1);

    auto fe = std::make_shared<HoldingFrontends>();
    QasFrontPort::set(fe);
    const JcsHitPtr hitMe = hitOf(0x11), userMe = hitOf(0x10), hitBuddy = hitOf(0x23);
    JfsPLUGIN::Options options;
    options.vip = ipMe;
    if (JfsPLUGIN::startup(JpsThread::Ptr(), std::string("lan"), std::string("me"), hitMe, userMe, options) != 0 ||
        !waitFor([] { return JfsPLUGIN::pipe2getAppInfoQs().size() == 2; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "cannot start the app services on %s\n", ipMe.c_str());
        return 1;
    }
    JfsPLUGIN::post2refreshAmigoList({userRec(0x22, "bob"), machineRec(0x23, "mac", v4(ipBuddy))});

    Seen seen;
    auto thread = JpsThread::create("buddy's app services");
    QaiListener::Ptr listener;
    auto buddy = runOn<QasNetImpl::Ptr>(thread, [&] {
        auto net = QasNetImpl::create(std::make_shared<AllowAll>(), hitBuddy, thread,
                                      boost::asio::ip::make_address(ipBuddy));
        if (!net) return net;
        net->refreshJDNSMap({userRec(0x10, "me"), machineRec(0x11, "here", v4(ipMe))});
        listener = net->createListener(
            QapPxyBrw::sref_ATIDPtr(), [](const QaiSocketPtr&) { return 0; },
            std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
                [](const QaiSocketPtr& s, const std::string&) { return s->send("port=1081", nullptr); }),
            std::make_shared<std::function<int(const QaiSocketPtr&)>>([&seen](const QaiSocketPtr&) {
                seen.add("close");
                return 0;
            }),
            nullptr);
        return net;
    });
    if (!buddy || !listener) {
        std::fprintf(stderr, "cannot start the buddy's manager on %s\n", ipBuddy.c_str());
        return 1;
    }

    // The job events only: a session's end also sends "killnow" events.
    const auto launches = [&fe] {
        std::vector<HoldingFrontends::Event> out;
        for (const auto& e : fe->events(7))
            if (e.title.find("::launch2wait") != std::string::npos) out.push_back(e);
        return out;
    };
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        JfsPLUGIN::post4UserClick(QapPxyBrw::sref_ATIDPtr(), hitOf(0), hitBuddy);
        while (launches().size() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        launches().back().answer->execute(EAC_DONE);
        waitFor(
            [&] {
                std::size_t closes = 0;
                for (const auto& c : seen.all()) closes += c == "close";
                return closes >= static_cast<std::size_t>(i + 1);
            },
            std::chrono::seconds(30));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("run-app click to front-end job (proxy browser, auto-allowed, loopback), %d rounds: "
                "median %.3f ms, p90 %.3f ms\n",
                rounds, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
    JfsPLUGIN::shutdown(true);
    runOn(thread, [&] {
        listener.reset();
        buddy.reset();
    });
    thread->join();
    QasFrontPort::set(nullptr);
    return 0;
}
