/*
 * Connects to a domain's directory over LDAP and hands out entries, search results, and objects to
 * be created or edited. The factory holds a path prefix that names a controller found by the
 * Windows locator, and gives it to each entry along with the credentials. Entries and edits are
 * probed with a read first; when the probe throws, a controller is located again for later calls,
 * while entries already made keep their prefix. For creating and editing, the open ADSI pointers
 * travel to the builder in a shared context that releases them.
 */
#include "appdetect/ldap_factory.h"

#include <dsgetdc.h>
#include <dsrole.h>
#include <lm.h>
#include <objbase.h>

#include <utility>

#include "appdetect/adsi_errors.h"
#include "appdetect/api_utils.h"
#include "appdetect/core.h"
#include "appdetect/string_utils.h"
#include "com_ref.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "ldap_entry_win.h"
#include "logging/log.h"

namespace {

// The locator must treat the domain as a DNS name, return a controller that runs the directory
// service, and give that controller's DNS name, which then goes into the LDAP path.
constexpr ULONG kLocatorFlags = DS_DIRECTORY_SERVICE_REQUIRED | DS_IS_DNS_NAME | DS_RETURN_DNS_NAME;
// Asked for explicitly: without it AD ends a search at its page limit
// without an error.
constexpr DWORD kPageSize = 1000;

// Indexed by the context kind, so the order must match the kLdap context constants, with the
// schema last: GetContextDn admits kinds up to kLdapSchemaNamingContext.
const wchar_t* const kContextAttributes[] = {L"defaultNamingContext", L"rootDomainNamingContext",
                                             L"configurationNamingContext", L"schemaNamingContext"};

// Compares only the product type of the running system. A failing call also gives false, which
// leads to the ordinary controller lookup.
bool IsDomainController()
{
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.wProductType = VER_NT_DOMAIN_CONTROLLER;
    const DWORDLONG condition = ::VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    return ::VerifyVersionInfoW(&version, VER_PRODUCT_TYPE, condition) != FALSE;
}

// The controller's name from a locator record, without leading "\" and "/".
std::wstring ControllerName(const DOMAIN_CONTROLLER_INFOW* info)
{
    // The locator puts two backslashes before the name: \\dc1.example.com becomes dc1.example.com.
    // A null name, or one made only of slashes, gives an empty string, which BuildPathPrefix
    // ignores.
    std::wstring name = info->DomainControllerName != nullptr ? info->DomainControllerName : L"";
    const size_t first = name.find_first_not_of(L"\\/");
    return first == std::wstring::npos ? std::wstring() : name.substr(first);
}

std::shared_ptr<const std::wstring> BuildPathPrefix(const std::wstring& domain, bool force)
{
    std::wstring server = domain;
    // On a controller the lookup is skipped and the domain name itself serves as the server.
    if (!IsDomainController()) {
        const ULONG flags = kLocatorFlags | (force ? DS_FORCE_REDISCOVERY : 0);
        PDOMAIN_CONTROLLER_INFOW info = nullptr;
        DWORD status = ::DsGetDcNameW(nullptr, domain.c_str(), nullptr, nullptr, flags, &info);
        // An unknown domain gets a second try with the DNS name of the domain this machine belongs
        // to. Other errors go straight to the fallback.
        if (status == ERROR_NO_SUCH_DOMAIN) {
            PBYTE buffer = nullptr;
            if (::DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, &buffer) == ERROR_SUCCESS &&
                buffer != nullptr) {
                const auto* basic = reinterpret_cast<const DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer);
                // The DNS name is null on a machine outside a domain; status then keeps its error
                // and the given domain stays in use.
                if (basic->DomainNameDns != nullptr && basic->DomainNameDns[0] != L'\0')
                    status = ::DsGetDcNameW(nullptr, basic->DomainNameDns, nullptr, nullptr, flags, &info);
                ::DsRoleFreeMemory(buffer);
            }
        }
        if (status == ERROR_SUCCESS && info != nullptr) {
            const std::wstring name = ControllerName(info);
            if (!name.empty())
                server = name;
        }
        // The locator allocates the record, and ControllerName has copied the name out of it by
        // now.
        if (info != nullptr)
            ::NetApiBufferFree(info);
    }
    return std::make_shared<const std::wstring>(L"LDAP://" + server + L"/");
}

// The prefix is a shared pointer to a const string: finding another controller replaces the
// pointer and does not alter the string that existing entries hold.
class LdapFactoryWin final : public AppBackup::LdapFactory {
public:
    // An empty domain stands for the current one. The controller lookup runs here, so construction
    // may wait on the network.
    LdapFactoryWin(std::wstring user, std::wstring password, const std::wstring& domain)
        : user_(std::move(user)),
          password_(std::move(password)),
          domain_(domain.empty() ? AppBackup::GetCurrentDomainName() : domain),
          pathPrefix_(BuildPathPrefix(domain_, false))
    {
    }

    // Reads a naming context DN from RootDSE, the entry in which a server describes itself. Kinds
    // past the schema context are refused before the table is indexed.
    std::wstring GetContextDn(unsigned kind) override
    {
        if (kind > AppBackup::kLdapSchemaNamingContext)
            throw Common::Error(COMMON_LOCATION, AppBackup::kLdapInvalidContext,
                                Common::GetMessageText(Msg::kLdapInvalidContext));
        std::unique_ptr<AppBackup::LdapEntry> root = GetEntry(L"RootDSE");
        std::wstring dn;
        // The return value is not looked at, so an absent attribute gives an empty DN.
        root->GetStringParameter(kContextAttributes[kind], dn);
        return dn;
    }

    // Returns the entry even when the check fails. The entry was built with the prefix from before
    // the check, so it stays on the old controller, and the failure shows up again at its next
    // read.
    std::unique_ptr<AppBackup::LdapEntry> GetEntry(const std::wstring& dn) override
    {
        auto entry = std::make_unique<AppBackup::LdapEntryWin>(user_, password_, dn, pathPrefix_);
        CheckEntryBinding(*entry);
        return entry;
    }

    // Opens the parent as a container, has it create a child of the given class, and passes both
    // to the builder. ADSI keeps a created object in local memory until its SetInfo is called,
    // which does not happen here.
    std::unique_ptr<AppBackup::LdapBuiltObject> CreateEntryImpl(const std::wstring& parentDn,
                                                                const std::wstring& relativeName,
                                                                const std::wstring& className, int value,
                                                                AppBackup::LdapObjectBuilder& builder) override
    {
        // Owns the raw interface pointers as soon as they are written, so an exception at a later
        // step still releases the ones obtained.
        auto context = std::make_shared<AppBackup::BuilderCreationContext>();
        // The parent's slashes are escaped as every entry's are, so a DN
        // with "/" stays one path component.
        const std::wstring path = *pathPrefix_ + AppBackup::EscapeSlashes(parentDn);
        const bool explicitUser = !user_.empty();
        AppBackup::CheckAdsiResult(COMMON_LOCATION,
                                   AppBackup::AdsOpenObject(path.c_str(), explicitUser ? user_.c_str() : nullptr,
                                                            explicitUser ? password_.c_str() : nullptr,
                                                            ADS_SECURE_AUTHENTICATION, IID_IADsContainer,
                                                            reinterpret_cast<void**>(&context->container)));
        AppBackup::BstrHolder classText(className.data(), className.size());
        AppBackup::BstrHolder nameText(relativeName.data(), relativeName.size());
        AppBackup::ComRef<IDispatch> created;
        AppBackup::CheckAdsiResult(COMMON_LOCATION,
                                   context->container->Create(classText.Get(), nameText.Get(), created.Put()));
        // Create returns an IDispatch; the context needs the IADs interface of the same object.
        AppBackup::CheckAdsiResult(COMMON_LOCATION,
                                   created->QueryInterface(IID_IADs, reinterpret_cast<void**>(&context->object)));
        AppBackup::LdapDnType dn(parentDn);
        const AppBackup::LdapDnType relative(relativeName);
        // The full DN is joined from parsed RDNs instead of raw text, with those of the new object
        // pushed behind the parent's.
        for (const AppBackup::LdapRdnType& rdn : relative.GetRdns())
            dn.GetRdns().push_back(rdn);
        context->dn = dn.GetString();
        context->relativeName = relativeName;
        context->pathPrefix = pathPrefix_;
        context->value = value;
        return builder.Build(context);
    }

    // Opens an existing object for the builder and marks the context as editing. The container is
    // not set on this path.
    std::unique_ptr<AppBackup::LdapBuiltObject> EditEntryImpl(const std::wstring& dn,
                                                              AppBackup::LdapObjectBuilder& builder) override
    {
        auto context = std::make_shared<AppBackup::BuilderCreationContext>();
        AppBackup::LdapEntryWin entry(user_, password_, dn, pathPrefix_);
        CheckEntryBinding(entry);
        const HRESULT hr = entry.OpenObject(reinterpret_cast<void**>(&context->object), IID_IADs);
        // Given an error of its own before the general check, so callers can tell a missing object
        // from a failed connection.
        if (hr == AppBackup::kNoSuchObject)
            throw Common::Error(COMMON_LOCATION, AppBackup::kLdapObjectNotFound,
                                Common::Format(Common::GetMessageText(Msg::kLdapObjectNotFound), {dn}));
        AppBackup::CheckAdsiResult(COMMON_LOCATION, hr);
        context->dn = dn;
        // Taken from the entry and not from the factory, whose prefix the check above may just
        // have replaced; the context must name the server that the object was opened on.
        context->pathPrefix = entry.GetPathPrefix();
        context->editing = true;
        return builder.Build(context);
    }

    // Collects the DNs of matching objects in the whole subtree, the base included. The list is
    // cleared first, and an exception midway leaves the rows read so far. No binding check runs
    // here, so a failure does not trigger a new controller lookup.
    void SearchEntries(const std::wstring& baseDn, const std::wstring& filter, int sizeLimit,
                       std::vector<std::wstring>& dns) override
    {
        dns.clear();
        const AppBackup::LdapEntryWin entry(user_, password_, baseDn, pathPrefix_);
        AppBackup::ComRef<IDirectorySearch> search;
        if (const HRESULT hr = entry.OpenObject(search.PutVoid(), IID_IDirectorySearch); FAILED(hr))
            AppBackup::ThrowLdapBindingError(baseDn, COMMON_LOCATION, hr);
        ADS_SEARCHPREF_INFO preferences[3] = {};
        preferences[0].dwSearchPref = ADS_SEARCHPREF_SEARCH_SCOPE;
        preferences[0].vValue.dwType = ADSTYPE_INTEGER;
        preferences[0].vValue.Integer = ADS_SCOPE_SUBTREE;
        preferences[1].dwSearchPref = ADS_SEARCHPREF_SIZE_LIMIT;
        preferences[1].vValue.dwType = ADSTYPE_INTEGER;
        preferences[1].vValue.Integer = static_cast<DWORD>(sizeLimit);
        preferences[2].dwSearchPref = ADS_SEARCHPREF_PAGESIZE;
        preferences[2].vValue.dwType = ADSTYPE_INTEGER;
        preferences[2].vValue.Integer = kPageSize;
        AppBackup::CheckSearchResult(COMMON_LOCATION, search->SetSearchPreference(preferences, 3), baseDn, filter);
        // ExecuteSearch and GetColumn take non-const strings, hence the local copies.
        std::wstring filterText = filter;
        std::wstring attribute = L"distinguishedName";
        LPWSTR attributes[] = {attribute.data()};
        ADS_SEARCH_HANDLE handle = nullptr;
        AppBackup::CheckSearchResult(COMMON_LOCATION, search->ExecuteSearch(filterText.data(), attributes, 1, &handle),
                                     baseDn, filter);
        // Declared after the search interface, so it is destroyed first and the handle is closed
        // while the interface still lives, on exceptions too.
        struct HandleCloser {
            IDirectorySearch* search;
            ADS_SEARCH_HANDLE handle;
            ~HandleCloser() { search->CloseSearchHandle(handle); }
        } closer{search.Get(), handle};
        HRESULT hr = search->GetFirstRow(handle);
        // The end of the rows is reported by a success code, so it is compared by value. A search
        // without matches ends here at once, with an empty list.
        while (hr != S_ADS_NOMORE_ROWS) {
            AppBackup::CheckSearchResult(COMMON_LOCATION, hr, baseDn, filter);
            ADS_SEARCH_COLUMN column{};
            AppBackup::CheckSearchResult(COMMON_LOCATION, search->GetColumn(handle, attribute.data(), &column), baseDn,
                                         filter);
            // Frees the column at the end of each round, also when the check below throws. It is
            // set up only after GetColumn succeeded, so it has a filled column to free.
            struct ColumnFreer {
                IDirectorySearch* search;
                ADS_SEARCH_COLUMN* column;
                ~ColumnFreer() { search->FreeColumn(column); }
            } freer{search.Get(), &column};
            // A distinguishedName has exactly one value of DN type; the check also guards the
            // access to the first value below.
            if (column.dwADsType != ADSTYPE_DN_STRING || column.dwNumValues != 1 || column.pADsValues == nullptr)
                throw Common::Error(COMMON_LOCATION, AppBackup::kLdapSearchUnknownResult,
                                    Common::Format(Common::GetMessageText(Msg::kLdapSearchUnknownResult),
                                                   {baseDn, filter}));
            dns.emplace_back(column.pADsValues[0].DNString != nullptr ? column.pADsValues[0].DNString : L"");
            hr = search->GetNextRow(handle);
        }
    }

    const std::shared_ptr<const std::wstring>& PathPrefix() const { return pathPrefix_; }

private:
    // A failing read locates a controller afresh for later calls; the error
    // is logged, not passed on.
    void CheckEntryBinding(const AppBackup::LdapEntry& entry)
    {
        // The category itself is not used; reading it forces a bind. An entry without the
        // attribute, as RootDSE may be, gives an empty string and passes.
        try {
            entry.GetObjectCategory();
        } catch (const Common::Error& error) {
            Logging::log_tracer_if* const logger = log_get_error_logger();
            logger->TraceError(logger, nullptr, Logging::LOG_LEVEL_WARNING, &error);
            pathPrefix_ = BuildPathPrefix(domain_, true);
        }
    }

    std::wstring user_;
    std::wstring password_;
    // Must stay declared before pathPrefix_: members are initialised in declaration order, and the
    // constructor builds the prefix from this one.
    std::wstring domain_;
    std::shared_ptr<const std::wstring> pathPrefix_;
};

}  // namespace

// The context holds one reference on each pointer that was set. An edit sets no container, and a
// creation that failed early may have set neither, hence the null tests.
AppBackup::BuilderCreationContext::~BuilderCreationContext()
{
    if (object != nullptr)
        object->Release();
    if (container != nullptr)
        container->Release();
}

std::unique_ptr<AppBackup::LdapFactory> AppBackup::CreateLdapFactory(const std::wstring& user,
                                                                     const std::wstring& password,
                                                                     const std::wstring& domain)
{
    return std::make_unique<LdapFactoryWin>(user, password, domain);
}

// The empty user name makes each bind run under the identity of the calling thread.
std::unique_ptr<AppBackup::LdapFactory> AppBackup::CreateDefaultLdapFactory(const std::wstring& domain)
{
    return CreateLdapFactory(std::wstring(), std::wstring(), domain);
}
