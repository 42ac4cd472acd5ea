#pragma once
// LASTHOP_DSTADDR: the transport address to which the last hop sent the
// datagram, i.e. the receiver's address as seen from outside its NAT. Only
// IPv4 UDP addresses are carried. Value: one endpoint record and 12 zero bytes.
#include "JioEndpoint.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_LASTHOP_DSTADDR : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_LASTHOP_DSTADDR>;
    static constexpr std::uint16_t kValueBytes = 20;

    JtvVal_LASTHOP_DSTADDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_LASTHOP_DSTADDR(const boost::asio::ip::udp::endpoint& ep);

    static Ptr create(const boost::asio::ip::udp::endpoint& ep);
    // Never a value: a TCP source says nothing about a NAT's UDP mapping.
    static Ptr create(const boost::asio::ip::tcp::endpoint& ep);
    static Ptr create_by_JioEndpoint(const JioUdpEndpoint* ep);
    static Ptr create_by_JioEndpoint(const JioTcpEndpoint* ep);
    static Ptr createByJioAddr(const JioAddr::Ptr& addr);

    const std::string& getName() const override;
    JioAddr::Ptr getJioAddr() const;
};

}  // namespace jelvan
