#pragma once
// Callbacks bound to the thread that must run them. The component that
// finishes a piece of work only executes the callback, which posts the call
// to its thread; a callback whose thread or object is gone is dropped.
//
//   JprAsFunc1..4  a function of 1..4 arguments, executed by posting; keeps its
//                  thread object alive
//   JpcAsFunc2     a state-change callback (old, new), weakly bound to its
//                  thread, called directly when already on it
//   JpcWMemFunc    a member call that holds its object weakly (I/O completions)
//   JpcPost2WMF    a member call posted to a weakly held thread, made there
//                  only if its weakly held object still lives
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "JpsThread.h"

namespace jelvan {

template <class... A>
class JprAsFuncV {
public:
    using Ptr = std::shared_ptr<JprAsFuncV>;
    using Func = std::function<void(A...)>;

    // Empty when thread is empty.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const Func& func) {
        if (!thread) return Ptr();
        return Ptr(new JprAsFuncV(thread, func));
    }

    JprAsFuncV(const JprAsFuncV&) = delete;
    JprAsFuncV& operator=(const JprAsFuncV&) = delete;
    virtual ~JprAsFuncV() = default;

    // Posts a call with copies of the arguments; a refused post loses the call.
    void execute(const std::remove_reference_t<A>&... args) const {
        mThread->post([func = mFunc, tup = std::tuple<std::decay_t<A>...>(args...)]() mutable {
            std::apply(func, std::move(tup));
        });
    }

    const std::shared_ptr<JpsThread>& getThread() const { return mThread; }

private:
    JprAsFuncV(const std::shared_ptr<JpsThread>& thread, const Func& func) : mThread(thread), mFunc(func) {}

    std::shared_ptr<JpsThread> mThread;
    Func mFunc;
};

template <class A1>
using JprAsFunc1 = JprAsFuncV<A1>;
template <class A1, class A2>
using JprAsFunc2 = JprAsFuncV<A1, A2>;
template <class A1, class A2, class A3>
using JprAsFunc3 = JprAsFuncV<A1, A2, A3>;
template <class A1, class A2, class A3, class A4>
using JprAsFunc4 = JprAsFuncV<A1, A2, A3, A4>;

template <class S1, class S2>
class JpcAsFunc2 {
public:
    using Ptr = std::shared_ptr<JpcAsFunc2>;
    using Func = std::function<void(S1, S2)>;

    static Ptr create(const std::shared_ptr<JpsThread>& thread, const Func& func) {
        if (!thread) return Ptr();
        return Ptr(new JpcAsFunc2(thread, func));
    }

    JpcAsFunc2(const JpcAsFunc2&) = delete;
    JpcAsFunc2& operator=(const JpcAsFunc2&) = delete;
    virtual ~JpcAsFunc2() = default;

    // -1 thread gone; 1 called directly (allowDirect and already on the
    // thread); otherwise the post's result, 0 or -1.
    int execute(const S1& oldState, const S2& newState, bool allowDirect) const {
        std::shared_ptr<JpsThread> thread = mThread.lock();
        if (!thread) return -1;
        if (allowDirect && thread->isCurrentThread()) {
            mFunc(oldState, newState);
            return 1;
        }
        return thread->post([func = mFunc, oldState, newState] { func(oldState, newState); });
    }

private:
    JpcAsFunc2(const std::shared_ptr<JpsThread>& thread, const Func& func) : mThread(thread), mFunc(func) {}

    std::weak_ptr<JpsThread> mThread;
    Func mFunc;
};

// Call is invoked as call(T*, args...): a pointer to member function or any
// callable taking the object first. Returns the call's int result, or the
// default when the object is gone.
template <class Call, class T>
class JpcWMemFunc {
public:
    JpcWMemFunc(const Call& call, const std::shared_ptr<T>& object, const int& defaultResult)
        : mCall(call), mObject(object), mDefault(defaultResult) {}
    virtual ~JpcWMemFunc() = default;
    JpcWMemFunc(const JpcWMemFunc&) = default;
    JpcWMemFunc& operator=(const JpcWMemFunc&) = default;

    template <class... Args>
    int operator()(Args&&... args) const {
        std::shared_ptr<T> object = mObject.lock();
        if (!object) return mDefault;
        if constexpr (std::is_void_v<std::invoke_result_t<const Call&, T*, Args&&...>>) {
            std::invoke(mCall, object.get(), std::forward<Args>(args)...);
            return 0;
        } else {
            return static_cast<int>(std::invoke(mCall, object.get(), std::forward<Args>(args)...));
        }
    }

private:
    Call mCall;
    std::weak_ptr<T> mObject;
    int mDefault;
};

template <class Call, class T>
JpcWMemFunc<Call, T> makeWMemFunc(const Call& call, const std::shared_ptr<T>& object, int defaultResult) {
    return JpcWMemFunc<Call, T>(call, object, defaultResult);
}

// Call is invoked as call(T*) on the thread, when the object still lives.
template <class Call, class T>
class JpcPost2WMF {
public:
    // The job that is actually posted: the call and the weak object reference.
    struct MemFunc_byWeakPtr {
        Call call;
        std::weak_ptr<T> object;
        void operator()() const {
            if (std::shared_ptr<T> o = object.lock()) std::invoke(call, o.get());
        }
    };

    JpcPost2WMF(const std::shared_ptr<JpsThread>& thread, const Call& call, const std::shared_ptr<T>& object)
        : mThread(thread), mCall(call), mObject(object) {}
    virtual ~JpcPost2WMF() = default;
    JpcPost2WMF(const JpcPost2WMF&) = default;
    JpcPost2WMF& operator=(const JpcPost2WMF&) = default;

    // -1 when the thread is gone; otherwise the post's result, 0 or -1.
    int operator()() const {
        std::shared_ptr<JpsThread> thread = mThread.lock();
        if (!thread) return -1;
        return thread->post(MemFunc_byWeakPtr{mCall, mObject});
    }

private:
    std::weak_ptr<JpsThread> mThread;
    Call mCall;
    std::weak_ptr<T> mObject;
};

}  // namespace jelvan
