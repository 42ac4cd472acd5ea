#pragma once
// The association's own events, beside those of hip (JevAppOPEN, JevAppCLOSE,
// JevRecvSack, JevRecvHipPkt<N>):
//   JEvTimeout          the link's association timer expired (or an update
//                       request gave up: the forced timeout 0xfacefeed/0xface)
//   JevRecvSackedHipPkt a HIP packet taken out of a META sack that this link
//                       decrypted with its own keys (UPDATE is believed only so)
//   JevPuzzleSolved     a puzzle job that ran off the association's thread is back
#include <boost/intrusive_ptr.hpp>
#include <boost/statechart/event.hpp>
#include <cstdint>
#include <memory>

#include "JipPacket.h"

namespace jelvan {

class JscPuzzleJob;

class JEvTimeout : public boost::statechart::event<JEvTimeout> {
public:
    using IPtr = boost::intrusive_ptr<const JEvTimeout>;

    JEvTimeout(std::uint32_t timeoutMs, std::uint32_t retryCount, std::uint32_t eventId)
        : mTimeoutMS(timeoutMs), mRetryCount(retryCount), mEventID(eventId) {}
    static IPtr create(std::uint32_t timeoutMs, std::uint32_t retryCount, std::uint32_t eventId) {
        return IPtr(new JEvTimeout(timeoutMs, retryCount, eventId));
    }
    // The update manager's "this association failed" event.
    bool isForced() const;

    const std::uint32_t mTimeoutMS;
    const std::uint32_t mRetryCount;
    const std::uint32_t mEventID;
};

class JevRecvSackedHipPkt : public boost::statechart::event<JevRecvSackedHipPkt> {
public:
    using IPtr = boost::intrusive_ptr<const JevRecvSackedHipPkt>;

    explicit JevRecvSackedHipPkt(const JipPacket::ConstPtr& packet) : mqPacket(packet) {}
    static IPtr create(const JipPacket::ConstPtr& packet) { return IPtr(new JevRecvSackedHipPkt(packet)); }
    const JipPacket::ConstPtr& refPacket() const { return mqPacket; }

private:
    JipPacket::ConstPtr mqPacket;
};

class JevPuzzleSolved : public boost::statechart::event<JevPuzzleSolved> {
public:
    using IPtr = boost::intrusive_ptr<const JevPuzzleSolved>;

    explicit JevPuzzleSolved(const std::shared_ptr<JscPuzzleJob>& job) : mqJob(job) {}
    static IPtr create(const std::shared_ptr<JscPuzzleJob>& job) { return IPtr(new JevPuzzleSolved(job)); }
    const std::shared_ptr<JscPuzzleJob>& refJob() const { return mqJob; }

private:
    std::shared_ptr<JscPuzzleJob> mqJob;
};

}  // namespace jelvan
