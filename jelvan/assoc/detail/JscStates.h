/*
 * Declares a two-level Boost.Statechart machine that takes one association from base exchange to
 * close. Events go first to the active inner state; if its list lacks the event, JstHIP's list is
 * tried. An inner entry therefore hides JstHIP's reaction to the same event unless its react()
 * forwards it. A new reaction needs both the list entry and the react() overload: an overload that
 * is not listed is never called. State objects live only while active, so whatever must outlast a
 * transition belongs in JscLinkFSM, reached through fsm().
 */
#pragma once
// The states of JscLinkFSM, one class per state, each with its reactions
// listed in one place (the transition table); the bodies are in
// JscStates.cpp. Private to the module.
#include <boost/mpl/list.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/exception_translator.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>

#include "JevApp.h"
#include "JevAssoc.h"
#include "JevRecvHipPkt.h"
#include "JscLinkFSM.h"

namespace jelvan {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;

// An exception caught outside any reaction (runGuarded, postFsmEvent):
// already logged, it only ends the association.
class JevAbort : public sc::event<JevAbort> {};

using EvI1 = JevRecvHipPkt<JipPacket::pktype_I1>;
using EvR1 = JevRecvHipPkt<JipPacket::pktype_R1>;
using EvI2 = JevRecvHipPkt<JipPacket::pktype_I2>;
using EvR2 = JevRecvHipPkt<JipPacket::pktype_R2>;
using EvUPDATE = JevRecvHipPkt<JipPacket::pktype_UPDATE>;
using EvCLOSE = JevRecvHipPkt<JipPacket::pktype_CLOSE>;
using EvCLOSE_ACK = JevRecvHipPkt<JipPacket::pktype_CLOSE_ACK>;
using EvMETA = JevRecvHipPkt<JipPacket::pktype_META>;

// The names are needed ahead of the definitions: JstHIP gives JstUnassoc as its initial inner
// state while that type is still incomplete.
struct JstUnassoc;
struct JstI1Sent;
struct JstI2Sent;
struct JstR2Sent;
struct JstEstablished;
struct JstClosing;
struct JstClosed;
struct JstEFailed;
struct JstDelete;

// MostDerived must be the deriving class itself, since the library casts to it to find its
// reactions and exit().
template <class MostDerived, class Context>
struct JstBase : sc::state<MostDerived, Context> {
    using base = sc::state<MostDerived, Context>;
    using my_context = typename base::my_context;
    // Handing ctx to sc::state makes the machine reachable during construction, so entry actions
    // can already use fsm(); a sc::simple_state such as JstHIP cannot do that in its constructor.
    explicit JstBase(my_context ctx) : base(ctx) {}
    // Asks for the outermost context, so the same call works at both depths: inside JstHIP and in
    // JstDelete, which sits directly under the machine.
    JscLinkFSM& fsm() { return this->outermost_context(); }
};

// Outer state of all but JstDelete: what no inner state handles.
struct JstHIP : sc::simple_state<JstHIP, JscLinkFSM, JstUnassoc> {
    using reactions = mpl::list<sc::custom_reaction<sc::exception_thrown>, sc::custom_reaction<JevAbort>,
                                sc::custom_reaction<EvI1>, sc::custom_reaction<EvUPDATE>,
                                sc::custom_reaction<JevPuzzleSolved>>;
    // No inner state lists this event or JevAbort, so both arrive here from whichever of them is
    // active.
    sc::result react(const sc::exception_thrown&);
    sc::result react(const JevAbort&);
    // Reached from every inner state but JstUnassoc, which lists its own EvI1 reaction.
    sc::result react(const EvI1&);
    // Takes UPDATEs that arrive as bare packets, in any inner state. Those carried in a sack come
    // as JevRecvSackedHipPkt instead, which only JstR2Sent and JstEstablished list.
    sc::result react(const EvUPDATE&);
    // Puzzles are solved outside the machine, so a result can come after the state that asked for
    // it was left. JstI1Sent, JstClosing and JstClosed take it themselves; in the other inner
    // states it ends up here.
    sc::result react(const JevPuzzleSolved&);
};

// Entered whenever JstHIP is entered without naming an inner state. An R1 has no reaction here or
// in JstHIP.
struct JstUnassoc : JstBase<JstUnassoc, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppOPEN>,
                                sc::custom_reaction<JevAppCLOSE>, sc::custom_reaction<EvI1>,
                                sc::custom_reaction<EvI2>, sc::custom_reaction<EvCLOSE>>;
    // Construction is the entry action. It cannot call transit(), so an entry that has to move on
    // at once must post an event.
    explicit JstUnassoc(my_context ctx);
    // Found by name, not through a virtual call: misspelt or with other parameters, it would
    // silently give way to the library's empty exit(). It runs before the destructor.
    void exit();
    // JstHIP has no timeout reaction, so each inner state brings its own; one without it would
    // ignore its timer.
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppOPEN&);
    sc::result react(const JevAppCLOSE&);
    sc::result react(const EvI1&);
    sc::result react(const EvI2&);
    sc::result react(const EvCLOSE&);
};

// R1 and the solved puzzle are separate events, so the state stays active between them and must
// cope with a timeout, a CLOSE or the peer's own I2 in the meantime.
struct JstI1Sent : JstBase<JstI1Sent, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppCLOSE>,
                                sc::custom_reaction<EvR1>, sc::custom_reaction<JevPuzzleSolved>,
                                sc::custom_reaction<EvI2>, sc::custom_reaction<EvCLOSE>>;
    explicit JstI1Sent(my_context ctx);
    void exit();
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppCLOSE&);
    sc::result react(const EvR1&);
    sc::result react(const JevPuzzleSolved&);
    sc::result react(const EvI2&);
    sc::result react(const EvCLOSE&);

private:
    // The react() that calls this must return the result at once: after a transit() this object is
    // destroyed and its members are gone.
    sc::result afterR1(int status);
};

// Has no R1 reaction, nor has JstHIP, so a repeated R1 changes nothing here. An I2 is still listed
// because both hosts may have started an exchange.
struct JstI2Sent : JstBase<JstI2Sent, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppCLOSE>,
                                sc::custom_reaction<EvI2>, sc::custom_reaction<EvR2>,
                                sc::custom_reaction<EvCLOSE>>;
    explicit JstI2Sent(my_context ctx);
    void exit();
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppCLOSE&);
    sc::result react(const EvI2&);
    sc::result react(const EvR2&);
    sc::result react(const EvCLOSE&);
};

// Sack and META events are listed only here and in JstEstablished; the other states do not react
// to them.
struct JstR2Sent : JstBase<JstR2Sent, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppCLOSE>,
                                sc::custom_reaction<EvI2>, sc::custom_reaction<EvR2>,
                                sc::custom_reaction<JevRecvSack>, sc::custom_reaction<JevRecvSackedHipPkt>,
                                sc::custom_reaction<EvMETA>, sc::custom_reaction<EvCLOSE>>;
    explicit JstR2Sent(my_context ctx);
    void exit();
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppCLOSE&);
    sc::result react(const EvI2&);
    sc::result react(const EvR2&);
    sc::result react(const JevRecvSack&);
    sc::result react(const JevRecvSackedHipPkt&);
    sc::result react(const EvMETA&);
    sc::result react(const EvCLOSE&);
};

// The only state in which the UPDATE manager's requests and acknowledgements run.
struct JstEstablished : JstBase<JstEstablished, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppOPEN>,
                                sc::custom_reaction<JevAppCLOSE>, sc::custom_reaction<EvI2>,
                                sc::custom_reaction<EvR2>, sc::custom_reaction<EvMETA>,
                                sc::custom_reaction<JevRecvSackedHipPkt>, sc::custom_reaction<JevRecvSack>,
                                sc::custom_reaction<EvCLOSE>>;
    explicit JstEstablished(my_context ctx);
    // The simulation link's goDOWN() insists that the machine still reports JstEstablished, so the
    // link must be told before the state number changes.
    void exit();
    // One timer serves two purposes here, idle and delayed acknowledgement, so the event alone
    // does not tell which wait has ended.
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppOPEN&);
    sc::result react(const JevAppCLOSE&);
    sc::result react(const EvI2&);
    sc::result react(const EvR2&);
    sc::result react(const EvMETA&);
    sc::result react(const JevRecvSackedHipPkt&);
    sc::result react(const JevRecvSack&);
    sc::result react(const EvCLOSE&);
};

// Lists R1 and JevPuzzleSolved as JstI1Sent does, so neither is left to JstHIP while the CLOSE_ACK
// is outstanding.
struct JstClosing : JstBase<JstClosing, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppOPEN>,
                                sc::custom_reaction<JevAppCLOSE>, sc::custom_reaction<EvR1>,
                                sc::custom_reaction<JevPuzzleSolved>, sc::custom_reaction<EvI2>,
                                sc::custom_reaction<EvCLOSE>, sc::custom_reaction<EvCLOSE_ACK>>;
    explicit JstClosing(my_context ctx);
    void exit();
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppOPEN&);
    sc::result react(const JevAppCLOSE&);
    sc::result react(const EvR1&);
    sc::result react(const JevPuzzleSolved&);
    sc::result react(const EvI2&);
    sc::result react(const EvCLOSE&);
    sc::result react(const EvCLOSE_ACK&);
};

// Unlike JstClosing it has no JevAppCLOSE reaction, so a further close from the application has no
// effect.
struct JstClosed : JstBase<JstClosed, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppOPEN>,
                                sc::custom_reaction<EvR1>, sc::custom_reaction<JevPuzzleSolved>,
                                sc::custom_reaction<EvI2>, sc::custom_reaction<EvCLOSE>,
                                sc::custom_reaction<EvCLOSE_ACK>>;
    explicit JstClosed(my_context ctx);
    void exit();
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppOPEN&);
    sc::result react(const EvR1&);
    sc::result react(const JevPuzzleSolved&);
    sc::result react(const EvI2&);
    sc::result react(const EvCLOSE&);
    sc::result react(const EvCLOSE_ACK&);
};

// Lists only the timer and application events. Of the peer's packets, I1 and UPDATE still reach
// JstHIP; the others find no reaction.
struct JstEFailed : JstBase<JstEFailed, JstHIP> {
    using reactions = mpl::list<sc::custom_reaction<JEvTimeout>, sc::custom_reaction<JevAppOPEN>,
                                sc::custom_reaction<JevAppCLOSE>>;
    explicit JstEFailed(my_context ctx);
    void exit();
    sc::result react(const JEvTimeout&);
    sc::result react(const JevAppOPEN&);
    sc::result react(const JevAppCLOSE&);
};

// Final: every event is ignored.
struct JstDelete : JstBase<JstDelete, JscLinkFSM> {
    // Being outside JstHIP, entry here first exits the active inner state and JstHIP, so their
    // reactions no longer apply. The simulation link frees itself only once the machine reports
    // this state, and from a later task, never inside the machine's own call.
    explicit JstDelete(my_context ctx);
};

}  // namespace jelvan
