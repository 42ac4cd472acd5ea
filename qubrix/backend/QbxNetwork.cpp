#include "QbxNetwork.h"

#include <vector>

#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JpsUtils.h"
#include "JzfUtils.h"
#include "QbxHostOS.h"
#include "QbxTrust.h"
#include "XMLNode.h"

#include <boost/filesystem/path.hpp>

namespace jelvan {

const std::string& QbxNetwork::defaultDomainName() { return JzfUtils::srefDefaultDomainStr(); }

namespace {

// The pass phrase that protects the own identities' private keys in every
// domain: a daemon setting, never logged.
std::string domainPassphrase() { return JipMyHostID::getBuiltinPassphrase(); }

// A log-in that fails tells the front ends why, not only the log.
void reportInitError(QbxFrontends& frontends, const std::string& text) {
    JLOG_WARNING("Session init. error: %s", text);
    frontends.post2notify(kEventCatAlert, text);
}

// The key files that the configuration names (<mid mykey-file="...">),
// relative to the domain's directory unless absolute. A file that cannot be
// parsed names none: the reader refuses it later with its own message.
std::vector<std::string> namedKeyFiles(const std::string& cfgFile, const std::string& domainDir) {
    std::vector<std::string> files;
    std::string ignored;
    const XMLNode top = XMLNode::openFile(cfgFile, "jprcfg", ignored);
    if (top.isEmpty()) return files;
    const XMLNode vifList = top.getChildNode("vif-list");
    int pos = 0;
    for (int i = 0, n = vifList.nChildNode("vif"); i < n; ++i) {
        const XMLNode mid = vifList.getChildNode("vif", &pos).getChildNode("mid");
        if (const char* key = mid.getAttribute("mykey-file")) {
            const std::string name(key);
            files.push_back(!name.empty() && name[0] == '/' ? name : domainDir + "/" + name);
        }
    }
    return files;
}

// Empty when the domain's directory, its configuration file and the key
// files it names may be trusted; else the reason.
std::string untrustedDomainReason(const std::string& domainDir, const std::string& cfgFile) {
    const std::uint32_t me = qbxEffectiveUid();
    std::string why = qbxUntrustedReason("network domain dir", domainDir, qbxStatPath(domainDir), me);
    if (!why.empty()) return why;
    why = qbxUntrustedReason("Network configuration file", cfgFile, qbxStatPath(cfgFile), me);
    if (!why.empty()) return why;
    for (const std::string& keyFile : namedKeyFiles(cfgFile, domainDir)) {
        const QbxPathFacts facts = qbxStatPath(keyFile);
        if (!facts.exists) continue;  // the reader says so
        why = qbxUntrustedReason("key file", keyFile, facts, me);
        if (!why.empty()) return why;
    }
    return std::string();
}

}  // namespace

bool QbxNetwork::isPlainDomainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

int QbxNetwork::init_JprConfig(const std::string& domainsDir, const std::string& domainName,
                               QbxFrontends& frontends) {
    const bool builtIn = domainName == defaultDomainName();
    // The name comes from a front end and becomes a path: refuse anything
    // but a plain name before touching a file.
    if (!builtIn && !isPlainDomainName(domainName)) {
        reportInitError(frontends, "bad network domain name: '" + domainName + "'");
        return -1;
    }
    std::string domainDir;
    if (!builtIn) {
        domainDir = domainsDir + "/" + domainName;
        if (!JpsUtils::fsIsDir(JpsUtils::str2Path(domainDir))) {
            const std::string text = "cannot find network domain dir (path" + domainDir + ")";
            JLOG_WARNING("Config error: %s", text);
            reportInitError(frontends, text);
            return -1;
        }
    }
    const std::string cfgFile = domainDir + "/midcfg.xml";
    if (!builtIn) {
        const boost::filesystem::path cfgPath = JpsUtils::str2Path(cfgFile);
        // A domain that another user could have written is not read, and
        // nothing is made in it; the configuration in use stays.
        const QbxPathFacts dirFacts = qbxStatPath(domainDir);
        std::string why = qbxUntrustedReason("network domain dir", domainDir, dirFacts, qbxEffectiveUid());
        if (why.empty() && JpsUtils::fsExists(cfgPath) && !JpsUtils::fsIsDir(cfgPath)) {
            why = untrustedDomainReason(domainDir, cfgFile);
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
            if (JprConfig::initDefault(domainName, domainPassphrase(), 2) < 0) {
                reportInitError(frontends, "error setting up network configuration");
                return -1;
            }
            JprConfig::setJCertCheck(false);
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
        const std::string kacheDir = domainDir + "/jdbkache";
        if (!JpsUtils::fsIsMkdir(JpsUtils::str2Path(kacheDir))) {
            reportInitError(frontends, "Network cache directory" + kacheDir + " not found");
            return -1;
        }
        if (JprConfig::initialize(cfgFile, domainPassphrase()) < 0) {
            reportInitError(frontends, "error reading network configuration: " + cfgFile);
            return -1;
        }
        JprConfig::setJCertCheck(false);
        JprConfig::setJdbKachePath(kacheDir);
        JprConfig::persistEpoch(domainDir + "/midepoch");
        return 0;
    } catch (const std::exception& e) {
        // A broken file fails this log-in, never the daemon.
        reportInitError(frontends, "error reading network configuration: " + std::string(e.what()));
        if (JprConfig::isInitialized()) JprConfig::cleanup();
        return -1;
    }
}

QbxNetwork::Ptr QbxNetwork::create(const QbxConfig::Ptr& config, const DriverCB& driver) {
    if (init_JprConfig(config->getDomainPath(), config->getDomain(), config->getFrontends()) < 0) {
        JLOG_RETURN_ERROR("error initializing network configuration");
        return Ptr();
    }
    Ptr net(new QbxNetwork(config, driver));
    net->mSelf = net;
    if (net->launchJELVAN() < 0) {
        JLOG_RETURN_ERROR("error starting jelvan networking system");
        config->getFrontends().post2notify(kEventCatAlert, "error starting jelvan networking system");
        return Ptr();
    }
    JLOG_DEBUG("network object is created ok");
    return net;
}

QbxNetwork::QbxNetwork(const QbxConfig::Ptr& config, const DriverCB& driver) : mConfig(config), mDriver(driver) {}

QbxNetwork::~QbxNetwork() = default;

int QbxNetwork::launchJELVAN() {
    // The overlay's facades (host certificates, packet interface, join) are
    // not part of this build yet: the join ends here, as a failed one.
    JLOG_RETURN_ERROR("error starting up JCERT subsystem");
    return -1;
}

int QbxNetwork::openVIF() {
    if (mDetached) return -1;
    // The virtual interface's facade joins with the overlay.
    JLOG_RETURN_ERROR("error launching VIF subsystem");
    return -3;
}

int QbxNetwork::closeVIF() { return mDetached ? -1 : 0; }

int QbxNetwork::detach() {
    mDetached = true;
    return 0;
}

}  // namespace jelvan
