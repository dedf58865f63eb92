#include "sync.h"

#ifdef DEBUG_LOCKORDER

#include "util.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

bool g_debug_lockorder_abort = true;

namespace {

struct CLockLocation {
    const char* pszName;
    const char* pszFile;
    int nLine;
    bool fTry;

    std::string ToString() const { return strprintf("%s %s:%d%s", pszName, pszFile, nLine, fTry ? " (try)" : ""); }
};

typedef std::vector<std::pair<void*, CLockLocation>> LockStack;
typedef std::pair<void*, void*> LockPair;

// Every order seen so far: (a, b) when b was taken while a was held, with the thread's
// locks at that moment; invlockorders holds each pair reversed, so that a lock's pairs
// can be found from either side when it is destroyed.
struct LockData {
    std::map<LockPair, LockStack> lockorders;
    std::set<LockPair> invlockorders;
    std::mutex dd_mutex;
};

// Never destroyed: locks with static storage are destroyed at exit and still report.
LockData& GetLockData()
{
    static LockData& lockdata = *new LockData();
    return lockdata;
}

// The locks the calling thread holds, in the order it took them. At exit the main
// thread's stack is destroyed before objects with static storage, whose destructors may
// still lock (the database environment closes its files): from then on the thread is
// not checked.
thread_local bool g_fLockStackGone = false;
struct ThreadLockStack {
    LockStack stack;
    ~ThreadLockStack() { g_fLockStackGone = true; }
};
thread_local ThreadLockStack g_threadlocks;

std::string DescribeStack(const LockStack& stack)
{
    std::string str;
    for (const auto& item : stack)
        str += " " + item.second.ToString() + "\n";
    return str;
}

[[noreturn]] void LockCheckFailed(const std::string& strMessage)
{
    LogPrintf("%s", strMessage);
    fprintf(stderr, "%s", strMessage.c_str());
    if (g_debug_lockorder_abort)
        abort();
    throw std::logic_error(strMessage);
}

} // namespace

void EnterCritical(const char* pszName, const char* pszFile, int nLine, void* cs, bool fTry, bool fRecursive)
{
    if (g_fLockStackGone)
        return;
    const CLockLocation location{pszName, pszFile, nLine, fTry};
    bool fHeld = false;
    for (const auto& item : g_threadlocks.stack) {
        if (item.first != cs)
            continue;
        fHeld = true;
        if (fRecursive || fTry)
            break;
        LockCheckFailed("DOUBLE LOCK DETECTED\n" + location.ToString() + " is not recursive and already held:\n" +
                        DescribeStack(g_threadlocks.stack));
    }

    LockData& lockdata = GetLockData();
    std::lock_guard<std::mutex> lock(lockdata.dd_mutex);
    g_threadlocks.stack.push_back(std::make_pair(cs, location));
    // A try cannot block, and neither can taking again a lock this thread holds (also
    // when it first came by a try): neither adds an order.
    if (fTry || fHeld)
        return;
    for (const auto& item : g_threadlocks.stack) {
        if (item.first == cs)
            break;
        const LockPair pairThis(item.first, cs);
        if (lockdata.lockorders.count(pairThis))
            continue;
        const LockPair pairReversed(cs, item.first);
        const auto itReversed = lockdata.lockorders.find(pairReversed);
        if (itReversed != lockdata.lockorders.end()) {
            const std::string strMessage = "POTENTIAL DEADLOCK DETECTED\nPrevious lock order was:\n" +
                                           DescribeStack(itReversed->second) + "Current lock order is:\n" +
                                           DescribeStack(g_threadlocks.stack);
            g_threadlocks.stack.pop_back();
            LockCheckFailed(strMessage);
        }
        lockdata.lockorders.emplace(pairThis, g_threadlocks.stack);
        lockdata.invlockorders.insert(pairReversed);
    }
}

void LeaveCritical(void* cs)
{
    if (g_fLockStackGone)
        return;
    for (auto it = g_threadlocks.stack.rbegin(); it != g_threadlocks.stack.rend(); ++it) {
        if (it->first == cs) {
            g_threadlocks.stack.erase(std::next(it).base());
            return;
        }
    }
    LockCheckFailed(strprintf("LOCK RELEASED THAT WAS NOT TAKEN\nthe lock at %p is not held by this thread:\n%s", cs,
                              DescribeStack(g_threadlocks.stack)));
}

void AssertLockHeldInternal(const char* pszName, const char* pszFile, int nLine, void* cs)
{
    if (g_fLockStackGone)
        return;
    for (const auto& item : g_threadlocks.stack)
        if (item.first == cs)
            return;
    LockCheckFailed(strprintf("Assertion failed: lock %s not held in %s:%d; locks held:\n%s", pszName, pszFile, nLine,
                              DescribeStack(g_threadlocks.stack)));
}

void AssertLockNotHeldInternal(const char* pszName, const char* pszFile, int nLine, void* cs)
{
    if (g_fLockStackGone)
        return;
    for (const auto& item : g_threadlocks.stack)
        if (item.first == cs)
            LockCheckFailed(strprintf("Assertion failed: lock %s held in %s:%d; locks held:\n%s", pszName, pszFile,
                                      nLine, DescribeStack(g_threadlocks.stack)));
}

void DeleteLock(void* cs)
{
    LockData& lockdata = GetLockData();
    std::lock_guard<std::mutex> lock(lockdata.dd_mutex);
    const LockPair pairFirst(cs, nullptr);
    for (auto it = lockdata.lockorders.lower_bound(pairFirst); it != lockdata.lockorders.end() && it->first.first == cs;) {
        lockdata.invlockorders.erase(LockPair(it->first.second, it->first.first));
        it = lockdata.lockorders.erase(it);
    }
    for (auto it = lockdata.invlockorders.lower_bound(pairFirst); it != lockdata.invlockorders.end() && it->first == cs;) {
        lockdata.lockorders.erase(LockPair(it->second, it->first));
        it = lockdata.invlockorders.erase(it);
    }
}

#endif // DEBUG_LOCKORDER
