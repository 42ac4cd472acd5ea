// Figures of the main window under a real X server (run it with
// tests/run_xvfb.sh): time from construction to the first buddy list on
// screen, time of a refill, resident memory and the CPU an idle main loop
// takes with 50 buddies listed. Prints figures; asserts nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "JelvanFrame.h"
#include "JelvanListCtrl.h"
#include "JprBenchArgs.h"

using namespace jelvan;
using Clock = std::chrono::steady_clock;

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        // Formats other than BMP load only once their handlers are registered.
        wxInitAllImageHandlers();
        return true;
    }
};

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Reads the file word by word: a key that does not match has the rest of its line thrown away, so
// the next word read is again a key. Returns -1 if the entry or the file is absent.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long v = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> v;
            return v;
        }
        std::getline(in, key);
    }
    return -1;
}

// Sums user and system time over all threads of the process; only the difference of two calls is
// of use.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs the toolkit's own loop for the given time: it blocks in poll when
// nothing happens, as the program's main loop does.
void idleFor(int millis) {
    wxEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    timer.StartOnce(millis);
    loop.Run();
}

// Makes 25 users, each followed by one machine, which gives 50 rows. Every fifth user, from 0 on,
// is offline. The generation goes into the second HIT byte, so a refill brings the same names with
// new HITs.
std::shared_ptr<JcsAmigoList> fiftyBuddies(int generation) {
    JcsAmigoList::Amigos a;
    for (int i = 0; i < 25; ++i) {
        std::uint8_t b[16] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(generation)};
        auto user = JcsHitPtr(JipHIT::create(b));
        // The last byte is 0 for the user and 1 for the machine, which keeps the two HITs of a
        // pair distinct.
        b[15] = 1;
        auto host = JcsHitPtr(JipHIT::create(b));
        a.emplace_back(CHUM_OBJ_USER, i % 5 == 0 ? CHUM_ST_OFFLINE : CHUM_ST_ONLINE, false, user,
                       "buddy" + std::to_string(i), JcsAmigo::AppList{}, 0);
        a.emplace_back(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, host, "host" + std::to_string(i),
                       JcsAmigo::AppList{}, 0xCB007100u + static_cast<std::uint32_t>(i));
    }
    return JcsAmigoList::create(a, "203.0.113.1", 0, 0, false, JcsHitPtr(), JcsHitPtr());
}

}  // namespace

int main(int argc, char** argv) {
    jelvan::testsupport::JprBenchArgs("qbxmainwin_bench", "(no options; under Xvfb: tests/run_xvfb.sh)")
        .parseOrExit(argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::printf("skipped: no DISPLAY (run under Xvfb: tests/run_xvfb.sh)\n");
        return 77;
    }
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 77;
    // Taken after the toolkit has started but before the frame exists, so it is the baseline
    // printed as "toolkit alone".
    const long rss0 = rssKiB();
    const auto t0 = Clock::now();
    auto* frame = new JelvanFrame("", "", wxPoint(100, 100), wxSize(170, 300), nullptr, nullptr);
    frame->Show(true);
    frame->updateBuddyList(fiftyBuddies(0));
    while (!frame->IsShownOnScreen()) wxTheApp->Yield(true);
    // One short turn of the loop handles events still queued after the window appears; its
    // millisecond is part of the figure.
    idleFor(1);
    const auto t1 = Clock::now();
    const auto t2 = Clock::now();
    // Times the call alone; painting that follows later in the loop is not counted.
    frame->updateBuddyList(fiftyBuddies(1));
    const auto t3 = Clock::now();
    // Lets the repaint after the refill settle before memory and the CPU baseline are read.
    idleFor(500);
    const long rss1 = rssKiB();
    const double c0 = cpuSeconds();
    const int idleMs = 5000;
    idleFor(idleMs);
    const double c1 = cpuSeconds();
    std::printf("rows: %d\n", frame->listCtrl()->GetItemCount());
    std::printf("window with 50 buddies on screen: %.1f ms\n", ms(t0, t1));
    std::printf("refill of 50 buddies: %.2f ms\n", ms(t2, t3));
    std::printf("RSS: %ld KiB (toolkit alone: %ld KiB)\n", rss1, rss0);
    // CPU seconds over wall seconds: 0.05 s used in 5 s prints 1.00 %.
    std::printf("idle CPU over %d ms: %.2f %%\n", idleMs, 100.0 * (c1 - c0) / (idleMs / 1000.0));
    // Destroy only queues the frame for deletion, so the loop gets a turn before the toolkit is
    // shut down.
    frame->Destroy();
    wxTheApp->Yield(true);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
