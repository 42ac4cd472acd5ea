#pragma once
// Tunables of the stack builder, each with its reason.

namespace jelvan {

// A facade that the last leave told to stop goes on its own thread shortly
// after; a new start waits this long for it instead of finding the old one.
constexpr unsigned int kJskPendingStopWaitMs = 5000;
// The services without a state machine start on their own thread; their
// status says when they run.
constexpr unsigned int kJskServiceStartWaitMs = 5000;
// How often those waits look again.
constexpr unsigned int kJskPollMs = 5;

}  // namespace jelvan
