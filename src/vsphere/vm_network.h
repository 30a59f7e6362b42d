// The machine object's network adapters (a new one on a standard network or
// a distributed port group; an existing one moved to a new port of its
// distributed switch or taken off it), the reload of its configuration, and
// the guest login. Private to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vm_device_changes.h"
#include "vm_operations.h"

class ns1__NamePasswordAuthentication;

namespace VirtualWareRaw {

class VixGuestOS;

// The codes of these operations (0x530080 is kCreateNetworkAdapterFailed).
inline constexpr uint32_t kRebindNetworkAdapterFailed = 0x5301E8;
inline constexpr uint32_t kUnbindNetworkAdapterFailed = 0x5301E9;
inline constexpr uint32_t kNetworkAdapterIdNotFound = 0x5301EA;
inline constexpr uint32_t kDeviceNotNetworkAdapter = 0x5301EB;
inline constexpr uint32_t kReloadFailed = 0x530086;

namespace MachineNetwork {

// One new adapter, sent with the generated address type when `macAddress`
// is empty. A refused change throws 0x530080 naming the network (the port
// group key for a distributed one) and the address; a failed task its own
// error.
void Create(const MachineDeviceAccess& access, NetworkAdapterType type, const std::string& networkName,
            const std::string& macAddress, bool startConnected);
void CreateDvs(const MachineDeviceAccess& access, NetworkAdapterType type, const std::string& switchUuid,
               const std::string& portgroupKey, const std::string& macAddress);
// The adapter with device id `id`, read fresh from the server, gets a new
// port of its distributed switch and port group (Rebind) or an empty port
// connection and startConnected false (Unbind). An adapter that is not on a
// distributed switch is traced as skipped and nothing is sent. Throws
// 0x5301EA for an unknown id, 0x5301EB for a device that is no network
// adapter, 0x5301E8 / 0x5301E9 when the server refuses the change.
void RebindToDvs(const MachineDeviceAccess& access, const std::string& id);
void UnbindFromDvs(const MachineDeviceAccess& access, const std::string& id);

}  // namespace MachineNetwork

// Makes the server read the machine's configuration again; the caches are
// left as they are. Throws 0x530086 with the server's fault text.
void ReloadMachine(const MachineAccess& machine);

// Guest credentials (interactiveSession false) whose password is wiped when
// the object is destroyed. Throws kCredentialNotTextError for a text that
// has no UTF-8 form; the error names neither.
std::unique_ptr<ns1__NamePasswordAuthentication> MakeGuestCredentials(const std::wstring& user,
                                                                      const std::wstring& password);

// Guest operations of the machine through a clone of its session, once the
// guest accepted the credentials (the errors of CreateVixGuestOS otherwise).
std::unique_ptr<VixGuestOS> LoginToGuest(const MachineAccess& machine, const std::wstring& user,
                                         const std::wstring& password);

}  // namespace VirtualWareRaw
