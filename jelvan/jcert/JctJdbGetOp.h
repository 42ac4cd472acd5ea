#pragma once
// One DHT check of the own certificate on behalf of a tracker: the datums
// under "JCT-" + own HIT that the network identity put. Of those whose end
// is later than the current certificate's (and than now), and that were not
// created more than 30 days ahead, the one with the largest nonce that is a
// valid certificate of this host by that signer is handed to the tracker;
// datums that fail the check are skipped.
#include <iosfwd>
#include <memory>

#include "JdbTypes.h"

namespace jelvan {

class JctTracker;

class JctJdbGetOp : public std::enable_shared_from_this<JctJdbGetOp> {
public:
    using Ptr = std::shared_ptr<JctJdbGetOp>;

    // Starts the get; empty (logged) when it cannot start.
    static Ptr create(JctTracker& tracker);
    explicit JctJdbGetOp(JctTracker& owner) : mOwner(owner) {}
    JctJdbGetOp(const JctJdbGetOp&) = delete;
    JctJdbGetOp& operator=(const JctJdbGetOp&) = delete;
    virtual ~JctJdbGetOp() = default;

    // The answer, on the tracker's thread; the check is held weakly (a check
    // whose tracker is gone only logs).
    static void got_JCertDatum(const std::weak_ptr<JctJdbGetOp>& wOp, const GDatumQs_info::ConstPtr& result);
    virtual void toStream(std::ostream&) const {}

    // A got datum as the parameter it was (an algorithm other than DSA, RSA
    // or none becomes "unsupported"); empty when its parts do not fit one.
    static JtvVal_DHT_DATUM::Ptr restoreDatum(const JdbGotum& gotum);

private:
    void got(const GDatumQs_info::ConstPtr& result);

    JctTracker& mOwner;
};

}  // namespace jelvan
