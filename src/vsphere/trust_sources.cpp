/*
 * Passes on the system CA certificates as the HTTP layer lists them.
 */
#include "trust_sources.h"

#include "net/sys_cacerts.h"

std::vector<Core::SizedBuffer> VirtualWareRaw::MachineAuthorities()
{
    return Http::EnumSystemCACertificates();
}
