#include "sync.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Runs f on another thread and waits for it.
template <typename F>
void OnOtherThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

TEST(SyncTest, LockIsRecursive)
{
    CCriticalSection cs;
    LOCK(cs);
    {
        LOCK(cs);
        TRY_LOCK(cs, again);
        EXPECT_TRUE(again);
    }
    // Still held by this thread after the inner scopes ended.
    bool fOtherGotIt = true;
    OnOtherThread([&] {
        TRY_LOCK(cs, other);
        fOtherGotIt = other;
    });
    EXPECT_FALSE(fOtherGotIt);
}

TEST(SyncTest, TryLockHeldElsewhereFailsAndReleasesNothing)
{
    CCriticalSection cs;
    std::atomic<int> stage{0};
    std::thread holder([&] {
        LOCK(cs);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
    });
    while (stage != 1)
        std::this_thread::yield();
    {
        TRY_LOCK(cs, lockAttempt);
        EXPECT_FALSE(lockAttempt);
    }
    // The failed try-lock ended without unlocking the holder's lock.
    bool fStillHeld = false;
    OnOtherThread([&] {
        TRY_LOCK(cs, probe);
        fStillHeld = !probe;
    });
    EXPECT_TRUE(fStillHeld);
    stage = 2;
    holder.join();
    TRY_LOCK(cs, afterRelease);
    EXPECT_TRUE(afterRelease);
}

TEST(SyncTest, Lock2TakesBothAndEnterLeaveSpanScopes)
{
    CCriticalSection cs1, cs2;
    {
        LOCK2(cs1, cs2);
        bool f1 = true, f2 = true;
        OnOtherThread([&] {
            TRY_LOCK(cs1, a);
            TRY_LOCK(cs2, b);
            f1 = a;
            f2 = b;
        });
        EXPECT_FALSE(f1);
        EXPECT_FALSE(f2);
    }
    ENTER_CRITICAL_SECTION(cs1);
    bool fFree = true;
    OnOtherThread([&] {
        TRY_LOCK(cs1, a);
        fFree = a;
    });
    EXPECT_FALSE(fFree);
    LEAVE_CRITICAL_SECTION(cs1);
    OnOtherThread([&] {
        TRY_LOCK(cs1, a);
        fFree = a;
    });
    EXPECT_TRUE(fFree);
}

TEST(SyncTest, LockSiteIsRecorded)
{
    CCriticalSection cs;
    CCriticalBlock block(cs, "cs", "file.cpp", 42);
    EXPECT_STREQ(block.GetName(), "cs");
    EXPECT_STREQ(block.GetFile(), "file.cpp");
    EXPECT_EQ(block.GetLine(), 42);
    EXPECT_TRUE(block);
}

TEST(SyncTest, NonRecursiveMutexLocksAndTries)
{
    Mutex mutex;
    {
        LOCK(mutex);
        bool fOtherGotIt = true;
        OnOtherThread([&] {
            TRY_LOCK(mutex, other);
            fOtherGotIt = other;
        });
        EXPECT_FALSE(fOtherGotIt);
        AssertLockHeld(mutex);
    }
    TRY_LOCK(mutex, again);
    EXPECT_TRUE(again);
}

#ifdef DEBUG_LOCKORDER

// Switches the checker from stopping the process to throwing, for one test.
class LockOrderTest : public ::testing::Test
{
protected:
    void SetUp() override { g_debug_lockorder_abort = false; }
    void TearDown() override { g_debug_lockorder_abort = true; }
};

TEST_F(LockOrderTest, TwoLocksTakenInBothOrdersAreReported)
{
    CCriticalSection csFirst, csSecond;
    {
        LOCK(csFirst);
        LOCK(csSecond);
    }
    // The same order again, and either lock alone, are fine.
    {
        LOCK2(csFirst, csSecond);
    }
    {
        LOCK(csSecond);
    }
    {
        LOCK(csSecond);
        try {
            LOCK(csFirst);
            ADD_FAILURE() << "the reversed order was not reported";
        } catch (const std::logic_error& e) {
            const std::string strWhat = e.what();
            EXPECT_NE(strWhat.find("POTENTIAL DEADLOCK DETECTED"), std::string::npos);
            // Both sites: where the order was first seen and where it was reversed.
            EXPECT_NE(strWhat.find("Previous lock order was:\n csFirst "), std::string::npos) << strWhat;
            EXPECT_NE(strWhat.find("Current lock order is:\n csSecond "), std::string::npos) << strWhat;
            EXPECT_NE(strWhat.find("sync_tests.cpp:"), std::string::npos) << strWhat;
        }
        // The refused lock was not taken: another thread can take it.
        bool fFree = false;
        OnOtherThread([&] {
            TRY_LOCK(csFirst, probe);
            fFree = probe;
        });
        EXPECT_TRUE(fFree);
        AssertLockNotHeld(csFirst);
    }
}

TEST_F(LockOrderTest, AThreeLockCycleIsReportedAtItsLastStep)
{
    CCriticalSection csA, csB, csC;
    OnOtherThread([&] {
        LOCK2(csA, csB);
    });
    OnOtherThread([&] {
        LOCK2(csB, csC);
    });
    // C then A closes no cycle of two...
    {
        LOCK2(csA, csC);
    }
    // ...but C held while A is taken reverses the recorded A -> C.
    LOCK(csC);
    EXPECT_THROW(LOCK(csA), std::logic_error);
}

TEST_F(LockOrderTest, TryLocksAddNoOrderAndRecursionIsNoStep)
{
    CCriticalSection csA, csB;
    {
        LOCK(csA);
        TRY_LOCK(csB, lockB); // cannot block, so no order
        EXPECT_TRUE(lockB);
        LOCK(csA); // taken again: no new step
    }
    {
        LOCK(csB);
        EXPECT_NO_THROW(LOCK(csA));
    }

    // Taken again without a try while the first holding was a try: still no step, so
    // the other order stays allowed.
    CCriticalSection csC, csD;
    {
        TRY_LOCK(csC, lockC);
        TRY_LOCK(csD, lockD);
        ASSERT_TRUE(lockC && lockD);
        LOCK(csD);
    }
    LOCK(csD);
    EXPECT_NO_THROW(LOCK(csC));
}

TEST_F(LockOrderTest, ANonRecursiveMutexTakenTwiceIsReported)
{
    Mutex mutex;
    LOCK(mutex);
    EXPECT_THROW(LOCK(mutex), std::logic_error);
}

TEST_F(LockOrderTest, AFreedLockTakesItsOrdersWithIt)
{
    CCriticalSection csKept;
    {
        std::unique_ptr<CCriticalSection> pcsGone(new CCriticalSection());
        LOCK2(csKept, *pcsGone);
    }
    // A new lock, possibly at the same address, starts with no order.
    std::unique_ptr<CCriticalSection> pcsNew(new CCriticalSection());
    LOCK(*pcsNew);
    EXPECT_NO_THROW(LOCK(csKept));
}

TEST_F(LockOrderTest, LockContractsAreChecked)
{
    CCriticalSection cs;
    EXPECT_THROW(AssertLockHeld(cs), std::logic_error);
    EXPECT_NO_THROW(AssertLockNotHeld(cs));
    {
        LOCK(cs);
        EXPECT_NO_THROW(AssertLockHeld(cs));
        EXPECT_THROW(AssertLockNotHeld(cs), std::logic_error);
    }
    // Held by another thread is not held by this one.
    std::mutex mutexStage;
    std::condition_variable cvStage;
    int nStage = 0;
    std::thread holder([&] {
        LOCK(cs);
        std::unique_lock<std::mutex> lock(mutexStage);
        nStage = 1;
        cvStage.notify_all();
        cvStage.wait(lock, [&] { return nStage == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mutexStage);
        cvStage.wait(lock, [&] { return nStage == 1; });
    }
    EXPECT_THROW(AssertLockHeld(cs), std::logic_error);
    {
        std::lock_guard<std::mutex> lock(mutexStage);
        nStage = 2;
        cvStage.notify_all();
    }
    holder.join();
}

void TakeTwoLocksInBothOrders()
{
    CCriticalSection csA, csB;
    {
        LOCK2(csA, csB);
    }
    LOCK(csB);
    try {
        LOCK(csA);
    } catch (...) {
    }
}

void AssertAFreeLockHeld()
{
    CCriticalSection cs;
    AssertLockHeld(cs);
}

// By default a wrong order stops the process, so the test that took the locks fails
// even where the code that took them catches every exception.
TEST(LockOrderDeathTest, AWrongOrderStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(TakeTwoLocksInBothOrders(), "POTENTIAL DEADLOCK DETECTED");
    EXPECT_DEATH(AssertAFreeLockHeld(), "Assertion failed: lock cs not held in .*sync_tests.cpp");
}

#endif // DEBUG_LOCKORDER

TEST(SemaphoreTest, TryGrantOnEmptySemaphoreHoldsNothing)
{
    CountingSemaphore sem(0);
    CSemaphoreGrant grant(sem, true);
    EXPECT_FALSE(grant);
    sem.post();
    EXPECT_TRUE(grant.TryAcquire());
    EXPECT_TRUE(grant);
    // Holding already: TryAcquire takes nothing more.
    sem.post();
    EXPECT_TRUE(grant.TryAcquire());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
}

TEST(SemaphoreTest, ReleasingTwicePostsOnce)
{
    CountingSemaphore sem(1);
    CSemaphoreGrant grant(sem);
    EXPECT_TRUE(grant);
    EXPECT_FALSE(sem.try_wait());
    grant.Release();
    grant.Release();
    EXPECT_FALSE(grant);
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
}

TEST(SemaphoreTest, MoveToReleasesTargetAndEmptiesSource)
{
    CountingSemaphore a(1), b(1);
    CSemaphoreGrant fromA(a), target(b);
    fromA.MoveTo(target);
    EXPECT_FALSE(fromA);
    EXPECT_TRUE(target);
    // b's unit came back when target gave it up; a's unit is now held by target.
    EXPECT_TRUE(b.try_wait());
    EXPECT_FALSE(a.try_wait());
    target.Release();
    EXPECT_TRUE(a.try_wait());
    // An empty grant ends without touching anything.
    CSemaphoreGrant empty;
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty.TryAcquire());
}

TEST(SemaphoreTest, GrantEndReturnsTheUnit)
{
    CountingSemaphore sem(1);
    {
        CSemaphoreGrant grant(sem);
        EXPECT_FALSE(sem.try_wait());
    }
    EXPECT_TRUE(sem.try_wait());
}

TEST(SemaphoreTest, WaitIsAnInterruptionPoint)
{
    CountingSemaphore sem(0);
    std::atomic<bool> fInterrupted{false};
    boost::thread t([&] {
        try {
            CSemaphoreGrant grant(sem);
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    t.interrupt();
    t.join();
    EXPECT_TRUE(fInterrupted);
}

// Several threads hammer one lock and one semaphore: the counter guarded by the lock
// must come out exact, and never more holders than units may be inside at once.
TEST(SyncConcurrencyTest, LocksAndSemaphoreHoldUnderContention)
{
    CCriticalSection cs;
    long nCounter = 0; // guarded by cs
    CountingSemaphore sem(3);
    std::atomic<int> nInside{0}, nMaxInside{0};
    const int nThreads = 6, nRounds = 2000;

    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < nRounds; i++) {
                {
                    LOCK(cs);
                    LOCK(cs);
                    nCounter++;
                }
                if ((i + t) % 4 == 0) {
                    TRY_LOCK(cs, maybe);
                    if (maybe) {
                        nCounter += 2;
                        nCounter -= 2;
                    }
                }
                CSemaphoreGrant grant(sem, (i % 2) == 0);
                if (!grant)
                    grant.Acquire();
                const int now = ++nInside;
                int seen = nMaxInside.load();
                while (now > seen && !nMaxInside.compare_exchange_weak(seen, now)) {
                }
                --nInside;
            }
        });
    for (std::thread& t : threads)
        t.join();

    LOCK(cs);
    EXPECT_EQ(nCounter, (long)nThreads * nRounds);
    EXPECT_LE(nMaxInside.load(), 3);
    EXPECT_GE(nMaxInside.load(), 1);
    // All units are back.
    EXPECT_TRUE(sem.try_wait());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
}
