#include "QbxConfig.h"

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
    lowerCaseAsCLocale(mUser);
    lowerCaseAsCLocale(mDomain);
}

void QbxConfig::lowerCaseAsCLocale(std::string& text) {
    // Only A..Z: the account name and the domain's directory must not
    // depend on the locale the daemon was started in (a Turkish 'I', or
    // Latin-1 bytes inside a UTF-8 name, would otherwise change).
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace jelvan
