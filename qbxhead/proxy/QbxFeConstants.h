#pragma once
// Tunables and fixed names of the front-end proxy, each with its reason.
#include <cstdint>

namespace jelvan {

// The back end takes a moment to listen after its launch: this many bus
// connection tries, one second apart, before the proxy gives up.
constexpr int kBackendConnectTries = 7;
constexpr unsigned int kBackendConnectPauseMs = 1000;
// Then the back end has this many checks of a second each to subscribe to
// attach requests (its front-end agent starts after its session).
constexpr int kBackendSubscribeChecks = 7;
constexpr unsigned int kBackendSubscribePauseMs = 1000;
// Within a check the proxy looks this often: the subscription usually comes
// a few milliseconds after the connection, and a log-in should not wait out
// the rest of the second for it.
constexpr unsigned int kBackendSubscribePollMs = 25;
// The back end's management socket is bound and listening before the back
// end starts (it is handed down): this backlog lets a few front ends
// connect at once while the back end starts.
constexpr int kBackendListenBacklog = 16;
// Before a front end sends anything that matters (the password, the
// cookie) it checks that the other end of its connection is the back end:
// root's or ours, and the launched process's. A connection the back end
// has not accepted yet shows no owner: it has as long to as the connection
// tries give a back end that never listens.
constexpr unsigned int kBackendVerifyWaitMs = kBackendConnectTries * kBackendConnectPauseMs;
constexpr unsigned int kBackendVerifyPollMs = 20;

// The management bus: the back end listens on this address only.
constexpr const char* kBackendHost = "127.0.0.1";
constexpr const char* kFrontBusName = "Qubrix System Bus";
constexpr const char* kBackendProgramName = "qubrix";

// Process jobs: the front end runs only these programs, both from its own
// directory (the viewer there is ours, which reads the one-time password).
constexpr const char* kJobVncViewer = "vncviewer";
constexpr const char* kJobProxyBrowser = "qbxapp-proxy-browser";
// Front-end job ids carry this high byte.
constexpr std::uint32_t kFrontendJobIdTag = 0xFE000000u;
constexpr std::uint32_t kJobIdTagMask = 0xFF000000u;
// A job asked to end gets this long (the browser closes its windows and the
// launcher removes its profile) before its processes are killed.
constexpr int kJobEndGraceMs = 5000;
constexpr int kJobEndPollMs = 50;

}  // namespace jelvan
