#pragma once
// The enumerations that the application-bus messages carry, kept here below
// every module that sends or reads them: the buddy controls that the back
// end's user object sends and the virtual interface's buddy administration
// and the packet interface's router act on; the link states that the packet
// interface's links report; the DHT message kinds, statuses and pushed
// operation ids of the DHT command client and the store tasks.
#include <cstdint>

namespace jelvan {

// What a JabBuddyControl asks of the virtual interface.
enum BuddyControlType : std::int32_t {
    BCTL_ENABLE = 1,
    BCTL_VIPUPDATE = 2,
    BCTL_DISABLE = 3,
};

// A buddy link's state in a JabBuddyStatus.
enum LinkStatusType : std::int32_t {
    LINK_STATUS_UP = 1,
    LINK_STATUS_DOWN = 2,
};

// The kind of a DHT request or response (getHdmType).
enum JabDhtMsgType : std::int32_t {
    JAB_DHT_SAVE_REQ = 1,
    JAB_DHT_SAVE_RESP = 2,  // also the add-my-host-identity response
    JAB_DHT_LOAD_REQ = 3,
    JAB_DHT_LOAD_RESP = 4,
    JAB_DHT_DTM_SAVE_REQ = 5,
    JAB_DHT_DTM_SAVE_RESP = 6,
    JAB_DHT_DTM_LOAD_REQ = 7,
    JAB_DHT_DTM_LOAD_RESP = 8,
};

// Status values of the responses that the readers of this module rely on.
constexpr std::int32_t kJabStatusFound = 1;   // a load found at least one datum
constexpr std::int32_t kJabStatusEmpty = 22;  // a load found nothing

// Operation ids of pushed responses, never used by a request.
constexpr std::int32_t kJabJoidSubNotify = -275;   // a subscription notification (JabDhtLoadResp)
constexpr std::int32_t kJabJoidWriteThrough = -274;  // an observed write-through (JabDhtDtmLoadResp)

}  // namespace jelvan
