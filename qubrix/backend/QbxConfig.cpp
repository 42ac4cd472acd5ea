#include "QbxConfig.h"

#include <cctype>

namespace jelvan {

QbxConfig::Ptr QbxConfig::create(const std::shared_ptr<AppBus>& channel, const std::shared_ptr<JpsThread>& thread,
                                  const QbxFrontends::Ptr& frontends) {
    return Ptr(new QbxConfig(channel, thread, frontends));
}

QbxConfig::QbxConfig(const std::shared_ptr<AppBus>& channel, const std::shared_ptr<JpsThread>& thread,
                     const QbxFrontends::Ptr& frontends)
    : mThread(thread), mChannel(channel), mFrontends(frontends ? frontends : QbxFrontends::none()) {}

QbxConfig::~QbxConfig() = default;

void QbxConfig::setInfo(const std::string& domainPath, const std::string& domain, const std::string& location,
                        const std::string& userName, const std::string& password) {
    mDomainPath = domainPath;
    mDomain = domain;
    mLocation = location;
    mUser = userName;
    mPassword = password;
    for (char& c : mUser) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : mDomain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace jelvan
