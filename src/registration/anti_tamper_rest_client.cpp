#include "registration/anti_tamper_rest_client.h"

#ifdef _WIN32
// Before windows.h: the transport's headers need the socket declarations of
// winsock2.h (the stand-in's sockets come from the system's own headers).
#include <winsock2.h>
#endif
#include <windows.h>

#include <json/json.h>

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json_reading.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "system/accounts.h"
#include "system/local_servers.h"
#include "system/registry_tools.h"

namespace {

constexpr char kStatusPath[] = "api/sendrith/v2/uninstall-password-protection/status";
constexpr char kValidatePath[] = "api/sendrith/v2/uninstall-password-protection/validate";
constexpr int32_t kAntiTamperTimeoutSeconds = 20;
constexpr wchar_t kGlobalKey[] = L"SOFTWARE\\Varonel\\Global";
constexpr wchar_t kHashSaltValue[] = L"AntiTamperHashSalt";
// bcrypt's "2a" variant with 2^12 rounds: what the service expects.
constexpr char kHashPrefix[] = "$2a$";
constexpr unsigned long kHashCost = 12;
constexpr size_t kHashLength = 60;

Common::Error ResponseError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey text,
                            int32_t status, const std::string& body)
{
    // Sign-extended, as the reply's status is a 32-bit number.
    return Common::MakeError(location, code, Common::GetMessageText(text), AntiTamperProtection::kResponseFields,
                             static_cast<uint64_t>(static_cast<int64_t>(status)), body);
}

bool BooleanAnswer(const Http::TransportResult& result, const char* member)
{
    return AntiTamperProtection::ReadBooleanReply(result.status, std::string(result.body.begin(), result.body.end()),
                                                  member);
}

Common::Error HashError(const Common::ErrorLocation& location)
{
    return Common::Error(location, AntiTamperProtection::kHashFailedCode,
                         Common::GetMessageText(Msg::kAntiTamperHashFailed));
}

struct SidHolder {
    PSID sid = nullptr;
    ~SidHolder()
    {
        if (sid != nullptr)
            ::FreeSid(sid);
    }
};

struct BufferHolder {
    LPVOID buffer = nullptr;
    ~BufferHolder()
    {
        if (buffer != nullptr)
            Windows::FreeBuffer(buffer);
    }
};

// Whoever listens first on a free port gets the connections to it: the
// password's hash goes only where every local listener of the port runs as
// LocalSystem, the service's account. Nobody listening is left to the
// request, which then fails to connect.
void CheckServiceProcess(int32_t port)
{
    const auto untrusted = [port](const std::wstring& process, uint32_t cause) {
        Common::Error error(COMMON_LOCATION, AntiTamperProtection::kServiceUntrustedCode,
                            Common::Format(Common::GetMessageText(Msg::kAntiTamperServiceUntrusted),
                                           {std::to_wstring(port), process}));
        if (cause != 0)
            error.AddWindowsError(static_cast<int32_t>(cause));
        return error;
    };
    std::vector<uint32_t> listeners;
    uint32_t error = 0;
    if (port < 1 || port > 65535 || !Windows::FindLocalTcpListeners(static_cast<uint16_t>(port), listeners, error))
        throw untrusted(L"?", error);
    for (const uint32_t listener : listeners) {
        if (!Windows::IsSystemProcess(listener, error))
            throw untrusted(std::to_wstring(listener), error);
    }
}

}  // namespace

Http::Endpoint AntiTamperProtection::DefaultEndpoint{"localhost", 6109};

std::string AntiTamperProtection::ReadHashSalt()
{
    std::wstring text;
    if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kGlobalKey, kHashSaltValue, text, false) || text.empty())
        return kDefaultHashSalt;
    std::string salt;
    Common::WideToUtf8(salt, text.c_str());
    return salt;
}

AntiTamperProtection::RestApiClient::RestApiClient()
{
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    // The service listens on this machine only and has no certificate to
    // check; without a proxy the request never leaves the machine.
    options->SetCaBundlePath(std::string());
    options->SetVerifyHost(0);
    options->SetVerifyPeer(0);
    options->SetTimeout(kAntiTamperTimeoutSeconds);
    Http::Curl::TransportFactory factory(options);
    transport_ = factory.CreateTransport(DefaultEndpoint, Http::AuthorizationValue{});
    port_ = DefaultEndpoint.port;
}

AntiTamperProtection::RestApiClient::~RestApiClient() = default;

bool AntiTamperProtection::RestApiClient::IsProcessTrusted() const
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    SidHolder system;
    if (!::AllocateAndInitializeSid(&authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system.sid)) {
        const DWORD code = ::GetLastError();
        throw Common::Error(COMMON_LOCATION, kSidFailedCode, Common::GetMessageText(Msg::kAntiTamperSidFailed))
            .AddWindowsError(static_cast<int32_t>(code));
    }
    BufferHolder user;
    user.buffer = Windows::QueryTokenInformation(TokenUser);
    if (user.buffer == nullptr) {
        const DWORD code = ::GetLastError();
        throw Common::Error(COMMON_LOCATION, kTokenInformationFailedCode,
                            Common::GetMessageText(Msg::kAntiTamperTokenInformationFailed))
            .AddWindowsError(static_cast<int32_t>(code));
    }
    return ::EqualSid(static_cast<TOKEN_USER*>(user.buffer)->User.Sid, system.sid) != FALSE;
}

bool AntiTamperProtection::RestApiClient::IsPasswordRequired()
{
    if (IsProcessTrusted())
        return false;
    Http::Request request;
    request.path = kStatusPath;
    return BooleanAnswer(transport_->Get(request), "passwordProtectionEnabled");
}

bool AntiTamperProtection::RestApiClient::CheckPassword(const std::wstring& password)
{
    Json::Value body(Json::objectValue);
    body["passwordHash"] = CalculateHash(Core::ConvertToUtf8(password));
    // One line ending with a line feed, as the service reads it.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, body) + "\n";

    CheckServiceProcess(port_);
    Http::Request request;
    request.path = kValidatePath;
    request.headers[Http::ContentTypeHeaderName] = Http::JsonContentType;
    request.body.assign(text.begin(), text.end());
    return BooleanAnswer(transport_->Post(request), "result");
}

bool AntiTamperProtection::ReadBooleanReply(int32_t status, const std::string& body, const char* member)
{
    if (status < 200 || status > 299)
        throw ResponseError(COMMON_LOCATION, kServiceFailedCode, Msg::kAntiTamperServiceFailed, status, body);
    Json::Value root;
    std::string errors;
    if (!Registration::Detail::ReadJson(body, root, errors)) {
        throw Common::Error(COMMON_LOCATION, kJsonParseCode,
                            InstSupp::Format(Common::GetMessageText(Msg::kAntiTamperParseJson),
                                             Common::FromUtf8String(errors)));
    }
    // Exactly a boolean: a number or null that converts to one is not an answer.
    if (!root.isObject() || !root.isMember(member) || !root[member].isBool())
        throw ResponseError(COMMON_LOCATION, kUnexpectedResponseCode, Msg::kAntiTamperUnexpectedResponse, status,
                            body);
    return root[member].asBool();
}

std::string AntiTamperProtection::CalculateHash(const std::string& password)
{
    return CalculateHash(password, ReadHashSalt());
}

std::string AntiTamperProtection::CalculateHash(const std::string& password, const std::string& saltInput)
{
    char setting[64] = {};
    // The terminating zero counts, as bcrypt takes only the first 16 bytes.
    if (crypt_gensalt_rn(kHashPrefix, kHashCost, saltInput.c_str(), static_cast<int>(saltInput.size() + 1), setting,
                         sizeof(setting)) == nullptr)
        throw HashError(COMMON_LOCATION);
    // crypt_rn needs the whole work area of struct crypt_data (about 32 KiB);
    // a smaller buffer makes every call fail.
    auto work = std::make_unique<crypt_data>();
    std::memset(work.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_rn(password.c_str(), setting, work.get(), static_cast<int>(sizeof(crypt_data)));
    // A failed hash may also come back as a text starting with '*'.
    if (hash == nullptr || hash[0] == '*' || std::strlen(hash) != kHashLength)
        throw HashError(COMMON_LOCATION);
    return std::string(hash);
}
