#pragma once
// A manager whose transport's inbound path is fed bytes directly, as a
// socket's read buffer would offer them, with one listener (policy allow)
// that records what its channel ends receive. Shared by the hostile-input
// table and the fuzz target.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "AppnetTestKit.h"
#include "QasNetImpl.h"
#include "QasPktHdr.h"

namespace jelvan {
namespace appnettest {

class InboundRig {
public:
    InboundRig() {
        thread = JpsThread::create("appnet inbound rig");
        acl = std::make_shared<AclTable>();
        acl->setDefault(QasAclView::kAllow);
        net = QasNetImpl::create(acl, me, thread, boost::asio::ip::make_address("127.0.0.1"), 0);
        if (!net) return;
        onThread(thread, [this] {
            listener = net->createListener(
                atid,
                [this](const QaiSocketPtr& s) {
                    ends.push_back(s);
                    return 0;
                },
                std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
                    [this](const QaiSocketPtr&, const std::string& d) {
                        received.push_back(d);
                        return 0;
                    }),
                std::make_shared<std::function<int(const QaiSocketPtr&)>>([this](const QaiSocketPtr&) {
                    ++closes;
                    return 0;
                }),
                std::make_shared<std::function<int(const QaiSocketPtr&, int)>>([this](const QaiSocketPtr&, int e) {
                    errors.push_back(e);
                    return 0;
                }));
            return 0;
        });
    }
    ~InboundRig() {
        if (net) onThread(thread, [this] {
                net.reset();
                return 0;
            });
        thread->join();
    }

    // Appends bytes to the connection's buffer and lets the transport take
    // what it takes; the verdict of the call.
    QasXport::Verdict feed(const std::string& bytes, const JipHIT::ConstPtr& from = nullptr) {
        return onThread(thread, [&] {
            // As a socket reads: never more than the buffer has room for.
            std::size_t at = 0;
            QasXport::Verdict v = QasXport::kKeep;
            do {
                const std::size_t room = buf.max_size() - buf.size();
                if (room == 0) return QasXport::kCloseConn;
                const std::size_t n = std::min(room, bytes.size() - at);
                buf.commit(boost::asio::buffer_copy(buf.prepare(n), boost::asio::buffer(bytes.data() + at, n)));
                at += n;
                const std::size_t used = net->refXport()->digestInbound(from ? from : peer, buf, n, v);
                buf.consume(used);
                if (v == QasXport::kCloseConn) {
                    buf.consume(buf.size());
                    return v;
                }
            } while (at < bytes.size());
            return v;
        });
    }

    static std::string packet(const JipHIT::ConstPtr& atid, const JipHIT::ConstPtr& sndr, std::uint16_t sp,
                              const JipHIT::ConstPtr& rcvr, std::uint16_t rp, std::uint8_t flags,
                              const std::string& payload) {
        QasPktHdr::Ptr h =
            QasPktHdr::create(static_cast<std::uint16_t>(payload.size()), atid, sndr, sp, rcvr, rp, flags);
        std::string out;
        for (const auto& b : QasPacket(*h, QasXport::create_Str2OBuf(payload), nullptr)) {
            out.append(static_cast<const char*>(b.data()), b.size());
        }
        return out;
    }
    // From the peer to me on the rig's app channel, the peer's end at port sp.
    std::string toMe(std::uint16_t sp, std::uint8_t flags, const std::string& payload = std::string()) const {
        return packet(atid, peer, sp, me, 0, flags, payload);
    }

    const JipHIT::ConstPtr me = hitOf(0x20, 1);
    const JipHIT::ConstPtr peer = hitOf(0x20, 2);
    const JipHIT::ConstPtr stranger = hitOf(0x20, 3);
    const JipHIT::ConstPtr atid = hitOf(0xA7, 1);
    JpsThread::Ptr thread;
    std::shared_ptr<AclTable> acl;
    QasNetImpl::Ptr net;
    QaiListener::Ptr listener;
    JpnStreamBuf buf{kQasReadBufBytes};
    // Touched on the rig's thread only; read by the test after a call returned.
    std::vector<QaiSocketPtr> ends;
    std::vector<std::string> received;
    std::vector<int> errors;
    int closes = 0;
};

}  // namespace appnettest
}  // namespace jelvan
