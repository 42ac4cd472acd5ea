#pragma once
// The channel messages, in both id widths (std::uint64_t on the management
// bus, std::uint8_t on the in-process application bus):
//
//   JchMsgI          0x50  the base; topic 0
//   JchMsgSys        0x51  a system message; topic 0; dispatches itself to a bridge
//   JchMsgSysRSub    0x52  "send me these topics"
//   JchMsgSysRUnsub  0x53  "stop sending me these topics"
//   JchMsgUsr<P>     P's id + 1, the carrier of one payload P, on P's topic
//
// A payload's topic is its type id, its carrier's id one above, its topic
// name its qualified class name ("jelvan::JcsB2FdoneAttach"). Messages are
// immutable once sent and shared as shared pointers to const.
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "JchBridgeI.h"
#include "JzaArchBinary.h"
#include "JzaTypeInfo.h"

namespace jich {

// Where an inbound message came from: the bridge (one TCP peer) that read it
// and the peer's endpoint. Empty for messages published in this process.
template <class IdT>
struct JchOrigin {
    std::weak_ptr<JchBridgeI<IdT>> bridge;
    JchTcpEndpoint remote;
    bool isRemote() const { return remote.port() != 0; }
};

template <class IdT>
class JchMsgI {
public:
    using IdType = IdT;

    JchMsgI() = default;
    JchMsgI(const JchMsgI&) = delete;
    JchMsgI& operator=(const JchMsgI&) = delete;
    virtual ~JchMsgI() = default;

    static const IdT& staticTypeID() {
        static const IdT id = 0x50;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string name("JchMsgI Class");
        return name;
    }
    virtual const IdT& dynamicTypeID() const { return staticTypeID(); }
    virtual const IdT& refTopic() const {
        static const IdT topic = 0;
        return topic;
    }

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}

    // Set once by the bridge that read the message, before it is routed, so
    // a subscriber can answer that one peer (never written to the wire).
    const JchOrigin<IdT>& refOrigin() const { return mOrigin; }
    void setOrigin(const JchOrigin<IdT>& origin) const { mOrigin = origin; }

private:
    mutable JchOrigin<IdT> mOrigin;
};

template <class IdT>
class JchMsgSys : public JchMsgI<IdT> {
public:
    JchMsgSys() = default;

    static const IdT& staticTypeID() {
        static const IdT id = 0x51;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string name("JchMsgSys Class");
        return name;
    }
    const IdT& dynamicTypeID() const override { return staticTypeID(); }
    const IdT& refTopic() const override {
        static const IdT topic = 0;
        return topic;
    }
    // A plain system message is read and dropped.
    virtual void inboundDispatch(JchBridgeI<IdT>&) const {}

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version) {
        jelvan::gfSerialize(ar, static_cast<JchMsgI<IdT>&>(*this), version);
    }
};

template <class IdT>
class JchMsgSysRSub : public JchMsgSys<IdT> {
public:
    using Ptr = std::shared_ptr<JchMsgSysRSub>;

    JchMsgSysRSub() = default;
    explicit JchMsgSysRSub(IdT topic) : mTopics(1, topic) {}

    static Ptr create() { return Ptr(new JchMsgSysRSub()); }
    static Ptr create(IdT topic) { return Ptr(new JchMsgSysRSub(topic)); }

    static const IdT& staticTypeID() {
        static const IdT id = 0x52;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string name("JchMsgSysRSub Class");
        return name;
    }
    const IdT& dynamicTypeID() const override { return staticTypeID(); }
    void inboundDispatch(JchBridgeI<IdT>& bridge) const override {
        for (const IdT topic : mTopics) bridge.recvInbSysRSub(topic);
    }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version) {
        jelvan::gfSerialize(ar, static_cast<JchMsgSys<IdT>&>(*this), version);
        ar & mTopics;
    }

    // Filled by the sender before the message is sent, in the order added.
    std::vector<IdT> mTopics;
};

template <class IdT>
class JchMsgSysRUnsub : public JchMsgSys<IdT> {
public:
    using Ptr = std::shared_ptr<JchMsgSysRUnsub>;

    JchMsgSysRUnsub() = default;
    explicit JchMsgSysRUnsub(IdT topic) : mTopics(1, topic) {}

    static Ptr create(IdT topic) { return Ptr(new JchMsgSysRUnsub(topic)); }

    static const IdT& staticTypeID() {
        static const IdT id = 0x53;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string name("JchMsgSysRUnsub Class");
        return name;
    }
    const IdT& dynamicTypeID() const override { return staticTypeID(); }
    void inboundDispatch(JchBridgeI<IdT>& bridge) const override {
        for (const IdT topic : mTopics) bridge.recvInbSysRUnsub(topic);
    }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version) {
        jelvan::gfSerialize(ar, static_cast<JchMsgSys<IdT>&>(*this), version);
        ar & mTopics;
    }

    std::vector<IdT> mTopics;
};

// The topic facts of a payload class P. P's type id (its JzaTTraits) is its
// topic in either width.
template <class P>
struct JchMsgUTraits {
    template <class IdT>
    static const IdT& srefTopicOBJ() {
        return jelvan::JzaTTraits<P, IdT>::srefStaticTID();
    }
    template <class IdT>
    static const IdT& srefCarrierID() {
        static const IdT id = static_cast<IdT>(srefTopicOBJ<IdT>() + 1);
        return id;
    }
    static const std::string& srefTopicNAME() {
        static const std::string name(jelvan::jzaReadableName(typeid(P)));
        return name;
    }
};

// The carrier of one payload P.
template <class IdT, class P>
class JchMsgUsr : public JchMsgI<IdT> {
public:
    using PayloadPtr = std::shared_ptr<const P>;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;

    JchMsgUsr() = default;
    explicit JchMsgUsr(const PayloadPtr& payload) : mPayload(payload) {}

    static const IdT& staticTypeID() { return JchMsgUTraits<P>::template srefCarrierID<IdT>(); }
    static const std::string& srefClassName() {
        static const std::string name(JchMsgUTraits<P>::srefTopicNAME() + "_Carrier");
        return name;
    }
    const IdT& dynamicTypeID() const override { return staticTypeID(); }
    const IdT& refTopic() const override { return JchMsgUTraits<P>::template srefTopicOBJ<IdT>(); }

    // The payload of a carrier of exactly P, sharing ownership with it;
    // empty for any other message and for an empty pointer.
    static PayloadPtr getPayloadPtr(const MsgPtr& msg) {
        static const PayloadPtr lsNull;
        if (auto carrier = std::dynamic_pointer_cast<const JchMsgUsr>(msg)) return carrier->mPayload;
        return lsNull;
    }
    const PayloadPtr& refPayloadPtr() const { return mPayload; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version) {
        jelvan::gfSerialize(ar, static_cast<JchMsgI<IdT>&>(*this), version);
        jelvan::gfSerialize(ar, mPayload, 0);
    }

private:
    PayloadPtr mPayload;
};

}  // namespace jich
