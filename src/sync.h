// Locking primitives: the named recursive mutex every shared structure is guarded by
// (cs_main, cs_wallet, cs_vNodes ...), its scoped lock in blocking and try forms, and a
// counting semaphore with a scoped grant (outbound connection slots).
#ifndef QUARNEL_SYNC_H
#define QUARNEL_SYNC_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

// A mutex type with lock/unlock/try_lock spelled out; the type of every named lock.
template <typename PARENT>
class AnnotatedMixin : public PARENT
{
public:
    void lock() { PARENT::lock(); }
    void unlock() { PARENT::unlock(); }
    bool try_lock() { return PARENT::try_lock(); }
};

// Recursive: a thread holding it may take it again. Lock order is the Overview's:
// cs_main before cs_wallet and cs_vNodes; leaf locks take nothing inside.
typedef AnnotatedMixin<boost::recursive_mutex> CCriticalSection;

// Scoped lock. With fTry clear it blocks until the mutex is taken; with fTry set it tries
// once and converts to whether it got it. It releases at scope end only what it owns.
// The name, file and line of the lock site are kept for diagnostics only.
template <typename Mutex>
class CMutexLock
{
private:
    Mutex& mutex;
    bool fOwnsLock;
    const char* pszName;
    const char* pszFile;
    int nLine;

public:
    CMutexLock(Mutex& mutexIn, const char* pszNameIn, const char* pszFileIn, int nLineIn, bool fTry = false)
        : mutex(mutexIn), fOwnsLock(false), pszName(pszNameIn), pszFile(pszFileIn), nLine(nLineIn)
    {
        if (fTry)
            fOwnsLock = mutex.try_lock();
        else {
            mutex.lock();
            fOwnsLock = true;
        }
    }

    ~CMutexLock()
    {
        if (fOwnsLock)
            mutex.unlock();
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

// LOCK(cs) holds cs to the end of the enclosing scope; LOCK2 takes two in order.
#define LOCK(cs) CCriticalBlock QUARNEL_PASTE2(criticalblock, __COUNTER__)(cs, #cs, __FILE__, __LINE__)
#define LOCK2(cs1, cs2)                                                                     \
    CCriticalBlock QUARNEL_PASTE2(criticalblock1_, __COUNTER__)(cs1, #cs1, __FILE__, __LINE__), \
        QUARNEL_PASTE2(criticalblock2_, __COUNTER__)(cs2, #cs2, __FILE__, __LINE__)
// TRY_LOCK(cs, name): name converts to true when cs was taken.
#define TRY_LOCK(cs, name) CCriticalBlock name(cs, #cs, __FILE__, __LINE__, true)

// For a lock that spans functions (a message under construction holds the peer's send
// lock from its start to its end); every ENTER needs exactly one LEAVE on the same thread.
#define ENTER_CRITICAL_SECTION(cs) (cs).lock()
#define LEAVE_CRITICAL_SECTION(cs) (cs).unlock()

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
