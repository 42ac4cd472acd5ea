#pragma once
// The join tests' packet interface: it records every seed handed to it.
#include <mutex>
#include <string>
#include <vector>

#include "JdjSeedLinker.h"
#include "JioAddr.h"

namespace jelvan {
namespace seedtest {

class RecordingLinker : public JdjSeedLinker {
public:
    struct Link {
        std::string seed;
        std::string my;
        std::vector<std::string> addrs;
    };

    int post2linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT,
                      const std::list<JioAddr::Ptr>& addrs) override {
        Link l{to_string(*seedHIT), myHIT ? to_string(*myHIT) : std::string("null"), {}};
        for (const auto& a : addrs) l.addrs.push_back(a->toString());
        std::lock_guard<std::mutex> g(mLock);
        mLinks.push_back(l);
        return 0;
    }
    std::vector<Link> links() {
        std::lock_guard<std::mutex> g(mLock);
        return mLinks;
    }
    std::vector<std::string> seeds() {
        std::vector<std::string> out;
        for (const auto& l : links()) out.push_back(l.seed);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mLock);
        mLinks.clear();
    }

private:
    std::mutex mLock;
    std::vector<Link> mLinks;
};

}  // namespace seedtest
}  // namespace jelvan
