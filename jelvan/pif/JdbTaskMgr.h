#pragma once
// The store task manager: executes this host's DHT requests on the "PIF
// Facade" thread. It subscribes to the five requests of the application bus
// ("App.Msg.Bus", scope 2), turns each save or load request into a store
// task that talks to the storing peers of the datum's key, matches their
// answers (inbound JDB_SAVE 70 / JDB_LOAD 71) to the task by task id and
// publishes the task's response. The add-identity request is answered at
// once, without a task.
//
// This host is a client of the datum store only: a received save or load
// request finds no task and is dropped without a log line.
//
// Where the store tasks plug in: the task kinds live in a module above this
// one and register a JdbTaskKinds (setDefaultTaskKinds, or setTaskKinds on
// one manager); create_task hands each save or load request to it, and the
// intake files the started task under its id with insertTask; JDB_EVENT /
// JDB_WRITETHRU (73/74) reach its handlePush. Without kinds, create_task
// makes no task (logged) and pushed datums are dropped (logged).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "JabDhtMsgs.h"
#include "JchChannel.h"
#include "JdhDHT.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JpsThread.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"

namespace jelvan {

class JdbTaskMgr;

// A running store task, filed under its id: a load task's 4-byte tag, a save
// task's 20-byte datum fingerprint (so an acknowledgement can only meet a
// save task and a get response only a load task).
class JdbTask {
public:
    using Ptr = std::shared_ptr<JdbTask>;

    JdbTask(const std::shared_ptr<const std::string>& taskId, JdbTaskMgr& mgr,
            const std::shared_ptr<const JabDhtReq>& request)
        : mqTaskId(taskId), mMgr(mgr), mqJabReq(request) {}
    JdbTask(const JdbTask&) = delete;
    JdbTask& operator=(const JdbTask&) = delete;
    virtual ~JdbTask() = default;

    // 1 or more: the task is done and leaves the table.
    virtual int recvDatumAck(const JtvVal_DHT_DATUM_ACK& ack) = 0;
    virtual int recvGetResponse(const JtvVal_DHT_GET_RESPONSE& response) = 0;
    virtual int recvGetManifest(const JipHIT::ConstPtr& sender, const JtvVal_DHT_GET_MANIFEST& manifest) = 0;
    virtual bool timedAction(int attempt) = 0;
    virtual int expiredAction() = 0;

    // Answers (acknowledgement, response, manifest) are handed on only from
    // the senders the task accepts: the key's storing peers.
    virtual bool acceptsAnswerFrom(const JipHIT::ConstPtr& sender) const {
        (void)sender;
        return true;
    }
    // A second request with this task's id: true when this task takes it
    // over (and answers it too), false to drop it unanswered.
    virtual bool adoptDuplicate(const std::shared_ptr<const JabDhtReq>& request) {
        (void)request;
        return false;
    }

    const std::shared_ptr<const std::string>& refTaskIdStrPtr() const { return mqTaskId; }
    const std::shared_ptr<const JabDhtReq>& refJabReq() const { return mqJabReq; }
    JdbTaskMgr& refMgr() const { return mMgr; }

private:
    std::shared_ptr<const std::string> mqTaskId;
    JdbTaskMgr& mMgr;

protected:
    std::shared_ptr<const JabDhtReq> mqJabReq;
};

// The store task kinds: make and start a task for one request (empty when
// the request was answered at once), and take one pushed datum.
class JdbTaskKinds {
public:
    virtual ~JdbTaskKinds() = default;
    virtual JdbTask::Ptr createLoad(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req) = 0;
    virtual JdbTask::Ptr createSave(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtSaveReq>& req) = 0;
    virtual JdbTask::Ptr createDtmSave(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtDtmSaveReq>& req) = 0;
    virtual int handlePush(JdbTaskMgr& mgr, const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me) = 0;
};

class JdbTaskMgr : public std::enable_shared_from_this<JdbTaskMgr> {
public:
    using Ptr = std::shared_ptr<JdbTaskMgr>;
    using Channel = jich::JchChannel<std::uint8_t>;
    using TaskTable = std::map<std::string, JdbTask::Ptr>;
    using MyHITable = std::map<std::string, JipMyHostID::ConstPtr>;

    // Subscribes to the requests and declares the responses; empty (logged)
    // without a channel or when a subscription fails.
    static Ptr create(const std::shared_ptr<JdhDHT>& dht, const std::shared_ptr<Channel>& channel,
                      const std::shared_ptr<JpsThread>& thread);
    JdbTaskMgr(const std::shared_ptr<JdhDHT>& dht, const std::shared_ptr<Channel>& channel,
               const std::shared_ptr<JpsThread>& thread);
    JdbTaskMgr(const JdbTaskMgr&) = delete;
    JdbTaskMgr& operator=(const JdbTaskMgr&) = delete;
    virtual ~JdbTaskMgr();

    // The subscription handlers (on the thread).
    template <class T>
    static void recvJabCmd(const std::weak_ptr<JdbTaskMgr>& weakMgr, const Channel::MsgPtr& msg);

    JdbTask::Ptr create_task(const std::shared_ptr<const JabDhtLoadReq>& req);
    JdbTask::Ptr create_task(const std::shared_ptr<const JabDhtDtmLoadReq>& req);
    JdbTask::Ptr create_task(const std::shared_ptr<const JabDhtSaveReq>& req);
    JdbTask::Ptr create_task(const std::shared_ptr<const JabDhtDtmSaveReq>& req);
    JdbTask::Ptr create_task(const std::shared_ptr<const JabAddMyHIReq>& req);

    // Files a started task; false (noticed) when one with its id runs.
    bool insertTask(const JdbTask::Ptr& task, int kind, std::int32_t joid);
    bool removeTask(const std::string& taskId);
    JdbTask::Ptr findTask(const std::string& taskId) const;

    // Publishes one response (scope 2): the channel's status, 3 without a publisher.
    template <class R>
    jich::JchStatus replyJabCmd(const std::shared_ptr<const R>& response);

    // A received JDB_SAVE (70) or JDB_LOAD (71) addressed to me.
    void handleInbJdbPkt(const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me);
    // A received JDB_EVENT (73) or JDB_WRITETHRU (74) addressed to me.
    void handleInbHewPkt(const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me);

    // The kinds every new manager starts with (process-wide), and this manager's.
    static void setDefaultTaskKinds(const std::shared_ptr<JdbTaskKinds>& kinds);
    void setTaskKinds(const std::shared_ptr<JdbTaskKinds>& kinds) { mqKinds = kinds; }

    const TaskTable& refTasks() const { return mTasks; }
    const MyHITable& refMyHIs() const { return mMyHIs; }
    const std::shared_ptr<JdhDHT>& refDHT() const { return mqDHT; }
    const std::shared_ptr<JpsThread>& refThread() const { return mqThread; }

private:
    bool subscribeAll();

    TaskTable mTasks;
    std::shared_ptr<JpsThread> mqThread;
    std::shared_ptr<Channel> mqChannel;
    std::shared_ptr<Channel::Pubber> mqPubber;
    std::shared_ptr<Channel::Subber> mqSubber;
    MyHITable mMyHIs;
    std::shared_ptr<JdhDHT> mqDHT;
    std::shared_ptr<JdbTaskKinds> mqKinds;
};

template <class R>
jich::JchStatus JdbTaskMgr::replyJabCmd(const std::shared_ptr<const R>& response) {
    if (!mqPubber) {
        JLOG_ERROR("null publication");
        return static_cast<jich::JchStatus>(3);
    }
    return mqPubber->template sendMsg<R>(response, jich::SCOPE_GLOBAL);
}

}  // namespace jelvan
