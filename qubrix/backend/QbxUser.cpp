#include "QbxUser.h"

#include <new>
#include <vector>

#include "JprConfig.h"
#include "JprLog.h"
#include "JipHiQuery.h"

namespace jelvan {

using jich::JchStatus;
using jich::JERR_OK;
using jich::SCOPE_GLOBAL;

namespace {

// Inside the session's 30 s for logging in, whatever the DHT client's own
// deadline is: a DHT that cannot be reached fails the log-in, never hangs it.
constexpr int kAccountWaitSeconds = 20;
// The news publisher is looked up once the DHT answered for the account.
constexpr int kPublisherWaitSeconds = 5;
// The news are told before the log-in's end is: the session may leave
// the user at once after it (when the virtual interface cannot open).
constexpr int kNewsWaitSeconds = 3;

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

bool usableName(const std::string& name) {
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == ',' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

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

int QbxUser::startPairing(const Ptr& self) {
    if (!self) return -1;
    // No buddy manager can be made in this build.
    JLOG_WARNING("error initializing Chum Manager");
    return -1;
}

int QbxUser::logout() {
    // Without a buddy manager there is no presence to withdraw.
    drive(SDC_LOGOUT_FINISHED);
    return 0;
}

int QbxUser::doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& /*request*/) {
    JLOG_WARNING("Buddy Manager is not initialized ...");
    return -1;
}

std::shared_ptr<JcsAmigoList> QbxUser::getMyAmigoListPtr() {
    JLOG_ERROR("bad caller");
    return std::shared_ptr<JcsAmigoList>();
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
    const Ptr user = self.lock();
    return user ? user->sendBuddyControl(BCTL_DISABLE, peer, VipList(), mine) : -1;
}

void QbxUser::recv_BuddyStatus(const WPtr& self, const AppBus::MsgPtr& message) {
    if (!self.lock()) return;
    // Nothing follows buddy links without a buddy manager; the log still
    // tells which link came up or went down.
    const auto status = jich::JchMsgUsr<std::uint8_t, JabBuddyStatus>::getPayloadPtr(message);
    if (status) {
        const int link = linkStatusOf(status->getLinkStatus());
        JLOG_INFO("buddy link %s: %s", status->refPeerHITPtr() ? to_string(*status->refPeerHITPtr()) : "-",
                  link == LINK_STATUS_UP ? "up" : link == LINK_STATUS_DOWN ? "down" : "unknown");
    }
    JLOG_WARNING("Buddy Manager is not available...");
}

}  // namespace jelvan
