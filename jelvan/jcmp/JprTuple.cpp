#include "JprTuple.h"

#include "JprLog.h"

namespace jelvan {

namespace {

// Two pointers to one HIT object are equal without reading the bytes.
bool hitLess(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) { return a != b && *a < *b; }

}  // namespace

JprTuple::JprTuple(const JipHIT::ConstPtr& local, const JipHIT::ConstPtr& remote) : mqLocal(local), mqRemote(remote) {
    JPR_FA(mqLocal!=0, "cannot accept NULL local HIT pointer.\n");
    JPR_FA(mqRemote!=0, "cannot accept NULL Remote HIT pointer.\n");
}

JprTuple::~JprTuple() = default;

bool JprTuple::operator<(const JprTuple& other) const {
    if (hitLess(mqRemote, other.mqRemote)) return true;
    if (hitLess(other.mqRemote, mqRemote)) return false;
    return hitLess(mqLocal, other.mqLocal);
}

}  // namespace jelvan
