// Test helper: a front end that a test drives line by line, for log-ins in
// one daemon that does not run in daemon mode (as qubrix-cli's does), so it
// stays when a log-in falls back, and for the app services until a GUI
// exists. Runs in a machine of the test network.
//
//   qtn_frontend PORT [PROGRAMDIR]
//     stdin:  the orders of QtnOrder.h (attach, logout, exit, runapp, acl,
//             acl-send, answer, jobs, buddy, echo), one a line
//     stdout: "connected" | "no-connection", "cookie <bytes>", "reply <text>",
//             "status <state>", "event <category>: <line> | <line>",
//             "question <title>", "answered <code>", "job <title> <program> <args...>", "echo ...",
//             "job-end <job id> <code>", "buddy-list ..." and "amigo ..."
//             lines, "acl-list <n>" and "acl ..." lines, "unknown <line>:
//             <why>"; one a line as they come.
// Front-end jobs run as the command-line and graphical front ends run them
// (JuiProcMgr: only the known programs, the browser launcher from
// PROGRAMDIR, the viewer too: the wrapper there), unless "jobs off".
#include <atomic>
#include <cstdio>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "JuiProcMgr.h"
#include "QbxTestFrontend.h"
#include "QtnOrder.h"

namespace {

using namespace jelvan;

std::mutex gOut;
void say(const std::string& lines) {
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", lines.c_str());
    std::fflush(stdout);
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

std::string hitText(const JcsHitPtr& hit) { return hit ? qtn::hexOf(hit->data(), 16) : std::string(32, '0'); }

JcsHitPtr hitOf(const qtn::HitBytes& bytes) { return JipHIT::create(bytes.data()); }

// What the orders, the listeners and the job waiters share.
class Session {
public:
    explicit Session(qbxtest::Frontend& fe) : mFe(fe) {}

    std::string cookie() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCookie;
    }
    void setCookie(const std::string& c) {
        std::lock_guard<std::mutex> lock(mLock);
        mCookie = c;
    }
    // Every request carries the session's cookie, as the proxy stamps it.
    template <class T>
    void send(const std::shared_ptr<T>& msg) {
        msg->setCookie(cookie());
        std::lock_guard<std::mutex> lock(mSendLock);
        mFe.send(msg);
    }

    void addCell(const qtn::Order& o) {
        std::lock_guard<std::mutex> lock(mLock);
        mCells.emplace_back(hitOf(o.app), hitOf(o.hit), static_cast<JcsAclCell::PolicyType>(o.policy));
    }
    JcsAclList::Cells takeCells() {
        std::lock_guard<std::mutex> lock(mLock);
        JcsAclList::Cells cells;
        cells.swap(mCells);
        return cells;
    }
    void setAnswer(std::uint32_t code) { mAnswer = code; }
    std::uint32_t answer() const { return mAnswer; }
    void setJobs(bool on) { mJobsOn = on; }
    bool jobsOn() const { return mJobsOn; }

    void setAmigos(const std::shared_ptr<const JcsAmigoList>& list) {
        std::lock_guard<std::mutex> lock(mLock);
        mAmigos = list;
    }
    // The user of a machine in the last buddy list (all zero when unknown:
    // the back end then refuses the request, which is what a test sees).
    JcsHitPtr ownerOf(const qtn::HitBytes& machine) {
        std::lock_guard<std::mutex> lock(mLock);
        JcsAmigo::Ptr m, u;
        std::list<JcsAmigo::Ptr> amigos;
        if (mAmigos) {
            for (const JcsAmigo& a : mAmigos->refAmigos()) amigos.push_back(std::make_shared<JcsAmigo>(a));
        }
        if (JcsAmigo::lookupAmigoInfo(amigos, hitOf(machine), m, u) == 2 && u) return u->refHITPtr();
        return std::make_shared<JipHIT>();
    }

    // The job id of a job's event, kept until its answer.
    void noteJob(std::int32_t eventId, const std::string& jobId) {
        std::lock_guard<std::mutex> lock(mLock);
        mJobOfEvent[eventId] = jobId;
    }
    std::string jobOf(std::int32_t eventId) {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mJobOfEvent.find(eventId);
        if (it == mJobOfEvent.end()) return "?";
        const std::string id = it->second;
        mJobOfEvent.erase(it);
        return id;
    }

private:
    qbxtest::Frontend& mFe;
    std::mutex mLock, mSendLock;
    std::string mCookie;
    JcsAclList::Cells mCells;
    std::atomic<std::uint32_t> mAnswer{0};
    std::atomic<bool> mJobsOn{true};
    std::shared_ptr<const JcsAmigoList> mAmigos;
    std::map<std::int32_t, std::string> mJobOfEvent;
};

void printAmigos(const JcsAmigoList& list) {
    static const char* const kKinds[] = {"none", "user", "machine"};
    std::string text = "buddy-list " + std::to_string(list.refAmigos().size()) + " " + hitText(list.refUserHITPtr()) +
                       " " + hitText(list.refMachineHITPtr());
    for (const JcsAmigo& a : list.refAmigos()) {
        text += "\namigo " + std::string(kKinds[toChumObjType(a.getKind())]) + " " + hitText(a.refHITPtr()) + " " +
                std::to_string(a.getStatus()) + " " + qtn::dottedVip(a.getVIP()) + " " + a.refNameStr();
    }
    say(text);
}

void printAcl(const JcsAclList& list) {
    std::string text = "acl-list " + std::to_string(list.refCells().size());
    for (const JcsAclCell& c : list.refCells()) {
        text += "\nacl " + hitText(c.refATIDPtr()) + " " + hitText(c.refUidHITPtr()) + " " +
                std::to_string(static_cast<int>(c.getPolicy()));
    }
    say(text);
}

void handleOrder(const std::string& line, qbxtest::Frontend& fe, Session& session) {
    const qtn::Order o = qtn::parseOrder(line);
    switch (o.kind) {
        case qtn::OrderKind::Attach:
            fe.attach(o.words[0], o.words[1], false, o.words[2], o.words[3], "Lab", session.cookie());
            break;
        case qtn::OrderKind::Logout:
        case qtn::OrderKind::Exit:
            fe.logout(o.kind == qtn::OrderKind::Exit, session.cookie());
            break;
        case qtn::OrderKind::RunApp:
            session.send(JcsF2BrunApp::create(hitOf(o.app), o.hasUser ? hitOf(o.user) : session.ownerOf(o.hit),
                                              hitOf(o.hit)));
            break;
        case qtn::OrderKind::Acl: session.addCell(o); break;
        case qtn::OrderKind::AclSend:
            session.send(JcsAclList::create(session.takeCells(), JcsAclList::Apps(), false));
            break;
        case qtn::OrderKind::Answer: session.setAnswer(o.answer); break;
        case qtn::OrderKind::Jobs: session.setJobs(o.jobsOn); break;
        case qtn::OrderKind::Buddy:
            session.send(JcsF2BdoCARIS::create(static_cast<JcsF2BdoCARIS::OpType>(o.buddyOp), o.words[0]));
            break;
        case qtn::OrderKind::Echo: {
            // Orders take effect in turn: once this shows, the ones before it have.
            std::string text = "echo";
            for (const std::string& w : o.words) text += " " + w;
            say(text);
            break;
        }
        case qtn::OrderKind::Bad: say("unknown " + line + ": " + o.why); break;
    }
}

// Questions (category 3 with an answer wanted) and front-end jobs
// (category 7), after the event's own line.
void handleEvent(const JcsB2Fevent& e, Session& session, const JuiProcMgr::Ptr& jobs) {
    const std::int32_t eventId = e.refCBInfo().getEventId();
    // The event's line shows its text only; a question is known by its title.
    if (e.getCategory() == 3 && eventId != 0) say("question " + e.refTitle());
    // Read once: an order on the other thread may change it as soon as the
    // answer is sent, and the line must name the answer that was.
    const std::uint32_t answer = session.answer();
    if (e.getCategory() == 3 && eventId != 0 && answer != 0) {
        session.send(JcsF2BdoneEvent::create(static_cast<EventAnswerCode>(answer), eventId));
        say("answered " + std::to_string(answer));
    }
    if (e.getCategory() != 7) return;
    std::string text = "job " + e.refTitle();
    for (const std::string& l : e.refLines()) text += " " + l;
    say(text);
    if (!session.jobsOn()) return;
    session.noteJob(eventId, e.refTitle().substr(0, e.refTitle().find("::")));
    jobs->handleProcJobEvt(e.refTitle(), e.refLines(), eventId);
}

// The attach answers: the cookie of a new session, or the back end's refusal
// of a request (an attach, or an order with a wrong cookie).
void drainAttaches(qbxtest::Frontend& fe, Session& session) {
    while (auto answer = fe.nextAttach(0)) {
        if (!answer->refCookie().empty()) {
            session.setCookie(answer->refCookie());
            say("cookie " + std::to_string(answer->refCookie().size()));
        } else {
            say("reply " + answer->refErrText());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: qtn_frontend PORT [PROGRAMDIR]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    std::string programDir = argc == 3 ? argv[2] : argv[0];
    if (argc == 2) programDir = programDir.find('/') == std::string::npos ? "." : programDir.substr(0, programDir.rfind('/'));
    qbxtest::Frontend fe;
    if (port <= 0 || port > 65535 || !fe.connect(static_cast<std::uint16_t>(port))) {
        say("no-connection");
        return 1;
    }
    Session session(fe);
    const JuiProcMgr::Ptr jobs = JuiProcMgr::create(
        [&session](EventAnswerCode code, std::int32_t eventId) {
            if (eventId != 0) session.send(JcsF2BdoneEvent::create(code, eventId));
            say("job-end " + session.jobOf(eventId) + " " + hex32(code));
        },
        programDir);
    const bool listening =
        fe.subscribe<JcsAmigoList>([&session](const std::shared_ptr<const JcsAmigoList>& list) {
            session.setAmigos(list);
            printAmigos(*list);
        }) &&
        fe.subscribe<JcsAclList>([](const std::shared_ptr<const JcsAclList>& list) {
            // Our own requests come back with their cookie: only the back end's lists count.
            if (list->refCookie().empty()) printAcl(*list);
        });
    if (!listening) {
        say("no-connection");
        return 1;
    }
    say("connected");
    std::atomic<bool> done{false};
    std::thread orders([&] {
        for (std::string line; std::getline(std::cin, line);) handleOrder(line, fe, session);
        done = true;
    });
    // Each heard event has its object queued before its line: the object of
    // the k-th event line is the k-th event read. Attach answers are taken
    // before each line, so a cookie is kept before the lines after it show.
    const auto hear = [&](int seconds) {
        const std::string item = fe.nextHeard(seconds);
        drainAttaches(fe, session);
        if (item.empty()) return false;
        say(item);
        if (item.rfind("event ", 0) == 0) {
            if (auto event = fe.nextEvent(5)) handleEvent(*event, session, jobs);
        }
        return true;
    };
    while (!done) hear(1);
    orders.join();
    while (hear(2)) {
    }
    return 0;
}
