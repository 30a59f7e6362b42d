// The directory objects of the ADSI stand-in: IADs with its property cache,
// and the large-integer value object.
#include "adsi/adsi_internal.h"

// Must stand before ldap.h is included: at 0 the header leaves out libldap's deprecated calls, so
// using one fails to compile.
#define LDAP_DEPRECATED 0
#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win32/text.h"
#include "winsim/wmi_control.h"

const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IADsContainer = {0x001677D0, 0xFD16, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const IID IID_IDirectorySearch = {0x109BA8EC, 0x92F0, 0x11D0, {0xA7, 0x90, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0xA8}};
const IID IID_IADsLargeInteger = {0x9068270B, 0x0939, 0x11D1, {0x8B, 0xE1, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x03}};

bool winsim::adsi::ComInitialized()
{
    return winsim::ComInitializedOnThread();
}

namespace {

template <class Interface>
using ComBase = winsim::adsi::ComObject<Interface>;

// A 64-bit value handed to callers as two 32-bit halves. 0x0000000100000002 gives HighPart 1 and
// LowPart 2.
class LargeInteger final : public ComBase<IADsLargeInteger> {
public:
    explicit LargeInteger(LONGLONG value) : value_(value) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return Answer(iid, IID_IADsLargeInteger, object);
    }
    HRESULT STDMETHODCALLTYPE get_HighPart(LONG* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        *value = static_cast<LONG>(value_ >> 32);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LowPart(LONG* value) override
    {
        // The low half comes out as a signed LONG holding the same bits, so 0xFFFFFFFF reads as
        // -1. Whoever joins the halves must treat this one as unsigned.
        if (value == nullptr)
            return E_POINTER;
        *value = static_cast<LONG>(static_cast<uint32_t>(value_ & 0xFFFFFFFF));
        return S_OK;
    }

private:
    LONGLONG value_;
};

// Attribute names are case-insensitive in LDAP, so the row maps and the property cache use this
// form as their key. Each lookup must go through it too.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

// "member;range=0-999" -> "member".
std::string BaseName(const std::string& name)
{
    // Cuts at the first semicolon, so other options such as ";binary" go as well. A ranged reply
    // therefore lands under the plain attribute name.
    const size_t semicolon = name.find(';');
    return semicolon == std::string::npos ? name : name.substr(0, semicolon);
}

// The length is passed explicitly, so the BSTR does not depend on a terminator. The caller owns
// the result.
BSTR ToBstr(const std::string& utf8)
{
    const std::wstring wide = winsim::Utf8ToWide(utf8);
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// One value as ADSI types it by the attribute's syntax.
HRESULT MakeValue(const std::string& syntax, const std::string& raw, VARIANT& value)
{
    ::VariantInit(&value);
    // Directory values arrive as text or raw bytes, and the syntax OID alone decides how they are
    // read. Only the exact text "TRUE" counts as true.
    if (syntax == "2.5.5.8") {
        value.vt = VT_BOOL;
        value.boolVal = raw == "TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (syntax == "2.5.5.9") {
        value.vt = VT_I4;
        // Parsed as 64 bits and then cut to 32, so "-2147483646" stays as it is and "4294967295"
        // becomes -1. Text without a number gives 0.
        value.lVal = static_cast<LONG>(std::strtoll(raw.c_str(), nullptr, 10));
    } else if (syntax == "2.5.5.16") {
        value.vt = VT_DISPATCH;
        // The new object goes straight into the VARIANT with no extra AddRef; clearing the VARIANT
        // is what releases it.
        value.pdispVal = new LargeInteger(std::strtoll(raw.c_str(), nullptr, 10));
    } else if (syntax == "2.5.5.15") {
        // An NT security descriptor: an object the security utility converts.
        value.vt = VT_DISPATCH;
        value.pdispVal = winsim::adsi::MakeSecurityDescriptorObject(raw);
    } else if (syntax == "2.5.5.10" || syntax == "2.5.5.17") {
        // An empty value becomes an array of zero elements, not a missing one.
        SAFEARRAY* bytes = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(raw.size()));
        if (bytes == nullptr)
            return E_OUTOFMEMORY;
        if (!raw.empty())
            std::memcpy(bytes->pvData, raw.data(), raw.size());
        // The type is set only once the array exists, so on the failure return above the VARIANT
        // is still VT_EMPTY and can be cleared without harm.
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = bytes;
    } else {
        // Every other syntax, DNs included, is passed on as a string.
        value.vt = VT_BSTR;
        value.bstrVal = ToBstr(raw);
        if (value.bstrVal == nullptr && !raw.empty()) {
            // Resets the type so the caller does not get a VARIANT marked as a string after the
            // allocation failed.
            value.vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}


// One entry a search returned: its DN and attributes (lower-case names).
struct Row {
    std::string dn;
    // Keyed by lower-case name. The pair holds the name as the server spelled it, which GetColumn
    // reports back, and the values as raw bytes.
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> attributes;
};

// AD's MaxPageSize: an unpaged search ends there, without an error.
constexpr int kServerPageLimit = 1000;

// Runs a search to its end, page by page when `pageSize` is set, skipping
// continuation references. A size limit ends it like the end of the rows.
HRESULT RunSearch(winsim::adsi::Session& session, const std::string& base, int scope, const std::string& filter,
                  const std::vector<std::string>& attributes, int sizeLimit, int pageSize, std::vector<Row>& rows)
{
    // libldap takes a null-terminated array of non-const pointers. These point into `attributes`,
    // which must stay unchanged until the search ends.
    std::vector<char*> list;
    for (const std::string& attribute : attributes)
        list.push_back(const_cast<char*>(attribute.c_str()));
    list.push_back(nullptr);
    berval* cookie = nullptr;
    HRESULT outcome = S_OK;
    for (;;) {
        // What the caller's limit still allows: with a limit of 50 and 30 rows read, the next
        // request asks for 20. Zero means no limit, and the check at the loop's end keeps a
        // used-up limit from turning into that zero.
        int limit = sizeLimit > 0 ? sizeLimit - static_cast<int>(rows.size()) : 0;
        // Without paging the request is capped as well: a size limit of 5000 becomes 1000, and no
        // limit also becomes 1000.
        if (pageSize <= 0)
            limit = limit > 0 ? std::min(limit, kServerPageLimit) : kServerPageLimit;
        LDAPControl* page = nullptr;
        // The cookie is null on the first round, which starts the paged search; later rounds pass
        // the server's last cookie to continue it. The control is marked non-critical, so a server
        // without paging may ignore it.
        if (pageSize > 0 &&
            ldap_create_page_control(session.ld, pageSize, cookie, 0, &page) != LDAP_SUCCESS) {
            outcome = E_OUTOFMEMORY;
            break;
        }
        LDAPControl* controls[] = {page, nullptr};
        LDAPMessage* result = nullptr;
        const int rc = ldap_search_ext_s(session.ld, base.c_str(), scope, filter.c_str(),
                                         attributes.empty() ? nullptr : list.data(), 0,
                                         page != nullptr ? controls : nullptr, nullptr, nullptr, limit, &result);
        if (page != nullptr)
            ldap_control_free(page);
        // Hitting the size limit is not a failure here: the entries that came with it are still in
        // `result` and are read below.
        if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
            // A failed search can still leave a result message behind, so it is freed on this path
            // too. Rows from earlier pages stay in `rows`; the callers drop them when the outcome
            // is a failure.
            ldap_msgfree(result);
            outcome = winsim::adsi::FailWithLdap(session.ld, rc);
            break;
        }
        // These two calls step from entry to entry and pass over reference messages, which is how
        // continuation references are skipped.
        for (LDAPMessage* entry = ldap_first_entry(session.ld, result); entry != nullptr;
             entry = ldap_next_entry(session.ld, entry)) {
            Row row;
            if (char* dn = ldap_get_dn(session.ld, entry)) {
                row.dn = dn;
                ldap_memfree(dn);
            }
            BerElement* ber = nullptr;
            for (char* attribute = ldap_first_attribute(session.ld, entry, &ber); attribute != nullptr;
                 attribute = ldap_next_attribute(session.ld, entry, ber)) {
                // Options are stripped before the lookup, so "member;range=0-999" fills the slot
                // "member".
                auto& slot = row.attributes[Lower(BaseName(attribute))];
                slot.first = BaseName(attribute);
                // The length-counted form is used because values can be binary and hold zero
                // bytes.
                berval** values = ldap_get_values_len(session.ld, entry, attribute);
                for (int i = 0; values != nullptr && values[i] != nullptr; ++i)
                    slot.second.emplace_back(values[i]->bv_val, values[i]->bv_len);
                ldap_value_free_len(values);
                ldap_memfree(attribute);
            }
            // The 0 keeps the buffer, which belongs to the message; only the BerElement itself is
            // freed.
            ber_free(ber, 0);
            rows.push_back(std::move(row));
        }
        LDAPControl** returned = nullptr;
        int code = LDAP_SUCCESS;
        // The last argument 0 leaves `result` to be freed on the next line. The returned controls
        // are a separate allocation and outlive it.
        ldap_parse_result(session.ld, result, &code, nullptr, nullptr, nullptr, &returned, 0);
        ldap_msgfree(result);
        // The old cookie has served its request. Setting it to null matters: unless a new one is
        // read below, the loop ends.
        if (cookie != nullptr) {
            ber_bvfree(cookie);
            cookie = nullptr;
        }
        // Only a page that ended in plain success is followed by another; a size limit ends the
        // search even if more pages exist.
        if (pageSize > 0 && rc == LDAP_SUCCESS && returned != nullptr) {
            if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
                ber_int_t estimate = 0;
                berval next{0, nullptr};
                // An empty cookie in the response marks the last page. A non-empty one is copied,
                // because the buffer in `next` is freed right after.
                if (ldap_parse_pageresponse_control(session.ld, response, &estimate, &next) == LDAP_SUCCESS &&
                    next.bv_len > 0)
                    cookie = ber_bvdup(&next);
                ber_memfree(next.bv_val);
            }
        }
        ldap_controls_free(returned);
        // With a size limit of 250 and pages of 100 the rounds ask for at most 250, 150 and 50
        // rows, then stop here although a cookie may remain.
        if (cookie == nullptr || (sizeLimit > 0 && static_cast<int>(rows.size()) >= sizeLimit))
            break;
    }
    // A cookie is left over when the size limit ended the loop or when a later page failed.
    if (cookie != nullptr)
        ber_bvfree(cookie);
    // AD ends an unpaged search at its page limit and any search at its size
    // limit; Samba's server honours neither, so both are applied here.
    if (pageSize <= 0 && rows.size() > static_cast<size_t>(kServerPageLimit))
        rows.resize(kServerPageLimit);
    // Covers a server that sent more than was asked for; the extra rows are dropped from the end.
    if (sizeLimit > 0 && rows.size() > static_cast<size_t>(sizeLimit))
        rows.resize(static_cast<size_t>(sizeLimit));
    return outcome;
}

// The type chosen here steers GetColumn, which fills the matching ADSVALUE member, and FreeColumn,
// which frees by it. A new type that allocates memory needs a case in both. Syntaxes not listed
// are treated as strings.
ADSTYPE AdsTypeOf(const std::string& syntax)
{
    if (syntax == "2.5.5.1")
        return ADSTYPE_DN_STRING;
    if (syntax == "2.5.5.8")
        return ADSTYPE_BOOLEAN;
    if (syntax == "2.5.5.9")
        return ADSTYPE_INTEGER;
    if (syntax == "2.5.5.10" || syntax == "2.5.5.17")
        return ADSTYPE_OCTET_STRING;
    if (syntax == "2.5.5.16")
        return ADSTYPE_LARGE_INTEGER;
    return ADSTYPE_CASE_IGNORE_STRING;
}

// Allocated with new[] and terminated; FreeColumn gives it back with delete[], so the two must
// change together.
LPWSTR CopyWide(const std::string& utf8)
{
    const std::wstring wide = winsim::Utf8ToWide(utf8);
    auto* text = new wchar_t[wide.size() + 1];
    std::wmemcpy(text, wide.c_str(), wide.size() + 1);
    return text;
}

// A running search: its rows and the current one.
struct SearchState {
    // The search handle given to callers is a pointer to this. `current` equal to the number of
    // rows means the position is past the end.
    std::vector<Row> rows;
    size_t current = 0;
    // Tells the first GetNextRow, which must stay on row 0, from later ones, which advance.
    bool started = false;
};

// Owns one reference to each child not yet handed out. `next_` divides the list: children before
// it belong to callers, the rest to this object.
class ChildEnumerator final : public ComBase<IEnumVARIANT> {
public:
    explicit ChildEnumerator(std::vector<IADs*> children) : children_(std::move(children)) {}
    ~ChildEnumerator()
    {
        // Starts at `next_` because earlier children were passed on with their references;
        // releasing them here would release them twice.
        for (size_t i = next_; i < children_.size(); ++i)
            children_[i]->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // IEnumVARIANT derives from IUnknown, not IDispatch, so this object has no IDispatch
        // pointer to give. The test must come before the shared Answer.
        if (object != nullptr && IsEqualGUID(iid, IID_IDispatch)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return Answer(iid, IID_IEnumVARIANT, object);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        // `fetched` may be null, `items` may not.
        if (items == nullptr)
            return E_POINTER;
        ULONG given = 0;
        // With three children, Next(2) gives two and S_OK, a second Next(2) gives one and S_FALSE,
        // and a third gives none and S_FALSE.
        while (given < count && next_ < children_.size()) {
            ::VariantInit(&items[given]);
            items[given].vt = VT_DISPATCH;
            items[given].pdispVal = children_[next_++];  // the reference passes to the caller
            ++given;
        }
        if (fetched != nullptr)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }

private:
    std::vector<IADs*> children_;
    size_t next_ = 0;
};

// One directory entry seen through three interfaces that share one reference count. Reads go
// through the property cache, searches start at the entry's own DN, and the session is shared with
// each child object, so the connection lasts as long as any of them.
class DirectoryObject final : public ComBase<IADs>, public IADsContainer, public IDirectorySearch {
public:
    DirectoryObject(std::shared_ptr<winsim::adsi::Session> session, winsim::adsi::AdsPath path)
        : session_(std::move(session)), path_(std::move(path))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Each interface is a separate base at its own address, so the pointer must be cast to the
        // exact one before it is stored as void*. The remaining IIDs go to Answer.
        if (object != nullptr && IsEqualGUID(iid, IID_IADsContainer)) {
            AddRef();
            *object = static_cast<IADsContainer*>(this);
            return S_OK;
        }
        if (object != nullptr && IsEqualGUID(iid, IID_IDirectorySearch)) {
            AddRef();
            *object = static_cast<IDirectorySearch*>(this);
            return S_OK;
        }
        return Answer(iid, IID_IADs, object);
    }
    // AddRef and Release are overridden here so that calls made through the container or search
    // interface reach the same count as calls through IADs.
    ULONG STDMETHODCALLTYPE AddRef() override { return ComBase<IADs>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComBase<IADs>::Release(); }

    // Seeds the cache with what a search already returned for this object.
    void Seed(const std::string& name, std::vector<std::string> values)
    {
        // Marking the value as explicitly read keeps the first implicit Load from overwriting it.
        Cached& cached = cache_[Lower(name)];
        cached.values = std::move(values);
        cached.explicitlyRead = true;
    }

    // --- IADsContainer ---

    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) override
    {
        if (enumerator == nullptr)
            return E_POINTER;
        *enumerator = nullptr;
        std::vector<Row> rows;
        // Asks for the direct children only and for nothing but their DN. Paging at 1000 with no
        // size limit lets a container with more children be listed in full, where an unpaged
        // search would be cut off.
        if (const HRESULT hr = RunSearch(*session_, path_.dn, LDAP_SCOPE_ONELEVEL, "(objectClass=*)",
                                         {"distinguishedName"}, 0, kServerPageLimit, rows);
            FAILED(hr))
            return hr;
        std::vector<IADs*> children;
        for (Row& row : rows) {
            // Copies the parent's path so that all but the DN carries over. The flag is cleared
            // because a child is an ordinary entry even when the parent is the root DSE.
            winsim::adsi::AdsPath childPath = path_;
            childPath.dn = row.dn;
            childPath.rootDse = false;
            auto* child = new DirectoryObject(session_, childPath);
            // Makes the DN known at once; the other attributes are read when a caller first asks
            // for one.
            child->Seed("distinguishedName", {row.dn});
            children.push_back(child);
        }
        *enumerator = new ChildEnumerator(std::move(children));
        return S_OK;
    }

    // Builds the new object in memory only and sends nothing to the server. The result is cast
    // through IADs because IDispatch is reachable through more than one base, and a direct
    // conversion would be ambiguous.
    HRESULT STDMETHODCALLTYPE Create(BSTR className, BSTR relativeName, IDispatch** object) override
    {
        if (className == nullptr || relativeName == nullptr || object == nullptr)
            return E_POINTER;
        winsim::adsi::AdsPath childPath = path_;
        const std::string rdn = winsim::WideToUtf8(std::wstring(relativeName, ::SysStringLen(relativeName)));
        // "CN=Web" under "OU=Apps,DC=example" gives "CN=Web,OU=Apps,DC=example". The relative name
        // is used as given, so special characters in it must already be escaped. With an empty
        // parent DN no comma is added.
        childPath.dn = path_.dn.empty() ? rdn : rdn + "," + path_.dn;
        childPath.rootDse = false;
        auto* child = new DirectoryObject(session_, childPath);
        child->Seed("objectClass", {winsim::WideToUtf8(std::wstring(className, ::SysStringLen(className)))});
        child->Seed("distinguishedName", {childPath.dn});
        child->loaded_ = true;  // nothing to read: it is not in the directory yet
        *object = static_cast<IADs*>(child);
        return S_OK;
    }

    // --- IDirectorySearch ---

    HRESULT STDMETHODCALLTYPE SetSearchPreference(PADS_SEARCHPREF_INFO preferences, DWORD count) override
    {
        if (preferences == nullptr && count != 0)
            return E_POINTER;
        HRESULT outcome = S_OK;
        // Entries are judged one by one and the valid ones take effect even if others are refused.
        // S_ADS_ERRORSOCCURRED is a success code, so FAILED does not catch it; callers have to
        // look at each dwStatus.
        for (DWORD i = 0; i < count; ++i) {
            ADS_SEARCHPREF_INFO& preference = preferences[i];
            preference.dwStatus = ADS_STATUS_S_OK;
            if (preference.vValue.dwType != ADSTYPE_INTEGER) {
                preference.dwStatus = ADS_STATUS_INVALID_SEARCHPREFVALUE;
                outcome = S_ADS_ERRORSOCCURRED;
                continue;
            }
            const DWORD value = preference.vValue.Integer;
            switch (preference.dwSearchPref) {
            case ADS_SEARCHPREF_SEARCH_SCOPE:
                // The bound matters beyond validation: ExecuteSearch uses `scope_` as an index
                // into its three-entry table.
                if (value > ADS_SCOPE_SUBTREE) {
                    preference.dwStatus = ADS_STATUS_INVALID_SEARCHPREFVALUE;
                    outcome = S_ADS_ERRORSOCCURRED;
                } else {
                    scope_ = static_cast<int>(value);
                }
                break;
            case ADS_SEARCHPREF_SIZE_LIMIT:
                // Stored on the object and used by each later ExecuteSearch; 0 means no size
                // limit, as a page size of 0 means no paging.
                sizeLimit_ = static_cast<int>(value);
                break;
            case ADS_SEARCHPREF_PAGESIZE:
                pageSize_ = static_cast<int>(value);
                break;
            default:
                preference.dwStatus = ADS_STATUS_INVALID_SEARCHPREF;
                outcome = S_ADS_ERRORSOCCURRED;
                break;
            }
        }
        return outcome;
    }

    HRESULT STDMETHODCALLTYPE ExecuteSearch(LPWSTR filter, LPWSTR* attributes, DWORD count,
                                            PADS_SEARCH_HANDLE search) override
    {
        if (search == nullptr)
            return E_POINTER;
        *search = nullptr;
        // A null attribute array leaves this empty, and RunSearch then requests the attributes the
        // server returns by default.
        std::vector<std::string> names;
        for (DWORD i = 0; attributes != nullptr && i < count; ++i)
            names.push_back(winsim::WideToUtf8(attributes[i]));
        const std::string text = filter == nullptr || filter[0] == L'\0' ? std::string("(objectClass=*)")
                                                                          : winsim::WideToUtf8(filter);
        // Indexed by the ADSI scope value 0, 1 or 2, so the order must stay base, one level,
        // subtree.
        static const int kScopes[] = {LDAP_SCOPE_BASE, LDAP_SCOPE_ONELEVEL, LDAP_SCOPE_SUBTREE};
        // The whole search runs here and its rows are kept in memory; the row calls only move an
        // index. The state is freed if the search fails, and otherwise passes to the caller, who
        // must end it with CloseSearchHandle.
        auto state = std::make_unique<SearchState>();
        if (const HRESULT hr = RunSearch(*session_, path_.dn, kScopes[scope_], text, names, sizeLimit_, pageSize_,
                                         state->rows);
            FAILED(hr))
            return hr;
        *search = state.release();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFirstRow(ADS_SEARCH_HANDLE search) override
    {
        auto* state = static_cast<SearchState*>(search);
        if (state == nullptr)
            return E_INVALIDARG;
        // Also rewinds a search that was already walked, without asking the server again.
        state->current = 0;
        state->started = true;
        return state->rows.empty() ? S_ADS_NOMORE_ROWS : S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetNextRow(ADS_SEARCH_HANDLE search) override
    {
        auto* state = static_cast<SearchState*>(search);
        if (state == nullptr)
            return E_INVALIDARG;
        // Lets a caller loop on GetNextRow alone: the first call reports row 0 without moving.
        // After GetFirstRow the flag is set, so the next call goes to row 1.
        if (!state->started) {
            state->started = true;
            return state->rows.empty() ? S_ADS_NOMORE_ROWS : S_OK;
        }
        // Written as current + 1 because size() - 1 would wrap around for an empty list. Moving to
        // the end makes GetColumn report no column, and further calls keep returning no more rows.
        if (state->current + 1 >= state->rows.size()) {
            state->current = state->rows.size();
            return S_ADS_NOMORE_ROWS;
        }
        ++state->current;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetColumn(ADS_SEARCH_HANDLE search, LPWSTR name, PADS_SEARCH_COLUMN column) override
    {
        auto* state = static_cast<SearchState*>(search);
        if (state == nullptr || name == nullptr || column == nullptr)
            return E_INVALIDARG;
        *column = ADS_SEARCH_COLUMN{};
        if (state->current >= state->rows.size())
            return E_ADS_COLUMN_NOT_SET;
        const Row& row = state->rows[state->current];
        const std::string key = Lower(winsim::WideToUtf8(name));
        const auto found = row.attributes.find(key);
        // An attribute that came without values is reported the same way as one that did not come
        // at all.
        if (found == row.attributes.end() || found->second.second.empty())
            return E_ADS_COLUMN_NOT_SET;
        const ADSTYPE type = AdsTypeOf(session_->SyntaxOf(key));
        const std::vector<std::string>& values = found->second.second;
        // The trailing parentheses zero the array, so members not set below are null or 0.
        auto* array = new ADSVALUE[values.size()]();
        for (size_t i = 0; i < values.size(); ++i) {
            array[i].dwType = type;
            switch (type) {
            case ADSTYPE_DN_STRING:
                array[i].DNString = CopyWide(values[i]);
                break;
            case ADSTYPE_BOOLEAN:
                array[i].Boolean = values[i] == "TRUE" ? 1 : 0;
                break;
            case ADSTYPE_INTEGER:
                // Negative numbers keep their bits in the unsigned field: "-1" becomes 4294967295.
                array[i].Integer = static_cast<DWORD>(std::strtoll(values[i].c_str(), nullptr, 10));
                break;
            case ADSTYPE_LARGE_INTEGER:
                array[i].LargeInteger.QuadPart = std::strtoll(values[i].c_str(), nullptr, 10);
                break;
            case ADSTYPE_OCTET_STRING:
                array[i].OctetString.dwLength = static_cast<DWORD>(values[i].size());
                // The extra byte is not counted in dwLength.
                array[i].OctetString.lpValue = new BYTE[values[i].size() + 1];
                std::memcpy(array[i].OctetString.lpValue, values[i].data(), values[i].size());
                break;
            default:
                array[i].CaseIgnoreString = CopyWide(values[i]);
                break;
            }
        }
        // Returns the server's spelling of the name, not the caller's. All column data is a copy
        // that the caller gives back through FreeColumn.
        column->pszAttrName = CopyWide(found->second.first);
        column->dwADsType = type;
        column->pADsValues = array;
        column->dwNumValues = static_cast<DWORD>(values.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FreeColumn(PADS_SEARCH_COLUMN column) override
    {
        if (column == nullptr)
            return E_INVALIDARG;
        for (DWORD i = 0; column->pADsValues != nullptr && i < column->dwNumValues; ++i) {
            ADSVALUE& value = column->pADsValues[i];
            // DNString and CaseIgnoreString are members of the same union, so one delete[] through
            // either serves both.
            if (value.dwType == ADSTYPE_DN_STRING || value.dwType == ADSTYPE_CASE_IGNORE_STRING)
                delete[] value.DNString;
            else if (value.dwType == ADSTYPE_OCTET_STRING)
                delete[] value.OctetString.lpValue;
        }
        // Null pointers are fine for delete[]. The column is then reset, so freeing it a second
        // time does nothing.
        delete[] column->pADsValues;
        delete[] column->pszAttrName;
        *column = ADS_SEARCH_COLUMN{};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CloseSearchHandle(ADS_SEARCH_HANDLE search) override
    {
        if (search == nullptr)
            return E_INVALIDARG;
        // Columns already fetched stay valid, since they hold copies and not pointers into these
        // rows.
        delete static_cast<SearchState*>(search);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Get(BSTR name, VARIANT* value) override
    {
        if (name == nullptr || value == nullptr)
            return E_POINTER;
        // The first Get fetches the whole entry; later ones are answered from the cache.
        if (!loaded_) {
            // The descriptor is named as well: AD's servers leave it out of "*".
            if (const HRESULT hr = Load({"*", "nTSecurityDescriptor"}, false); FAILED(hr))
                return hr;
            // Set only after a successful read, so a failed one is tried again on the next Get.
            loaded_ = true;
        }
        const std::string key = Lower(winsim::WideToUtf8(std::wstring(name, ::SysStringLen(name))));
        const auto found = cache_.find(key);
        // An entry with no values is what an explicit read leaves for a name the server did not
        // return, and it counts as not found.
        if (found == cache_.end() || found->second.values.empty())
            return E_ADS_PROPERTY_NOT_FOUND;
        const std::string syntax = session_->SyntaxOf(key);
        const std::vector<std::string>& values = found->second.values;
        // The shape depends on the count: one value comes back as a scalar, several as an array of
        // VARIANTs, even for the same attribute.
        if (values.size() == 1)
            return MakeValue(syntax, values[0], *value);
        SAFEARRAY* items = ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
        if (items == nullptr)
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < values.size(); ++i) {
            VARIANT item;
            // On failure the array is destroyed together with the items already stored in it; the
            // slots not yet filled are still VT_EMPTY.
            if (const HRESULT hr = MakeValue(syntax, values[i], item); FAILED(hr)) {
                ::SafeArrayDestroy(items);
                return hr;
            }
            // The array takes the item as it is (no copy of a large list).
            static_cast<VARIANT*>(items->pvData)[i] = item;
        }
        ::VariantInit(value);
        value->vt = VT_ARRAY | VT_VARIANT;
        value->parray = items;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInfoEx(VARIANT names, LONG) override
    {
        std::vector<std::string> wanted;
        if (names.vt == VT_BSTR) {
            wanted.push_back(winsim::WideToUtf8(names.bstrVal != nullptr ? names.bstrVal : L""));
        } else if (names.vt == (VT_ARRAY | VT_VARIANT) && names.parray != nullptr) {
            for (ULONG i = 0; i < names.parray->rgsabound[0].cElements; ++i) {
                const VARIANT& item = static_cast<VARIANT*>(names.parray->pvData)[i];
                // One element that is not a string refuses the whole call before anything is read.
                if (item.vt != VT_BSTR)
                    return E_INVALIDARG;
                wanted.push_back(winsim::WideToUtf8(item.bstrVal != nullptr ? item.bstrVal : L""));
            }
        } else {
            return E_INVALIDARG;
        }
        // Names go to the server with their options. Asking for "member;range=0-999" caches that
        // slice as "member", and the next Get("member") returns it.
        return Load(wanted, true);
    }

private:
    struct Cached {
        std::vector<std::string> values;
        // True for values a caller asked for by name or that were seeded; the implicit load must
        // not replace them.
        bool explicitlyRead = false;
    };

    // Reads `attributes` of the object into the cache. Explicit reads replace
    // what they name (and drop it when the server returns nothing); the
    // implicit first load leaves explicitly read names alone.
    HRESULT Load(const std::vector<std::string>& attributes, bool explicitRead)
    {
        std::vector<char*> list;
        for (const std::string& attribute : attributes)
            list.push_back(const_cast<char*>(attribute.c_str()));
        list.push_back(nullptr);
        LDAPMessage* result = nullptr;
        // Base scope reads just the entry at this object's DN, so at most one entry comes back.
        const int rc = ldap_search_ext_s(session_->ld, path_.dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                         list.data(), 0, nullptr, nullptr, nullptr, 0, &result);
        if (rc != LDAP_SUCCESS) {
            ldap_msgfree(result);
            return winsim::adsi::FailWithLdap(session_->ld, rc);
        }
        std::set<std::string> returned;
        if (LDAPMessage* entry = ldap_first_entry(session_->ld, result)) {
            BerElement* ber = nullptr;
            for (char* attribute = ldap_first_attribute(session_->ld, entry, &ber); attribute != nullptr;
                 attribute = ldap_next_attribute(session_->ld, entry, ber)) {
                const std::string key = Lower(BaseName(attribute));
                berval** values = ldap_get_values_len(session_->ld, entry, attribute);
                // Freed only now, because both the key and the value lookup above still needed it.
                ldap_memfree(attribute);
                Cached& cached = cache_[key];
                // Without this, a Get after GetInfoEx would replace the requested slice with what
                // the general read returned.
                if (!explicitRead && cached.explicitlyRead) {
                    ldap_value_free_len(values);
                    continue;
                }
                // Replaces instead of appending, so with ranged reads the cache holds only the
                // latest slice.
                cached.values.clear();
                for (int i = 0; values != nullptr && values[i] != nullptr; ++i)
                    cached.values.emplace_back(values[i]->bv_val, values[i]->bv_len);
                cached.explicitlyRead = explicitRead;
                returned.insert(key);
                ldap_value_free_len(values);
            }
            ber_free(ber, 0);
        }
        ldap_msgfree(result);
        if (explicitRead) {
            for (const std::string& attribute : attributes) {
                const std::string key = Lower(BaseName(attribute));
                // When "member;range=2000-2999" brings nothing, the old slice must not remain, or
                // a caller looping over ranges would see it again. The empty entry makes Get
                // report not found, and its flag keeps the implicit load from filling it.
                if (returned.count(key) == 0) {
                    // Nothing came for it: a ranged loop must see the end.
                    cache_.erase(key);
                    cache_[key].explicitlyRead = true;
                }
            }
        }
        return S_OK;
    }

    std::shared_ptr<winsim::adsi::Session> session_;
    winsim::adsi::AdsPath path_;
    std::map<std::string, Cached> cache_;
    // Concerns the implicit full read only; GetInfoEx neither checks nor sets it.
    bool loaded_ = false;
    int scope_ = 2;  // ADS_SCOPE_SUBTREE, ADSI's default
    int sizeLimit_ = 0;
    int pageSize_ = 0;
};

}  // namespace

HRESULT winsim::adsi::MakeObject(const std::shared_ptr<Session>& session, const AdsPath& path, REFIID iid,
                                 void** object)
{
    // Sends no request: whether the entry exists shows only at the first read or search. The local
    // reference is dropped after QueryInterface, so an unsupported IID destroys the object and
    // success leaves the caller as sole owner.
    auto* made = new DirectoryObject(session, path);
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}
