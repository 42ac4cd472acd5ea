#pragma once
// Shared enumerations of the channel library.
namespace jich {

// Who a router member is: a publisher or subscriber of this process, or a
// bridge standing for one TCP peer.
enum MemberType : int {
    MEMBER_LOCAL = 0,
    MEMBER_REMOTE = 1,
};

// Publication: which members a message may reach. Subscription: where the
// messages it wants may come from.
enum PubSubScope : int {
    SCOPE_LOCAL = 0,
    SCOPE_REMOTE = 1,
    SCOPE_GLOBAL = 2,
};

// Every channel operation reports success as JERR_OK (1), not 0.
enum JchStatus : int {
    JERR_OK = 1,
    JERR_DUPLICATE = 4,
    JERR_REGISTRY = 6,
    JERR_NOT_FOUND = 8,
    JERR_NO_MEMORY = 9,
};

// What a connection monitor is told.
enum ConnMonitorOpType : int {
    CONN_OPENED = 0,
    CONN_CLOSED = 1,
};

// Where a connector stands. Creators wait while it is CONN_STARTING.
enum ConnStatusType : int {
    CONN_STARTING = 1,
    CONN_ACCEPTING = 2,   // a master listens and one accept is pending
    CONN_CONNECTING = 3,  // returned by an asynchronous connect step, never stored
    CONN_CONNECTED = 4,   // a slave's connection is open and its bridge exists
    CONN_FAILED = 6,      // listen or connect failed, or the creator gave up waiting
};

}  // namespace jich
