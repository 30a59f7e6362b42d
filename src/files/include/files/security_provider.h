// The supplier of the Windows security attributes that new files and
// directories get (and that SetAccessRights applies).
//
// An operation that is given a provider creates the attributes, checks them,
// uses them and frees them before it returns.
#pragma once

#include <windows.h>

class security_provider {
public:
    // Releases attributes made by Create.
    virtual void Free(SECURITY_ATTRIBUTES* attributes) = 0;
    // New attributes, or null when memory is short.
    virtual SECURITY_ATTRIBUTES* Create() = 0;
    // 0 when the attributes may be used, else the Windows error that stops
    // their use.
    virtual DWORD Check(SECURITY_ATTRIBUTES* attributes) = 0;

protected:
    ~security_provider() = default;
};
