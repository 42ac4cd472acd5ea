// The account dialogs' flows without windows: what each form sends (user
// names lower-cased, values as typed), what the user is shown for each kind
// of answer (through the real progress dialog logic), when the dialog closes
// or the wizard goes on, and answers that come after the wait. The web
// client is a rig that records the posts and answers them through the
// progress dialog's event dispatch, as the GUI's event loop would; the real
// client and service are driven in account_netns_test.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "JelvanQueueView.h"
#include "JgwAccountFlows.h"
#include "JgwAccountTexts.h"

using namespace jelvan;

namespace {

// Appended to the internal-error and no-progress texts; the tests build their expected messages
// with the same value.
const std::string kSupport = "support@test.example";

// Wait steps without the 300 ms sleeps: a time-out of 30 s runs at once.
class FastView : public JelvanQueueView {
public:
    // Replaces the requested time by zero but still goes through the base class, so the steps are
    // counted and queued answers run as in a real wait.
    void dispatchFor(int) override { JelvanQueueView::dispatchFor(0); }
};

// Builds a reply as the service would send it: a status code and a body of number, colon and text.
// The body "6:wrong password" is shown as "Error 6 : wrong password", the number 0 means success,
// and a body without a colon becomes error -1.
JwsHttpResp::Ptr answer(int code, const std::string& body) {
    auto resp = JwsHttpResp::create();
    resp->setCode(code);
    *resp->getBodyText() = body;
    return resp;
}

// One recorded post. The fields sit in a map sorted by name, so an expectation may list them in
// any order.
struct Sent {
    std::string path;
    std::map<std::string, std::string> fields;
    bool operator==(const Sent& o) const { return path == o.path && fields == o.fields; }
};
// Lets gtest print a readable request when a comparison fails. It has to stay in the namespace of
// Sent to be found.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    out << s.path;
    for (const auto& f : s.fields) out << " " << f.first << "=" << f.second;
    return out;
}

// Both sides a flow needs: the window (message boxes, progress window) and
// the web client (posts, answered in wait step answerStep).
class Rig : public JgwAccountUi, public JgwAccountPoster {
public:
    void showMessage(const std::string& text) override { messages.push_back(text); }
    // Queues the answer here and not in post, because the view that dispatches it does not exist
    // until now. This relies on the flow posting before it asks for the progress window.
    JelvanProgressDialog::Ptr createProgress(const std::string& title, const std::string& message) override {
        // Recorded before the noWindow exit, so a failed attempt to open the window leaves its
        // title as well.
        titles.push_back(title + " | " + message);
        // An empty pointer stands for a window that could not be made. The view stays null too, so
        // a test must not look at it in that case.
        if (noWindow) return JelvanProgressDialog::Ptr();
        view = std::make_shared<FastView>();
        if (pending) {
            auto req = pendingReq;
            auto resp = pendingResp;
            // The request and reply are copied into the closure because a later post overwrites
            // the members. The deliver function must be set by the time this runs, since calling
            // an empty std::function throws.
            view->queue([this, req, resp] { results.push_back(deliver(req, resp)); }, answerStep);
            // One post gives one answer: without this, a second window would queue the old reply
            // again.
            pending = false;
        }
        return JelvanProgressDialog::create(title, message, view);
    }
    int createUser(const std::string& domain, const std::string& user, const std::string& password,
                   const std::string& email) override {
        // The interface hands the password over once, so both pass and pass2 are filled from it
        // here.
        return post("/users/create", {{"domain", domain}, {"user", user}, {"pass", password}, {"pass2", password},
                                      {"email", email}});
    }
    int resetPasswd(const std::string& domain, const std::string& user, const std::string& email) override {
        return post("/users/passreset", {{"domain", domain}, {"user", user}, {"email", email}});
    }
    int changePasswd(const std::string& domain, const std::string& user, const std::string& oldPassword,
                     const std::string& newPassword) override {
        return post("/users/passchange",
                    {{"domain", domain}, {"user", user}, {"oldpass", oldPassword}, {"newpass", newPassword}});
    }

    // Stands in for the web client behind all three requests. A negative postResult returns before
    // anything is recorded, which is how a test tells a refused post from one that went out and
    // was never answered.
    int post(const std::string& path, const std::map<std::string, std::string>& fields) {
        if (postResult < 0) return postResult;
        sent.push_back({path, fields});
        // Kept even when no answer will be queued: the timeout tests use this request to hand in
        // an answer by themselves afterwards.
        pendingReq = JwsHttpReq::create("acct.test", JwsHttpReq::POST, true, path, {}, 443, {}, nullptr);
        pendingResp = reply;
        // With answerStep -1 nothing is queued and the wait runs to its end.
        pending = answerStep >= 0;
        return 0;
    }

    // Set by the test.
    std::function<int(const JwsHttpReq::ConstPtr&, const JwsHttpResp::ConstPtr&)> deliver;
    // A null reply stands for a transfer that failed; the flow then shows a "Comm. Error" text
    // naming host and path.
    JwsHttpResp::Ptr reply = answer(200, "0:done");
    int answerStep = 1;  // -1: never answered
    // Negative makes each post fail before it is recorded.
    int postResult = 0;
    bool noWindow = false;

    // Seen.
    std::vector<Sent> sent;
    std::vector<std::string> messages, titles;
    // What deliver returned for each queued answer, in order; a pending answer gives 0.
    std::vector<int> results;
    std::shared_ptr<FastView> view;
    JwsHttpReq::Ptr pendingReq;
    JwsHttpResp::Ptr pendingResp;
    bool pending = false;
};

using Outcome = JgwPasswordFlow::Outcome;
using Strings = std::vector<std::string>;

// One row of the table below. The rows are filled by position, so a new member in the middle
// shifts the values after it in each row.
struct PasswordCase {
    const char* name;
    bool reset;
    std::string user, a, b, c;  // change: old, new, new again; reset: e-mail in a
    JwsHttpResp::Ptr reply;
    int answerStep, postResult;
    bool noWindow;
    Outcome outcome;
    Strings dialogMessages;    // boxes of the dialog ("Message")
    Strings progressMessages;  // boxes of the progress window ("Qubrix")
    std::string shown;         // the progress window's last text
    // Answers still owed when the flow ends: 1 if the request went out but the wait timed out or
    // no window could be opened, 0 if it was answered or never sent.
    int lateDue;
};

// Runs the change and reset forms through success, refusal, failed sending and failed answers.
// Outcomes Done, Refused and NotSent put their box in the dialog, while Failed puts it in the
// progress window, so each row fills just one of the two message lists.
TEST(PasswordFlow, EveryWayOfBothForms) {
    const std::string internal = JgwAccountTexts::kPasswordInternalError + kSupport;
    const Strings none;
    const PasswordCase cases[] = {
        {"change ok", false, "Alice", "old-pw", "new-pw", "new-pw", answer(200, "0:password changed"), 1, 0, false,
         Outcome::Done, {JgwAccountTexts::kPasswordChanged}, none, "OK: password changed", 0},
        {"change refused by the service", false, "alice", "bad", "new-pw", "new-pw", answer(200, "6:wrong password"),
         2, 0, false, Outcome::Failed, none, {"Error 6 : wrong password"}, "Error 6 : wrong password", 0},
        {"change, HTTP error", false, "alice", "o", "new-pw", "new-pw", answer(503, "x"), 1, 0, false,
         Outcome::Failed, none, {"HTTP Error - 503:x"}, "HTTP Error - 503:x", 0},
        {"change, transfer failed", false, "alice", "o", "new-pw", "new-pw", nullptr, 1, 0, false, Outcome::Failed,
         none, {"Comm. Error - cannot send HTTP Request 'acct.test:/users/passchange'\n"},
         "Comm. Error - cannot send HTTP Request 'acct.test:/users/passchange'\n", 0},
        {"change, no answer in 30 s", false, "alice", "o", "new-pw", "new-pw", nullptr, -1, 0, false,
         Outcome::Failed, none, {"Timeout waiting for completion"}, "", 1},
        {"change, post refused", false, "alice", "o", "new-pw", "new-pw", nullptr, 1, -1, false, Outcome::NotSent,
         {internal}, none, "", 0},
        {"change, no progress window", false, "alice", "o", "new-pw", "new-pw", nullptr, 1, 0, true,
         Outcome::NotSent, {JgwAccountTexts::kNoChangeProgress + kSupport}, none, "", 1},
        {"change, mismatch", false, "alice", "o", "new-pw", "new-pW", nullptr, 1, 0, false, Outcome::Refused,
         {JgwAccountTexts::kPasswordsDiffer}, none, "", 0},
        {"change, 4 bytes", false, "alice", "o", "abcd", "abcd", nullptr, 1, 0, false, Outcome::Refused,
         {JgwAccountTexts::kPasswordLength}, none, "", 0},
        {"change, all empty", false, "", "", "", "", nullptr, 1, 0, false, Outcome::Refused,
         {JgwAccountTexts::kPasswordLength}, none, "", 0},
        {"reset ok", true, "Alice", "Alice@Mail.Example", "", "", answer(200, "0:mailed"), 1, 0, false,
         // The mail holds a token to type as the current password, not a new password.
         Outcome::Done,
         {"Password successfully reset.\nPlease check your Email for a reset token: enter it as the Current "
          "Password under \"Change Your Password:\" to choose a new password..."},
         none, "OK: mailed", 0},
        {"reset, 4-byte address", true, "alice", "a@b.", "", "", nullptr, 1, 0, false, Outcome::Refused,
         {JgwAccountTexts::kResetEmailInvalid}, none, "", 0},
        {"reset, post refused", true, "alice", "a@b.cd", "", "", nullptr, 1, -1, false, Outcome::NotSent,
         {internal}, none, "", 0},
        {"reset, no progress window", true, "alice", "a@b.cd", "", "", nullptr, 1, 0, true, Outcome::NotSent,
         {JgwAccountTexts::kNoResetProgress + kSupport}, none, "", 1},
        {"reset, bad body", true, "alice", "a@b.cd", "", "", answer(200, "no colon"), 1, 0, false, Outcome::Failed,
         none, {"Error -1 : Bad Response. Request failed"}, "Error -1 : Bad Response. Request failed", 0},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig, the late count and the flow are new for each row, so neither messages nor owed
        // answers carry over.
        Rig rig;
        JgwLateAnswers late;
        // The rig is passed twice, once as the window side and once as the poster.
        JgwPasswordFlow flow("testnet", kSupport, rig, rig, late);
        // Set only now because the flow needs the rig to be constructed first. The closure refers
        // to the local flow, so the rig must not dispatch an answer once this row is over.
        rig.deliver = [&flow](const JwsHttpReq::ConstPtr& q, const JwsHttpResp::ConstPtr& r) {
            return flow.gotHttpResp(q, r);
        };
        rig.reply = c.reply;
        rig.answerStep = c.answerStep;
        rig.postResult = c.postResult;
        rig.noWindow = c.noWindow;
        const Outcome o = c.reset ? flow.reset(c.user, c.a) : flow.change(c.user, c.a, c.b, c.c);
        // The casts make gtest print both outcomes as plain numbers.
        EXPECT_EQ(static_cast<int>(c.outcome), static_cast<int>(o));
        EXPECT_EQ(c.dialogMessages, rig.messages);
        EXPECT_EQ(c.lateDue, late.due());
        EXPECT_FALSE(flow.isWaiting()) << "the progress dialog is dropped at every end";
        // Asks whether a post was recorded, which is not the same as the outcome: the rows without
        // a progress window end as NotSent, yet their request went out because postResult was 0.
        const bool sent = c.outcome != Outcome::Refused && c.postResult == 0;
        if (!sent) {
            EXPECT_TRUE(rig.sent.empty()) << "refused input sends nothing";
            continue;
        }
        // A failed ASSERT leaves the whole test, so the rows after this one would not run.
        ASSERT_EQ(1u, rig.sent.size());
        const Sent want = c.reset ? Sent{"/users/passreset", {{"domain", "testnet"}, {"user", "alice"}, {"email", c.a}}}
                                  : Sent{"/users/passchange",
                                         {{"domain", "testnet"}, {"user", "alice"}, {"oldpass", c.a}, {"newpass", c.b}}};
        if (!c.user.empty()) {
            EXPECT_EQ(want, rig.sent[0]) << "user names go lower-cased, the rest as typed";
        }
        // Without a window there is no view to look at, and the checks below would read through a
        // null pointer.
        if (c.noWindow) continue;
        ASSERT_TRUE(rig.view);
        EXPECT_EQ(c.progressMessages, rig.view->messages);
        EXPECT_EQ(c.shown, rig.view->shownText());
        // One entry only: a flow opens its progress window once per run.
        EXPECT_EQ(Strings{c.reset ? "Reset-Password Progress | Starting reset password. This may take a few seconds..."
                                  : "Change-Password Progress | Starting change password. This may take a few "
                                    "seconds..."},
                  rig.titles);
    }
}

// Follows one answer past its wait: the flow gives up, turns the answer away, and leaves it to be
// claimed from the late count.
TEST(PasswordFlow, AnAnswerAfterTheWaitIsRefusedAndStaysDue) {
    Rig rig;
    JgwLateAnswers late;
    JgwPasswordFlow flow("testnet", kSupport, rig, rig, late);
    // No deliver function is set in this test, which works only because -1 keeps the rig from
    // queueing an answer.
    rig.answerStep = -1;
    EXPECT_EQ(static_cast<int>(Outcome::Failed), static_cast<int>(flow.change("bob", "o", "new-pw", "new-pw")));
    // The password wait of 30000 ms divided by 300 ms gives the 100 steps.
    EXPECT_EQ(100, rig.view->steps) << "30 s in 300 ms steps";
    ASSERT_EQ(1, late.due());
    // The return value -1 says that the flow did not take the answer. The refusal leaves the count
    // at 1, so the takeOne below still succeeds.
    EXPECT_EQ(-1, flow.gotHttpResp(rig.pendingReq, answer(200, "0:password changed")));
    EXPECT_TRUE(late.takeOne());
    EXPECT_FALSE(late.takeOne()) << "one answer was due";
}

// Walks the late count from 0 up to 2 and back to 0. An answer is shown only while the count is
// above zero, and each one shown lowers it by one.
TEST(LateAnswers, OnlyDueAnswersAreShownEachOnce) {
    const auto req = JwsHttpReq::create("acct.test", JwsHttpReq::POST, true, "/users/create", {}, 443, {}, nullptr);
    JgwLateAnswers late;
    std::string text = "untouched";
    // With nothing due, the output text must stay as the caller left it.
    EXPECT_EQ(JgwLateAnswers::Take::NotDue, late.take(req, answer(200, "0:created"), text)) << "nothing was due";
    EXPECT_EQ("untouched", text);

    late.expectOne();
    late.expectOne();
    // Status 102 means still working, so it uses up none of the two expected answers.
    EXPECT_EQ(JgwLateAnswers::Take::Pending, late.take(req, answer(102, "busy"), text));
    EXPECT_EQ(2, late.due()) << "a pending answer is not the end";
    // A null response counts as a final answer too: it takes the second place in the count and is
    // shown as a communication error.
    struct Case {
        JwsHttpResp::Ptr resp;
        std::string text;
    } cases[] = {
        {answer(200, "0:account carol.testnet created"), "Late answer after the timeout: OK: account carol.testnet created"},
        {nullptr, "Late answer after the timeout: Comm. Error - cannot send HTTP Request 'acct.test:/users/create'\n"},
    };
    for (const Case& c : cases) {
        // The first pass lowers the count from 2 to 1, the second from 1 to 0.
        EXPECT_EQ(JgwLateAnswers::Take::Show, late.take(req, c.resp, text));
        EXPECT_EQ(c.text, text);
    }
    EXPECT_EQ(0, late.due());
    // The count is used up, so even a well-formed answer is turned away.
    EXPECT_EQ(JgwLateAnswers::Take::NotDue, late.take(req, answer(200, "5:again"), text));
}

// A 102 answer arrives in step 1 but does not finish the request, so the wait goes on until it
// times out and the change ends as Failed.
TEST(PasswordFlow, PendingAnswersDoNotEndTheWait) {
    Rig rig;
    JgwLateAnswers late;
    JgwPasswordFlow flow("testnet", kSupport, rig, rig, late);
    rig.deliver = [&flow](const JwsHttpReq::ConstPtr& q, const JwsHttpResp::ConstPtr& r) {
        return flow.gotHttpResp(q, r);
    };
    rig.reply = answer(102, "working");
    EXPECT_EQ(static_cast<int>(Outcome::Failed), static_cast<int>(flow.change("bob", "o", "new-pw", "new-pw")));
    // Exactly one delivery took place, and its 0 marks it as pending. Without this check, an
    // answer that never arrived would pass the test just as well.
    EXPECT_EQ(std::vector<int>{0}, rig.results);
    EXPECT_EQ(Strings{"Timeout waiting for completion"}, rig.view->messages);
    EXPECT_TRUE(rig.messages.empty()) << "no success message";
}

// A registration flow wired to its rig. The flow is declared last because it is constructed with
// the rig and the late count, and members are built in the order of declaration. The closure holds
// this, so a Wizard must not be copied or moved.
struct Wizard {
    Rig rig;
    JgwLateAnswers late;
    JgwRegisterFlow flow{"testnet", kSupport, rig, rig, late};
    Wizard() {
        rig.deliver = [this](const JwsHttpReq::ConstPtr& q, const JwsHttpResp::ConstPtr& r) {
            return flow.gotHttpResp(q, r);
        };
    }
};

// Page numbers run from 1 to 3, and 0 stands for no such page: nothing follows page 3, and no page
// has one before it.
TEST(RegisterFlow, PagesGoForwardOnlyAndOnlyPageTwoSends) {
    EXPECT_EQ(2, JgwRegisterFlow::nextPage(1));
    EXPECT_EQ(3, JgwRegisterFlow::nextPage(2));
    EXPECT_EQ(0, JgwRegisterFlow::nextPage(3));
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(0, JgwRegisterFlow::previousPage(p)) << "no Back on page " << p;

    Wizard w;
    // Breaks several rules at once: a blank in the name, two different passwords and an empty
    // address. If a check ran for any of the three calls below, it would leave a message.
    const JgwRegisterFlow::Input bad{"a b", "x", "y", ""};
    EXPECT_TRUE(w.flow.pageChanging(1, true, bad)) << "page 1 checks nothing";
    EXPECT_TRUE(w.flow.pageChanging(2, false, bad)) << "going back is never checked";
    EXPECT_TRUE(w.flow.pageChanging(3, true, bad)) << "Finish";
    EXPECT_TRUE(w.rig.sent.empty());
    EXPECT_TRUE(w.rig.messages.empty());
}

// The same input leaves in two shapes: the request has name and address in lower case, the summary
// keeps the name as typed.
TEST(RegisterFlow, SuccessSendsLowerCasedAndSummarisesAsTyped) {
    Wizard w;
    w.rig.reply = answer(200, "0:account alice.testnet created");
    // The blanks, the ampersand and the equals sign in the password must reach the poster
    // unchanged, since the flow does no encoding of its own.
    EXPECT_TRUE(w.flow.pageChanging(2, true, {"Alice", "s3cret & =", "s3cret & =", "Alice@Mail.Example"}));
    ASSERT_EQ(1u, w.rig.sent.size());
    EXPECT_EQ((Sent{"/users/create",
                    {{"domain", "testnet"},
                     {"user", "alice"},
                     {"pass", "s3cret & ="},
                     {"pass2", "s3cret & ="},
                     {"email", "alice@mail.example"}}}),
              w.rig.sent[0]);
    EXPECT_EQ("Your User Name:   Alice\nNetwork Domain:   testnet\n", w.flow.summary());
    EXPECT_EQ("OK: account alice.testnet created", w.rig.view->shownText());
    EXPECT_TRUE(w.rig.messages.empty());
    EXPECT_TRUE(w.rig.view->messages.empty());
    EXPECT_EQ(Strings{"Registration Progress | Starting registration. This may take a few seconds..."}, w.rig.titles);
    EXPECT_FALSE(w.flow.isWaiting());
}

// Presses Next three times on the same flow: the service refuses, the transfer fails, then it
// succeeds. Nothing left over from a failure may block the next try.
TEST(RegisterFlow, AFailureStaysOnPageTwoAndNextSendsAgain) {
    Wizard w;
    const JgwRegisterFlow::Input in{"carol", "secret", "secret", "c@mail.example"};
    w.rig.reply = answer(200, "5:user carol.testnet exists");
    EXPECT_FALSE(w.flow.pageChanging(2, true, in));
    // Has to be checked before the next call, which replaces the view with a new one.
    EXPECT_EQ(Strings{"Error 5 : user carol.testnet exists"}, w.rig.view->messages);
    // The summary stays empty as long as no registration has succeeded.
    EXPECT_EQ("", w.flow.summary());
    w.rig.reply = nullptr;
    EXPECT_FALSE(w.flow.pageChanging(2, true, in));
    w.rig.reply = answer(200, "0:created");
    EXPECT_TRUE(w.flow.pageChanging(2, true, in));
    EXPECT_EQ(3u, w.rig.sent.size()) << "each Next is a new request";
    // Each request was answered within its wait, failures included, so none is owed.
    EXPECT_EQ(0, w.late.due());
}

// Each row breaks a single rule, so the message can come from that rule alone; "a@b." for instance
// is one byte short of the five an address needs.
TEST(RegisterFlow, WrongInputShowsItsMessageAndSendsNothing) {
    struct Case {
        JgwRegisterFlow::Input in;
        const char* want;
    } cases[] = {
        {{"Alice", "secret", "secreT", "a@b.cd"}, JgwAccountTexts::kPasswordsDiffer},
        {{"ab", "secret", "secret", "a@b.cd"}, JgwAccountTexts::kUserLength},
        {{"alice", "secret", "secret", "a@b."}, JgwAccountTexts::kRegistrationEmailInvalid},
        {{"al-ice", "secret", "secret", "a@b.cd"}, JgwAccountTexts::kUserCharacters},
    };
    for (const Case& c : cases) {
        Wizard w;
        EXPECT_FALSE(w.flow.pageChanging(2, true, c.in));
        EXPECT_EQ(Strings{c.want}, w.rig.messages);
        EXPECT_TRUE(w.rig.sent.empty());
        EXPECT_TRUE(w.rig.titles.empty()) << "no progress window";
    }
}

// The three ways to end without an answer. They differ in what is owed: a refused post leaves 0,
// while a missing window and a timeout each leave 1.
TEST(RegisterFlow, RefusedPostNoWindowAndTimeout) {
    const JgwRegisterFlow::Input in{"dave", "secret", "secret", "d@mail.example"};
    {
        Wizard w;
        w.rig.postResult = -1;
        EXPECT_FALSE(w.flow.pageChanging(2, true, in));
        EXPECT_EQ(Strings{JgwAccountTexts::kRegistrationInternalError + kSupport}, w.rig.messages);
        // Nothing left the client, so no late answer can come.
        EXPECT_EQ(0, w.late.due());
    }
    {
        Wizard w;
        w.rig.noWindow = true;
        EXPECT_FALSE(w.flow.pageChanging(2, true, in));
        EXPECT_EQ(Strings{JgwAccountTexts::kNoRegistrationProgress + kSupport}, w.rig.messages);
        EXPECT_EQ(1, w.late.due()) << "the request went out";
    }
    {
        Wizard w;
        w.rig.answerStep = -1;
        EXPECT_FALSE(w.flow.pageChanging(2, true, in));
        // The registration wait of 60000 ms divided by 300 ms gives 200 steps, twice those of a
        // password change.
        EXPECT_EQ(200, w.rig.view->steps) << "60 s in 300 ms steps";
        EXPECT_EQ(Strings{"Timeout waiting for completion"}, w.rig.view->messages);
        EXPECT_EQ(1, w.late.due());
        // Even a success is turned away once the wait is over; the wizard has already stayed on
        // page 2.
        EXPECT_EQ(-1, w.flow.gotHttpResp(w.rig.pendingReq, answer(200, "0:created")));
    }
}

}  // namespace
