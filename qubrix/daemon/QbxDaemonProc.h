#pragma once
// The daemon's dealings with its own process: the listening socket that a
// front end handed down, the descriptor limit, and the setting of users
// allowed on the management bus. OS calls in QbxDaemonProc_linux.cpp.
#include <cstdint>
#include <string>

namespace qubrix {

// Takes the hand-over of LISTEN_PID/LISTEN_FDS and removes both from the
// environment (our children never see them). Returns the number of sockets
// handed to this process (from descriptor 3 on), 0 for none, -1 when the
// values are malformed.
int qbxTakeListenEnv();

// The first handed-down descriptor (3) as the management socket: it must be
// a listening IPv4 TCP socket on 127.0.0.1; its port goes to port and it is
// made close-on-exec. Further handed-down descriptors are closed. False and
// the reason otherwise.
bool qbxInspectListener(int count, int& fd, std::uint16_t& port, std::string& why);

// Raises the soft limit of open descriptors to the hard limit: the new soft
// limit, or -1 and the reason.
long qbxRaiseDescriptorLimit(std::string& why);

// Big buffers (a peer's partial frame can reach 16 MiB) get pages of their
// own that go back to the system when freed. The C library would otherwise
// raise its threshold after the first big free and keep later big buffers
// in its heap, where freed pages stay resident.
void qbxReturnBigBuffersToTheSystem();

// The setting "QUBRIX_FRONTEND_USERS" of the daemon's environment: users
// besides root and ours whose front ends may use the bus; empty when unset.
std::string qbxFrontendUsersSetting();

// The setting "QUBRIX_LOG_FILES": how many rotated log files stay; empty when unset.
std::string qbxLogFilesSetting();

// The setting "QUBRIX_PRESENCE_RENEW_MS" (a benchmark knob); empty when unset.
std::string qbxPresenceRenewSetting();

// The setting "QUBRIX_JOINING_LIMIT_MS" (a test knob); empty when unset.
std::string qbxJoiningLimitSetting();

}  // namespace qubrix
