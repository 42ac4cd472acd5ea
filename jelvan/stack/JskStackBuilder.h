#pragma once
// One overlay stack, built in the one order that works, for every program
// that runs one: the daemon's network object, the operator node, and the
// pif_stack and dht_stack test programs. Each program says which steps its
// stack has; the builder keeps their order:
//
//   start: certificates -> packet interface (with its options) -> store tasks
//          -> state callback -> the program's services -> join
//   stop:  join (after its end signal) -> services -> certificates
//          -> store tasks -> packet interface
//
// The certificates come first because the associations ask that service
// about every peer's certificate in their base exchanges; the store tasks
// are in place before anything sends a DHT request; join comes last, once
// there is a stack to link its seeds. The packet interface stops last: its
// leave closes the associations, and the steps before it reach peers through
// it (the operator node commits the saves it holds and answers them).
//
// A step that fails ends the start: the steps started before it are stopped
// (in the stop order) and start returns the failed slot's code.
//
// The builder also wires the packet interface and the join facade both
// ways, so that neither module calls the other: the registry's join signals
// reach JfsJOIN::post4DhtSignal (JfsPIF::Options::joinSignal), and the join
// facade links its seeds through JfsPIF::post2linkSeed (a JdjSeedLinker).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "JchChannel.h"
#include "JdbStoreConstants.h"
#include "JfsJOIN.h"
#include "JfsPIF.h"
#include "JpcSimpleFSM.h"

namespace jelvan {

// One step of a stack: start answers 0, or a negative result when it failed
// (it has logged why); stop ends what start began, and nothing when that
// does not run (it may be called without a start). Empty: nothing to do.
struct JskStep {
    std::function<int()> start;
    std::function<void(bool wait)> stop;
};

class JskStackBuilder {
public:
    using Channel = jich::JchChannel<std::uint8_t>;
    using PifStateCB = std::shared_ptr<JpcAsFunc2<PifStateType, PifStateType>>;

    // The steps in the order they start.
    enum Slot : int { kCertificates, kPacketInterface, kStoreTasks, kStateCallback, kServices, kJoin, kSlotCount };
    // The order they stop.
    static const std::array<Slot, kSlotCount>& stopOrder();
    // What start returns when the slot's step failed: the network object's
    // codes (-1 certificates, -3 packet interface or store tasks, -4 state
    // callback or join; -5 the program's services).
    static int failureCode(Slot slot);

    // ---- the overlay's own steps (any order; each at most once) ----
    // The host-certificate service ("JCERT thread"), waited for until it
    // runs; its service goes into the packet interface's options unless the
    // program set one.
    JskStackBuilder& certificates();
    // The packet interface with the program's options; thread empty: a
    // thread of its own.
    JskStackBuilder& packetInterface(const std::shared_ptr<Channel>& channel, const JfsPIF::Options& options,
                                     const JfsPIF::ConnErrorCallback& connError = JfsPIF::ConnErrorCallback(),
                                     const std::shared_ptr<JpsThread>& thread = std::shared_ptr<JpsThread>());
    // The store tasks plugged into the packet interface (JdbStorePlug), with
    // the protocol's retry schedule unless a test program shortens it.
    JskStackBuilder& storeTasks(std::uint32_t retryFirstMs = kJdbRetryFirstMs);
    // The packet interface's state changes, to a callback on its thread.
    JskStackBuilder& stateCallback(const PifStateCB& callback);
    // The join facade over the configuration's seeds; deps without a linker
    // get the packet interface's (a test may give its own look-up and timer).
    JskStackBuilder& join(const JfsJOIN::Deps& deps = JfsJOIN::Deps());
    // A slot with a step of the program's own: the operator node's storing
    // peer as its store tasks, the DHT command facade of dht_stack as its
    // services.
    JskStackBuilder& step(Slot slot, JskStep step);

    // Starts the steps in slot order: 0, or failureCode of the first that
    // failed once the steps before it were stopped (waiting for each with
    // stopsWaitOnFailure).
    int start();
    // Stops every step in the stop order; each stops only what runs.
    void stop(bool wait);
    JskStackBuilder& stopsWaitOnFailure(bool wait);

    // The slot whose step failed in the last start, and that step's result.
    Slot failedSlot() const { return mFailedSlot; }
    int failedResult() const { return mFailedResult; }

private:
    JskStep packetInterfaceStep() const;

    std::array<JskStep, kSlotCount> mSteps;
    // The packet interface's step is made at start, once the certificates
    // are known.
    bool mPif = false;
    std::shared_ptr<Channel> mChannel;
    JfsPIF::Options mPifOptions;
    JfsPIF::ConnErrorCallback mConnError;
    std::shared_ptr<JpsThread> mPifThread;
    bool mCertificates = false;
    bool mStopsWaitOnFailure = false;
    Slot mFailedSlot = kSlotCount;
    int mFailedResult = 0;
};

}  // namespace jelvan
