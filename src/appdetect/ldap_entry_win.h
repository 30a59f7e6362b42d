// The LDAP entry over ADSI, made only by the LDAP factory.
#pragma once

#include <activeds.h>

#include <memory>
#include <string>
#include <vector>

#include "appdetect/ldap_entry.h"
#include "foundation/location.h"

namespace AppBackup {

class LdapEntryWin final : public LdapEntry {
public:
    // `pathPrefix` is "LDAP://" server "/", shared with the factory; the
    // entry keeps the one it was made with.
    LdapEntryWin(std::wstring user, std::wstring password, std::wstring dn,
                 std::shared_ptr<const std::wstring> pathPrefix);

    std::wstring GetDn() const override { return dn_; }
    bool IsExist() const override;
    std::wstring GetObjectCategory() const override;
    void GetChildrenDns(std::vector<LdapDnType>& children) const override;
    void GetChildren(std::vector<std::wstring>& children) const override;
    bool GetBooleanParameter(const std::wstring& name, bool& value) const override;
    bool GetDwordParameter(const std::wstring& name, uint32_t& value) const override;
    bool GetQwordParameter(const std::wstring& name, uint64_t& value) const override;
    bool GetStringParameter(const std::wstring& name, std::wstring& value) const override;
    bool GetDnParameter(const std::wstring& name, LdapDnType& value) const override;
    bool GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const override;
    bool GetDnListParameter(const std::wstring& name, std::vector<LdapDnType>& values) const override;
    bool GetGuidParameter(const std::wstring& name, GUID& value) const override;
    bool GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& value) const override;

    // ADsOpenObject of the entry's ADsPath (the prefix and the DN with its
    // slashes escaped) with the credentials when a user name is set.
    HRESULT OpenObject(void** object, REFIID iid) const;
    std::wstring GetAdsPath() const;
    const std::shared_ptr<const std::wstring>& GetPathPrefix() const { return pathPrefix_; }

private:
    bool GetParameter(const Common::ErrorLocation& location, const std::wstring& name, VARIANT& value,
                      const wchar_t* typeName) const;

    std::wstring user_;
    std::wstring password_;
    std::wstring dn_;
    std::shared_ptr<const std::wstring> pathPrefix_;
};

}  // namespace AppBackup
