// Windows version queries and the firmware table, from the machine profile.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "winsim/accounts_control.h"
#include "winsim/machine.h"
#include "winsim/version_control.h"

namespace {

constexpr const char* kVersionFile = "version.ini";
constexpr const char* kFirmwareFile = "firmware-rsmb.bin";

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// Throws on failure. The old file stays as it was until the rename succeeds.
void WriteAtomically(const std::string& path, const std::string& bytes)
{
    // Written beside and renamed into place, so a reader never sees half a file.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    {
        // The inner block closes the stream before the rename, and the process id in the name
        // keeps two processes from writing the same temporary file.
        std::ofstream out(temp, std::ios::trunc | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings out errors in buffered bytes, such as a full disk, while the target
        // is still untouched.
        if (!out.flush())
            throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

WORD ParseWord(const std::string& key, const std::string& text)
{
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so 0x10 reads as
        // 16.
        value = std::stoul(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must have been consumed: 7x stops after one of two characters and is refused,
    // and so is lots, where nothing was read. 65536 fails the range test.
    if (used != text.size() || value > 0xFFFF)
        throw std::runtime_error("damaged version profile: " + key + "=" + text);
    return static_cast<WORD>(value);
}

// Fields of a version test, in the order of their condition slots.
constexpr int kFieldCount = 8;

// Gives the bit's position: VER_MINORVERSION (1) is slot 0, VER_MAJORVERSION (2) slot 1,
// VER_PRODUCT_TYPE (0x80) slot 7. Expects a single bit.
int FieldIndex(DWORD typeBit)
{
    int index = 0;
    while (typeBit > 1) {
        typeBit >>= 1;
        ++index;
    }
    return index;
}

BYTE ConditionOf(DWORDLONG mask, DWORD typeBit)
{
    // Each field has three bits in the mask. VER_BUILDNUMBER (4) is slot 2, so its condition is in
    // bits 6 to 8; zero means none was set.
    return static_cast<BYTE>((mask >> (FieldIndex(typeBit) * 3)) & 0x7);
}

template <class T>
bool Holds(BYTE condition, T actual, T wanted)
{
    switch (condition) {
    case VER_EQUAL:
        return actual == wanted;
    case VER_GREATER:
        return actual > wanted;
    case VER_GREATER_EQUAL:
        return actual >= wanted;
    case VER_LESS:
        return actual < wanted;
    case VER_LESS_EQUAL:
        return actual <= wanted;
    // VER_AND and VER_OR end up here too: they have a meaning for the suite mask only, which
    // Verify handles itself.
    default:
        return false;
    }
}

// The fields of a version test independent of the record's character width.
struct Wanted {
    // The VerifyVersionInfo functions fill this by position, so the order of the members must
    // match their initializer lists.
    DWORD major, minor, build, platform;
    WORD spMajor, spMinor, suite;
    BYTE productType;
};

std::atomic<DWORD> g_nextVersionCheckFailure{0};

// Shared by the W and A entry points. Bad arguments are refused before the profile is read; then
// the version hierarchy, build, platform, product type and suite are tested in turn, and the first
// mismatch ends in ERROR_OLD_WIN_VERSION.
BOOL Verify(const Wanted& wanted, DWORD typeMask, DWORDLONG conditionMask)
{
    // The exchange reads and clears in one step, so just one call gets the failure. It comes ahead
    // of the argument checks, so a call with a bad type mask uses it up as well.
    if (const DWORD failure = g_nextVersionCheckFailure.exchange(0); failure != 0)
        return Fail(failure);
    if (typeMask == 0 || (typeMask & ~DWORD{0xFF}) != 0)
        return Fail(ERROR_BAD_ARGUMENTS);
    // Every named field needs a condition, even a minor version or service pack whose condition is
    // not used below because a higher field supplies it.
    for (int i = 0; i < kFieldCount; ++i) {
        const DWORD bit = DWORD{1} << i;
        if ((typeMask & bit) != 0 && ConditionOf(conditionMask, bit) == 0)
            return Fail(ERROR_BAD_ARGUMENTS);
    }
    // Read anew on each check, so a profile written between two calls counts at once. A damaged
    // profile throws from here.
    const winsim::MachineVersion actual = winsim::ReadMachineVersion();
    bool holds = true;

    // Major, minor and the service pack form one number: 10.0 is at least 6.3
    // although 0 < 3. The condition is that of the highest field named.
    const std::array<DWORD, 4> hierarchy = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR,
                                            VER_SERVICEPACKMINOR};
    const std::array<DWORD, 4> have = {actual.majorVersion, actual.minorVersion, actual.servicePackMajor,
                                       actual.servicePackMinor};
    const std::array<DWORD, 4> want = {wanted.major, wanted.minor, wanted.spMajor, wanted.spMinor};
    // Zero stands for not chosen yet, which works because the loop above has refused named fields
    // with condition zero.
    BYTE condition = 0;
    int decided = -1;  // first named field whose values differ
    for (std::size_t i = 0; i < hierarchy.size(); ++i) {
        if ((typeMask & hierarchy[i]) == 0)
            continue;
        if (condition == 0)
            condition = ConditionOf(conditionMask, hierarchy[i]);
        // Only the first difference counts. For 6.1 against a wanted 5.2 the major versions
        // decide, 6 against 5, and the minor versions are never compared.
        if (decided < 0 && have[i] != want[i])
            decided = static_cast<int>(i);
    }
    // If no named field differs, comparing 0 with 0 gives the answer for equal versions: true for
    // the conditions that include equality, false for VER_GREATER and VER_LESS. If no hierarchy
    // field was named, condition is still zero and this step is skipped.
    if (condition != 0)
        holds = decided < 0 ? Holds<DWORD>(condition, 0, 0) : Holds(condition, have[decided], want[decided]);

    if (holds && (typeMask & VER_BUILDNUMBER) != 0)
        holds = Holds(ConditionOf(conditionMask, VER_BUILDNUMBER), actual.buildNumber, wanted.build);
    if (holds && (typeMask & VER_PLATFORMID) != 0)
        holds = Holds(ConditionOf(conditionMask, VER_PLATFORMID), DWORD{VER_PLATFORM_WIN32_NT}, wanted.platform);
    if (holds && (typeMask & VER_PRODUCT_TYPE) != 0)
        holds = Holds(ConditionOf(conditionMask, VER_PRODUCT_TYPE), actual.productType, wanted.productType);
    // VER_AND wants every requested suite bit present, VER_OR at least one. Another condition is a
    // bad argument, but that shows only if the earlier tests held.
    if (holds && (typeMask & VER_SUITENAME) != 0) {
        const BYTE suiteCondition = ConditionOf(conditionMask, VER_SUITENAME);
        if (suiteCondition == VER_AND)
            holds = (actual.suiteMask & wanted.suite) == wanted.suite;
        else if (suiteCondition == VER_OR)
            holds = (actual.suiteMask & wanted.suite) != 0;
        else
            return Fail(ERROR_BAD_ARGUMENTS);
    }
    if (!holds)
        return Fail(ERROR_OLD_WIN_VERSION);
    return TRUE;
}

}  // namespace

// --- profile ---

void winsim::WriteMachineVersion(const MachineVersion& version)
{
    // Read first and changed in four fields, so the rest of the accounts profile survives the
    // write.
    MachineAccounts accounts = ReadMachineAccounts();
    accounts.majorVersion = version.majorVersion;
    accounts.minorVersion = version.minorVersion;
    accounts.buildNumber = version.buildNumber;
    accounts.productType = version.productType;
    WriteMachineAccounts(accounts);
    std::ostringstream text;
    text << "servicePackMajor=" << version.servicePackMajor << "\n"
         << "servicePackMinor=" << version.servicePackMinor << "\n"
         << "suiteMask=" << version.suiteMask << "\n";
    // The version is spread over two files. Only the service pack and suite mask go here, and
    // ReadMachineVersion puts the two parts together again.
    WriteAtomically(MachinePath(kVersionFile), text.str());
}

winsim::MachineVersion winsim::ReadMachineVersion()
{
    const MachineAccounts accounts = ReadMachineAccounts();
    MachineVersion version;
    version.majorVersion = accounts.majorVersion;
    version.minorVersion = accounts.minorVersion;
    version.buildNumber = accounts.buildNumber;
    version.productType = accounts.productType;
    // If the file is missing the loop does not run, and the service pack and suite fields keep the
    // defaults of MachineVersion.
    std::ifstream in(MachinePath(kVersionFile), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Without this a file with CRLF line ends would fail, as ParseWord would see an unread
        // character after the number.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error("damaged version profile: " + line);
        const std::string key = line.substr(0, equals);
        const WORD value = ParseWord(key, line.substr(equals + 1));
        if (key == "servicePackMajor")
            version.servicePackMajor = value;
        else if (key == "servicePackMinor")
            version.servicePackMinor = value;
        else if (key == "suiteMask")
            version.suiteMask = value;
        else
            throw std::runtime_error("damaged version profile: unknown key " + key);
    }
    return version;
}

void winsim::FailNextVersionCheck(DWORD error)
{
    // Zero disarms a pending failure, since Verify takes zero as none. A second call replaces the
    // first.
    g_nextVersionCheckFailure = error;
}

void winsim::WriteFirmwareTable(const std::vector<BYTE>& record)
{
    WriteAtomically(MachinePath(kFirmwareFile), std::string(record.begin(), record.end()));
}

void winsim::RemoveFirmwareTable()
{
    // Passing an error code keeps remove from throwing on a file system error, and a table that is
    // not there is no error at all.
    std::error_code ignored;
    std::filesystem::remove(MachinePath(kFirmwareFile), ignored);
}

std::vector<BYTE> winsim::MakeFirmwareRecord(const std::vector<BYTE>& structures)
{
    // The header has eight bytes: these four, then the length of the structures with the low byte
    // first. Six bytes of structures give 6, 0, 0, 0 and a record of 14 bytes.
    std::vector<BYTE> record = {0, 3, 0, 0};
    const auto length = static_cast<DWORD>(structures.size());
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<BYTE>(length >> (8 * i)));
    record.insert(record.end(), structures.begin(), structures.end());
    return record;
}

// --- version ---

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition)
{
    if (condition == 0)
        return conditionMask;
    condition &= 0x7;
    for (int i = 0; i < kFieldCount; ++i) {
        const DWORD bit = DWORD{1} << i;
        if ((typeMask & bit) == 0)
            continue;
        const int shift = FieldIndex(bit) * 3;
        // Clears the slot before setting it, so a later call for the same field replaces the
        // condition instead of mixing the bits of both. VER_GREATER (2) for the major version goes
        // in as 2 << 3, or 0x10.
        conditionMask = (conditionMask & ~(ULONGLONG{0x7} << shift)) | (ULONGLONG{condition} << shift);
    }
    return conditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInformation, DWORD typeMask, DWORDLONG conditionMask)
{
    if (versionInformation == nullptr)
        return Fail(ERROR_BAD_ARGUMENTS);
    const OSVERSIONINFOEXW& v = *versionInformation;
    return Verify({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId, v.wServicePackMajor,
                   v.wServicePackMinor, v.wSuiteMask, v.wProductType},
                  typeMask, conditionMask);
}

BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA versionInformation, DWORD typeMask, DWORDLONG conditionMask)
{
    if (versionInformation == nullptr)
        return Fail(ERROR_BAD_ARGUMENTS);
    const OSVERSIONINFOEXA& v = *versionInformation;
    return Verify({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId, v.wServicePackMajor,
                   v.wServicePackMinor, v.wSuiteMask, v.wProductType},
                  typeMask, conditionMask);
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW versionInformation)
{
    if (versionInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD size = versionInformation->dwOSVersionInfoSize;
    // The size tells which record the caller has, and so how many bytes may be written; any other
    // value is refused before the buffer is changed.
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const winsim::MachineVersion machine = winsim::ReadMachineVersion();
    std::memset(static_cast<void*>(versionInformation), 0, size);
    // The memset has wiped the caller's size, so it is put back.
    versionInformation->dwOSVersionInfoSize = size;
    versionInformation->dwMajorVersion = machine.majorVersion;
    versionInformation->dwMinorVersion = machine.minorVersion;
    versionInformation->dwBuildNumber = machine.buildNumber;
    versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    if (machine.servicePackMajor != 0) {
        const std::wstring csd = L"Service Pack " + std::to_wstring(machine.servicePackMajor);
        // No terminator is copied; the zeroed buffer supplies it. The longest text, Service Pack
        // 65535, has 18 characters and fits.
        std::copy(csd.begin(), csd.end(), versionInformation->szCSDVersion);
    }
    if (size == sizeof(OSVERSIONINFOEXW)) {
        // The extended record starts with the same fields as the short one, and the size check has
        // shown that the caller's buffer is that long.
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(versionInformation);
        ex->wServicePackMajor = machine.servicePackMajor;
        ex->wServicePackMinor = machine.servicePackMinor;
        ex->wSuiteMask = machine.suiteMask;
        ex->wProductType = machine.productType;
    }
    return TRUE;
}

// --- firmware tables ---

UINT WINAPI GetSystemFirmwareTable(DWORD firmwareTableProviderSignature, DWORD firmwareTableId,
                                   PVOID firmwareTableBuffer, DWORD bufferSize)
{
    if (firmwareTableProviderSignature != RSMB_PROVIDER_SIGNATURE || firmwareTableId != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::ifstream in(winsim::MachinePath(kFirmwareFile), std::ios::binary);
    if (!in) {
        ::SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto size = static_cast<UINT>(bytes.size());
    if (firmwareTableBuffer == nullptr || bufferSize < size) {
        // A null buffer is a plain size query and leaves the last error alone. A short buffer gets
        // the error, but both return the size needed and copy nothing.
        if (firmwareTableBuffer != nullptr)
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(firmwareTableBuffer, bytes.data(), bytes.size());
    return size;
}
