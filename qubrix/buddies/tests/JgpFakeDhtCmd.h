#pragma once
// A recording stand-in for the DHT command client: the same static functions
// as JfsDhtCmd, each of which records its request (with its callbacks) and
// returns 0, or the refusal the test asked for. The test completes a request
// by executing its callback, which runs on the callback's own thread as the
// real client's completions do.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "JdbTypes.h"
#include "JfsDhtCmd.h"
#include "JipMyHostID.h"

namespace jelvan {

struct JgpDhtRequest {
    std::string kind;  // aclAdd aclDel put removeMyDatum remove get sub unsub pub listAcl
    JipHIT::ConstPtr hit;    // putter, remover, subscriber, the identity's HIT, or the get's subject
    JipHIT::ConstPtr other;  // publisher of a (un)subscription, subscriber of an access-list change
    JipHIT::ConstPtr follower;
    std::string key;  // the full key (topics as their put key)
    std::string value;
    std::string annex;
    std::int64_t nonce = 0;
    std::uint32_t ttl = 0;
    std::shared_ptr<JdbStatusCB> statusCb;
    std::shared_ptr<JdbGetCB> getCb;
    std::shared_ptr<JdbNotifyCB> notifyCb;
    std::shared_ptr<JdbAclListCB> aclCb;
};

class JgpFakeDhtCmd {
public:
    using MyHIPtr = JipMyHostID::ConstPtr;
    using StatusCBPtr = std::shared_ptr<JdbStatusCB>;

    static bool isStarted() { return st().started; }
    static std::string topic2PutKeyStr(const std::string& t) { return JfsDhtCmd::topic2PutKeyStr(t); }

    static int get(const JdbHitCPtr& subject, const std::string& key, const std::shared_ptr<JdbGetCB>& cb) {
        JgpDhtRequest r;
        r.kind = "get", r.hit = subject, r.key = key, r.getCb = cb;
        return record(std::move(r));
    }
    static int put(const JdbHitCPtr& putter, const std::string& key, const std::string& value, const std::string&,
                   std::int32_t nonce, const std::string& annex, std::uint32_t ttlSec, const StatusCBPtr& cb) {
        JgpDhtRequest r;
        r.kind = "put", r.hit = putter, r.key = key, r.value = value, r.annex = annex, r.nonce = nonce, r.ttl = ttlSec;
        r.statusCb = cb;
        return record(std::move(r));
    }
    static int remove(const JdbHitCPtr& remover, const std::string& key, const std::string& token, const std::string&,
                      std::uint32_t ttlSec, const StatusCBPtr& cb, const std::string& annex = std::string()) {
        JgpDhtRequest r;
        r.kind = "remove", r.hit = remover, r.key = key, r.value = token, r.annex = annex, r.nonce = -1;
        r.ttl = ttlSec, r.statusCb = cb;
        return record(std::move(r));
    }
    static int removeMyDatum(const MyHIPtr& me, const std::string& key, const std::string& value, std::int32_t nonce,
                             const std::string&, std::uint32_t ttlSec, const StatusCBPtr& cb,
                             const std::string& annex = std::string()) {
        JgpDhtRequest r;
        r.kind = "removeMyDatum", r.hit = me ? me->refHITPtr() : JdbHitCPtr(), r.key = key, r.value = value;
        r.annex = annex, r.nonce = nonce, r.ttl = ttlSec, r.statusCb = cb;
        return record(std::move(r));
    }
    static int post2Pub(const JdbHitCPtr& putter, const std::string& topic, const std::string& value,
                        const std::string&, std::uint32_t nonce, std::uint32_t ttlSec, const StatusCBPtr& cb) {
        JgpDhtRequest r;
        r.kind = "pub", r.hit = putter, r.key = topic2PutKeyStr(topic), r.value = value, r.nonce = nonce;
        r.ttl = ttlSec, r.statusCb = cb;
        return record(std::move(r));
    }
    static int post2Sub(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                        std::int32_t ttlSec, const JdbHitCPtr& follower, const std::shared_ptr<JdbNotifyCB>& notifyCb,
                        const StatusCBPtr& cb) {
        JgpDhtRequest r;
        r.kind = "sub", r.hit = subscriber, r.other = publisher, r.key = topic2PutKeyStr(topic), r.follower = follower;
        r.ttl = static_cast<std::uint32_t>(ttlSec), r.notifyCb = notifyCb, r.statusCb = cb;
        return record(std::move(r));
    }
    static int post2Unsub(const MyHIPtr& me, const JdbHitCPtr& publisher, const std::string& topic,
                          const JdbHitCPtr& follower, std::uint32_t ttlSec, const StatusCBPtr& cb) {
        JgpDhtRequest r;
        r.kind = "unsub", r.hit = me ? me->refHITPtr() : JdbHitCPtr(), r.other = publisher;
        r.key = topic2PutKeyStr(topic), r.follower = follower, r.ttl = ttlSec, r.statusCb = cb;
        return record(std::move(r));
    }
    static int post2ACLAddSubberAllowed(const JdbHitCPtr& putter, const std::string& topic,
                                        const JdbHitCPtr& subscriber, const StatusCBPtr& cb) {
        JgpDhtRequest r;
        r.kind = "aclAdd", r.hit = putter, r.other = subscriber, r.key = topic2PutKeyStr(topic), r.statusCb = cb;
        return record(std::move(r));
    }
    static int post2ACLDelSubberAllowed(const MyHIPtr& me, const std::string& topic, const JdbHitCPtr& subscriber,
                                        const StatusCBPtr& cb) {
        JgpDhtRequest r;
        r.kind = "aclDel", r.hit = me ? me->refHITPtr() : JdbHitCPtr(), r.other = subscriber;
        r.key = topic2PutKeyStr(topic), r.statusCb = cb;
        return record(std::move(r));
    }
    static int post2ListACL(const JdbHitCPtr& publisher, const std::string& topic,
                            const std::shared_ptr<JdbAclListCB>& cb) {
        JgpDhtRequest r;
        r.kind = "listAcl", r.hit = publisher, r.key = topic2PutKeyStr(topic), r.aclCb = cb;
        return record(std::move(r));
    }

    // ---- control ------------------------------------------------------------------

    static void reset() {
        std::lock_guard<std::mutex> g(st().lock);
        st().requests.clear();
        st().started = true;
        st().refuseFrom = SIZE_MAX;
        st().refuseRc = 0;
    }
    static void setStarted(bool on) {
        std::lock_guard<std::mutex> g(st().lock);
        st().started = on;
    }
    // Requests from the index-th on (counting every request since reset) are
    // refused with rc, as the client refuses while it stops.
    static void refuseFrom(std::size_t index, int rc) {
        std::lock_guard<std::mutex> g(st().lock);
        st().refuseFrom = index;
        st().refuseRc = rc;
    }
    static std::vector<JgpDhtRequest> requests() {
        std::lock_guard<std::mutex> g(st().lock);
        return st().requests;
    }
    static std::size_t size() {
        std::lock_guard<std::mutex> g(st().lock);
        return st().requests.size();
    }

private:
    struct State {
        std::mutex lock;
        bool started = true;
        std::vector<JgpDhtRequest> requests;  // refused ones too, marked by kind "!"
        std::size_t refuseFrom = SIZE_MAX;
        int refuseRc = 0;
    };
    static State& st() {
        static State s;
        return s;
    }
    static int record(JgpDhtRequest r) {
        std::lock_guard<std::mutex> g(st().lock);
        const std::size_t index = st().requests.size();
        if (index >= st().refuseFrom) {
            r.kind = "!" + r.kind;
            st().requests.push_back(std::move(r));
            return st().refuseRc;
        }
        st().requests.push_back(std::move(r));
        return 0;
    }
};

}  // namespace jelvan
