#pragma once
// The session's log-in record: domain, domain path, location, user name and
// password, with the session thread and the in-process application bus.
// Shared by the session, the network object and the user; used on the
// session thread only. The password is never logged. It also says who hears
// what they report: the front ends the daemon wired in (or nobody).
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JchChannel.h"
#include "JpsThread.h"
#include "QbxFrontends.h"

namespace jelvan {

class QbxConfig {
public:
    using Ptr = std::shared_ptr<QbxConfig>;
    using AppBus = jich::JchChannel<std::uint8_t>;

    static Ptr create(const std::shared_ptr<AppBus>& channel, const std::shared_ptr<JpsThread>& thread,
                      const QbxFrontends::Ptr& frontends = QbxFrontends::none());

    QbxConfig(const QbxConfig&) = delete;
    QbxConfig& operator=(const QbxConfig&) = delete;
    virtual ~QbxConfig();

    // Stores the strings; user and domain are kept in lower case, as the
    // "C" locale lower-cases them whatever the process's locale.
    void setInfo(const std::string& domainPath, const std::string& domain, const std::string& location,
                 const std::string& userName, const std::string& password);

    const std::string& getDomain() const { return mDomain; }
    const std::string& getDomainPath() const { return mDomainPath; }
    const std::string& getLocation() const { return mLocation; }
    const std::string& getUserName() const { return mUser; }
    const std::string& getPassword() const { return mPassword; }
    const std::shared_ptr<JpsThread>& getThread() const { return mThread; }
    const std::shared_ptr<AppBus>& getChannel() const { return mChannel; }
    QbxFrontends& getFrontends() const { return *mFrontends; }
    const QbxFrontends::Ptr& getFrontendsPtr() const { return mFrontends; }

    virtual void toStream(std::ostream&) const {}

    static void lowerCaseAsCLocale(std::string& text);

private:
    QbxConfig(const std::shared_ptr<AppBus>& channel, const std::shared_ptr<JpsThread>& thread,
              const QbxFrontends::Ptr& frontends);

    std::string mDomain;
    std::string mDomainPath;
    std::string mLocation;
    std::string mUser;
    std::string mPassword;
    std::shared_ptr<JpsThread> mThread;
    std::shared_ptr<AppBus> mChannel;
    QbxFrontends::Ptr mFrontends;
};

}  // namespace jelvan
