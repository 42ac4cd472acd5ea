#pragma once
// A save task: puts one datum. One JDB_SAVE packet (the putter's HOST_ID and
// the DHT_DATUM) goes toward the key's HIT on the retry schedule; the key's
// storing peer answers with DHT_DATUM_ACK: 10 holds the sending, 11 clears
// the hold and restarts the schedule at once (at most 3 restarts, then 9),
// any other status is final and answered unchanged; no final status within
// 31 s of the last start answers 9. A second request for the same datum
// while the task runs is answered with the same final status.
#include <list>
#include <memory>

#include "JdbStoreTask.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

class JdbTaskSave : public JdbStoreTask {
public:
    using Ptr = std::shared_ptr<JdbTaskSave>;

    // Made and started, or empty when the request was answered at once
    // (15: no own identity for the subject; 16: no datum or HOST_ID; 9: no
    // route toward the key).
    static Ptr create(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtSaveReq>& req,
                      const JdbStoreServices& services);
    static Ptr create2(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtDtmSaveReq>& req,
                       const JdbStoreServices& services);

    JdbTaskSave(const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& hostId,
                const std::shared_ptr<const JabDhtReq>& req, JdbTaskMgr& mgr, const JdbStoreServices& services);

    int recvDatumAck(const JtvVal_DHT_DATUM_ACK& ack) override;
    int recvGetResponse(const JtvVal_DHT_GET_RESPONSE& response) override;
    int recvGetManifest(const JipHIT::ConstPtr& sender, const JtvVal_DHT_GET_MANIFEST& manifest) override;
    bool timedAction(int attempt) override;
    int expiredAction() override;
    bool acceptsAnswerFrom(const JipHIT::ConstPtr& sender) const override;
    bool adoptDuplicate(const std::shared_ptr<const JabDhtReq>& request) override;

    bool isHeld() const { return mHold; }
    const JipPacket::Ptr& refPacket() const { return mqPacket; }

private:
    static Ptr start(const Ptr& task, JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req);
    void answer(std::int32_t status);

    JtvVal_DHT_DATUM::ConstPtr mqDatum;
    bool mHold = false;
    JipPacket::Ptr mqPacket;
    JipHIT::ConstPtr mqKeyHIT;
    int mRestarts = 0;
    std::list<std::shared_ptr<const JabDhtReq>> mDuplicates;
};

// Answers a save or datum-save request with a status.
void jdbAnswerSave(JdbTaskMgr& mgr, const JabDhtReq& req, std::int32_t status);

}  // namespace jelvan
