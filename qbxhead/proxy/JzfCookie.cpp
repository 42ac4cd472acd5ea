/*
 * Wraps the session cookie as a typed record and saves it through the base class's file writer,
 * with owner-only access.
 */
#include "JzfCookie.h"

#include "JzfUtils.h"

namespace jelvan {

JzfCookie::JzfCookie() = default;
JzfCookie::JzfCookie(const std::string& cookie) : mCookie(cookie) {}
JzfCookie::~JzfCookie() = default;

std::shared_ptr<JzfCookie> JzfCookie::create(const std::string& cookie) { return std::make_shared<JzfCookie>(cookie); }

// The id is a function-local static because callers get a reference, which has to outlive the
// call.
const std::uint8_t& JzfCookie::staticTypeID() {
    static const std::uint8_t id = 0xDE;
    return id;
}

const std::string& JzfCookie::srefClassName() {
    static const std::string name("JzfCookie Class");
    return name;
}

const std::uint8_t& JzfCookie::dynamicTypeID() const { return staticTypeID(); }

void JzfCookie::toStream(std::ostream&) const {}

int JzfCookie::save2File(const std::string& path, std::string* why) const {
    const int r = save_toFile(*this, path, kFileMode, why);
    // Sets the mode again once the save has succeeded; the result returned stays that of the save.
    if (r >= 0) JzfUtils::chmod(path, static_cast<unsigned short>(kFileMode));
    return r;
}

}  // namespace jelvan
