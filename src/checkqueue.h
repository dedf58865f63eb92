// A pool of worker threads that runs the independent checks of one piece of work (the
// input scripts of a block) while the thread that queues them goes on with what must run
// in order. The queue owns its threads; a CCheckQueueControl is one round of checks.
//
// The checks of a round are numbered in the order they are queued, and the round's
// answer is the lowest-numbered failing check, whatever the timing: once a check has
// failed, checks with higher numbers are skipped, but every check below it still runs.
// A caller that queues checks in the order it would have run them therefore sees the
// failure it would have seen running them one by one.
//
// Locks: a round holds the queue's round lock for its whole life (one round at a time);
// the queue's inner mutex is a leaf lock, never held while a check runs, so a check may
// take leaf locks of its own (the signature cache, the log).
#ifndef QUARNEL_CHECKQUEUE_H
#define QUARNEL_CHECKQUEUE_H

#include "threading.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

template <typename T>
class CCheckQueueControl;

// T is a check: movable, with bool operator()() answering whether it passed. It must be
// safe to run on any thread beside the other checks of its round, and must not throw.
template <typename T>
class CCheckQueue
{
public:
    // The worker threads are named "quarnel-" + strThreadName.
    explicit CCheckQueue(const std::string& strThreadNameIn) : strThreadName(strThreadNameIn) {}
    ~CCheckQueue() { Stop(); }
    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;

    // Stops the workers that run, then starts nWorkersIn new ones (none below 1). Start
    // and Stop are not called concurrently with each other.
    void Start(int nWorkersIn)
    {
        Stop();
        std::unique_lock<std::mutex> lock(cs);
        fStopping = false;
        nWorkers = std::max(0, nWorkersIn);
        for (int i = 0; i < nWorkers; i++) {
            vThreads.emplace_back([this] { TraceThread(strThreadName.c_str(), [this] { WorkerLoop(); }); });
        }
    }

    // Ends and joins every worker. A round still open is finished by its own thread,
    // which runs whatever the workers left.
    void Stop()
    {
        std::vector<std::thread> vJoin;
        {
            std::unique_lock<std::mutex> lock(cs);
            fStopping = true;
            nWorkers = 0;
            vJoin.swap(vThreads);
        }
        condWorkers.notify_all();
        for (std::thread& thread : vJoin)
            thread.join();
    }

    // How many worker threads run (the caller's own thread not counted).
    int Workers() const
    {
        std::unique_lock<std::mutex> lock(cs);
        return nWorkers;
    }

private:
    friend class CCheckQueueControl<T>;

    static constexpr size_t NO_FAILURE = std::numeric_limits<size_t>::max();
    // Small batches keep the threads evenly loaded at the end of a round; a check of an
    // input costs far more than taking the lock.
    static constexpr size_t MAX_BATCH = 16;

    const std::string strThreadName;

    // Held by a round for its whole life.
    std::mutex csRound;

    // Leaf lock: guards everything below except nFirstFailure.
    mutable std::mutex cs;
    std::condition_variable condWorkers; // a check was queued, or the workers must stop
    std::condition_variable condMaster;  // every check of the round has finished
    // The round's checks by number. A deque: queuing more never moves the checks that
    // threads are running.
    std::deque<T> dequeChecks;
    size_t nNext = 0;     // the first check no thread has taken
    size_t nFinished = 0; // checks run or skipped
    int nWorkers = 0;
    bool fStopping = false;
    std::vector<std::thread> vThreads;
    // The lowest number of a failed check; read without the lock to skip later checks.
    std::atomic<size_t> nFirstFailure{NO_FAILURE};

    // With cs held through lock: takes the next batch, runs it with the lock released,
    // and counts it finished. False when nothing was left to take.
    bool RunBatch(std::unique_lock<std::mutex>& lock)
    {
        if (nNext >= dequeChecks.size())
            return false;
        const size_t nPending = dequeChecks.size() - nNext;
        const size_t nBatch = std::max<size_t>(1, std::min<size_t>(MAX_BATCH, nPending / (2 * (size_t)(nWorkers + 1))));
        const size_t nFirst = nNext;
        T* vpBatch[MAX_BATCH];
        for (size_t i = 0; i < nBatch; i++)
            vpBatch[i] = &dequeChecks[nFirst + i];
        nNext += nBatch;
        lock.unlock();

        for (size_t i = 0; i < nBatch; i++) {
            const size_t n = nFirst + i;
            // A failure below this check decides the round already.
            if (n > nFirstFailure.load(std::memory_order_relaxed))
                continue;
            if (!(*vpBatch[i])()) {
                size_t nLowest = nFirstFailure.load();
                while (n < nLowest && !nFirstFailure.compare_exchange_weak(nLowest, n)) {
                }
            }
        }

        lock.lock();
        nFinished += nBatch;
        if (nFinished == dequeChecks.size())
            condMaster.notify_all();
        return true;
    }

    void WorkerLoop()
    {
        std::unique_lock<std::mutex> lock(cs);
        while (true) {
            if (fStopping)
                return;
            if (!RunBatch(lock))
                condWorkers.wait(lock);
        }
    }
};

// One round of checks on a queue: checks are added in order and run by the workers while
// the caller goes on; Wait runs the rest on the caller's thread as well and gives the
// lowest failing check. The checks stay alive, and the queue is held for this round,
// until the control is destroyed; the destructor waits for checks still running.
template <typename T>
class CCheckQueueControl
{
public:
    explicit CCheckQueueControl(CCheckQueue<T>& queueIn) : queue(queueIn), lockRound(queueIn.csRound)
    {
        std::unique_lock<std::mutex> lock(queue.cs);
        assert(queue.dequeChecks.empty() && queue.nNext == 0 && queue.nFinished == 0);
        queue.nFirstFailure = CCheckQueue<T>::NO_FAILURE;
    }

    ~CCheckQueueControl()
    {
        Wait();
        std::unique_lock<std::mutex> lock(queue.cs);
        queue.dequeChecks.clear();
        queue.nNext = 0;
        queue.nFinished = 0;
        queue.nFirstFailure = CCheckQueue<T>::NO_FAILURE;
    }

    CCheckQueueControl(const CCheckQueueControl&) = delete;
    CCheckQueueControl& operator=(const CCheckQueueControl&) = delete;

    // Queues the checks after those queued before; not after Wait.
    void Add(std::vector<T>&& vChecks)
    {
        if (vChecks.empty())
            return;
        assert(!fWaited);
        {
            std::unique_lock<std::mutex> lock(queue.cs);
            for (T& check : vChecks)
                queue.dequeChecks.push_back(std::move(check));
        }
        vChecks.clear();
        queue.condWorkers.notify_all();
    }

    // Whether some check queued so far has failed: the round's answer is then a failure,
    // though a lower-numbered one may still turn up until Wait.
    bool HasFailed() const { return queue.nFirstFailure.load() != CCheckQueue<T>::NO_FAILURE; }

    // Runs checks on this thread too until every queued check has finished; the lowest
    // failing check, or null when all passed. Later calls give the same answer; the
    // check lives as long as the control.
    const T* Wait()
    {
        if (!fWaited) {
            std::unique_lock<std::mutex> lock(queue.cs);
            while (true) {
                if (queue.RunBatch(lock))
                    continue;
                if (queue.nFinished == queue.dequeChecks.size())
                    break;
                queue.condMaster.wait(lock);
            }
            const size_t nFailed = queue.nFirstFailure.load();
            pFailed = nFailed == CCheckQueue<T>::NO_FAILURE ? nullptr : &queue.dequeChecks[nFailed];
            fWaited = true;
        }
        return pFailed;
    }

private:
    CCheckQueue<T>& queue;
    std::unique_lock<std::mutex> lockRound;
    bool fWaited = false;
    const T* pFailed = nullptr;
};

// Runs fn(i) for every i below nItems on up to nHelpers threads of its own, started at
// once, while the thread that made it goes on; Wait runs what is left on the calling
// thread as well, joins the helpers and throws the first exception fn threw (after which
// the items not yet taken are skipped). A helper that cannot be started leaves its share
// to the others and to Wait. For work of one request (signing inputs, deriving keys)
// that may run beside block connection, so it does not take the script-check queue.
class CParallelFor
{
public:
    CParallelFor(size_t nItemsIn, size_t nHelpers, std::function<void(size_t)> fnIn)
        : nItems(nItemsIn), fn(std::move(fnIn))
    {
        for (size_t n = 0; n < nHelpers; n++) {
            try {
                vThreads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    // Joins without throwing: an exception not collected by Wait is dropped.
    ~CParallelFor()
    {
        nNext = nItems;
        Join();
    }
    CParallelFor(const CParallelFor&) = delete;
    CParallelFor& operator=(const CParallelFor&) = delete;

    void Wait()
    {
        Run();
        Join();
        if (perror) {
            std::exception_ptr perrorOut;
            perrorOut.swap(perror);
            std::rethrow_exception(perrorOut);
        }
    }

private:
    const size_t nItems;
    const std::function<void(size_t)> fn;
    std::atomic<size_t> nNext{0};
    std::mutex csError;
    std::exception_ptr perror;
    std::vector<std::thread> vThreads;

    void Run()
    {
        try {
            for (size_t i = nNext++; i < nItems; i = nNext++)
                fn(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(csError);
            if (!perror)
                perror = std::current_exception();
            nNext = nItems;
        }
    }

    void Join()
    {
        for (std::thread& thread : vThreads)
            thread.join();
        vThreads.clear();
    }
};

#endif // QUARNEL_CHECKQUEUE_H
