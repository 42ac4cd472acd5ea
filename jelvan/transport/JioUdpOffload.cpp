// Runs for the kernel's UDP segmentation and the split of coalesced receive
// buffers (see detail/JioUdpOffload.h).
#include <algorithm>
#include <string>

#include "detail/JioUdpOffload.h"

namespace jelvan {
namespace jio_detail {

namespace {

std::size_t sizeOf(const JioDatagram& d) { return d.bytes ? d.bytes->size() : 0; }

}  // namespace

// Sizes 1200, 1200, 500, 1200 to one destination give two runs, of 3 and 1, if the limits allow:
// the short one closes the first. When maxRuns stops it early, the caller goes on after the last
// run.
std::size_t jioGsoRuns(const std::vector<JioDatagram>& ds, std::size_t at, std::size_t end, std::size_t segLimit,
                       std::size_t maxSegs, std::size_t maxBytes, JioGsoRun* out, std::size_t maxRuns) {
    std::size_t runs = 0;
    while (at < end && runs < maxRuns) {
        JioGsoRun r{at, 1, sizeOf(ds[at])};
        std::size_t total = r.segBytes;
        // An empty or too long datagram stays a run of its own.
        if (r.segBytes > 0 && r.segBytes <= segLimit && r.segBytes <= maxBytes) {
            for (std::size_t i = at + 1; i < end && r.count < maxSegs; ++i) {
                const std::size_t n = sizeOf(ds[i]);
                // total never exceeds maxBytes here, so the subtraction cannot wrap.
                if (n == 0 || n > r.segBytes || ds[i].dst != ds[at].dst || n > maxBytes - total) break;
                ++r.count;
                total += n;
                if (n < r.segBytes) break;  // only the last one may be shorter
            }
        }
        out[runs++] = r;
        at += r.count;
    }
    return runs;
}

const char* jioGroSplit(std::size_t bytes, int segBytes, std::vector<JioGroPiece>& out) {
    out.clear();
    // A negative size means the buffer is taken as one datagram.
    if (segBytes < 0) {
        out.push_back({0, bytes});
        return nullptr;
    }
    if (segBytes == 0) return "segment size 0";
    const std::size_t seg = static_cast<std::size_t>(segBytes);
    if (seg > bytes) return "segment size past the buffer";
    // 3000 bytes in segments of 1400 give pieces of 1400, 1400 and 200.
    for (std::size_t off = 0; off < bytes; off += seg) out.push_back({off, std::min(seg, bytes - off)});
    return nullptr;
}

// Only "0" turns it off; "yes" leaves it on but sets odd.
bool jioUdpOffloadWanted(const char* env, bool* odd) {
    *odd = false;
    if (!env) return true;
    const std::string v(env);
    if (v == "0") return false;
    *odd = v != "1";
    return true;
}

}  // namespace jio_detail
}  // namespace jelvan
