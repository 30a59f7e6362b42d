/*
 * Finds the machine's BIOS UUID in the SMBIOS firmware table, or through WMI when the table gives
 * an error. Both readers return a Common::Error that wraps the underlying cause, and an error that
 * tests false means success. GetSystemUuid traces the two errors only when both sources fail, and
 * then returns a zero GUID.
 */
#include "vsphere/system_uuid.h"

#include <memory>
#include <string>

#include "foundation/guid.h"
#include "foundation/trace.h"
#include "foundation/version.h"
#include "system/smbios.h"
#include "system/wmi.h"

namespace {

constexpr int kTraceLevel = 4;

// A BSTR freed when it goes.
struct BstrDeleter {
    void operator()(wchar_t* text) const { ::SysFreeString(text); }
};
using Bstr = std::unique_ptr<wchar_t, BstrDeleter>;

// The low byte of each unit: a GUID text is ASCII.
std::string Narrow(BSTR text)
{
    std::string narrow;
    for (const wchar_t unit : Windows::BstrToWstring(text))
        narrow += static_cast<char>(static_cast<unsigned>(unit) & 0xFFu);
    return narrow;
}

void ReadWmiUuid(GUID& uuid)
{
    Bstr wmiNamespace(::SysAllocString(L"root\\cimv2"));
    IWbemServices* services = nullptr;
    const Common::Error connected = Windows::InitializeWMIServiceProvider(
        nullptr, nullptr, nullptr, wmiNamespace.get(), services, RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE);
    if (connected)
        throw connected;
    // Releases the services on every way out, throws included; being declared before the class and
    // iterator, it is destroyed after them.
    std::unique_ptr<IWbemServices, void (*)(IWbemServices*)> held(services,
                                                                 [](IWbemServices* s) { s->Release(); });
    Windows::WMIClass products(services, L"Win32_ComputerSystemProduct");
    std::unique_ptr<Windows::WmiIterator> instances = products.GetInstances();
    IWbemClassObject* object = nullptr;
    // No instance is not an error: uuid keeps the caller's value.
    if (!instances->Next(object))
        return;
    Windows::WmiInstance instance(object);
    object->Release();
    BSTR text = nullptr;
    const Common::Error read = instance.GetProperty(L"UUID", text);
    // Takes ownership before the error is checked, so the text is freed on a throw as well.
    Bstr heldText(text);
    if (read)
        throw read;
    GUID parsed{};
    if (!Common::GuidFromString(parsed, Narrow(text).c_str()))
        return;
    // Brings the text into the table's byte order: 33221100-5544-7766-8899-... becomes
    // 00112233-4455-6677-8899-..., with the last eight bytes unchanged.
    uuid = Common::GuidSwapByteOrder(parsed);
}

}  // namespace

Common::Error VirtualWareRaw::GetBiosUuidFromFirmwareTable(GUID& uuid)
{
    SMBIOS::Table table;
    Common::Error error = SMBIOS::LoadTable(table);
    // Runs only on a loaded table, so error holds the first step that failed.
    if (!error)
        error = SMBIOS::GetBiosGuid(table, uuid);
    if (!error)
        return {};
    Common::Error failure(COMMON_LOCATION, ErrorCode::BiosUuidFromFirmware,
                          L"Internal error: Failed to get the BIOS UUID from the system firmware table.");
    failure.SetCause(error);
    return failure;
}

Common::Error VirtualWareRaw::GetBiosUuidFromWmi(GUID& uuid)
{
    try {
        ReadWmiUuid(uuid);
        return {};
    } catch (const Common::Error& error) {
        Common::Error failure(COMMON_LOCATION, ErrorCode::BiosUuidFromWmi,
                              L"Internal error: Failed to get BIOS UUID from WMI.");
        failure.SetCause(error);
        return failure;
    }
}

GUID VirtualWareRaw::GetSystemUuid()
{
    GUID uuid{};
    const Common::Error firmware = GetBiosUuidFromFirmwareTable(uuid);
    if (!firmware)
        return uuid;
    const Common::Error wmi = GetBiosUuidFromWmi(uuid);
    if (!wmi)
        return uuid;
    Common::TraceError(kTraceLevel, wmi);
    Common::TraceError(kTraceLevel, firmware);
    // A fresh zero value, whatever the failed readers may have left in uuid.
    return GUID{};
}
