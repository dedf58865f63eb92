// Node state for the Qt suites: a best block of a chosen age and height, peers in the
// peer list, and a lock held by another thread, each put back as it was by the destructor.
// GUI thread of the test only.
#ifndef QUARNEL_QT_TEST_NODE_STATE_H
#define QUARNEL_QT_TEST_NODE_STATE_H

#include "chain.h"
#include "net.h"
#include "sync.h"
#include "utiltime.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QuarnelQtTest {

// pindexBest and nBestHeight point at a block index entry of the given height whose time
// lies secondsAgo in the past.
class BestBlock
{
public:
    BestBlock(int height, int64_t secondsAgo)
    {
        LOCK(cs_main);
        savedBest = pindexBest;
        savedHeight = nBestHeight;
        set(height, secondsAgo);
    }
    ~BestBlock()
    {
        LOCK(cs_main);
        pindexBest = savedBest;
        nBestHeight = savedHeight;
    }
    void set(int height, int64_t secondsAgo)
    {
        LOCK(cs_main);
        index.nHeight = height;
        index.nTime = static_cast<unsigned int>(GetTime() - secondsAgo);
        pindexBest = &index;
        nBestHeight = height;
    }
    const CBlockIndex& entry() const { return index; }

private:
    CBlockIndex index;
    CBlockIndex* savedBest;
    int savedHeight;
};

// Unconnected peers (no socket) in vNodes, removed again by the destructor.
class Peers
{
public:
    Peers(int inbound, int outbound)
    {
        for (int i = 0; i < inbound + outbound; ++i)
            nodes.emplace_back(new CNode(INVALID_SOCKET, CAddress(), "peer", i < inbound));
        LOCK(cs_vNodes);
        for (const auto& node : nodes)
            vNodes.push_back(node.get());
    }
    ~Peers()
    {
        LOCK(cs_vNodes);
        for (const auto& node : nodes)
            vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), node.get()), vNodes.end());
    }

private:
    std::vector<std::unique_ptr<CNode>> nodes;
};

// Holds cs on another thread from construction until destruction.
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere(CCriticalSection& cs)
        : holder([this, &cs]() {
              LOCK(cs);
              std::unique_lock<std::mutex> lock(m);
              held = true;
              cv.notify_all();
              cv.wait(lock, [this]() { return release; });
          })
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this]() { return held; });
    }
    ~LockHeldElsewhere()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        holder.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::thread holder; // last: starts once the members above exist
};

} // namespace QuarnelQtTest

#endif
