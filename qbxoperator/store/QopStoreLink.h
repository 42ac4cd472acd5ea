#pragma once
// What every interface of the operator node's store shares: the error of
// the last call and the link to the database. Each concern of the store
// (datums, leases, nodes, the change feed, accounts) has an interface of
// its own on top of it (QopStore.h gathers them); the stores implement all.
//
// Every call is one transaction. Time is always passed in (microseconds
// since 1970), never read here.
#include <functional>
#include <string>

namespace qbxop {

// A change of the store's link to its database, reported once per change:
// up false with the reason when it is lost, true when it is back.
using QopStateHook = std::function<void(bool up, const std::string& text)>;

class QopStoreLink {
public:
    virtual ~QopStoreLink() = default;

    // Why the last call failed.
    virtual const std::string& lastError() const = 0;
    // True when other nodes may write the same store at the same time: saves
    // must then be decided inside a batch with loadKeyForSave.
    virtual bool shared() const = 0;

    // The link to the database: a store whose database went away fails every
    // call (never stale data) and reconnects, with a back-off, when a call or
    // poll() finds it due. hook is told each change once. The embedded store
    // is never away.
    virtual void setStateHook(QopStateHook hook) { (void)hook; }
    virtual bool connected() const { return true; }
    // Lets a store that lost its database retry when the back-off allows;
    // cheap otherwise. Call it from a timer (about once a second).
    virtual void poll() {}
};

}  // namespace qbxop
