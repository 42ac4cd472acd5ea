// Figures for the overlay data path:
//   build/jelvan/transport/bench/transport_bench
//   bash jelvan/transport/bench/ratios.sh        (pinned, with the ratios)
//
// BM_UdpRoundTripSealed sends a 1400-byte DATA sack from one UDP endpoint to
// another on loopback, which opens it and sends its frame back sealed; the
// anchor BM_UdpRoundTripPlain echoes 1400 plain bytes between two sockets
// of the same event loop. Both run the loop on the benchmark's thread, so
// the difference is what the sack path adds (the thread's CPU time is the
// figure: both sockets are served by it, and it leaves out time the thread
// lost to others on a busy machine). The counter allocs/op counts
// heap allocations (ours and OpenSSL's) per round trip in the steady state.
// BM_FragmentReassemble cuts a 1500-byte frame into its three fragments and
// puts it together again; BM_FragmentReassembleSealed also seals, opens and
// parses each fragment as the receiving side does; BM_FragmentReassembleLossy
// loses one fragment of the given share of frames (percent), whose messages
// then wait until newer ones push them out, as on a path that drops datagrams.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdlib>
#include <new>

#include "JioData.h"
#include "JioEndpoint.h"
#include "JioEoU.h"
#include "JioMeta.h"
#include "JioSackInb.h"
#include "JipKeyVault.h"
#include "JipTestKit.h"
#include "JpiDefragMgr.h"
#include "JprBenchMain.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"
#include "detail/JioPooledHandler.h"

// ---- allocation counting ---------------------------------------------------------

namespace {
std::atomic<std::uint64_t> gAllocs{0};
void* countMalloc(std::size_t n, const char*, int) {
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n);
}
void* countRealloc(void* p, std::size_t n, const char*, int) {
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, n);
}
void countFree(void* p, const char*, int) { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace jelvan;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::size_t kFrameBytes = 1400;
const asio::ip::address_v4 kLoop = asio::ip::make_address_v4("127.0.0.1");

void setUp() {
    static const bool done = [] {
        // OpenSSL's allocations are counted too; this must precede its first one.
        CRYPTO_set_mem_functions(countMalloc, countRealloc, countFree);
        JprLog::instance().setLogLevel(JLL_ERROR);
        JprCrypto::setupOpenSSL();
        return true;
    }();
    (void)done;
}

struct Assoc {
    JipHIT::ConstPtr ha, hb;
    JipKeyVault::Ptr a, b;
};

Assoc assoc(std::int32_t suite) {
    setUp();
    Assoc s{hiptest::hit(1), hiptest::hit(2), {}, {}};
    auto puzzle = JtvVal_PUZZLE::create(1, 34);
    const std::uint8_t j[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto sol = JtvVal_SOLUTION::create(*puzzle, j);
    const std::vector<std::uint8_t> kij(192, 0x42);
    s.a = JipKeyVault::create(s.ha, s.hb, kij, sol.get(), 1, suite);
    s.b = JipKeyVault::create(s.hb, s.ha, kij, sol.get(), 1, suite);
    s.a->setPeerSpi(s.b->newSpi());
    s.b->setPeerSpi(s.a->newSpi());
    return s;
}

// One end of the association, as the router's links will be.
class Link : public JioLinkIf {
public:
    Link(const JipKeyVault::ConstPtr& v, const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer, std::uint8_t minor)
        : mVault(v), mMe(me), mPeer(peer), mMinor(minor) {}
    JipKeyVault::ConstPtr refFsmKeyVaultPtr() const override { return mVault; }
    const JipHIT::ConstPtr& refMyHITPtr() const override { return mMe; }
    const JipHIT::ConstPtr& refPeerHITPtr() const override { return mPeer; }
    std::uint8_t getPeerVerMinor() const override { return mMinor; }
    int recvSackFromPeer() const override { return 1; }
    void refreshPeerAddr(const JioAddr::Ptr&) const override {}

private:
    JipKeyVault::ConstPtr mVault;
    JipHIT::ConstPtr mMe, mPeer;
    std::uint8_t mMinor;
};

class OneLink : public JioSpiLookup {
public:
    OneLink(std::uint32_t spi, const JioLinkIf::ConstPtr& l) : mSpi(spi), mLink(l) {}
    JioLinkIf::ConstPtr findLinkBySpiIn(std::uint32_t spi) const override { return spi == mSpi ? mLink : nullptr; }

private:
    std::uint32_t mSpi;
    JioLinkIf::ConstPtr mLink;
};

// B: opens each DATA sack and sends its frame back sealed, from where it lies.
class EchoSink : public JioInbSink {
public:
    EchoSink(const JioSpiLookup& spis, const JioLinkIf::ConstPtr& link) : mSpis(spis), mLink(link) {}
    void handleInbMsg(const JioBytesPtr& buffer, std::size_t length, const JioAddr::Ptr& source) override {
        const auto in = JioSackInb::decryptAndCreateInbSack<JioData>(mSpis, source, buffer, nullptr, length);
        if (!in) return;
        const auto back = JioData::create(in->refRcvrHITPtr(), in->refSndrHITPtr(), in->refBufPtr(),
                                          in->frameOffset(), in->getPktLength(), mLink, JioAddr::Ptr());
        if (auto e = endpoint.lock()) e->send2wire(source, back);
    }
    int recvDefraggedData(const std::shared_ptr<const JioData>&) override { return 0; }
    int recvDefraggedMeta(const std::shared_ptr<const JioMeta>&) override { return 0; }
    int recvDefraggedPkt(const JipPacket::ConstPtr&) override { return 0; }
    std::weak_ptr<JioEoU> endpoint;

private:
    const JioSpiLookup& mSpis;
    JioLinkIf::ConstPtr mLink;
};

// A: opens the echo and counts it.
class CountSink : public JioInbSink {
public:
    explicit CountSink(const JioSpiLookup* spis) : mSpis(spis) {}
    void handleInbMsg(const JioBytesPtr& buffer, std::size_t length, const JioAddr::Ptr& source) override {
        if (mSpis) {
            const auto in = JioSackInb::decryptAndCreateInbSack<JioData>(*mSpis, source, buffer, nullptr, length);
            if (in && in->getPktLength() == kFrameBytes) ++got;
        }
    }
    int recvDefraggedData(const std::shared_ptr<const JioData>& d) override {
        got += d && d->getPktLength() > 0;
        return 0;
    }
    int recvDefraggedMeta(const std::shared_ptr<const JioMeta>&) override { return 0; }
    int recvDefraggedPkt(const JipPacket::ConstPtr&) override { return 0; }
    std::uint64_t got = 0;

private:
    const JioSpiLookup* mSpis;
};

void BM_UdpRoundTripSealed(benchmark::State& state) {
    const Assoc s = assoc(static_cast<std::int32_t>(state.range(0)));
    // A peer at x.19 takes whole sacks: this measures the sealed sack, not fragments.
    const auto linkA = std::make_shared<Link>(s.a, s.ha, s.hb, 19);
    const auto linkB = std::make_shared<Link>(s.b, s.hb, s.ha, 19);
    const OneLink spisA(s.a->newSpi(), linkA), spisB(s.b->newSpi(), linkB);
    auto io = std::make_shared<asio::io_context>();
    auto sinkA = std::make_shared<CountSink>(&spisA);
    auto sinkB = std::make_shared<EchoSink>(spisB, linkB);
    const auto a = JioEoU::create(io, 20000, 60000, sinkA, kLoop);
    const auto b = JioEoU::create(io, 20000, 60000, sinkB, kLoop);
    if (!a || !b) return state.SkipWithError("no endpoints");
    sinkB->endpoint = b;
    const JioAddr::Ptr toB = JioUdpEndpoint::create(b->getBoundPort(), kLoop);
    const auto frame = std::make_shared<std::vector<std::uint8_t>>(kFrameBytes, 0x61);
    auto once = [&] {
        const std::uint64_t want = sinkA->got + 1;
        a->send2wire(toB, JioData::create(s.ha, s.hb, frame, linkA, JioAddr::Ptr()));
        while (sinkA->got < want) io->run_one();
    };
    for (int i = 0; i < 200; ++i) once();  // fills the pools
    const std::uint64_t allocs0 = gAllocs.load();
    for (auto _ : state) once();
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(gAllocs.load() - allocs0), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes * 2));
}
BENCHMARK(BM_UdpRoundTripSealed)->Arg(1)->Arg(5)->ArgName("suite");

// The anchor: the same echo with plain sockets, its operations' memory
// recycled the same way as the endpoint's, so only the sack path differs.
struct PlainEcho {
    explicit PlainEcho(asio::io_context& io) : a(io, udp::endpoint(kLoop, 0)), b(io, udp::endpoint(kLoop, 0)) {}
    void recvB() {
        b.async_receive_from(asio::buffer(inB), fromB, jio_detail::pooled([this](const boost::system::error_code& ec, std::size_t n) {
            if (ec) return;
            b.async_send_to(asio::buffer(inB.data(), n), fromB,
                            jio_detail::pooled([](const boost::system::error_code&, std::size_t) {}));
            recvB();
        }));
    }
    void recvA() {
        a.async_receive_from(asio::buffer(inA), fromA, jio_detail::pooled([this](const boost::system::error_code& ec, std::size_t n) {
            if (!ec && n == kFrameBytes) ++got;
            recvA();
        }));
    }
    void send() {
        a.async_send_to(asio::buffer(out), b.local_endpoint(),
                        jio_detail::pooled([](const boost::system::error_code&, std::size_t) {}));
    }
    udp::socket a, b;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kFrameBytes, 0x61);
    std::vector<std::uint8_t> inA = std::vector<std::uint8_t>(3000), inB = std::vector<std::uint8_t>(3000);
    udp::endpoint fromA, fromB;
    std::uint64_t got = 0;
};

void BM_UdpRoundTripPlain(benchmark::State& state) {
    setUp();
    asio::io_context io;
    PlainEcho e(io);
    e.recvB();
    e.recvA();
    auto once = [&] {
        const std::uint64_t want = e.got + 1;
        e.send();
        while (e.got < want) io.run_one();
    };
    for (int i = 0; i < 200; ++i) once();
    const std::uint64_t allocs0 = gAllocs.load();
    for (auto _ : state) once();
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(gAllocs.load() - allocs0), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes * 2));
}
BENCHMARK(BM_UdpRoundTripPlain);

// A 1500-byte frame's fragments put together, lossPercent of the frames
// missing their middle fragment (their messages wait until newer ones push
// them out).
void reassembleFrames(benchmark::State& state, std::uint64_t lossPercent) {
    const Assoc s = assoc(1);
    const auto link = std::make_shared<Link>(s.a, s.ha, s.hb, 20);
    auto sink = std::make_shared<CountSink>(nullptr);
    const auto mgr = JpiDefragMgr::create(JpsThread::Ptr(), sink);
    const auto frame = std::make_shared<std::vector<std::uint8_t>>(1500, 0x62);
    std::uint64_t now = 1, frames = 0, whole = 0;
    for (auto _ : state) {
        const auto data = JioData::create(s.ha, s.hb, frame, link, JioAddr::Ptr());
        // Spread evenly: frame n loses its middle fragment when the share passes a whole percent.
        const bool lossy = (frames + 1) * lossPercent / 100 != frames * lossPercent / 100;
        ++frames;
        whole += lossy ? 0 : 1;
        int i = 0;
        for (const auto& fragment : *data->refFraggedSacksPtr()) {
            if (lossy && i++ == 1) continue;
            const auto& packet = std::static_pointer_cast<const JioMeta>(fragment)->refHipPktPtr();
            mgr->check_TLV_FRAGGED_PKT(packet, link, ++now);
        }
    }
    if (sink->got != whole) state.SkipWithError("frames were lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1500));
}

void BM_FragmentReassemble(benchmark::State& state) { reassembleFrames(state, 0); }
BENCHMARK(BM_FragmentReassemble)->Unit(benchmark::kMicrosecond);

void BM_FragmentReassembleLossy(benchmark::State& state) {
    reassembleFrames(state, static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_FragmentReassembleLossy)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_FragmentReassembleSealed(benchmark::State& state) {
    const Assoc s = assoc(1);
    const auto linkA = std::make_shared<Link>(s.a, s.ha, s.hb, 20);
    const auto linkB = std::make_shared<Link>(s.b, s.hb, s.ha, 20);
    const OneLink spisB(s.b->newSpi(), linkB);
    auto sink = std::make_shared<CountSink>(nullptr);
    const auto mgr = JpiDefragMgr::create(JpsThread::Ptr(), sink);
    const auto frame = std::make_shared<std::vector<std::uint8_t>>(1500, 0x62);
    std::uint64_t now = 1;
    for (auto _ : state) {
        const auto data = JioData::create(s.ha, s.hb, frame, linkA, JioAddr::Ptr());
        for (const auto& fragment : *data->refFraggedSacksPtr()) {
            const JioBytesPtr& wire = fragment->refEncBufPtr();
            auto rx = JioBufPool::take(wire->size());
            std::copy(wire->begin(), wire->end(), rx->begin());  // what the wire does
            const auto meta = JioSackInb::decryptAndCreateInbSack<JioMeta>(spisB, JioAddr::Ptr(), rx, nullptr, 0);
            if (meta) mgr->check_TLV_FRAGGED_PKT(meta->refHipPktPtr(), meta->refLinkPtr(), ++now);
        }
    }
    if (sink->got != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("frames were lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1500));
}
BENCHMARK(BM_FragmentReassembleSealed)->Unit(benchmark::kMicrosecond);

}  // namespace

JPR_BENCHMARK_MAIN()
