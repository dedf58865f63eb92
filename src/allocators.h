// Memory discipline for secrets: reference-counted page locking, an allocator that locks
// and wipes (private keys, passphrases, master keys, decrypted secrets), an allocator that
// only wipes (stream buffers), and locking/wiping of fixed-size objects.
#ifndef QUARNEL_ALLOCATORS_H
#define QUARNEL_ALLOCATORS_H

#include <openssl/crypto.h> // OPENSSL_cleanse

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Keeps a page locked while any range touching it is registered: each page has a count,
// the page is locked when its count goes 0 -> 1 and unlocked at 1 -> 0, so two secrets on
// one page keep it locked until both are gone. Locker does the actual locking
// (Lock/Unlock of an address range, true on success); a refused lock is not an error, the
// memory just stays swappable. The mutex is a leaf lock; all methods are thread-safe.
template <class Locker>
class LockedPageManagerBase
{
public:
    explicit LockedPageManagerBase(size_t page_size_in) : page_size(page_size_in)
    {
        assert(!(page_size & (page_size - 1)));
        page_mask = ~(page_size - 1);
    }

    // Registers [p, p + size) and locks the pages that were not locked yet.
    void LockRange(void* p, size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!size)
            return;
        const size_t base_addr = reinterpret_cast<size_t>(p);
        const size_t start_page = base_addr & page_mask;
        const size_t end_page = (base_addr + size - 1) & page_mask;
        for (size_t page = start_page; page <= end_page; page += page_size) {
            Histogram::iterator it = histogram.find(page);
            if (it == histogram.end()) {
                locker.Lock(reinterpret_cast<void*>(page), page_size);
                histogram.insert(std::make_pair(page, 1));
            } else {
                it->second += 1;
            }
        }
    }

    // Unregisters a range registered before; a page whose count drops to 0 is unlocked.
    // A range that was never registered is a programming error (assertion).
    void UnlockRange(void* p, size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!size)
            return;
        const size_t base_addr = reinterpret_cast<size_t>(p);
        const size_t start_page = base_addr & page_mask;
        const size_t end_page = (base_addr + size - 1) & page_mask;
        for (size_t page = start_page; page <= end_page; page += page_size) {
            Histogram::iterator it = histogram.find(page);
            assert(it != histogram.end());
            it->second -= 1;
            if (it->second == 0) {
                locker.Unlock(reinterpret_cast<void*>(page), page_size);
                histogram.erase(it);
            }
        }
    }

    // Number of pages currently locked.
    int GetLockedPageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return (int)histogram.size();
    }

    // How many registered ranges touch the page holding p (0 when it is not locked).
    int GetPageLockCount(const void* p)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Histogram::const_iterator it = histogram.find(reinterpret_cast<size_t>(p) & page_mask);
        return it == histogram.end() ? 0 : it->second;
    }

    size_t GetPageSize() const { return page_size; }

private:
    Locker locker;
    std::mutex mutex;
    size_t page_size, page_mask;
    typedef std::map<size_t, int> Histogram; // page base address -> count
    Histogram histogram;
};

// Locks pages into memory with mlock/munlock.
class MemoryPageLocker
{
public:
    bool Lock(const void* addr, size_t len);
    bool Unlock(const void* addr, size_t len);
};

// The process-wide page manager. It is created on first use and deliberately never
// destroyed, so that a secret released during exit (a static or atexit-owned object)
// still finds it.
class LockedPageManager : public LockedPageManagerBase<MemoryPageLocker>
{
public:
    static LockedPageManager& instance();

private:
    LockedPageManager();
};

// Locks the pages of a fixed-size object holding a secret (call when it is created).
template <typename T>
void LockObject(const T& t)
{
    LockedPageManager::instance().LockRange((void*)(&t), sizeof(T));
}

// Wipes a fixed-size object and releases its page locks (call when it is destroyed).
template <typename T>
void UnlockObject(const T& t)
{
    OPENSSL_cleanse((void*)(&t), sizeof(T));
    LockedPageManager::instance().UnlockRange((void*)(&t), sizeof(T));
}

// Allocator for buffers that may carry secrets: every block is wiped before it goes back
// to Base and, with LOCK_PAGES, its pages are locked while it lives. Stateless; all
// instances are equal.
template <typename T, typename Base, bool LOCK_PAGES>
struct wiping_allocator {
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;

    template <typename U>
    struct rebind {
        typedef wiping_allocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>, LOCK_PAGES> other;
    };

    wiping_allocator() noexcept {}
    template <typename U, typename B2>
    wiping_allocator(const wiping_allocator<U, B2, LOCK_PAGES>&) noexcept {}

    T* allocate(std::size_t n)
    {
        Base base;
        T* p = std::allocator_traits<Base>::allocate(base, n);
        if (LOCK_PAGES && p != nullptr)
            LockedPageManager::instance().LockRange(p, sizeof(T) * n);
        return p;
    }

    void deallocate(T* p, std::size_t n)
    {
        if (p != nullptr) {
            OPENSSL_cleanse(p, sizeof(T) * n);
            if (LOCK_PAGES)
                LockedPageManager::instance().UnlockRange(p, sizeof(T) * n);
        }
        Base base;
        std::allocator_traits<Base>::deallocate(base, p, n);
    }
};

template <typename T, typename B, typename U, typename B2, bool LOCK_PAGES>
bool operator==(const wiping_allocator<T, B, LOCK_PAGES>&, const wiping_allocator<U, B2, LOCK_PAGES>&) { return true; }
template <typename T, typename B, typename U, typename B2, bool LOCK_PAGES>
bool operator!=(const wiping_allocator<T, B, LOCK_PAGES>&, const wiping_allocator<U, B2, LOCK_PAGES>&) { return false; }

// Secrets (keys, keying material, passphrases): locked pages, wiped on release.
template <typename T, typename Base = std::allocator<T> >
using secure_allocator = wiping_allocator<T, Base, true>;

// Stream buffers that may carry secrets now and then: wiped on release, no page locking.
template <typename T, typename Base = std::allocator<T> >
using zero_after_free_allocator = wiping_allocator<T, Base, false>;

// Text for passphrases. Its heap buffer is locked and wiped; a text short enough for the
// string's in-object buffer (15 bytes here) never reaches the allocator, so code that
// fills one with a passphrase reserves room first (e.g. reserve(1024)) to keep the
// characters on the heap.
typedef std::basic_string<char, std::char_traits<char>, secure_allocator<char> > SecureString;

#endif // QUARNEL_ALLOCATORS_H
