/*
 * Lets a test drive the virtual interface's driver without a real TAP device or packet interface.
 * A test builds a Rig, which sets up the configuration, the bus and the thread, and runs each call
 * to the driver on that thread. What the driver sends out through its seams or its overridden
 * virtual methods ends up in one Recorder, which the test reads through copies taken under its
 * lock. The buddy administration is there to be used once confirmVip has run, so that call comes
 * before any buddy command.
 */
#pragma once
// The switch's test kit: a driver whose TAP device and packet interface are
// recorded, and a rig that runs it on its own "VIF Facade" thread with the
// real bus and a fresh configuration (one generated identity, VIP
// 203.0.113.5/25).
#include <atomic>
#include <future>
#include <mutex>

#include "JchChannel.h"
#include "JioData.h"
#include "JprOnThread.h"
#include "JprTestConfig.h"
#include "JpsThread.h"
#include "JviBuddyAdm.h"
#include "JviConstants.h"
#include "JviDriver.h"
#include "VifFrames.h"

namespace viftest {

using jelvan::testsupport::onThread;

// ---- the driver ---------------------------------------------------------------

// What the driver sent to the packet interface and wrote to the TAP device.
struct Recorder {
    // The frame is a null pointer when the packet handed over was not a JioData.
    struct Sent {
        JipHIT::ConstPtr to;
        JipHIT::ConstPtr from;
        JioBytesPtr frame;
    };
    struct NodeCtrl {
        int type;
        JipHIT::ConstPtr peer;
        JipHIT::ConstPtr me;
    };
    // Guards the vectors, which the driver's thread fills while the test's thread reads them. The
    // atomics can be set and read without it.
    std::mutex lock;
    std::vector<Sent> sent;
    std::vector<NodeCtrl> nodeCtrls;
    std::vector<JioBytesPtr> written;
    std::vector<VifStateType> states;
    std::vector<std::pair<std::uint32_t, int>> dhcpVips;
    std::vector<std::string> dhcpClients;
    std::atomic<bool> vipOnSystem{true};  // on the driver's own TAP (kTapIndex)
    std::atomic<bool> vipElsewhere{false};  // on another interface (kOtherIndex, "tap9")
    std::vector<std::string> failures;
    static constexpr std::uint32_t kTapIndex = 7;
    static constexpr std::uint32_t kOtherIndex = 9;
    std::atomic<int> vipChecks{0};
    // The driver's clock in milliseconds. It stands still until a test moves it, so timeouts can
    // be tested without waiting.
    std::atomic<std::uint64_t> nowMs{1000000};

    // The lambdas keep a pointer to this Recorder, so it must outlive each driver built with them.
    JviDriverSeams seams() {
        JviDriverSeams s;
        s.sendSack = [this](const JioSack::ConstPtr& sack) {
            // Other kinds of JioSack are recorded too, with their HITs but without a frame.
            auto d = std::dynamic_pointer_cast<const JioData>(sack);
            std::lock_guard<std::mutex> g(lock);
            sent.push_back({sack->refRcvrHITPtr(), sack->refSndrHITPtr(), d ? d->refBufPtr() : JioBytesPtr()});
            return 0;
        };
        s.buddyNodeCtrl = [this](int type, const JipHIT::ConstPtr& peer, const JipMyHostID::ConstPtr& me) {
            std::lock_guard<std::mutex> g(lock);
            nodeCtrls.push_back({type, peer, me ? me->refHITPtr() : JipHIT::ConstPtr()});
            return 0;
        };
        s.addrHolders = [this](const Addr&, std::vector<JviAddrHolder>& out) {
            ++vipChecks;
            // With both flags set the answer is index 9 and then index 7, so the driver's own
            // interface is not the first holder listed. With neither set the list is empty and the
            // result still true: the lookup worked and found no holder.
            out.clear();
            if (vipElsewhere) out.push_back({kOtherIndex, "tap9"});
            if (vipOnSystem) out.push_back({kTapIndex, "tap8"});
            return true;
        };
        s.nowMs = [this] { return nowMs.load(); };
        return s;
    }
    std::vector<Sent> sentCopy() {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    // Takes the lock through sentCopy. The mutex is not recursive, so a caller must not hold it
    // already.
    std::vector<JipHIT::ConstPtr> sentTo() {
        std::vector<JipHIT::ConstPtr> to;
        for (const auto& s : sentCopy()) to.push_back(s.to);
        return to;
    }
    std::vector<NodeCtrl> nodeCtrlsCopy() {
        std::lock_guard<std::mutex> g(lock);
        return nodeCtrls;
    }
    std::vector<JioBytesPtr> writtenCopy() {
        std::lock_guard<std::mutex> g(lock);
        return written;
    }
    std::vector<std::string> failuresCopy() {
        std::lock_guard<std::mutex> g(lock);
        return failures;
    }
    std::vector<VifStateType> statesCopy() {
        std::lock_guard<std::mutex> g(lock);
        return states;
    }
    // Leaves dhcpClients, failures and the atomics as they are, so those keep counting over the
    // whole life of the Recorder.
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        sent.clear(), nodeCtrls.clear(), written.clear(), states.clear(), dhcpVips.clear();
    }
};

// Adds nothing to the interface; it only gives the driver a client object to hold.
class TestDhcpClient : public JviDhcpClientIf {};

class TestDriver : public JviDriver {
public:
    // The seams come from the parameter rec and not from mRec, which is not bound until the base
    // class has been constructed.
    TestDriver(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
               const HITSet& buddies, const JipMyHostID::ConstPtr& me, Recorder& rec)
        : JviDriver(thread, channel, buddies, me, rec.seams()), mRec(rec) {
        setTapInterface(Recorder::kTapIndex, "tap8");
    }
    // For a test that brings seams of its own. The overridden methods still record into rec, but
    // sends and node commands are recorded only if the given seams do so.
    TestDriver(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
               const HITSet& buddies, const JipMyHostID::ConstPtr& me, Recorder& rec, const JviDriverSeams& seams)
        : JviDriver(thread, channel, buddies, me, seams), mRec(rec) {
        setTapInterface(Recorder::kTapIndex, "tap8");
    }

    int gotMyDhcpVIP(const std::shared_ptr<Addr>& vip, std::uint8_t prefix) override {
        std::lock_guard<std::mutex> g(mRec.lock);
        mRec.dhcpVips.emplace_back(vip->to_uint(), prefix);
        return 0;
    }
    std::uint32_t get_subnetBcastIpAddr() override { return subnetBcast; }
    int do_write(const FramePtr& frame) override {
        std::lock_guard<std::mutex> g(mRec.lock);
        // Stores a copy of the bytes, so the record stays as written even if the driver uses its
        // buffer again.
        mRec.written.push_back(std::make_shared<JioBytes>(*frame));
        return 0;
    }
    std::vector<std::uint8_t> get_tapMacAddr() override { return tapMac; }
    int post_vifState(VifStateType state) override {
        std::lock_guard<std::mutex> g(mRec.lock);
        mRec.states.push_back(state);
        return 0;
    }
    JviDhcpClientIf::Ptr create_DHCP_client(const JipHIT::ConstPtr&, const std::string& tapName) override {
        std::lock_guard<std::mutex> g(mRec.lock);
        mRec.dhcpClients.push_back(tapName);
        return std::make_shared<TestDhcpClient>();
    }
    void post_failure(const std::string& why) override {
        std::lock_guard<std::mutex> g(mRec.lock);
        mRec.failures.push_back(why);
    }

    std::uint32_t subnetBcast = ip("203.0.113.127");
    std::vector<std::uint8_t> tapMac = std::vector<std::uint8_t>(kLocalMac.begin(), kLocalMac.end());

private:
    Recorder& mRec;
};

// The driver on its thread with the real bus and a fresh configuration.
struct Rig {
    using Channel = jich::JchChannel<std::uint8_t>;

    JpsThread::Ptr thread;
    std::shared_ptr<Channel> bus = Channel::createSolo("App.Msg.Bus");
    // Declared before drv, and so destroyed after it, because the driver refers to it.
    Recorder rec;
    JipMyHostID::ConstPtr me;
    std::shared_ptr<TestDriver> drv;
    static constexpr const char* kMyVip = "203.0.113.5";
    static constexpr int kMyPrefix = 25;

    // configured: the buddies of the configuration; dhcpServers: the DHCP-server HITs.
    explicit Rig(const JprConfig::HITSet& configured = {}, const std::vector<JipHIT::ConstPtr>& dhcpServers = {}) {
        // Throws because a constructor cannot use ASSERT, which returns from the function. The
        // configuration must be there before the identity is fetched below.
        if (testsupport::initTestConfig() != 0) throw std::runtime_error("no configuration");
        JprConfig::setJCertCheck(false);
        JprConfig::appendMyVIPs(boost::asio::ip::make_address_v4(kMyVip));
        for (const auto& h : dhcpServers) JprConfig::addHIT4dhcpC2Sbcast(h);
        me = JprConfig::getMyHostID();
        thread = JpsThread::create("VIF Facade");
        drv = std::make_shared<TestDriver>(thread, bus, configured, me, rec);
    }
    ~Rig() {
        // The driver is released on its own thread, which has to happen while that thread still
        // runs, so the join comes last.
        run([this] {
            drv.reset();
            return 0;
        });
        thread->join();
    }
    template <class F>
    auto run(F f) -> decltype(f()) {
        return onThread(thread, std::move(f));
    }
    // The VIP confirmed on the system: the buddy administration runs.
    void confirmVip() {
        // Set again here because a test may have cleared it. A failed ASSERT leaves only this
        // method, and the calling test goes on.
        rec.vipOnSystem = true;
        ASSERT_EQ(run([this] { return drv->checkAndNotify(boost::asio::ip::make_address_v4(kMyVip), kMyPrefix); }), 0);
        ASSERT_TRUE(drv->refBuddyMgr());
    }
    // Runs a buddy command as the user object's message would.
    int command(int type, const JipHIT::ConstPtr& peer, const std::vector<const char*>& vips) {
        // Needs confirmVip first, since the command goes straight to the buddy administration. The
        // own side is always this Rig's identity.
        std::vector<std::uint32_t> v;
        for (const char* t : vips) v.push_back(ip(t));
        return run([&] { return drv->refBuddyMgr()->run_buddyCmd(type, me->refHITPtr(), peer, v); });
    }
    int outb(const Bytes& frame) {
        // share copies the frame into a new buffer, so the caller's bytes stay unchanged and can
        // be sent again.
        return run([&] { return drv->handle_outb_data(share(frame)); });
    }
    int inb(const JipHIT::ConstPtr& sender, const Bytes& frame) {
        return run([&] { return drv->handle_inb_data(sender, share(frame)); });
    }
};

// One inbound frame, its sender, and whether it reaches the TAP device (with
// the log line that says why not).
struct InbCase {
    const char* name;
    JipHIT::ConstPtr sender;
    Bytes frame;
    bool written;
    const char* logged;
};

// A generous deadline for what the driver's thread reports.
constexpr int kWaitMs = 20000;
// In host byte order, 0xcb007105, the form in which the frame builders take addresses.
inline const std::uint32_t kMyIp = ip(Rig::kMyVip);

}  // namespace viftest
