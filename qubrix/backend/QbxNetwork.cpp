#include "QbxNetwork.h"

#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JpsUtils.h"
#include "JzfUtils.h"

#include <boost/filesystem/path.hpp>

namespace jelvan {

const std::string& QbxNetwork::defaultDomainName() { return JzfUtils::srefDefaultDomainStr(); }

namespace {

// The pass phrase that protects the own identities' private keys in every
// domain: a daemon setting, never logged.
std::string domainPassphrase() { return JipMyHostID::getBuiltinPassphrase(); }

void reportInitError(const std::string& text) { JLOG_WARNING("Session init. error: %s", text); }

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

int QbxNetwork::init_JprConfig(const std::string& domainsDir, const std::string& domainName) {
    const bool builtIn = domainName == defaultDomainName();
    // The name comes from a front end and becomes a path: refuse anything
    // but a plain name before touching a file.
    if (!builtIn && !isPlainDomainName(domainName)) {
        reportInitError("bad network domain name: '" + domainName + "'");
        return -1;
    }
    std::string domainDir;
    if (!builtIn) {
        domainDir = domainsDir + "/" + domainName;
        if (!JpsUtils::fsIsDir(JpsUtils::str2Path(domainDir))) {
            const std::string text = "cannot find network domain dir (path" + domainDir + ")";
            JLOG_WARNING("Config error: %s", text);
            reportInitError(text);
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
                reportInitError("error setting up network configuration");
                return -1;
            }
            JprConfig::setJCertCheck(false);
            return 0;
        }
        const std::string cfgFile = domainDir + "/midcfg.xml";
        const boost::filesystem::path cfgPath = JpsUtils::str2Path(cfgFile);
        if (!JpsUtils::fsExists(cfgPath)) {
            reportInitError("Network configuration file" + cfgFile + "not found");
            return -1;
        }
        if (JpsUtils::fsIsDir(cfgPath)) {
            reportInitError("Network configuration file" + cfgFile + "is a directory");
            return -1;
        }
        const std::string kacheDir = domainDir + "/jdbkache";
        if (!JpsUtils::fsIsMkdir(JpsUtils::str2Path(kacheDir))) {
            reportInitError("Network cache directory" + kacheDir + " not found");
            return -1;
        }
        if (JprConfig::initialize(cfgFile, domainPassphrase()) < 0) {
            reportInitError("error reading network configuration: " + cfgFile);
            return -1;
        }
        JprConfig::setJCertCheck(false);
        JprConfig::setJdbKachePath(kacheDir);
        JprConfig::persistEpoch(domainDir + "/midepoch");
        return 0;
    } catch (const std::exception& e) {
        // A broken file fails this log-in, never the daemon.
        reportInitError("error reading network configuration: " + std::string(e.what()));
        if (JprConfig::isInitialized()) JprConfig::cleanup();
        return -1;
    }
}

QbxNetwork::Ptr QbxNetwork::create(const QbxConfig::Ptr& config, const DriverCB& driver) {
    if (init_JprConfig(config->getDomainPath(), config->getDomain()) < 0) {
        JLOG_RETURN_ERROR("error initializing network configuration");
        return Ptr();
    }
    Ptr net(new QbxNetwork(config, driver));
    net->mSelf = net;
    if (net->launchJELVAN() < 0) {
        JLOG_RETURN_ERROR("error starting jelvan networking system");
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
