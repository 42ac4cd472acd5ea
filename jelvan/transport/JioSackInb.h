#pragma once
// Receiving a sack: from the bytes of one transport message to a DATA or
// META sack of the link whose inbound SPI it carries. The node manager's
// decryptAndCreateInbSack is this, with itself as the SPI lookup.
//
// Order of the checks: size, SPI lookup (an unknown SPI is dropped without a
// log line), the receive window, the ICV, decryption in place and the
// padding (JisXform::open). Only a sack that verified refreshes its sender's
// address at the node and moves the window, so a forged or replayed sack
// changes nothing.
#include <cstdint>
#include <memory>

#include "JioAddr.h"
#include "JioBufPool.h"
#include "JioLinkIf.h"

namespace jelvan {

// What the DATA sacks just received told their link: the liveness and the
// sender's address of a run of DATA sacks from one link and one address,
// with nothing else received in between, are told once, by the first (the
// rest would change nothing: the same address, the same state). The
// receiver keeps one per receive batch and clears it at the batch's end and
// whenever anything but such a sack comes.
struct JioInbMemo {
    JioLinkIf::ConstPtr link;
    JioAddr::Ptr addr;
    void clear() {
        link.reset();
        addr.reset();
    }
};

class JioSackInb {
public:
    // T is JioData or JioMeta. start null means the start of the buffer,
    // length 0 the rest of it. The sack's payload stays in buffer (opened in
    // place; bit 31 of the first word is cleared there). A DATA sack tells
    // its link that the peer is alive; for META the router does that. With
    // a memo, a DATA sack of the run it holds tells its link nothing more.
    template <class T>
    static std::shared_ptr<const T> decryptAndCreateInbSack(const JioSpiLookup& spis, const JioAddr::Ptr& addr,
                                                            const JioBytesPtr& buffer, std::uint8_t* start,
                                                            std::size_t length, JioInbMemo* memo = nullptr);
};

}  // namespace jelvan
