#ifndef QUARNEL_INIT_H
#define QUARNEL_INIT_H

// Node start-up and shutdown: the shutdown request and the signal handlers.

#include <atomic>

// Set once by StartShutdown or a termination signal, never cleared; the programs'
// main loops poll it. Lock-free, so signal handlers may store into it.
extern std::atomic<bool> fRequestShutdown;

// Asks for an orderly shutdown and returns at once; callable from any thread.
void StartShutdown();
bool ShutdownRequested();

// Handler for SIGTERM and SIGINT: only sets fRequestShutdown.
void HandleSIGTERM(int);
// Handler for SIGHUP: only sets fReopenDebugLog; the log reopens on its next write.
void HandleSIGHUP(int);

#endif
