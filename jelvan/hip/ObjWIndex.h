#pragma once
// A process-wide index of shared objects by two keys (unique key 1, shared
// key 2) that holds weak references only: an entry whose object is gone is
// erased when a lookup meets it, or replaced by an insert of the same key 1.
// One static container and one static mutex per instantiation; every
// operation holds the mutex for its whole run.
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace jelvan {

template <class Obj, class K1, class K2, class Less1, class Less2>
class ObjWIndex {
public:
    using ObjPtr = std::shared_ptr<Obj>;
    using QList = std::list<ObjPtr>;
    using QListPtr = std::shared_ptr<QList>;

    struct wmap_silo {
        wmap_silo(const ObjPtr& obj, const K1& k1, const K2& k2) : mObj(obj), mKey1(k1), mKey2(k2) {}
        virtual ~wmap_silo() = default;
        std::weak_ptr<Obj> mObj;
        K1 mKey1;
        K2 mKey2;
    };
    struct KEY1 {};
    struct KEY2 {};
    using WMap = boost::multi_index::multi_index_container<
        wmap_silo,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<boost::multi_index::tag<KEY1>,
                                               boost::multi_index::member<wmap_silo, K1, &wmap_silo::mKey1>, Less1>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<KEY2>,
                                                   boost::multi_index::member<wmap_silo, K2, &wmap_silo::mKey2>,
                                                   Less2>>>;

    // True when key 1 was free (or held only a dead entry) and obj was entered.
    static bool insert(const ObjPtr& obj, const K1& k1, const K2& k2) { return insert2(obj, k1, k2).second; }

    // The object now indexed under k1 and whether it is obj. An entry whose
    // object is being destroyed counts as absent and is replaced.
    static std::pair<ObjPtr, bool> insert2(const ObjPtr& obj, const K1& k1, const K2& k2) {
        std::lock_guard<std::mutex> g(sMutex4WMap);
        auto& byKey1 = sWMap.template get<KEY1>();
        auto it = byKey1.find(k1);
        if (it != byKey1.end()) {
            ObjPtr found = it->mObj.lock();
            if (found) return {found, false};
            byKey1.erase(it);
        }
        byKey1.insert(wmap_silo(obj, k1, k2));
        return {obj, true};
    }

    static ObjPtr lookup1_impl(const K1& k1) {
        std::lock_guard<std::mutex> g(sMutex4WMap);
        auto& byKey1 = sWMap.template get<KEY1>();
        auto it = byKey1.find(k1);
        if (it == byKey1.end()) return {};
        ObjPtr found = it->mObj.lock();
        if (!found) byKey1.erase(it);
        return found;
    }

    static QListPtr lookup2_impl(const K2& k2) {
        std::lock_guard<std::mutex> g(sMutex4WMap);
        auto& byKey2 = sWMap.template get<KEY2>();
        auto out = std::make_shared<QList>();
        auto range = byKey2.equal_range(k2);
        for (auto it = range.first; it != range.second;) {
            ObjPtr found = it->mObj.lock();
            if (found) {
                out->push_back(found);
                ++it;
            } else {
                it = byKey2.erase(it);
            }
        }
        if (out->empty()) return {};
        return out;
    }

    static void clear() {
        std::lock_guard<std::mutex> g(sMutex4WMap);
        sWMap.clear();
    }
    static std::size_t size() {
        std::lock_guard<std::mutex> g(sMutex4WMap);
        return sWMap.size();
    }

private:
    static inline WMap sWMap;
    static inline std::mutex sMutex4WMap;
};

}  // namespace jelvan
