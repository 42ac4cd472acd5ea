#pragma once
// The base of every long-lived back-end component: a per-kind singleton that
// lives on a worker thread of its own, with a recursive lock and a state
// machine. Other threads reach it only through the static operations below:
// they post jobs (post2run), post and wait for a result (pipe2run), read its
// state, or start and stop it.
//
// A derived facade X provides:
//   static std::shared_ptr<X> create(const std::shared_ptr<JpsThread>&, args...)
//   static const std::string& srefNameStr()
// and derives from JfsFacade<X, JpcSimpleFSM<S>>.
//
// Result codes: 0 success, -1 already started, -2 no creator, -3 the create
// function failed, -100 no work thread, -101 wrong thread or not started,
// -102 no result pipe, -103 post refused.
//
// Threads: a thread that startup makes (no thread given) belongs to the
// facade kind. shutdown(true) returns only once that thread has ended, so a
// program may leave main right after it, with nothing of the facade still
// running under the library clean-up at exit (OpenSSL's thread state). A kind
// stopped without waiting, or from within itself, has its thread joined by
// joinOwnThread() or by its next startup. A thread the caller gave stays the
// caller's to join, unless the facade keeps it as its own (keepOwnThread).
// Nothing here joins a thread from itself.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "JpcSimpleFSM.h"
#include "JprLog.h"
#include "JpsThread.h"
#include "LockedRef.h"
#include "PipeTObj.h"

namespace jelvan {

template <class X, class FSM>
class JfsFacade;

template <class X, class S, S N>
class JfsFacade<X, JpcSimpleFSM<S, N>> {
public:
    using FSM = JpcSimpleFSM<S, N>;
    using StateType = S;
    using Job = std::function<void(const std::shared_ptr<X>&)>;
    template <class T>
    using Query = std::function<T(const std::shared_ptr<X>&)>;
    using Creator = std::function<std::shared_ptr<X>()>;
    using StateCallback = std::shared_ptr<JpcAsFunc2<S, S>>;

    JfsFacade(const JfsFacade&) = delete;
    JfsFacade& operator=(const JfsFacade&) = delete;

    // ---- life cycle -------------------------------------------------------

    // Has the singleton built on the work thread (a new dedicated one when
    // thread is empty) by X::create(thread, args...) and waits for the code.
    template <class... A>
    static int startup(const std::shared_ptr<JpsThread>& thread, const A&... args) {
        const std::string& name = X::srefNameStr();
        JLOG_DEBUG("starting up %s)", name);
        if (isStarted()) {
            JLOG_WARNING("%s is already started (%d)", name, static_cast<int>(getCurrState()));
            return -1;
        }
        std::shared_ptr<JpsThread> workThrd = thread;
        const bool dedicated = !workThrd;
        if (dedicated) {
            workThrd = JpsThread::create(name);
            if (!workThrd) {
                JLOG_RETURN_ERROR("cannot create facade thread %s", name);
                return -100;
            }
        }
        if (workThrd->isCurrentThread()) {
            JLOG_RETURN_ERROR("cannot launch facade from within its working thread '%s'", workThrd->getName());
            return -101;
        }
        typename PipeTObj<int>::Ptr pipe = PipeTObj<int>::create(-10);
        if (!pipe) {
            JLOG_RETURN_ERROR("null exit pipe: %s", name);
            if (dedicated) workThrd->stop();
            return -102;
        }
        std::shared_ptr<Creator> qCreatorFunc =
            std::make_shared<Creator>([workThrd, args...]() { return X::create(workThrd, args...); });
        JPR_FA(qCreatorFunc!=0, "error initializing facade creator: %s", name);
        const int r = workThrd->post([qCreatorFunc, pipe] { createObj_8WorkThrd(qCreatorFunc, pipe); });
        if (r < 0) {
            JLOG_RETURN_ERROR("unable to post facade creation: %s (%d)", name, r);
            return -103;
        }
        const int code = pipe->read(-1);
        if (dedicated) {
            // A thread made for a facade that was not built would idle for ever.
            if (code != 0) {
                workThrd->join();
            } else {
                keepOwnThread(workThrd);
            }
        }
        return code;
    }

    // Has the singleton released on its work thread; with wait, blocks until
    // then (never call it so from the facade's own thread).
    static int shutdown(bool wait) {
        const std::string& name = X::srefNameStr();
        JLOG_DEBUG("shutting down %s)", name);
        std::shared_ptr<JpsThread> thread = sgetWorkThrdPtr();
        int expected = kStarted;
        // A second shutdown while the first removal is pending finds nothing
        // to stop, instead of posting a removal that would meet no object.
        if (!thread || !srefLifeStage().compare_exchange_strong(expected, kRemovalPending)) {
            JLOG_INFO("no facade thread: %s", name);
            return -101;
        }
        typename PipeTObj<int>::Ptr pipe;
        if (wait) {
            pipe = PipeTObj<int>::create(-1);
            if (!pipe) {
                JLOG_RETURN_ERROR("null exit pipe: %s", name);
                srefLifeStage().store(kStarted);
                return -102;
            }
        }
        const int r = thread->post([pipe] { remove_DerivedObj(pipe); });
        if (r < 0) {
            JLOG_RETURN_ERROR("unable to post facade shutdown: %s (%d)", name, r);
            srefLifeStage().store(kStarted);
            return -103;
        }
        if (!wait) return 0;
        JLOG_DEBUG("waiting for facade %s to terminate...", name);
        const int code = pipe->read(-1);
        // Jobs queued behind the removal, and the thread's own end, run
        // before the caller goes on.
        joinOwnThread();
        JLOG_INFO("facade %s is terminated (%d)", name, code);
        return code;
    }

    // Waits for the end of the thread that startup made for this kind, once
    // the facade was told to stop (shutdown without waiting, shut_MeDown*).
    // 0 when it has ended or there is none; -1 when the facade is still
    // started and not told to stop (its thread would not end); -101 on that
    // thread itself.
    static int joinOwnThread() {
        std::shared_ptr<JpsThread> own;
        {
            std::lock_guard<std::mutex> lock(srefOwnThrdLock());
            if (!srefOwnThrd()) return 0;
            if (srefOwnThrd()->isCurrentThread()) return -101;
            if (srefLifeStage().load() == kStarted && sgetWorkThrdPtr() == srefOwnThrd()) return -1;
            own.swap(srefOwnThrd());
        }
        own->join();
        return 0;
    }

    // At exit: the thread of a facade that ended itself and that nobody
    // joined (a self-closing facade, a program that does not call
    // joinOwnThread) is joined once its loop has finished, before the
    // library clean-ups registered earlier run. One still running is left.
    static void joinEndedOwnThread() {
        std::shared_ptr<JpsThread> own;
        {
            std::lock_guard<std::mutex> lock(srefOwnThrdLock());
            if (!srefOwnThrd() || srefOwnThrd()->isCurrentThread()) return;
            if (srefOwnThrd()->getStatus() != JPS_THREAD_FINISHED) return;
            own.swap(srefOwnThrd());
        }
        own->join();
    }

    static void createObj_8WorkThrd(std::shared_ptr<Creator> creator, typename PipeTObj<int>::Ptr pipe) {
        const std::string& name = X::srefNameStr();
        int code = 0;
        std::shared_ptr<X> existing;
        {
            LockedRef_Recursive<std::weak_ptr<X>> weak(sref_DerivedObjWPtr());
            existing = sref_DerivedObjPtr();
        }
        if (existing) {
            JLOG_WARNING("facade '%s' Singleton object already exists (%d)", name,
                         static_cast<long>(existing.use_count() - 1));
            code = -1;
        } else if (!creator || !*creator) {
            JLOG_WARNING("no object creator found: %s", name);
            code = -2;
        } else {
            std::shared_ptr<X> made;
            try {
                made = (*creator)();
            } catch (const std::exception& e) {
                // A throwing create function is a failed one, never a lost startup.
                JLOG_WARNING("exception while creating facade %s: %s", name, e.what());
                made.reset();
            }
            if (!made) {
                JLOG_WARNING("cannot create Singleton object of facade %s", name);
                code = -3;
            } else {
                LockedRef_Recursive<std::weak_ptr<X>> weak(sref_DerivedObjWPtr());
                sref_DerivedObjPtr() = made;
                *weak = made;
                srefLifeStage().store(kStarted);
            }
        }
        if (pipe) pipe->write(code);
    }

    static void remove_DerivedObj(typename PipeTObj<int>::Ptr pipe) {
        const std::string& name = X::srefNameStr();
        std::shared_ptr<X> last;
        {
            LockedRef_Recursive<std::weak_ptr<X>> weak(sref_DerivedObjWPtr());
            std::shared_ptr<X>& rsqInst = sref_DerivedObjPtr();
            if (rsqInst == 0) srefLifeStage().store(kNone);
            JPR_FA(rsqInst!=0, "no facade object found: %s", name);
            const long n = rsqInst.use_count();
            JLOG_DEBUG("deleting facade object %s (%d)", name, n);
            if (n > 2) JLOG_ERROR("leaking SObj ref: %d", n);
            last.swap(rsqInst);
            srefLifeStage().store(kNone);
        }
        // Destroyed here, on its own thread, when ours was the last reference;
        // its destructor lets the thread end once its queue is empty.
        last.reset();
        if (pipe) pipe->write(0);
    }

    // For a job of the facade that decides to end it. The object may be gone
    // when this returns: the job must not touch it afterwards.
    static void shut_MeDown0() { remove_DerivedObj(typename PipeTObj<int>::Ptr()); }

    // The same for a job that holds ref, its own reference to the singleton.
    static void shut_MeDown1(std::shared_ptr<X>& ref) {
        const long count = ref ? ref.use_count() : 0;
        if (count != 2) JLOG_ERROR("unaccounted ref found: %d", count);
        ref.reset();
        remove_DerivedObj(typename PipeTObj<int>::Ptr());
    }

    // ---- accessors --------------------------------------------------------

    static bool isStarted() { return static_cast<bool>(weakLookup()); }

    S get_MyState() {
        LockedRef_Recursive<FSM> fsm(mSFSM, mRMutex);
        return fsm->getState();
    }

    static S getCurrState() {
        // The weak reference's lock is released before the state lock is
        // taken, so the two are never held in opposite orders by two threads.
        std::shared_ptr<X> inst = weakLookup();
        if (!inst) {
            JLOG_INFO("No state found for %s", X::srefNameStr());
            return static_cast<S>(0);
        }
        return inst->get_MyState();
    }

    static std::shared_ptr<JpsThread> sgetWorkThrdPtr() {
        std::shared_ptr<X> inst = weakLookup();
        return inst ? inst->mqWorkThrd : std::shared_ptr<JpsThread>();
    }

    static std::shared_ptr<X>& sref_DerivedObjPtr() {
        static std::shared_ptr<X>* const plsqInst = new std::shared_ptr<X>();
        JPR_FA(plsqInst!=0, "anti-compiler-optimization new() failed.\n");
        return *plsqInst;
    }

    static std::weak_ptr<X>& sref_DerivedObjWPtr() {
        static std::weak_ptr<X>* const plswInst = new std::weak_ptr<X>();
        JPR_FA(plswInst!=0, "anti-compiler-optimization new() failed.\n");
        return *plswInst;
    }

    const std::shared_ptr<JpsThread>& getWorkThrd() const { return mqWorkThrd; }

    // ---- operations -------------------------------------------------------

    // 0 posted; -1 the work thread refused; -101 no facade thread.
    static int post2run(const Job& job) {
        std::shared_ptr<JpsThread> thread = sgetWorkThrdPtr();
        if (!thread) {
            JLOG_INFO("no facade thread: %s", X::srefNameStr());
            return -101;
        }
        return thread->post([job] { run_it(job); });
    }

    static void run_it(Job job) {
        const std::shared_ptr<X>* inst = ownInstance();
        if (!inst) {
            JLOG_NOTICE("null facade object: %s", X::srefNameStr());
            return;
        }
        job(*inst);
    }

    // Runs query on the work thread and waits up to seconds for its value;
    // dflt when there is none. On the work thread itself it runs at once.
    template <class T>
    static T pipe2run(const Query<T>& query, const T& dflt, int seconds) {
        const std::string& name = X::srefNameStr();
        std::shared_ptr<JpsThread> thread = sgetWorkThrdPtr();
        if (!thread) {
            JLOG_INFO("no facade thread: %s", name);
            return dflt;
        }
        if (thread->isCurrentThread()) {
            const std::shared_ptr<X>* inst = ownInstance();
            if (!inst) {
                JLOG_NOTICE("null facade object: %s", name);
                return dflt;
            }
            return query(*inst);
        }
        typename PipeTObj<T>::Ptr pipe = PipeTObj<T>::create(dflt);
        if (!pipe) {
            JLOG_RETURN_ERROR("cannot create return pipe (%s)", name);
            return dflt;
        }
        // A refused post never writes the pipe: do not wait for it.
        if (thread->post([query, pipe, dflt] { run_and_return<T>(query, pipe, dflt); }) < 0) return dflt;
        return pipe->read(seconds);
    }

    template <class T>
    static void run_and_return(Query<T> query, typename PipeTObj<T>::Ptr pipe, T dflt) {
        const std::shared_ptr<X>* inst = ownInstance();
        if (inst) {
            T v = query(*inst);
            if (pipe) pipe->write(v);
        } else {
            JLOG_NOTICE("null facade object: %s", X::srefNameStr());
            if (pipe) pipe->write(dflt);
        }
    }

    int update_MyState(S requested) {
        LockedRef_Recursive<FSM> fsm(mSFSM, mRMutex);
        return fsm->updateState(requested);
    }

    int reg_MyStateUpdateCB(const StateCallback& callback) {
        LockedRef_Recursive<FSM> fsm(mSFSM, mRMutex);
        fsm->addUpdater(callback);
        return 0;
    }

    static int post2regStateUpdateCB(const StateCallback& callback) {
        return post2run([callback](const std::shared_ptr<X>& self) { self->reg_MyStateUpdateCB(callback); });
    }

protected:
    // Makes a thread the kind's own, as one that startup made: shutdown(true)
    // and joinOwnThread() join it. For a facade that must make its thread
    // before startup (its callbacks run there) and gives it to startup;
    // called once startup has succeeded on it.
    static void keepOwnThread(const std::shared_ptr<JpsThread>& thread) {
        // The last one's thread has ended before this one is kept.
        joinOwnThread();
        std::lock_guard<std::mutex> lock(srefOwnThrdLock());
        srefOwnThrd() = thread;
        static const bool atExit = std::atexit(&joinEndedOwnThread) == 0;
        (void)atExit;
    }

    JfsFacade(const std::shared_ptr<JpsThread>& thread, S initialState, const typename FSM::Table& table)
        : mqWorkThrd(thread), mSFSM(initialState, table) {}

    // Lets the work thread end once its queue is empty; neither waits for it
    // nor interrupts it.
    ~JfsFacade() {
        if (mqWorkThrd) mqWorkThrd->resetDummyWork();
    }

    std::shared_ptr<JpsThread> mqWorkThrd;
    std::recursive_mutex mRMutex;
    FSM mSFSM;

private:
    enum LifeStage : int { kNone = 0, kStarted = 1, kRemovalPending = 2 };

    static std::atomic<int>& srefLifeStage() {
        static std::atomic<int>* const stage = new std::atomic<int>(kNone);
        return *stage;
    }

    // The thread that startup made for the running or last facade of this
    // kind, until it is joined; kept in a heap cell that is never freed, like
    // the singleton's references.
    static std::shared_ptr<JpsThread>& srefOwnThrd() {
        static std::shared_ptr<JpsThread>* const own = new std::shared_ptr<JpsThread>();
        return *own;
    }
    static std::mutex& srefOwnThrdLock() {
        static std::mutex* const lock = new std::mutex();
        return *lock;
    }

    static std::shared_ptr<X> weakLookup() {
        LockedRef_Recursive<std::weak_ptr<X>> weak(sref_DerivedObjWPtr());
        return weak->lock();
    }

    // The static reference, when it holds a singleton that lives on the
    // calling thread. A job left on the queue of an ended facade's thread
    // must not reach a newer singleton on another thread.
    static const std::shared_ptr<X>* ownInstance() {
        LockedRef_Recursive<std::weak_ptr<X>> weak(sref_DerivedObjWPtr());
        const std::shared_ptr<X>& inst = sref_DerivedObjPtr();
        if (!inst || !inst->mqWorkThrd || !inst->mqWorkThrd->isCurrentThread()) return nullptr;
        return &inst;
    }
};

// The same start and stop for services without a state machine. X provides
//   static const char* threadName()
//   static void startup_8WorkThrd(std::shared_ptr<JpsThread>& thread)  (sets sStatus to 2)
//   static void shutdown()                                             (sets sStatus to 3)
enum JfsBaseStatus : int {
    JFS_BASE_NOT_STARTED = 1,
    JFS_BASE_RUNNING = 2,
    JFS_BASE_STOPPED = 3,
};

template <class X>
class JfsBase {
public:
    static inline std::atomic<int> sStatus{JFS_BASE_NOT_STARTED};
    static inline bool sIsDedicateThd = false;
    static inline std::shared_ptr<JpsThread> sqWorkerThd;

    // 0 when the start routine was posted, -2 when no thread could be made.
    static int startup(const std::shared_ptr<JpsThread>& thread) {
        const int status = sStatus.load();
        if (status != JFS_BASE_NOT_STARTED && status != JFS_BASE_STOPPED) {
            JPR_NA(0, "%s: incorrect status before startup: %d.\n", X::threadName(), status);
        }
        if (thread) {
            sIsDedicateThd = false;
            sqWorkerThd = thread;
        } else {
            sIsDedicateThd = true;
            sqWorkerThd = JpsThread::create(X::threadName());
            if (!sqWorkerThd) {
                JLOG_WARNING("unable to create work thread '%s'", X::threadName());
                return -2;
            }
        }
        std::shared_ptr<JpsThread> worker = sqWorkerThd;
        worker->post([worker]() mutable { X::startup_8WorkThrd(worker); });
        return 0;
    }

    // 0 when the stop routine was posted (and, with wait on a dedicated
    // thread, the thread has ended); -1 when the service is not running.
    static int shutdown(bool wait) {
        const int status = sStatus.load();
        if (status != JFS_BASE_RUNNING) {
            JLOG_WARNING("incorrect status before shutdown: %d.\n", status);
            return -1;
        }
        sqWorkerThd->post([] { X::shutdown(); });
        if (wait && sIsDedicateThd) {
            JLOG_DEBUG("wait for Thread '%s' to finish work ...", sqWorkerThd->getName());
            sqWorkerThd->join();
            JLOG_DEBUG("thread '%s' has done work & terminated.", sqWorkerThd->getName());
            sqWorkerThd.reset();
            return 0;
        }
        sqWorkerThd->stop();
        return 0;
    }
};

}  // namespace jelvan
