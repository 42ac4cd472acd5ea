#pragma once
// A process-wide object built on first use.
//
// Holders are never destroyed: worker threads may still log while static
// objects are torn down at exit, so the log (and the other holders) must
// outlive every static destructor. The disposal slot is kept for callers that
// order an explicit clean-up (the log 9, the Diffie-Hellman groups 0).
namespace jelvan {

template <class T>
struct JpcSingletonSlot {
    static constexpr int value = 0;
};

template <class T, int N = 0>
class JpcSingleton {
public:
    static T& instance() {
        // Function-local static: concurrent first accesses wait until built.
        static T* const obj = new T();
        return *obj;
    }
    static constexpr int disposalSlot() { return JpcSingletonSlot<T>::value; }
};

}  // namespace jelvan
