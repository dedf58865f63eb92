/*
 * Checks that pages holding secrets stay locked exactly as long as a secret lives on them, and
 * that the allocators wipe memory before giving it back. The page counting is tested on a manager
 * of its own, with a locker that only records calls, so exact numbers can be expected. The
 * allocators and LockObject use the process-wide manager instead, where other secrets may share a
 * page, so those tests compare with an earlier count or a lower bound. Wiping is observed by a
 * base allocator that reads each block just before freeing it. The last test lets a child process
 * exit while a secret is still alive.
 */
#include "allocators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

// Records what the page manager asks the operating system to lock.
struct RecordingLocker {
    // Static, because the manager is given only the locker's type and the tests hold no locker
    // object to ask. The value per page is locks minus unlocks: 1 while locked, 0 after release,
    // and 2 if the system were asked twice.
    static std::map<size_t, int>& Locked()
    {
        static std::map<size_t, int> locked;
        return locked;
    }
    bool Lock(const void* addr, size_t len)
    {
        // The manager must ask for one whole page at a time, of the size it was constructed with.
        EXPECT_EQ(len, 4096u);
        Locked()[(size_t)addr]++;
        return true;
    }
    bool Unlock(const void* addr, size_t len)
    {
        EXPECT_EQ(len, 4096u);
        Locked()[(size_t)addr]--;
        return true;
    }
};

class LockedPageManagerTest : public ::testing::Test
{
protected:
    // The record is static and outlives each test, so counts of an earlier test at the same
    // address have to go.
    LockedPageManagerTest() { RecordingLocker::Locked().clear(); }
    LockedPageManagerBase<RecordingLocker> manager{4096};
    // Invented addresses: the manager only does arithmetic on them.
    static void* At(size_t a) { return reinterpret_cast<void*>(a); }
    // A page that was never locked reads as 0, since the map's operator[] creates a missing entry
    // with that value.
    int OsLocks(size_t page) { return RecordingLocker::Locked()[page]; }
};

// System page locks do not nest: a single unlock releases the page however often it was locked.
// The manager therefore counts the secrets per page and calls the system only for the first and
// the last one.
TEST_F(LockedPageManagerTest, TwoSecretsOnOnePageShareItsLock)
{
    manager.LockRange(At(0x10000), 16);
    manager.LockRange(At(0x10010), 16);
    EXPECT_EQ(manager.GetLockedPageCount(), 1);
    EXPECT_EQ(manager.GetPageLockCount(At(0x10000)), 2);
    EXPECT_EQ(OsLocks(0x10000), 1);

    manager.UnlockRange(At(0x10000), 16);
    EXPECT_EQ(manager.GetPageLockCount(At(0x10000)), 1);
    EXPECT_EQ(OsLocks(0x10000), 1);

    manager.UnlockRange(At(0x10010), 16);
    EXPECT_EQ(manager.GetLockedPageCount(), 0);
    EXPECT_EQ(OsLocks(0x10000), 0);
}

TEST_F(LockedPageManagerTest, SecretStraddlingABoundaryLocksBothPages)
{
    // The range runs from 0x10ff0 to 0x1100f, 16 bytes on each side of the boundary at 0x11000.
    manager.LockRange(At(0x10ff0), 32);
    EXPECT_EQ(manager.GetLockedPageCount(), 2);
    EXPECT_EQ(OsLocks(0x10000), 1);
    EXPECT_EQ(OsLocks(0x11000), 1);
    // A second secret on the upper page only.
    manager.LockRange(At(0x11100), 8);
    EXPECT_EQ(manager.GetPageLockCount(At(0x10000)), 1);
    EXPECT_EQ(manager.GetPageLockCount(At(0x11000)), 2);
    manager.UnlockRange(At(0x10ff0), 32);
    // The upper page stays locked for the second secret, while the lower one has no user left.
    EXPECT_EQ(manager.GetLockedPageCount(), 1);
    EXPECT_EQ(OsLocks(0x10000), 0);
    EXPECT_EQ(OsLocks(0x11000), 1);
    manager.UnlockRange(At(0x11100), 8);
    EXPECT_EQ(manager.GetLockedPageCount(), 0);
}

TEST_F(LockedPageManagerTest, RangeEndingExactlyAtBoundaryStaysOnOnePage)
{
    manager.LockRange(At(0x10000), 4096);
    EXPECT_EQ(manager.GetLockedPageCount(), 1);
    // One byte more than a page: the last byte is at 0x21000, on a second page. With the page
    // locked above that makes three.
    manager.LockRange(At(0x20000), 4097);
    EXPECT_EQ(manager.GetLockedPageCount(), 3);
    manager.UnlockRange(At(0x10000), 4096);
    manager.UnlockRange(At(0x20000), 4097);
    EXPECT_EQ(manager.GetLockedPageCount(), 0);
}

TEST_F(LockedPageManagerTest, ZeroLengthChangesNothing)
{
    // An empty range has no last byte: start + 0 - 1 would be 0xffff, on the page below. Zero
    // length must therefore be treated apart.
    manager.LockRange(At(0x10000), 0);
    EXPECT_EQ(manager.GetLockedPageCount(), 0);
    manager.UnlockRange(At(0x10000), 0);
    EXPECT_EQ(manager.GetLockedPageCount(), 0);
}

TEST_F(LockedPageManagerTest, UnlockingWhatWasNeverLockedIsAProgrammingError)
{
    // The statement runs in a child process, so the failure does not end the test program. The
    // pattern must match the child's error output, here the text of the failed condition.
    EXPECT_DEATH(manager.UnlockRange(At(0x30000), 16), "it != histogram.end()");
}

TEST(SecureAllocatorTest, ZeroLengthAllocationChangesNoCounts)
{
    LockedPageManager& m = LockedPageManager::instance();
    const int before = m.GetLockedPageCount();
    secure_allocator<unsigned char> alloc;
    unsigned char* p = alloc.allocate(0);
    EXPECT_EQ(m.GetLockedPageCount(), before);
    alloc.deallocate(p, 0);
    EXPECT_EQ(m.GetLockedPageCount(), before);
}

TEST(SecureAllocatorTest, LocksWhileAliveAndReleasesAfter)
{
    LockedPageManager& m = LockedPageManager::instance();
    int countWhileAlive;
    const unsigned char* data;
    {
        std::vector<unsigned char, secure_allocator<unsigned char> > secret(32, 0x5a);
        data = secret.data();
        countWhileAlive = m.GetPageLockCount(data);
        EXPECT_GE(countWhileAlive, 1);
    }
    // The vector is gone and its pointer serves only as an address to look up. The count falls by
    // one and not necessarily to zero, as other secrets may lie on the same page.
    EXPECT_EQ(m.GetPageLockCount(data), countWhileAlive - 1);
}

TEST(SecureAllocatorTest, SecureStringOnTheHeapIsLocked)
{
    SecureString pass;
    // A short string can be stored inside the string object itself, where no allocator is
    // involved. Reserving 1024 forces a heap block, and the assignment then fits without another
    // allocation.
    pass.reserve(1024);
    pass.assign("correct horse battery staple");
    EXPECT_GE(LockedPageManager::instance().GetPageLockCount(pass.data()), 1);
    EXPECT_EQ(std::string(pass.c_str()), "correct horse battery staple");
}

// A Base allocator that checks, at the moment a block is handed back, that it reads as
// zeros, and only then frees it.
struct ZeroCheckingAllocatorStats {
    // The counters live outside the allocator template so that its instantiations for different
    // element types share them.
    static int& Checked()
    {
        static int n = 0;
        return n;
    }
    static int& NonZero()
    {
        static int n = 0;
        return n;
    }
};

template <typename T>
struct ZeroCheckingAllocator {
    typedef T value_type;
    ZeroCheckingAllocator() noexcept {}
    // Containers and wrapping allocators rebind an allocator to other element types, which needs
    // this conversion.
    template <typename U>
    ZeroCheckingAllocator(const ZeroCheckingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(std::malloc(n * sizeof(T))); }
    void deallocate(T* p, size_t n)
    {
        // This is the last moment to look: a wrapping allocator has already wiped the block, and
        // reading it after the free would be undefined.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n * sizeof(T); i++)
            if (b[i] != 0) {
                ZeroCheckingAllocatorStats::NonZero()++;
                // Blocks are counted, not bytes, so one non-zero byte is enough.
                break;
            }
        ZeroCheckingAllocatorStats::Checked()++;
        std::free(p);
    }
};

template <typename Alloc>
void FillAndRelease()
{
    ZeroCheckingAllocatorStats::Checked() = 0;
    ZeroCheckingAllocatorStats::NonZero() = 0;
    {
        // The inner scope ends before the counters are read, so the vector's last block is
        // included.
        std::vector<unsigned char, Alloc> v;
        // Setting the lowest bit keeps each stored byte non-zero even after the cast: 256 | 1 is
        // 257, stored as 1. A block that was not wiped is then sure to be noticed.
        for (int i = 0; i < 1000; i++)
            v.push_back((unsigned char)(i | 1)); // several reallocations, none zero
    }
    // At least one outgrown block and the final one must have been checked. Otherwise the zero
    // below would prove nothing.
    EXPECT_GE(ZeroCheckingAllocatorStats::Checked(), 2);
    EXPECT_EQ(ZeroCheckingAllocatorStats::NonZero(), 0);
}

TEST(SecureAllocatorTest, ReleasedMemoryReadsAsZeros)
{
    FillAndRelease<secure_allocator<unsigned char, ZeroCheckingAllocator<unsigned char> > >();
}

TEST(ZeroAfterFreeAllocatorTest, ReleasedMemoryReadsAsZeros)
{
    FillAndRelease<zero_after_free_allocator<unsigned char, ZeroCheckingAllocator<unsigned char> > >();
}

TEST(ZeroAfterFreeAllocatorTest, TheCheckingBaseSeesUnwipedMemory)
{
    // The checking allocator itself must notice memory that was not wiped.
    ZeroCheckingAllocatorStats::NonZero() = 0;
    ZeroCheckingAllocator<unsigned char> raw;
    unsigned char* p = raw.allocate(8);
    memset(p, 1, 8);
    raw.deallocate(p, 8);
    EXPECT_EQ(ZeroCheckingAllocatorStats::NonZero(), 1);
}

TEST(LockObjectTest, FixedSizeObjectIsWipedAndUnlocked)
{
    struct Secret {
        unsigned char key[32];
    };
    Secret* s = new Secret;
    memset(s->key, 0x77, sizeof(s->key));
    LockObject(*s);
    EXPECT_GE(LockedPageManager::instance().GetPageLockCount(s), 1);
    const int before = LockedPageManager::instance().GetPageLockCount(s);
    UnlockObject(*s);
    // The object is wiped and unlocked but not yet deleted, so its bytes may still be read here.
    for (unsigned char c : s->key)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(LockedPageManager::instance().GetPageLockCount(s), before - 1);
    delete s;
}

TEST(SecureAllocatorTest, ManyThreadsAllocateAndRelease)
{
    LockedPageManager& m = LockedPageManager::instance();
    const int before = m.GetLockedPageCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            // The sizes vary from round to round, and small secrets of different threads can share
            // a page, so the threads compete for the same counts.
            for (int i = 0; i < 500; i++) {
                SecureString s;
                s.reserve(64 + i % 64);
                s.assign(40, 'x');
                std::vector<unsigned char, secure_allocator<unsigned char> > v(16 + i % 100, 1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Read only after the threads have been joined. A lost or doubled count would leave a page
    // locked or release one too early.
    EXPECT_EQ(m.GetLockedPageCount(), before);
}

// A secret released during exit, after the manager would have been destroyed if it were
// an ordinary static (it is first used after the handler is registered, so an ordinary
// static would go first), must not crash the process.
typedef std::vector<unsigned char, secure_allocator<unsigned char> > SecretBytes;
SecretBytes* g_exitSecret = nullptr;

void ReleaseSecretDuringExit()
{
    std::atexit([] { delete g_exitSecret; });
    g_exitSecret = new SecretBytes(32, 0x42);
    std::exit(0);
}

TEST(LockedPageManagerExitTest, SecretReleasedAtExitDoesNotCrash)
{
    // The threadsafe style starts the test program afresh for the child. A plain fork would
    // inherit a manager already used by earlier tests, and the order of first use this test
    // depends on would be lost.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A crash during exit would end the child by a signal, which is not an exit with code 0. The
    // empty pattern accepts any error output.
    EXPECT_EXIT(ReleaseSecretDuringExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
