// One directory object, named by its DN, read through ADSI: typed
// attributes, children and existence. Entries come from the LDAP factory
// (ldap_factory.h); each call binds afresh and keeps nothing between calls.
// COM must be initialised on the calling thread.
//
// Every typed getter returns false, leaving its output unchanged
// (GetStringListParameter clears its list first), when the object has no
// such attribute; true after storing the value; and throws Common::Error for
// every other outcome: binding failures 0x15D0067/0x15D0068/0x15D0069
// (wrapped in 0x15D0003 for credential failures), a value of another type
// 0x15D0071, a failing read 0x15D0072, container enumeration
// 0x15D006A-0x15D0070. A failed call leaves the entry usable.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appdetect/ldap_dn.h"

namespace AppBackup {

class LdapEntry {
public:
    virtual ~LdapEntry() = default;

    virtual std::wstring GetDn() const = 0;
    // False for a missing object; a domain that does not resolve throws.
    virtual bool IsExist() const = 0;
    // "objectCategory", or "" when the object has none.
    virtual std::wstring GetObjectCategory() const = 0;
    virtual void GetChildrenDns(std::vector<LdapDnType>& children) const = 0;
    virtual void GetChildren(std::vector<std::wstring>& children) const = 0;

    virtual bool GetBooleanParameter(const std::wstring& name, bool& value) const = 0;
    virtual bool GetDwordParameter(const std::wstring& name, uint32_t& value) const = 0;
    virtual bool GetQwordParameter(const std::wstring& name, uint64_t& value) const = 0;
    virtual bool GetStringParameter(const std::wstring& name, std::wstring& value) const = 0;
    virtual bool GetDnParameter(const std::wstring& name, LdapDnType& value) const = 0;
    // Read in ranged rounds of 1,000 values, so large attributes come whole.
    virtual bool GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const = 0;
    virtual bool GetDnListParameter(const std::wstring& name, std::vector<LdapDnType>& values) const = 0;
    virtual bool GetGuidParameter(const std::wstring& name, GUID& value) const = 0;
    // The descriptor as SDDL text (owner, group, DACL, SACL and label).
    virtual bool GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& value) const = 0;
};

}  // namespace AppBackup
