#pragma once
// The numbers of the datum cache, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// The observe datum lives this long and is put again 90 s before it expires;
// after a failed put it is tried again a minute later.
constexpr std::uint32_t kJdaObserveTTLSec = 690;
constexpr unsigned int kJdaObserveRenewMs = 600000;
constexpr unsigned int kJdaObserveRetryMs = 60000;
// The follow datum names the follower for good.
constexpr std::uint32_t kJdaFollowTTLSec = 0;

// What a caller of addKache learns besides the follow put's status.
constexpr int kJdaStatusAlreadyFollowed = 2;
constexpr int kJdaStatusFollowNotPosted = 27;

// The cache's own directory beside the user's other files, when the
// configuration keeps the built-in shared default (/tmp/jdbkache): a shared
// directory would let other users plant files or links where we write.
constexpr const char* kJdaUserDirName = "jdbkache";
// Directory and file modes: the cache holds the user's followed datums.
constexpr unsigned int kJdaDirMode = 0700;
constexpr int kJdaFileMode = 0600;

// A file name is the putter HIT (32), "_", the PNVK hash (8), "_@", the
// creation time (16), "__", the key part and "__RD": 65 bytes besides the key.
// Linux allows 255; a key part longer than this is written as a digest.
constexpr std::size_t kJdaMaxKeyNameBytes = 160;

// The one-byte archive type id of the meta record at the end of each file.
constexpr std::uint8_t kJdaMetaTypeId = 0xD3;

}  // namespace jelvan
