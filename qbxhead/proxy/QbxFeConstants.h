#pragma once
// Tunables and fixed names of the front-end proxy, each with its reason.
#include <cstdint>

namespace jelvan {

// The back end takes a moment to listen after its launch: this many bus
// connection tries, one second apart, before the proxy gives up.
constexpr int kBackendConnectTries = 7;
constexpr unsigned int kBackendConnectPauseMs = 1000;
// Then the back end has this many checks, one second apart, to subscribe to
// attach requests (its front-end agent starts after its session).
constexpr int kBackendSubscribeChecks = 7;
constexpr unsigned int kBackendSubscribePauseMs = 1000;
// A bind refused with "address in use" is tried again at once, this often.
constexpr int kFreePortBindTries = 16;

// The management bus: the back end listens on this address only.
constexpr const char* kBackendHost = "127.0.0.1";
constexpr const char* kFrontBusName = "Qubrix System Bus";
constexpr const char* kBackendProgramName = "qubrix";

// Process jobs: the front end runs only these programs. The viewer is found
// on PATH; the browser launcher lies in the front end's own directory.
constexpr const char* kJobVncViewer = "vncviewer";
constexpr const char* kJobProxyBrowser = "qbxapp-proxy-browser";
// Front-end job ids carry this high byte.
constexpr std::uint32_t kFrontendJobIdTag = 0xFE000000u;
constexpr std::uint32_t kJobIdTagMask = 0xFF000000u;

}  // namespace jelvan
