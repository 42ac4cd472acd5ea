#pragma once
// Starts and stops the overlay's facades for the network object, in the
// one order that works: the stack (host certificates, packet interface with
// the store tasks and the state callback, join; built by JskStackBuilder);
// once peers are up the DHT command facade, then the datum cache; the
// virtual interface on request. Stops run the other way round and never
// wait for a facade's thread.
//
//   start: JCERT -> PIF -> JOIN ... (PIF state 3) DhtCmd -> KACHE ... VIF
//   stop:  VIF -> KACHE -> DhtCmd -> JOIN (after its end signal) -> JCERT -> PIF
//
// Every member runs on the session thread, but joinStoppedThreads, which
// the daemon's main runs once the session has ended.
#include <cstdint>
#include <memory>
#include <string>

#include "JchChannel.h"
#include "JfsJOIN.h"
#include "JfsPIF.h"
#include "JpcSimpleFSM.h"
#include "JprAsFunc.h"
#include "QbxVifTypes.h"

namespace jelvan {

class JprMain {
public:
    using Channel = jich::JchChannel<std::uint8_t>;
    using PifStateCB = std::shared_ptr<JpcAsFunc2<PifStateType, PifStateType>>;
    using VifStateCB = std::shared_ptr<JpcAsFunc2<VifStateType, VifStateType>>;

    // 0; -1 JCERT, -3 PIF, -4 the PIF state callback or JOIN did not start.
    // What had started before is stopped again, without waiting. joinWatch:
    // the join's state callback and the seeds' report (the rest of it is
    // the stack's own).
    static int launchJELVAN(const std::shared_ptr<Channel>& channel, const JfsPIF::ConnErrorCallback& connErrorCB,
                            const PifStateCB& pifStateCB, const JfsJOIN::Deps& joinWatch = JfsJOIN::Deps());
    // JOIN (after its end signal) when started, JCERT in any case, PIF when started. 0.
    static int terminateJELVAN(bool wait);

    // 0; -1 the DHT command facade, -2 the datum cache did not start (the
    // DHT command facade then stays). The flag is not used.
    static int launchDhtAPI(const std::shared_ptr<Channel>& channel, bool flag);
    // KACHE in any case, then DhtCmd when started. 0.
    static int terminateDhtAPI(bool wait);

    // 0, -3 the virtual interface did not start, -4 its state callback.
    static int launchVIF(const std::shared_ptr<Channel>& channel, const VifStateCB& vifStateCB);
    static int terminateVIF(bool wait);

    static bool isVifStarted();

    // Waits for the end of the session's thread once it has ended itself,
    // and of the threads of every facade and service above that was told to
    // stop: the stops do not wait, and a thread still in
    // OpenSSL must not meet the library's clean-up at exit. One still started
    // is left alone (its thread would not end). The number left alone.
    static int joinStoppedThreads();
};

}  // namespace jelvan
