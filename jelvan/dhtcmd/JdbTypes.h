#pragma once
// The types that the DHT command client hands to its callers: the result of
// a get, the sets of HITs of access lists, and the thread-bound callbacks
// through which every result arrives.
#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "JabStrList.h"
#include "JdbGotum.h"
#include "JipHIT.h"
#include "JprAsFunc.h"
#include "JprText.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

// The result of a get, built once and then only read. The list is absent when
// the get gave none (no answer in time); it may be empty.
class GDatumQs_info {
public:
    using GotumList = std::list<std::shared_ptr<const JdbGotum>>;
    using NonceSet = std::set<std::uint32_t>;
    using ConstPtr = std::shared_ptr<const GDatumQs_info>;

    GDatumQs_info(std::shared_ptr<GotumList> gotums, std::uint64_t respTimeUs, std::shared_ptr<NonceSet> nonces)
        : mqGDatumQs(std::move(gotums)), mRespTime(respTimeUs), mqPutNonces(std::move(nonces)) {}
    GDatumQs_info(const GDatumQs_info&) = delete;
    GDatumQs_info& operator=(const GDatumQs_info&) = delete;
    virtual ~GDatumQs_info() = default;

    static ConstPtr create(std::shared_ptr<GotumList> gotums, std::uint64_t respTimeUs,
                           std::shared_ptr<NonceSet> nonces) {
        return std::make_shared<GDatumQs_info>(std::move(gotums), respTimeUs, std::move(nonces));
    }

    const std::shared_ptr<GotumList> mqGDatumQs;
    const std::uint64_t mRespTime;  // microseconds since the epoch
    const std::shared_ptr<NonceSet> mqPutNonces;
};

using JdbHitCPtr = std::shared_ptr<const JipHIT>;
// Ordered by the HITs' bytes (unsigned), empty pointers last.
using JdbHitSet = std::set<JdbHitCPtr, less4TPtr<const JipHIT>>;
using JdbHitSetPtr = std::shared_ptr<JdbHitSet>;

using JdbStatusCB = JprAsFunc1<int>;
using JdbGetCB = JprAsFunc1<GDatumQs_info::ConstPtr>;
using JdbDtmLoadCB = JprAsFunc1<JabStrList>;
using JdbNotifyCB = JprAsFunc1<std::shared_ptr<const JdbGotum>>;
using JdbObserveCB = JprAsFunc2<std::shared_ptr<JtvVal_DHT_DATUM>, std::shared_ptr<JtvVal_HOST_ID>>;
using JdbAclListCB = JprAsFunc2<JdbHitSetPtr, JdbHitSetPtr>;

// The 32-digit text of a HIT, or "NULL Ptr".
std::string jdbHitText(const JdbHitCPtr& hit);

}  // namespace jelvan
