#pragma once
// The join tests' packet interface: it records every seed handed to it and
// reports the seeds the test marks linked.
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
    // Up when the test says so (setLinked), as the packet interface reports
    // a seed whose association is established; asks are counted.
    int isSeedLinked(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr&) override {
        std::lock_guard<std::mutex> g(mLock);
        ++mAsks;
        for (const auto& s : mLinked) {
            if (s == to_string(*seedHIT)) return 1;
        }
        return 0;
    }
    void setLinked(const std::vector<std::string>& seeds) {
        std::lock_guard<std::mutex> g(mLock);
        mLinked = seeds;
    }
    int asks() {
        std::lock_guard<std::mutex> g(mLock);
        return mAsks;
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
    std::vector<std::string> mLinked;
    int mAsks = 0;
};

}  // namespace seedtest
}  // namespace jelvan
