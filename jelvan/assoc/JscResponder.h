#pragma once
// What the router asks of the association before any link exists: the
// stateless answer to an I1 (a copy of the own identity's pre-signed R1,
// RFC 5201 section 4.1.1, its puzzle bound to whom it answers), and the
// screening of an unsolicited I2 before a node and link are made for it:
// its header, then its puzzle. Neither keeps any state, so a flood of I1s
// or I2s from made-up HITs or forged addresses leaves nothing behind.
#include <functional>

#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JipR1Cache.h"

namespace jelvan {

class JscResponder {
public:
    // Whether a HIT is one of this host's own identities; the default (an
    // empty function) asks the process-wide index of own identities.
    using IsOwnHIT = std::function<bool(const JipHIT&)>;

    // The R1 for the I1's sender from the identity the caches belong to,
    // with a puzzle of difficulty k (0: the identity's usual one) bound to
    // where the I1 came from (JipR1Asker) at nowUs (monotonic); empty
    // (logged) when the I1 is not addressed to that identity, comes from an
    // own HIT, or no R1 can be made.
    static JipPacket::Ptr answerI1(const JipR1CacheSet& caches, const JipPacket& i1, std::int64_t nowUs,
                                   const IsOwnHIT& isOwn = IsOwnHIT(), std::uint8_t k = 0);
    // The own key pair behind the puzzle an I2 answers, when the caches
    // issued that puzzle to where the I2 came from, for its two HITs and at
    // the K its SOLUTION names, with a secret still good at nowUs, and the
    // solution is right: a keyed hash and a hash. Empty otherwise, with a
    // logged drop (bounded); also without a SOLUTION or a DH group to look
    // in. The result is kept in the SOLUTION, so the association's own look
    // at the same packet costs nothing more.
    static JipDH::Ptr checkI2Puzzle(const JipR1CacheSet& caches, const JipPacket& i2, std::int64_t nowUs);
    // Whether an I2 that no link expects may make a node and link for its
    // sender: not when the sender is one of this host's own HITs, nor when it
    // is not addressed to me (each logged).
    static bool screenUnsolicitedI2(const JipPacket& i2, const JipMyHostID& me, const IsOwnHIT& isOwn = IsOwnHIT());
};

}  // namespace jelvan
