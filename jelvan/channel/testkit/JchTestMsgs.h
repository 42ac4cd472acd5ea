#pragma once
// The channel library's own message catalogue, for its tests, its benchmark
// and its peer program: payloads of every shape a bus carries, in both id
// widths, so none of them needs a product's catalogue. This kit defines
// jich::registerAllSerablePayloads (JchCatalog.h) for both widths; a program
// links it instead of appbus and secbus, never beside them.
//
//   id    payload         shape
//   0x60  JchTkEmpty      no field
//   0x62  JchTkAsk        code and text: a peer's request to the master
//   0x64  JchTkPing       code and text: a ping that the master answers
//   0x66  JchTkPush       code and text: one of many pushed to the master
//   0x68  JchTkStatus     code and text: the master's publications
//   0x6A  JchTkAnswer     code and text: the master's answer to one peer
//   0x6C  JchTkLarge      a field of every primitive kind, a vector, a blob
//   0x6E  JchTkTree       a list of branches (in place), each with a list of
//                         shared leaves
//   0x70  JchTkLeaf       field type: a leaf, reached through shared pointers
//   0x72  JchTkBranch     field type: a branch, held in place
//
// A payload's carrier has its id + 1. Every id is below 0x100, so the
// one-byte bus carries the same catalogue.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JchMsg.h"
#include "JzaTypeInfo.h"

namespace chantest {

// The type ids, which are also the topics.
inline constexpr std::uint64_t kTkEmpty = 0x60;
inline constexpr std::uint64_t kTkAsk = 0x62;
inline constexpr std::uint64_t kTkPing = 0x64;
inline constexpr std::uint64_t kTkPush = 0x66;
inline constexpr std::uint64_t kTkStatus = 0x68;
inline constexpr std::uint64_t kTkAnswer = 0x6A;
inline constexpr std::uint64_t kTkLarge = 0x6C;
inline constexpr std::uint64_t kTkTree = 0x6E;
inline constexpr std::uint64_t kTkLeaf = 0x70;
inline constexpr std::uint64_t kTkBranch = 0x72;

// 0x60.
class JchTkEmpty {
public:
    using Ptr = std::shared_ptr<const JchTkEmpty>;
    JchTkEmpty() = default;
    virtual ~JchTkEmpty() = default;
    static Ptr create() { return std::make_shared<const JchTkEmpty>(); }
    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

// The small payloads: a code and a text. Each kind is a class of its own,
// so each has its own topic.
template <class Self>
class JchTkText {
public:
    using Ptr = std::shared_ptr<const Self>;
    JchTkText() = default;
    virtual ~JchTkText() = default;

    static Ptr create(std::uint16_t code, std::string text) {
        auto p = std::make_shared<Self>();
        p->mCode = code;
        p->mText = std::move(text);
        return p;
    }
    static Ptr create(std::string text) { return create(0, std::move(text)); }

    std::uint16_t getCode() const { return mCode; }
    const std::string& refText() const { return mText; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mCode & mText;
    }

private:
    std::uint16_t mCode = 0;
    std::string mText;
};

class JchTkAsk : public JchTkText<JchTkAsk> {};        // 0x62
class JchTkPing : public JchTkText<JchTkPing> {};      // 0x64
class JchTkPush : public JchTkText<JchTkPush> {};      // 0x66
class JchTkStatus : public JchTkText<JchTkStatus> {};  // 0x68
class JchTkAnswer : public JchTkText<JchTkAnswer> {};  // 0x6A

// 0x6C: every primitive kind the archive knows, a vector and a blob (up to
// the archive's bound on a string).
class JchTkLarge {
public:
    using Ptr = std::shared_ptr<const JchTkLarge>;
    JchTkLarge() = default;
    virtual ~JchTkLarge() = default;

    // The fields derive from seq, so a reader can check them all.
    static Ptr create(std::uint32_t seq, std::string blob);
    // True when every field is what create(seq, blob) made.
    bool matches(std::uint32_t seq, const std::string& blob) const;

    std::uint32_t getSeq() const { return mU32; }
    const std::string& refBlob() const { return mBlob; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mFlag & mU8 & mS16 & mU16 & mS32 & mU32 & mS64 & mU64 & mValues & mBlob;
    }

private:
    bool mFlag = false;
    std::uint8_t mU8 = 0;
    std::int16_t mS16 = 0;
    std::uint16_t mU16 = 0;
    std::int32_t mS32 = 0;
    std::uint32_t mU32 = 0;
    std::int64_t mS64 = 0;
    std::uint64_t mU64 = 0;
    std::vector<std::uint32_t> mValues;
    std::string mBlob;
};

// 0x70: a leaf of a tree.
class JchTkLeaf {
public:
    using Ptr = std::shared_ptr<const JchTkLeaf>;
    JchTkLeaf() = default;
    JchTkLeaf(std::string name, std::vector<std::uint32_t> values)
        : mName(std::move(name)), mValues(std::move(values)) {}
    virtual ~JchTkLeaf() = default;

    const std::string& refName() const { return mName; }
    const std::vector<std::uint32_t>& refValues() const { return mValues; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mName & mValues;
    }

private:
    std::string mName;
    std::vector<std::uint32_t> mValues;
};

// 0x72: a branch, held in place by its tree.
class JchTkBranch {
public:
    using Leaves = std::list<JchTkLeaf::Ptr>;
    JchTkBranch() = default;
    JchTkBranch(std::string name, Leaves leaves) : mName(std::move(name)), mLeaves(std::move(leaves)) {}
    virtual ~JchTkBranch() = default;

    const std::string& refName() const { return mName; }
    const Leaves& refLeaves() const { return mLeaves; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mName & mLeaves;
    }

private:
    std::string mName;
    Leaves mLeaves;
};

// 0x6E: nested lists.
class JchTkTree {
public:
    using Ptr = std::shared_ptr<const JchTkTree>;
    using Branches = std::list<JchTkBranch>;
    JchTkTree() = default;
    virtual ~JchTkTree() = default;

    // branches branches of leaves leaves each, named after their place.
    static Ptr create(const std::string& name, int branches, int leaves);
    // The tree as text, "name[b0(l0:1,2)(l1:..)][b1...]", to compare trees.
    std::string text() const;

    const std::string& refName() const { return mName; }
    const Branches& refBranches() const { return mBranches; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mName & mBranches;
    }

private:
    std::string mName;
    Branches mBranches;
};

}  // namespace chantest

namespace jelvan {
template <class IdT>
struct JzaTTraits<chantest::JchTkEmpty, IdT> : JzaPlainTraits<chantest::JchTkEmpty, IdT, chantest::kTkEmpty> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkAsk, IdT> : JzaPlainTraits<chantest::JchTkAsk, IdT, chantest::kTkAsk> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkPing, IdT> : JzaPlainTraits<chantest::JchTkPing, IdT, chantest::kTkPing> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkPush, IdT> : JzaPlainTraits<chantest::JchTkPush, IdT, chantest::kTkPush> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkStatus, IdT> : JzaPlainTraits<chantest::JchTkStatus, IdT, chantest::kTkStatus> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkAnswer, IdT> : JzaPlainTraits<chantest::JchTkAnswer, IdT, chantest::kTkAnswer> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkLarge, IdT> : JzaPlainTraits<chantest::JchTkLarge, IdT, chantest::kTkLarge> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkTree, IdT> : JzaPlainTraits<chantest::JchTkTree, IdT, chantest::kTkTree> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkLeaf, IdT> : JzaPlainTraits<chantest::JchTkLeaf, IdT, chantest::kTkLeaf> {};
template <class IdT>
struct JzaTTraits<chantest::JchTkBranch, IdT> : JzaPlainTraits<chantest::JchTkBranch, IdT, chantest::kTkBranch> {};
}  // namespace jelvan
