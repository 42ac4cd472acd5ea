#pragma once
// The certificate service as the association sees it (JscCertIf): the check
// of a peer's certificate datum goes to JfsCERT (waiting at most 15 s), and
// the re-check's look-up of a peer's certificate datums goes to the DHT
// command client, its answer posted back to the association's thread.
//
// One per packet interface: the poster runs a job on that interface's
// thread (false when it cannot any more, and the answer is dropped).
#include <functional>
#include <memory>

#include "JscHostIf.h"

namespace jelvan {

class JctCertService : public JscCertIf {
public:
    using Ptr = std::shared_ptr<JctCertService>;
    using Poster = std::function<bool(std::function<void()>)>;

    explicit JctCertService(const Poster& toAssocThread) : mPoster(toAssocThread) {}
    static Ptr create(const Poster& toAssocThread) { return std::make_shared<JctCertService>(toAssocThread); }

    std::int64_t examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& peerHIT,
                                   const JipHostID::ConstPtr& signer) override;
    // The datums that signerHIT put under "JCT-" + peerHIT, rebuilt as
    // parameters (a got datum that does not rebuild is left out). False when
    // there is no signer or the DHT command client does not run.
    bool fetchJCertDatums(const JipHIT::ConstPtr& peerHIT, const JipHIT::ConstPtr& signerHIT,
                          FetchDone done) override;

private:
    Poster mPoster;
};

}  // namespace jelvan
