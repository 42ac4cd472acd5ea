/*
 * Implements the address class template once for UDP and TCP. The create functions build shared
 * objects around a socket-library endpoint, and the remaining methods read that endpoint to
 * compare, serialize or print it. The template bodies live here and not in the header, so other
 * sources depend on the two instantiations at the end.
 */
#include "JioEndpoint.h"

#include <ostream>

#include "JprLog.h"

namespace jelvan {

template <class P>
std::shared_ptr<JioEndpoint<P>> JioEndpoint<P>::create(const AsioEndpointPtr& endpoint) {
    if (!endpoint) return {};
    return std::make_shared<JioEndpoint<P>>(endpoint);
}

template <class P>
std::shared_ptr<JioEndpoint<P>> JioEndpoint<P>::create(std::uint16_t port,
                                                       const boost::asio::ip::address_v4& address) {
    return std::make_shared<JioEndpoint<P>>(std::make_shared<AsioEndpoint>(address, port));
}

template <class P>
JioEndpoint<P>::JioEndpoint(const AsioEndpointPtr& endpoint) : mqAsioEndpt(endpoint) {
    // The methods below dereference this pointer without a test of their own, so it has to be set
    // from here on.
    JPR_FA(mqAsioEndpt!=0, "internal error");
}

template <class P>
JioEndpoint<P>::~JioEndpoint() = default;

template <class P>
bool JioEndpoint<P>::operator<(const JioAddr& other) const {
    // Different transports are ordered by type id alone: TCP 0x20106 is less than UDP 0x20211,
    // whatever the addresses. The cast below is reached only when the ids are equal.
    if (type() != other.type()) return type() < other.type();
    const auto* o = dynamic_cast<const JioEndpoint<P>*>(&other);
    if (o == nullptr) return false;
    // The socket library orders by address (IPv4 as a host-order number), then port.
    return *mqAsioEndpt < *o->mqAsioEndpt;
}

template <class P>
int JioEndpoint<P>::toTlvEndpoint(tlv_endpoint& out) const {
    // The endpoint's static type selects the UDP or TCP overload, and with it the transport byte.
    return asio2tlvEndpoint(*mqAsioEndpt, out);
}

template <class P>
void JioEndpoint<P>::toStream(std::ostream& os) const {
    const std::ios_base::fmtflags saved = os.flags();
    const auto addr = mqAsioEndpt->address();
    os << std::dec << (addr.is_v4() ? "ipv4:" : "ipv6:") << (type() == kJioTypeUdp ? "udp:" : "tcp:")
       << addr.to_string() << ":" << mqAsioEndpt->port() << "...";
    os.flags(saved);
}

// A further protocol needs its own line here, plus a sTypeId specialization and an extern
// declaration in the header.
template class JioEndpoint<boost::asio::ip::udp>;
template class JioEndpoint<boost::asio::ip::tcp>;

}  // namespace jelvan
