// The test front end (qtn_frontend, the real program) against a stand-in
// back end on 127.0.0.1 that sends on cue what a daemon sends only deep in a
// session (the network tests drive the real one): questions (category 3)
// answered as told, front-end jobs (category 7) run through the proxy's job
// manager or only told, buddy lists whose owner fills a run-app request,
// access lists both ways. Every answer must carry the session's cookie and
// the event's id.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "QtnOrder.h"
#include "QtnOs.h"
#include "QtnText.h"
#include "qbx_test_backend.h"

using jelvan::testsupport::JprTestDir;
using namespace jelvan;

namespace feloop {

constexpr int kWaitMs = 30000;
const std::string kCookie = "0123456789abcdefghij";
const std::string kRd = "8081248D5EE910378A606C80870C888C";
const std::string kBobUser = "80C07F45235A8DA0E1526DBCFD3D22A1";
const std::string kBobMachine = "80C0565CC8C276F8F1D56AE9D5636E01";

JcsHitPtr hit(const std::string& text) {
    qtn::HitBytes b{};
    EXPECT_TRUE(qtn::parseHit(text, b)) << text;
    return JipHIT::create(b.data());
}

class FrontendLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(be.ok());
        work = JprTestDir::fresh("feloop");
        programs = work + "/bin";
        ASSERT_TRUE(qtn::makeDir(programs, 0755));
        // The browser launcher's stand-in: tells how it was run.
        ASSERT_TRUE(qtn::writeTextFile(programs + "/qbxapp-proxy-browser",
                                       "#!/bin/sh\necho \"$@\" >> " + work + "/browser.runs\n", 0755));
        qtn::Placement where;
        where.stdinPipe = true;
        where.logPath = work + "/fe.out";
        where.env = {"HOME=" + work, "LANG=C"};
        fe = qtn::startProgram({QTN_FRONTEND_PATH, std::to_string(be.port()), programs}, where);
        ASSERT_GT(fe.pid, 0);
        ASSERT_TRUE(waitHeard("connected", 1)) << heard();
        tell("attach /d testnet alice pw");
        ASSERT_TRUE(be.attaches.waitSize(1));
        be.doneAttach(kCookie);
        ASSERT_TRUE(waitHeard("cookie 20", 1)) << heard();
    }
    void TearDown() override {
        qtn::closeFd(fe.inFd);
        int status = -1;
        testsupport::waitFor([&] { return !qtn::isRunning(fe.pid, &status); }, std::chrono::milliseconds(kWaitMs));
        EXPECT_EQ(status, 0) << "the front end did not end with its input";
        qtn::stopProcess(fe.pid, 1000);
    }
    void tell(const std::string& line) { ASSERT_TRUE(qtn::writeAll(fe.inFd, line + "\n")); }
    // An order, once it took effect.
    void order(const std::string& line) {
        static int marks = 0;
        const std::string mark = "echo mark" + std::to_string(++marks);
        tell(line);
        tell(mark);
        ASSERT_TRUE(waitHeard(mark + "\n", 1)) << heard();
    }
    std::string heard() const { return qtn::readTextFile(work + "/fe.out"); }
    bool waitHeard(const std::string& text, std::size_t times) const {
        return testsupport::waitFor([&] { return qtn::countOf(heard(), text) >= times; },
                                    std::chrono::milliseconds(kWaitMs));
    }
    // The done events the back end got for the event id, in order.
    std::vector<std::shared_ptr<const JcsF2BdoneEvent>> answersTo(std::int32_t eventId) const {
        std::vector<std::shared_ptr<const JcsF2BdoneEvent>> found;
        for (const auto& d : be.doneEvents.items()) {
            if (d->refCBInfo().getEventId() == eventId) found.push_back(d);
        }
        return found;
    }
    void question(std::int32_t eventId) {
        be.event(QBX_ST_ONLINE, 3, "Qubrix: Incoming App Service Request", {"bob asks for Remote Desktop"}, 0,
                 eventId);
    }

    qbxtest::TestBackend be;
    std::string work, programs;
    qtn::Started fe;
};

TEST_F(FrontendLoop, QuestionsAreAnsweredAsToldWithTheCookieAndTheirId) {
    order("answer allow");
    question(0);  // one-way: nothing to answer
    question(41);
    ASSERT_TRUE(be.doneEvents.waitSize(1)) << heard();
    order("answer deny");
    question(42);
    ASSERT_TRUE(be.doneEvents.waitSize(2)) << heard();
    order("answer none");
    question(43);
    // Heard (and left unanswered) before the answer changes again.
    ASSERT_TRUE(waitHeard("question Qubrix: Incoming App Service Request\n", 3)) << heard();
    order("answer allow");
    question(44);
    ASSERT_TRUE(be.doneEvents.waitSize(3)) << heard();

    const auto all = be.doneEvents.items();
    ASSERT_EQ(all.size(), 3u);
    const std::pair<std::int32_t, std::int32_t> want[] = {{41, 2}, {42, 4}, {44, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i]->refCBInfo().getEventId(), want[i].first);
        EXPECT_EQ(all[i]->refCBInfo().getCode(), want[i].second);
        EXPECT_EQ(all[i]->refCookie(), kCookie);
    }
    // The front end notes an answer after sending it: the back end may hold the last one first.
    ASSERT_TRUE(waitHeard("answered 2", 2)) << heard();
    EXPECT_EQ(qtn::countOf(heard(), "event 3: bob asks for Remote Desktop\n"), 5u) << heard();
    // Only the questions (those with an id) are told by their title.
    EXPECT_EQ(qtn::countOf(heard(), "question Qubrix: Incoming App Service Request\n"), 4u) << heard();
    EXPECT_EQ(qtn::countOf(heard(), "answered 2"), 2u) << heard();
    EXPECT_EQ(qtn::countOf(heard(), "answered 4"), 1u) << heard();
}

TEST_F(FrontendLoop, JobsRunThroughTheJobManagerOrAreOnlyTold) {
    be.event(QBX_ST_ONLINE, 7, "0xFE000001::launch2wait", {"qbxapp-proxy-browser", "203.0.113.12", "1080"}, 0, 51);
    ASSERT_TRUE(waitHeard("job-end 0xFE000001 0x1", 1)) << heard();
    EXPECT_NE(heard().find("job 0xFE000001::launch2wait qbxapp-proxy-browser 203.0.113.12 1080\n"),
              std::string::npos)
        << heard();
    EXPECT_EQ(qtn::readTextFile(work + "/browser.runs"), "203.0.113.12 1080\n");
    // The front end says "job-end" once the answer is sent, not received.
    ASSERT_TRUE(be.doneEvents.waitSize(1)) << heard();
    ASSERT_EQ(answersTo(51).size(), 1u);
    EXPECT_EQ(answersTo(51)[0]->refCBInfo().getCode(), 1);  // done
    EXPECT_EQ(answersTo(51)[0]->refCookie(), kCookie);

    // Not a front-end job id, and a program the front end does not run:
    // refused and answered as failed, nothing run.
    be.event(QBX_ST_ONLINE, 7, "0x12000002::launch2go", {"qbxapp-proxy-browser", "203.0.113.12", "1081"}, 0, 52);
    be.event(QBX_ST_ONLINE, 7, "0xFE000003::launch2go", {"/bin/touch", work + "/touched"}, 0, 53);
    ASSERT_TRUE(waitHeard("job-end 0x12000002 0x80000004", 1)) << heard();
    ASSERT_TRUE(waitHeard("job-end 0xFE000003 0x80000004", 1)) << heard();
    EXPECT_EQ(qtn::readTextFile(work + "/browser.runs"), "203.0.113.12 1080\n");
    EXPECT_FALSE(qtn::isExecutableFile(work + "/touched"));
    EXPECT_TRUE(qtn::readTextFile(work + "/touched").empty());

    // Only told: printed, neither run nor answered (a later question's
    // answer shows that the front end has read past it).
    order("jobs off");
    be.event(QBX_ST_ONLINE, 7, "0xFE000004::launch2wait", {"qbxapp-proxy-browser", "203.0.113.12", "1082"}, 0, 54);
    order("answer deny");
    question(55);
    ASSERT_TRUE(waitHeard("answered 4", 1)) << heard();
    EXPECT_NE(heard().find("job 0xFE000004::launch2wait qbxapp-proxy-browser 203.0.113.12 1082\n"),
              std::string::npos);
    EXPECT_TRUE(answersTo(54).empty());
    EXPECT_EQ(qtn::readTextFile(work + "/browser.runs"), "203.0.113.12 1080\n");
    const std::vector<qtn::HeardJob> jobs = qtn::jobsHeard(heard());
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[3].id, "0xFE000004");
    EXPECT_EQ(jobs[3].args, (std::vector<std::string>{"203.0.113.12", "1082"}));
}

TEST_F(FrontendLoop, RunAppFindsTheMachinesUserAndAccessListsGoBothWays) {
    // Bob and his machine, as the buddy manager lists them.
    JcsAmigoList::Amigos amigos;
    amigos.emplace_back(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hit(kBobUser), "bob", JcsAmigo::AppList(), 0);
    amigos.emplace_back(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, true, hit(kBobMachine), "Lab", JcsAmigo::AppList(),
                        0xCB00710Du);
    be.send(JcsAmigoList::create(amigos, "203.0.113.12", 0, 0, true, hit(kRd), hit(kRd)));
    ASSERT_TRUE(waitHeard("amigo machine", 1)) << heard();
    qtn::HeardBuddyList list;
    ASSERT_TRUE(qtn::lastBuddyList(heard(), list)) << heard();
    EXPECT_EQ(qtn::machineHitOf(list, "bob", 4), kBobMachine);
    EXPECT_EQ(list.amigos.at(1).vip, "203.0.113.13");

    tell("runapp " + kRd + " " + kBobMachine);
    ASSERT_TRUE(be.runApps.waitSize(1)) << heard();
    const auto run = be.runApps.at(0);
    EXPECT_EQ(qtn::hexOf(run->refAppTypeIdPtr()->bytes()), kRd);
    EXPECT_EQ(run->refCookie(), kCookie);
    // A machine nobody listed: the user stays unknown (all zero).
    tell("runapp " + kRd + " " + kRd);
    ASSERT_TRUE(be.runApps.waitSize(2)) << heard();

    tell("acl " + kRd + " " + kBobUser + " allow");
    tell("acl " + kRd + " " + kBobMachine + " ask");
    tell("acl-send");
    ASSERT_TRUE(be.aclLists.waitSize(1)) << heard();
    const auto sent = be.aclLists.at(0);
    EXPECT_EQ(sent->refCookie(), kCookie);
    EXPECT_FALSE(sent->getFlag());
    ASSERT_EQ(sent->refCells().size(), 2u);
    EXPECT_EQ(qtn::hexOf(sent->refCells().front().refUidHITPtr()->bytes()), kBobUser);
    EXPECT_EQ(sent->refCells().front().getPolicy(), 1);
    EXPECT_EQ(sent->refCells().back().getPolicy(), 0);
    // The cells went with the list: the next list starts empty.
    tell("acl-send");
    ASSERT_TRUE(be.aclLists.waitSize(2)) << heard();
    EXPECT_TRUE(be.aclLists.at(1)->refCells().empty());

    // The back end's publication (no cookie) is printed; a stray byte of
    // policy is shown as it came.
    JcsAclList::Cells cells{JcsAclCell(hit(kRd), hit(kBobUser), JcsAclCell::POLICY_DENIED)};
    be.send(JcsAclList::create(cells, JcsAclList::Apps(), true));
    ASSERT_TRUE(waitHeard("acl-list 1", 1)) << heard();
    std::vector<qtn::HeardAcl> heardCells;
    ASSERT_TRUE(qtn::lastAclList(heard(), heardCells));
    ASSERT_EQ(heardCells.size(), 1u);
    EXPECT_EQ(heardCells[0].app, kRd);
    EXPECT_EQ(heardCells[0].user, kBobUser);
    EXPECT_EQ(heardCells[0].policy, 2);
    EXPECT_EQ(qtn::countOf(heard(), "acl-list "), 1u) << "its own requests are not publications:\n" << heard();
}

}  // namespace feloop
