#pragma once
// The states of the virtual interface's facade (JviTypes.h), under the names
// the network object reads them by: 2, 3 and 4 mean the interface is open
// (its VIP is set), 5 that it closed.
#include "JviTypes.h"

namespace jelvan {

constexpr VifStateType VIF_ST_NONE = VIF_NONE;
constexpr VifStateType VIF_ST_OPENING = VIF_OPENING;
constexpr VifStateType VIF_ST_UP_2 = VIF_RESERVED_2;  // entered by no operation; counts as open
constexpr VifStateType VIF_ST_VIP_UP = VIF_VIP_CONFIG;
constexpr VifStateType VIF_ST_VIP_DHCP = VIF_VIP_DHCP;
constexpr VifStateType VIF_ST_CLOSED = VIF_CLOSED;

}  // namespace jelvan
