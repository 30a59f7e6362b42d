#pragma once

// The units and fields of the installer's specification that several
// operations of the logic read.
namespace VexaInstaller::UnitNames {

inline constexpr wchar_t kInstallationFilesUnit[] = L"installationFiles";
inline constexpr wchar_t kProductUnit[] = L"product";
inline constexpr char kCacheDirectory[] = "settings.cacheDirectory";

}  // namespace VexaInstaller::UnitNames
