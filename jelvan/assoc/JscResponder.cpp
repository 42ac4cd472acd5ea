#include "JscResponder.h"

#include "JprLog.h"

namespace jelvan {

namespace {

bool isOwnHIT(const JipHIT::ConstPtr& hit, const JscResponder::IsOwnHIT& isOwn) {
    if (!hit) return false;
    return isOwn ? isOwn(*hit) : static_cast<bool>(JipMyHostID::find(hit));
}

bool addressedTo(const JipPacket& p, const JipHIT::ConstPtr& me) {
    const JipHIT::ConstPtr& rcvr = p.refRcvrHITPtr();
    return me && rcvr && *rcvr == *me;
}

}  // namespace

JipPacket::Ptr JscResponder::answerI1(const JipR1CacheSet& caches, const JipPacket& i1, const IsOwnHIT& isOwn,
                                      std::uint8_t k) {
    const JipHIT::ConstPtr& sender = i1.refSndrHITPtr();
    const JipHIT::ConstPtr& me = caches.owner() ? caches.owner()->refHITPtr() : JipHIT::ConstPtr();
    if (!sender || !addressedTo(i1, me)) {
        JLOG_DROP(JLL_DEBUG, sender ? to_string(*sender) : std::string(), "drop I1 not addressed to %s",
                  me ? to_string(*me) : std::string("(none)"));
        return {};
    }
    if (isOwnHIT(sender, isOwn)) {
        JLOG_DROP(JLL_NOTICE, to_string(*sender), "drop I1 whose sender HIT %s is one of our own", to_string(*sender));
        return {};
    }
    const JipPacket::Ptr r1 = caches.getR1Pkt(sender, k);
    if (!r1) {
        JLOG_DROP(JLL_DEBUG, to_string(*sender), "no R1 for the I1 of %s", to_string(*sender));
        return {};
    }
    r1->setOutbRcvrHIT(sender);
    return r1;
}

bool JscResponder::screenUnsolicitedI2(const JipPacket& i2, const JipMyHostID& me, const IsOwnHIT& isOwn) {
    const JipHIT::ConstPtr& sender = i2.refSndrHITPtr();
    if (!sender || !addressedTo(i2, me.refHITPtr())) {
        JLOG_DROP(JLL_DEBUG, sender ? to_string(*sender) : std::string(), "drop I2 not addressed to %s",
                  to_string(*me.refHITPtr()));
        return false;
    }
    if (isOwnHIT(sender, isOwn)) {
        JLOG_DROP(JLL_NOTICE, to_string(*sender), "drop unsolicited I2 whose sender HIT %s is one of our own",
                  to_string(*sender));
        return false;
    }
    return true;
}

}  // namespace jelvan
