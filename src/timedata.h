// The peers' clocks: the median of the clock offsets that peers report when they connect
// becomes, within a fixed bound, the offset of the network-adjusted clock
// (GetAdjustedTime, utiltime.h), with a one-time warning to the user when the local
// clock looks wrong.
#ifndef QUARNEL_TIMEDATA_H
#define QUARNEL_TIMEDATA_H

// The clock this file corrects: GetAdjustedTime and GetTimeOffset.
#include "utiltime.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <type_traits>
#include <vector>

class CNetAddr;

// The median of the last nSize values. Never empty: it starts with one initial value.
template <typename T>
class CMedianFilter
{
private:
    std::vector<T> vValues; // arrival order
    std::vector<T> vSorted; // the same values, ascending
    unsigned int nSize;     // capacity

public:
    CMedianFilter(unsigned int size, T initial_value) : nSize(size)
    {
        vValues.reserve(size);
        vValues.push_back(initial_value);
        vSorted = vValues;
    }

    // Drops the oldest value when full, then adds this one.
    void input(T value)
    {
        if (vValues.size() == nSize)
            vValues.erase(vValues.begin());
        vValues.push_back(value);

        vSorted.resize(vValues.size());
        std::copy(vValues.begin(), vValues.end(), vSorted.begin());
        std::sort(vSorted.begin(), vSorted.end());
    }

    // The middle value, or for an even count the mean of the two middle ones (integer
    // division, truncated toward zero).
    T median() const
    {
        const size_t size = vSorted.size();
        assert(size > 0);
        if (size & 1)
            return vSorted[size / 2];
        return Mean(vSorted[size / 2 - 1], vSorted[size / 2]);
    }

    int size() const { return (int)vValues.size(); }

    std::vector<T> sorted() const { return vSorted; }

private:
    // Peers choose the samples, so the sum of two of them must not overflow.
    static T Mean(T a, T b)
    {
        if constexpr (std::is_integral<T>::value && sizeof(T) <= 8)
            return (T)(((__int128)a + (__int128)b) / 2);
        else
            return (a + b) / 2;
    }
};

// Feeds one peer's clock offset (its announced time minus GetTime()); a peer address
// counts once, whatever its port, and only the first 200 addresses count. Sets the offset
// of GetAdjustedTime when the median moves. Thread-safe.
// The clock warning, when due, reaches the user from a thread of its own, so no message
// box waits on the caller's locks (message handling calls this with cs_main held).
void AddTimeData(const CNetAddr& ip, int64_t nTime);

#endif // QUARNEL_TIMEDATA_H
