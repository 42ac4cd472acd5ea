#pragma once
// An ordered pair of HITs (local, remote): the key of the outstanding pings.
// Ordered by the remote HIT first, then the local one, each as its 16 bytes
// unsigned; two pointers to one HIT object are equal without reading them.
#include "JipHIT.h"

namespace jelvan {

class JprTuple {
public:
    // Empty HITs are refused as a broken invariant of the caller.
    JprTuple(const JipHIT::ConstPtr& local, const JipHIT::ConstPtr& remote);
    virtual ~JprTuple();

    const JipHIT::ConstPtr& refLocalHITPtr() const { return mqLocal; }
    const JipHIT::ConstPtr& refRemoteHITPtr() const { return mqRemote; }
    bool operator<(const JprTuple& other) const;

private:
    JipHIT::ConstPtr mqLocal;
    JipHIT::ConstPtr mqRemote;
};

}  // namespace jelvan
