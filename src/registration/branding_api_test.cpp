// The branding client: its reply rules as tables (the order in which a bad
// reply's faults are found, the text members, strict base64, every colour
// scheme) and the client against the loopback management service, TLS
// always verified.
#include "registration/branding_api.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "branding_options.h"
#include "foundation/error.h"
#include "net/http_error.h"
#include "net/proxy_settings.h"
#include "peer_requests.h"
#include "registration_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"

namespace {

namespace Code = EnterpriseInstaller::BrandingErrorCode;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A good reply with one member replaced (a JSON text) or, with "-", removed.
std::string Reply(const std::string& scheme = "\"default\"", const std::string& help = "\"https://help.example\"",
                  const std::string& settings = "[{\"data\": {\"agent_name\": \"Acme\", \"logo\": \"QUJD\"}}]")
{
    // The arguments are pasted in as raw JSON, so a text value carries its own quotes: "\"dark\""
    // is a string and "7" a number.
    std::string info = "{";
    if (scheme != "-")
        info += "\"color_scheme\": " + scheme;
    // A size above 1 means a member already follows the brace, so the comma is written only then.
    // Reply("-", "7") gives {"help_url": 7} for branding_info.
    if (help != "-")
        info += std::string(info.size() > 1 ? ", " : "") + "\"help_url\": " + help;
    info += "}";
    std::string text = "{\"branding_info\": " + info;
    if (settings != "-")
        text += ", \"branding_settings\": " + settings;
    return text + "}";
}

// Completes a reply whose beginning is written out as literal text. It does not fit as Reply's
// third argument, since Reply adds the closing brace itself. Data("\"A\"", "\"QQ\"") gives
// [{"data": {"agent_name": "A", "logo": "QQ"}}]}.
std::string Data(const std::string& name, const std::string& logo)
{
    std::string data = "{";
    if (name != "-")
        data += "\"agent_name\": " + name;
    if (logo != "-")
        data += std::string(data.size() > 1 ? ", " : "") + "\"logo\": " + logo;
    // Closes the reply's root object too.
    return "[{\"data\": " + data + "}}]}";
}

// Turns a throwing call into a number that a table can hold: the error's code, or 0 when nothing
// was thrown. Other exception types are not caught and fail the test. The text is written only
// when an error was caught, so it keeps its earlier value after a success.
uint32_t CodeOf(const std::function<void()>& call, std::wstring* text = nullptr)
{
    try {
        call();
    } catch (const Common::Error& error) {
        if (text != nullptr)
            *text = Common::Error::FormatText(error);
        return error.GetCode();
    }
    return 0;
}

// --- the reply ---

struct ReplyCase {
    const char* name;
    // An owned string, because rows are put together at run time, one of them from 5000 opening
    // and 5000 closing brackets.
    std::string body;
    uint32_t code;            // 0: read
    // Null leaves the text unchecked and compares the code alone.
    const wchar_t* message;   // part of the error's text
};

// Each reply holds its named fault and, where the order matters, a later
// one that must not be the one reported.
const ReplyCase kReplyCases[] = {
    {"Good", Reply(), 0, nullptr},
    {"NotJson", "{\"branding_info\": ", Code::JsonParse, L"* Line 1, Column"},
    {"NestedTooDeep", "{\"branding_info\": " + std::string(5000, '[') + std::string(5000, ']') + "}", Code::JsonParse,
     nullptr},
    {"RootNotObject", "[]", Code::UnexpectedJson, L"Unexpected JSON format."},
    {"NoBrandingInfo", "{\"branding_settings\": 5}", Code::UnexpectedJson, nullptr},
    {"BrandingInfoNotObject", "{\"branding_info\": \"x\", \"branding_settings\": []}", Code::UnexpectedJson, nullptr},
    {"SchemeMissingBeforeHelp", Reply("-", "7"), Code::OptionNotFound, L"Option 'color_scheme' is not found."},
    {"SchemeNumber", Reply("3"), Code::OptionNotString, L"Option 'color_scheme' should contain string value."},
    {"SchemeUnknownBeforeHelp", Reply("\"neon\"", "7", "-"), Code::ColorSchemeNotFound,
     L"Color scheme 'neon' is not found."},
    {"SchemeOtherCase", Reply("\"Default\""), Code::ColorSchemeNotFound, L"Color scheme 'Default' is not found."},
    {"HelpNumberBeforeSettings", Reply("\"default\"", "7", "-"), Code::OptionNotString,
     L"Option 'help_url' should contain string value."},
    {"HelpMissing", Reply("\"default\"", "-"), Code::OptionNotFound, L"Option 'help_url' is not found."},
    {"SettingsMissing", Reply("\"default\"", "null", "-"), Code::UnexpectedJson, nullptr},
    {"SettingsObject", Reply("\"default\"", "null", "{\"data\": {}}"), Code::UnexpectedJson, nullptr},
    {"SettingsEmpty", Reply("\"default\"", "null", "[]"), Code::UnexpectedJson, nullptr},
    {"SettingsTwoEvenWithAGoodFirst",
     Reply("\"default\"", "null", "[{\"data\": {\"agent_name\": \"A\", \"logo\": \"\"}}, {}]"),
     Code::UnexpectedJson, nullptr},
    {"SettingsWithoutData", Reply("\"default\"", "null", "[{\"agent_name\": \"A\"}]"), Code::UnexpectedJson,
     nullptr},
    {"SettingsElementNotObject", Reply("\"default\"", "null", "[\"data\"]"), Code::UnexpectedJson, nullptr},
    {"DataNotObject", Reply("\"default\"", "null", "[{\"data\": \"x\"}]"), Code::OptionNotFound,
     L"Option 'agent_name' is not found."},
    {"AgentNameMissingBeforeLogo", "{\"branding_info\": {\"color_scheme\": \"dark\", \"help_url\": null}, "
                                   "\"branding_settings\": " + Data("-", "\"!\""),
     Code::OptionNotFound, L"Option 'agent_name' is not found."},
    {"AgentNameArray", "{\"branding_info\": {\"color_scheme\": \"dark\", \"help_url\": null}, "
                       "\"branding_settings\": " + Data("[]", "\"!\""),
     Code::OptionNotString, L"Option 'agent_name' should contain string value."},
    {"LogoMissing", "{\"branding_info\": {\"color_scheme\": \"dark\", \"help_url\": null}, "
                    "\"branding_settings\": " + Data("\"A\"", "-"),
     Code::OptionNotFound, L"Option 'logo' is not found."},
    {"LogoNotBase64", "{\"branding_info\": {\"color_scheme\": \"dark\", \"help_url\": null}, "
                      "\"branding_settings\": " + Data("\"A\"", "\"QQ\""),
     Code::LogoInvalid, L"Base64 encoded logo data has invalid format."},
};

// SchemeUnknownBeforeHelp shows how a row works: its scheme is "neon", its help_url is the number
// 7 and its settings are absent. The lookup of "neon" throws before the other two are looked at,
// so ColorSchemeNotFound is the one right answer. The NestedTooDeep row also requires that the
// parser's refusal arrives as a Common::Error, since CodeOf catches nothing else.
TEST(BrandingReply, FaultsAreFoundInTheirOrder)
{
    for (const ReplyCase& c : kReplyCases) {
        SCOPED_TRACE(c.name);
        std::wstring text;
        EXPECT_EQ(CodeOf([&] { EnterpriseInstaller::ReadBrandingReply(c.body); }, &text), c.code)
            << testing::PrintToString(text);
        // Searches for a part of the text, because the formatted error may hold more than the
        // message.
        if (c.message != nullptr) {
            EXPECT_NE(text.find(c.message), std::wstring::npos) << testing::PrintToString(text);
        }
    }
}

TEST(BrandingReply, KeepsTheValues)
{
    // The members "other" and "more" are unknown to the reader and must not disturb it. The logo
    // has a blank inside and ends in a JSON-escaped line break, both of which the decoder has to
    // skip.
    const auto values = EnterpriseInstaller::ReadBrandingReply(
        "/* comments are read */ {\"branding_info\": {\"color_scheme\": \"pinky\", \"help_url\": "
        "\"https://help.example/\u00e9\", \"other\": 1}, \"branding_settings\": [{\"data\": {\"agent_name\": "
        "\"Acme \u00e9\", \"logo\": \"iVBO Rw0K\\n\"}}], \"more\": []}");
    // The accented letter is two bytes in the UTF-8 reply and must come out as one wide character,
    // not as two.
    EXPECT_EQ(values.agentName, L"Acme \u00e9");
    EXPECT_EQ(values.brandColor, 0xFFE20074u);
    EXPECT_EQ(values.helpUrl, L"https://help.example/\u00e9");
    // Eight symbols without padding make six bytes: "iVBO" gives 89 50 4E and "Rw0K" gives 47 0D
    // 0A.
    EXPECT_EQ(values.logo, Bytes("\x89PNG\r\n"));
    // Null and booleans are texts too.
    const auto loose = EnterpriseInstaller::ReadBrandingReply(
        "{\"branding_info\": {\"color_scheme\": \"default\", \"help_url\": null}, \"branding_settings\": "
        "[{\"data\": {\"agent_name\": true, \"logo\": null}}]}");
    // Null passes through GetStringOption as empty text, and the boolean below as the word "true".
    // An empty logo text is valid too and decodes to no bytes.
    EXPECT_EQ(loose.helpUrl, L"");
    EXPECT_EQ(loose.agentName, L"true");
    EXPECT_TRUE(loose.logo.empty());
}

TEST(BrandingReply, EveryColorScheme)
{
    // A second copy of the table, kept on purpose apart from ColorSchemeTable: comparing the table
    // with itself would not notice a changed colour.
    const std::pair<const char*, uint32_t> schemes[] = {
        {"blue_and_yellow", 0xFF0D2F53}, {"scheme_3", 0xFF601800},    {"dark", 0xFF171721},
        {"scheme_8", 0xFF243143},        {"deep_purple", 0xFF570066}, {"deep_sky_blue", 0xFF00698E},
        {"default", 0xFF00204D},         {"green", 0xFF262626},       {"scheme_4", 0xFF2D3F51},
        {"light_blue", 0xFF262626},      {"scheme_7", 0xFFFFFFFF},    {"orange", 0xFF262626},
        {"pinky", 0xFFE20074},           {"scheme_2", 0xFF1E275B},    {"purple", 0xFF262626},
        {"red_fire_brick", 0xFF73060F},  {"red", 0xFF262626},         {"scheme_5", 0xFF372A26},
        {"magenta", 0xFFFFFFFF},         {"dark_and_light_blue", 0xFF003E5E}, {"yellow", 0xFFFADB1F},
    };
    // The loop below finds every name listed here but would miss one that exists in the table
    // alone; the equal size rules that out.
    EXPECT_EQ(EnterpriseInstaller::ColorSchemeTable.size(), std::size(schemes));
    for (const auto& [name, colour] : schemes) {
        SCOPED_TRACE(name);
        // Goes through a whole reply instead of reading the map, so the lookup and the copy into
        // brandColor are covered as well. The name gets its JSON quotes here.
        EXPECT_EQ(EnterpriseInstaller::ReadBrandingReply(Reply("\"" + std::string(name) + "\"")).brandColor, colour);
    }
}

TEST(BrandingReply, StringOptions)
{
    Json::Value object(Json::objectValue);
    // GetStringOption hands back the UTF-8 bytes as they are; the conversion to wide text is left
    // to its callers.
    object["text"] = "a\xc3\xa9";
    object["yes"] = true;
    object["no"] = false;
    // A default Json::Value is null, so this member exists without a value. It must read as empty
    // text, unlike "absent", which must throw.
    object["nothing"] = Json::Value();
    object["number"] = 1;
    object["real"] = 1.5;
    object["array"] = Json::Value(Json::arrayValue);
    object["object"] = Json::Value(Json::objectValue);
    const struct {
        const char* name;
        // Rows that expect an error have "" here, because a throw skips the assignment and the
        // text stays as it was declared.
        const char* text;
        uint32_t code;
    } cases[] = {
        {"text", "a\xc3\xa9", 0},          {"yes", "true", 0},
        {"no", "false", 0},                {"nothing", "", 0},
        {"number", "", Code::OptionNotString}, {"real", "", Code::OptionNotString},
        {"array", "", Code::OptionNotString},  {"object", "", Code::OptionNotString},
        {"absent", "", Code::OptionNotFound},  {"Text", "", Code::OptionNotFound},
    };
    // The last row asks for "Text" while the object holds "text": member names are compared with
    // their case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(CodeOf([&] { text = EnterpriseInstaller::GetStringOption(object, c.name); }), c.code);
        EXPECT_EQ(text, c.text);
    }
    // A value that is not an object has no members.
    for (const Json::Value& other : {Json::Value(Json::arrayValue), Json::Value("text"), Json::Value()})
        EXPECT_EQ(CodeOf([&] { EnterpriseInstaller::GetStringOption(other, "text"); }), Code::OptionNotFound);
}

TEST(BrandingReply, LogoIsStrictBase64)
{
    const struct {
        const char* name;
        // A std::string with an explicit length lets the ZeroByte row hold a real zero among its
        // four bytes; a plain literal would end there.
        std::string text;
        // An empty string is not the same as nullopt: the Empty row must succeed and give no
        // bytes.
        std::optional<std::string> bytes;  // nullopt: invalid
    } cases[] = {
        {"Empty", "", std::string()},
        {"TwoSymbolsPadded", "QQ==", std::string("A")},
        {"TwoSymbolsUnpadded", "QQ", std::nullopt},
        {"ThreeSymbolsPadded", "QUI=", std::string("AB")},
        {"ThreeSymbolsUnpadded", "QUI", std::nullopt},
        {"FullGroup", "QUJD", std::string("ABC")},
        {"BlanksAnywhere", " Q\tU\r\nJ D Q Q = = \n", std::string("ABCA")},
        {"OneSymbolGroup", "QUJDQ", std::nullopt},
        {"TooMuchPadding", "Q===", std::nullopt},
        {"DataAfterPadding", "QQ==QUJD", std::nullopt},
        {"UrlSafeAlphabet", "-_8=", std::nullopt},
        {"StandardAlphabetEnds", "+/8=", std::string("\xfb\xff")},
        {"NonAscii", "QQ\xc3\xa9==", std::nullopt},
        {"OtherCharacter", "QU.D", std::nullopt},
        {"ZeroByte", std::string("QU\0D", 4), std::nullopt},
    };
    // BlanksAnywhere reads as "QUJD" and "QQ==" once its blanks are skipped, which gives "ABC" and
    // "A". In "+/8=" the symbols stand for 62, 63 and 60, whose first 16 bits are FB FF; "-_8="
    // would mean the same in the URL alphabet and must be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        const uint32_t code = CodeOf([&] { bytes = EnterpriseInstaller::DecodeLogo(c.text); });
        // The bytes are compared for valid rows alone; for the others the code is the whole
        // result.
        if (c.bytes.has_value()) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(bytes, Bytes(*c.bytes));
        } else {
            EXPECT_EQ(code, Code::LogoInvalid);
        }
    }
}

TEST(BrandingReply, BrandIdIsOnePathSegment)
{
    // A slash would open another segment, and a question mark or hash sign would end the path, so
    // all three must be escaped. A percent sign becomes %25, which keeps an id that already looks
    // encoded from being read as something else. The two UTF-8 bytes of an accented letter give
    // two escapes.
    const std::pair<std::string, std::string> cases[] = {
        {"42", "42"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"a b/c", "a%20b%2Fc"},
        {"../x?y#z%", "..%2Fx%3Fy%23z%25"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& [id, segment] : cases)
        EXPECT_EQ(EnterpriseInstaller::EncodePathSegment(id), segment) << id;
}

// --- the client against the management service ---

std::string ReadText(const std::string& path)
{
    // Binary mode hands over the certificate file's bytes without translating line ends.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the real client against the peer's listeners. The port comes from a debug value instead of
// the address, so a test moves the client to another listener by setting port_ and leaves the host
// name in the address alone.
class BrandingApiTest : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp returns from that function alone; the macro stops
        // here too, before peer_ is used for the port.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        port_.Set(std::to_wstring(peer_->HttpsPort()));
    }

    // GETs the peer received for a brand's path so far.
    static int Requests(const std::string& path)
    {
        // The path has to be given as it travels, already encoded. The peer's count goes on
        // growing, so tests compare it with a count taken beforehand and not with a fixed number.
        return registration_test::PeerRequests(peer_->HttpUrl(), "/api/presentation/v1/branding-settings/" + path);
    }

    // Each call sends its request at once, since the constructor does the fetching; the getters
    // afterwards read stored values. An empty ca selects the system's certificates.
    static std::unique_ptr<EnterpriseInstaller::BrandingApiImpl> Make(const std::string& brand,
                                                                      const std::string& ca,
                                                                      const std::string& address = "https://localhost")
    {
        // The empty host makes the constructor skip SetProxy.
        return std::make_unique<EnterpriseInstaller::BrandingApiImpl>(address, ca, Http::ProxyServer{"", 0, 0, "", ""},
                                                                      brand);
    }

    // Set in SetUp and not here, because the port is known only once the peer runs.
    registration_test::ScopedDebugValue port_{L"CloudServicePort"};
};

TEST_F(BrandingApiTest, KeepsTheBrandsValues)
{
    // The bundle is the peer's own CA, so verification passes without any change to the machine's
    // stores.
    const auto api = Make("42", peer_->CaFile());
    EXPECT_EQ(api->GetAgentName(), L"Acme Backup \u00e9");
    EXPECT_EQ(api->GetBrandColor(), 0xFF171721u);
    EXPECT_EQ(api->GetHelpUrl(), L"https://help.example.invalid/42");
    EXPECT_EQ(api->GetLogo(), Bytes("\x89PNG test logo"));
    // An id that is not one path segment as it stands reaches its brand
    // encoded, and nothing else.
    const int before = Requests("a%20b%2Fc");
    EXPECT_EQ(Make("a b/c", peer_->CaFile())->GetAgentName(), L"Acme Backup \u00e9");
    // Exactly one more: the id arrived under its encoded path, and one construction sent one
    // request.
    EXPECT_EQ(Requests("a%20b%2Fc"), before + 1);
}

TEST_F(BrandingApiTest, ServerFailures)
{
    // Each brand id selects a prepared answer of the peer. The reply rules have their own table
    // above; these rows show that the same codes come through the client, and add what only a
    // server can cause, a bad status or an empty body.
    const struct {
        const char* name;
        const char* brand;
        uint32_t code;
        const wchar_t* message;
    } cases[] = {
        {"UnknownScheme", "44", Code::ColorSchemeNotFound, L"Color scheme 'Dark' is not found."},
        {"EmptyBody", "45", Code::EmptyResponse, L"Received empty response from server."},
        {"ServerError", "46", Code::HttpStatus, L"Failed to receive branding information from server. Http status: '500'."},
        {"NoJson", "47", Code::JsonParse, nullptr},
        {"NestedTooDeep", "48", Code::JsonParse, nullptr},
        {"NoBrandingInfo", "49", Code::UnexpectedJson, nullptr},
        {"TwoSettings", "50", Code::UnexpectedJson, nullptr},
        {"LogoUnpadded", "51", Code::LogoInvalid, nullptr},
        {"HelpNumber", "52", Code::OptionNotString, nullptr},
        {"NoAgentName", "53", Code::OptionNotFound, nullptr},
        {"UnknownBrand", "99", Code::HttpStatus, L"Http status: '404'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text;
        // The object is dropped at once: the fault has to surface while it is being constructed.
        EXPECT_EQ(CodeOf([&] { Make(c.brand, peer_->CaFile()); }, &text), c.code) << testing::PrintToString(text);
        if (c.message != nullptr) {
            EXPECT_NE(text.find(c.message), std::wstring::npos) << testing::PrintToString(text);
        }
    }
}

TEST_F(BrandingApiTest, TheServerIsAlwaysVerified)
{
    // Taken before the refused attempts, so that a request which slipped through any of them shows
    // up as a difference.
    const int before = Requests("42");
    // No bundle and the peer's CA in no store: refused before any request,
    // never sent unverified.
    EXPECT_EQ(CodeOf([] { Make("42", ""); }), Http::kTransferErrorCode);
    // A bundle of another CA.
    EXPECT_EQ(CodeOf([] { Make("42", peer_->OtherCaFile()); }), Http::kTransferErrorCode);
    // The right CA, but a certificate for another host name.
    port_.Set(std::to_wstring(peer_->HttpsOtherPort()));
    // The chain is good here, so the host name check alone has to refuse the connection.
    EXPECT_EQ(CodeOf([] { Make("42", peer_->CaFile()); }), Http::kTransferErrorCode);
    port_.Set(std::to_wstring(peer_->HttpsPort()));
    // Requests asks the peer through its own HTTP address, so the count does not depend on where
    // port_ points. An unchanged count proves that all three attempts ended before a GET was
    // received.
    EXPECT_EQ(Requests("42"), before);
    // Plain HTTP is refused before anything is sent.
    port_.Set(std::to_wstring(peer_->HttpPort()));
    // The port now leads to a listener that would answer plain HTTP, so the refusal comes from the
    // check of the address and not from a failed connection.
    EXPECT_EQ(CodeOf([] { Make("42", "", "http://localhost"); }), Code::AddressNotHttps);
    EXPECT_EQ(Requests("42"), before);
    // No bundle: the machine's stores decide.
    port_.Set(std::to_wstring(peer_->HttpsPort()));
    // Must stay after the first attempt of this test, which also passes no bundle and expects a
    // refusal: once the CA is in the ROOT store, that same call succeeds.
    testsupport::ScopedStoreCertificate trusted("ROOT", "peer-ca", ReadText(peer_->CaFile()));
    // Without the certificate the next Make would throw, so the test stops here with the real
    // cause.
    ASSERT_TRUE(trusted.Added());
    EXPECT_EQ(Make("42", "")->GetAgentName(), L"Acme Backup \u00e9");
    // The one request of the whole test that was allowed to arrive.
    EXPECT_EQ(Requests("42"), before + 1);
}

}  // namespace
