// The entry point to a domain's directory: made for a domain (by default
// the computer's own), it locates a domain controller once and then hands
// out entries bound through it, reads the naming contexts of the RootDSE,
// searches by filter and creates or edits entries through a caller's
// builder. COM must be initialised on the calling thread; one thread at a
// time.
//
// Errors (Common::Error, thrown; see adsi_errors.h): binding failures by
// cause, search failures 0x15D0073 and 0x15D0074, an unknown context kind
// 0x15D0066, ADSI failures 0x15D0076 with details. A failing binding check
// while an entry is made is logged (WARNING) and only makes the factory
// locate a controller afresh for later calls.
#pragma once

#include <activeds.h>

#include <memory>
#include <string>
#include <vector>

#include "appdetect/ldap_entry.h"

namespace AppBackup {

// What the factory hands to a builder. Owns one reference to each interface
// it holds.
struct BuilderCreationContext {
    BuilderCreationContext() = default;
    BuilderCreationContext(const BuilderCreationContext&) = delete;
    BuilderCreationContext& operator=(const BuilderCreationContext&) = delete;
    ~BuilderCreationContext();

    IADs* object = nullptr;               // the new object, or the one edited
    IADsContainer* container = nullptr;   // the parent (creation only)
    int value = 0;                        // passed through from CreateEntryImpl
    std::wstring relativeName;            // creation only
    std::wstring dn;                      // the object's DN text
    std::shared_ptr<const std::wstring> pathPrefix;
    bool editing = false;
};

// The result of a builder, returned by the factory unchanged.
class LdapBuiltObject {
public:
    virtual ~LdapBuiltObject() = default;
};

class LdapObjectBuilder {
public:
    virtual ~LdapObjectBuilder() = default;
    virtual std::unique_ptr<LdapBuiltObject> Build(const std::shared_ptr<BuilderCreationContext>& context) = 0;
};

// Naming contexts of the RootDSE.
enum LdapContextKind : unsigned {
    kLdapDefaultNamingContext = 0,
    kLdapRootDomainNamingContext = 1,
    kLdapConfigurationNamingContext = 2,
    kLdapSchemaNamingContext = 3,
};

class LdapFactory {
public:
    virtual ~LdapFactory() = default;
    // The DN of that naming context ("" when the RootDSE lacks it).
    virtual std::wstring GetContextDn(unsigned kind) = 0;
    virtual std::unique_ptr<LdapEntry> GetEntry(const std::wstring& dn) = 0;
    virtual std::unique_ptr<LdapBuiltObject> CreateEntryImpl(const std::wstring& parentDn,
                                                             const std::wstring& relativeName,
                                                             const std::wstring& className, int value,
                                                             LdapObjectBuilder& builder) = 0;
    virtual std::unique_ptr<LdapBuiltObject> EditEntryImpl(const std::wstring& dn, LdapObjectBuilder& builder) = 0;
    // The DNs of the objects below `baseDn` (the whole subtree) that match
    // `filter`, read page by page; `sizeLimit` 0 lets the server decide.
    virtual void SearchEntries(const std::wstring& baseDn, const std::wstring& filter, int sizeLimit,
                               std::vector<std::wstring>& dns) = 0;
};

// A factory for `domain` ("" : the computer's current domain, whose absence
// throws) that binds as `user` with `password` (empty user: the current
// user).
std::unique_ptr<LdapFactory> CreateLdapFactory(const std::wstring& user, const std::wstring& password,
                                               const std::wstring& domain);
// The same with the current user's identity.
std::unique_ptr<LdapFactory> CreateDefaultLdapFactory(const std::wstring& domain);

}  // namespace AppBackup
