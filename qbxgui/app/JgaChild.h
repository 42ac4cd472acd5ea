#pragma once
// The back end we launched is our child: signalled by its pid (which stays
// ours until we reap it) and reaped without blocking.
namespace jelvan {

// kill(pid, sig); true when the signal was delivered.
bool jgaSignalChild(int pid, int sig);
// Whether the child has ended: reaped now, or no longer ours to wait for.
bool jgaChildEnded(int pid);

}  // namespace jelvan
