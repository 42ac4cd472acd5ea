/*
 * Turns a HIT or a name into identities, from the in-process index where that can answer and
 * otherwise by a DHT get whose datums are filtered one by one in collectKeyDatums. A blocking call
 * starts the get and sleeps on a pipe or on NameCollect, while completions on the command thread
 * rebuild the identities and wake it. The look-up of public identities by name has two stages: the
 * private-key datums under the name tell who put them, then each putter's public key is fetched.
 * Throughout, an empty pointer means that no answer came and an empty list means an answer with
 * nothing usable, and callers depend on that difference.
 */
#include "JipHiQuery.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <set>

#include "JfsDhtCmd.h"
#include "JprLog.h"

namespace jelvan {

namespace {

const std::string kPubKeyPrefix = "pubkey_";
// The length of this prefix also serves to cut the name out of a datum key, so it has to match the
// start of the keys that are asked for.
const std::string kPrivKeyPrefix = "privkey.";

// A string shorter than the prefix compares unequal and gives false; starting at position 0,
// compare cannot throw.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string hitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }

// A null pointer and a zero HIT mean the same here: no particular putter is wanted, and the checks
// against a wanted HIT are left out.
bool isGiven(const JipHIT::ConstPtr& hit) { return hit && !hit->isZero(); }

// Appends id unless an identity of its HIT is there already: the same key
// datum stored twice is one identity, not a duplicate credential.
template <class List, class Id>
void appendOnce(List& list, const Id& id) {
    // HITs are compared by value, not by pointer, so two objects rebuilt from the same key count
    // as one and the first stays.
    for (const auto& have : list) {
        if (*have->refHITPtr() == *id->refHITPtr()) return;
    }
    list.push_back(id);
}

// Whether a got key datum counts: permanent (TTL 0) and nonce 0.
bool isKeyDatum(const JdbGotum& g) { return g.getTTL() == 0 && g.getNonce() == 0; }

// The identities of a look-up's answer (the public ones from public-key
// datums, or the own ones from private-key datums): an empty pointer when no
// answer came, else those of the got datums that are key datums put by the
// wanted HIT (any, when zero) and by the key they hold. A datum from the DHT
// never ends this thread: whatever it makes the rebuild throw is a skip.
template <class Id>
std::shared_ptr<std::list<std::shared_ptr<const Id>>> collectKeyDatums(
    const GDatumQs_info::ConstPtr& result, const std::string& datumKey, const JipHIT::ConstPtr& wantedHIT,
    std::shared_ptr<std::string> (*domainOf)(const JdbGotum&),
    const std::function<std::shared_ptr<const Id>(const std::string&, const std::string&)>& rebuild) {
    if (!result) {
        JLOG_ERROR("error getting key datum from JDB (prob due to timeout) : %s (HIT:%s);", datumKey,
                   hitText(wantedHIT));
        return {};
    }
    if (!result->mqGDatumQs) {
        JLOG_ERROR("error getting key datum from JDB (prob out of memory) : %s (HIT:%s);", datumKey,
                   hitText(wantedHIT));
        return {};
    }
    // From here on the DHT has answered. Even when each datum below is skipped the result is a
    // list, which findOrQuery reports as HIQ_NOT_FOUND and not as HIQ_TIMEOUT.
    auto outcome = std::make_shared<std::list<std::shared_ptr<const Id>>>();
    for (const auto& g : *result->mqGDatumQs) {
        if (!g) {
            JLOG_WARNING("NULL JdbGotum pointer");
            continue;
        }
        // domainOf also checks the prefix of the datum's key, so a datum of the other kind ends
        // here.
        const std::shared_ptr<std::string> domain = domainOf(*g);
        if (!domain) {
            JLOG_WARNING("unable to find domain name from Datum %s (%s)", datumKey, g->refAnnexStr());
            continue;
        }
        const JdbHitCPtr& putter = g->refPutterHITPtr();
        // When a HIT is wanted, a datum without a putter is as foreign as one with a different
        // putter.
        if (isGiven(wantedHIT) && (!putter || *putter != *wantedHIT)) {
            JLOG_DEBUG("got diff key's (of diff Putter HITs: %s vs %s) for the same user.domain: %s (%s)\n",
                       hitText(wantedHIT), hitText(putter), *domain, datumKey);
            continue;
        }
        // Skipped without a log line: a datum with TTL 3600, or one with nonce 5, is not a key
        // datum.
        if (!isKeyDatum(*g)) continue;
        std::shared_ptr<const Id> id;
        try {
            id = rebuild(*domain, g->refValueStr());
        } catch (const std::exception& e) {
            JLOG_WARNING("key datum %s refused: %s", datumKey, e.what());
            continue;
        }
        // A null identity must not go further: the checks below and appendOnce dereference it
        // without asking.
        if (!id) {
            JLOG_DEBUG("unable to restore key for %s", datumKey);
            continue;
        }
        // The putter told who stored the datum; this looks at the key inside it. With a wanted HIT
        // both now equal that HIT, so the putter test that follows really decides for look-ups
        // that name none, such as done_lookupMy.
        if (isGiven(wantedHIT) && *id->refHITPtr() != *wantedHIT) {
            JLOG_WARNING("mismatched HIT value (%s vs %s) KeyStr=%s.", hitText(wantedHIT), to_string(*id->refHITPtr()),
                         datumKey);
            continue;
        }
        // A key datum speaks for the key it holds only when that key put it.
        if (!putter || *putter != *id->refHITPtr()) {
            JLOG_WARNING("key datum %s holds the key of %s but was put by %s: skipped", datumKey,
                         to_string(*id->refHITPtr()), hitText(putter));
            continue;
        }
        appendOnce(*outcome, id);
    }
    return outcome;
}

}  // namespace

// Shared by the waiting caller and the completions, each holding a shared_ptr, so it outlives a
// caller that gave up. The lock guards the fields below. The work is finished when getDone is true
// and pending is 0; with two putters the course is pending 1, 2, then getDone, then pending 1, 0.
struct JipHiQuery::NameCollect {
    std::mutex lock;
    std::condition_variable changed;
    bool getDone = false;   // the get of the private-key datums completed
    // Has a meaning only once getDone is set; false then says that the get failed, so finding
    // nothing proves nothing.
    bool getAnswered = false;
    int pending = 0;        // public-key look-ups started and not yet answered
    // Set by the first look-up that brings an empty pointer and not cleared again.
    bool someUnanswered = false;
    JipHostID::QList ids;

    void finishGet(bool answered) {
        std::lock_guard<std::mutex> g(lock);
        getDone = true;
        getAnswered = answered;
        changed.notify_all();
    }
    // Nobody is notified, because a higher count cannot make the waiter's condition true.
    void addPending() {
        std::lock_guard<std::mutex> g(lock);
        ++pending;
    }
    // Has to pair with one earlier addPending. A surplus call would take pending to -1, and the
    // waiter, which tests for 0, would sleep until its deadline.
    void answer(const JipHostID::QListPtr& list) {
        std::lock_guard<std::mutex> g(lock);
        --pending;
        if (!list) {
            someUnanswered = true;
        } else {
            for (const auto& id : *list) appendOnce(ids, id);
        }
        changed.notify_all();
    }
};

// Decides by the thread's name, so a thread that no longer carries one of these names is no longer
// refused. findOrQuery and findOrQueryByName ask only after their index look-up has failed, so an
// indexed identity is returned on these threads too.
bool JipHiQuery::mayBlock(const char* what) {
    const std::string& name = JpsThread::currentName();
    if (name == kPifThreadName || name == kDhtCmdThreadName || name == kJCertThreadName) {
        JLOG_ERROR("%s would block thread '%s' waiting for the DHT: refused", what, name);
        return false;
    }
    return true;
}

// The name comes from the annex because the key of a public-key datum holds the HIT.
// updatePubKeyDatum and saveKeyDatums store it there.
std::shared_ptr<std::string> JipHiQuery::getDomainStrPtr(const JdbGotum& gotum) {
    if (!startsWith(gotum.refKeyStr(), kPubKeyPrefix)) {
        JLOG_ERROR("mismatched Domain Key for HI: %s", gotum.refKeyStr());
        return {};
    }
    return std::make_shared<std::string>(gotum.refAnnexStr());
}

// Here the key itself carries the name: "privkey.user.domain" loses its first 8 characters and
// gives "user.domain". A key that is just the prefix gives an empty name.
std::shared_ptr<std::string> JipHiQuery::getMyDomainStrPtr(const JdbGotum& gotum) {
    if (!startsWith(gotum.refKeyStr(), kPrivKeyPrefix)) {
        JLOG_ERROR("mismatched Domain Key for MyHI: %s", gotum.refKeyStr());
        return {};
    }
    return std::make_shared<std::string>(gotum.refKeyStr().substr(kPrivKeyPrefix.size()));
}

// ---- by HIT ----------------------------------------------------------------------

int JipHiQuery::findOrQuery(const JipHIT::ConstPtr& hit, JipHostID::ConstPtr& out, int waitSec) {
    // A null HIT is answered as not found, not as a timeout. In this method out is written only
    // together with HIQ_OK and otherwise keeps its old value.
    if (!hit) {
        JLOG_WARNING("no HI found for HIT '%s'", hitText(hit));
        return JipHostID::HIQ_NOT_FOUND;
    }
    if (const JipHostID::ConstPtr found = JipHostID::lookup(hit)) {
        out = found;
        return JipHostID::HIQ_OK;
    }
    // A refused thread gets the same code as a DHT that did not answer; the log line tells them
    // apart.
    if (!mayBlock("findOrQuery")) return JipHostID::HIQ_TIMEOUT;
    const JipHostID::QListPtr list = lookup_fromHdb(*JipHostID::getKeyStrQ_4PubKeyDtm(*hit), hit, waitSec);
    if (!list) {
        JLOG_WARNING("lookup of HIT '%s' returns NULL Ptr", to_string(*hit));
        return JipHostID::HIQ_TIMEOUT;
    }
    if (list->empty()) {
        JLOG_WARNING("no HI found for HIT '%s'", to_string(*hit));
        return JipHostID::HIQ_NOT_FOUND;
    }
    if (list->size() > 1) {
        JLOG_WARNING("multiple HI's found for HIT %s.", to_string(*hit));
        return JipHostID::HIQ_DUPLICATED;
    }
    out = list->front();
    return JipHostID::HIQ_OK;
}

// Returns 0 both for an index hit and for a started get. A failed start hands on the code of
// async_lookup_fromHdb, for example -101 when no completion could be made.
int JipHiQuery::findOrQuery_A(const JipHIT::ConstPtr& hit, const std::shared_ptr<HiListCB>& cb) {
    if (!hit || !cb) {
        JLOG_RETURN_ERROR("unable to start async Jdb-Get for (My)HI of HIT %s (%d)", hitText(hit), -1);
        return -1;
    }
    if (const JipHostID::ConstPtr found = JipHostID::lookup(hit)) {
        // Wrapped in a list so that cb sees an index hit in the same form as an outcome of the
        // DHT.
        auto qHiQs = std::make_shared<JipHostID::QList>(1, found);
        JPR_FA(qHiQs!=0, "unable to create Ptr2ConstList object.\n");
        cb->execute(qHiQs);
        return 0;
    }
    return async_lookup_fromHdb(*JipHostID::getKeyStrQ_4PubKeyDtm(*hit), hit, cb);
}

// Makes the asynchronous look-up a blocking one. It does not ask mayBlock itself, so a direct
// caller has to do that first or it may wait on the very thread that should fill the pipe.
JipHostID::QListPtr JipHiQuery::lookup_fromHdb(const std::string& datumKey, const JipHIT::ConstPtr& wantedHIT,
                                               int waitSec) {
    auto qPipe4HIQsPtr = HiListPipe::create(JipHostID::QListPtr());
    JPR_FA(qPipe4HIQsPtr!=0, "unable to create pipe for Returned HostID::QListPtr");
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    // The lambda shares ownership of the pipe, so an answer that comes after read has given up
    // still writes to a living object.
    const auto done =
        HiListCB::create(thread, [qPipe4HIQsPtr](const JipHostID::QListPtr& list) { qPipe4HIQsPtr->write(list); });
    if (!done) {
        JLOG_RETURN_ERROR("unable to start async Jdb-Get for (My)HI of HIT %s (%d)", hitText(wantedHIT), -101);
        return {};
    }
    // After a failed start done never runs, and reading the pipe would only use up waitSec.
    if (async_lookup_fromHdb(datumKey, wantedHIT, done) != 0) return {};
    return qPipe4HIQsPtr->read(waitSec);
}

int JipHiQuery::async_lookup_fromHdb(const std::string& datumKey, const JipHIT::ConstPtr& wantedHIT,
                                     const std::shared_ptr<HiListCB>& done) {
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    std::shared_ptr<JdbGetCB> onGot;
    if (thread) {
        // Captured by value: the completion runs after this method may have returned and the
        // caller's references have ended.
        onGot = JdbGetCB::create(thread, [datumKey, wantedHIT, done](const GDatumQs_info::ConstPtr& result) {
            done_lookup(result, datumKey, wantedHIT, done);
        });
    }
    // The get needs a real key, so null becomes the zero HIT. The completion keeps the null
    // pointer, which isGiven treats alike.
    const JipHIT::ConstPtr subject = wantedHIT ? wantedHIT : JipHIT::srefKeyZeroPtr();
    const int rc = onGot ? JfsDhtCmd::get(subject, datumKey, onGot) : -101;
    if (rc != 0) JLOG_ERROR("unable to start async Jdb-Get for (My)HI of HIT %s (%d)", hitText(wantedHIT), rc);
    return rc;
}

// Hands the outcome on even when it is an empty pointer, so that a failed get wakes the waiter at
// once and lets NameCollect count the look-up as closed.
void JipHiQuery::done_lookup(const GDatumQs_info::ConstPtr& result, const std::string& datumKey,
                             const JipHIT::ConstPtr& wantedHIT, const std::shared_ptr<HiListCB>& done) {
    const JipHostID::QListPtr outcome = collectKeyDatums<JipHostID>(
        result, datumKey, wantedHIT, &getDomainStrPtr,
        [](const std::string& domain, const std::string& value) { return JipHostID::create(domain, value); });
    if (done) done->execute(outcome);
}

// ---- by name ---------------------------------------------------------------------

JipHostID::QListPtr JipHiQuery::findOrQueryByName(const std::string& name, int waitSec) {
    // One indexed identity is enough to end the search, and others published under the same name
    // are then not fetched. An empty list from the index counts as a miss.
    if (const JipHostID::QListPtr indexed = JipHostID::lookup(name)) {
        if (!indexed->empty()) return indexed;
    }
    if (!mayBlock("findOrQueryByName")) return {};
    const std::string qStrPrivKey = *JipHostID::getKeyStrQ_4PrivKeyDtm(name);
    auto collect = std::make_shared<NameCollect>();
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    std::shared_ptr<JdbGetCB> onGot;
    if (thread) {
        onGot = JdbGetCB::create(thread, [qStrPrivKey, collect](const GDatumQs_info::ConstPtr& result) {
            got_MyHI4Hit2HI(result, qStrPrivKey, collect);
        });
    }
    const int rc = onGot ? JfsDhtCmd::get(JipHIT::srefKeyZeroPtr(), qStrPrivKey, onGot) : -101;
    if (rc != 0) {
        JLOG_ERROR("unable to start async Jdb-Get for MyHI of name %s (%d)", name, rc);
        return {};
    }
    // One deadline covers both stages: with waitSec 10, a first get that takes 4 seconds leaves 6
    // for the public keys. The steady clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSec);
    std::unique_lock<std::mutex> lock(collect->lock);
    // pending is 0 before the first get has answered as well, so getDone has to be part of the
    // condition. Testing it as a predicate also covers a notification sent before the wait began.
    const bool finished = collect->changed.wait_until(
        lock, deadline, [&collect] { return collect->getDone && collect->pending == 0; });
    // A copy made under the lock, since completions that come after the deadline can still append
    // to ids.
    auto qRetHIQs = std::make_shared<JipHostID::QList>(collect->ids);
    JPR_FA(qRetHIQs!=0, "out of memory");
    // Identities found so far are returned even when other look-ups are still open or failed, and
    // the result does not show that.
    if (!qRetHIQs->empty()) return qRetHIQs;
    // Nothing found: "no such name" only when every step answered.
    if (!finished || !collect->getAnswered || collect->someUnanswered) return {};
    return qRetHIQs;
}

// First stage of the name look-up. It reads just the putters of the private-key datums and never
// opens their text, so no passphrase is needed. Each return calls finishGet once, without which
// the caller would wait until its deadline.
void JipHiQuery::got_MyHI4Hit2HI(const GDatumQs_info::ConstPtr& result, const std::string& key,
                                 const std::shared_ptr<NameCollect>& collect) {
    if (!result) {
        JLOG_WARNING("Jdb-Get error (prob due to timeout); encrypted-PrivKey: %s", key);
        collect->finishGet(false);
        return;
    }
    if (!result->mqGDatumQs) {
        JLOG_ERROR("Network error (timeout) querying JDB: %s", key);
        collect->finishGet(false);
        return;
    }
    // No datum is still an answer, so finishGet(true) makes the caller return an empty list,
    // meaning that the name is unknown.
    if (result->mqGDatumQs->empty()) {
        JLOG_DEBUG("Host ID of name '%s' not found on JDB.\n", key.substr(kPrivKeyPrefix.size()));
        collect->finishGet(true);
        return;
    }
    // One look-up for each putter, however many datums it has here: datums put by A, A and B start
    // two.
    std::set<std::string> asked;
    for (const auto& g : *result->mqGDatumQs) {
        if (!g || !isKeyDatum(*g) || !g->refPutterHITPtr()) continue;
        const JipHIT::ConstPtr putter = g->refPutterHITPtr();
        if (!asked.insert(to_string(*putter)).second) continue;
        const auto done = HiListCB::create(JfsDhtCmd::sgetWorkThrdPtr(), [collect](const JipHostID::QListPtr& list) {
            got_HI_from_MyHI4Hit(list, collect);
        });
        if (!done) continue;
        // Counted before the start, so that the answer finds its own count whenever it comes.
        collect->addPending();
        // A failed start brings no completion, so the answer is given here by hand: it takes the
        // count back and marks the result as incomplete.
        if (async_lookup_fromHdb(*JipHostID::getKeyStrQ_4PubKeyDtm(*putter), putter, done) != 0) {
            collect->answer(JipHostID::QListPtr());
        }
    }
    // Has to come after the loop. With getDone set earlier, the waiter could find pending at 0
    // between two look-ups and return too soon.
    collect->finishGet(true);
}

void JipHiQuery::got_HI_from_MyHI4Hit(const JipHostID::QListPtr& list, const std::shared_ptr<NameCollect>& collect) {
    collect->answer(list);
}

JipMyHostID::QListPtr JipHiQuery::findMyOrQueryByName(const std::string& name, const std::string& passphrase,
                                                      int waitSec) {
    if (!mayBlock("findMyOrQueryByName")) return {};
    const std::string qStrPrivKey = *JipHostID::getKeyStrQ_4PrivKeyDtm(name);
    auto pipe = PipeTObj<JipMyHostID::QListPtr>::create(JipMyHostID::QListPtr());
    if (!pipe) {
        JLOG_WARNING("unable to create pipe of HIQsPtrPipeType");
        return {};
    }
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    std::shared_ptr<JdbGetCB> onGot;
    if (thread) {
        // The passphrase is copied into the completion, which may run after a timed-out call has
        // returned.
        onGot = JdbGetCB::create(thread, [qStrPrivKey, passphrase, pipe](const GDatumQs_info::ConstPtr& result) {
            done_lookupMy(result, qStrPrivKey, passphrase, pipe);
        });
    }
    const int rc = onGot ? JfsDhtCmd::get(JipHIT::srefKeyZeroPtr(), qStrPrivKey, onGot) : -101;
    if (rc != 0) {
        JLOG_ERROR("unable to start async Jdb-Get for MyHI of name %s (%d)", name, rc);
        return {};
    }
    return pipe->read(waitSec);
}

// The zero HIT lets datums of different putters through at first; what remains are those whose
// opened key belongs to their putter. Several own identities may therefore share one name.
void JipHiQuery::done_lookupMy(const GDatumQs_info::ConstPtr& result, const std::string& datumKey,
                               const std::string& passphrase,
                               const std::shared_ptr<PipeTObj<JipMyHostID::QListPtr>>& pipe) {
    // A text the passphrase does not open is skipped after its warning.
    pipe->write(collectKeyDatums<JipMyHostID>(
        result, datumKey, JipHIT::srefKeyZeroPtr(), &getMyDomainStrPtr,
        [&passphrase](const std::string& domain, const std::string& value) {
            // Capturing the passphrase by reference is enough here, because collectKeyDatums calls
            // this before it returns.
            return JipMyHostID::createFromPrivKeyStr(domain, value, false, passphrase);
        }));
}

}  // namespace jelvan
