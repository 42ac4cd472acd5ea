/*
 * Gives the overlay interfaces their destructors and keeps one shared null node, so that look-ups
 * returning references can answer "none".
 */
#include "JdhDHT.h"

namespace jelvan {

JdhPeerNode::~JdhPeerNode() = default;

const JdhPeerNode::Ptr& JdhPeerNode::srefNullPtr() {
    static const Ptr* const plsqNull = new Ptr();
    JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqNull;
}

JdhDHT::~JdhDHT() = default;
JdhRelayImpl::~JdhRelayImpl() = default;
JdhNodeMgrI::~JdhNodeMgrI() = default;
JdhSignals::~JdhSignals() = default;

}  // namespace jelvan
