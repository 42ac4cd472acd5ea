#pragma once
// What the app network manager asks of the access lists when a buddy's
// machine requests an app service here, and the names it shows the user.
// The ACL manager of the plug-in module implements it; the network manager
// never includes that module.
#include <memory>
#include <string>

#include "JipHIT.h"

namespace jelvan {

class QasAclView {
public:
    // lookupPolicy's answers.
    enum Policy : int { kAsk = 0, kAllow = 1, kDeny = 2, kUnknownMachine = 3 };

    virtual ~QasAclView() = default;

    // 0 ask the user, 1 allow, 2 deny, 3 a machine the list does not know.
    virtual int lookupPolicy(const JipHIT::ConstPtr& atid, const JipHIT::ConstPtr& requesterHIT) = 0;
    // The app's display name for its app type id.
    virtual std::string getAppName(const JipHIT::ConstPtr& atid) = 0;
    // The display name of the buddy whose machine has this HIT.
    virtual std::string getBuddyName(const JipHIT::ConstPtr& hit) = 0;
};

}  // namespace jelvan
