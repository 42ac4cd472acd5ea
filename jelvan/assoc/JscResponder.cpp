/*
 * Answers I1s and screens unsolicited I2s using only the packet, the caches and the arguments.
 * answerI1() hands out an R1 whose puzzle is tied to its asker. For the I2 that follows,
 * screenUnsolicitedI2() compares HITs and checkI2Puzzle() tests the solution. Both puzzle steps
 * derive the asker with JipR1Asker::of(), so the two packets must yield a matching asker for the
 * puzzle to be recognised.
 */
#include "JscResponder.h"

#include "JhcPuzzle.h"
#include "JprLog.h"
#include "JtvTypes.h"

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

JipPacket::Ptr JscResponder::answerI1(const JipR1CacheSet& caches, const JipPacket& i1, std::int64_t nowUs,
                                      const IsOwnHIT& isOwn, std::uint8_t k) {
    const JipHIT::ConstPtr& sender = i1.refSndrHITPtr();
    // The conditional yields a temporary pointer, which this reference keeps alive to the end of
    // the function. Caches without an owner give an empty one, and addressedTo() then refuses the
    // I1.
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
    const JipPacket::Ptr r1 = caches.getR1Pkt(sender, k, JipR1Asker::of(i1), nowUs);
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

JipDH::Ptr JscResponder::checkI2Puzzle(const JipR1CacheSet& caches, const JipPacket& i2, std::int64_t nowUs) {
    const JipHIT::ConstPtr& sender = i2.refSndrHITPtr();
    const auto solution = i2.getParam(JtvTypes::SOLUTION);
    const auto dhVal = i2.getParam(JtvTypes::DIFFIE_HELLMAN);
    if (!sender || !solution || !dhVal) return {};
    const JipR1Asker asker = JipR1Asker::of(i2);
    // Read before the validation, which leaves its result in the SOLUTION. A second look at the
    // same packet is then not fresh, so a bad puzzle is logged once.
    const bool fresh = !solution->checked();
    JipDH::Ptr dh = JhcPuzzle::validate_and_getDH(*solution, caches, *sender, dhVal->getGroupId(), asker, nowUs);
    if (!dh && fresh) {
        // The drop log's source is the HIT for an asker that came over the overlay, otherwise the
        // asker's own text.
        const std::string from = asker.isOverlay() ? "HIT " + to_string(*sender) : asker.text();
        JLOG_DROP(JLL_NOTICE, from,
                  "I2 from %s (HIT %s) dropped before its Diffie-Hellman: its puzzle (K %d) is not one we issued "
                  "there, or not solved",
                  asker.text(), to_string(*sender), static_cast<int>(solution->getK()));
    }
    return dh;
}

}  // namespace jelvan
