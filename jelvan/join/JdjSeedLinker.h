#pragma once
// What the seed manager needs of the packet interface: hand it a seed to
// link to (JfsPIF::post2linkSeed), and ask whether a seed's association is
// up (JfsPIF::pipe2isSeedLinked). The link only posts; its outcome reaches
// the join facade through the registry's signals.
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
    // Whether myHIT's association with the seed is up: 1 yes, 0 no,
    // negative when the packet interface gave no answer. May wait briefly
    // for that answer (the join's thread only).
    virtual int isSeedLinked(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT) = 0;
};

}  // namespace jelvan
