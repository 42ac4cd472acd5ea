#pragma once
// Machines of the test network driven through the test front end
// (qtn_frontend): each machine's daemon held by its front end (not in
// daemon mode), the orders told on its input, its lines read back from its
// output file. Shared by the netns tests of the front end and of the apps.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "JprWaitFor.h"
#include "QtnOrder.h"
#include "QtnTestNet.h"
#include "QtnText.h"

namespace qtn {

class FrontendDriver {
public:
    static constexpr int kBusPort = 7777;
    static constexpr int kChumWaiting = 3;
    static constexpr int kChumOnline = 4;

    FrontendDriver(QtnTestNet& net, const std::string& frontendPath) : mNet(net), mFrontendPath(frontendPath) {}
    ~FrontendDriver() {
        for (Started& fe : mFrontends) closeFd(fe.inFd);
    }
    FrontendDriver(const FrontendDriver&) = delete;
    FrontendDriver& operator=(const FrontendDriver&) = delete;

    // Machine i's daemon and its front end (which runs jobs from the
    // machine's installation); false unless the front end connected.
    bool start(std::size_t i, int ms) {
        const std::string bin = mNet.machine(i).dir + "/bin";
        const Started daemon = mNet.startInMachine(i, {bin + "/qubrix", "-p", std::to_string(kBusPort)}, false,
                                                   false, mNet.machine(i).dir + "/daemon.out");
        if (mFrontends.size() <= i) mFrontends.resize(i + 1);
        mFrontends[i] =
            mNet.startInMachine(i, {mFrontendPath, std::to_string(kBusPort), bin}, false, true, heardPath(i));
        return daemon.pid > 0 && mFrontends[i].pid > 0 && waitHeard(i, "connected", 1, ms);
    }
    // Logs machine i's user in; true once online (state 8).
    bool logIn(std::size_t i, const std::string& password, int ms) {
        tell(i, "attach " + mNet.machine(i).dir + "/bin/networks testnet " + mNet.machine(i).user + " " + password);
        return waitHeard(i, "status 8", 1, ms);
    }
    // a invites b, b accepts once the invitation shows; true once both list
    // the other's machine online. why: what was missing.
    bool makeBuddies(std::size_t a, std::size_t b, int ms, std::string& why) {
        const std::string userA = mNet.machine(a).user, userB = mNet.machine(b).user;
        tell(a, "buddy invite " + userB);
        if (!waitFor(b, [&](const std::string& out) { return listsUser(out, userA, kChumWaiting); }, ms)) {
            why = userB + " was not invited:\n" + heard(b);
            return false;
        }
        tell(b, "buddy accept " + userA);
        for (const auto& side : {std::make_pair(a, userB), std::make_pair(b, userA)}) {
            if (!waitFor(side.first, [&](const std::string& out) { return listsMachineOnline(out, side.second); },
                         ms)) {
                why = side.second + "'s machine is not online in the list of " + mNet.machine(side.first).user +
                      ":\n" + heard(side.first);
                return false;
            }
        }
        return true;
    }
    // The last buddy list machine i's front end printed.
    HeardBuddyList buddyList(std::size_t i) const {
        HeardBuddyList list;
        lastBuddyList(heard(i), list);
        return list;
    }

    void tell(std::size_t i, const std::string& line) { writeAll(mFrontends.at(i).inFd, line + "\n"); }
    std::string heardPath(std::size_t i) const { return mNet.machine(i).dir + "/fe.out"; }
    std::string heard(std::size_t i) const { return readTextFile(heardPath(i)); }
    bool waitHeard(std::size_t i, const std::string& text, std::size_t times, int ms) const {
        return waitFor(i, [&](const std::string& out) { return countOf(out, text) >= times; }, ms);
    }
    bool waitFor(std::size_t i, const std::function<bool(const std::string&)>& want, int ms) const {
        // ms comes from the test, already stretched for this build.
        return jelvan::testsupport::waitUntil([&] { return want(heard(i)); },
                                              std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    }
    // Every front end: exit (the daemon logs out and ends), then its input closed.
    void exitAll(int ms) {
        for (std::size_t i = 0; i < mFrontends.size(); ++i) {
            if (mFrontends[i].inFd >= 0) tell(i, "exit");
        }
        for (std::size_t i = 0; i < mFrontends.size(); ++i) {
            if (mFrontends[i].inFd < 0) continue;
            waitHeard(i, "status 12", 1, ms);
            closeFd(mFrontends[i].inFd);
            mNet.machineIdle(i, ms);
        }
    }

    static bool listsUser(const std::string& out, const std::string& user, int status) {
        HeardBuddyList list;
        if (!lastBuddyList(out, list)) return false;
        return std::any_of(list.amigos.begin(), list.amigos.end(), [&](const HeardAmigo& x) {
            return x.kind == "user" && x.name == user && x.status == status;
        });
    }
    static bool listsMachineOnline(const std::string& out, const std::string& user) {
        HeardBuddyList list;
        return lastBuddyList(out, list) && !machineHitOf(list, user, kChumOnline).empty();
    }

private:
    QtnTestNet& mNet;
    std::string mFrontendPath;
    std::vector<Started> mFrontends;
};

}  // namespace qtn
