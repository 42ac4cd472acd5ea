#pragma once
// The states of the virtual interface's facade, as the network object reads
// them: 2, 3 and 4 mean the interface is open (its VIP is set), 5 that it
// closed. The facade itself comes with the virtual interface's module; until
// then opening the interface fails and the session falls back.
namespace jelvan {

enum VifStateType : int {
    VIF_ST_NONE = 0,
    VIF_ST_OPENING = 1,
    VIF_ST_UP_2 = 2,       // entered by no operation; counts as open
    VIF_ST_VIP_UP = 3,     // the configured VIP is on the system interface
    VIF_ST_VIP_DHCP = 4,   // the VIP came through DHCP
    VIF_ST_CLOSED = 5,
};

}  // namespace jelvan
