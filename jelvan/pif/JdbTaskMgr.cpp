/*
 * Takes requests off the application bus, turns them into store tasks and leads the peers' answers
 * back to those tasks. A request passes from its subscription to recvJabCmd, then to the
 * create_task overload for its type, and a resulting task is filed in the table under its id.
 * Inbound packets are matched through that same table, and a save task leaves it once its
 * acknowledgement reports completion. The tables have no lock of their own, so requests and
 * packets must be handled on one thread.
 */
#include "JdbTaskMgr.h"

#include <mutex>

#include "JprLog.h"
#include "JtvTypes.h"
#include "detail/JpiText.h"

namespace jelvan {

namespace {

// The statuses of the add-identity answer.
constexpr std::int32_t kAddMyHIAdded = 1;
constexpr std::int32_t kAddMyHIUnrestorable = 14;

// Status of a subscription or publication as the intake texts want it.
template <class T>
bool subscribeOne(const std::shared_ptr<JdbTaskMgr::Channel::Subber>& subber, const std::weak_ptr<JdbTaskMgr>& weak,
                  const char* text) {
    // The handler captures a weak pointer because the manager owns the subscriber. A strong one
    // would let the subscription keep its own manager alive, and the destructor that unsubscribes
    // would never run.
    const jich::JchStatus s = subber->template subTopic<T>(
        jich::SCOPE_GLOBAL, [weak](const JdbTaskMgr::Channel::MsgPtr& m) { JdbTaskMgr::recvJabCmd<T>(weak, m); });
    if (s != jich::JERR_OK) {
        // The caller's text serves as the format string, so it must hold exactly one %d for the
        // status.
        JLOG_RETURN_ERROR(text, static_cast<int>(s));
        return false;
    }
    return true;
}

template <class T>
bool publishOne(const std::shared_ptr<JdbTaskMgr::Channel::Pubber>& pubber, const char* name) {
    const jich::JchStatus s = pubber->template pubTopic<T>(jich::SCOPE_GLOBAL);
    if (s != jich::JERR_OK) {
        JLOG_RETURN_ERROR("unable to publish topic of %s messages (%d).\n", name, static_cast<int>(s));
        return false;
    }
    return true;
}

// The task id a get response or manifest names: its first four value bytes.
std::string tagOf(const JtvValueBase& value) {
    // A value too short to hold an id gives an empty string instead of a read past its end. Filed
    // ids are 4 or 20 bytes long, so the lookup then finds nothing.
    if (value.tlvLength() < JtvVal_DHT_GET_RESPONSE::kTaskIdBytes) return std::string();
    // The buffer starts at the parameter's 4-byte type and length header, so the value begins at
    // offset 4.
    const std::uint8_t* v = value.buf() + 4;
    return std::string(reinterpret_cast<const char*>(v), JtvVal_DHT_GET_RESPONSE::kTaskIdBytes);
}

std::mutex gKindsMutex;
std::shared_ptr<JdbTaskKinds> gDefaultKinds;

// Returns a copy of the pointer made under the lock, so the kinds stay alive for the caller even
// if another thread replaces the default right after.
std::shared_ptr<JdbTaskKinds> defaultKinds() {
    std::lock_guard<std::mutex> lock(gKindsMutex);
    return gDefaultKinds;
}

}  // namespace

// Managers copy the default when they are constructed. A change here reaches later managers only;
// an existing one needs setTaskKinds.
void JdbTaskMgr::setDefaultTaskKinds(const std::shared_ptr<JdbTaskKinds>& kinds) {
    std::lock_guard<std::mutex> lock(gKindsMutex);
    gDefaultKinds = kinds;
}

JdbTaskMgr::JdbTaskMgr(const std::shared_ptr<JdhDHT>& dht, const std::shared_ptr<Channel>& channel,
                       const std::shared_ptr<JpsThread>& thread)
    : mqThread(thread), mqChannel(channel), mqDHT(dht), mqKinds(defaultKinds()) {
    // A constructor can't return failure, so the publisher and subscriber stay null here and
    // create turns that into an empty result.
    if (!channel) {
        JLOG_ERROR("No AppMBus in Task manager");
        return;
    }
    mqPubber = Channel::createPubber(channel);
    if (thread) mqSubber = Channel::createSubber(channel, thread);
}

JdbTaskMgr::~JdbTaskMgr() {
    // The subscriber holds the channel and the channel the subscriber: let go.
    if (mqSubber) mqSubber->unsubAll();
}

JdbTaskMgr::Ptr JdbTaskMgr::create(const std::shared_ptr<JdhDHT>& dht, const std::shared_ptr<Channel>& channel,
                                   const std::shared_ptr<JpsThread>& thread) {
    // Subscribing has to wait until a shared pointer owns the manager, since subscribeAll calls
    // shared_from_this, which throws inside the constructor.
    Ptr mgr = std::make_shared<JdbTaskMgr>(dht, channel, thread);
    if (!mgr->mqPubber || !mgr->mqSubber) {
        JLOG_RETURN_ERROR("AppMBus error in Task Manager");
        return Ptr();
    }
    // If a later step fails, the subscriptions already made are undone by the destructor as this
    // last reference goes.
    if (!mgr->subscribeAll()) return Ptr();
    return mgr;
}

bool JdbTaskMgr::subscribeAll() {
    const std::weak_ptr<JdbTaskMgr> weak = shared_from_this();
    // The chain stops at the first failure, so just that one is logged and nothing after it is
    // tried.
    return subscribeOne<JabDhtDtmSaveReq>(mqSubber, weak, "unable to subscribe to JabDhtDtmSaveReq message (%d).\n") &&
           subscribeOne<JabDhtSaveReq>(mqSubber, weak, "unable to subscribe to JabDhtSaveReq message (%d).\n") &&
           subscribeOne<JabDhtLoadReq>(mqSubber, weak, "unable to subscribe to JabDhtLoadReq message (%d).\n") &&
           subscribeOne<JabDhtDtmLoadReq>(mqSubber, weak, "unable to subscribe to JabDhtDtmLoadReq message (%d).\n") &&
           subscribeOne<JabAddMyHIReq>(mqSubber, weak, "unable to subscribe to JabAddMyHIReq message (%d).\n") &&
           publishOne<JabDhtDtmSaveResp>(mqPubber, "JabDhtDtmSaveResp") &&
           publishOne<JabDhtSaveResp>(mqPubber, "JabDhtSaveResp") &&
           publishOne<JabDhtLoadResp>(mqPubber, "JabDhtLoadResp") &&
           publishOne<JabDhtDtmLoadResp>(mqPubber, "JabDhtDtmLoadResp") &&
           publishOne<JabAddMyHIResp>(mqPubber, "JabAddMyHIResp");
}

// ---- request intake ----------------------------------------------------------------------

template <class T>
void JdbTaskMgr::recvJabCmd(const std::weak_ptr<JdbTaskMgr>& weakMgr, const Channel::MsgPtr& msg) {
    // The strong reference is kept for the whole handler, so the manager can't be destroyed
    // halfway through a request.
    const Ptr mgr = weakMgr.lock();
    if (!mgr) {
        JLOG_DEBUG("Jdb Task Manager is freed");
        return;
    }
    const std::shared_ptr<const T> payload = jich::JchMsgUsr<std::uint8_t, T>::getPayloadPtr(msg);
    JPR_FA(payload!=0, "invalid PUT Command.\n");
    // The payload's type selects the overload. An empty result means that the request was already
    // answered or that no task kind took it, and in both cases there is nothing to file.
    const JdbTask::Ptr task = mgr->create_task(payload);
    if (!task) return;
    const auto* req = dynamic_cast<const JabDhtReq*>(payload.get());
    if (req && task->refTaskIdStrPtr()) {
        // A running task with this id may take the request over and answer it too.
        const JdbTask::Ptr running = mgr->findTask(*task->refTaskIdStrPtr());
        // If the running task declines, control falls through to insertTask, which refuses the
        // taken id and logs the duplicate. The comparison with task itself covers one that is
        // already filed by the time it gets here.
        if (running && running != task && running->adoptDuplicate(task->refJabReq())) return;
    }
    mgr->insertTask(task, req ? static_cast<int>(req->getHdmType()) : 0, req ? req->getJOID() : 0);
}

// The template's body is in this source file, so these instantiations let other sources call it. A
// new request type needs its own line here besides its subscription.
template void JdbTaskMgr::recvJabCmd<JabDhtDtmSaveReq>(const std::weak_ptr<JdbTaskMgr>&, const Channel::MsgPtr&);
template void JdbTaskMgr::recvJabCmd<JabDhtSaveReq>(const std::weak_ptr<JdbTaskMgr>&, const Channel::MsgPtr&);
template void JdbTaskMgr::recvJabCmd<JabDhtLoadReq>(const std::weak_ptr<JdbTaskMgr>&, const Channel::MsgPtr&);
template void JdbTaskMgr::recvJabCmd<JabDhtDtmLoadReq>(const std::weak_ptr<JdbTaskMgr>&, const Channel::MsgPtr&);
template void JdbTaskMgr::recvJabCmd<JabAddMyHIReq>(const std::weak_ptr<JdbTaskMgr>&, const Channel::MsgPtr&);

// The kind and joid values are used only in the log line; the task id alone decides what counts as
// a duplicate.
bool JdbTaskMgr::insertTask(const JdbTask::Ptr& task, int kind, std::int32_t joid) {
    if (!task || !task->refTaskIdStrPtr()) return false;
    // emplace leaves an existing entry untouched, so the task that was filed first keeps running
    // under the id.
    if (!mTasks.emplace(*task->refTaskIdStrPtr(), task).second) {
        JLOG_NOTICE("received duplicated jdb task (%d,%d)", kind, joid);
        return false;
    }
    return true;
}

bool JdbTaskMgr::removeTask(const std::string& taskId) { return mTasks.erase(taskId) > 0; }

// Returns an owning pointer, so the task outlives its own removal from the table for as long as
// the caller holds the result.
JdbTask::Ptr JdbTaskMgr::findTask(const std::string& taskId) const {
    const auto it = mTasks.find(taskId);
    return it == mTasks.end() ? JdbTask::Ptr() : it->second;
}

// The task kinds are registered from above; without them a save or load
// request makes no task and gets no response.
JdbTask::Ptr JdbTaskMgr::create_task(const std::shared_ptr<const JabDhtLoadReq>& req) {
    if (mqKinds) return mqKinds->createLoad(*this, req);
    JLOG_NOTICE("no load task kind: request %d dropped", req->getJOID());
    return {};
}

JdbTask::Ptr JdbTaskMgr::create_task(const std::shared_ptr<const JabDhtDtmLoadReq>& req) {
    // Both load requests go to the same createLoad, which takes their common base type; saves have
    // a separate method for each type.
    if (mqKinds) return mqKinds->createLoad(*this, req);
    JLOG_NOTICE("no datum-load task kind: request %d dropped", req->getJOID());
    return {};
}

JdbTask::Ptr JdbTaskMgr::create_task(const std::shared_ptr<const JabDhtSaveReq>& req) {
    if (mqKinds) return mqKinds->createSave(*this, req);
    JLOG_NOTICE("no save task kind: request %d dropped", req->getJOID());
    return {};
}

JdbTask::Ptr JdbTaskMgr::create_task(const std::shared_ptr<const JabDhtDtmSaveReq>& req) {
    if (mqKinds) return mqKinds->createDtmSave(*this, req);
    JLOG_NOTICE("no datum-save task kind: request %d dropped", req->getJOID());
    return {};
}

// Answers on the spot and returns an empty task on both paths, which makes the intake stop without
// filing anything.
JdbTask::Ptr JdbTaskMgr::create_task(const std::shared_ptr<const JabAddMyHIReq>& req) {
    // Inside the process the identity itself comes along; key text only
    // arrives from a request read off a bridge.
    const JipMyHostID::ConstPtr id =
        req->refMyHIPtr() ? req->refMyHIPtr()
                          : JipMyHostID::createFromPrivKeyStr(req->refDomainIdStr(), req->refKeyTextStr(), false,
                                                              req->refPassPhraseStr());
    if (!id) {
        replyJabCmd<JabAddMyHIResp>(JabAddMyHIResp::create(req->getJOID(), kAddMyHIUnrestorable));
        return {};
    }
    // The key is the tag's raw bytes, not its printed form. The length is passed explicitly
    // because a zero byte would otherwise end the string early.
    const std::string key(reinterpret_cast<const char*>(id->refHITPtr()->data()), JipHIT::kBytes);
    mMyHIs.emplace(key, id);  // an identity already there stays
    // Adding an identity that is already in the table gets the same status 1 as a new one, so
    // repeating the request does no harm to the requester.
    replyJabCmd<JabAddMyHIResp>(JabAddMyHIResp::create(req->getJOID(), kAddMyHIAdded));
    return {};
}

// ---- inbound JDB packets ------------------------------------------------------------------

void JdbTaskMgr::handleInbJdbPkt(const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr&) {
    const int type = packet->getPktType();
    JPR_FA(type == JipPacket::pktype_JDB_SAVE || type == JipPacket::pktype_JDB_LOAD,
           "wrong Inbound JipPacket type: %s", std::to_string(type));
    // The three parameters are tested independently, so one packet may carry several of them and
    // each finds its own task.
    if (const auto ack = packet->getParam(JtvTypes::DHT_DATUM_ACK)) {
        const std::shared_ptr<std::string> fp = ack->getFingerprintPtr();
        if (fp) {
            // Held across the call: a task may leave the table inside it.
            const JdbTask::Ptr task = findTask(*fp);
            if (task && task->acceptsAnswerFrom(packet->refSndrHITPtr())) {
                // The id is removed by the fingerprint from the packet, and only after the call
                // returns, when the task reports 1 or more; a lower result leaves it filed for
                // further acknowledgements.
                if (task->recvDatumAck(*ack) >= 1) removeTask(*fp);
            }
        }
    }
    if (const auto resp = packet->getParam(JtvTypes::DHT_GET_RESPONSE)) {
        const JdbTask::Ptr task = findTask(tagOf(*resp));
        if (task && task->acceptsAnswerFrom(packet->refSndrHITPtr())) task->recvGetResponse(*resp);
    }
    if (const auto manifest = packet->getParam(JtvTypes::DHT_GET_MANIFEST)) {
        const JdbTask::Ptr task = findTask(tagOf(*manifest));
        if (task && task->acceptsAnswerFrom(packet->refSndrHITPtr())) {
            task->recvGetManifest(packet->refSndrHITPtr(), *manifest);
        }
    }
}

// Pushed datums don't go through the task table: no request of this host is waiting for them, so
// the kinds get the whole packet along with the identity it was addressed to.
void JdbTaskMgr::handleInbHewPkt(const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me) {
    if (mqKinds) {
        mqKinds->handlePush(*this, packet, me);
        return;
    }
    JLOG_DEBUG("no pushed-datum handling: %s dropped", pktText(packet));
}

}  // namespace jelvan
