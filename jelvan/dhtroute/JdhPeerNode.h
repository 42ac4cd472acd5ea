#pragma once
// What the overlay registry needs of a peer node: its HIT and whether it is
// directly connected (DC: it has a transport address that has not expired).
// The packet interface's node class implements it; the registry and its tries
// hold nodes through it and never touch a link or an address.
#include <memory>

#include "JipHIT.h"

namespace jelvan {

class JdhPeerNode {
public:
    using Ptr = std::shared_ptr<JdhPeerNode>;

    JdhPeerNode() = default;
    JdhPeerNode(const JdhPeerNode&) = delete;
    JdhPeerNode& operator=(const JdhPeerNode&) = delete;
    virtual ~JdhPeerNode();

    // The peer's HIT, fixed for the node's life.
    virtual const JipHIT::ConstPtr& refHITPtr() const = 0;
    virtual bool isDCNode() const = 0;

    // The answer "no node".
    static const Ptr& srefNullPtr();
};

// Orders nodes by HIT value.
struct JdhPeerNodeLess {
    bool operator()(const JdhPeerNode::Ptr& a, const JdhPeerNode::Ptr& b) const {
        if (!a) return false;
        if (!b) return true;
        return *a->refHITPtr() < *b->refHITPtr();
    }
};

}  // namespace jelvan
