// Feeds arbitrary datagrams to the packet parser and reads every parameter
// of what it accepts through its class's accessors.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvValues.h"

using namespace jelvan;

namespace {

class NullBuf : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

void readAll(const JipPacket& p) {
    NullBuf nb;
    std::ostream null(&nb);
    p.toStream(null);
    if (auto v = p.getParam(JtvTypes::PEERS)) (void)v->getHITQListPtr(), (void)v->getPeerType();
    if (auto v = p.getParam(JtvTypes::MY_SRCADDRS)) (void)v->getJioAddrs();
    if (auto v = p.getParam(JtvTypes::HOST_ID)) (void)v->refParse();
    if (auto v = p.getParam(JtvTypes::ECHO_REQUEST)) (void)v->getOpaque();
    if (auto v = p.getParam(JtvTypes::ECHO_RESPONSE_2)) (void)v->getOpaque();
    if (auto v = p.getParam(JtvTypes::DHT_JOIN)) (void)v->getText(), (void)v->getNumber();
    if (auto v = p.getParam(JtvTypes::EPOCH_TIME)) (void)v->getEpochDeltaInUSec(0);
    if (auto v = p.getParam(JtvTypes::FIRSTHOP_SRCADDR)) (void)v->getJioAddr();
    if (auto v = p.getParam(JtvTypes::LASTHOP_DSTADDR)) (void)v->getJioAddr();
    (void)p.dump4AUTH(JtvTypes::HIP_SIGNATURE_2, nullptr);
    (void)p.dump4AUTH(JtvTypes::HIP_SIGNATURE, nullptr);
    const auto copy = p.copyGather();
    // What the parser accepted is at most 2048 bytes and is written out whole.
    if (!copy || copy->toBytes().size() != p.getPktLen() || p.getPktLen() > 2048) std::abort();
    // A relay turns what the parser accepted around and sends it on as it
    // came: every value is a usable received one, and it goes out whole.
    if (p.setInbTLVs2OutbExtReady() != 0) std::abort();
    JipPacket::BufList bufs;
    if (p.enqueueOutBufs(bufs) < 1) std::abort();
    std::size_t sent = 0;
    for (const auto& b : bufs) sent += b.size();
    if (sent != p.getPktLen()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(0));  // refusals are expected; keep it quiet
        JprCrypto::setupOpenSSL();
        return true;
    }();
    (void)once;
    auto buf = std::make_shared<JipPacket::Bytes>(data, data + size);
    const auto p = JipPacket::parseIntBuf(buf, nullptr, nullptr, 0);
    if (p) readAll(*p);
    return 0;
}
