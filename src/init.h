#ifndef QUARNEL_INIT_H
#define QUARNEL_INIT_H

// Node start-up and shutdown: the signal handlers. The shutdown request itself
// (StartShutdown, ShutdownRequested) is the foundation's (util.h), since every layer may
// ask for a shutdown.

// Handler for SIGTERM and SIGINT: only sets fRequestShutdown.
void HandleSIGTERM(int);
// Handler for SIGHUP: only sets fReopenDebugLog; the log reopens on its next write.
void HandleSIGHUP(int);

#endif
