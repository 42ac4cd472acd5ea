/*
 * Lists IPv4 addresses in dotted form, in the order given.
 */
#include "QbxUtils.h"

namespace jelvan {

std::string QbxUtils::ipAddrs2Str(const std::list<boost::asio::ip::address_v4>& addresses) {
    std::string out;
    for (const boost::asio::ip::address_v4& a : addresses) {
        // An address's text is never empty, so an empty out marks the first one.
        if (!out.empty()) out += ", ";
        out += a.to_string();
    }
    return out;
}

}  // namespace jelvan
