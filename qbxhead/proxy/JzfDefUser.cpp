/*
 * Makes, saves and compares the default login record. A clear password enters only through create,
 * which turns it into the stored form before an object exists; from there save2File writes the
 * record out. Callers must check create's pointer before they save.
 */
#include "JzfDefUser.h"

#include "JprCrypto.h"
#include "JzfUtils.h"

namespace jelvan {

JzfDefUser::JzfDefUser() = default;

// Takes storedPassword as it is, without encrypting: a clear password passed here would be written
// to disk in clear, so start from create when holding one.
JzfDefUser::JzfDefUser(const std::string& domainListPath, const std::string& domain, const std::string& location,
                       const std::string& user, const std::string& storedPassword)
    : mDomainListPath(domainListPath), mDomain(domain), mLocation(location), mUser(user), mPassword(storedPassword) {}

JzfDefUser::~JzfDefUser() = default;

std::shared_ptr<JzfDefUser> JzfDefUser::create(const std::string& domainListPath, const std::string& domain,
                                               const std::string& location, const std::string& user,
                                               const std::string& password) {
    const std::string stored = JprCrypto::encryptB64(password);
    // An empty stored form would read back as "no password".
    if (stored.empty()) {
        JLOG_WARNING("cannot store the password of user '%s'", user);
        // The null pointer tells the caller that there is no record to save.
        return std::shared_ptr<JzfDefUser>();
    }
    return std::make_shared<JzfDefUser>(domainListPath, domain, location, user, stored);
}

const std::uint8_t& JzfDefUser::staticTypeID() {
    static const std::uint8_t id = 0xDD;
    return id;
}

const std::string& JzfDefUser::srefClassName() {
    static const std::string name("JzfDefUser Class");
    return name;
}

const std::uint8_t& JzfDefUser::dynamicTypeID() const { return staticTypeID(); }

void JzfDefUser::toStream(std::ostream&) const {}

int JzfDefUser::save2File(const std::string& path) const {
    const int r = save_toFile(*this, path, kFileMode);
    // After a failed save the mode of whatever lies at path is left alone.
    if (r < 0) return r;
    JzfUtils::chmod(path, static_cast<unsigned short>(kFileMode));
    return r;
}

// The domain list path is not compared either. The order here is user, location, domain, the
// reverse of create's, and swapped strings would compile but not match.
bool JzfDefUser::isMatched(const std::string& user, const std::string& location, const std::string& domain) const {
    return mUser == user && mLocation == location && mDomain == domain;
}

}  // namespace jelvan
