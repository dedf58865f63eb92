#include "allocators.h"

#include <sys/mman.h>
#include <unistd.h>

bool MemoryPageLocker::Lock(const void* addr, size_t len)
{
    return mlock(addr, len) == 0;
}

bool MemoryPageLocker::Unlock(const void* addr, size_t len)
{
    return munlock(addr, len) == 0;
}

static size_t GetSystemPageSize()
{
    const long page_size = sysconf(_SC_PAGESIZE);
    return page_size > 0 ? (size_t)page_size : 4096;
}

LockedPageManager::LockedPageManager() : LockedPageManagerBase<MemoryPageLocker>(GetSystemPageSize())
{
}

LockedPageManager& LockedPageManager::instance()
{
    // Never destroyed: secrets owned by static objects may be released after every other
    // static has gone.
    static LockedPageManager* const pInstance = new LockedPageManager();
    return *pInstance;
}
