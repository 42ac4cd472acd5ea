#pragma once
// The front ends' buddy orders and the buddy manager's calls. The bus
// numbers its orders 1 invite, 2 accept, 3 reject, 4 remove-or-cancel; the
// buddy protocol numbers its operations 1 invite, 2 cancel, 3 accept,
// 4 reject, 5 remove. The two must never be mixed: this is the one place
// that turns an order into a call, and the manager picks the protocol's
// operation itself (a remove of an open invitation is a cancel).
//
// A template over the manager so that the table is tested with a recording
// manager and the user object instantiates it with the real one.
#include <cstdint>
#include <string>

#include "JcsF2B.h"
#include "JprLog.h"

namespace jelvan {

template <class Mgr>
struct QbxBuddyOrder {
    JcsF2BdoCARIS::OpType code;
    int (Mgr::*call)(const std::string& name);
};

template <class Mgr>
struct QbxBuddyOrders {
    static constexpr QbxBuddyOrder<Mgr> kTable[] = {
        {JcsF2BdoCARIS::OP_INVITE, &Mgr::onLocalMeInvitePeer},
        {JcsF2BdoCARIS::OP_ACCEPT, &Mgr::onLocalMeAcceptPeer},
        {JcsF2BdoCARIS::OP_REJECT, &Mgr::onLocalMeRejectPeer},
        {JcsF2BdoCARIS::OP_REMOVE, &Mgr::onLocalMeSunderOrCancelPal},
    };

    // The manager's answer to the order, or -1 for a code the bus does not
    // define (any number may arrive from a front end).
    static int run(Mgr& mgr, std::uint16_t code, const std::string& name) {
        for (const QbxBuddyOrder<Mgr>& order : kTable) {
            if (order.code == code) return (mgr.*order.call)(name);
        }
        JLOG_WARNING("unknown F2BdoCARIS operation: %d (%s)", static_cast<int>(code), name);
        return -1;
    }
};

}  // namespace jelvan
