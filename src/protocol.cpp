#include "protocol.h"

CAddress::CAddress() : CService()
{
    Init();
}

CAddress::CAddress(const CService& ipIn, uint64_t nServicesIn) : CService(ipIn)
{
    Init();
    nServices = nServicesIn;
}

void CAddress::Init()
{
    nServices = NODE_NETWORK;
    nTime = 100000000;
    nLastTried = 0;
}
