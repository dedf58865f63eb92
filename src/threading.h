// Thread naming and the two wrappers that the node's threads run in: they name the
// thread, log its start and end, and report its exceptions.
#ifndef QUARNEL_THREADING_H
#define QUARNEL_THREADING_H

#include <cstdint>
#include <functional>

// Names the calling thread for the operating system (the kernel keeps 15 bytes).
void RenameThread(const char* name);

// Runs func as the body of a thread named "quarnel-<name>", logging
// "<name> thread start", then "<name> thread exit" when it returns. An interruption of the
// thread library is logged ("<name> thread interrupt") and passed on; any other exception
// goes to PrintException, which reports it and raises it again.
void TraceThreadBody(const char* name, const std::function<void()>& func);

// Names the thread like TraceThreadBody, then forever sleeps nMilliseconds (an
// interruption point) and calls func. An interruption ends it with "<name> thread stop";
// any other exception goes to PrintException.
void LoopForeverBody(const char* name, const std::function<void()>& func, int64_t nMilliseconds);

template <typename Callable>
void TraceThread(const char* name, Callable func)
{
    TraceThreadBody(name, std::function<void()>(func));
}

template <typename Callable>
void LoopForever(const char* name, Callable func, int64_t nMilliseconds)
{
    LoopForeverBody(name, std::function<void()>(func), nMilliseconds);
}

#endif // QUARNEL_THREADING_H
