#pragma once
// The host's UDP socket on the overlay. It binds a port picked at random in
// its range (trying the next one, with wrap-around, while a port is taken),
// receives the datagrams waiting at each readiness in batches (each into a
// 3000-byte buffer, or a 64 KB one the kernel may fill with a run of one
// peer's datagrams) and hands each with its sender to the sink, one by one; it sends HIP packets and sealed sacks, cutting a
// large sack into fragments for a peer that can reassemble, and adds
// LASTHOP_DSTADDR to META sacks that ask for it. What it sends waits in a
// queue until the work at hand is done (a posted flush) or a batch is full,
// and then goes to the endpoint's sender thread, which sends it with
// sendmmsg in the order it was sent; a datagram the system refuses is logged
// as a failed send, the others go on.
//
// Runs on one event loop (the "PIF Facade" thread's), except the send system
// call (detail/JioUdpSender.h); completions hold the endpoint weakly and are
// dropped once it is gone. The hot path makes no
// heap allocation: receive buffers and sealed bodies come from JioBufPool,
// a known sender's address object is reused, sacks go out as their one
// sealed buffer. The socket calls are in platform/JioEoU_linux.cpp.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <array>
#include <cstdint>
#include <memory>

#include "JioBufPool.h"
#include "JioEndpoint.h"
#include "JioInbSink.h"
#include "JioSack.h"
#include "JioUdpGate.h"
#include "JioXport.h"
#include "JioXportConstants.h"
#include "JpsThread.h"

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace jelvan {

namespace jio_detail {
struct JioDatagram;
class JioUdpSender;
}  // namespace jio_detail

class JioEoU : public JioXport, public std::enable_shared_from_this<JioEoU> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JioEoU>;
    using IoService = boost::asio::io_context;
    using UdpEndpoint = boost::asio::ip::udp::endpoint;
    using RandomFn = int (*)();

    // A bound, receiving endpoint on the thread's event loop, or empty
    // (logged). bindAddr defaults to the any-address; tests bind 127.0.0.k.
    static Ptr create(const JpsThread::Ptr& thread, std::uint16_t minPort, std::uint16_t maxPort,
                      const std::weak_ptr<JioInbSink>& sink,
                      const boost::asio::ip::address_v4& bindAddr = boost::asio::ip::address_v4::any());
    static Ptr create(const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
                      const std::weak_ptr<JioInbSink>& sink,
                      const boost::asio::ip::address_v4& bindAddr = boost::asio::ip::address_v4::any());

    JioEoU(Key, const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
           const std::weak_ptr<JioInbSink>& sink, const boost::asio::ip::address_v4& bindAddr);
    ~JioEoU() override;

    // 1 sent (or its fragments sent); 2 not a UDP endpoint or no message;
    // 3 not a UDP address; 4 fragments failed; 7 nothing to send.
    MruaFuncRetType send2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) override;
    // The same for a HIP packet that answers an address nobody verified (an
    // R1, a JCMP answer): it goes only while the socket holds less than its
    // share (kJioUdpAnswerQueueShare) and is dropped first when the sender
    // falls behind, so it never takes room from the associations' traffic.
    MruaFuncRetType sendAnswer2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) override;
    // Answers dropped so far for a socket that held too much.
    std::size_t answersDropped() const;

    std::uint16_t getBoundPort() const { return mBoundPort; }
    // Where other threads hand sacks they sealed (empty until opened).
    const JioUdpGate::Ptr& refUdpGate() const { return mqGate; }
    // The socket's receive buffer as the system reports it (bytes).
    std::size_t receiveBufferBytes() const;
    const std::shared_ptr<IoService>& ioService() const { return mIo; }

    // ---- pure parts, public for tests ----

    // The first port tried: min + random mod (max - min + 1); 0 when max < min.
    static std::uint16_t firstPort(std::uint16_t minPort, std::uint16_t maxPort, int random);
    // The port after cur: cur + 1 below max, else min.
    static std::uint16_t nextPort(std::uint16_t cur, std::uint16_t minPort, std::uint16_t maxPort);
    // What goes out for msg to dst: a META sack that asks for it becomes a
    // new META sack whose packet copy carries LASTHOP_DSTADDR = dst (an
    // existing one replaced); msg itself is never changed. A copy that would
    // pass the 2048-byte packet limit is not made: msg goes as it came.
    static JioMsg::ConstPtr postRouting_NATT_handling(const JioMsg::ConstPtr& msg, const UdpEndpoint& dst);
    // Sends the fragments of a sack: their number when all went, minus the
    // failures when some failed, 0 when the sack is to go whole (a peer
    // below version x.20, no link, or no cutting needed or possible).
    int fragged_async_send(const UdpEndpoint& dst, const JioSack::ConstPtr& sack);

    // Replaces the random source of the port choice (tests); returns the old one.
    static RandomFn setPortRandom(RandomFn fn);

private:
    struct Sock;

    int do_open();
    // Asks for kJioUdpSockBufBytes each way; a refusal is logged only.
    void sizeBuffers();
    // Turns on the kernel's segmentation and coalescing where it has them
    // and QUBRIX_UDP_OFFLOAD is not 0; each one missing is logged once.
    void enableOffloads();
    bool do_bind();
    int do_asyncRecv();
    // The socket is readable (or failed): its datagrams go to the sink.
    int done_asyncRecv(const boost::system::error_code& error);
    // Up to kJioUdpRecvRounds batches; true when the last was full, so
    // more may wait.
    bool recvBatches();
    // Hands the datagrams of a coalesced receive slot to the sink, one by
    // one; a malformed one is a logged drop.
    void deliverCoalesced(JioInbSink& sink, std::size_t slot);
    MruaFuncRetType do_asyncSend(const UdpEndpoint& dst, const JioMsg::ConstPtr& msg, bool answer = false);
    // The UDP destination of addr, or null (logged) with the failure in `why`.
    const UdpEndpoint* udpDestination(const JioAddr::Ptr& addr, MruaFuncRetType& why) const;
    // Queues a datagram; the batch goes when full or at the posted flush.
    void queueSend(jio_detail::JioDatagram&& send);
    // Hands what is queued to the sender thread, in order (a lone datagram
    // goes inline while that thread sleeps with nothing queued), and tells
    // the gate that nothing of this thread waits any more.
    void flushSends();
    void handSends();
    // The source of the first port number (getRandomNumber, or the test's).
    static int portRandom();
    // The address object of a sender, reused while the sender is the same.
    const JioAddr::Ptr& senderAddr(const UdpEndpoint& from);

    std::shared_ptr<IoService> mIo;
    std::uint16_t mMinPort;
    std::uint16_t mMaxPort;
    std::uint16_t mBoundPort = 0;
    boost::asio::ip::address_v4 mBindAddr;
    std::unique_ptr<Sock> mSock;
    std::unique_ptr<jio_detail::JioUdpSender> mSender;
    JioUdpGate::Ptr mqGate;
    // The process may run on one CPU only: the sender thread would then take
    // the same core and only add a hand-off, so batches go out inline while
    // it is idle (it still takes what a full socket leaves).
    bool mSendInline = false;
    std::weak_ptr<JioInbSink> mwSink;
    // The sender of the datagram received last (for the line about an error).
    UdpEndpoint mRecvFrom;
    struct SenderSlot {
        UdpEndpoint endpoint;
        JioAddr::Ptr addr;
    };
    std::array<SenderSlot, kJioUdpSenderCacheSlots> mSenders;
};

}  // namespace jelvan
