// The operations of the local user: each posts exactly its sequence of DHT
// requests; the peer's datums are withdrawn with the tokens he left; every
// completion reaches the manager only when it failed; a refusal at posting
// ends the sequence and is reported without an exception.
#include <gtest/gtest.h>

#include "JdbUtils.h"
#include "JgpFakeMgr.h"
#include "JprLogCapture.h"

namespace jelvan {

using testsupport::JprLogCapture;

// The daemon's manager hands the real client to the same templates: every
// member must compile against JfsDhtCmd's own signatures.
struct JgpRealClientMgr : JgpFakeMgr {
    using DhtCmd = JfsDhtCmd;
};
// An explicit instantiation compiles every non-template member, also those no test calls. Without
// these two lines, a member that disagrees with JfsDhtCmd could go unnoticed here, because an
// implicit instantiation compiles only what is used.
template class JgpPresence<JgpRealClientMgr>;
template class JgpCARIS<JgpPresence<JgpRealClientMgr>>;

namespace {

// SetUp names the peer before anything is posted, so the recorded requests and manager calls can
// be compared as texts with PEER in place of his HIT.
class CarisLocal : public JgpBench {
protected:
    void SetUp() override {
        JgpBench::SetUp();
        name(peer, "PEER");
        mgr.committed.insert(peer);
    }
    // The result starts at 99, a value no test expects, so a lambda that did not run shows up as a
    // wrong result. It is written by reference and read right after, so onSession must have run
    // the lambda when it returns.
    int initiate(const prez_caris_op& op) {
        int rc = 99;
        onSession([&] { rc = presence->initiateOp(op); });
        return rc;
    }
    // The invite id 0x41 is 65 in decimal: the same number appears as nonce=65 in the request
    // texts and as 00000041 in the annexes.
    prez_caris_op op(PREZ_OP_TYPE t) const { return prez_caris_op(t, PFT_LOCAL_ME, peer, "bob", 0x41); }

    const JipHIT::ConstPtr peer = hiptest::hit(0x20);
};

struct SequenceCase {
    PREZ_OP_TYPE op;
    // An empty list marks a type that initiateOp must refuse: it returns -1, posts nothing and
    // logs the type.
    std::vector<std::string> requests;
};

TEST_F(CarisLocal, EachOperationPostsItsSequence) {
    // Whole vectors are compared, so an extra, missing or moved request fails the case. The gets
    // at the end of accept, reject and remove only start the withdrawal of the peer's datums; the
    // removals follow when the answers arrive.
    const std::vector<SequenceCase> cases = {
        {POP_INVITE,
         {"aclAdd ME %TP$MID-ME other=PEER",
          "put ME %TP$PAL-ME value=02,PEER,bob +token nonce=65 ttl=0",
          "put ME %TP$PAL-ME value=03,PEER,bob +token nonce=65 ttl=0",
          "put ME %TP$PAL-PEER value=01,ME,alice +token nonce=65 ttl=0"}},
        {POP_CANCEL,
         {"aclDel ME %TP$MID-ME other=PEER",
          "removeMyDatum ME %TP$PAL-ME value=02,PEER,bob annex=02,00000041,PEER,bob nonce=65 ttl=172800",
          "removeMyDatum ME %TP$PAL-ME value=03,PEER,bob annex=02,00000041,PEER,bob nonce=65 ttl=172800",
          "removeMyDatum ME %TP$PAL-PEER value=01,ME,alice annex=02,00000041,PEER,bob nonce=65 ttl=172800"}},
        {POP_ACCEPT,
         {"aclAdd ME %TP$PAL-ME other=PEER",
          "aclAdd ME %TP$MID-ME other=PEER",
          "put ME %TP$PAL-ME value=03,PEER,bob +token nonce=65 ttl=0",
          "get PEER %TP$PAL-ME",
          "get PEER %TP$PAL-PEER",
          // the new buddy's machines are followed at once
          "sub ME %TP$MID-PEER other=PEER follower=M ttl=600"}},
        {POP_REJECT, {"get PEER %TP$PAL-ME", "get PEER %TP$PAL-PEER"}},
        {POP_REMOVE,
         {"aclDel ME %TP$MID-ME other=PEER",
          "unsub ME %TP$MID-PEER other=PEER follower=M ttl=600",
          "removeMyDatum ME %TP$PAL-ME value=03,PEER,bob annex=05,00000041,PEER,bob nonce=65 ttl=172800",
          "get PEER %TP$PAL-PEER"}},
        {POP_UNKNOWN, {}},
        {static_cast<PREZ_OP_TYPE>(6), {}},
    };
    for (const SequenceCase& c : cases) {
        JgpFakeDhtCmd::reset();
        JprLogCapture log;
        const int rc = initiate(op(c.op));
        EXPECT_EQ(c.requests.empty() ? -1 : 0, rc) << "op " << c.op;
        EXPECT_EQ(c.requests, texts()) << "op " << c.op;
        if (c.requests.empty()) {
            EXPECT_TRUE(log.contains("bad OP TYPE: " + std::to_string(c.op)));
        }
    }
    // The calls are not cleared between cases, so this one check covers them all: posting alone
    // tells the manager nothing, and a bad type is reported only by the result and the log.
    EXPECT_TRUE(mgr.calls().empty());
}

TEST_F(CarisLocal, PutsCarryTheirOwnRemovalToken) {
    initiate(op(POP_INVITE));
    // Request 0 is the aclAdd; 1 to 3 are the puts. Each token is computed from the value and key
    // of its own put, so a token reused from another put would not match.
    for (std::size_t i = 1; i <= 3; ++i) {
        const JgpDhtRequest r = request(i);
        const auto token = JdbUtils::createRemLicStr(*mgr.identity, 0x41, r.value, r.key);
        ASSERT_TRUE(token);
        EXPECT_EQ(*token, r.annex) << i;
    }
}

TEST_F(CarisLocal, AcceptWithdrawsOnlyThePeersDatumsOfThisInvitation) {
    const JipHIT::ConstPtr other = hiptest::hit(0x70);
    name(other, "OTHER");
    initiate(op(POP_ACCEPT));
    // Accept has posted six requests by now, so the texts from this index on are only those caused
    // by the answers below.
    const std::size_t before = JgpFakeDhtCmd::size();
    JprLogCapture log;
    const std::string myKey = myPalKey();
    const std::string peerKey = JfsDhtCmd::topic2PutKeyStr(getTopicStr4PAL(peer));
    const std::string peerText = jgpHitText(peer), meText = jgpHitText(mgr.userHIT);
    auto mine = std::make_shared<GDatumQs_info::GotumList>(GDatumQs_info::GotumList{
        gotum(0x41, peer, myKey, "01," + meText + ",bob", "TOKEN-1"),        // withdrawn
        gotum(0x42, peer, myKey, "01," + meText + ",bob", "TOKEN-OLD"),      // another invitation
        gotum(0x41, other, myKey, "01," + jgpHitText(other) + ",x", "T-X"),  // another putter
        gotum(0x41, peer, myKey, "01,nothex,bob", "T-BAD"),                  // bad value
    });
    // Indexes 3 and 4 are the two gets in accept's sequence: first the peer's datums under my PAL
    // topic, then those under his own.
    answerGet(3, mine, nullptr);
    auto his = std::make_shared<GDatumQs_info::GotumList>(GDatumQs_info::GotumList{
        gotum(0x41, peer, peerKey, "02," + meText + ",alice", "TOKEN-2"),
        gotum(0x41, peer, peerKey, "03," + meText + ",alice", "TOKEN-3"),  // a type not asked for
    });
    answerGet(4, his, nullptr);
    // One removal per get remains. Each annex carries the name found in the withdrawn datum, so
    // the second says alice although the operation was for bob.
    EXPECT_EQ((std::vector<std::string>{
                  "remove ME %TP$PAL-ME token annex=03,00000041,PEER,bob ttl=172800",
                  "remove ME %TP$PAL-PEER token annex=03,00000041,PEER,alice ttl=172800"}),
              texts(before));
    // A removal sends the token that the peer left in the annex of his datum, not one computed
    // here.
    EXPECT_EQ("TOKEN-1", request(before).value);
    EXPECT_EQ("TOKEN-2", request(before + 1).value);
    EXPECT_TRUE(log.contains("mismatched PAL-List Nonce: 66 (65); skip it"));
    EXPECT_TRUE(log.contains("internal ERROR: JdbGotum w/ mismatched PutterHIT"));
    EXPECT_TRUE(log.contains("wrong PAL-List Value: 01,nothex,bob"));
}

TEST_F(CarisLocal, WithdrawalOfTheInvitationIsNeverMixedWithOtherTypes) {
    JprLogCapture log;
    int rc = 0;
    // The helper is called directly because the mixed type set is the point of the test. The
    // refusal comes before any get is posted, hence the request count of 0.
    onSession([&] { rc = presence->refCaris()->unpub_PAL_Datum_pubByPEER__A(op(POP_REJECT), {PDT_INITIATOR, PDT_RESPONDER}); });
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(0u, JgpFakeDhtCmd::size());
    EXPECT_TRUE(log.contains("PDT_INITIATOR cannot be mixed w/ RESPONDER/COMMIT"));
}

TEST_F(CarisLocal, AGetWithoutResultWithdrawsNothing) {
    initiate(op(POP_REJECT));
    JprLogCapture log;
    // Reject posts just the two gets, so 0 and 1 are all there is to answer. The count staying at
    // 2 shows that neither a missing result nor an empty list leads to a removal.
    answerNoResult(0);
    answerGet(1, std::make_shared<GDatumQs_info::GotumList>(), nullptr);
    EXPECT_EQ(2u, JgpFakeDhtCmd::size());
    EXPECT_TRUE(log.contains("No datums found (65,4,1)"));
}

TEST_F(CarisLocal, OnlyFailedCompletionsReachTheManager) {
    initiate(op(POP_INVITE));
    JprLogCapture log;
    // The four completions belong to invite's four requests. Statuses 1 and 2 stay away from the
    // manager, while 9 and also 0 are reported: 0 means success as a result of posting, but not as
    // a completion status.
    complete(0, 1);
    complete(1, 2);
    complete(2, 9);
    complete(3, 0);
    EXPECT_EQ((std::vector<std::string>{"handlePrezError 9 op=1 flow=1 PEER 'bob' 65",
                                        "handlePrezError 0 op=1 flow=1 PEER 'bob' 65"}),
              mgr.calls());
    EXPECT_TRUE(log.contains("CARIS PASop Error: 9 ("));
    EXPECT_TRUE(log.contains("dup'ed PASop entry exists (from TRY_AGAIN?)"));
}

TEST_F(CarisLocal, ACompletionAfterLogoutOnlyLogs) {
    initiate(op(POP_INVITE));
    onSession([&] { presence.reset(); });
    JprLogCapture log;
    // The recorded request still holds its callback after the presence is gone, as a late
    // completion would, so the callback itself must cope with the missing object.
    request(0).statusCb->execute(9);
    settle();
    EXPECT_TRUE(log.contains("JghPrence object is freed & done"));
    EXPECT_TRUE(mgr.calls().empty());
}

struct RefusalCase {
    PREZ_OP_TYPE op;
    std::string message;  // logged for the second request, which is refused
};

TEST_F(CarisLocal, ARefusedRequestEndsTheSequenceAndIsReported) {
    const std::string p = jgpHitText(peer);
    // The message depends on which step the second request belongs to. Reject logs an UNPUB error
    // although that request is a get, because the get is part of withdrawing the peer's datums.
    const std::vector<RefusalCase> cases = {
        {POP_INVITE, "PUB error (" + p + ")"},
        {POP_CANCEL, "UNPUB error (" + p + ")"},
        {POP_ACCEPT, "ACL error (" + p + ")"},
        {POP_REJECT, "UNPUB error (" + p + ")"},
        {POP_REMOVE, "UNSUB error:-101(" + p + ")"},
    };
    for (const RefusalCase& c : cases) {
        JgpFakeDhtCmd::reset();
        // Request 0 is accepted and each one from index 1 on is refused with -101. The refused
        // request is recorded too, marked with '!', so a sequence that stops correctly leaves
        // exactly two entries.
        JgpFakeDhtCmd::refuseFrom(1, -101);
        mgr.clearCalls();
        JprLogCapture log;
        EXPECT_EQ(-101, initiate(op(c.op))) << c.op;
        const auto all = JgpFakeDhtCmd::requests();
        ASSERT_EQ(2u, all.size()) << c.op << ": nothing is posted after the refusal";
        EXPECT_EQ('!', all[1].kind[0]);
        EXPECT_TRUE(log.contains(c.message)) << c.op << ": " << log.text();
        EXPECT_EQ(std::vector<std::string>{"handlePrezError -101 " + mgr.opText(op(c.op))}, mgr.calls()) << c.op;
    }
}

}  // namespace
}  // namespace jelvan
