/*
 * Moves Ethernet frames between a TAP descriptor and the switch in JviDriver. do_open has to run
 * first: it creates mqStrm, tells the driver the interface index and settles whether frames carry
 * a virtio-net header and pass through the coalescer. From then on do_read and the two batch
 * readers keep each other going, while do_write_at serves the other direction. A null mqStrm is
 * the shared sign of a closed device: the readers and writers test it, so closing in the middle of
 * a batch ends the loop at the next read.
 */
#include "JviTAP.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "JfsPIF.h"
#include "JprLog.h"
#include "JviAddrQuery.h"
#include "JviConfigText.h"
#include "JviConstants.h"
#include "JviDhcpClient.h"
#include "JviTso.h"
#include "JioBufPool.h"
#include "JviTapImpl_unix.h"
#include "detail/JviText.h"

namespace jelvan {

namespace {

// The system's DHCP client starts only once the new interface has settled.
constexpr unsigned kDhcpStartDelayMs = 300;
// Room beyond the MTU in every read buffer: the Ethernet header and what a
// peer's stack may add; a frame is never cut.
constexpr std::size_t kReadSlackBytes = 308;
// Frames read after one readiness before the thread's other jobs get a turn:
// one wake-up carries a burst, and inbound frames and timers still run.
constexpr std::size_t kTapReadBatch = 64;

// The driver holds its DHCP client only through this interface.
class DhcpClientHolder : public JviDhcpClientIf {
public:
    explicit DhcpClientHolder(JviDhcpClient::Ptr client) : mClient(std::move(client)) {}

private:
    // Shared ownership keeps the client running for as long as the driver keeps the holder.
    JviDhcpClient::Ptr mClient;
};

std::string macText(const std::vector<std::uint8_t>& mac) { return JviConfigText::macBin2Str(mac); }

}  // namespace

// A device that fails to open is still put into out and counted, so the result is the number of
// configured identities, not of working interfaces.
int JviTAP::load(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                 const JviTapOwner& owner, std::vector<Ptr>& out, const JviDriverSeams& seams) {
    JPR_FA(thread != 0, "null worker thread.\n");
    int count = 0;
    for (const JprConfig::mid_info& mid : JprConfig::getMidInfos()) {
        const std::string hit = jviHitText(mid.qMyHI ? mid.qMyHI->refHITPtr() : JipHIT::ConstPtr());
        Ptr tap = std::make_shared<JviTAP>(thread, channel, mid, owner, seams);
        JPR_FA(tap != 0, "unable to create TAP object %s (HIT=%s).", mid.vifConfig.getName(), hit);
        if (tap->do_open() < 0) {
            JLOG_WARNING("error opening TAP device '%s' (%s)", tap->mCfg.getName(), hit);
        } else {
            JLOG_INFO("TAP device '%s' is opened. (%s)", tap->mCfg.getName(), hit);
        }
        out.push_back(tap);
        ++count;
    }
    return count;
}

JviTAP::JviTAP(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
               const JprConfig::mid_info& mid, const JviTapOwner& owner, const JviDriverSeams& seams)
    : JviDriver(thread, channel, mid.buddyHITs, mid.qMyHI, seams), mCfg(mid.vifConfig), mOwner(owner) {
    // The monitor's callback runs on its own thread: it only posts.
    const std::function<void()> restore = owner.postRestore;
    // The callback captures a copy of the owner's function and not this, so a call that comes late
    // from the monitor's thread touches no member of the device.
    mqMonitor = JviMonitor::create([restore] {
        if (restore) restore();
    });
    if (!mqMonitor) JLOG_RETURN_ERROR("out of memory");
    // start_BuddyMgr insists on a non-empty list of own VIPs. A configured address enters it here,
    // a leased one in gotMyDhcpVIP.
    if (!mCfg.getVIP().is_unspecified()) JprConfig::appendMyVIPs(mCfg.getVIP());
}

JviTAP::~JviTAP() {
    mqStrm.reset();
    mqMonitor.reset();
}

int JviTAP::do_open() {
    // Cleared first, so that a later successful open does not show the reason of an earlier
    // failure.
    mOpenFailure.clear();
    mqStrm = JviTapStrmFd::create(refThread()->getIoService(), mCfg, refSeams().tapOffloads, &mOpenFailure);
    if (!mqStrm) {
        JLOG_ERROR("unable to open Virtual Ethernet Interface : %s; check if the driver for Virtual Ethernet "
                   "Interface is installed properly.\n",
                   mCfg.getName());
        return -1;
    }
    // The own VIP counts only on this interface, known by its index.
    const std::uint32_t index = JviAddrQuery::tapIndex(mqStrm->nativeHandle());
    // Not fatal: frames still flow, but recheck_VIP takes index 0 as "not ours", so the VIP is
    // never confirmed.
    if (index == 0) JLOG_WARNING("the index of TAP interface %s is unknown: no VIP will count as on it", mCfg.getName());
    setTapInterface(index, mCfg.getName());
    // Covers writes that were queued and fail later, when no caller is left to take a return
    // value. The handler captures nothing, so it does not depend on the device's lifetime.
    mqStrm->setWriteErrorHandler([](const boost::system::error_code& ec) { write_failed(ec); });
    mVnetHdr = mqStrm->vnetHdr();
    // A reopened device may come without offloads, so the coalescer of the previous one must not
    // stay in use.
    mqCoalescer.reset();
    if (mVnetHdr && mqStrm->tso()) {
        // The coalescer lives and dies with this device: its writes go straight to the stream.
        mqCoalescer = std::make_unique<JviTcpCoalescer>(
            [this](const std::uint8_t* hdr, const FramePtr& buf, std::size_t off, std::size_t len) {
                write_vnet(hdr, buf, off, len);
            });
    }
    JLOG_INFO("TAP device '%s': %s", mCfg.getName(),
              mqCoalescer ? "TCP super-frames and partial checksums offloaded"
                          : (mVnetHdr ? "virtio-net header without offloads" : "frames one by one"));
    JLOG_DEBUG("TAP device used: %s (addr:0x%08x).", mCfg.getName(), mCfg.getVIP().to_uint());
    if (!mCfg.getVIP().is_unspecified()) {
        // Posted, not called: the check runs as a job of its own on the driver's thread.
        post_toCheckAndNotify();
    } else {
        // This blocks the calling thread, so other jobs on it wait too.
        std::this_thread::sleep_for(std::chrono::milliseconds(kDhcpStartDelayMs));
        if (!start_DHCP_client(mCfg.getName())) return -1;
    }
    return do_read();
}

// Only waits for readiness and reads no bytes itself. The batch readers call it again once the
// device is drained, so one wait is pending at a time.
int JviTAP::do_read() {
    if (!mqStrm) {
        JLOG_RETURN_ERROR("TAP object is not opened");
        return -1;
    }
    const WPtr weak = weakSelf();
    mqStrm->waitReadable([weak](const boost::system::error_code& ec) { sdone_readable(weak, ec); });
    return 0;
}

void JviTAP::sdone_readable(const WPtr& weak, const boost::system::error_code& ec) {
    const Ptr self = weak.lock();
    if (self) self->done_readable(ec);
}

int JviTAP::done_readable(const boost::system::error_code& ec) {
    // The wait was cancelled on purpose, as by close. Passing it on to read_failed would report a
    // failure to the owner for a wanted shutdown.
    if (ec == boost::asio::error::operation_aborted) return -1;
    if (ec) return read_failed(ec);
    return read_batch();
}

int JviTAP::read_batch() {
    // The batch's sacks that are sealed here go to the sender in one hand-off.
    const JfsPIF::SackBurst burst;
    // The burst above is already in scope, so it also covers the batch read with headers.
    if (mVnetHdr) return read_batch_vnet();
    const std::size_t room = mCfg.getMTU() + kReadSlackBytes;
    for (std::size_t n = 0; n < kTapReadBatch; ++n) {
        // A frame's handling may have closed the device.
        if (!mqStrm) return -1;
        if (!mqReadBuf) mqReadBuf = JioBufPool::take(room);
        // A buffer kept from an empty read or taken from the pool must offer the full room again;
        // with an MTU of 1400 that is 1708 bytes.
        mqReadBuf->resize(room);
        boost::system::error_code ec;
        const std::size_t bytes = mqStrm->tryRead(mqReadBuf->data(), mqReadBuf->size(), ec);
        // The normal end of a batch: the device is empty, and mqReadBuf stays for the next
        // readiness.
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) return do_read();
        if (ec) return read_failed(ec);
        // The frame leaves in its buffer (the sacks share it): the next read takes another.
        FramePtr frame = std::move(mqReadBuf);
        // From here on the buffer's size is the frame's length, which do_write relies on.
        frame->resize(bytes);
        handle_outb_data(frame);
    }
    return post_next_batch();
}

int JviTAP::read_batch_vnet() {
    // Sized once and then reused by every read, since the frames cut from it have buffers of their
    // own.
    if (mSuperBuf.size() != kSuperFrameMax) mSuperBuf.resize(kSuperFrameMax);
    std::size_t frames = 0;
    // The limit counts segments, not reads, and is tested before each read, so a batch may
    // overshoot it: two super-frames of 45 segments give 45, then 90, and the loop ends.
    while (frames < kTapReadBatch) {
        if (!mqStrm) return -1;
        boost::system::error_code ec;
        const std::size_t bytes = mqStrm->tryRead(mSuperBuf.data(), mSuperBuf.size(), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) return do_read();
        if (ec) return read_failed(ec);
        mSegs.clear();
        JviTso::cut(mSuperBuf.data(), bytes, mSegs);
        // At least one read per turn, even of a frame that was dropped.
        frames += std::max<std::size_t>(mSegs.size(), 1);
        handle_outb_frames(mSegs);
    }
    // Lets go of the last frames now, so they are not held until the next batch.
    mSegs.clear();
    return post_next_batch();
}

int JviTAP::post_next_batch() {
    // More may wait: the next batch comes after the jobs queued meanwhile.
    const WPtr weak = weakSelf();
    // The device may be destroyed or closed before the job runs: the weak pointer covers the first
    // case, the test of mqStrm in the batch readers the second.
    refThread()->post([weak] {
        const Ptr self = weak.lock();
        if (self) self->read_batch();
    });
    return 0;
}

int JviTAP::read_failed(const boost::system::error_code& ec) {
    // The device is gone under us (interface deleted, descriptor broken):
    // nothing more can be read, so the facade closes instead of the thread.
    JLOG_ERROR("!!! error codd %d '%s' not handled;  VIF Thread will terminate from demuxer run", ec.value(),
               ec.message());
    // Reset before the owner is told, so a callback that looks at the device finds it closed. As
    // no new wait is started, the read loop ends here.
    mqStrm.reset();
    if (mOwner.postFailure) mOwner.postFailure("TAP read error: " + ec.message());
    return -1;
}

int JviTAP::do_write(const FramePtr& frame) { return frame ? do_write_at(frame, 0, frame->size()) : -1; }

int JviTAP::do_write_at(const FramePtr& buf, std::size_t off, std::size_t len) {
    if (!mqStrm) {
        JLOG_RETURN_ERROR("TAP object is not opened");
        return -1;
    }
    // The offset is tested first so that the subtraction cannot wrap below zero. With a size of
    // 100 and an offset of 60, a length of 50 is refused because only 40 bytes remain.
    if (!buf || off > buf->size() || len > buf->size() - off) return -1;
    if (mqCoalescer) {
        // The 0 returned next means accepted, not written: the segment may wait for flush_writes,
        // and a later write error shows up only in the log.
        mqCoalescer->offer(buf, off, len);
        return 0;
    }
    if (mVnetHdr) {
        // An all-zero virtio-net header asks for no checksum or segmentation work, so the frame
        // goes out just as it is.
        static constexpr std::uint8_t kNoHdr[kVnetHdrLen] = {};
        return write_vnet(kNoHdr, buf, off, len);
    }
    boost::system::error_code ec;
    if (mqStrm->writeFrame(buf, buf->data() + off, len, ec) < 0) {
        write_failed(ec);
        return -1;
    }
    return 0;
}

int JviTAP::write_vnet(const std::uint8_t* hdr, const FramePtr& buf, std::size_t off, std::size_t len) {
    if (!mqStrm) return -1;
    boost::system::error_code ec;
    if (mqStrm->writeFrame(buf, hdr, kVnetHdrLen, buf->data() + off, len, ec) < 0) {
        write_failed(ec);
        return -1;
    }
    return 0;
}

// Has to follow the last write of a batch, or the segments held by the coalescer stay there.
// Without a coalescer nothing waits and the call does nothing.
void JviTAP::flush_writes() {
    if (mqCoalescer) mqCoalescer->flush();
}

// Unlike a read error, a failed write costs only that frame: it is logged and the device stays
// open.
void JviTAP::write_failed(const boost::system::error_code& ec) {
    JLOG_DROP(JLL_WARNING, "tap-write", "!!! %s (%d) !!!", ec.message(), ec.value());
}

// Uses the current mCfg, so after a lease it is the leased address that is put back.
int JviTAP::restoreVIPs() {
    if (!mqStrm) {
        JLOG_RETURN_ERROR("No TAP descriptor found");
        return -1;
    }
    std::string said;
    if (JviTapImpl_unix::setVipAddr(mqStrm->nativeHandle(), mCfg, &said) != 0) {
        const std::string why = "unable to restore IP address (" + mCfg.getVIP().to_string() + "/" +
                                std::to_string(mCfg.getPrefixLength()) + ") for device " + mCfg.getName() +
                                (said.empty() ? std::string() : ": " + said);
        JLOG_ERROR("%s", why);
        if (mOwner.postFailure) mOwner.postFailure(why);
        return -1;
    }
    return 0;
}

int JviTAP::post_toCheckAndNotify() {
    const WPtr weak = weakSelf();
    return refThread()->post([weak] { srun_checkAndNotify(weak); });
}

int JviTAP::srun_checkAndNotify(const WPtr& weak) {
    const Ptr self = weak.lock();
    if (!self) return -1;
    // The address is read when the job runs, not when it was queued, so a lease that arrives in
    // between is the one checked.
    return self->checkAndNotify(self->mCfg.getVIP(), self->mCfg.getPrefixLength());
}

void JviTAP::close() {
    // The flush needs the open stream: write_vnet refuses without mqStrm, and the waiting segments
    // would be lost if the stream went first.
    if (mqCoalescer) mqCoalescer->flush();
    mqCoalescer.reset();
    mqStrm.reset();
    mqReadBuf.reset();
}

int JviTAP::gotMyDhcpVIP(const std::shared_ptr<boost::asio::ip::address_v4>& vip, std::uint8_t prefixLength) {
    // An answer that arrives after the device was closed changes nothing.
    if (!mqStrm) {
        JLOG_RETURN_ERROR("TAP object is not opened");
        return 0;
    }
    if (!vip) return 0;
    // Only the address and the prefix change; name, MAC and MTU are carried over from the old
    // configuration.
    mCfg = JviConfig(mCfg.getName(), *vip, prefixLength, mCfg.getMacAddr(), mCfg.getMTU());
    // Must come before the check is posted, because a confirmed VIP leads to start_BuddyMgr, which
    // needs this list filled.
    JprConfig::replaceMyVIPs(*vip);
    JLOG_INFO("Received my Virtual IP to be %s/%d (%s)", vip->to_string(), static_cast<int>(prefixLength),
              mCfg.getName());
    if (mqMonitor) mqMonitor->updateCfg(mCfg);
    post_toCheckAndNotify();
    return 0;
}

std::uint32_t JviTAP::subnetBcast(std::uint32_t vip, unsigned prefixLength) {
    const unsigned hostBits = (32u - prefixLength) % 32u;
    const std::uint32_t hostMask = hostBits == 0 ? 0u : ((1u << hostBits) - 1u);
    return vip | hostMask;
}

std::uint32_t JviTAP::get_subnetBcastIpAddr() { return subnetBcast(mCfg.getVIP().to_uint(), mCfg.getPrefixLength()); }

std::vector<std::uint8_t> JviTAP::get_tapMacAddr() {
    const std::vector<std::uint8_t>& mac = mCfg.getMacAddr();
    // A configured address of any other length counts as none, and the caller gets an empty
    // vector.
    return mac.size() == kEthMacLen ? mac : std::vector<std::uint8_t>();
}

int JviTAP::post_vifState(VifStateType state) { return mOwner.postState ? mOwner.postState(state) : -1; }

void JviTAP::post_failure(const std::string& why) {
    if (mOwner.postFailure) mOwner.postFailure(why);
}

JviDhcpClientIf::Ptr JviTAP::create_DHCP_client(const JipHIT::ConstPtr& myHIT, const std::string& tapName) {
    if (tapName.empty()) return JviDhcpClientIf::Ptr();
    // A refusal of the helpers ends the interface at once, with their words
    // (the client's thread only posts).
    const std::function<void(const std::string&)> fail = mOwner.postFailure;
    // The lambda holds a copy of the owner's callback, so the client's thread never reaches into
    // this object.
    JviDhcpClient::Ptr client = JviDhcpClient::create(myHIT, tapName, [fail](const std::string& why) {
        if (fail) fail(why);
    });
    if (!client) return JviDhcpClientIf::Ptr();
    JLOG_DEBUG("DHCP client started on %s (%s)", tapName, macText(mCfg.getMacAddr()));
    return std::make_shared<DhcpClientHolder>(client);
}

}  // namespace jelvan
