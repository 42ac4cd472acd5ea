#include "JscEventFactory.h"

#include <array>

#include "JevRecvHipPkt.h"
#include "JprLog.h"

namespace jelvan {

namespace {

using Maker = JscEventFactory::EventPtr (*)(const JipPacket::ConstPtr&);

template <int N>
JscEventFactory::EventPtr make(const JipPacket::ConstPtr& packet) {
    return JevRecvHipPkt<N>::create(packet);
}

// Indexed by the type itself, 0..74.
constexpr std::size_t kTableSize = 75;

std::array<Maker, kTableSize> buildTable() {
    std::array<Maker, kTableSize> t{};
    t[1] = &make<1>;    // I1
    t[2] = &make<2>;    // R1
    t[3] = &make<3>;    // I2
    t[4] = &make<4>;    // R2
    t[16] = &make<16>;  // UPDATE
    t[18] = &make<18>;  // CLOSE
    t[19] = &make<19>;  // CLOSE_ACK
    t[66] = &make<66>;  // META
    t[67] = &make<67>;  // JCMP query and response
    t[68] = &make<68>;  // JCMP error
    t[70] = &make<70>;  // JDB_SAVE
    t[71] = &make<71>;  // JDB_LOAD
    t[72] = &make<72>;  // routed like the association's packets
    t[73] = &make<73>;  // JDB_EVENT
    t[74] = &make<74>;  // JDB_WRITETHRU
    return t;
}

}  // namespace

JscEventFactory::EventPtr JscEventFactory::createRecvEvent(const JipPacket::ConstPtr& packet) {
    static const std::array<Maker, kTableSize> table = buildTable();
    if (!packet) return {};
    const unsigned type = packet->getPktType();
    if (type >= kTableSize || table[type] == nullptr) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "unknown Packet Type: %d.\n", type);
        return {};
    }
    return table[type](packet);
}

}  // namespace jelvan
