#pragma once
// The checks of one save before anything is stored: the DHT_DATUM and the
// HOST_ID parse, the putter is the identity's HIT (and algorithm), the
// signature verifies, the datum is neither expired nor from the future, and
// a removal carries a token of at least five bytes. What a removal token
// withdraws is checked against the stored datums (QopMerge).
#include <cstdint>
#include <string>

#include "JipHostID.h"
#include "JtvVal_DHT_DATUM.h"
#include "QopDatumStore.h"

namespace qbxop {

struct QopCheckedDatum {
    jelvan::JtvVal_DHT_DATUM::ConstPtr datum;
    jelvan::JipHostID::ConstPtr creator;
    QopRow row;  // the row the datum would be stored as (id 0)
};

// 1 (kAckStored) when every check passes and out is filled; otherwise the
// acknowledgement status of the first failed check. Each refusal is logged
// with its reason.
int checkSave(const std::string& hostIdTlv, const std::string& datumTlv, std::int64_t nowUs, QopCheckedDatum& out);

// The expiry of a datum: creation + |TTL| s, or INT64_MAX when the TTL is 0.
std::int64_t expiryOf(std::int64_t ctimeUs, std::int32_t ttl);

}  // namespace qbxop
