// Conversions between the vSphere API's values and the library's own: texts,
// entity names, datastore paths, the host identity and the enumerations.
//
// The vim25 enumerations are taken and given by the name of their value, the
// text the server sends ("poweredOn", "otherGuest64"): the SOAP binding turns
// its enumeration value into that name with its generated converter and back,
// so these tables do not depend on the binding's numbering. Every name is
// compared exactly (case matters). Nothing here keeps state; all functions
// may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VirtualWareRaw {

// UTF-8 of a wide text (UTF-16 units). When the text has no UTF-8 form (a
// lone surrogate), each unit is narrowed to its low byte instead. Lenient on
// purpose, for names and paths read back from the server; never for a user
// name or a password (WideToUtf8Checked).
std::string WideToNarrowString(const std::wstring& text);

// A narrow text read as UTF-8; when it is not valid UTF-8, each byte becomes
// the character of the same value (Latin-1), so nothing read from a server is
// lost.
std::wstring NarrowToWideString(const std::string& text);

// UTF-8 of a credential, or Common::Error kCredentialNotTextError when the
// text holds a unit that has no UTF-8 form (a lone surrogate) or a NUL:
// narrowing such a text unit by unit would send the server another user name
// or password than the one typed. The error names no part of the text.
std::string WideToUtf8Checked(const std::wstring& text);

// ASCII letters to lower case, every other byte unchanged (UUID texts compare
// in this form, and a UTF-8 sequence must pass intact).
std::string ToLowerText(const std::string& text);

// The display name of an entity (virtual machine, vApp, resource pool): the
// server escapes "%", "/" and "\" in names as %25, %2f and %5c. A name that
// is not UTF-8 is read byte by byte (NarrowToWideString) and traced (level
// 1). Throws the Common::Error of Common::UriDecode for an escape that is
// not two hexadecimal digits or that decodes to bytes that are not UTF-8.
std::wstring DecodeEntityName(const std::string& name);

// "[" + datastore + "]".
std::string MakeDatastorePathPrefix(const std::string& datastore);
// "[" + datastore + "] " + path.
std::string MakeDatastorePath(const std::string& datastore, const std::string& path);

// The host's identity from the MAC addresses of its physical adapters, in the
// order the server lists them: the MD5 digest of each address followed by one
// blank, laid over a GUID (first field and the two 16-bit fields
// little-endian) and written as its upper-case text without braces. No
// adapters give the digest of the empty text.
std::string MakeHostIdFromNics(const std::vector<std::string>& macs);

// vim25 enumeration value name -> library value.
int ToNativePowerState(std::string_view state);           // poweredOn 1, poweredOff 2, suspended 3, else 5
int ToNativeConnectionState(std::string_view state);      // connected 0, disconnected 1, orphaned 2,
                                                           // inaccessible 3, else 4
int ToNativeHostConnectionState(std::string_view state);  // connected 0, notResponding 1, else 2
int ToNativeFirmwareType(std::string_view firmware);      // efi 1, else 0
int ToNativeFaultToleranceType(std::string_view type);    // recordReplay 2, checkpointing 1, else 0
int ToNativeSharesLevel(std::string_view level);          // low 0, high 2, custom 3, else 1
int ToNativeMaintenanceMode(std::string_view mode);       // enteringMaintenance 1, inMaintenance 2, else 0
// The guest-OS type number of a vim25 guest identifier; 0 for identifiers
// without a number of their own (otherGuest among them) and unknown texts.
int ToNativeGuestOs(std::string_view guestId);

// The same mappers under the names the virtual-machine code uses.
inline int ToNativeVmConnectionState(std::string_view state)
{
    return ToNativeConnectionState(state);
}

// Texts the server sends as free strings, not as an enumeration.
int ToNativeDiskMode(std::string_view mode);     // "persistent" 1, "independent_persistent" 2,
                                                 // "independent_nonpersistent" 3, else 0
int ToNativeStorageType(std::string_view type);  // "VMFS" 1; "NFS", "NFS41", "NAS" 2; "local" 3;
                                                 // "vsan" 4; "VVOL" 5; "PMEM" 6; else 0
int ToNativeAccessMode(std::string_view mode);   // "readWrite" 1, "readOnly" 2, else 0
inline int ToNativeStorageAccessMode(std::string_view mode)
{
    return ToNativeAccessMode(mode);
}

// Library value -> vim25 enumeration value name (a static text, never null).
const char* ToSoapFirmwareType(int firmware);        // 1 efi, else bios
const char* ToSoapSharesLevel(int level);            // 0 low, 2 high, 3 custom, else normal
const char* ToSoapAdapterType(bool lsiLogic);        // lsiLogic or ide
const char* ToSoapRestartPriority(int priority);     // 1 low, 2 medium, 3 high, else disabled
const char* ToSoapDrsBehavior(int behavior);         // 2 partiallyAutomated, 3 fullyAutomated, else manual
// Several numbers share one identifier; numbers without one give otherGuest.
const char* ToSoapGuestOsId(int guestOs);
// The vim25 VirtualDiskType of a library disk type: 0 thin, 1 thick,
// 2 eagerZeroedThick. Any other number throws Common::Error
// kDiskTypeNotSupportedError "Disk type '{0}' is not supported." with the
// number in decimal.
const char* ToNative(int diskType);

// Error codes raised here.
inline constexpr uint32_t kDiskTypeNotSupportedError = 0x53012C;
inline constexpr uint32_t kCredentialNotTextError = 0x530200;

}  // namespace VirtualWareRaw
