#pragma once
// The virtual interface's facade on its thread "VIF Facade": the one TAP
// device (JviTAP, the switch under it), and the thread-safe entry points of
// the subsystem. The packet interface posts inbound DATA sacks and buddy
// link changes, the VIP monitor posts restores, the driver its state; the
// session starts and stops the facade and watches its state:
//
//   1 opening -> 3 configured VIP on the system | 4 VIP through DHCP
//   3, 4 -> 3, 4 (each confirmation calls the callbacks again) -> 5 closed
//
// A failure after opening (a TAP read error, a VIP that cannot be put back)
// shuts the facade down from its own thread: the session sees state 5.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "JchChannel.h"
#include "JfsFacade.h"
#include "JioData.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JpcSimpleFSM.h"
#include "JviDriverSeams.h"
#include "JviTypes.h"

namespace jelvan {

class JviTAP;

class JfsVIF : public JfsFacade<JfsVIF, JpcSimpleFSM<VifStateType>> {
public:
    using Ptr = std::shared_ptr<JfsVIF>;
    using Channel = jich::JchChannel<std::uint8_t>;

    // On the work thread: the facade with its one TAP device opened; empty
    // when the configuration has none, more than one, or it cannot be opened.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel);
    // The same with the switch's surroundings given (a test watches the packet interface).
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                      const JviDriverSeams& seams);
    static const std::string& srefNameStr();
    static JpcSimpleFSM<VifStateType>::Table buildVifStateFlowTable();
    ~JfsVIF();

    // ---- posts, from any thread: 0 queued, -1 refused, -101 no facade ----
    static int post2setCurrState(VifStateType state);
    static int post2restoreVIPs();
    static int post2checkAndNotify(const JipMyHostID::ConstPtr& myHostID, const boost::asio::ip::address_v4& vip,
                                   std::uint8_t prefixLength);
    static int post4updateBuddyLinkStatus(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                          int status);
    // Queues an inbound DATA sack; the first one of a batch posts the job
    // that writes the whole batch, in order (-1: the queue is full).
    static int post2inbWrite(const std::shared_ptr<const JioData>& sack);
    // Queues the frames of one receive batch under one lock, moving them out
    // of frames; -1 when the queue refused some of them (dropped, logged).
    static int post2inbFrames(std::vector<JioInbFrame>& frames);
    // Closes the facade after a failure: logged, told to the state callbacks (5).
    static int post2closeOnFailure(const std::string& why);
    // Why the latest facade could not open or closed after a failure (the
    // helpers' own words where they refused), for the session to tell;
    // empty when it did neither. Kept after the facade has gone.
    static std::string lastFailure();

    // ---- on the VIF thread ----
    int restoreVIPs();
    int checkAndNotify(const JipMyHostID::ConstPtr& myHostID, const boost::asio::ip::address_v4& vip,
                       std::uint8_t prefixLength);
    int updateBuddyLinkStatus(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID, int status);

    const std::shared_ptr<JviTAP>& refTap() const { return mqTap; }

private:
    JfsVIF(const std::shared_ptr<JpsThread>& thread);
    static void noteFailure(const std::string& why);
    // Writes every inbound frame queued so far.
    void drainInbound();
    // Posts the job that drains the queue, which has just become non-empty.
    static int postDrain();
    // Whether hit is the HIT of the TAP device's own identity.
    bool isMine(const JipHIT::ConstPtr& hit) const;

    std::shared_ptr<JviTAP> mqTap;
    // The batch being written; trades its buffer with the queue's.
    std::vector<JioInbFrame> mInbBatch;
};

}  // namespace jelvan
