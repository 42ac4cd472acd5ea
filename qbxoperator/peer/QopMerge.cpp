#include "QopMerge.h"

#include "JdbUtils.h"
#include "JprLog.h"
#include "JtvVal_HOST_ID.h"
#include "QopConstants.h"

namespace qbxop {

using namespace jelvan;

QopLimits defaultLimits() { return QopLimits{kDefaultPutterQuota, kDefaultKeyQuota}; }

namespace {

bool live(const QopRow& r, std::int64_t nowUs) { return r.expiryUs > nowUs; }

JipHostID::ConstPtr creatorOf(const QopRow& r) {
    const auto h = JtvVal_HOST_ID::create(r.creator);
    return h ? h->refParse() : JipHostID::ConstPtr();
}

std::string tokenOf(const QopRow& removal) {
    const auto d = JtvVal_DHT_DATUM::create(removal.datum);
    return d ? d->getValue() : std::string();
}

bool withdraws(const std::string& token, const JtvVal_DHT_DATUM& put, const JipHostID& putCreator) {
    return JdbUtils::isRemLicValid(token, put, putCreator);
}

}  // namespace

bool removalWithdraws(const QopRow& removal, const QopRow& put) {
    if (!removal.isRemoval() || put.isRemoval() || removal.pnvk != put.pnvk) return false;
    const auto putDatum = JtvVal_DHT_DATUM::create(put.datum);
    const auto creator = creatorOf(put);
    return putDatum && creator && withdraws(tokenOf(removal), *putDatum, *creator);
}

QopSavePlan planSave(const QopCheckedDatum& d, const std::vector<QopRow>& keyRows, const QopCounts& counts,
                     const QopLimits& limits, std::int64_t nowUs) {
    QopSavePlan plan;
    const QopRow& row = d.row;
    std::vector<const QopRow*> versions;
    std::int64_t bestExpiry = 0;
    for (const QopRow& r : keyRows) {
        if (!live(r, nowUs)) continue;
        if (r.fingerprint == row.fingerprint) {
            // A datum that never expires keeps its fingerprint whatever its
            // creation time: put again, later than the removal that withdrew
            // it, it is a new publication and replaces the withdrawn copy (a
            // replay of the old one keeps its old, signed creation time).
            if (r.hidden && !row.isRemoval() && row.ctimeUs > r.ctimeUs) {
                versions.push_back(&r);
                continue;
            }
            plan.status = kAckStored;  // a retransmission: the first copy stands
            return plan;
        }
        if (r.putter == row.putter && r.pnvk == row.pnvk && r.isRemoval() == row.isRemoval()) {
            versions.push_back(&r);
            // A withdrawn version holds nothing against the same datum put again.
            if (!r.hidden) bestExpiry = std::max(bestExpiry, r.expiryUs);
        }
    }
    if (!versions.empty() && row.expiryUs <= bestExpiry) {
        plan.status = kAckKept;
        return plan;
    }

    QopRow add = row;
    if (row.isRemoval()) {
        const std::string token = d.datum->getValue();
        bool named = false;
        for (const QopRow& r : keyRows) {
            if (!live(r, nowUs) || r.isRemoval() || r.pnvk != row.pnvk) continue;
            named = true;
            const auto putDatum = JtvVal_DHT_DATUM::create(r.datum);
            const auto creator = creatorOf(r);
            if (putDatum && creator && withdraws(token, *putDatum, *creator)) {
                plan.status = kAckStored;
                // A put made after the removal publishes the datum again.
                if (!r.hidden && r.ctimeUs <= row.ctimeUs) plan.change.hide.push_back(r.id);
            }
        }
        if (named && plan.status != kAckStored) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: removal token of %s withdraws no datum under '%s'",
                        to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(row.putter.data()))), row.key);
            plan.change = QopChange();
            plan.status = kAckBadToken;
            return plan;
        }
    } else {
        for (const QopRow& r : keyRows) {
            // Only a removal made after the put withdraws it: a subscription,
            // access list or datum put again after its removal stands.
            if (live(r, nowUs) && r.isRemoval() && r.pnvk == row.pnvk && row.ctimeUs <= r.ctimeUs &&
                withdraws(tokenOf(r), *d.datum, *d.creator)) {
                add.hidden = true;
                break;
            }
        }
    }

    // Quotas count what the change adds: the new row minus the versions it replaces.
    const std::int64_t replaced = static_cast<std::int64_t>(versions.size());
    if (counts.byPutter - replaced + 1 > limits.putterQuota) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: putter %s holds %lld datums",
                    to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(row.putter.data()))),
                    static_cast<long long>(counts.byPutter));
        plan.change = QopChange();
        plan.status = kAckPutterQuota;
        return plan;
    }
    if (counts.byKey - replaced + 1 > limits.keyQuota) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: key '%s' holds %lld datums", row.key, static_cast<long long>(counts.byKey));
        plan.change = QopChange();
        plan.status = kAckKeyQuota;
        return plan;
    }
    for (const QopRow* v : versions) plan.change.remove.push_back(v->id);
    plan.change.insert = add;
    plan.status = kAckStored;
    return plan;
}

}  // namespace qbxop
