#pragma once
#include <cstddef>
#include <cstdint>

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
// A password shorter than this is refused by add-user and the account
// service. The clients' own dialogs take 5 to 20 characters, so the
// service takes every password they send.
constexpr std::size_t kMinPasswordChars = 5;
// Certificates: long enough for a lab network, short enough to renew.
constexpr unsigned kDefaultCertDays = 30;
constexpr unsigned kMaxCertDays = 3650;
// The node's own certificate is renewed well before a daemon's re-check
// (15 days before its end) would find it ending.
constexpr unsigned kNodeCertDays = 90;
constexpr unsigned kNodeCertRenewDays = 30;
// The network's time starts this long before init, so that no datum of the
// network is stamped at 0 and a daemon that started a little before the
// network still adopts its time.
constexpr std::int64_t kEpochLeadUs = 86400LL * 1000000LL;
constexpr unsigned kDefaultNewsDays = 30;
constexpr unsigned kMaxNewsDays = 365;
// A news item is one datum value.
constexpr std::size_t kMaxNewsBytes = 1500;
// Datum keys the node's status counts by: accounts and host certificates.
constexpr const char* kAccountKeyPrefix = "privkey.";
constexpr const char* kCertKeyPrefix = "JCT-";
// Beside a domain's midcfg.xml: the news publisher's HIT, as the daemons read it.
constexpr const char* kNewsPublisherFile = "news-publisher";
// Where the installed service unit keeps its instances' directories.
constexpr const char* kServiceDirBase = "/var/lib/qubrix-operator/";

}  // namespace qbxop
