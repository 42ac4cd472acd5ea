#pragma once
// The DHT look-ups of the log-in, each bounded so that a log-in that cannot
// reach the DHT ends well inside the session's time limit: the account
// record "privkey." + name opened with the password, and a host identity by
// its HIT (the news publisher's). Called on the session thread; the answers
// pass the DHT command facade's thread into a result pipe.
#include <list>
#include <string>

#include "JipHostID.h"
#include "JipMyHostID.h"

namespace jelvan {

struct QbxAccountAnswer {
    bool reached = false;                  // the DHT answered
    std::list<JipMyHostID::ConstPtr> ids;  // the records the password opens
};

// Every record under the name that the password opens, from a fresh answer
// of the DHT (never from what an earlier log-in restored in this process).
QbxAccountAnswer qbxLookupAccount(const std::string& accountName, const std::string& password);

// The host identity of hit from its public-key datum; empty when none came.
JipHostID::ConstPtr qbxLookupHostByHIT(const JipHIT::ConstPtr& hit);

}  // namespace jelvan
