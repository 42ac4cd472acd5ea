#pragma once
// What the seed manager needs of the packet interface: hand it a seed to
// link to (JfsPIF::post2linkSeed). The call only posts; the link's outcome
// reaches the join facade through the registry's signals.
#include <list>
#include <memory>

#include "JioAddr.h"
#include "JipHIT.h"

namespace jelvan {

class JdjSeedLinker {
public:
    JdjSeedLinker() = default;
    JdjSeedLinker(const JdjSeedLinker&) = delete;
    JdjSeedLinker& operator=(const JdjSeedLinker&) = delete;
    virtual ~JdjSeedLinker();

    // Posts the link of seedHIT at addrs on behalf of myHIT: 0 when posted,
    // negative when the packet interface does not run.
    virtual int post2linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT,
                              const std::list<JioAddr::Ptr>& addrs) = 0;
};

}  // namespace jelvan
