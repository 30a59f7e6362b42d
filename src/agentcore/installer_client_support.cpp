// The facade's helpers that do not hold a client: the buffer protocol, the
// error conversion, the request path, proxy texts, the mode and the logon.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include <windows.h>

#include "agentcore/installer_client.h"

#include <memory>
#include <string>
#include <vector>

#include "agentcore/zolk_api.h"
#include "agentcore/zolk_error.h"
#include "foundation/error.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "foundation/uri.h"
#include "net/http_error.h"
#include "net/proxy_settings.h"
#include "system/accounts.h"

namespace {

// A text of up to 4095 characters plus its NUL is read in one call; a longer one costs
// ReadIntoBuffer a second call.
constexpr uint32_t kFirstBufferSize = 4096;

// The types stand in the order of the names, and the count leaves out $module:
// "code,HttpStatus,$module" goes with 2. MakeError has to pass its values in that same order.
constexpr Common::FieldType kCodeTypes[] = {Common::FieldType::Number};
constexpr Common::FieldSet kCodeFields{"code,$module", kCodeTypes, 1};
constexpr Common::FieldType kStatusTypes[] = {Common::FieldType::Number, Common::FieldType::Number};
constexpr Common::FieldSet kStatusFields{"code,HttpStatus,$module", kStatusTypes, 2};
// One table serves both sets below: kReplyFields takes the first five types and kResourceFields
// all six, so Resource has to stay the last value.
constexpr Common::FieldType kReplyTypes[] = {Common::FieldType::Number, Common::FieldType::Number,
                                             Common::FieldType::Narrow, Common::FieldType::Narrow,
                                             Common::FieldType::Narrow, Common::FieldType::Narrow};
constexpr Common::FieldSet kReplyFields{"code,HttpStatus,Domain,Reason,DebugMessage,$module", kReplyTypes, 5};
constexpr Common::FieldSet kResourceFields{"code,HttpStatus,Domain,Reason,DebugMessage,Resource,$module",
                                           kReplyTypes, 6};

// A null member of the C error becomes an empty text, so an absent reason and an empty one look
// the same in the facade's error.
const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// FreeSid and the system layer's buffer release, as deleters.
struct SidRelease {
    void operator()(void* sid) const { ::FreeSid(sid); }
};
struct BufferRelease {
    void operator()(void* buffer) const { Windows::FreeBuffer(buffer); }
};

}  // namespace

// Offers the getter a buffer and, on kZolkBufferTooSmall, grows it to the size the getter reported
// and asks again. For 5000 characters the first call offers 4096, needed becomes 5001 and the
// second call fits. A value that grew between two calls just takes another round; another code
// ends the loop as an exception.
std::string ZirnelClient::Facade::ReadIntoBuffer(const BufferGetter& getter, const Common::ErrorLocation& location)
{
    std::string text(kFirstBufferSize, '\0');
    uint32_t needed = 0;
    for (;;) {
        zolk_error_t* error = getter(text.data(), static_cast<uint32_t>(text.size()), &needed);
        if (error == nullptr)
            break;
        if (error->code != kZolkBufferTooSmall) {
            // Converted before it is freed, because MakeError reads the texts the C error points
            // to.
            const Common::Error converted = MakeError(*error, location, std::string());
            FreeZolkError(error);
            throw converted;
        }
        FreeZolkError(error);
        text.resize(needed);
    }
    // Zero means there is no text at all; without this return, needed - 1 below would wrap around.
    if (needed == 0)
        return std::string();
    // The reported size counts the NUL: "tenant-42" gives 10 and is cut to 9 characters, which
    // also drops the buffer's zero filling.
    if (needed <= text.size() && text[needed - 1] == '\0')
        text.resize(needed - 1);
    return text;
}

// The field set follows what the error holds: without an HTTP status the code alone, with a status
// but no domain both numbers, with a domain the reply's texts too. A resource shows only in that
// last case.
Common::Error ZirnelClient::Facade::MakeError(const zolk_error_t& error, const Common::ErrorLocation& location,
                                              const std::string& resource)
{
    // A failed reply's body is the message: its secrets and tokens must not
    // reach the error text or the log that shows it.
    const std::wstring message = Common::FromUtf8String(Common::MaskBodyText(OrEmpty(error.message)));
    // The step through uint32_t keeps a negative code within 32 bits: -1 becomes 4294967295 and is
    // not sign-extended to 64 bits.
    const uint64_t code = static_cast<uint32_t>(error.code);
    const uint64_t status = static_cast<uint32_t>(error.http_status);
    Common::Error result;
    if (error.http_status == 0) {
        result = Common::MakeError(location, kFacadeErrorCode, message, kCodeFields, code);
    } else if (error.domain == nullptr) {
        result = Common::MakeError(location, kFacadeErrorCode, message, kStatusFields, code, status);
    } else {
        // These texts come out of the reply as well, so they are masked like the message.
        const std::string domain = Common::MaskBodyText(error.domain);
        const std::string reason = Common::MaskBodyText(OrEmpty(error.reason));
        const std::string debug = Common::MaskBodyText(OrEmpty(error.debug_message));
        result = resource.empty()
                     ? Common::MakeError(location, kFacadeErrorCode, message, kReplyFields, code, status, domain,
                                         reason, debug)
                     : Common::MakeError(location, kFacadeErrorCode, message, kResourceFields, code, status, domain,
                                         reason, debug, resource);
    }
    // A status means a server answered, and that status's own error becomes the cause. It gets the
    // message already masked, so the cause shows no more than the error itself.
    if (error.http_status != 0)
        result.SetCause(Http::CreateError(error.http_status, message));
    return result;
}

// The path goes in as it stands and must not hold a query yet, or the first pair would add a
// second '?'. Keys and values are encoded, so an '&' inside a value cannot end its pair: a = "x&y"
// gives "?a=x%26y".
std::string ZirnelClient::Facade::BuildRequestUrl(const Http::Request& request)
{
    std::string url = request.path;
    char separator = '?';
    for (const auto& [key, value] : request.query) {
        url += separator;
        url += Common::UriEncode(key, 0);
        url += '=';
        url += Common::UriEncode(value, 0);
        separator = '&';
    }
    return url;
}

// Reduces the two addresses to one: the https text wins, and the http text is used when the other
// is null or empty. With neither, or with null settings, the result is a default ProxyServer.
Http::ProxyServer ZirnelClient::Facade::ToProxyServer(const zolk_proxy_settings_t* settings)
{
    Http::ProxyServer proxy;
    if (settings == nullptr)
        return proxy;
    std::string text = settings->https != nullptr ? settings->https : "";
    if (text.empty() && settings->http != nullptr)
        text = settings->http;
    if (!text.empty())
        Network::ParseHttpProxyAddress(text, proxy);
    return proxy;
}

// A password without a login is left out, while credentials without a host are kept, as in
// "alice:pw@".
std::string ZirnelClient::Facade::FormatProxyAddress(const Http::ProxyServer& proxy)
{
    std::string text;
    if (!proxy.login.empty()) {
        text += proxy.login;
        if (!proxy.password.empty())
            text += ":" + proxy.password;
        text += "@";
    }
    // The port is written only behind a host, so a default ProxyServer gives an empty text
    // although it has a port.
    if (!proxy.host.empty())
        text += proxy.host + ":" + std::to_string(proxy.port);
    return text;
}

bool ZirnelClient::Facade::IsLocalAgentCoreMode()
{
    // One reading for both decisions: the client a handle holds and which
    // address GetAddress reads.
    return !IsServerlessRequested();
}

// Looks for the INTERACTIVE group, S-1-5-4, in the process's token. A failed system call throws,
// so false means that the group was looked for and not found enabled.
bool ZirnelClient::Facade::IsProcessInteractive()
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&authority, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) {
        // Read before the exception is built, since work done for that could overwrite the
        // thread's last error.
        const DWORD code = ::GetLastError();
        throw Common::Error(COMMON_LOCATION, kFacadeErrorCode,
                            "Unable to allocate sid for SECURITY_INTERACTIVE_RID group")
            .AddWindowsError(static_cast<int32_t>(code));
    }
    const std::unique_ptr<void, SidRelease> interactive(sid);
    const std::unique_ptr<void, BufferRelease> groups(Windows::QueryTokenInformation(TokenGroups));
    if (!groups) {
        const DWORD code = ::GetLastError();
        throw Common::Error(COMMON_LOCATION, kFacadeErrorCode, "Unable to get token information for current process.")
            .AddWindowsError(static_cast<int32_t>(code));
    }
    // The SIDs in the list point into the same buffer, so groups has to live until the loop is
    // done.
    const auto* list = static_cast<const TOKEN_GROUPS*>(groups.get());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        const SID_AND_ATTRIBUTES& group = list->Groups[i];
        // Being listed is not enough: a group can stand in the token without being enabled, and
        // then it does not count here.
        if (::EqualSid(group.Sid, interactive.get()) && (group.Attributes & SE_GROUP_ENABLED) != 0)
            return true;
    }
    return false;
}
