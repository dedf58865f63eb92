#ifndef QUARNEL_INIT_H
#define QUARNEL_INIT_H

// Node start-up and shutdown, shared by both programs: AppInit2 turns the parsed options
// into a running node, Shutdown stops it in order, HelpMessage lists the options. Also
// the signal handlers. The shutdown request itself (StartShutdown, ShutdownRequested,
// fRequestShutdown) is the foundation's (util.h), since every layer may ask for a
// shutdown.
//
// A program's entry owns the thread group the node's threads run in. It calls AppInit2
// once on one thread, waits for ShutdownRequested, interrupts and joins the group, and
// then calls Shutdown on the same thread.

#include <string>

namespace boost {
class thread_group;
}

// Handler for SIGTERM and SIGINT: only sets fRequestShutdown.
void HandleSIGTERM(int);
// Handler for SIGHUP: only sets fReopenDebugLog; the log reopens on its next write.
void HandleSIGHUP(int);

// The ordered start-up from the parsed options and configuration file. Threads it starts
// go into threadGroup. True when the node runs; false when a step failed (reported
// through InitError), a diagnostic option printed its output, or a shutdown was
// requested meanwhile. It may throw on a fatal file or database error. After false, or an
// exception, the caller interrupts and joins threadGroup and calls Shutdown.
bool AppInit2(boost::thread_group& threadGroup);

// Stops the RPC server and the network, flushes and closes the wallet and removes the
// pid file, in that order. Runs once: a call while another thread runs it returns at
// once. The caller has interrupted (and joined) the node's threads first.
void Shutdown();

// The node's option help, starting with "Options:"; it differs between the desktop
// program and quarneld as fHaveGUI says.
std::string HelpMessage();

#endif
