// Which Windows runs (version, service pack, product type, suite, processor)
// and whether a given update is installed, for the prerequisite checks.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace InstSupp {

inline constexpr uint32_t kOsVersionUnavailable = 0x624e71;
inline constexpr uint32_t kWmiRequestFailed = 0x624e8e;

// A Windows version to test against; -1 in a field leaves it untested. The
// service-pack fields take part with their low 16 bits.
struct WindowsVersion {
    int32_t major;
    int32_t minor;
    int32_t servicePackMajor;
    int32_t servicePackMinor;
};

inline constexpr WindowsVersion kWindows51{5, 1, -1, -1};
inline constexpr WindowsVersion kWindows52{5, 2, -1, -1};
inline constexpr WindowsVersion kWindows60{6, 0, -1, -1};
inline constexpr WindowsVersion kWindows60Sp2{6, 0, 2, 0};
inline constexpr WindowsVersion kWindows61{6, 1, -1, -1};
inline constexpr WindowsVersion kWindows61Sp1{6, 1, 1, -1};

// Initialises COM as a single-threaded apartment on the calling thread for
// the holder's lifetime. When the thread is already in another apartment the
// initialisation fails, a safe assertion reports it, and the holder does not
// uninitialise.
class COMLibraryHolder {
public:
    COMLibraryHolder();
    ~COMLibraryHolder();
    COMLibraryHolder(const COMLibraryHolder&) = delete;
    COMLibraryHolder& operator=(const COMLibraryHolder&) = delete;

private:
    bool initialized_ = false;
};

// True when WMI lists an installed update whose identifier begins with `kb`
// (case-sensitive, e.g. "KB4474419"). Throws Common::Error 0x624e8e with the
// HRESULT as cause when a WMI call fails.
bool IsKbInstalled(const std::wstring& kb);

namespace WindowsDiscovering {

// The running system's extended version record, read at construction.
// Throws Common::Error 0x624e71 (Windows error as cause) when it cannot be
// read.
class ProductType {
public:
    ProductType();

    bool IsWorkstation() const;
    bool IsDomainController() const;
    bool IsServer() const;
    // Both Small Business suite bits set.
    bool IsSmallBusinessServer() const;

    const OSVERSIONINFOEXW& Info() const { return info_; }

private:
    OSVERSIONINFOEXW info_;
};

// VerifyVersionInfoA over the record's tested fields, each with `condition`
// (VER_EQUAL, VER_GREATER_EQUAL, VER_LESS...).
bool VersionMatches(const WindowsVersion& version, BYTE condition);
bool IsVersionEqual(const WindowsVersion& version);
bool IsVersionAtLeast(const WindowsVersion& version);
bool IsVersionBelow(const WindowsVersion& version);

// The named families below read the product type and so throw like
// ProductType when the version cannot be read.
bool IsWindowsServer2003();
bool IsWindowsVista();
bool IsWindowsXp();
bool IsWindowsXp64();
bool IsWindowsXpOr2003();

}  // namespace WindowsDiscovering
}  // namespace InstSupp

namespace Sha2Support {

inline constexpr uint32_t kSha2SupportMissingVista = 0x2fc0901;
inline constexpr uint32_t kSha2SupportMissingWin7 = 0x2fc0902;
inline constexpr uint32_t kSha2SupportDetectFailed = 0x2fc0903;

// Returns when the SHA-2 code-signing support is present or not needed on
// this Windows; throws Common::Error 0x2fc0901 (6.0 SP2) or 0x2fc0902
// (6.1 SP1) when it is missing, and 0x2fc0903 with the WMI error as cause
// when it cannot be told.
void CheckKbInstalled();

}  // namespace Sha2Support
