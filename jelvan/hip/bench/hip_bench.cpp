// Figures for the packet codec and the signature step:
//   build-hip/jelvan/hip/bench/hip_bench
// Compare the signature figures with `openssl speed rsa1024 dsa1024` on the
// same machine, the limit of the signature step, or with the in-process
// OpenSSL anchors below (`scripts/bench-vs-openssl.sh sig` runs both pinned
// to one core and prints the ratios).
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

#include "JipMyHostID.h"
#include "JprBenchMain.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvValues.h"

using namespace jelvan;

namespace {

// The log level is lowered before the keys are made, so messages below error level stay out of the
// figures, and OpenSSL is set up before the first key is asked for.
struct Ids {
    Ids() {
        JprLog::instance().setLogLevel(JLL_ERROR);
        JprCrypto::setupOpenSSL();
        rsa = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "bench.rsa");
        dsa = JipMyHostID::createRandom(128, ALG_DSA, 2, "", "bench.dsa");
    }
    JipMyHostID::ConstPtr rsa, dsa;
};

// Both identities are generated on the first call, not during static initialisation, and kept
// until the program ends. The benchmarks therefore all work with the same two keys.
const Ids& ids() {
    static const Ids made;
    return made;
}

// A value of the type number holding n bytes.
class Raw : public JtvValueBase {
public:
    // The buffer is sized from the content length n and the header records the same n. The content
    // bytes are not filled in here, since only their number matters to the codec figures.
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
    // The RSA identity supplies the first HIT and the HOST_ID parameter; the DSA identity only
    // lends its HIT as the second one.
    const auto& id = *ids().rsa;
    auto p = JipPacket::createBlank(JipPacket::pktype_R1, id.refHITPtr(), ids().dsa->refHITPtr());
    p->appendParam(std::make_shared<Raw>(JtvTypes::R1_COUNTER, 12));
    p->appendParam(std::make_shared<Raw>(JtvTypes::PUZZLE, 12));
    // 1536 bits are 192 bytes; the other 3 are for the fields in front of the value.
    p->appendParam(std::make_shared<Raw>(JtvTypes::DIFFIE_HELLMAN, 195));
    p->appendParam(std::make_shared<Raw>(JtvTypes::HIP_TRANSFORM, 6));
    p->appendParam(JtvVal_HOST_ID::create(id));
    p->appendParam(std::make_shared<Raw>(JtvTypes::ESP_TRANSFORM, 8));
    const std::uint8_t echo[8] = {};
    p->appendParam(JtvVal_ECHO_REQUEST::create(echo, sizeof(echo), false));
    // One byte more than the 128 bytes of an RSA-1024 signature. Nothing is signed here, so the
    // packet figures hold no signature work.
    p->appendParam(std::make_shared<Raw>(JtvTypes::HIP_SIGNATURE_2, 129));
    return p;
}

// Each round covers the whole trip: building the parameters, serialising them, parsing the bytes
// again and looking up one parameter in the result.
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

// The packet is built before the loop, so only parsing is timed. The same buffer is parsed in
// every round, so the figure relies on parsing leaving its bytes unchanged.
void BM_R1Parse(benchmark::State& state) {
    auto buf = std::make_shared<JipPacket::Bytes>(buildR1()->toBytes());
    for (auto _ : state) benchmark::DoNotOptimize(JipPacket::parseIntBuf(buf, nullptr, nullptr, 0));
}
BENCHMARK(BM_R1Parse);

// The digest is made before the loop, so hashing is not part of the figure. The 256-byte buffer
// leaves ample room for the 128 bytes of an RSA-1024 signature.
void sign(benchmark::State& state, const JipMyHostID& id) {
    const auto digest = *JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>("x"), 1);
    std::uint8_t sig[256];
    for (auto _ : state) benchmark::DoNotOptimize(id.create_SIG(digest, sig, sizeof(sig)));
}

// Signs once outside the loop and then checks that one signature over and over.
void verify(benchmark::State& state, const JipMyHostID& id) {
    const auto digest = *JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>("x"), 1);
    std::uint8_t sig[256];
    const int len = id.create_SIG(digest, sig, sizeof(sig));
    for (auto _ : state) {
        if (!id.verify_SIG(digest.data(), sig, static_cast<std::size_t>(len))) state.SkipWithError("bad signature");
    }
}

// The argument is evaluated before sign() starts its loop, so generating the keys on first use is
// not timed here.
void BM_SignRSA1024(benchmark::State& s) { sign(s, *ids().rsa); }
void BM_VerifyRSA1024(benchmark::State& s) { verify(s, *ids().rsa); }
void BM_SignDSA1024(benchmark::State& s) { sign(s, *ids().dsa); }
void BM_VerifyDSA1024(benchmark::State& s) { verify(s, *ids().dsa); }
BENCHMARK(BM_SignRSA1024);
BENCHMARK(BM_VerifyRSA1024);
BENCHMARK(BM_SignDSA1024);
BENCHMARK(BM_VerifyDSA1024);

// The anchors: what `openssl speed` runs, one context made once per key and
// reused, here with the identities' own keys (read back from their PEM) over
// the same SHA-1 DigestInfo (RSA) and 20-byte digest (DSA) as they sign.
struct OsslKey {
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* sign = nullptr;
    EVP_PKEY_CTX* verify = nullptr;
    std::vector<unsigned char> sig;
    explicit OsslKey(const JipMyHostID& id) {
        const auto pem = id.getPrivKeyPEMStrPtr("");
        // The BIO reads the text in place without copying it, so pem has to outlive the BIO.
        BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
        pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        // A context is initialised for one operation at a time, so signing and verifying each get
        // their own and neither has to be initialised again between rounds.
        sign = EVP_PKEY_CTX_new(pkey, nullptr);
        verify = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_sign_init(sign);
        EVP_PKEY_verify_init(verify);
        if (id.getAlgorithm() == ALG_RSA) {
            // These settings are accepted only after the init calls above. DSA signs the bare
            // digest and needs neither.
            for (EVP_PKEY_CTX* c : {sign, verify}) {
                EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
                EVP_PKEY_CTX_set_signature_md(c, EVP_sha1());
            }
        }
        // This is the largest possible signature. A DSA signature is DER and often a little
        // shorter, so the real length comes from the signing call.
        sig.resize(static_cast<std::size_t>(EVP_PKEY_get_size(pkey)));
    }
    ~OsslKey() {
        EVP_PKEY_CTX_free(sign);
        EVP_PKEY_CTX_free(verify);
        EVP_PKEY_free(pkey);
    }
};

OsslKey& osslRsa() {
    static OsslKey k(*ids().rsa);
    return k;
}
OsslKey& osslDsa() {
    static OsslKey k(*ids().dsa);
    return k;
}

// The signing call takes a finished digest, so any 20 bytes serve, the length of a SHA-1 result.
const unsigned char kDigest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void osslSign(benchmark::State& state, OsslKey& k) {
    for (auto _ : state) {
        // Reset in every round, because the call reads len as the room available and overwrites it
        // with the length written. A short DSA signature would otherwise shrink the room for the
        // next one.
        std::size_t len = k.sig.size();
        if (EVP_PKEY_sign(k.sign, k.sig.data(), &len, kDigest, sizeof kDigest) != 1) state.SkipWithError("sign");
        benchmark::DoNotOptimize(k.sig.data());
    }
}

void osslVerify(benchmark::State& state, OsslKey& k) {
    std::size_t len = k.sig.size();
    if (EVP_PKEY_sign(k.sign, k.sig.data(), &len, kDigest, sizeof kDigest) != 1) state.SkipWithError("sign");
    for (auto _ : state) {
        if (EVP_PKEY_verify(k.verify, k.sig.data(), len, kDigest, sizeof kDigest) != 1) state.SkipWithError("verify");
    }
}

void BM_OpensslSignRSA1024(benchmark::State& s) { osslSign(s, osslRsa()); }
void BM_OpensslVerifyRSA1024(benchmark::State& s) { osslVerify(s, osslRsa()); }
void BM_OpensslSignDSA1024(benchmark::State& s) { osslSign(s, osslDsa()); }
void BM_OpensslVerifyDSA1024(benchmark::State& s) { osslVerify(s, osslDsa()); }
BENCHMARK(BM_OpensslSignRSA1024);
BENCHMARK(BM_OpensslVerifyRSA1024);
BENCHMARK(BM_OpensslSignDSA1024);
BENCHMARK(BM_OpensslVerifyDSA1024);

}  // namespace

JPR_BENCHMARK_MAIN()
