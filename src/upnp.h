// Port mapping on the local Internet gateway through UPnP: the listening port is
// forwarded and renewed every 20 minutes on a thread of its own ("upnp"), and the
// gateway's external address becomes one of ours. Built without UPnP support
// (QUARNEL_USE_UPNP off), MapPort does nothing.
#ifndef QUARNEL_UPNP_H
#define QUARNEL_UPNP_H

// Starts (or restarts) the mapping thread when fUseUPnP is set, else stops it; the old
// thread has ended, with its mapping deleted, when the call returns. Calls from several
// threads (start-up, shutdown, the desktop program's options) are serialized.
void MapPort(bool fUseUPnP);

// The mapping thread's body: discovers the gateway, maps the port, renews it until the
// thread is interrupted and then deletes it. Ends at once when no gateway answers.
void ThreadMapPort();

#endif // QUARNEL_UPNP_H
