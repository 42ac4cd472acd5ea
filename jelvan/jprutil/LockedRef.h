#pragma once
// Scoped access to a shared value under its mutex. Each guarded type has one
// default mutex of its own, shared by every value of that type.
#include <mutex>

namespace jelvan {

template <class T>
class LockedRef {
public:
    explicit LockedRef(T& value) : mPtr(&value), mLock(sref_DefaultMutex()) {}
    explicit LockedRef(volatile T& value)
        : mPtr(const_cast<T*>(&value)), mLock(sref_DefaultMutex()) {}
    LockedRef(const LockedRef&) = delete;
    LockedRef& operator=(const LockedRef&) = delete;
    virtual ~LockedRef() = default;

    T& operator*() const { return *mPtr; }
    T* operator->() const { return mPtr; }

    static std::mutex& sref_DefaultMutex() {
        // Never freed, so a lock taken during static destruction stays valid.
        static std::mutex* const lsDefaultMutex = new std::mutex;
        return *lsDefaultMutex;
    }

private:
    T* mPtr;
    std::unique_lock<std::mutex> mLock;
};

template <class T>
class LockedRef_Recursive {
public:
    explicit LockedRef_Recursive(T& value) : mPtr(&value), mLock(sref_DefaultMutex()) {}
    explicit LockedRef_Recursive(volatile T& value)
        : mPtr(const_cast<T*>(&value)), mLock(sref_DefaultMutex()) {}
    LockedRef_Recursive(T& value, std::recursive_mutex& mutex) : mPtr(&value), mLock(mutex) {}
    LockedRef_Recursive(volatile T& value, std::recursive_mutex& mutex)
        : mPtr(const_cast<T*>(&value)), mLock(mutex) {}
    LockedRef_Recursive(const LockedRef_Recursive&) = delete;
    LockedRef_Recursive& operator=(const LockedRef_Recursive&) = delete;
    virtual ~LockedRef_Recursive() = default;

    T& operator*() const { return *mPtr; }
    T* operator->() const { return mPtr; }

    static std::recursive_mutex& sref_DefaultMutex() {
        static std::recursive_mutex* const lsqDefaultMutex = new std::recursive_mutex;
        return *lsqDefaultMutex;
    }

private:
    T* mPtr;
    std::unique_lock<std::recursive_mutex> mLock;
};

}  // namespace jelvan
