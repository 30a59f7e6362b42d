// ADSI's LDAP provider over libldap: binding, the property cache of IADs,
// and ADSI's last error.
#include <activeds.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/stat.h>

// Has to stand before ldap.h, which reads it to decide whether to declare its old calls. With 0
// only the newer forms, such as the _ext_s and _len calls used below, are available.
#define LDAP_DEPRECATED 0
#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "adsi/adsi_internal.h"
#include "win32/text.h"
#include "winsim/directory_control.h"
#include "winsim/machine.h"
#include "win32/text_case.h"

const IID IID_IADs = {0xFD8256D0, 0xFD15, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

constexpr const wchar_t* kProvider = L"LDAP Provider";
constexpr int kTimeoutSeconds = 15;

// One record for each thread, so a failure on one thread does not show up in ADsGetLastError on
// another. A later failure overwrites it, and reading it does not clear it.
struct LastError {
    DWORD code = 0;
    std::wstring text;
    std::wstring provider;
};
thread_local LastError t_lastError;

// The folder holds the state that the functions below share through files: logon, dns_server, site
// and the generated root_store.pem.
std::string DirectoryFolder()
{
    return winsim::MachineRoot() + "/directory";
}

// A file that is absent or cannot be opened reads as an empty string, not as an error. Callers
// depend on this: an empty DNS server means no lookup, and an empty logon means that nobody is
// logged on.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// Writes the text to a temporary file beside the target and then renames it over the target, so a
// reader sees the old content or the new, not a half-written file. Missing folders are created
// first.
void WritePrivateFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename. The mode is narrowed to
        // the owner while the file is still empty, ahead of the text, because the logon file
        // carries a password.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        ::chmod(temporary.c_str(), 0600);
        out << text;
    }
    std::filesystem::rename(temporary, path);
}

// The machine's "ROOT" store as one PEM file for libldap, rewritten for each
// connection so a certificate added or removed counts at once.
std::string WriteRootStoreFile()
{
    std::string pem;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    if (store != nullptr) {
        PCCERT_CONTEXT certificate = nullptr;
        // Each call frees the context passed in and returns the next one, so the loop must not
        // free certificates itself. After the last one the call returns null and nothing is left
        // to release.
        while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
            std::string der(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
            std::string base64;
            static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            // Base64 by hand: three bytes become four characters, with missing bytes counted as 0
            // and their characters replaced by "=". A lone last byte 0x4D gives 0x4D >> 2 = 19
            // (T), then (1 << 4) = 16 (Q), then "==".
            for (size_t i = 0; i < der.size(); i += 3) {
                const unsigned a = static_cast<unsigned char>(der[i]);
                const unsigned b = i + 1 < der.size() ? static_cast<unsigned char>(der[i + 1]) : 0;
                const unsigned c = i + 2 < der.size() ? static_cast<unsigned char>(der[i + 2]) : 0;
                base64 += kAlphabet[a >> 2];
                base64 += kAlphabet[((a & 3) << 4) | (b >> 4)];
                base64 += i + 1 < der.size() ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
                base64 += i + 2 < der.size() ? kAlphabet[c & 63] : '=';
            }
            pem += "-----BEGIN CERTIFICATE-----\n";
            // PEM bodies are broken into lines of 64 characters; the last line may be shorter.
            for (size_t i = 0; i < base64.size(); i += 64)
                pem += base64.substr(i, 64) + "\n";
            pem += "-----END CERTIFICATE-----\n";
        }
        ::CertCloseStore(store, 0);
    }
    const std::string path = DirectoryFolder() + "/root_store.pem";
    // If the store could not be opened or is empty, pem is empty and the file is still rewritten,
    // so no certificates from an earlier connection stay behind.
    WritePrivateFile(path, pem);
    return path;
}

HRESULT FromWin32(DWORD code)
{
    return HRESULT_FROM_WIN32(code);
}

// ADSI's HRESULT for an LDAP result code.
HRESULT LdapResultToHresult(int code)
{
    switch (code) {
    case LDAP_SUCCESS:
        return S_OK;
    case LDAP_NO_SUCH_OBJECT:
        return static_cast<HRESULT>(0x80072030);
    case LDAP_INVALID_CREDENTIALS:
        return static_cast<HRESULT>(0x8007052E);
    case LDAP_STRONG_AUTH_REQUIRED:
        return static_cast<HRESULT>(0x80072028);
    case LDAP_INAPPROPRIATE_AUTH:
        return static_cast<HRESULT>(0x80072029);
    case LDAP_AUTH_METHOD_NOT_SUPPORTED:
        return static_cast<HRESULT>(0x80072027);
    case LDAP_INSUFFICIENT_ACCESS:
        return static_cast<HRESULT>(0x80070005);
    case LDAP_SIZELIMIT_EXCEEDED:
        return static_cast<HRESULT>(0x80072023);
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
        return static_cast<HRESULT>(0x8007203A);  // the server is not operational
    case LDAP_TIMEOUT:
        return static_cast<HRESULT>(0x80072035);
    case LDAP_UNWILLING_TO_PERFORM:
        return static_cast<HRESULT>(0x80072035);
    case LDAP_INVALID_DN_SYNTAX:
        return static_cast<HRESULT>(0x80072032);
    case LDAP_NO_SUCH_ATTRIBUTE:
        return static_cast<HRESULT>(0x80072016);
    case LDAP_ALREADY_EXISTS:
        return static_cast<HRESULT>(0x80071392);
    // libldap's own client-side codes are negative. Those not listed above are counted as 0 and
    // give 8200, which is 0x80072008. A server code such as 51 gives 8251, which is 0x8007203B.
    default:
        // ERROR_DS_* codes follow the LDAP numbers from 8200 on for the rest.
        return FromWin32(8200 + static_cast<DWORD>(code < 0 ? 0 : code));
    }
}

// AD puts the Win32 cause of a failure into its diagnostic as "data NNN"
// (hexadecimal).
DWORD ExtendedCodeOf(const std::string& diagnostic)
{
    // Takes the hexadecimal digits after ", data ": a diagnostic containing ", data 52e," yields
    // 0x52E, which is 1326. Without a match, or with an empty diagnostic, the code is 0.
    static const std::regex kData(", data ([0-9a-fA-F]+)");
    std::smatch match;
    if (std::regex_search(diagnostic, match, kData))
        return static_cast<DWORD>(std::stoul(match[1].str(), nullptr, 16));
    return 0;
}

}  // namespace

// Fills the thread's last error. The text is the server's diagnostic when there is one, otherwise
// libldap's general wording for the code; in that second case the extended code is 0.
void winsim::adsi::RecordLdapFailure(int code, const std::string& diagnostic)
{
    const std::string text = diagnostic.empty() ? std::string(ldap_err2string(code)) : diagnostic;
    ::ADsSetLastError(ExtendedCodeOf(diagnostic), winsim::Utf8ToWide(text).c_str(), kProvider);
}

// Records the failure and returns its HRESULT in one step, so callers can return the result
// directly. The handle may be null, as when ldap_initialize failed and there is nothing to ask.
// Call it before any further operation on the handle, since that replaces the diagnostic.
HRESULT winsim::adsi::FailWithLdap(LDAP* ld, int code)
{
    std::string diagnostic;
    if (ld != nullptr) {
        char* message = nullptr;
        if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) == LDAP_OPT_SUCCESS && message != nullptr) {
            diagnostic = message;
            ldap_memfree(message);
        }
    }
    RecordLdapFailure(code, diagnostic);
    return LdapResultToHresult(code);
}

// --- paths ---

bool winsim::adsi::ParsePath(const std::wstring& path, AdsPath& parsed)
{
    static const std::wstring kScheme = L"LDAP://";
    if (path.size() < kScheme.size() || path.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    const std::wstring rest = path.substr(kScheme.size());
    const size_t slash = rest.find(L'/');
    std::wstring server = slash == std::wstring::npos ? rest : rest.substr(0, slash);
    std::wstring dn = slash == std::wstring::npos ? std::wstring() : rest.substr(slash + 1);
    if (server.empty())
        return false;
    // The port when the path names none; Connect speaks ldaps to whatever port ends up here.
    parsed.port = 636;
    if (const size_t colon = server.rfind(L':'); colon != std::wstring::npos) {
        const std::wstring port = server.substr(colon + 1);
        // At most five digits are accepted, which keeps the value within the range of std::stoi,
        // so it cannot throw.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::iswdigit))
            return false;
        parsed.port = std::stoi(port);
        server.resize(colon);
    }
    parsed.server = winsim::WideToUtf8(server);
    // "\/" keeps a slash inside the DN; other escapes belong to the DN. A
    // bare "/" would start another path component, which LDAP paths lack.
    std::wstring unescaped;
    // Escapes are consumed in pairs, so the second character is not examined again. "\," is copied
    // whole, "\/" becomes "/", and two backslashes followed by "/" are an escaped backslash and
    // then a bare slash, which is refused. A single backslash at the very end is copied as it is.
    for (size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == L'\\' && i + 1 < dn.size()) {
            if (dn[i + 1] != L'/')
                unescaped += dn[i];
            unescaped += dn[i + 1];
            ++i;
        } else if (dn[i] == L'/') {
            return false;
        } else {
            unescaped += dn[i];
        }
    }
    // The RootDSE is the entry with the empty DN, so a path without a DN and one naming rootdse in
    // any letter case both end up with an empty dn.
    parsed.rootDse = unescaped.empty() || winsim::EqualsNoCase(unescaped, std::wstring_view(L"rootdse"));
    parsed.dn = parsed.rootDse ? std::string() : winsim::WideToUtf8(unescaped);
    return true;
}

// --- name resolution ---

std::optional<std::string> winsim::adsi::ResolveServer(const std::string& server)
{
    in_addr address{};
    // A dotted IPv4 address is used as it is and needs no DNS server.
    if (::inet_pton(AF_INET, server.c_str(), &address) == 1)
        return server;
    // Other names are looked up only at the machine's configured DNS server. If that is unset or
    // is not a dotted IPv4 address, the name counts as unresolvable.
    const std::string dnsServer = winsim::GetDnsServer();
    in_addr dnsAddress{};
    if (dnsServer.empty() || ::inet_pton(AF_INET, dnsServer.c_str(), &dnsAddress) != 1)
        return std::nullopt;
    struct __res_state state {};
    if (::res_ninit(&state) != 0)
        return std::nullopt;
    // res_ninit has loaded the host's own resolver settings, so the server list is replaced by
    // this single entry before the query. One try with a two-second wait keeps an unreachable
    // server from blocking the caller for long.
    state.nscount = 1;
    state.nsaddr_list[0].sin_family = AF_INET;
    state.nsaddr_list[0].sin_port = htons(53);
    state.nsaddr_list[0].sin_addr = dnsAddress;
    state.retry = 1;
    state.retrans = 2;
    unsigned char answer[4096];
    const int length = ::res_nquery(&state, server.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
    std::optional<std::string> result;
    ns_msg message{};
    if (length > 0 && ::ns_initparse(answer, length, &message) == 0) {
        // The first A record wins. Other records in the answer, such as a CNAME leading to the
        // address, are passed over, and the length check makes sure that inet_ntop has its four
        // bytes.
        for (int i = 0; i < ns_msg_count(message, ns_s_an) && !result; ++i) {
            ns_rr record{};
            if (::ns_parserr(&message, ns_s_an, i, &record) == 0 && ns_rr_type(record) == ns_t_a &&
                ns_rr_rdlen(record) == 4) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text);
                result = text;
            }
        }
    }
    ::res_nclose(&state);
    return result;
}

// --- sessions ---

winsim::adsi::Session::~Session()
{
    // The handle is null when ldap_initialize failed. Otherwise unbinding both closes the
    // connection and frees the handle, which is why sessions are shared by pointer and not copied.
    if (ld != nullptr)
        ldap_unbind_ext_s(ld, nullptr, nullptr);
}

// Resolves the server, picks the credentials, sets up TLS and does a simple bind. The session
// argument is assigned only after the bind succeeds; on failure it is untouched, the new handle is
// released and the last error is set.
HRESULT winsim::adsi::Connect(const AdsPath& path, LPCWSTR user, LPCWSTR password, std::shared_ptr<Session>& session)
{
    const std::optional<std::string> address = ResolveServer(path.server);
    if (!address) {
        RecordLdapFailure(LDAP_SERVER_DOWN, "The server " + path.server + " cannot be found.");
        return FromWin32(ERROR_NO_SUCH_DOMAIN);
    }
    std::wstring bindUser = user != nullptr ? user : L"";
    std::wstring bindPassword = password != nullptr ? password : L"";
    // The stored logon is used only when both arguments are null. If just one is null it is taken
    // as an empty string.
    if (user == nullptr && password == nullptr) {
        // The logged-on domain user's own logon.
        const std::string stored = ReadSmallFile(DirectoryFolder() + "/logon");
        // SetDomainLogon writes the user, a newline and the password. Splitting at the first
        // newline lets a password contain one, and a missing or empty file has none, which means
        // no logon.
        const size_t newline = stored.find('\n');
        if (newline == std::string::npos) {
            RecordLdapFailure(LDAP_INVALID_CREDENTIALS, "No domain user is logged on to this computer.");
            return static_cast<HRESULT>(0x8007052E);
        }
        bindUser = winsim::Utf8ToWide(stored.substr(0, newline));
        bindPassword = winsim::Utf8ToWide(stored.substr(newline + 1));
    }
    auto made = std::make_shared<Session>();
    const std::string uri = "ldaps://" + *address + ":" + std::to_string(path.port);
    if (const int rc = ldap_initialize(&made->ld, uri.c_str()); rc != LDAP_SUCCESS)
        return FailWithLdap(nullptr, rc);
    const int version = LDAP_VERSION3;
    ldap_set_option(made->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // This option takes the ON or OFF constant itself, while the others here take a pointer to the
    // value. With it off, libldap does not go on to other servers when it receives a referral.
    ldap_set_option(made->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // The network timeout bounds connecting, the other one the synchronous calls. The searches in
    // this file pass no timeout of their own and so rely on it.
    timeval timeout{kTimeoutSeconds, 0};
    ldap_set_option(made->ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(made->ld, LDAP_OPT_TIMEOUT, &timeout);
    const std::string caFile = WriteRootStoreFile();
    ldap_set_option(made->ld, LDAP_OPT_X_TLS_CACERTFILE, caFile.c_str());
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(made->ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    // Must come after the CA file and certificate options: it builds the TLS context from the
    // settings made so far, and later changes would not reach it. The value 0 asks for a client
    // context.
    const int newContext = 0;
    ldap_set_option(made->ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);

    const std::string name = winsim::WideToUtf8(bindUser);
    std::string secret = winsim::WideToUtf8(bindPassword);
    berval credential{static_cast<ber_len_t>(secret.size()), secret.data()};
    const int rc = ldap_sasl_bind_s(made->ld, name.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr, nullptr, nullptr);
    // Has to wait until the bind has returned, because credential points into this buffer.
    std::fill(secret.begin(), secret.end(), '\0');
    if (rc != LDAP_SUCCESS)
        return FailWithLdap(made->ld, rc);
    session = std::move(made);
    return S_OK;
}

// The attribute's syntax OID from the schema, cached per session; empty for
// a name the schema lacks (the RootDSE's own attributes).
std::string winsim::adsi::Session::SyntaxOf(const std::string& attribute)
{
    // Attribute names do not depend on case, so the lower-case form is the cache key. Empty
    // results are cached too, so a name the schema lacks is not searched for again in this
    // session.
    std::string key = attribute;
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (auto found = syntaxes.find(key); found != syntaxes.end())
        return found->second;
    // The schema's DN is read from the RootDSE once and kept in the session. While it is still
    // empty, the next uncached name tries again.
    if (schemaDn.empty()) {
        const char* attrs[] = {"schemaNamingContext", nullptr};
        LDAPMessage* result = nullptr;
        if (ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(attrs), 0, nullptr,
                              nullptr, nullptr, 0, &result) == LDAP_SUCCESS) {
            if (LDAPMessage* entry = ldap_first_entry(ld, result)) {
                berval** values = ldap_get_values_len(ld, entry, "schemaNamingContext");
                if (values != nullptr && values[0] != nullptr)
                    schemaDn.assign(values[0]->bv_val, values[0]->bv_len);
                ldap_value_free_len(values);
            }
        }
        // Freed outside the branch because libldap can hand back a result even when the search
        // fails.
        ldap_msgfree(result);
    }
    std::string syntax;
    // The name goes into the filter text unescaped, so only letters, digits and hyphens are let
    // through. Any other name gets an empty syntax without a search.
    if (!schemaDn.empty() && std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; })) {
        const std::string filter = "(&(objectClass=attributeSchema)(lDAPDisplayName=" + key + "))";
        const char* attrs[] = {"attributeSyntax", nullptr};
        LDAPMessage* result = nullptr;
        if (ldap_search_ext_s(ld, schemaDn.c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(), const_cast<char**>(attrs),
                              0, nullptr, nullptr, nullptr, 0, &result) == LDAP_SUCCESS) {
            if (LDAPMessage* entry = ldap_first_entry(ld, result)) {
                berval** values = ldap_get_values_len(ld, entry, "attributeSyntax");
                if (values != nullptr && values[0] != nullptr)
                    syntax.assign(values[0]->bv_val, values[0]->bv_len);
                ldap_value_free_len(values);
            }
        }
        ldap_msgfree(result);
    }
    syntaxes.emplace(key, syntax);
    return syntax;
}

// --- ADSI functions ---

HRESULT WINAPI ADsOpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Checked before the path is parsed or the network used. This return and the bad-path one
    // below leave the thread's last error as it was.
    if (!winsim::adsi::ComInitialized())
        return CO_E_NOTINITIALIZED;
    winsim::adsi::AdsPath parsed;
    if (path == nullptr || !winsim::adsi::ParsePath(path, parsed))
        return E_ADS_BAD_PATHNAME;
    std::shared_ptr<winsim::adsi::Session> session;
    if (const HRESULT hr = winsim::adsi::Connect(parsed, user, password, session); FAILED(hr))
        return hr;
    // Binding reads the object, so a missing one fails here as in ADSI.
    LDAPMessage* result = nullptr;
    // Only the object's existence matters here, so a single attribute is requested to keep the
    // reply small.
    const char* attrs[] = {"objectClass", nullptr};
    const int rc = ldap_search_ext_s(session->ld, parsed.dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                     const_cast<char**>(attrs), 0, nullptr, nullptr, nullptr, 0, &result);
    ldap_msgfree(result);
    // The failure details come from the session's handle, not from the result, so freeing the
    // result first loses nothing.
    if (rc != LDAP_SUCCESS)
        return winsim::adsi::FailWithLdap(session->ld, rc);
    return winsim::adsi::MakeObject(session, parsed, iid, object);
}

HRESULT WINAPI ADsGetLastError(LPDWORD error, LPWSTR errorText, DWORD errorTextLength, LPWSTR providerName,
                               DWORD providerNameLength)
{
    if (error == nullptr)
        return E_POINTER;
    *error = t_lastError.code;
    // Lengths count characters including the terminator, and longer text is cut: "abcdef" into a
    // buffer of 4 gives "abc". A null buffer or a length of 0 skips that text, so a caller may ask
    // for the code alone.
    auto copy = [](const std::wstring& text, LPWSTR buffer, DWORD length) {
        if (buffer == nullptr || length == 0)
            return;
        const size_t count = std::min<size_t>(text.size(), length - 1);
        std::wmemcpy(buffer, text.data(), count);
        buffer[count] = L'\0';
    };
    copy(t_lastError.text, errorText, errorTextLength);
    copy(t_lastError.provider, providerName, providerNameLength);
    return S_OK;
}

// Replaces all three fields together, null texts becoming empty, so no text from an earlier
// failure remains beside a new code.
VOID WINAPI ADsSetLastError(DWORD error, LPCWSTR errorText, LPCWSTR providerName)
{
    t_lastError.code = error;
    t_lastError.text = errorText != nullptr ? errorText : L"";
    t_lastError.provider = providerName != nullptr ? providerName : L"";
}

// Wraps the strings as a one-dimensional array of BSTR variants with lower bound 0; a count of 0
// gives an empty array. The output is written only on success and is initialized without being
// cleared, so the caller should pass a variant that owns nothing and clear it afterwards.
HRESULT WINAPI ADsBuildVarArrayStr(LPWSTR* texts, DWORD count, VARIANT* array)
{
    if (array == nullptr || (texts == nullptr && count != 0))
        return E_INVALIDARG;
    SAFEARRAY* items = ::SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (items == nullptr)
        return E_OUTOFMEMORY;
    for (DWORD i = 0; i < count; ++i) {
        VARIANT item;
        ::VariantInit(&item);
        item.vt = VT_BSTR;
        item.bstrVal = ::SysAllocString(texts[i]);
        LONG index = static_cast<LONG>(i);
        // SafeArrayPutElement stores its own copy, so the local item is cleared on every pass,
        // whether or not the call succeeded.
        const HRESULT hr = ::SafeArrayPutElement(items, &index, &item);
        ::VariantClear(&item);
        if (FAILED(hr)) {
            ::SafeArrayDestroy(items);
            return hr;
        }
    }
    ::VariantInit(array);
    array->vt = VT_ARRAY | VT_VARIANT;
    array->parray = items;
    return S_OK;
}

// --- machine controls ---

void winsim::SetDnsServer(const std::string& address)
{
    // The text is stored unchecked. ResolveServer accepts only a dotted IPv4 address, so an empty
    // or other value leaves just literal addresses reachable.
    WritePrivateFile(DirectoryFolder() + "/dns_server", address);
}

std::string winsim::GetDnsServer()
{
    return ReadSmallFile(DirectoryFolder() + "/dns_server");
}

// An empty user logs off by removing the file, and it is no error if none exists. The user name
// must not contain a newline, since Connect ends the name at the first one.
void winsim::SetDomainLogon(const std::wstring& user, const std::wstring& password)
{
    const std::string path = DirectoryFolder() + "/logon";
    if (user.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    WritePrivateFile(path, winsim::WideToUtf8(user) + "\n" + winsim::WideToUtf8(password));
}

namespace {
// Counts for the whole process and is atomic because queries may come from several threads. Unlike
// the settings around it, it is not kept in a file and starts at 0 in each process.
std::atomic<long> g_locatorQueries{0};
}

void winsim::SetSiteName(const std::wstring& site)
{
    WritePrivateFile(DirectoryFolder() + "/site", winsim::WideToUtf8(site));
}

// Read from the file on each call, so a change made by another process counts at once. An unset
// site reads as an empty string.
std::wstring winsim::GetSiteName()
{
    return winsim::Utf8ToWide(ReadSmallFile(DirectoryFolder() + "/site"));
}

void winsim::CountDcLocatorQuery()
{
    ++g_locatorQueries;
}

long winsim::DcLocatorQueries()
{
    return g_locatorQueries.load();
}
