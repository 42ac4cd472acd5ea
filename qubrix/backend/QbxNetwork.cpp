#include "QbxNetwork.h"

#include <functional>
#include <sstream>
#include <vector>

#include "JcsLoginSteps.h"
#include "JdaConstants.h"
#include "JdaFsOps.h"
#include "JfsDhtCmd.h"
#include "JfsVIF.h"
#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JzfUtils.h"
#include "QbxHostOS.h"
#include "QbxTrust.h"
#include "XMLNode.h"

#include <boost/filesystem/path.hpp>

namespace jelvan {

const std::string& QbxNetwork::defaultDomainName() { return JzfUtils::srefDefaultDomainStr(); }

namespace {

// The kept machine identity's file in the user's directory of the network.
const char* const kMachineKeyFile = "machine-key.xml";

// The pass phrase that protects the own identities' private keys in every
// domain: a daemon setting, never logged.
std::string domainPassphrase() { return JipMyHostID::getBuiltinPassphrase(); }

// A log-in that fails tells the front ends why, not only the log.
void reportInitError(QbxFrontends& frontends, const std::string& text) {
    JLOG_WARNING("Session init. error: %s", text);
    frontends.post2notify(kEventCatAlert, text);
}

// The key files that the configuration names (<mid mykey-file="...">),
// relative to the domain's directory unless absolute, and whether it holds a
// private key itself (<mykey>). A file that cannot be parsed names none: the
// reader refuses it later with its own message.
struct KeyPlaces {
    std::vector<std::string> files;
    bool inline_ = false;
};

// Calls f with each <vif> of the configuration file; a file that cannot be
// parsed has none.
void forEachVif(const std::string& cfgFile, const std::function<void(const XMLNode&)>& f) {
    std::string ignored;
    const XMLNode top = XMLNode::openFile(cfgFile, "jprcfg", ignored);
    if (top.isEmpty()) return;
    const XMLNode vifList = top.getChildNode("vif-list");
    int pos = 0;
    for (int i = 0, n = vifList.nChildNode("vif"); i < n; ++i) f(vifList.getChildNode("vif", &pos));
}

KeyPlaces keyPlaces(const std::string& cfgFile, const std::string& domainDir) {
    KeyPlaces places;
    forEachVif(cfgFile, [&](const XMLNode& vif) {
        const XMLNode mid = vif.getChildNode("mid");
        if (const char* key = mid.getAttribute("mykey-file")) {
            const std::string name(key);
            places.files.push_back(!name.empty() && name[0] == '/' ? name : domainDir + "/" + name);
        }
        if (!mid.getChildNode("mykey").isEmpty()) places.inline_ = true;
    });
    return places;
}

// The user's own directory of a network, ~/.qubrix/<network>: what a log-in
// keeps for the network goes there, never into the installed network's
// directory, which is root's and which the daemon only reads.
std::string userNetworkDir(const std::string& domain) {
    return (JpsUtils::getUserConfDirPath() / domain).string();
}

// The configuration's <jdb-kache path>; empty when it names none, or when
// the file cannot be parsed (the reader refuses it later, in its words).
std::string configuredCachePath(const std::string& cfgFile) {
    std::string ignored;
    const XMLNode top = XMLNode::openFile(cfgFile, "jprcfg", ignored);
    if (top.isEmpty()) return std::string();
    const char* path = top.getChildNode("jdb-kache").getAttribute("path");
    return path ? std::string(path) : std::string();
}

// Finds or makes the datum cache's directory; false, with why, when it can
// be neither. One in the user's directory is made private (0700, the
// user's, its missing parents too); an absolute one that the configuration
// names is the administrator's choice and only made when missing.
bool prepareCacheDir(const std::string& dir, bool inUserDir, std::string& why) {
    if (inUserDir) return jdaPreparePrivateDir(dir, why);
    if (JpsUtils::fsIsMkdir(JpsUtils::str2Path(dir))) return true;
    why = "cannot be made";
    return false;
}

// Where a machine keeps the identity that a <mid> without a key gives it,
// so that every start is the same machine to the network (the node renews
// its certificate instead of signing one more): the user's own directory of
// the network. Empty when the <mid> names a key, or asks for a new identity
// at every start (keep="no").
std::string keptKeyFile(const std::string& cfgFile, const std::string& domain) {
    bool keep = false;
    int vifs = 0;
    forEachVif(cfgFile, [&](const XMLNode& vif) {
        const XMLNode mid = vif.getChildNode("mid");
        const char* keepText = mid.getAttribute("keep");
        keep = ++vifs == 1 && !mid.isEmpty() && !mid.getAttribute("mykey-file") && mid.getChildNode("mykey").isEmpty() &&
               !(keepText && std::string(keepText) == "no");
    });
    // Only the one <vif> the reader accepts: anything else it refuses itself.
    if (!keep || vifs != 1) return std::string();
    return userNetworkDir(domain) + "/" + kMachineKeyFile;
}

// After the configuration was read: a kept identity that was not there yet
// is kept now (its key under the daemon's pass phrase, 0600). A failure
// costs only the keeping: this start goes on with the new identity.
void keepMachineIdentity(const std::string& keptFile, bool existed) {
    const JipMyHostID::ConstPtr me = JprConfig::getMyHostID();
    if (!me) return;
    const std::string hit = to_string(*me->refHITPtr());
    if (existed) {
        JLOG_NOTICE("machine identity %s from '%s'", hit, keptFile);
        return;
    }
    const std::shared_ptr<std::string> key = me->getPrivKeyStrPtr(domainPassphrase());
    std::string why;
    if (!key || key->empty()) {
        why = "the key cannot be exported";
    } else if (qbxWritePrivateFile(keptFile,
                                   "<?xml version=\"1.0\"?>\n<mykey HIT=\"" + hit + "\">" + *key + "</mykey>\n",
                                   why)) {
        JLOG_NOTICE("machine identity %s kept in '%s'", hit, keptFile);
        return;
    }
    JLOG_WARNING("machine identity %s not kept (a new one at the next start): %s", hit, why);
}

// Empty when the domain's directory, its configuration file and the key
// files it names may be trusted; else the reason.
std::string untrustedDomainReason(const std::string& domainDir, const std::string& cfgFile, const KeyPlaces& keys) {
    const std::uint32_t me = qbxEffectiveUid();
    std::string why = qbxUntrustedReason("network domain dir", domainDir, qbxStatPath(domainDir), me);
    if (!why.empty()) return why;
    why = qbxUntrustedReason("Network configuration file", cfgFile, qbxStatPath(cfgFile), me);
    if (!why.empty()) return why;
    for (const std::string& keyFile : keys.files) {
        const QbxPathFacts facts = qbxStatPath(keyFile);
        if (!facts.exists) continue;  // the reader says so
        why = qbxUntrustedReason("key file", keyFile, facts, me);
        if (!why.empty()) return why;
    }
    return std::string();
}

// A private key that other local users may read is no longer private: the
// log-in goes on (the file is trusted), but the owner hears of it.
void warnReadablePrivateKeys(const std::string& cfgFile, const KeyPlaces& keys) {
    std::vector<std::string> holders = keys.files;
    if (keys.inline_) holders.insert(holders.begin(), cfgFile);
    for (const std::string& file : holders) {
        const std::string why = qbxReadableByOthersReason(file, qbxStatPath(file));
        if (!why.empty()) JLOG_WARNING("private key readable by other users: %s", why);
    }
}

}  // namespace

std::string QbxNetwork::datumCacheDir(const std::string& configured, const std::string& userNetworkDir) {
    if (configured.empty()) return userNetworkDir + "/" + kJdaUserDirName;
    if (configured[0] == '/') return configured;
    return userNetworkDir + "/" + configured;
}

bool QbxNetwork::isPlainDomainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

int QbxNetwork::init_JprConfig(const std::string& domainPath, const std::string& domain,
                               QbxFrontends& frontends) {
    const bool builtIn = domain == defaultDomainName();
    // The name comes from a front end and becomes a path: refuse anything
    // but a plain name before touching a file.
    if (!builtIn && !isPlainDomainName(domain)) {
        reportInitError(frontends, "bad network domain name: '" + domain + "'");
        return -1;
    }
    std::string domainDir;
    if (!builtIn) {
        domainDir = domainPath + "/" + domain;
        if (!JpsUtils::fsIsDir(JpsUtils::str2Path(domainDir))) {
            const std::string text = "cannot find network domain dir (path" + domainDir + ")";
            JLOG_WARNING("Config error: %s", text);
            reportInitError(frontends, text);
            return -1;
        }
    }
    const std::string cfgFile = domainDir + "/midcfg.xml";
    KeyPlaces keys;
    std::string keptFile;
    bool keptExists = false;
    if (!builtIn) {
        const boost::filesystem::path cfgPath = JpsUtils::str2Path(cfgFile);
        // A domain that another user could have written is not read, and
        // nothing is made in it; the configuration in use stays.
        std::string why =
            qbxUntrustedReason("network domain dir", domainDir, qbxStatPath(domainDir), qbxEffectiveUid());
        if (why.empty() && JpsUtils::fsExists(cfgPath) && !JpsUtils::fsIsDir(cfgPath)) {
            keys = keyPlaces(cfgFile, domainDir);
            why = untrustedDomainReason(domainDir, cfgFile, keys);
            keptFile = keptKeyFile(cfgFile, domain);
        }
        // A kept identity that someone else could have placed is not taken.
        const QbxPathFacts kept = qbxStatPath(keptFile);
        if (why.empty() && kept.exists) {
            keptExists = true;
            const std::string keptDir = keptFile.substr(0, keptFile.rfind('/'));
            why = qbxUntrustedReason("machine key dir", keptDir, qbxStatPath(keptDir), qbxEffectiveUid());
            if (why.empty()) why = qbxUntrustedReason("machine key file", keptFile, kept, qbxEffectiveUid());
            if (why.empty()) keys.files.push_back(keptFile);  // its mode is warned of with the others
        }
        if (!why.empty()) {
            reportInitError(frontends, why);
            return -1;
        }
    }
    if (JprConfig::isInitialized()) {
        JLOG_DEBUG("reset old configuration");
        JprConfig::cleanup();
    }
    try {
        if (builtIn) {
            if (JprConfig::initDefault(domain, domainPassphrase(), 2) < 0) {
                reportInitError(frontends, "error setting up network configuration");
                return -1;
            }
            // Host certificates stay checked: the built-in domain has no
            // file that could say otherwise.
            return 0;
        }
        const boost::filesystem::path cfgPath = JpsUtils::str2Path(cfgFile);
        if (!JpsUtils::fsExists(cfgPath)) {
            reportInitError(frontends, "Network configuration file" + cfgFile + "not found");
            return -1;
        }
        if (JpsUtils::fsIsDir(cfgPath)) {
            reportInitError(frontends, "Network configuration file" + cfgFile + "is a directory");
            return -1;
        }
        const std::string configuredCache = configuredCachePath(cfgFile);
        const std::string kacheDir = datumCacheDir(configuredCache, userNetworkDir(domain));
        const bool cacheInUserDir = configuredCache.empty() || configuredCache[0] != '/';
        std::string cacheWhy;
        if (!prepareCacheDir(kacheDir, cacheInUserDir, cacheWhy)) {
            JLOG_WARNING("datum cache directory %s: %s", kacheDir, cacheWhy);
            reportInitError(frontends, "Network cache directory" + kacheDir + " not found");
            return -1;
        }
        warnReadablePrivateKeys(cfgFile, keys);
        if (JprConfig::initialize(cfgFile, domainPassphrase(), keptFile) < 0) {
            reportInitError(frontends, "error reading network configuration: " + cfgFile);
            return -1;
        }
        if (!keptFile.empty()) keepMachineIdentity(keptFile, keptExists);
        // Whether host certificates are checked is the domain file's to say
        // (on unless it turns the check off), never switched off here.
        JprConfig::setJdbKachePath(kacheDir);
        JprConfig::persistEpoch(domainDir + "/midepoch");
        return 0;
    } catch (const std::exception& e) {
        // A broken file fails this log-in, never the daemon; a broken kept
        // key is named, and never replaced here (it is the machine).
        reportInitError(frontends, "error reading network configuration: " + std::string(e.what()) +
                                       (keptExists ? " (machine key file " + keptFile + ")" : std::string()));
        if (JprConfig::isInitialized()) JprConfig::cleanup();
        return -1;
    }
}

QbxNetwork::Ptr QbxNetwork::create(const QbxConfig::Ptr& config, const DriverCB& driver) {
    if (init_JprConfig(config->getDomainPath(), config->getDomain(), config->getFrontends()) < 0) {
        JLOG_RETURN_ERROR("error initializing network configuration");
        return Ptr();
    }
    Ptr net(new (std::nothrow) QbxNetwork(config, driver));
    if (!net) {
        JLOG_RETURN_ERROR("cannot create network object");
        return Ptr();
    }
    if (!net->mVtap.isReady()) {
        JLOG_RETURN_ERROR("error initializing VTAP object...");
        return Ptr();
    }
    net->mSelf = net;
    if (config->getDomain() != defaultDomainName()) {
        net->mCfgFile = config->getDomainPath() + "/" + config->getDomain() + "/midcfg.xml";
    }
    const WPtr weak = net;
    const JfsJOIN::Deps joinWatch = watchJoin(weak, net->mThread);
    const auto pifStateCB = JpcAsFunc2<PifStateType, PifStateType>::create(
        net->mThread, [weak](PifStateType o, PifStateType n) { notified_PifState(weak, o, n); });
    const auto connErrorCB = JprAsFunc4<RcvStatus, std::string, JipHIT::ConstPtr, JipHIT::ConstPtr>::create(
        net->mThread, [weak](RcvStatus s, std::string text, JipHIT::ConstPtr peer, JipHIT::ConstPtr mine) {
            notified_PifConnError(weak, s, text, peer, mine);
        });
    if (JprMain::launchJELVAN(net->mChannel, connErrorCB, pifStateCB, joinWatch) < 0) {
        JLOG_RETURN_ERROR("error starting jelvan networking system");
        config->getFrontends().post2notify(kEventCatAlert, "error starting jelvan networking system");
        // Dropping the object stops whatever had started.
        return Ptr();
    }
    JLOG_DEBUG("network object is created ok");
    return net;
}

QbxNetwork::QbxNetwork(const QbxConfig::Ptr& config, const DriverCB& driver)
    : mConfig(config), mChannel(config->getChannel()), mThread(config->getThread()), mDriver(driver) {}

QbxNetwork::~QbxNetwork() {
    JLOG_DEBUG("deleting Qubrix network objects");
    JprMain::terminateVIF(false);
    JprMain::terminateDhtAPI(false);
    JprMain::terminateJELVAN(false);
}

void QbxNetwork::drive(SessionDriverCode code) const {
    if (code != 0 && mDriver) mDriver->execute(code);
}

SessionDriverCode QbxNetwork::codeOfPifState(PifStateType newState) {
    switch (newState) {
        case PIF_PEERED: return SDC_NETWORK_UP;  // after the DHT command facade starts
        case PIF_RESERVED_4:
        case PIF_RESERVED_5:
        case PIF_CLOSED: return SDC_NETWORK_DETACHED;
        default: return static_cast<SessionDriverCode>(0);
    }
}

std::string QbxNetwork::vifFailureText() {
    // The helpers' own words where they refused: the address, the ranges.
    const std::string why = JfsVIF::lastFailure();
    return why.empty() ? std::string("; see the log") : ": " + why;
}

SessionDriverCode QbxNetwork::codeOfVifState(VifStateType newState) {
    switch (newState) {
        case VIF_ST_UP_2:
        case VIF_ST_VIP_UP:
        case VIF_ST_VIP_DHCP: return SDC_VIF_OPENED;
        case VIF_ST_CLOSED: return SDC_VIF_CLOSED;
        default: return static_cast<SessionDriverCode>(0);
    }
}

SessionDriverCode QbxNetwork::launch_DhtCmd() {
    if (JfsDhtCmd::getCurrState() == DHT_STATE_READY) return SDC_NETWORK_UP;
    JLOG_DEBUG("established connection with Peers");
    if (JprMain::launchDhtAPI(mChannel, false) >= 0) return SDC_NETWORK_UP;
    JLOG_WARNING("cannot launch DHT API Subsystem");
    return SDC_NETWORK_ERROR;
}

std::string QbxNetwork::seedAddrText(const JioAddr& addr) {
    return addr.getAddress().to_string() + ":" + std::to_string(addr.getPort()) +
           (addr.type() == kJioTypeTcp ? "/tcp" : "/udp");
}

std::string QbxNetwork::joinStepText(JoinStateType newState, const std::string& seedDomain) {
    switch (newState) {
        case JOIN_DYNAMIC: return seedDomain.empty() ? std::string() : JcsLoginSteps::lookingUpSeeds(seedDomain);
        case JOIN_STATIC: return JcsLoginSteps::lookingUpBuiltinSeeds();
        case JOIN_EXHAUSTED: return JcsLoginSteps::noSeedAnswerYet();
        default: return std::string();
    }
}

JfsJOIN::Deps QbxNetwork::watchJoin(const WPtr& weak, const std::shared_ptr<JpsThread>& thread) {
    // Told on the session thread: the object may be gone by then.
    const auto tell = JprAsFunc1<std::string>::create(thread, [weak](std::string text) {
        if (const Ptr net = weak.lock()) net->tellJoinStep(text);
    });
    JfsJOIN::Deps watch;
    // On the join's thread.
    watch.seedOptions.linked = [tell](const JipHIT::ConstPtr&, const JdjSeedMgr::AddrQList& addrs) {
        std::vector<std::string> texts;
        for (const JioAddr::Ptr& a : addrs) {
            if (a) texts.push_back(seedAddrText(*a));
        }
        if (tell) tell->execute(JcsLoginSteps::contactingSeed(texts));
    };
    const std::string seedDomain = JprConfig::isInitialized() ? JprConfig::getSeedDomainBaseStr() : std::string();
    watch.stateCallback = JpcAsFunc2<JoinStateType, JoinStateType>::create(
        thread, [weak, seedDomain](JoinStateType, JoinStateType newState) {
            const std::string text = joinStepText(newState, seedDomain);
            const Ptr net = weak.lock();
            if (net && !text.empty()) net->tellJoinStep(text);
        });
    return watch;
}

void QbxNetwork::tellJoinStep(const std::string& text) const {
    // A join may take its whole 40 s on one seed that does not answer: the
    // user sees each step (the front ends show these lines while joining).
    JLOG_DEBUG("join step: %s", text);
    mConfig->getFrontends().post2notify(kEventCatStep, text);
}

void QbxNetwork::notified_PifState(const WPtr& self, PifStateType oldState, PifStateType newState) {
    const Ptr net = self.lock();
    if (!net) {
        JLOG_DEBUG("network object is freed (%d,%d)", static_cast<int>(oldState), static_cast<int>(newState));
        return;
    }
    if (newState == PIF_LINKED) net->tellJoinStep(JcsLoginSteps::seedAnswered());
    SessionDriverCode code = codeOfPifState(newState);
    if (code == SDC_NETWORK_UP) code = net->launch_DhtCmd();
    net->drive(code);
}

void QbxNetwork::notified_VifState(const WPtr& self, VifStateType oldState, VifStateType newState) {
    const Ptr net = self.lock();
    if (!net) {
        JLOG_DEBUG("network object is freed... (%d, %d)", static_cast<int>(oldState), static_cast<int>(newState));
        return;
    }
    if (newState == VIF_ST_CLOSED && net->mVifOpen) {
        net->mVifOpen = false;
        net->mConfig->getFrontends().post2notify(kEventCatAlert,
                                                 "the virtual network interface closed" + vifFailureText());
    }
    net->drive(codeOfVifState(newState));
}

void QbxNetwork::notified_PifConnError(const WPtr& self, RcvStatus status, const std::string& text,
                                       const JipHIT::ConstPtr&, const JipHIT::ConstPtr&) {
    const Ptr net = self.lock();
    if (!net) {
        JLOG_DEBUG("network object is freed (%d)", static_cast<int>(status));
        return;
    }
    if (status == RCV_INCOMPATIBLE_VERSION) net->mConfig->getFrontends().post2notify(kEventCatAlert, text);
}

QbxNetwork::BuddyVips QbxNetwork::configuredBuddyVIPs() const {
    BuddyVips out;
    if (mCfgFile.empty()) return out;
    forEachVif(mCfgFile, [&](const XMLNode& vif) {
        const XMLNode buddies = vif.getChildNode("buddy-list");
        int pos = 0;
        for (int j = 0, m = buddies.nChildNode("buddy"); j < m; ++j) {
            const XMLNode buddy = buddies.getChildNode("buddy", &pos);
            const char* hitText = buddy.getText();
            const char* vipText = buddy.getAttribute("vip");
            if (!hitText || !vipText) continue;
            JipHIT::ConstPtr hit;
            try {
                hit = JipHIT::create(std::string(hitText));
            } catch (const std::exception&) {
                hit.reset();
            }
            std::list<boost::asio::ip::address_v4> vips;
            std::istringstream words(vipText);
            for (std::string word; words >> word;) {
                boost::system::error_code ec;
                const auto vip = boost::asio::ip::make_address_v4(word, ec);
                if (ec) {
                    vips.clear();
                    break;
                }
                vips.push_back(vip);
            }
            if (!hit || vips.empty()) {
                JLOG_WARNING("unreadable buddy VIP in %s: '%s' for %s", mCfgFile, vipText, hitText);
                continue;
            }
            out.emplace_back(hit, vips);
        }
    });
    return out;
}

int QbxNetwork::openVIF() {
    if (mDetached) {
        JLOG_WARNING("Qubrix network is not up.");
        return -1;
    }
    const WPtr weak = mSelf;
    // A facade closed before this one still reports its end (5) later, when
    // this one may be opening: only the latest facade's states count.
    const std::uint64_t generation = ++mVifGeneration;
    const auto vifStateCB = JpcAsFunc2<VifStateType, VifStateType>::create(
        mThread, [weak, generation](VifStateType o, VifStateType n) {
            const Ptr net = weak.lock();
            if (net && net->mVifGeneration != generation) {
                JLOG_DEBUG("state of a closed virtual interface ignored (%d, %d)", static_cast<int>(o),
                           static_cast<int>(n));
                return;
            }
            notified_VifState(weak, o, n);
        });
    const int r = JprMain::launchVIF(mChannel, vifStateCB);
    // The session falls back without a word of its own: say why here.
    if (r < 0) {
        mConfig->getFrontends().post2notify(
            kEventCatAlert, "cannot open the virtual network interface (" + std::to_string(r) + ")" + vifFailureText());
    }
    mVifOpen = r >= 0;
    return r;
}

int QbxNetwork::closeVIF() {
    if (mDetached) {
        JLOG_WARNING("Qubrix network is not up.");
        return -1;
    }
    mVifOpen = false;
    JprMain::terminateVIF(false);
    return 0;
}

int QbxNetwork::detach() {
    JLOG_DEBUG("detaching from Qubrix Network (%d,%d,%d,%d)", mDetached ? 1 : 0, JfsDhtCmd::isStarted() ? 1 : 0,
               JprMain::isVifStarted() ? 1 : 0, JfsPIF::isStarted() ? 1 : 0);
    mDetached = true;
    mVifOpen = false;
    JprMain::terminateVIF(false);
    JprMain::terminateDhtAPI(false);
    JprMain::terminateJELVAN(false);
    return 0;
}

}  // namespace jelvan
