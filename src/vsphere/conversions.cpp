/*
 * Converts between the text a vSphere server uses and the library's own values: wide and UTF-8
 * strings, escaped entity names, datastore paths, a host id hashed from adapter addresses, and
 * enumeration names and numbers. The enumerations rest on constant tables, read by FindValue from
 * name to number and by FindName the other way, and each caller supplies the result for a value
 * not in the table. No state is kept between calls. Lenient string conversions fall back to single
 * bytes, whereas credentials and disk types that do not fit are refused with an error.
 */
#include "vsphere/conversions.h"

#include "name_value_table.h"

#include <windows.h>

#include "foundation/digest.h"
#include "foundation/error.h"
#include "foundation/guid.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "foundation/trace.h"
#include "foundation/uri.h"

#include <cstddef>
#include <string>

namespace {

using VirtualWareRaw::Detail::NameValue;
using VirtualWareRaw::Detail::FindValue;
using VirtualWareRaw::Detail::FindName;

constexpr NameValue kPowerStates[] = {{"poweredOn", 1}, {"poweredOff", 2}, {"suspended", 3}};
constexpr NameValue kConnectionStates[] = {
    {"connected", 0}, {"disconnected", 1}, {"orphaned", 2}, {"inaccessible", 3}};
constexpr NameValue kHostConnectionStates[] = {{"connected", 0}, {"notResponding", 1}};
constexpr NameValue kFirmwareTypes[] = {{"efi", 1}};
constexpr NameValue kFaultToleranceTypes[] = {{"checkpointing", 1}, {"recordReplay", 2}};
// Read in both directions, so each number may appear only once.
constexpr NameValue kSharesLevels[] = {{"low", 0}, {"normal", 1}, {"high", 2}, {"custom", 3}};
constexpr NameValue kMaintenanceModes[] = {{"enteringMaintenance", 1}, {"inMaintenance", 2}};
// "nonpersistent" has no number of its own: it reads as 0 like an unknown mode.
constexpr NameValue kDiskModes[] = {
    {"persistent", 1}, {"independent_persistent", 2}, {"independent_nonpersistent", 3}};
// Three names share the number 2, so this table can only be read from name to number.
constexpr NameValue kStorageTypes[] = {{"VMFS", 1}, {"NFS", 2}, {"NFS41", 2}, {"NAS", 2}, {"local", 3},
                                       {"vsan", 4}, {"VVOL", 5}, {"PMEM", 6}};
constexpr NameValue kAccessModes[] = {{"readWrite", 1}, {"readOnly", 2}};
constexpr NameValue kRestartPriorities[] = {{"low", 1}, {"medium", 2}, {"high", 3}};
constexpr NameValue kDrsBehaviors[] = {{"partiallyAutomated", 2}, {"fullyAutomated", 3}};
// Read only from number to name, by ToNative.
constexpr NameValue kDiskTypes[] = {{"thin", 0}, {"thick", 1}, {"eagerZeroedThick", 2}};

// Common::Md5 gives the digest bytes; a GUID's first three fields read them
// little-endian whatever the machine's byte order.
GUID DigestAsGuid(const uint8_t (&digest)[Common::Md5::kDigestSize])
{
    GUID guid{};
    // Each byte is widened to an unsigned DWORD before the shift; as an int, a high byte shifted
    // by 24 would reach the sign bit. The bytes d4 1d 8c d9 give 0xD98C1DD4.
    guid.Data1 = static_cast<DWORD>(digest[0]) | static_cast<DWORD>(digest[1]) << 8 |
                 static_cast<DWORD>(digest[2]) << 16 | static_cast<DWORD>(digest[3]) << 24;
    guid.Data2 = static_cast<WORD>(digest[4] | digest[5] << 8);
    guid.Data3 = static_cast<WORD>(digest[6] | digest[7] << 8);
    // The last eight bytes are a plain array in a GUID, so they keep their order.
    for (size_t i = 0; i < 8; ++i)
        guid.Data4[i] = digest[8 + i];
    return guid;
}

}  // namespace

// Lenient and possibly lossy: text without a UTF-8 form is cut down to one byte per unit.
// Credentials go through WideToUtf8Checked instead.
std::string VirtualWareRaw::WideToNarrowString(const std::wstring& text)
{
    std::string utf8;
    if (Common::WideToUtf8(utf8, text.c_str(), static_cast<std::ptrdiff_t>(text.size())))
        return utf8;
    // The buffer returned by NarrowCopy lives until the end of this statement, long enough to be
    // copied into the string.
    return std::string(Common::NarrowCopy(text.c_str(), text.size()).get(), text.size());
}

std::wstring VirtualWareRaw::NarrowToWideString(const std::string& text)
{
    std::wstring wide;
    if (Common::Utf8ToWide(wide, text.c_str(), static_cast<std::ptrdiff_t>(text.size())))
        return wide;
    return Common::WidenBytes(text);
}

std::string VirtualWareRaw::WideToUtf8Checked(const std::wstring& text)
{
    std::string utf8;
    // The converter stops at a NUL: a credential cut there would be another one.
    const bool converted = Common::WideToUtf8(utf8, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    // A NUL does not make the conversion fail, it only shortens the result, so it has to be looked
    // for separately.
    if (!converted || text.find(L'\0') != std::wstring::npos)
        throw Common::Error(COMMON_LOCATION, kCredentialNotTextError,
                            Common::GetMessageText(Msg::kVsphereCredentialNotText));
    return utf8;
}

std::string VirtualWareRaw::ToLowerText(const std::string& text)
{
    return Common::LowerAscii(text);
}

std::wstring VirtualWareRaw::DecodeEntityName(const std::string& name)
{
    std::wstring wide;
    if (!Common::Utf8ToWide(wide, name.c_str(), static_cast<std::ptrdiff_t>(name.size()))) {
        // Kept byte by byte rather than failing the read it came in, but a
        // name shown other than the server holds it must leave a trace.
        wide = Common::WidenBytes(name);
        const std::wstring line = L"The name '" + wide + L"' is not UTF-8 text and is kept byte by byte";
        Common::Trace(1, 0, 0, line.c_str());
    }
    // Escapes are undone last, so the trace above shows the name as the server sent it. One level
    // is removed: "%252f" becomes "%2f". A malformed escape makes this throw, even though bad
    // UTF-8 does not.
    return Common::UriDecode(wide);
}

std::string VirtualWareRaw::MakeDatastorePathPrefix(const std::string& datastore)
{
    return "[" + datastore + "]";
}

std::string VirtualWareRaw::MakeDatastorePath(const std::string& datastore, const std::string& path)
{
    // The blank is added even before an empty path, which gives "[ds] ".
    return MakeDatastorePathPrefix(datastore) + " " + path;
}

// The id depends on the order of the addresses and on their exact spelling, so callers must pass
// them the same way each time. An empty list gives a fixed id, the digest of the empty text.
std::string VirtualWareRaw::MakeHostIdFromNics(const std::vector<std::string>& macs)
{
    std::string text;
    for (const std::string& mac : macs) {
        text += mac;
        // The blank follows the last address too. Leaving it out would change the digest and with
        // it the id of every host that has adapters.
        text += ' ';
    }
    Common::Md5 md5;
    uint8_t digest[Common::Md5::kDigestSize] = {};
    md5.Update(text.data(), text.size());
    md5.Final(digest);
    return Common::GuidToString(DigestAsGuid(digest));
}

int VirtualWareRaw::ToNativePowerState(std::string_view state)
{
    // 5 lies outside the table, so an unknown state cannot be taken for one of the three known
    // ones.
    return FindValue(kPowerStates, state, 5);
}

int VirtualWareRaw::ToNativeConnectionState(std::string_view state)
{
    return FindValue(kConnectionStates, state, 4);
}

int VirtualWareRaw::ToNativeHostConnectionState(std::string_view state)
{
    // Here "disconnected" is not in the table and gives 2, while ToNativeConnectionState gives 1
    // for the same word.
    return FindValue(kHostConnectionStates, state, 2);
}

int VirtualWareRaw::ToNativeFirmwareType(std::string_view firmware)
{
    return FindValue(kFirmwareTypes, firmware, 0);
}

int VirtualWareRaw::ToNativeFaultToleranceType(std::string_view type)
{
    return FindValue(kFaultToleranceTypes, type, 0);
}

int VirtualWareRaw::ToNativeSharesLevel(std::string_view level)
{
    // An unknown level reads as 1, "normal", the same fallback ToSoapSharesLevel uses in the other
    // direction.
    return FindValue(kSharesLevels, level, 1);
}

int VirtualWareRaw::ToNativeMaintenanceMode(std::string_view mode)
{
    return FindValue(kMaintenanceModes, mode, 0);
}

int VirtualWareRaw::ToNativeDiskMode(std::string_view mode)
{
    return FindValue(kDiskModes, mode, 0);
}

int VirtualWareRaw::ToNativeStorageType(std::string_view type)
{
    return FindValue(kStorageTypes, type, 0);
}

int VirtualWareRaw::ToNativeAccessMode(std::string_view mode)
{
    return FindValue(kAccessModes, mode, 0);
}

const char* VirtualWareRaw::ToSoapFirmwareType(int firmware)
{
    // Only 1 is "efi"; every other number, 2 and 3 included, becomes "bios".
    return firmware == 1 ? "efi" : "bios";
}

const char* VirtualWareRaw::ToSoapSharesLevel(int level)
{
    return FindName(kSharesLevels, level, "normal");
}

const char* VirtualWareRaw::ToSoapAdapterType(bool lsiLogic)
{
    return lsiLogic ? "lsiLogic" : "ide";
}

const char* VirtualWareRaw::ToSoapRestartPriority(int priority)
{
    // "disabled" has no entry in the table: it is the answer for 0 and for any number beyond 3.
    return FindName(kRestartPriorities, priority, "disabled");
}

const char* VirtualWareRaw::ToSoapDrsBehavior(int behavior)
{
    return FindName(kDrsBehaviors, behavior, "manual");
}

const char* VirtualWareRaw::ToNative(int diskType)
{
    // A null fallback marks an unknown number. Unlike the other converters this one does not
    // choose a substitute but throws an error that names the number.
    const char* name = FindName(kDiskTypes, diskType, nullptr);
    if (name == nullptr) {
        const std::wstring text = Common::Format(Common::GetMessageText(Msg::kVsphereDiskTypeNotSupported),
                                                 {std::to_wstring(diskType)});
        throw Common::Error(COMMON_LOCATION, kDiskTypeNotSupportedError, text);
    }
    return name;
}
