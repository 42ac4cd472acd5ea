#pragma once
// What the registry reports to the join facade through JdhSignals: the
// registry owns the signal, the join facade (through the code that wires the
// two) receives it.
namespace jelvan {

enum JoinSignalType : int {
    JOIN_SIG_JOINED = 0,  // the registry: some trie holds 8 or more members
    JOIN_SIG_LOST = 1,    // the registry: some trie fell to 7 or fewer
    JOIN_SIG_END = 2      // the network object stops the overlay, or the registry ends
};

}  // namespace jelvan
