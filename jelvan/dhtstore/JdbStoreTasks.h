#pragma once
// The store task kinds on the task manager: load and datum-load tasks, save
// and datum-save tasks, and the pushed datums (JDB_EVENT 73, JDB_WRITETHRU
// 74). A push is acknowledged in a packet of its own type with status 1 only
// once its creator is known here, its signature and putter verify against
// that creator, it has not expired, and it was published on the bus (an
// event as a load response with id 0xFFFFFEED, a write-through as a
// datum-load response with id 0xFFFFFEEE); otherwise the acknowledgement
// carries a failure status. Nothing on the "PIF Facade" thread waits for a
// creator: an event of an unknown creator is acknowledged once its
// public-key datum was loaded by a task (at most kJdbMaxPushResolutions at
// a time), a write-through of an unknown creator fails at once. A second
// copy of a push published a moment ago (same type and fingerprint, from
// any pusher) is acknowledged as the first was, but not published again.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

#include "JdbStoreServices.h"
#include "JdbTaskMgr.h"

namespace jelvan {

class JpiRouter;

class JdbStoreTasks : public JdbTaskKinds, public std::enable_shared_from_this<JdbStoreTasks> {
public:
    explicit JdbStoreTasks(JdbStoreServices services) : mServices(std::move(services)) {}

    // The daemon's services around a router: its send (JdbStorePlug), its host's
    // timers, the wall clock, random tags, the registry's root and leaf set
    // of a key, and creators from the host-identity index or, failing that,
    // from their public-key datum loaded by an in-process load task.
    static JdbStoreServices defaultServices(const std::shared_ptr<JpiRouter>& router);
    // Fills what services leaves empty with the defaults above that need no router.
    static void completeServices(JdbStoreServices& services);
    // Registers the kinds on the router's manager (on "PIF Facade") and for
    // every manager made later, their tasks retrying first after retryFirstMs.
    static void install(const std::shared_ptr<JpiRouter>& router, std::uint32_t retryFirstMs = kJdbRetryFirstMs);

    JdbTask::Ptr createLoad(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req) override;
    JdbTask::Ptr createSave(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtSaveReq>& req) override;
    JdbTask::Ptr createDtmSave(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtDtmSaveReq>& req) override;
    // 0 without a datum or while the creator is being resolved; the
    // acknowledged status otherwise (1: published); negative when the packet
    // cannot be used at all.
    int handlePush(JdbTaskMgr& mgr, const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me) override;

    const JdbStoreServices& refServices() const { return mServices; }

    // Sends one DHT_DATUM_ACK in a packet of the given type: the send's
    // result, -1 when the packet cannot be made.
    static int sendDatumAckResponse(const JdbStoreServices& services, int pktType, const JipHIT::ConstPtr& sender,
                                    const JipHIT::ConstPtr& receiver, const std::string& fingerprint, int status);

private:
    int acknowledgePush(JdbTaskMgr& mgr, int type, const JtvVal_DHT_DATUM& datum, const JipHIT::ConstPtr& creatorHIT,
                        const JipHostID::ConstPtr& creator, const JipHIT::ConstPtr& pusher,
                        const JipHIT::ConstPtr& myHIT);
    int verifyAndPublish(JdbTaskMgr& mgr, int type, const JtvVal_DHT_DATUM& datum, const JipHIT::ConstPtr& creatorHIT,
                         const JipHostID::ConstPtr& creator);

    // Whether a push of this type and fingerprint was published within
    // kJdbRecentPushUs (what is older is forgotten first); remember one published.
    bool publishedRecently(const std::string& id, std::int64_t nowUs);
    void rememberPublished(const std::string& id, std::int64_t nowUs);

    JdbStoreServices mServices;
    int mPendingResolutions = 0;  // on "PIF Facade" only
    // Pushes published lately, oldest first (type byte + fingerprint), and the same as a set.
    struct RecentPush {
        std::string id;
        std::int64_t atUs;
    };
    std::deque<RecentPush> mRecentPushes;
    std::unordered_set<std::string> mRecentPushIds;
};

}  // namespace jelvan
