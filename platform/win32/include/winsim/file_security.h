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

// The owner, group and DACL of a file or folder, kept beside the file (the
// same store as above). A file whose parts were never set belongs to the
// default owner and primary group of the process's token and has the DACL of
// a system drive: full control for SYSTEM and Administrators, read and
// execute for Users. The descriptor is self-relative; a buffer that is too
// small fails with ERROR_INSUFFICIENT_BUFFER and *lengthNeeded the size.
// SACLs are not kept (ERROR_PRIVILEGE_NOT_HELD without SeSecurityPrivilege,
// ERROR_NOT_SUPPORTED with it). A missing entry gives ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND.
BOOL WINAPI GetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION requestedInformation,
                             PSECURITY_DESCRIPTOR securityDescriptor, DWORD length, LPDWORD lengthNeeded);
// Sets the parts that `securityInformation` names from the descriptor; each
// must be in it (ERROR_INVALID_SECURITY_DESCR otherwise, so a missing DACL
// never becomes an open one). The owner must be the caller's user or one of
// its groups unless SeRestorePrivilege is enabled (ERROR_INVALID_OWNER).
BOOL WINAPI SetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION securityInformation,
                             PSECURITY_DESCRIPTOR securityDescriptor);

namespace winsim {

// Stand-in only: the DACL stored for the file or folder as SDDL ("D:P(A;...)"),
// empty when none was set.
std::wstring ReadFileDacl(const wchar_t* windowsPath);

}  // namespace winsim
