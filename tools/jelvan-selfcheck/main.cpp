// jelvan-selfcheck: exercises the runtime once on this machine (log, worker
// threads, a facade, a timer, crypto, a child process) and says whether each
// piece works. Exit status 0 when all do.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/filesystem/path.hpp>

#include "JasMyAge.h"
#include "JasTimer.h"
#include "JfsFacade.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprProcess.h"
#include "JpsPaths.h"
#include "JpsVersion.h"
#include "PipeTObj.h"

using namespace jelvan;

namespace {

// CS_COUNT is the number of states, passed to buildTable as the table's size, so a new state
// belongs before it.
enum CheckState : int { CS_NONE, CS_UP, CS_DONE, CS_COUNT };

// The smallest facade that can run: two states in use and one allowed move between them, enough
// for main to start it, run a call on it and stop it.
class CheckFacade : public JfsFacade<CheckFacade, JpcSimpleFSM<CheckState>> {
public:
    static std::shared_ptr<CheckFacade> create(const std::shared_ptr<JpsThread>& thread) {
        // The constructor is private, so std::make_shared could not reach it; the object is made
        // with new here, inside the class.
        return std::shared_ptr<CheckFacade>(new CheckFacade(thread));
    }
    static const std::string& srefNameStr() {
        static const std::string lsStrName = "SELFCHECK facade";
        return lsStrName;
    }

private:
    // Starts in CS_UP, and the table lists one move, CS_UP to CS_DONE, which is the one main asks
    // for.
    explicit CheckFacade(const std::shared_ptr<JpsThread>& thread)
        : JfsFacade(thread, CS_UP, FSM::buildTable(CS_COUNT, {{CS_UP, CS_DONE}})) {}
};

// Written by report and read at the end of main for the exit status. It is a plain int because
// report is called from main's thread alone; a call from a worker would need it to be atomic.
int failures = 0;

// Prints one aligned line per check and counts a failure without stopping, so a single run shows
// the state of all the pieces. The detail, when there is one, follows after two spaces.
void report(const char* what, bool ok, const std::string& detail = std::string()) {
    std::printf("%-28s %s%s%s\n", what, ok ? "ok" : "FAILED", detail.empty() ? "" : "  ", detail.c_str());
    if (!ok) ++failures;
}

}  // namespace

int main() {
    JprCrypto::setupOpenSSL();
    JprLog::instance().setLogLevel(JLL_NOTICE);
    std::printf("qubrix runtime self-check %s %s\n", JpsUtils::getVerInfoStr().c_str(),
                JpsUtils::getProtoNumStr().c_str());

    // Facade on its own thread: start, query, move state, stop.
    const int started = CheckFacade::startup(nullptr);
    // Only 0 counts as success below, so a result of -99 would show as a failed check with that
    // number in its detail.
    const int moved = CheckFacade::pipe2run<int>(
        [](const std::shared_ptr<CheckFacade>& f) { return f->update_MyState(CS_DONE); }, -99, 5);
    const int stopped = CheckFacade::shutdown(true);
    report("facade life cycle", started == 0 && moved == 0 && stopped == 0,
           "startup " + std::to_string(started) + ", state " + std::to_string(moved) + ", shutdown " +
               std::to_string(stopped));

    // A one-shot timer on a worker thread.
    JpsThread::Ptr worker = JpsThread::create("selfcheck timer");
    // Carries the result from the timer's thread to main. The callback captures the shared handle
    // by value, so the pipe outlives either side finishing first.
    auto fired = PipeTObj<int>::create(-1);
    // Writes 0 for a normal expiry and 1 when the timer reports an error, for instance a cancelled
    // wait; the check below accepts only 0.
    auto cb = JasTimer::Callback::create(worker, [fired](boost::system::error_code ec) { fired->write(ec ? 1 : 0); });
    JasTimer::Ptr timer = JasTimer::create(cb);
    JasTimer::post2set(timer, 50, false);
    report("timer on its thread", fired->read(10) == 0);
    // Main's handle is dropped on the worker, the thread the callback was given. The lambda refers
    // to the local variable itself, which stays in scope until after the join.
    worker->post([&timer] { timer.reset(); });
    worker->join();

    // Crypto helpers.
    auto b64 = JprCrypto::Bin2B64StrPtr(std::string("qubrix\0!", 8));
    auto back = b64 ? JprCrypto::B642BinStrPtr(*b64) : nullptr;
    // The input is 8 bytes with a zero at index 6, built with an explicit length; a conversion
    // that stopped at the zero would return only "qubrix" and fail. A null from either step also
    // fails, as back is then null.
    report("base64 round trip", back && *back == std::string("qubrix\0!", 8), b64 ? *b64 : "");
    auto md = JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>("abc"), 3);
    // Compares the first and last of the 20 digest bytes with the known SHA-1 of "abc", which
    // starts with a9 and ends with 9d.
    report("sha-1", md && (*md)[0] == 0xa9 && (*md)[19] == 0x9d);

    // A child process.
    auto proc = JprProcess::create("/bin/sh", "-c true", true, false);
    // Checks that the process object was created; the exit status of the shell is not looked at.
    report("child process", proc != nullptr);

    // Clocks and paths.
    auto age = JasMyAge::create();
    // The age is read right after creation, so anything from 10 seconds up means the clock jumped
    // or the units are wrong.
    report("monotonic clock", age->getAgeInUSecSinceBDay() < 10000000ull);
    report("program path", !JpsUtils::getExePath().empty(), JpsUtils::getExePath().string());

    JprCrypto::cleanupOpenSSL();
    std::printf("%s\n", failures == 0 ? "self-check passed" : "self-check FAILED");
    return failures == 0 ? 0 : 1;
}
