#pragma once
// Constants of the app services' facade, jobs and plug-ins, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {

// The facade's name is also its thread's.
inline constexpr const char kPluginFacadeName[] = "PLUGIN facade";
// A pipe from another thread waits this long for the facade's answer; the
// session and the agent must never hang on a busy facade.
inline constexpr int kPluginPipeWaitSeconds = 5;
inline constexpr const char kPluginNotStarted[] = "Plugin subsystem is not started.";

// Job ids: the kind in the top byte, a counter shared by both kinds below it.
// 0 and 0xFFFFFF are never used, so an id never looks like a bare kind byte.
inline constexpr std::uint32_t kBackendJobKind = 0xBE000000u;
inline constexpr std::uint32_t kFrontendJobKind = 0xFE000000u;
inline constexpr std::uint32_t kJobKindMask = 0xFF000000u;
inline constexpr std::uint32_t kJobCounterFirst = 1;
inline constexpr std::uint32_t kJobCounterLast = 0xFFFFFEu;
// A buddy allowed to use an app still cannot make this machine start
// programs without end: each session runs at most this many jobs, and the
// back end at most this many at once (each is a process and a thread).
inline constexpr std::size_t kMaxJobsPerSession = 4;
inline constexpr std::size_t kMaxRunningJobs = 64;
// A waiter thread is named after its program, so a stack dump tells whose end it waits for.
inline constexpr const char kJobWaiterPrefix[] = "Thread for '";

// The category of a process-job event and of a message to the user.
inline constexpr std::uint16_t kProcJobEventCategory = 7;

// The head text of a user's click, the only one the plug-ins are given.
inline constexpr const char kUserClickHead[] = "CMD=launchClient, PARAM=byUserClick";

// Remote desktop: the VNC display port the viewer reaches on the buddy's
// VIP, one argument with its blank as the server's wrapper expects it.
inline constexpr const char kVncPortArg[] = "-rfbport 5900";
// The one-time password of a remote-desktop session: long enough not to be
// guessed within a session, short enough for VNC's 8-character limit.
inline constexpr unsigned kVncPasswordLen = 8;
// Lets the VNC server open its port before the viewer is started (and the
// viewer's side mirrors it); both block the facade thread.
inline constexpr unsigned kVncSettleMs = 1000;

// Proxy browser: SOCKS ports handed out in turn, never below the usual
// SOCKS port nor into the top of the range that ephemeral sockets use.
inline constexpr std::uint16_t kSocksFirstPort = 1080;
inline constexpr std::uint16_t kSocksLastPort = 65530;

}  // namespace jelvan
