#pragma once
// The TAP device of the virtual interface: the concrete driver under the
// switch (JviDriver). It opens the TAP interface through the set-uid tool,
// reads the frames waiting after each readiness, in a batch, into pooled
// buffers and hands each to the switch, writes what the switch hands back at
// once (queued in order only while the device takes none), and gets the own
// VIP confirmed on the system (configured, or through the DHCP client over
// the overlay).
//
//   load -> constructor -> do_open: tool run (blocks the VIF thread),
//            configured VIP ? confirm it : DHCP client after 300 ms,
//            read loop: do_read (wait) -> done_readable -> read_batch:
//              frames until would_block -> do_read; after 64 the next batch is posted
//
// With the TAP offloads (the default, unless the kernel or the tool refuses
// them or QUBRIX_TAP_OFFLOAD=0), every read and write carries a virtio-net
// header: a read may be a TCP super-frame of up to 64 KB, cut here into the
// segments the switch handles one by one (JviTso), and the inbound TCP
// segments of one batch are gathered per flow into super-frames
// (JviTcpCoalescer) written at the batch's end (flush_writes). The frames
// that cross the switch, and so the sacks on the wire, are the same either way.
//
// Whatever fails after opening (a read error, a VIP that cannot be put back)
// closes the facade through the failure callback instead of throwing out of
// the event loop. Everything runs on the "VIF Facade" thread; completions
// hold the device only by weak reference.
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JprConfig.h"
#include "JviConfig.h"
#include "JviDriver.h"
#include "JviMonitor.h"
#include "JviTcpCoalescer.h"
#include "JviTapStrmFd.h"

namespace jelvan {

// What the TAP device asks of the facade that owns it: report a state, put
// the VIP back (from the monitor's thread), close after a failure.
struct JviTapOwner {
    std::function<int(VifStateType)> postState;
    std::function<void()> postRestore;
    std::function<void(const std::string& why)> postFailure;
};

class JviTAP : public JviDriver {
public:
    using Ptr = std::shared_ptr<JviTAP>;
    using WPtr = std::weak_ptr<JviTAP>;

    // One device per identity of the configuration, each opened; the count.
    static int load(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                    const JviTapOwner& owner, std::vector<Ptr>& out,
                    const JviDriverSeams& seams = JviDriverSeams::defaults());

    JviTAP(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
           const JprConfig::mid_info& mid, const JviTapOwner& owner,
           const JviDriverSeams& seams = JviDriverSeams::defaults());
    ~JviTAP() override;

    // Opens the device and starts the read loop: 0, or negative (logged).
    int do_open();
    // Starts one read: 0, or -1 when the device is not open.
    int do_read();
    int do_write(const FramePtr& frame) override;
    // Writes at once, or queued in order when the device takes none for now.
    int do_write_at(const FramePtr& buf, std::size_t off, std::size_t len) override;
    void flush_writes() override;
    // Puts the VIP back on the interface: 0, or -1 (the owner is told).
    int restoreVIPs();
    // Queues the confirmation of the VIP on the driver's thread.
    int post_toCheckAndNotify();
    // Drops the open device; a pending read ends with operation_aborted.
    void close();

    int gotMyDhcpVIP(const std::shared_ptr<boost::asio::ip::address_v4>& vip, std::uint8_t prefixLength) override;
    std::uint32_t get_subnetBcastIpAddr() override;
    std::vector<std::uint8_t> get_tapMacAddr() override;
    int post_vifState(VifStateType state) override;
    JviDhcpClientIf::Ptr create_DHCP_client(const JipHIT::ConstPtr& myHIT, const std::string& tapName) override;
    void post_failure(const std::string& why) override;

    // The subnet broadcast of vip/prefix (host order): the host bits set,
    // the shift taken modulo 32, so 0 and 32 give the VIP itself.
    static std::uint32_t subnetBcast(std::uint32_t vip, unsigned prefixLength);

    const JviConfig& refConfig() const { return mCfg; }
    bool isOpen() const { return static_cast<bool>(mqStrm); }
    // Why the last do_open failed (what the tool said), empty when it did not.
    const std::string& openFailure() const { return mOpenFailure; }
    // Whether frames carry the virtio-net header, and whether TCP super-frames
    // are read and written (the offloads on).
    bool hasVnetHdr() const { return mVnetHdr; }
    bool hasOffloads() const { return static_cast<bool>(mqCoalescer); }

private:
    static void sdone_readable(const WPtr& weak, const boost::system::error_code& ec);
    int done_readable(const boost::system::error_code& ec);
    // Reads frames until none waits (then waits again) or a batch is done
    // (then posts the next batch); each goes to the switch.
    int read_batch();
    // The same for a TAP whose reads carry the virtio-net header.
    int read_batch_vnet();
    // One frame after its virtio-net header: 0 written or queued, -1 refused.
    int write_vnet(const std::uint8_t* hdr, const FramePtr& buf, std::size_t off, std::size_t len);
    // After a full batch: the next comes after the jobs queued meanwhile.
    int post_next_batch();
    // A read error: the device is closed and the owner told.
    int read_failed(const boost::system::error_code& ec);
    static void write_failed(const boost::system::error_code& ec);
    static int srun_checkAndNotify(const WPtr& weak);
    WPtr weakSelf() { return std::static_pointer_cast<JviTAP>(shared_from_this()); }

    JviConfig mCfg;
    JviTapOwner mOwner;
    JviMonitor::Ptr mqMonitor;
    JviTapStrmFd::Ptr mqStrm;
    // The buffer of the next read, kept when a read found nothing.
    FramePtr mqReadBuf;
    bool mVnetHdr = false;
    // With the header: every read lands here and leaves as frames of their own.
    JioBytes mSuperBuf;
    std::vector<FramePtr> mSegs;
    std::unique_ptr<JviTcpCoalescer> mqCoalescer;
    std::string mOpenFailure;
};

}  // namespace jelvan
