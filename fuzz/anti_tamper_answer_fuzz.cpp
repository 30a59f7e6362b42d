// Fuzzes the reading of the local anti-tamper service's replies: any body of
// a 200 reply gives the member's truth or one of the client's two reply
// errors, nothing else; a truth that is given is the boolean the body holds
// (read here again with the JSON library), and an error for a body that
// parses keeps the body in its "HttpResponse" field.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "foundation/error.h"
#include "registration/anti_tamper_rest_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const char* member : {"passwordProtectionEnabled", "result"}) {
        bool value = false;
        try {
            value = AntiTamperProtection::ReadBooleanReply(200, body, member);
        } catch (const Common::Error& error) {
            const uint32_t code = error.GetCode();
            FUZZ_CHECK(code == AntiTamperProtection::kJsonParseCode ||
                       code == AntiTamperProtection::kUnexpectedResponseCode);
            if (code == AntiTamperProtection::kUnexpectedResponseCode) {
                FUZZ_CHECK(error.GetNumberField("HttpStatus") == 200);
                const char* kept = error.GetNarrowField("HttpResponse");
                FUZZ_CHECK(kept != nullptr && std::strncmp(kept, body.c_str(), body.size() + 1) == 0);
            }
            continue;
        }
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        FUZZ_CHECK(reader->parse(body.data(), body.data() + body.size(), &root, &errors));
        FUZZ_CHECK(root.isObject() && root[member].isBool() && root[member].asBool() == value);
    }
    return 0;
}
