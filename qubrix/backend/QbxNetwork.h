#pragma once
// The session's handle on the overlay: loads the network domain's
// configuration at log-in, starts the overlay's facades and reports their
// progress to the session as driver codes. Lives on the session thread.
#include <memory>
#include <ostream>
#include <string>

#include "JprAsFunc.h"
#include "QbxConfig.h"
#include "QbxSessionTypes.h"

namespace jelvan {

class QbxNetwork {
public:
    using Ptr = std::shared_ptr<QbxNetwork>;
    using DriverCB = std::shared_ptr<JprAsFunc1<SessionDriverCode>>;

    // The network domain built into the daemon: no directory, no file.
    static const std::string& defaultDomainName();

    // Loads the domain's configuration and starts the overlay; empty on any failure.
    static Ptr create(const QbxConfig::Ptr& config, const DriverCB& driver);

    // 0, or -1 after "Session init. error: %s". The domain must be a plain
    // name (letters, digits, '.', '-', '_'; not "." or ".."): it becomes a
    // directory below domainsDir.
    // Why it fails is also told to frontends.
    static int init_JprConfig(const std::string& domainsDir, const std::string& domainName,
                              QbxFrontends& frontends);
    static bool isPlainDomainName(const std::string& name);

    QbxNetwork(const QbxNetwork&) = delete;
    QbxNetwork& operator=(const QbxNetwork&) = delete;
    virtual ~QbxNetwork();

    int openVIF();
    int closeVIF();
    int detach();

    virtual void toStream(std::ostream&) const {}

private:
    QbxNetwork(const QbxConfig::Ptr& config, const DriverCB& driver);
    // Starts the overlay's facades in order: 0, or negative.
    int launchJELVAN();

    QbxConfig::Ptr mConfig;
    DriverCB mDriver;
    bool mDetached = false;
    std::weak_ptr<QbxNetwork> mSelf;
};

}  // namespace jelvan
