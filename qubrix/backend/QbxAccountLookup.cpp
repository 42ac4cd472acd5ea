#include "QbxAccountLookup.h"

#include <array>

#include "JfsDhtCmd.h"
#include "JprLog.h"
#include "PipeTObj.h"

namespace jelvan {

namespace {

// Inside the session's 30 s for logging in, whatever the DHT client's own
// deadline (40 s) is.
constexpr int kAccountWaitSeconds = 20;
// The publisher of the news is looked up once the DHT has answered for the
// account; no news is no failure.
constexpr int kHostWaitSeconds = 5;

using AnswerPipe = PipeTObj<GDatumQs_info::ConstPtr>;

// The datums under key (any putter when putter is empty), or empty when the
// request could not be sent or no answer came within seconds.
std::shared_ptr<const GDatumQs_info::GotumList> loadKey(const std::string& key, const JipHIT::ConstPtr& putter,
                                                        int seconds) {
    const AnswerPipe::Ptr pipe = AnswerPipe::create(GDatumQs_info::ConstPtr());
    const auto cb = JdbGetCB::create(JfsDhtCmd::sgetWorkThrdPtr(),
                                     [pipe](GDatumQs_info::ConstPtr result) { pipe->write(result); });
    static const std::array<std::uint8_t, 16> kAnyPutter{};
    const JipHIT::ConstPtr who = putter ? putter : JipHIT::create(kAnyPutter.data());
    if (!cb || JfsDhtCmd::get(who, key, cb) != 0) {
        JLOG_WARNING("cannot ask the DHT for '%s'", key);
        return nullptr;
    }
    const GDatumQs_info::ConstPtr result = pipe->read(seconds);
    if (!result || !result->mqGDatumQs) return nullptr;
    return result->mqGDatumQs;
}

}  // namespace

QbxAccountAnswer qbxLookupAccount(const std::string& accountName, const std::string& password) {
    QbxAccountAnswer answer;
    const auto got = loadKey(*JipHostID::getKeyStrQ_4PrivKeyDtm(accountName), JipHIT::ConstPtr(), kAccountWaitSeconds);
    if (!got) return answer;
    answer.reached = true;
    for (const auto& datum : *got) {
        // Only the key datum of an account (no time to live, nonce 0) put by
        // the identity it holds is its record.
        if (!datum || datum->getTTL() != 0 || datum->getNonce() != 0 || datum->refValueStr().empty()) continue;
        const JipMyHostID::ConstPtr id =
            JipMyHostID::createFromPrivKeyStr(accountName, datum->refValueStr(), false, password);
        if (!id) {
            JLOG_WARNING("error reading privkey for %s: password error", accountName);
            continue;
        }
        if (!datum->refPutterHITPtr() || *datum->refPutterHITPtr() != *id->refHITPtr()) {
            JLOG_WARNING("account record of %s put by another HIT: ignored", accountName);
            continue;
        }
        answer.ids.push_back(id);
    }
    return answer;
}

JipHostID::ConstPtr qbxLookupHostByHIT(const JipHIT::ConstPtr& hit) {
    if (!hit) return JipHostID::ConstPtr();
    if (const JipHostID::ConstPtr known = JipHostID::lookup(hit)) return known;
    const auto got = loadKey(*JipHostID::getKeyStrQ_4PubKeyDtm(*hit), hit, kHostWaitSeconds);
    if (!got) return JipHostID::ConstPtr();
    for (const auto& datum : *got) {
        if (!datum || datum->getTTL() != 0 || datum->getNonce() != 0) continue;
        const JipHostID::ConstPtr id = JipHostID::create(datum->refAnnexStr(), datum->refValueStr());
        if (id && *id->refHITPtr() == *hit) return id;
    }
    return JipHostID::ConstPtr();
}

}  // namespace jelvan
