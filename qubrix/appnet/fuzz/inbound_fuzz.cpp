// Feeds the app transport's inbound path as a connection's read buffer
// would: bytes arrive in records and the transport takes whole packets,
// routes them into the channels (open, data, close, abort, answers) and
// ends the connection on what it cannot trust. The input is a series of
// records (JprFuzzInput.h):
//   op & 3: 0 raw bytes from the peer; 1 a well-formed packet from the peer
//   to me on the app channel: flags, sender port (2), then the payload;
//   2 raw bytes from a connection whose peer is another buddy; 3 a new
//   connection (the buffer starts empty).
// Nothing may crash, leak, hang or break the bounds; the buffer never holds
// more than its limit.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "InboundRig.h"
#include "JprFuzzInput.h"
#include "JprLog.h"

using namespace jelvan;

namespace {

std::unique_ptr<appnettest::InboundRig>& rigSlot() {
    static std::unique_ptr<appnettest::InboundRig> rig;
    return rig;
}

appnettest::InboundRig& rig() {
    auto& r = rigSlot();
    // Accepted channels pile up across inputs: start afresh now and then.
    if (!r || appnettest::onThread(r->thread, [&] { return r->net->socketCount(); }) > 2000) {
        r.reset();
        JprLog::instance().setLogLevel(JLL_ERROR);
        r = std::make_unique<appnettest::InboundRig>();
        if (!r->net) std::abort();
    }
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    appnettest::InboundRig& r = rig();
    appnettest::onThread(r.thread, [&] {
        r.buf.consume(r.buf.size());
        r.received.clear();
        return 0;
    });
    jprFuzzRecords(data, size, [&](std::uint8_t op, const std::uint8_t* bytes, std::size_t n) {
        const std::string chunk(reinterpret_cast<const char*>(bytes), n);
        switch (op & 3) {
            case 0:
                if (r.feed(chunk) == QasXport::kCloseConn && r.buf.size() != 0) std::abort();
                break;
            case 1: {
                if (n < 3) break;
                const std::uint16_t port = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
                r.feed(r.toMe(port, bytes[0], chunk.substr(3, 5000)));
                break;
            }
            case 2: r.feed(chunk, r.stranger); break;
            default:
                appnettest::onThread(r.thread, [&] {
                    r.buf.consume(r.buf.size());
                    return 0;
                });
                break;
        }
        if (r.buf.size() > kQasReadBufBytes) std::abort();
    });
    return 0;
}
