// The test catalogue's registration in both widths, and its helpers.
#include "JchTestMsgs.h"

#include "JchCatalog.h"
#include "JchCatalogHelpers.h"

namespace chantest {

// Each field is a fixed function of seq, and matches() calls this again to get the expected
// values, so both sides of an exchange must be built with the same formulas.
JchTkLarge::Ptr JchTkLarge::create(std::uint32_t seq, std::string blob) {
    auto p = std::make_shared<JchTkLarge>();
    p->mFlag = (seq & 1u) != 0;
    p->mU8 = static_cast<std::uint8_t>(seq * 7u);
    // The remainder keeps the negated value within 16 bits: seq 30001 gives -1.
    p->mS16 = static_cast<std::int16_t>(-static_cast<std::int32_t>(seq % 30000u));
    p->mU16 = static_cast<std::uint16_t>(seq * 3u);
    p->mS32 = -static_cast<std::int32_t>(seq % 0x7fffffffu);
    p->mU32 = seq;
    // Widening before the multiplication keeps the product exact for every 32-bit seq.
    p->mS64 = -static_cast<std::int64_t>(seq) * 1000003;
    p->mU64 = (static_cast<std::uint64_t>(seq) << 32) | 0xfedcba98u;
    // Holds 0 to 16 values: seq 17 gives an empty vector, seq 18 the single value 18.
    for (std::uint32_t i = 0; i < seq % 17u; ++i) p->mValues.push_back(seq + i);
    p->mBlob = std::move(blob);
    return p;
}

bool JchTkLarge::matches(std::uint32_t seq, const std::string& blob) const {
    const Ptr want = create(seq, blob);
    return mFlag == want->mFlag && mU8 == want->mU8 && mS16 == want->mS16 && mU16 == want->mU16 &&
           mS32 == want->mS32 && mU32 == want->mU32 && mS64 == want->mS64 && mU64 == want->mU64 &&
           mValues == want->mValues && mBlob == want->mBlob;
}

JchTkTree::Ptr JchTkTree::create(const std::string& name, int branches, int leaves) {
    auto p = std::make_shared<JchTkTree>();
    p->mName = name;
    for (int b = 0; b < branches; ++b) {
        JchTkBranch::Leaves list;
        for (int l = 0; l < leaves; ++l) {
            std::vector<std::uint32_t> values;
            // Leaf l gets l + 1 values counting up from b * 100, so leaf 1 of branch 2 holds 200
            // and 201.
            for (int v = 0; v <= l; ++v) values.push_back(static_cast<std::uint32_t>(b * 100 + v));
            list.push_back(std::make_shared<const JchTkLeaf>("l" + std::to_string(l), std::move(values)));
        }
        p->mBranches.emplace_back("b" + std::to_string(b), std::move(list));
    }
    return p;
}

// create("t", 2, 2) reads as t[b0(l0:0)(l1:0,1)][b1(l0:100)(l1:100,101)].
std::string JchTkTree::text() const {
    std::string t = mName;
    for (const JchTkBranch& b : mBranches) {
        t += "[" + b.refName();
        for (const JchTkLeaf::Ptr& leaf : b.refLeaves()) {
            // create() makes no null leaf, but the list can hold one; printing it keeps its place
            // visible in a comparison.
            if (!leaf) {
                t += "(null)";
                continue;
            }
            t += "(" + leaf->refName() + ":";
            for (std::size_t i = 0; i < leaf->refValues().size(); ++i)
                t += (i ? "," : "") + std::to_string(leaf->refValues()[i]);
            t += ")";
        }
        t += "]";
    }
    return t;
}

namespace {

template <class IdT>
int registerTestCatalogue(jelvan::JzaArchBinInfo<IdT>& info) {
    using namespace jich;
    const int pairs = registerPayloadsAndCarriers<IdT, JchTkEmpty, JchTkAsk, JchTkPing, JchTkPush, JchTkStatus,
                                                  JchTkAnswer, JchTkLarge, JchTkTree>(info);
    // The first failure ends the registration and its code is passed on; a failing leaf gives -2.
    if (pairs != 0) return pairs;
    if (registerFieldType<IdT, JchTkLeaf>(info) != 0) return -2;
    return registerFieldType<IdT, JchTkBranch>(info);
}

}  // namespace

}  // namespace chantest

namespace jich {

// The unnamed second argument only selects the overload; the id width of the registration is
// deduced from info.
int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint64_t>& info, std::uint64_t) {
    return chantest::registerTestCatalogue(info);
}
int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint8_t>& info, std::uint8_t) {
    return chantest::registerTestCatalogue(info);
}

}  // namespace jich
