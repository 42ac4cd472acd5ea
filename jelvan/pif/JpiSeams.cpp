#include "JpiSeams.h"

#include "JprLog.h"
#include "detail/JpiText.h"

namespace jelvan {

// Even an abstract interface needs a destructor body, because the destructor of each derived class
// calls it.
JpiRelayIf::~JpiRelayIf() = default;
JpiJcmpIf::~JpiJcmpIf() = default;

int JpiNoRelay::routeLocalOutbHIPP(const JipPacket::ConstPtr& packet) {
    JLOG_DEBUG("no relay through the overlay: packet %s dropped", pktText(packet));
    return -1;
}

int JpiNoRelay::relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT) {
    // An empty sack is tolerated: the log helper then gets an empty HIT pointer instead of the
    // sack being dereferenced.
    JLOG_DEBUG("no relay through DC proxy %s: sack to %s dropped", hitText(proxyHIT),
               hitText(sack ? sack->refRcvrHITPtr() : JipHIT::ConstPtr()));
    return -1;
}

int JpiNoRelay::routeInb2OutbMeta(const JioMeta::ConstPtr& meta) {
    JLOG_DEBUG("no relay through the overlay: META in transit %s dropped",
               pktText(meta ? meta->refHipPktPtr() : JipPacket::ConstPtr()));
    return -1;
}

int JpiNoRelay::checkRelayed(const JipPacket::ConstPtr& packet) {
    JLOG_DEBUG("no relay through the overlay: RELAYED of %s dropped", pktText(packet));
    return 1;
}

JipPacket::Ptr JpiNoRelay::wrapR1ForReplyRoute(const JipPacket::Ptr& r1, const JipPacket&) {
    JLOG_DEBUG("no relay along a reply route: R1 %s dropped", pktText(r1));
    // The empty pointer tells the caller to drop the R1; r1 itself is left unchanged.
    return {};
}

int JpiNoJcmp::handleInbJcmpQuery(const JipPacket::ConstPtr& packet) {
    JLOG_DEBUG("no JCMP dispatcher: query %s dropped", pktText(packet));
    return -1;
}

int JpiNoJcmp::handleInbJcmpError(const JipPacket::ConstPtr& packet) {
    JLOG_DEBUG("no JCMP dispatcher: error %s dropped", pktText(packet));
    return -1;
}

// False means the packet did not go out along the route; neither argument is read, so both may be
// empty.
bool JpiNoJcmp::sendPerReplyRoute(const HITQListPtr&, const JipPacket::ConstPtr&) { return false; }

}  // namespace jelvan
