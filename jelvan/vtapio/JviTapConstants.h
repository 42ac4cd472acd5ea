#pragma once
// The daemon's side of the TAP interface: fixed names and tunables, each
// with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// The two set-uid helpers, both in the daemon's own program directory.
constexpr const char* kTapToolName = "qubrix-tap-config";
constexpr const char* kDhcpHelperName = "qubrix-dhcpc";

// The tool's standard output, where it writes the interface name it used.
constexpr const char* kTapNameFileTemplate = "/tmp/qubrix-tap-name-XXXXXX";
// At most this much of that name is read back.
constexpr std::size_t kTapNameReadMax = 99;
// A helper's standard error, read back after its run to tell why it failed.
constexpr const char* kHelperErrFileTemplate = "/tmp/qubrix-helper-err-XXXXXX";
// At most this much of it is read: a refusal is a line or two.
constexpr std::size_t kHelperErrReadMax = 8192;
// The name the tool gives a TAP when the daemon names none.
constexpr const char* kTapDefaultName = "tap8";
// Runs of the tool for one opening when the name asked for was taken
// meanwhile by another user's interface.
constexpr int kTapOpenAttempts = 3;
// Longer configured names are refused before any tool runs.
constexpr std::size_t kTapDevNameMax = 16;

// A failed run of the DHCP helper is retried after a pause that doubles from
// the first to the last value: quick enough inside the session's 40 s to open
// the interface, and never a busy loop when the server stays away.
constexpr std::uint32_t kDhcpRetryFirstMs = 1000;
constexpr std::uint32_t kDhcpRetryMaxMs = 8000;

// Frames that wait for a TAP device that takes none for now: enough for a
// burst of a few milliseconds at line rate, and bounded when the device
// stays stuck (the inner TCP resends what is dropped beyond).
constexpr std::size_t kTapWriteQueueMax = 1024;

}  // namespace jelvan
