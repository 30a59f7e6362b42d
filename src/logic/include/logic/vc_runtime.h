// Detection of the universal C run time that the Visual C++ 2015-2017 run
// time needs: the version of the system folder's ucrtbase.dll.
//
// Errors are Common::Error values of module 0x62 (see each function); none
// carries more than its Windows cause.
#pragma once

#include <string>

#include "foundation/version.h"

namespace VexaInstaller {

// The Windows system folder. Throws 0x627572 "Failed to obtain Windows
// system folder path." with the HRESULT as cause.
std::wstring GetSystemDir();

// The file version of the file's fixed version information: major and minor
// from the high and low words of the most significant version word, build
// and revision from the least significant one. Throws 0x627570 "File not
// found '{0}'." when the file does not exist, 0x627571 "Failed to retrieve
// version of '{0}'." otherwise (with the Windows error as cause where the
// system gave one).
Common::Version GetFileVersion(const std::wstring& path);

// ucrtbase.dll of the system folder has version 10.0.10240.0 or later; false
// when the file does not exist. Other failures pass as GetFileVersion's
// and GetSystemDir's errors.
bool IsUniversalCrtInstalled();

}  // namespace VexaInstaller
