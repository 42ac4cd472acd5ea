#pragma once
#include <cstddef>

namespace qbxop {

// Private keys are readable by their owner only; never by the group.
constexpr unsigned kKeyFileMode = 0600;
// Configuration and zone files are meant to be copied to daemons and DNS.
constexpr unsigned kPublicFileMode = 0644;
constexpr unsigned kDirMode = 0755;
// User identities: the size the daemons generate their own with.
constexpr unsigned kUserKeyBits = 1024;
// The operator's own identities: they sign for the whole network.
constexpr unsigned kOperatorKeyBits = 2048;
// A password shorter than this is refused by add-user.
constexpr std::size_t kMinPasswordChars = 6;
// Certificates: long enough for a lab network, short enough to renew.
constexpr unsigned kDefaultCertDays = 30;
constexpr unsigned kMaxCertDays = 3650;
constexpr unsigned kDefaultNewsDays = 30;
constexpr unsigned kMaxNewsDays = 365;
// A news item is one datum value.
constexpr std::size_t kMaxNewsBytes = 1500;

}  // namespace qbxop
