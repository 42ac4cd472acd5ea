#include "QbxUser.h"

#include <atomic>
#include <new>
#include <vector>

#include "JfsPLUGIN.h"
#include "JghChumMgr.h"
#include "JgpPalDatum.h"
#include "JgpPresence.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JipHiQuery.h"
#include "QbxBuddyOrders.h"
#include "QbxHostOS.h"

namespace jelvan {

using jich::JchStatus;
using jich::JERR_OK;
using jich::SCOPE_GLOBAL;

namespace {

// Inside the session's 30 s for logging in, whatever the DHT client's own
// deadline is: a DHT that cannot be reached fails the log-in, never hangs it.
constexpr int kAccountWaitSeconds = 20;
// A buddy's key looked up for an invitation or at log-in; inside the
// session's 30 s for pairing.
constexpr int kKeyLookupWaitSeconds = 10;
// The news publisher is looked up once the DHT answered for the account.
constexpr int kPublisherWaitSeconds = 5;
// The presence renewal period (0: the built-in one); written by the daemon's
// main thread before the session starts, read on the session thread.
std::atomic<unsigned int> gPresenceRenewMs{0};
// The news are told before the log-in's end is: the session may leave
// the user at once after it (when the virtual interface cannot open).
constexpr int kNewsWaitSeconds = 3;

// The title of every message of the buddy logic.
const char* const kBuddyMessageTitle = "Qubrix Message";

// This machine's VIPs as numbers in host order, as the buddy manager and
// the MID datum take them.
std::vector<std::uint32_t> myVipNumbers() {
    std::vector<std::uint32_t> vips;
    for (const auto& vip : JprConfig::getMyVIPs()) vips.push_back(vip.to_uint());
    return vips;
}

QbxUser::VipList vipListOf(const std::vector<std::uint32_t>& vips) {
    QbxUser::VipList list;
    for (const std::uint32_t vip : vips) list.push_back(boost::asio::ip::address_v4(vip));
    return list;
}

// The identity of the news publisher named in the domain's directory, or
// empty: no news is no failure of the log-in.
JipHostID::ConstPtr newsPublisherOf(const QbxConfig& config) {
    if (config.getDomain().empty()) return JipHostID::ConstPtr();
    const JipHIT::ConstPtr hit = QbxNews::readPublisherHIT(config.getDomainPath() + "/" + config.getDomain());
    if (!hit) return JipHostID::ConstPtr();
    JipHostID::ConstPtr publisher;
    if (JipHiQuery::findOrQuery(hit, publisher, kPublisherWaitSeconds) != 0) {
        JLOG_WARNING("no news: the publisher %s is not found", to_string(*hit));
        return JipHostID::ConstPtr();
    }
    return publisher;
}

// An empty name is the log-in's own business (no account has one).
bool usableName(const std::string& name) { return name.empty() || jgpNameFitsDatum(name); }

// The name as the message shows it: a control character as a "?".
std::string shownName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace

std::string QbxUser::unusableNameText(const QbxConfig& config) {
    const char* const why = "' holds a ',' or a control character and cannot be used";
    if (!usableName(config.getUserName())) return "Cannot Sign In:\nThe user name '" + shownName(config.getUserName()) + why;
    if (!usableName(config.getLocation()))
        return "Cannot Sign In:\nThe location name '" + shownName(config.getLocation()) + why;
    return std::string();
}

std::string QbxUser::accountName(const QbxConfig& config) { return config.getUserName() + "." + config.getDomain(); }

SessionDriverCode QbxUser::codeOfPrezStatus(int status) {
    switch (status) {
        case PREZ_ST_LOGIN_DONE:
        case PREZ_ST_RENEW_ERROR: return SDC_BUDDIES_PAIRED;
        case PREZ_ST_PAIRING_ERROR: return SDC_PAIRING_ERROR;
        case PREZ_ST_LOGOUT_DONE: return SDC_LOGOUT_FINISHED;
        default: return static_cast<SessionDriverCode>(0);
    }
}

int QbxUser::linkStatusOf(int status) {
    return status == LINK_STATUS_UP || status == LINK_STATUS_DOWN ? status : 0;
}

QbxUser::Ptr QbxUser::create(const QbxConfig::Ptr& config, const DriverCB& driver) {
    JLOG_DEBUG("authenticating User %s ....", config->getUserName());
    const std::string account = accountName(*config);
    const std::string unusable = unusableNameText(*config);
    if (!unusable.empty()) {
        config->getFrontends().post2notify(kEventCatRefused, unusable);
        JLOG_NOTICE("Login Failed: %s", unusable);
        return Ptr();
    }

    // The password is checked against a fresh answer of the DHT at every
    // log-in, never against an identity an earlier log-in left in memory.
    const JipMyHostID::QListPtr found =
        JipHiQuery::findMyOrQueryByName(account, config->getPassword(), kAccountWaitSeconds);
    JipMyHostID::ConstPtr accountID;
    if (!found) {
        const std::string text = "Cannot Sign In:\nNetwork error while querying for '" + account + "'";
        config->getFrontends().post2notify(kEventCatRefused, text);
        JLOG_NOTICE("Login Failed: %s", text);
    } else if (found->empty()) {
        const std::string text = "Cannot Sign In:\nWrong Username or Password for user\n'" + account + "'";
        config->getFrontends().post2notify(kEventCatRefused, text);
        JLOG_NOTICE("Login Failed: %s", text);
    } else if (found->size() > 1) {
        std::string text = "Internal Error:\nDuplicated Account Records are found for user\n'" + account + "'. (" +
                           std::to_string(found->size()) + ")\n";
        config->getFrontends().post2notify(kEventCatAlert, text);
        text += ", HITs: ";
        for (const auto& id : *found) text += to_string(*id->refHITPtr()) + " ";
        JLOG_WARNING("Login Error:\n%s", text);
    } else {
        accountID = found->front();
    }
    if (!accountID) {
        JLOG_INFO("username/password error");
        return Ptr();
    }
    const JipMyHostID::ConstPtr machineID = JprConfig::getMyHostID();
    if (!machineID) {
        JLOG_RETURN_ERROR("null MID object");
        return Ptr();
    }
    JLOG_DEBUG("done checking User %s ....", config->getUserName());

    Ptr user(new (std::nothrow) QbxUser(config, accountID, machineID, newsPublisherOf(*config), driver));
    if (!user || !user->mAccountID || !user->mMachineID) {
        JLOG_RETURN_ERROR("unable to create ChumMgr Object");
        return Ptr();
    }
    const WPtr weak = user;
    JchStatus st = user->mSubber->subTopic<JabBuddyStatus>(
        SCOPE_GLOBAL, [weak](const AppBus::MsgPtr& m) { recv_BuddyStatus(weak, m); });
    if (st != JERR_OK) {
        JLOG_RETURN_ERROR("unable to subscribe to JabBuddyStatus message: %d", static_cast<int>(st));
        return Ptr();
    }
    st = user->mPubber->pubTopic<JabBuddyControl>(SCOPE_GLOBAL);
    if (st != JERR_OK) {
        JLOG_RETURN_ERROR("unable to publish topic of JabBuddyControl: %d", static_cast<int>(st));
        return Ptr();
    }
    if (user->mNews && !user->mNews->waitAnswered(kNewsWaitSeconds)) JLOG_NOTICE("no news within %d s", kNewsWaitSeconds);
    // Posted: the session sees it once this object is stored.
    user->drive(SDC_LOGIN_FINISHED);
    return user;
}

QbxUser::QbxUser(const QbxConfig::Ptr& config, const JipMyHostID::ConstPtr& account,
                 const JipMyHostID::ConstPtr& machine, const JipHostID::ConstPtr& newsPublisher,
                 const DriverCB& driver)
    : mConfig(config), mAccountID(account), mMachineID(machine), mNewsPublisher(newsPublisher), mDriver(driver) {
    if (mNewsPublisher) mNews = QbxNews::create(mNewsPublisher, mConfig->getThread(), mConfig->getFrontendsPtr());
    JPR_FA(mConfig->getThread() != 0, "No Session Thread found");
    if (mAccountID && mMachineID) {
        mPubber = AppBus::createPubber(mConfig->getChannel());
        JPR_FA(mPubber != 0, "error creating Pubber for MBUS");
        mSubber = AppBus::createSubber(mConfig->getChannel(), mConfig->getThread());
        JPR_FA(mSubber != 0, "error creating Subber for MBUS");
    }
}

QbxUser::~QbxUser() {
    // The bus holds the subscriber: without this it would outlive us.
    if (mSubber) mSubber->unsubAll();
}

void QbxUser::drive(SessionDriverCode code) const {
    if (code != 0 && mDriver) mDriver->execute(code);
}

void QbxUser::setPresenceRenewMs(unsigned int ms) { gPresenceRenewMs.store(ms); }

// The subnet of the own VIP on the virtual interface (network and mask,
// host order): a buddy's VIP must lie in it. 0/0 while no interface holds
// the VIP.
JghSubnet QbxUser::vifSubnet() {
    JghSubnet subnet;
    for (const std::uint32_t vip : myVipNumbers()) {
        std::uint32_t mask = 0;
        if (qbxNetmaskOf(vip, mask) && mask != 0) {
            subnet.network = vip & mask;
            subnet.mask = mask;
            break;
        }
    }
    return subnet;
}

int QbxUser::startPairing(const Ptr& self) {
    if (!self) return -1;
    const WPtr weak = self;
    const QbxConfig& config = *self->mConfig;
    const QbxFrontends::Ptr frontends = config.getFrontendsPtr();
    JghChumMgr::Hooks hooks;
    hooks.enableLink = [weak](const JipHIT::ConstPtr& peer, const std::vector<std::uint32_t>& vips,
                              const JipHIT::ConstPtr& mine) { return sendBuddyEnable(weak, peer, vipListOf(vips), mine); };
    hooks.refreshLink = [weak](const JipHIT::ConstPtr& peer, const std::vector<std::uint32_t>& vips,
                               const JipHIT::ConstPtr& mine) { return sendBuddyRefresh(weak, peer, vipListOf(vips), mine); };
    hooks.disableLink = [weak](const JipHIT::ConstPtr& peer, const JipHIT::ConstPtr& mine) {
        return sendBuddyDisable(weak, peer, mine);
    };
    hooks.prezStatus = [weak](int status) { return notified_PrezStatus(weak, status); };
    hooks.myVIPs = [] { return myVipNumbers(); };
    // The apps of this machine are the app services' plug-ins.
    hooks.localApps = [] {
        return JfsPLUGIN::isStarted() ? JfsPLUGIN::pipe2getAppInfoQs() : std::list<JcsApp::Ptr>();
    };
    // The front ends and the app services see the same list.
    hooks.publishList = [frontends](std::shared_ptr<const JcsAmigoList> list) {
        frontends->post2publishAmigoList(list);
        if (list && JfsPLUGIN::isStarted()) JfsPLUGIN::post2refreshAmigoList(list->refAmigos());
    };
    hooks.alert = [frontends](GSUCategoryType category, const std::string& text, const std::string& title) {
        frontends->post2sendEvent(category, text, title.empty() ? kBuddyMessageTitle : title, EAC_NONE,
                                  QbxFrontends::AnswerCB());
    };
    hooks.findOrQuery = [](const JipHIT::ConstPtr& hit, JipHostID::ConstPtr& out) {
        return JipHiQuery::findOrQuery(hit, out, kKeyLookupWaitSeconds);
    };
    hooks.hiQueryErrStr = [](int status) { return std::string(JipHostID::getHiQueryErrStr(status)); };
    hooks.findOrQueryByName = [](const std::string& name) {
        return JipHiQuery::findOrQueryByName(name, kKeyLookupWaitSeconds);
    };
    hooks.vifSubnet = [] { return vifSubnet(); };
    hooks.makePresence = [](JghChumMgr& mgr) -> std::shared_ptr<JghPresenceLink> {
        const unsigned int period = gPresenceRenewMs.load();
        return JgpPresence<JghChumMgr>::create(mgr, period ? period : kJgpRenewPeriodMs);
    };
    const JipHIT::ConstPtr machineHIT = self->mMachineID ? self->mMachineID->refHITPtr() : JipHIT::ConstPtr();
    self->mChumMgr = JghChumMgr::create(config.getDomain(), config.getLocation(), config.getUserName(),
                                        self->mAccountID, machineHIT, config.getThread(), hooks);
    if (!self->mChumMgr) {
        JLOG_WARNING("error initializing Chum Manager");
        return -1;
    }
    return 0;
}

int QbxUser::logout() {
    // Without a buddy manager there is no presence to withdraw.
    if (!mChumMgr) {
        drive(SDC_LOGOUT_FINISHED);
        return 0;
    }
    // Its end comes back as presence status 4, hence code 8.
    mChumMgr->atLogout();
    return 0;
}

int QbxUser::doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& request) {
    if (!mChumMgr || !mChumMgr->refPresence()) {
        JLOG_WARNING("Buddy Manager is not initialized ...");
        return -1;
    }
    if (!request) return -1;
    return QbxBuddyOrders<JghChumMgr>::run(*mChumMgr, request->getOp(), request->refNameStr());
}

std::shared_ptr<JcsAmigoList> QbxUser::getMyAmigoListPtr() {
    if (!mChumMgr) {
        JLOG_ERROR("bad caller");
        return std::shared_ptr<JcsAmigoList>();
    }
    return mChumMgr->getAmigoListPtr();
}

int QbxUser::notified_PrezStatus(const WPtr& self, int status) {
    const Ptr user = self.lock();
    if (!user) return -1;
    const SessionDriverCode code = codeOfPrezStatus(status);
    if (code == 0) {
        JLOG_WARNING("unknown Presence received: %d", status);
        return 0;
    }
    user->drive(code);
    return 0;
}

int QbxUser::sendBuddyControl(BuddyControlType kind, const JipHIT::ConstPtr& peer, const VipList& vips,
                              const JipHIT::ConstPtr& mine) {
    if (!mPubber) {
        JLOG_WARNING("MBUS is not available...");
        return -2;
    }
    std::vector<std::uint32_t> addrs;
    addrs.reserve(vips.size());
    for (const auto& vip : vips) addrs.push_back(vip.to_uint());
    const JabBuddyControl::Ptr msg = JabBuddyControl::create(kind, std::move(addrs), peer, mine);
    JPR_FA(msg != 0, "out of memory");
    return mPubber->sendMsg<JabBuddyControl>(msg, SCOPE_GLOBAL);
}

int QbxUser::sendBuddyEnable(const WPtr& self, const JipHIT::ConstPtr& peer, const VipList& vips,
                             const JipHIT::ConstPtr& mine) {
    const Ptr user = self.lock();
    return user ? user->sendBuddyControl(BCTL_ENABLE, peer, vips, mine) : -1;
}

int QbxUser::sendBuddyRefresh(const WPtr& self, const JipHIT::ConstPtr& peer, const VipList& vips,
                              const JipHIT::ConstPtr& mine) {
    const Ptr user = self.lock();
    return user ? user->sendBuddyControl(BCTL_VIPUPDATE, peer, vips, mine) : -1;
}

int QbxUser::sendBuddyDisable(const WPtr& self, const JipHIT::ConstPtr& peer, const JipHIT::ConstPtr& mine) {
    // The buddy's machine is gone: its app channels end here too, and with
    // them the servers its sessions started (its own goodbye may never come
    // through a link that is down).
    if (peer && JfsPLUGIN::isStarted()) JfsPLUGIN::post2removeConn(peer, mine);
    const Ptr user = self.lock();
    return user ? user->sendBuddyControl(BCTL_DISABLE, peer, VipList(), mine) : -1;
}

void QbxUser::recv_BuddyStatus(const WPtr& self, const AppBus::MsgPtr& message) {
    const Ptr user = self.lock();
    if (!user) return;
    const auto status = jich::JchMsgUsr<std::uint8_t, JabBuddyStatus>::getPayloadPtr(message);
    // The log tells which link came up or went down, with or without a
    // buddy manager to follow it.
    if (status) {
        const int link = linkStatusOf(status->getLinkStatus());
        JLOG_INFO("buddy link %s: %s", status->refPeerHITPtr() ? to_string(*status->refPeerHITPtr()) : "-",
                  link == LINK_STATUS_UP ? "up" : link == LINK_STATUS_DOWN ? "down" : "unknown");
    }
    if (!user->mChumMgr || !user->mChumMgr->refPresence()) {
        JLOG_WARNING("Buddy Manager is not available...");
        return;
    }
    // Our own bus carries it; still nothing from a message may end the
    // session thread.
    if (!status || !status->refPeerHITPtr()) {
        JLOG_ERROR("invalid message.\n");
        return;
    }
    user->mChumMgr->recvBuddyUpDownMsg(status->refPeerHITPtr(), linkStatusOf(status->getLinkStatus()));
}

}  // namespace jelvan
