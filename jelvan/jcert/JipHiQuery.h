#pragma once
// Identities found by HIT or by name, from the process-wide indexes or else
// through the DHT: the public-key datum "pubkey_" + HIT rebuilds a peer's
// identity, the private-key datum "privkey." + name an own identity opened
// with its password (a user's account at log-in).
//
// Only permanent key datums count (TTL 0, nonce 0), and only those put by the
// key they hold: a public-key datum whose putter is not the HIT asked for, or
// a private-key datum whose key is not its putter's, is skipped. Every
// identity rebuilt is entered in the index, so a later look-up by HIT finds
// it without the DHT.
//
// The DHT completions run on "DHT Cmd Dispatcher Facade". The blocking forms
// wait on a pipe that only that thread fills, up to kHiQueryWaitSec; called
// on that thread, on "PIF Facade" (which runs the store tasks) or on "JCERT
// thread" (which the packet thread waits for) they refuse at once with a log
// line instead of dead-locking.
#include <memory>
#include <string>

#include "JctConstants.h"
#include "JdbTypes.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "PipeTObj.h"

namespace jelvan {

class JipHiQuery {
public:
    using HiListCB = JprAsFunc1<JipHostID::QListPtr>;
    using HiListPipe = PipeTObj<JipHostID::QListPtr>;

    // HiQueryStatus: 0 found (out set), 1 no usable key datum, 2 no answer
    // in waitSec (or the look-up could not start), 3 more than one identity.
    static int findOrQuery(const JipHIT::ConstPtr& hit, JipHostID::ConstPtr& out, int waitSec = kHiQueryWaitSec);
    // Never blocks: cb gets a one-element list at once when the identity is
    // indexed, else the DHT's outcome later (a list, possibly empty, or an
    // empty pointer when nothing came). -1 (logged; cb never runs) when the
    // look-up cannot start.
    static int findOrQuery_A(const JipHIT::ConstPtr& hit, const std::shared_ptr<HiListCB>& cb);
    // The public identities that put a private-key datum under name; the
    // indexed ones when there are any. Empty pointer: no answer.
    static JipHostID::QListPtr findOrQueryByName(const std::string& name, int waitSec = kHiQueryWaitSec);
    // The own identities of name whose private-key datum opens with
    // passphrase: an empty list when none does (a wrong password), an empty
    // pointer when the DHT gave no answer. Always asks the DHT, so the
    // password is checked on every call.
    static JipMyHostID::QListPtr findMyOrQueryByName(const std::string& name, const std::string& passphrase,
                                                     int waitSec = kHiQueryWaitSec);

    // The domain identifier of a got public-key datum (its annex), or empty
    // (logged) for a datum of another key.
    static std::shared_ptr<std::string> getDomainStrPtr(const JdbGotum& gotum);
    // The same for a private-key datum: its key without "privkey.".
    static std::shared_ptr<std::string> getMyDomainStrPtr(const JdbGotum& gotum);

    // Whether the calling thread may wait for the DHT; false (logged with
    // what) on the three threads named above.
    static bool mayBlock(const char* what);

    // ---- building blocks (public for their completions and tests) ----

    // Starts the get of datumKey put by wantedHIT (zero: any putter); done
    // gets the rebuilt public identities on the command facade's thread.
    // 0 started; otherwise logged and done never runs.
    static int async_lookup_fromHdb(const std::string& datumKey, const JipHIT::ConstPtr& wantedHIT,
                                    const std::shared_ptr<HiListCB>& done);
    static JipHostID::QListPtr lookup_fromHdb(const std::string& datumKey, const JipHIT::ConstPtr& wantedHIT,
                                              int waitSec);
    static void done_lookup(const GDatumQs_info::ConstPtr& result, const std::string& datumKey,
                            const JipHIT::ConstPtr& wantedHIT, const std::shared_ptr<HiListCB>& done);
    static void done_lookupMy(const GDatumQs_info::ConstPtr& result, const std::string& datumKey,
                              const std::string& passphrase,
                              const std::shared_ptr<PipeTObj<JipMyHostID::QListPtr>>& pipe);
    // What the name look-up gathers: its get of the private-key datums, then
    // one public-key look-up per putter, each completing once.
    struct NameCollect;
    static void got_MyHI4Hit2HI(const GDatumQs_info::ConstPtr& result, const std::string& key,
                                const std::shared_ptr<NameCollect>& collect);
    static void got_HI_from_MyHI4Hit(const JipHostID::QListPtr& list, const std::shared_ptr<NameCollect>& collect);
};

}  // namespace jelvan
