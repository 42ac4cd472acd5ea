#pragma once
#include <boost/asio/ip/address_v4.hpp>
#include <list>
#include <string>

namespace jelvan {

class QbxUtils {
public:
    // Dotted-decimal addresses in list order, joined by ", ".
    static std::string ipAddrs2Str(const std::list<boost::asio::ip::address_v4>& addresses);
};

}  // namespace jelvan
