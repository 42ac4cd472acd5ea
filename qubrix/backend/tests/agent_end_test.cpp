// The end of the process as the daemon's main runs it: woken on the
// session's own thread by the state "exited", main flushes the front-end
// agent and ends the process. The session hands that state to the agent
// only after main's wake-up has run, so a session thread held up between
// the two (a loaded machine) must not cost the front ends their last word.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "JfsPxy2F.h"
#include "JfsSESSION.h"
#include "JprTestDir.h"
#include "PipeTObj.h"
#include "QbxTestFrontend.h"
#include "QbxTestHost.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using qbxtest::Frontend;

namespace {

using StateCB = JpcAsFunc2<QubrixStateType, QubrixStateType>;

// How long the session thread stays between main's wake-up and the agent's
// callback: a stand-in for a thread that lost its CPU there.
constexpr auto kHeldUp = std::chrono::milliseconds(300);

TEST(AgentEnd, TheFrontEndHasTheExitWhenTheFlushReturns) {
    ASSERT_EQ(JfsSESSION::startup(nullptr, JfsPxy2F::frontends()), 0);
    const JpsThread::Ptr sessionThread = JfsSESSION::sgetWorkThrdPtr();
    ASSERT_TRUE(sessionThread);
    // Registered in main's order: its wake-up first, then (here) the
    // hold-up, and the agent's own callback when the agent starts.
    auto wakeUp = PipeTObj<int>::create(-1);
    ASSERT_EQ(JfsSESSION::post2regStateUpdateCB(StateCB::create(sessionThread, [wakeUp](QubrixStateType, QubrixStateType n) {
                  if (n == QBX_ST_EXITED) wakeUp->write(0);
              })),
              0);
    ASSERT_EQ(JfsSESSION::post2regStateUpdateCB(StateCB::create(sessionThread, [](QubrixStateType, QubrixStateType n) {
                  if (n == QBX_ST_EXITED) std::this_thread::sleep_for(kHeldUp);
              })),
              0);
    std::uint16_t port = 0;
    JfsPxy2F::BusSettings bus;
    bus.listenFd = qbxtest::listeningSocket(port);
    ASSERT_GE(bus.listenFd, 0);
    ASSERT_EQ(JfsPxy2F::startup(nullptr, port, bus), 0);

    Frontend front;
    ASSERT_TRUE(front.connect(port));
    // An attach for a domain that does not exist: the session holds the
    // front end's cookie and falls back to idle.
    front.attach(JprTestDir::fresh("domains"), "alpha", false, "alice", "pw", "home", "");
    const auto done = front.nextAttach();
    ASSERT_TRUE(done);
    ASSERT_TRUE(front.waitStatus(QBX_ST_IDLE));
    front.logout(true, done->refCookie());

    ASSERT_EQ(wakeUp->read(30), 0) << "the session did not exit";
    JfsPxy2F::flushToFrontends(20000, QBX_ST_EXITED);
    // Here the process would end: from now on the agent writes nothing.
    auto gate = PipeTObj<int>::create(-1);
    ASSERT_EQ(JfsPxy2F::post2run([gate](const JfsPxy2F::Ptr&) { gate->read(60); }), 0);
    EXPECT_TRUE(front.waitStatus(QBX_ST_EXITED, 10)) << "the front end never heard the exit";
    gate->write(0);
    front.close();
    JfsPxy2F::shutdown(true);
}

}  // namespace
