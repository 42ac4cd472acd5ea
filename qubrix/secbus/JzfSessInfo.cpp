/*
 * Builds the session-info record from a port and three texts and saves it to a file. create hands
 * out a shared record, and save2File gives that record to save_toFile with the class's fixed file
 * mode. The fields are set by the constructor or by serialize, as there are no setters.
 */
#include "JzfSessInfo.h"

namespace jelvan {

JzfSessInfo::JzfSessInfo() = default;

JzfSessInfo::JzfSessInfo(std::uint16_t port, const std::string& userName, const std::string& domain,
                         const std::string& location)
    : mPort(port), mUserName(userName), mDomain(domain), mLocation(location) {}

JzfSessInfo::~JzfSessInfo() = default;

std::shared_ptr<JzfSessInfo> JzfSessInfo::create(std::uint16_t port, const std::string& userName,
                                                 const std::string& domain, const std::string& location) {
    return std::make_shared<JzfSessInfo>(port, userName, domain, location);
}

const std::uint8_t& JzfSessInfo::staticTypeID() {
    static const std::uint8_t id = 0xDF;
    return id;
}

const std::string& JzfSessInfo::srefClassName() {
    static const std::string name("JzfSessInfo Class");
    return name;
}

const std::uint8_t& JzfSessInfo::dynamicTypeID() const { return staticTypeID(); }

// Writes nothing, so printing a record shows none of its fields.
void JzfSessInfo::toStream(std::ostream&) const {}

int JzfSessInfo::save2File(const std::string& path, std::string* why) const {
    return save_toFile(*this, path, kFileMode, why);
}

}  // namespace jelvan
