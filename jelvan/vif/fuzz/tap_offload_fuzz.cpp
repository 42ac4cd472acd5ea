// The TAP offloads fed a series of records per input, each
//   op (1) | length (2, big-endian) | bytes
// op % 2:
//   0 a read of the TAP (virtio-net header and frame) cut into frames, which
//     then go to the coalescer as inbound frames would
//   1 an inbound frame for the coalescer
// and the coalescer flushed at the input's end. Records are copied into
// buffers of their exact size, so a read past one is a read past its
// allocation. Nothing may crash or read outside, and every write the
// coalescer makes must be one the kernel takes: cut again, it is not dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "JioBufPool.h"
#include "JprFuzzInput.h"
#include "JprLog.h"
#include "JviConstants.h"
#include "JviTcpCoalescer.h"
#include "JviTso.h"

using namespace jelvan;

namespace {

void judge(const std::uint8_t* hdr, const JioBytesPtr& buf, std::size_t off, std::size_t len) {
    std::vector<std::uint8_t> write(hdr, hdr + kVnetHdrLen);
    write.insert(write.end(), buf->begin() + static_cast<std::ptrdiff_t>(off),
                 buf->begin() + static_cast<std::ptrdiff_t>(off + len));
    std::vector<JioBytesPtr> again;
    if (const char* why = JviTso::cut(write.data(), write.size(), again)) {
        std::fprintf(stderr, "the coalescer wrote what is dropped: %s\n", why);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(0));  // drops are expected
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JviTcpCoalescer coalescer(judge);
    std::vector<JioBytesPtr> frames;
    jelvan::jprFuzzRecords(data, size, [&](std::uint8_t op, const std::uint8_t* p, std::size_t n) {
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n == 0 ? 1 : n]);
        std::copy_n(p, n, exact.get());
        frames.clear();
        if (op % 2 == 0) {
            JviTso::cut(exact.get(), n, frames);
        } else {
            frames.push_back(std::make_shared<JioBytes>(exact.get(), exact.get() + n));
        }
        for (const JioBytesPtr& f : frames) coalescer.offer(f, 0, f->size());
    });
    coalescer.flush();
    return 0;
}
