#pragma once
// The numbers of the presence and the CARIS logic, each with its reason.
#include <cstdint>

namespace jelvan {

// Publication, subscriptions, unsubscriptions and the withdrawal of a MID
// datum all live 600 s: a machine that vanishes without logging out drops
// out of its buddies' view after at most two renewal periods.
constexpr std::uint32_t kJgpMidTTLSec = 600;
// Subscriptions to my PAL topic live as long as those to MID topics: the
// same renewal keeps both.
constexpr std::uint32_t kJgpSubTTLSec = kJgpMidTTLSec;
// A PAL put never expires: the relationship lasts until it is withdrawn.
constexpr std::uint32_t kJgpPalPutTTLSec = 0;
// A removal datum lives 48 h: long enough for every location of both users
// to see it at its next login or renewal, short enough not to pile up.
constexpr std::uint32_t kJgpPalRemovalTTLSec = 172800;
// A publication is withdrawn at logout while the store may still hold it:
// its life and a margin for a store whose clock runs behind ours.
constexpr std::int64_t kJgpMidHeldMs = (kJgpMidTTLSec + 60) * 1000LL;
// The period of the full renewal: twice in one MID datum's life.
constexpr unsigned int kJgpRenewPeriodMs = 300000;
// A transiently failed step is tried again after half a period.
constexpr unsigned int kJgpRetryDelayMs = 150000;
// What a fetch without any result reports, as an empty fetch does.
constexpr int kJgpEmptyFetchStatus = 22;

}  // namespace jelvan
