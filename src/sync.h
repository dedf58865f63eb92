// Locking primitives: the named recursive mutex every shared structure of the Parts is
// guarded by (cs_main, cs_wallet, cs_vNodes ...), a non-recursive mutex for new locks,
// their scoped lock in blocking and try forms, the lock-contract assertions, and a
// counting semaphore with a scoped grant (outbound connection slots).
//
// THE LOCK ORDER. A thread that holds a lock takes only locks that come after it on one
// of these lines; a leaf lock takes no lock inside. Taking a lock again that the thread
// already holds (recursive locks only) is no new step.
//   a peer's cs_vRecvMsg (only ever try-locked) -> cs_main
//   cs_main -> cs_wallet -> cs_KeyStore -> cs_db
//   cs_wallet -> the RPC unlock deadline's cs_nWalletUnlockTime -> cs_KeyStore
//   cs_main -> cs_vNodes -> the relay map's cs_mapRelay -> a peer's cs_vSend
//   cs_main -> cs_vNodes -> cs_mapAlerts -> a peer's cs_vSend
//   cs_main -> the memory pool's cs;  cs_main -> cs_nTimeOffset;  cs_main -> script round
//   a peer's cs_vSend -> a peer's cs_inventory
// Leaf locks: the memory pool's cs, a peer's cs_inventory, the ban list (cs_setBanned),
// the request map (cs_mapAlreadyAskedFor), the one-shot and added-node lists
// (cs_vOneShots, cs_vAddedNodes), the address manager's cs, the local-address map
// (cs_mapLocalHost), the proxy table (cs_proxyInfos), the byte counters, cs_db, the RPC
// timers' cs_rpcTimers, the block files' append lock (cs_BlockFileAppend), the signature
// cache's lock, cs_nTimeOffset (apart from the log line it writes), mutexDebugLog,
// csPathCached, the page locker's mutex and the script-check queue's (checkqueue.h).
//
// The test build (DEBUG_LOCKORDER) records, for every blocking LOCK, which locks the
// thread already holds; once two locks have been taken in both orders anywhere in the
// process, the second taking reports a potential deadlock with both lock sites and stops
// the process (or throws, see g_debug_lockorder_abort). It also makes AssertLockHeld and
// AssertLockNotHeld real checks; elsewhere they compile to nothing.
//
// Clang's thread-safety analysis (-Wthread-safety) understands the annotations below;
// GCC ignores them.
#ifndef QUARNEL_SYNC_H
#define QUARNEL_SYNC_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <mutex>
#include <type_traits>

#if defined(__clang__)
#define QUARNEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARNEL_THREAD_ANNOTATION(x)
#endif
#define LOCKABLE QUARNEL_THREAD_ANNOTATION(capability("mutex"))
#define SCOPED_LOCKABLE QUARNEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUARNEL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUARNEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define EXCLUSIVE_LOCK_FUNCTION(...) QUARNEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define EXCLUSIVE_TRYLOCK_FUNCTION(...) QUARNEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) QUARNEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) QUARNEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) QUARNEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_EXCLUSIVE_LOCK(...) QUARNEL_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QUARNEL_THREAD_ANNOTATION(no_thread_safety_analysis)

// The lock-order bookkeeping behind the macros below; no-ops outside DEBUG_LOCKORDER.
// cs is the mutex's address; fTry marks a lock taken by a try (it cannot block, so it
// adds no order, but later locks are ordered after it while it is held).
#ifdef DEBUG_LOCKORDER
void EnterCritical(const char* pszName, const char* pszFile, int nLine, void* cs, bool fTry, bool fRecursive);
void LeaveCritical(void* cs);
void AssertLockHeldInternal(const char* pszName, const char* pszFile, int nLine, void* cs);
void AssertLockNotHeldInternal(const char* pszName, const char* pszFile, int nLine, void* cs);
// Forgets every order recorded for the lock; its destructor calls it, so that a new lock
// at the same address starts clean.
void DeleteLock(void* cs);
// What a detected potential deadlock does: true (the default) stops the process, so the
// test that took the locks fails; false throws std::logic_error instead (for the tests of
// the checker itself).
extern bool g_debug_lockorder_abort;
#else
inline void EnterCritical(const char*, const char*, int, void*, bool, bool) {}
inline void LeaveCritical(void*) {}
inline void AssertLockHeldInternal(const char*, const char*, int, void*) {}
inline void AssertLockNotHeldInternal(const char*, const char*, int, void*) {}
inline void DeleteLock(void*) {}
#endif

// A mutex type with lock/unlock/try_lock spelled out; the type of every named lock.
template <typename PARENT>
class LOCKABLE AnnotatedMixin : public PARENT
{
public:
    // Whether the thread that holds it may take it again.
    static constexpr bool fRecursive = std::is_same<PARENT, boost::recursive_mutex>::value;

    AnnotatedMixin() = default;
    ~AnnotatedMixin() { DeleteLock((void*)this); }
    AnnotatedMixin(const AnnotatedMixin&) = delete;
    AnnotatedMixin& operator=(const AnnotatedMixin&) = delete;

    void lock() EXCLUSIVE_LOCK_FUNCTION() { PARENT::lock(); }
    void unlock() UNLOCK_FUNCTION() { PARENT::unlock(); }
    bool try_lock() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return PARENT::try_lock(); }
};

// Recursive: a thread holding it may take it again. The type the Parts give every named
// lock; keep it for those.
typedef AnnotatedMixin<boost::recursive_mutex> CCriticalSection;

// Not recursive: taking it twice on one thread is a deadlock (which the test build
// reports). The type for new locks.
typedef AnnotatedMixin<std::mutex> Mutex;

// Scoped lock. With fTry clear it blocks until the mutex is taken; with fTry set it tries
// once and converts to whether it got it. It releases at scope end only what it owns.
// The name, file and line of the lock site are kept for diagnostics.
template <typename MutexType>
class SCOPED_LOCKABLE CMutexLock
{
private:
    MutexType& mutex;
    bool fOwnsLock;
    const char* pszName;
    const char* pszFile;
    int nLine;

public:
    CMutexLock(MutexType& mutexIn, const char* pszNameIn, const char* pszFileIn, int nLineIn, bool fTry = false)
        EXCLUSIVE_LOCK_FUNCTION(mutexIn)
        : mutex(mutexIn), fOwnsLock(false), pszName(pszNameIn), pszFile(pszFileIn), nLine(nLineIn)
    {
        if (fTry) {
            fOwnsLock = mutex.try_lock();
            if (fOwnsLock)
                EnterCritical(pszName, pszFile, nLine, (void*)&mutex, true, MutexType::fRecursive);
        } else {
            // Checked before blocking, so a wrong order is reported instead of hanging.
            EnterCritical(pszName, pszFile, nLine, (void*)&mutex, false, MutexType::fRecursive);
            mutex.lock();
            fOwnsLock = true;
        }
    }

    ~CMutexLock() UNLOCK_FUNCTION()
    {
        if (fOwnsLock) {
            LeaveCritical((void*)&mutex);
            mutex.unlock();
        }
    }

    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    operator bool() const { return fOwnsLock; }

    const char* GetName() const { return pszName; }
    const char* GetFile() const { return pszFile; }
    int GetLine() const { return nLine; }
};

typedef CMutexLock<CCriticalSection> CCriticalBlock;

#define QUARNEL_PASTE(x, y) x##y
#define QUARNEL_PASTE2(x, y) QUARNEL_PASTE(x, y)
#define QUARNEL_LOCK_TYPE(cs) CMutexLock<typename std::remove_reference<decltype(cs)>::type>

// LOCK(cs) holds cs to the end of the enclosing scope; LOCK2 takes two in order.
#define LOCK(cs) QUARNEL_LOCK_TYPE(cs) QUARNEL_PASTE2(criticalblock, __COUNTER__)(cs, #cs, __FILE__, __LINE__)
#define LOCK2(cs1, cs2)                                                                                  \
    QUARNEL_LOCK_TYPE(cs1) QUARNEL_PASTE2(criticalblock1_, __COUNTER__)(cs1, #cs1, __FILE__, __LINE__); \
    QUARNEL_LOCK_TYPE(cs2) QUARNEL_PASTE2(criticalblock2_, __COUNTER__)(cs2, #cs2, __FILE__, __LINE__)
// TRY_LOCK(cs, name): name converts to true when cs was taken.
#define TRY_LOCK(cs, name) QUARNEL_LOCK_TYPE(cs) name(cs, #cs, __FILE__, __LINE__, true)

// For a lock that spans functions (a message under construction holds the peer's send
// lock from its start to its end); every ENTER needs exactly one LEAVE on the same thread.
#define ENTER_CRITICAL_SECTION(cs)                                                                \
    do {                                                                                          \
        EnterCritical(#cs, __FILE__, __LINE__, (void*)&(cs), false, std::remove_reference<decltype(cs)>::type::fRecursive); \
        (cs).lock();                                                                              \
    } while (0)
#define LEAVE_CRITICAL_SECTION(cs)   \
    do {                             \
        LeaveCritical((void*)&(cs)); \
        (cs).unlock();               \
    } while (0)

// The contract "the caller holds cs" (or "must not hold cs"), checked in the test build:
// a failure names the lock and the site and stops the process. Every function whose
// contract says its caller holds a lock begins with AssertLockHeld(that lock).
template <typename MutexType>
inline void AssertLockHeldChecked(const char* pszName, const char* pszFile, int nLine, MutexType& cs)
    ASSERT_EXCLUSIVE_LOCK(cs)
{
    AssertLockHeldInternal(pszName, pszFile, nLine, (void*)&cs);
}
#define AssertLockHeld(cs) AssertLockHeldChecked(#cs, __FILE__, __LINE__, cs)
#define AssertLockNotHeld(cs) AssertLockNotHeldInternal(#cs, __FILE__, __LINE__, (void*)&(cs))

// A counting semaphore. Waiting is an interruption point of the thread library, so a
// thread blocked on it stops when its thread group is interrupted.
class CountingSemaphore
{
private:
    boost::condition_variable condition;
    boost::mutex mutex;
    int value;

public:
    explicit CountingSemaphore(int init) : value(init) {}

    // Blocks while no unit is free, then takes one.
    void wait()
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        while (value < 1)
            condition.wait(lock);
        value--;
    }

    // Takes a unit when one is free; never blocks.
    bool try_wait()
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        if (value < 1)
            return false;
        value--;
        return true;
    }

    // Returns a unit and wakes one waiter.
    void post()
    {
        {
            boost::unique_lock<boost::mutex> lock(mutex);
            value++;
        }
        condition.notify_one();
    }
};

// One unit of a semaphore, returned when the grant ends, is released, or is moved away.
// Not copyable: a copy would return the same unit twice.
class CSemaphoreGrant
{
private:
    CountingSemaphore* sem;
    bool fHaveGrant;

public:
    void Acquire()
    {
        if (fHaveGrant || sem == nullptr)
            return;
        sem->wait();
        fHaveGrant = true;
    }

    void Release()
    {
        if (!fHaveGrant)
            return;
        sem->post();
        fHaveGrant = false;
    }

    bool TryAcquire()
    {
        if (!fHaveGrant && sem != nullptr && sem->try_wait())
            fHaveGrant = true;
        return fHaveGrant;
    }

    // The target returns its own unit first, then takes over this grant; this one ends
    // up empty.
    void MoveTo(CSemaphoreGrant& grant)
    {
        grant.Release();
        grant.sem = sem;
        grant.fHaveGrant = fHaveGrant;
        sem = nullptr;
        fHaveGrant = false;
    }

    CSemaphoreGrant() : sem(nullptr), fHaveGrant(false) {}

    explicit CSemaphoreGrant(CountingSemaphore& sema, bool fTry = false) : sem(&sema), fHaveGrant(false)
    {
        if (fTry)
            TryAcquire();
        else
            Acquire();
    }

    CSemaphoreGrant(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant& operator=(const CSemaphoreGrant&) = delete;

    ~CSemaphoreGrant() { Release(); }

    operator bool() const { return fHaveGrant; }
};

#endif // QUARNEL_SYNC_H
