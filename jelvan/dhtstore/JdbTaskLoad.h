#pragma once
// A load task: fetches every datum stored under one key. It sends a
// DHT_GET_REQUEST toward the key's HIT until a manifest names fingerprints
// that are still missing, then a DHT_GET_REXMIT for exactly those; it takes
// answers only from the key's root, its replicas (registry) or the replicas
// a taken manifest names. When everything announced has arrived (or an empty
// manifest came, or the schedule expired with something got) it resolves the
// creators one by one in ascending HIT order, verifies every got datum and
// answers: a load with the merged records and the nonces seen, a datum load
// with one datum string (DHT_DATUM + creator's HOST_ID) per verified datum in
// fingerprint order. A load that expires with nothing got publishes nothing,
// so the requester's own deadline reports status 9, not "nothing found".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JdbGotTable.h"
#include "JdbStoreTask.h"

namespace jelvan {

class JdbTaskLoad : public JdbStoreTask {
public:
    using Ptr = std::shared_ptr<JdbTaskLoad>;
    // An in-process load (a creator's public-key datum): the verified got
    // datums instead of a bus response.
    using Done = std::function<void(const std::vector<JdbGot>&)>;

    // Made and started (first request sent); empty when no tag is free.
    static Ptr create(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req, const JdbStoreServices& services);
    static Ptr createInternal(JdbTaskMgr& mgr, const std::string& key, const JipHIT::ConstPtr& subject,
                              const JdbStoreServices& services, Done done);

    JdbTaskLoad(const std::shared_ptr<const std::string>& tag, JdbTaskMgr& mgr,
                const std::shared_ptr<const JabDhtReq>& req, const std::string& key, const JipHIT::ConstPtr& subject,
                const JdbStoreServices& services, Done done);

    int recvDatumAck(const JtvVal_DHT_DATUM_ACK& ack) override;
    int recvGetResponse(const JtvVal_DHT_GET_RESPONSE& response) override;
    int recvGetManifest(const JipHIT::ConstPtr& sender, const JtvVal_DHT_GET_MANIFEST& manifest) override;
    bool timedAction(int attempt) override;
    int expiredAction() override;
    bool acceptsAnswerFrom(const JipHIT::ConstPtr& sender) const override;

    int send_LoadRequest();
    const std::string& refKeyStr() const { return mKey; }
    const JdbGotTable& refGot() const { return mGot; }
    const JdbFprtSet& refMissing() const { return mMissing; }
    bool isFinished() const { return mFinished; }

private:
    static std::shared_ptr<const std::string> nextTag(JdbTaskMgr& mgr, const JdbStoreServices& services);
    void finish_ok();
    // One step of the creator resolution: the next HIT, or the answer.
    static void resolveNext(const std::weak_ptr<JdbTaskLoad>& weak);
    void reply();

    std::string mKey;
    JipHIT::ConstPtr mqSubject;
    JipHIT::ConstPtr mqKeyHIT;
    JdbGotTable mGot;
    JdbFprtSet mRemoved;
    JdbHitSet mReplicas;
    bool mManifestTaken = false;
    JdbFprtSet mMissing;
    bool mFinished = false;
    Done mDone;
    JdbCreators mCreators;
    JdbHitSet mToQuery;
};

}  // namespace jelvan
