/*
 * Declares one template that adapts a socket-library endpoint to the JioAddr interface, with the
 * protocol as its parameter. The protocol fixes the type id at compile time, and that id drives
 * ordering and the printed transport name. Address and port are read from the held endpoint on
 * each call, not cached.
 */
#pragma once
// The two concrete transport addresses, JioEndpoint<udp> and JioEndpoint<tcp>,
// over a socket-library endpoint.
#include <boost/asio/ip/address_v4.hpp>

#include "JioAddr.h"

namespace jelvan {

template <class P>
class JioEndpoint : public JioAddr {
public:
    using Protocol = P;
    using AsioEndpoint = typename P::endpoint;
    using AsioEndpointPtr = std::shared_ptr<AsioEndpoint>;

    // Gives an empty pointer for an empty endpoint, so the constructor's check is not reached this
    // way.
    static std::shared_ptr<JioEndpoint> create(const AsioEndpointPtr& endpoint);
    static std::shared_ptr<JioEndpoint> create(std::uint16_t port, const boost::asio::ip::address_v4& address);

    // An empty endpoint pointer is a broken invariant ("internal error").
    explicit JioEndpoint(const AsioEndpointPtr& endpoint);
    ~JioEndpoint() override;

    // Has no general definition: each protocol supplies its own specialization below.
    static constexpr std::uint32_t sTypeId();

    std::uint32_t type() const override { return sTypeId(); }
    boost::asio::ip::address getAddress() const override { return mqAsioEndpt->address(); }
    std::uint16_t getPort() const override { return mqAsioEndpt->port(); }
    bool operator<(const JioAddr& other) const override;
    int toTlvEndpoint(tlv_endpoint& out) const override;
    void toStream(std::ostream& os) const override;

    const AsioEndpointPtr& refAsioEndpoint() const { return mqAsioEndpt; }

private:
    // Shared with whoever passed it in, not copied. The endpoint must not change afterwards, since
    // ordered containers keep their place for an address by its value.
    AsioEndpointPtr mqAsioEndpt;
};

template <>
constexpr std::uint32_t JioEndpoint<boost::asio::ip::udp>::sTypeId() { return kJioTypeUdp; }
template <>
constexpr std::uint32_t JioEndpoint<boost::asio::ip::tcp>::sTypeId() { return kJioTypeTcp; }

using JioUdpEndpoint = JioEndpoint<boost::asio::ip::udp>;
using JioTcpEndpoint = JioEndpoint<boost::asio::ip::tcp>;

// Keeps including sources from instantiating the class themselves; they link to the copies made in
// the .cpp file.
extern template class JioEndpoint<boost::asio::ip::udp>;
extern template class JioEndpoint<boost::asio::ip::tcp>;

}  // namespace jelvan
