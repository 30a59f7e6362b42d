// Fuzzes the reading of the local anti-tamper service's answers: any body
// gives the member's truth or the client's "answer unreadable" error, nothing
// else; a truth that is given is the boolean the body holds (read here again
// with the JSON library).
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "foundation/error.h"
#include "logic/anti_tamper_rest_client.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const char* member : {"passwordProtectionEnabled", "valid"}) {
        bool value = false;
        try {
            value = AntiTamperProtection::ReadBooleanAnswer(body, member);
        } catch (const Common::Error& error) {
            FUZZ_CHECK(error.GetCode() == AntiTamperProtection::kAnswerUnreadableCode);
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
