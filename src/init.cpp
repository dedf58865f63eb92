#include "init.h"

#include "util.h"

std::atomic<bool> fRequestShutdown{false};

static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers store into fRequestShutdown");

void StartShutdown()
{
    fRequestShutdown = true;
}

bool ShutdownRequested()
{
    return fRequestShutdown;
}

void HandleSIGTERM(int)
{
    fRequestShutdown = true;
}

void HandleSIGHUP(int)
{
    fReopenDebugLog = true;
}
