#pragma once
// One object held under three usage classes, each with its own count:
//
//   VITAL    held by what the object cannot live without (a node's links)
//   ACTIVE   held by its users (lists, the registry, callers)
//   PASSIVE  held by its manager's table
//
// A pointer of any class is a plain shared pointer to the object. When the
// last pointer of one class goes, the object is not freed: expiresAll runs
// and tells the object which classes are left (expiresAllStrictUsage when
// VITAL holders remain, expiresAllLooseUsage when ACTIVE ones do, and
// expiresAllMgrUsage once only PASSIVE ones do), so it can take itself out
// of the places that still hold it. The object is freed when no pointer of
// any class is left.
//
// The last pointer of a class may be released on any thread: the reactions
// must only post work to the owning threads. Counts are atomic; the class
// table has a small lock of its own, never held while a pointer is released.
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "JprLog.h"

namespace jelvan {

template <class T>
class JpiCoOpObj {
public:
    enum Usage : int { VITAL = 0, ACTIVE = 1, PASSIVE = 2 };
    using Ptr = std::shared_ptr<T>;

    JpiCoOpObj() = default;
    JpiCoOpObj(const JpiCoOpObj&) = delete;
    JpiCoOpObj& operator=(const JpiCoOpObj&) = delete;
    virtual ~JpiCoOpObj() = default;

    virtual void expiresAllStrictUsage(const Ptr& vital) = 0;
    virtual void expiresAllLooseUsage(const Ptr& active) = 0;
    virtual void expiresAllMgrUsage(const Ptr& passive) = 0;

    // Makes the object and returns its first ACTIVE pointer.
    template <class... A>
    static Ptr createDerived(A&&... args) {
        std::shared_ptr<T> core(new T(std::forward<A>(args)...));
        JPR_FA(core!=0, "unable to allocate CoOpObj.\n");
        JpiCoOpObj& self = *core;
        self.mwCore = core;
        std::lock_guard<std::mutex> g(self.mLock);
        Ptr first = self.makeClassPtr(ACTIVE, core);
        JPR_FA(first!=0, "unable to allocate CoOpObj.\n");
        return first;
    }

    // The live pointer of the class, or a new count of that class on the
    // same object; empty for an empty pointer or an object being freed.
    static Ptr cooPtrTypeCast(const Ptr& any, Usage usage) { return any ? any->usagePtr(usage) : Ptr(); }

    // The same from the object itself.
    Ptr usagePtr(Usage usage) {
        std::lock_guard<std::mutex> g(mLock);
        if (Ptr live = mWeak[usage].lock()) return live;
        std::shared_ptr<T> core = mwCore.lock();
        if (!core) return Ptr();
        Ptr made = makeClassPtr(usage, core);
        JPR_FA(made!=0, "unable to allocate CoOpObj.\n");
        return made;
    }

    // Holders of a class now (a snapshot; for tests and dumps).
    long useCount(Usage usage) const {
        std::lock_guard<std::mutex> g(mLock);
        return mWeak[usage].use_count();
    }

protected:
    // Runs when the last pointer of any class went.
    void expiresAll() {
        Ptr vital, active, passive;
        {
            std::lock_guard<std::mutex> g(mLock);
            vital = mWeak[VITAL].lock();
            active = mWeak[ACTIVE].lock();
            passive = mWeak[PASSIVE].lock();
        }
        if (vital) expiresAllStrictUsage(vital);
        if (active) expiresAllLooseUsage(active);
        if (!vital && !active && passive) {
            // Holders besides the table and this check.
            if (passive.use_count() > 2) expiresAllLooseUsage(passive);
            expiresAllMgrUsage(passive);
        }
        // The locals are released after the lock: a last release here runs
        // expiresAll again for its own class.
    }

private:
    // Deletes nothing: it releases its share of the object's core, after
    // telling the object that this class ran out.
    struct Deleter {
        std::shared_ptr<T> core;
        void operator()(T*) {
            std::shared_ptr<T> keep;
            keep.swap(core);
            if (keep) static_cast<JpiCoOpObj&>(*keep).expiresAll();
        }
    };

    // Called under mLock.
    Ptr makeClassPtr(Usage usage, const std::shared_ptr<T>& core) {
        Ptr p(core.get(), Deleter{core});
        mWeak[usage] = p;
        return p;
    }

    mutable std::mutex mLock;
    std::weak_ptr<T> mwCore;
    std::array<std::weak_ptr<T>, 3> mWeak;
};

}  // namespace jelvan
