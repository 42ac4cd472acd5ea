#pragma once
// Product-level helpers. A namespace rather than a class, so that the back
// end can add its own (the session's transition table) beside these.
#include <boost/asio/ip/address_v4.hpp>
#include <list>
#include <string>

namespace jelvan {
namespace QbxUtils {

// Dotted-decimal addresses in list order, joined by ", ".
std::string ipAddrs2Str(const std::list<boost::asio::ip::address_v4>& addresses);

}  // namespace QbxUtils
}  // namespace jelvan
