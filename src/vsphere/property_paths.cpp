/*
 * Builds one shared version, 255.255.65535.0, on first use, so that static initialisers in other
 * units can call it too.
 */
#include "vsphere/property_paths.h"

#include "foundation/version.h"

const Common::Version& VirtualWareRaw::GetMaxProductVersion()
{
    static const Common::Version version(255, 255, 65535, 0);
    return version;
}
