/*
 * Installs the store tasks on the router's own thread and picks the way out for their packets.
 * Installation from outside is handed to that thread and waited for. Sending tries the ways in a
 * fixed order, from local delivery to a single hop toward the closest member, and a way that fails
 * falls through to the next.
 */
#include "JdbStorePlug.h"

#include "JdbStoreTasks.h"
#include "JfsPIF.h"
#include "JioMeta.h"
#include "JprLog.h"
#include "JpiRouter.h"

namespace jelvan {

int JdbStorePlug::plugIntoPIF(int waitSec, std::uint32_t retryFirstMs) {
    if (!JfsPIF::sgetWorkThrdPtr()) return -101;
    // The call below waits for work done on this very thread, so made from here it would wait for
    // itself.
    if (JfsPIF::sgetWorkThrdPtr()->isCurrentThread()) {
        JLOG_ERROR("the store tasks are plugged in from outside \"PIF Facade\"");
        return -101;
    }
    const int r = JfsPIF::pipe2run<int>(
        [retryFirstMs](const JfsPIF::Ptr& pif) {
            if (!pif || !pif->refRouter()) return -2;
            plugInto(pif->refRouter(), retryFirstMs);
            return 0;
        },
        -2, waitSec);
    if (r != 0) JLOG_ERROR("unable to plug the store tasks into the packet interface (%d)", r);
    return r;
}

void JdbStorePlug::plugInto(const std::shared_ptr<JpiRouter>& router, std::uint32_t retryFirstMs) {
    JdbStoreTasks::install(router, retryFirstMs);
}

int JdbStorePlug::routeStorePacket(JpiRouter& router, const JipPacket::ConstPtr& packet) {
    if (!packet || !packet->refRcvrHITPtr() || !packet->refSndrHITPtr()) return -1;
    const JipHIT::ConstPtr& to = packet->refRcvrHITPtr();
    // A receiver that is one of this host's own identities is settled here; no link or relay is
    // tried after it.
    if (JipMyHostID::find(to)) return router.routeStatelessLocalOutbHipPkt(packet, JioAddr::Ptr()) >= 0 ? 0 : -1;
    // A host we have a link to (an answer to a requester, an acknowledgement
    // to the storing peer that pushed): straight over that link.
    if (router.refNodeMgr()->ref_NodePtr_Used4MGR(*to)) {
        const auto meta =
            JioMeta::create(packet->refSndrHITPtr(), to, packet, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
        // A link that refuses the packet is not the end: the overlay gets it next.
        if (meta && router.refNodeMgr()->routeOutbSack(meta) >= 0) return 0;
    }
    if (router.routeStatelessLocalOutbHipPkt(packet, JioAddr::Ptr()) >= 0) return 0;
    const auto relay = std::dynamic_pointer_cast<JdhRelayImpl>(router.refDHT());
    JipHIT::ConstPtr myHIT;
    // The lookup also fills myHIT, the local identity used as the source of the hop. The packet
    // inside keeps its own sender and receiver; only the META around it is addressed from myHIT to
    // the neighbour.
    const JdhPeerNode::Ptr& next = relay ? relay->ref_XClosest_NodePtr(*to, true, myHIT) : JdhPeerNode::srefNullPtr();
    if (!next || !next->refHITPtr() || !myHIT) {
        JLOG_NOTICE("no way toward %s: JDB packet of type %d dropped", to_string(*to),
                    static_cast<int>(packet->getPktType()));
        return -1;
    }
    const auto meta = JioMeta::create(myHIT, next->refHITPtr(), packet, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    if (!meta || router.refNodeMgr()->routeOutbSack(meta) < 0) {
        JLOG_NOTICE("JDB packet of type %d for %s not sent to %s", static_cast<int>(packet->getPktType()),
                    to_string(*to), to_string(*next->refHITPtr()));
        return -1;
    }
    return 0;
}

}  // namespace jelvan
