#pragma once
// The enumerations that the management-bus payloads carry, kept here below
// every module that sends or reads them: the session's states (qubrix/backend,
// shown by the front ends), the category and title of the back end's events
// and the answers of two-way events and process jobs (qubrix/evtmgr,
// qubrix/plugin, the front ends' proxy), the buddy-list entries and their
// statuses (qubrix/buddies, shown by qbxcli and qbxgui).
#include <cstdint>

namespace jelvan {

// The session state, as stored and as sent to the front ends.
enum QubrixStateType : int {
    QBX_ST_NONE = 0,
    QBX_ST_IDLE = 1,
    QBX_ST_LEAVING = 2,
    QBX_ST_JOINING = 3,
    QBX_ST_NETWORK_UP = 4,
    QBX_ST_LOGGING_IN = 5,
    QBX_ST_OPENING_VIF = 6,
    QBX_ST_PAIRING = 7,
    QBX_ST_ONLINE = 8,
    QBX_ST_LOGGING_OUT = 9,
    QBX_ST_EXITING = 10,
    QBX_ST_LEAVING_FOR_EXIT = 11,
    QBX_ST_EXITED = 12,
};

// The category of a front-end event; its values are the front ends'
// business and pass through the bus unchanged.
using GSUCategoryType = std::uint16_t;
// The title of the back end's messages to the user.
inline constexpr const char* kQbxEventTitle = "Qubrix Message";

// The answer to a two-way event, or the end of a process job.
enum EventAnswerCode : std::uint32_t {
    EAC_NONE = 0,
    EAC_DONE = 1,
    EAC_ALLOW = 2,
    EAC_DENY = 4,
    EAC_EXPIRED = 0x80000001u,
    EAC_BAD_CALLBACK_ID = 0x80000002u,
    EAC_JOB_NOT_STARTED = 0x80000003u,
    EAC_JOB_FAILED = 0x80000004u,
    EAC_NO_JOB_TO_KILL = 0x80000006u,
    // The user cancelled a progress display: it ends the request it shows.
    EAC_USER_CANCELLED = 0x90000002u,
};
// The answer codes that pass between the front ends and the back end as they
// are; any other value, from either side, arrives as EAC_NONE.
inline EventAnswerCode toEventAnswerCode(std::uint32_t value) {
    switch (value) {
        case 1: case 2: case 4: case 6: case 8:
        case 0x80000000u: case 0x80000001u: case 0x80000002u: case 0x80000003u: case 0x80000004u:
        case 0x90000002u:
            return static_cast<EventAnswerCode>(value);
        default:
            return EAC_NONE;
    }
}

// A buddy-list entry: a user, or one machine of the user before it.
enum ChumObjType : int {
    CHUM_OBJ_NONE = 0,
    CHUM_OBJ_USER = 1,
    CHUM_OBJ_MACHINE = 2,
};
// Any number other than 1 and 2 converts to CHUM_OBJ_NONE.
inline ChumObjType toChumObjType(int value) {
    return value == CHUM_OBJ_USER || value == CHUM_OBJ_MACHINE ? static_cast<ChumObjType>(value) : CHUM_OBJ_NONE;
}

enum ChumStatusType : int {
    CHUM_ST_UNKNOWN = 0,
    CHUM_ST_PROBING = 1,
    CHUM_ST_PENDING = 2,
    CHUM_ST_WAITING = 3,
    CHUM_ST_ONLINE = 4,
    CHUM_ST_OFFLINE = 5,
};

}  // namespace jelvan
