// Archive throughput: encode and decode of a typical management-bus message
// (a carrier with its base message and a status payload, through the base
// pointer, eight-byte ids, a fresh archive and buffer per message as the
// connection does it) and of a 64 KiB container in both id widths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprBenchMain.h"
#include "JzaArchBinary.h"

using namespace jelvan;

namespace {

// The base class of the benchmark message, with no fields of its own. A BCarrier held through a
// BMsg pointer still answers 157 from dynamicTypeID, where staticTypeID of the pointer's own type
// would give 80.
class BMsg {
public:
    virtual ~BMsg() = default;
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 80;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string n("BMsg Class");
        return n;
    }
    virtual const std::uint8_t& dynamicTypeID() const { return staticTypeID(); }
    template <class A>
    void serialize(A&, const unsigned int) {}
};

class BStatus {
public:
    virtual ~BStatus() = default;
    template <class A>
    void serialize(A& ar, const unsigned int) {
        // One function serves both directions, so this order is the wire order: mState, then
        // mText. Changing it changes the bytes for writer and reader alike.
        ar & mState & mText;
    }
    std::uint16_t mState = 8;
    std::string mText = "online as user1 in lan at home";
};

}  // namespace

namespace jelvan {
// BStatus has no id function of its own, so its id 156 comes from this specialisation, which has
// to stand in the namespace of the primary template and before the first use that instantiates it.
template <class IdT>
struct JzaTTraits<BStatus, IdT> : JzaPlainTraits<BStatus, IdT, 156> {};
}  // namespace jelvan

namespace {

class BCarrier : public BMsg {
public:
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 157;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string n("BCarrier Class");
        return n;
    }
    const std::uint8_t& dynamicTypeID() const override { return staticTypeID(); }
    template <class A>
    void serialize(A& ar, const unsigned int version) {
        // The base goes before the payload on encode and on decode, as both run through this
        // function.
        gfSerialize(ar, static_cast<BMsg&>(*this), version);
        ar & mPayload;
    }
    std::shared_ptr<BStatus> mPayload = std::make_shared<BStatus>();
};

// Both directions share one pair, built before the timed loop, so registering the three classes is
// not part of the measured time.
template <class IdT>
std::shared_ptr<JzaArchBinInfo<IdT>> benchPair() {
    auto info = JzaArchBinInfo<IdT>::create();
    info->template registerSerableClass<BMsg>();
    info->template registerSerableClass<BStatus>();
    info->template registerSerableClass<BCarrier>();
    return info;
}

// The buffer is declared before the archive that holds a pointer to it, so it is destroyed after
// it. Construction of both and the string returned by str() are inside the measured time.
template <class IdT, class V>
std::string encodeOnce(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, V& value) {
    std::stringbuf buf(std::ios::out | std::ios::binary);
    JzaOutArchBin<IdT> ar(info, &buf);
    ar & value;
    return buf.str();
}

void BM_EncodeBusMessage(benchmark::State& state) {
    auto info = benchPair<std::uint64_t>();
    // The static type is the base, so the encode has to find the concrete class behind the pointer
    // as it would for a real message.
    std::shared_ptr<const BMsg> msg = std::make_shared<BCarrier>();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = encodeOnce<std::uint64_t>(info, msg);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeBusMessage);

void BM_DecodeBusMessage(benchmark::State& state) {
    auto info = benchPair<std::uint64_t>();
    std::shared_ptr<const BMsg> msg = std::make_shared<BCarrier>();
    // Encoded once outside the loop, so that only decoding is timed. The copy of wire into each
    // new stringbuf is still included.
    const std::string wire = encodeOnce<std::uint64_t>(info, msg);
    for (auto _ : state) {
        std::stringbuf buf(wire, std::ios::in | std::ios::binary);
        JzaInArchBin<std::uint64_t> ar(info, &buf);
        // Declared inside the loop so that each pass starts from an empty pointer; freeing the
        // decoded message is timed too.
        std::shared_ptr<const BMsg> back;
        ar & back;
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeBusMessage);

// 64 KiB of values: 16384 unsigned 32-bit elements, each an item of its own.
template <class IdT>
void BM_EncodeContainer64KiB(benchmark::State& state) {
    auto info = benchPair<IdT>();
    std::vector<std::uint32_t> values(16384);
    // Spreads the values over all 32 bits: the product is cut to its low half, so i = 1 gives
    // 2654435761 and i = 2 gives 5308871522 - 4294967296 = 1013904226.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = encodeOnce<IdT>(info, values);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    // Counts wire bytes, not the 64 KiB of values. Each element carries its own kind code, so a
    // pass writes 1 + 2 + 16384 * 5 = 81923 bytes with one-byte ids and 8 + 2 + 16384 * 12 =
    // 196618 with eight-byte ids. Bytes per second of the two widths therefore do not compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_TEMPLATE(BM_EncodeContainer64KiB, std::uint8_t);
BENCHMARK_TEMPLATE(BM_EncodeContainer64KiB, std::uint64_t);

template <class IdT>
void BM_DecodeContainer64KiB(benchmark::State& state) {
    auto info = benchPair<IdT>();
    std::vector<std::uint32_t> values(16384, 0xA5A5A5A5u);
    const std::string wire = encodeOnce<IdT>(info, values);
    for (auto _ : state) {
        std::stringbuf buf(wire, std::ios::in | std::ios::binary);
        JzaInArchBin<IdT> ar(info, &buf);
        std::vector<std::uint32_t> back;
        ar & back;
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK_TEMPLATE(BM_DecodeContainer64KiB, std::uint8_t);
BENCHMARK_TEMPLATE(BM_DecodeContainer64KiB, std::uint64_t);

// The same 64 KiB as one string item: the bulk path.
template <class IdT>
void BM_RoundTripString64KiB(benchmark::State& state) {
    auto info = benchPair<IdT>();
    // 65529 characters is the longest string an archive takes; 65530 is refused.
    std::string text(65529, 'q');
    for (auto _ : state) {
        const std::string wire = encodeOnce<IdT>(info, text);
        std::stringbuf buf(wire, std::ios::in | std::ios::binary);
        JzaInArchBin<IdT> ar(info, &buf);
        std::string back;
        ar & back;
        benchmark::DoNotOptimize(back);
    }
    // The factor 2 counts the text once for encoding and once for decoding; the few header bytes
    // are left out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * text.size()));
}
BENCHMARK_TEMPLATE(BM_RoundTripString64KiB, std::uint8_t);

}  // namespace

JPR_BENCHMARK_MAIN()
