/*
 * Runs the listening port's UPnP mapping on a background thread that MapPort starts and stops. The
 * thread looks for a gateway once, may record its external address, then stays in a loop of
 * mapping and sleeping. Interruption is the loop's only way out, and the catch block there removes
 * the mapping and frees what discovery allocated. Builds without UPnP get empty functions with the
 * same signatures, so callers need no conditionals.
 */
#include "upnp.h"

#include "netlocal.h"
#include "threading.h"
#include "util.h"
#include "version.h"

#include <mutex>

#include <boost/thread/thread.hpp>

#ifdef USE_UPNP
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <boost/chrono/duration.hpp>

// The mapping is renewed this often (it is requested without a lease time, but some
// gateways forget it anyway).
static const int64_t UPNP_RENEW_MILLIS = 20 * 60 * 1000;

void ThreadMapPort()
{
    const std::string port = strprintf("%u", GetListenPort());
    const char* multicastif = nullptr;
    const char* minissdpdpath = nullptr;
    int error = 0;
    // A time-to-live of 2, as the library's own default, keeps discovery on the local
    // network.
    struct UPNPDev* devlist = upnpDiscover(2000, multicastif, minissdpdpath, 0, 0, 2, &error);

    struct UPNPUrls urls;
    struct IGDdatas data;
    char lanaddr[64];
    // Stays 0 when discovery returns no devices, which marks urls as never filled.
    int r = 0;
    if (devlist != nullptr) {
#if MINIUPNPC_API_VERSION >= 18
        r = UPNP_GetValidIGD(devlist, &urls, &data, lanaddr, sizeof(lanaddr), nullptr, 0);
#else
        r = UPNP_GetValidIGD(devlist, &urls, &data, lanaddr, sizeof(lanaddr));
#endif
    }

    if (r != 1) {
        LogPrintf("No valid UPnP IGDs found\n");
        freeUPNPDevlist(devlist);
        // With r at 0 urls holds indeterminate pointers, so it must not be freed.
        if (r != 0)
            FreeUPNPUrls(&urls);
        return;
    }

    if (fDiscover) {
        char externalIPAddress[40];
        r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, externalIPAddress);
        if (r != UPNPCOMMAND_SUCCESS) {
            LogPrintf("UPnP: GetExternalIPAddress() returned %d\n", r);
        } else if (externalIPAddress[0]) {
            LogPrintf("UPnP: ExternalIPAddress = %s\n", externalIPAddress);
            AddLocal(CNetAddr(externalIPAddress), ADDR_SCORE_UPNP);
        } else {
            LogPrintf("UPnP: GetExternalIPAddress failed.\n");
        }
    }

    const std::string strDesc = "Quarnel " + FormatFullVersion();
    try {
        while (true) {
            // The same port number is used outside and inside. A failure is only logged, and the
            // next round tries again.
            r = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port.c_str(), port.c_str(), lanaddr,
                                    strDesc.c_str(), "TCP", nullptr, "0");
            if (r != UPNPCOMMAND_SUCCESS)
                LogPrintf("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", port, port, lanaddr, r, strupnperror(r));
            else
                LogPrintf("UPnP Port Mapping successful.\n");
            // The sleep is an interruption point: an interrupt sent during discovery or a mapping
            // request stays pending until here, so a mapping just added is still deleted.
            boost::this_thread::sleep_for(boost::chrono::milliseconds(UPNP_RENEW_MILLIS));
        }
    } catch (const boost::thread_interrupted&) {
        r = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), "TCP", nullptr);
        LogPrintf("UPNP_DeletePortMapping() returned : %d\n", r);
        freeUPNPDevlist(devlist);
        FreeUPNPUrls(&urls);
        throw;
    }
}

// The mapping thread, owned by MapPort; calls of MapPort take turns.
static boost::thread* upnp_thread = nullptr;
static std::mutex cs_MapPort;

void MapPort(bool fUseUPnP)
{
    // Held through the join, so a second caller waits until the old thread has finished its
    // clean-up.
    std::lock_guard<std::mutex> lock(cs_MapPort);
    // Also non-null after the thread ended by itself for lack of a gateway; the join then returns
    // at once.
    if (upnp_thread) {
        upnp_thread->interrupt();
        upnp_thread->join();
        delete upnp_thread;
        upnp_thread = nullptr;
    }
    if (fUseUPnP)
        upnp_thread = new boost::thread([] { TraceThread("upnp", &ThreadMapPort); });
}

#else

void ThreadMapPort()
{
}

void MapPort(bool)
{
    // Built without UPnP support.
}

#endif
