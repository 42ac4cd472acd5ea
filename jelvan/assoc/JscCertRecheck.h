#pragma once
// The re-check of a peer's host certificate before it expires (the UPDATE
// manager's certificate look-up): the certificate datums that the network
// identity put for the peer are fetched through the certificate service,
// and a renewed one is adopted only after the service has examined it (its
// signature, its subject, revocation): the peer's expiry then becomes the
// examined expiry. Without a certificate service (none is set), nothing is
// fetched and the old expiry stays.
//
// Of the datums fetched, those whose expiry (creation + TTL) is not later
// than the current one, and those created more than 30 days ahead, are
// skipped; the rest are examined in falling nonce order and the first that
// passes is adopted.
#include <cstdint>
#include <memory>

#include "JscHostIf.h"

namespace jelvan {

class JscUpdateMgr;

class JscCertRecheck : public std::enable_shared_from_this<JscCertRecheck> {
public:
    using Ptr = std::shared_ptr<JscCertRecheck>;

    // Starts the look-up; empty (logged) when it cannot be started.
    static Ptr create(JscUpdateMgr& mgr, JscCertIf& service);
    JscCertRecheck(JscUpdateMgr& mgr, JscCertIf& service);
    JscCertRecheck(const JscCertRecheck&) = delete;
    JscCertRecheck& operator=(const JscCertRecheck&) = delete;

    // The look-up's answer, on the association's thread; the operation is
    // held weakly (a re-check whose association is gone only logs).
    static void sdone_gotJCertDatum(const std::weak_ptr<JscCertRecheck>& wOp, bool networkOk,
                                    const JscCertIf::DatumsPtr& datums);

private:
    void got_JCertDatum(bool networkOk, const JscCertIf::DatumsPtr& datums);

    JscUpdateMgr& mMgr;
    JscCertIf& mService;
};

}  // namespace jelvan
