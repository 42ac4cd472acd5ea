#pragma once
// Limits of the dormant components, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {
namespace gx {

// The update download: a slow mirror may take long, the dialog says so.
constexpr long kUpdateTimeoutSec = 120;
// An update larger than this is no update of ours: the disk is not filled.
constexpr std::uint64_t kUpdateMaxBytes = 512ull * 1024 * 1024;
// URLs longer than this are refused before any connection.
constexpr std::size_t kUpdateMaxUrlBytes = 2048;
// The downloaded file in the resources directory; written under the partial
// name first, so a failed transfer leaves no file of the final name.
constexpr const char* kUpdateFileName = "update_temp";
constexpr const char* kUpdatePartName = "update_temp.part";
// Read and write for the user, read for the others: never executable.
constexpr unsigned kUpdateFileMode = 0644;

// A buddy's name and the application's name in the incoming request come
// from the network: cut to what a dialog line holds.
constexpr std::size_t kPeerTextMaxChars = 64;
// The configuration key the incoming-request dialog writes when the user
// no longer wants to be asked.
constexpr const char* kAskIncomingKey = "ask_incoming";

// What an application entry may hold (the name is shown in menus, the path
// and arguments start a program).
constexpr std::size_t kAppNameMaxChars = 64;
constexpr std::size_t kAppPathMaxBytes = 4096;
constexpr std::size_t kAppArgsMaxBytes = 1024;

// The product's full name in the first-run wizard.
constexpr const char* kProductFullName = "Qubrix Private Network";

}  // namespace gx
}  // namespace jelvan
