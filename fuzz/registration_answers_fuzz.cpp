// Fuzzes the readers of the cloud servers' JSON answers (account server and
// the authorization server's metadata): any body gives a value or the
// client's own error for it, nothing else; a 401 answer's body gives the
// "unauthorized" error or, for JSON of the wrong shape, the "unexpected
// response" one. What is given agrees with the body as the JSON library
// reads it here: one host per item of a list, a text member where the body
// has one.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "answer_readers.h"
#include "foundation/error.h"
#include "registration/server_api.h"
#include "registration/ulvo_api.h"

namespace {

// Runs `read`; true when it gave a value, false when it threw one of `codes`.
bool Gives(const std::function<void()>& read, std::initializer_list<uint32_t> codes)
{
    try {
        read();
        return true;
    } catch (const Common::Error& error) {
        bool known = false;
        for (uint32_t code : codes)
            known = known || error.GetCode() == code;
        FUZZ_CHECK(known);
        return false;
    }
}

std::unique_ptr<Json::Value> Independent(const std::string& body)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    auto root = std::make_unique<Json::Value>();
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), root.get(), &errors))
            return nullptr;
    } catch (const Json::Exception&) {
        return nullptr;
    }
    return root;
}

// A member as the readers take it: a string or a boolean, else nothing.
std::string Member(const Json::Value& root, const char* name)
{
    if (!root.isObject())
        return {};
    const Json::Value& value = root[name];
    return value.isString() || value.isBool() ? value.asString() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto root = Independent(body);
    constexpr uint32_t kParse = Ulvo::kJsonParseCode;
    constexpr uint32_t kShape = Ulvo::kUnexpectedResponseCode;

    std::string regional;
    if (Gives([&] { regional = Ulvo::Detail::ReadRegionalServer(body); }, {kParse}))
        FUZZ_CHECK(root != nullptr && regional == Member(*root, "server_url"));
    else
        FUZZ_CHECK(root == nullptr);

    Gives([&] { (void)Ulvo::Detail::ReadUserId(body); }, {kParse, kShape, Ulvo::kNoPersonalTenantCode});
    Gives([&] { (void)Ulvo::Detail::ReadUserRoles(body); }, {kParse, kShape});

    std::vector<Ulvo::Host> hosts;
    if (Gives([&] { hosts = Ulvo::Detail::ReadHosts(body); }, {kParse, kShape})) {
        FUZZ_CHECK(root != nullptr && root->isArray() && hosts.size() == root->size());
        for (Json::ArrayIndex i = 0; i < root->size(); ++i) {
            FUZZ_CHECK(hosts[i].host == Member((*root)[i], "host"));
            FUZZ_CHECK(hosts[i].name == Member((*root)[i], "name"));
        }
    }

    Ulvo::BackupConsoleAddress console;
    if (Gives([&] { console = Ulvo::Detail::ReadBackupConsoleAddress(body); }, {kParse})) {
        FUZZ_CHECK(root != nullptr && console.server_address == Member(*root, "server_address") &&
              console.url == Member(*root, "url"));
    }

    RegistrationRestApi::Detail::ServerMetadata metadata;
    if (Gives([&] { metadata = RegistrationRestApi::Detail::ReadServerMetadata(body); },
              {RegistrationRestApi::kJsonParseCode})) {
        FUZZ_CHECK(root != nullptr && metadata.deviceAuthorizationEndpoint == Member(*root, "device_authorization_endpoint") &&
              metadata.tokenEndpoint == Member(*root, "token_endpoint"));
    }

    Http::TransportResult unauthorized;
    unauthorized.status = 401;
    unauthorized.body.assign(body.begin(), body.end());
    FUZZ_CHECK(!Gives([&] { Ulvo::CheckResponse(unauthorized); }, {Ulvo::kUnauthorizedCode, kShape, kParse}));
    return 0;
}
