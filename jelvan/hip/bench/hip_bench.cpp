// Figures for the packet codec and the signature step:
//   build-hip/jelvan/hip/bench/hip_bench
// Compare the signature figures with `openssl speed rsa1024 dsa1024` on the
// same machine, the limit of the signature step.
#include <benchmark/benchmark.h>

#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvValues.h"

using namespace jelvan;

namespace {

struct Ids {
    Ids() {
        JprLog::instance().setLogLevel(JLL_ERROR);
        JprCrypto::setupOpenSSL();
        rsa = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "bench.rsa");
        dsa = JipMyHostID::createRandom(128, ALG_DSA, 2, "", "bench.dsa");
    }
    JipMyHostID::ConstPtr rsa, dsa;
};

const Ids& ids() {
    static const Ids made;
    return made;
}

// A value of the type number holding n bytes.
class Raw : public JtvValueBase {
public:
    Raw(const JtvTypeBase& t, std::size_t n) : JtvValueBase(t, sizeFor(static_cast<std::uint32_t>(n))) {
        writeHeader(static_cast<std::uint16_t>(n));
        mBufStatus = OUTB_INTBUF_READY;
    }
    const std::string& getName() const override {
        static const std::string n("Raw");
        return n;
    }
};

// An R1 as the R1 cache makes it: counter, puzzle, a 1536-bit DH value,
// transforms, the RSA-1024 HOST_ID, an echo and the signature.
JipPacket::Ptr buildR1() {
    const auto& id = *ids().rsa;
    auto p = JipPacket::createBlank(JipPacket::pktype_R1, id.refHITPtr(), ids().dsa->refHITPtr());
    p->appendParam(std::make_shared<Raw>(JtvTypes::R1_COUNTER, 12));
    p->appendParam(std::make_shared<Raw>(JtvTypes::PUZZLE, 12));
    p->appendParam(std::make_shared<Raw>(JtvTypes::DIFFIE_HELLMAN, 195));
    p->appendParam(std::make_shared<Raw>(JtvTypes::HIP_TRANSFORM, 6));
    p->appendParam(JtvVal_HOST_ID::create(id));
    p->appendParam(std::make_shared<Raw>(JtvTypes::ESP_TRANSFORM, 8));
    const std::uint8_t echo[8] = {};
    p->appendParam(JtvVal_ECHO_REQUEST::create(echo, sizeof(echo), false));
    p->appendParam(std::make_shared<Raw>(JtvTypes::HIP_SIGNATURE_2, 129));
    return p;
}

void BM_R1BuildAndParse(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto p = buildR1();
        auto buf = std::make_shared<JipPacket::Bytes>(p->toBytes());
        bytes = buf->size();
        const auto back = JipPacket::parseIntBuf(buf, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(back->getParam(JtvTypes::HOST_ID));
    }
    state.counters["packet_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_R1BuildAndParse);

void BM_R1Parse(benchmark::State& state) {
    auto buf = std::make_shared<JipPacket::Bytes>(buildR1()->toBytes());
    for (auto _ : state) benchmark::DoNotOptimize(JipPacket::parseIntBuf(buf, nullptr, nullptr, 0));
}
BENCHMARK(BM_R1Parse);

void sign(benchmark::State& state, const JipMyHostID& id) {
    const auto digest = *JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>("x"), 1);
    std::uint8_t sig[256];
    for (auto _ : state) benchmark::DoNotOptimize(id.create_SIG(digest, sig, sizeof(sig)));
}

void verify(benchmark::State& state, const JipMyHostID& id) {
    const auto digest = *JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>("x"), 1);
    std::uint8_t sig[256];
    const int len = id.create_SIG(digest, sig, sizeof(sig));
    for (auto _ : state) {
        if (!id.verify_SIG(digest.data(), sig, static_cast<std::size_t>(len))) state.SkipWithError("bad signature");
    }
}

void BM_SignRSA1024(benchmark::State& s) { sign(s, *ids().rsa); }
void BM_VerifyRSA1024(benchmark::State& s) { verify(s, *ids().rsa); }
void BM_SignDSA1024(benchmark::State& s) { sign(s, *ids().dsa); }
void BM_VerifyDSA1024(benchmark::State& s) { verify(s, *ids().dsa); }
BENCHMARK(BM_SignRSA1024);
BENCHMARK(BM_VerifyRSA1024);
BENCHMARK(BM_SignDSA1024);
BENCHMARK(BM_VerifyDSA1024);

}  // namespace

BENCHMARK_MAIN();
