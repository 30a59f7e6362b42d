// Security of files and folders by name.
#pragma once

#include <string>

#include "winsim/security.h"
#include "winsim/types.h"

// Only file objects (SE_FILE_OBJECT) are served, and of the parts only the
// DACL with its protection: other parts and object types fail with
// ERROR_INVALID_PARAMETER, a path that names nothing with
// ERROR_FILE_NOT_FOUND. The DACL is kept as given (the stand-in does not
// merge the parent's inheritable entries). Returns a Win32 code.
DWORD WINAPI SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                                   PSID owner, PSID group, PACL dacl, PACL sacl);

namespace winsim {

// Stand-in only: the DACL stored for the file or folder as SDDL ("D:P(A;...)"),
// empty when none was set.
std::wstring ReadFileDacl(const wchar_t* windowsPath);

}  // namespace winsim
