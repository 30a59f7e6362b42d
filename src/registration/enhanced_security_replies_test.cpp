/*
 * Exercises the reply readers and the password body builder directly, without a client or a
 * connection. The tests pass in a status and body text, or a password, and compare the result or
 * the error that was thrown. CodeOf turns both outcomes into one number, which lets a table mix
 * accepted and refused replies. The tables pin the order of the checks as well as their results.
 */
#include "registration/enhanced_security.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "foundation/error.h"
#include "foundation/secret_masking.h"
#include "registration/server_api.h"

namespace {

using EnhancedSecurity::PasswordComplexity;
using EnhancedSecurity::PasswordValidation;

// The code of the error a call throws, 0 when it returns.
template <class Call>
uint32_t CodeOf(Call&& call, Common::Error* caught = nullptr)
{
    // Only Common::Error is turned into a code. An exception of another type passes through, so it
    // cannot be mistaken for a refused reply.
    try {
        call();
    } catch (const Common::Error& error) {
        // The copy lets a test look at the fields after the catch block has ended. When the call
        // returns normally, the caller's object keeps whatever it held before.
        if (caught != nullptr)
            *caught = error;
        return error.GetCode();
    }
    return 0;
}

TEST(EnhancedSecurityRepliesTest, EnabledReplyReadsBooleanLikeMembersOnly)
{
    struct Case {
        int32_t status;
        const char* body;
        uint32_t code;  // 0: answers `enabled`
        bool enabled;
    };
    // The rows at 199, 299 and 300 mark the edges of the accepted range, and 199 and 300 carry a
    // valid body so that only the status can cause the failure. The 500 row has a body that would
    // not parse, which shows that the status is judged first. The 0.5 row guards against a
    // conversion to integer.
    const Case cases[] = {
        {200, R"({"enabled": true})", 0, true},
        {200, R"({"enabled": false})", 0, false},
        {200, R"({"enabled": 1})", 0, true},
        {200, R"({"enabled": 0.5})", 0, true},
        {200, R"({"enabled": 0})", 0, false},
        {200, R"({"enabled": null})", 0, false},
        {299, R"({"enabled": true})", 0, true},
        {200, R"({"enabled": "yes"})", EnhancedSecurity::kUnexpectedResponseCode, false},
        {200, R"({"enabled": []})", EnhancedSecurity::kUnexpectedResponseCode, false},
        {200, R"({"other": true})", EnhancedSecurity::kUnexpectedResponseCode, false},
        {200, R"([true])", EnhancedSecurity::kUnexpectedResponseCode, false},
        // An empty body is JSON null: not an object.
        {204, "", EnhancedSecurity::kUnexpectedResponseCode, false},
        {200, "not json", RegistrationRestApi::kJsonParseCode, false},
        {300, R"({"enabled": true})", EnhancedSecurity::kConnectionFailedCode, false},
        {199, R"({"enabled": true})", EnhancedSecurity::kConnectionFailedCode, false},
        {500, "not json", EnhancedSecurity::kConnectionFailedCode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Starts as the opposite of the expected answer, so a call that returned without setting
        // it would fail the comparison below.
        bool enabled = !c.enabled;
        EXPECT_EQ(CodeOf([&] { enabled = EnhancedSecurity::ReadEnabledReply(c.status, c.body); }), c.code);
        // In an error row the call throws before the assignment and the variable still holds its
        // start value, so there is nothing to compare.
        if (c.code == 0) {
            EXPECT_EQ(enabled, c.enabled);
        }
    }
}

TEST(EnhancedSecurityRepliesTest, ReplyErrorsCarryRequestStatusAndMaskedBody)
{
    Common::Error error;
    // The -1 status fails the range check before the body is parsed, yet the body is still
    // attached to the error. The member x comes through unchanged, which shows that masking
    // replaces the password value and not the whole text.
    ASSERT_EQ(CodeOf([] { EnhancedSecurity::ReadEnabledReply(-1, R"({"password":"Pa55!word","x":1})"); }, &error),
              EnhancedSecurity::kConnectionFailedCode);
    EXPECT_STREQ(error.GetFieldNames(), "request,code,response,$module");
    EXPECT_STREQ(error.GetNarrowField("request"), "/api/mms/tenant_settings/enhanced_security");
    // The status is sign-extended.
    EXPECT_EQ(error.GetNumberField("code"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_STREQ(error.GetNarrowField("response"), R"({"password":"*****","x":1})");
    EXPECT_EQ(error.GetDescription(), L"Connection failed.");

    // The status is fine this time and the array is what fails. The request field must now name
    // the validation path, since each reader puts its own path in the error.
    ASSERT_EQ(CodeOf([] { EnhancedSecurity::ReadValidationReply(200, "[]"); }, &error),
              EnhancedSecurity::kUnexpectedResponseCode);
    EXPECT_STREQ(error.GetNarrowField("request"), "/api/mms/local_encryption/validate_password");
    EXPECT_EQ(error.GetNumberField("code"), 200u);
    EXPECT_EQ(error.GetDescription(), L"Received unexpected response from server.");

    // A body that is no JSON is the reader's error, without the fields.
    ASSERT_EQ(CodeOf([] { EnhancedSecurity::ReadValidationReply(200, "{oops"); }, &error),
              RegistrationRestApi::kJsonParseCode);
    // The text comes from the JSON parser, so the test asks only that there is some.
    EXPECT_FALSE(error.GetDescription().empty());
}

TEST(EnhancedSecurityRepliesTest, ValidationReplyReadsVerdictComplexityAndWeaknesses)
{
    struct Case {
        const char* body;
        bool valid;
        PasswordComplexity complexity;
        // short, upper, lower, digit, other
        bool flags[5];
    };
    // The verdict is given as true, 0, null and 2 to cover the boolean-like forms. The third row
    // names shortPassword twice and leaves out nonAlphaNumericIsAbsent: the repeat does no harm
    // and the last flag stays false. The second row has just that last flag, so a mix-up between
    // flags would show.
    const Case cases[] = {
        {R"({"is_password_valid": true, "complexity": "strong", "weaknesses": []})",
         true, PasswordComplexity::Strong, {false, false, false, false, false}},
        {R"({"is_password_valid": 0, "complexity": "satisfactory", "weaknesses": ["nonAlphaNumericIsAbsent"]})",
         false, PasswordComplexity::Satisfactory, {false, false, false, false, true}},
        {R"({"is_password_valid": null, "complexity": "weak",
             "weaknesses": ["shortPassword", "upperCaseLetterIsAbsent", "lowerCaseLetterIsAbsent",
                            "base10DigitIsAbsent", "shortPassword"]})",
         false, PasswordComplexity::Weak, {true, true, true, true, false}},
        {R"({"is_password_valid": 2, "complexity": "strong", "weaknesses": []})",
         true, PasswordComplexity::Strong, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const PasswordValidation read = EnhancedSecurity::ReadValidationReply(200, c.body);
        EXPECT_EQ(read.isPasswordValid, c.valid);
        EXPECT_EQ(read.complexity, c.complexity);
        // The indexes follow the order given at the flags array; a change to one needs the same
        // change to the other.
        EXPECT_EQ(read.shortPassword, c.flags[0]);
        EXPECT_EQ(read.upperCaseLetterIsAbsent, c.flags[1]);
        EXPECT_EQ(read.lowerCaseLetterIsAbsent, c.flags[2]);
        EXPECT_EQ(read.base10DigitIsAbsent, c.flags[3]);
        EXPECT_EQ(read.nonAlphaNumericIsAbsent, c.flags[4]);
    }
}

TEST(EnhancedSecurityRepliesTest, ValidationReplyRefusesMalformedMembers)
{
    struct Case {
        const char* body;
        uint32_t code;
        const wchar_t* text;  // null: the standard text of the code
    };
    const uint32_t unexpected = EnhancedSecurity::kUnexpectedResponseCode;
    const uint32_t unknown = EnhancedSecurity::kUnknownValueCode;
    // The rows separate two kinds of refusal. A missing member or a wrong JSON type is an
    // unexpected response, while a value that can be read as text but is not on the list is an
    // unknown value. So complexity 2 gives the first code, and complexity true gives the second
    // with 'true' in the message.
    const Case cases[] = {
        {R"({"complexity": "weak", "weaknesses": []})", unexpected, nullptr},
        {R"({"is_password_valid": "true", "complexity": "weak", "weaknesses": []})", unexpected, nullptr},
        {R"({"is_password_valid": true, "weaknesses": []})", unexpected, nullptr},
        {R"({"is_password_valid": true, "complexity": 2, "weaknesses": []})", unexpected, nullptr},
        {R"({"is_password_valid": true, "complexity": {}, "weaknesses": []})", unexpected, nullptr},
        {R"({"is_password_valid": true, "complexity": [], "weaknesses": []})", unexpected, nullptr},
        {R"({"is_password_valid": true, "complexity": "Weak", "weaknesses": []})", unknown,
         L"Received unknown value 'Weak' for tag 'complexity'."},
        {R"({"is_password_valid": true, "complexity": true, "weaknesses": []})", unknown,
         L"Received unknown value 'true' for tag 'complexity'."},
        {R"({"is_password_valid": true, "complexity": null, "weaknesses": []})", unknown,
         L"Received unknown value '' for tag 'complexity'."},
        // A value holding a placeholder is inserted as it stands.
        {R"({"is_password_valid": true, "complexity": "{1}", "weaknesses": []})", unknown,
         L"Received unknown value '{1}' for tag 'complexity'."},
        {R"({"is_password_valid": true, "complexity": "weak"})", unexpected, nullptr},
        {R"({"is_password_valid": true, "complexity": "weak", "weaknesses": "shortPassword"})", unexpected,
         nullptr},
        {R"({"is_password_valid": true, "complexity": "weak", "weaknesses": [3]})", unexpected, nullptr},
        {R"({"is_password_valid": true, "complexity": "weak", "weaknesses": ["tooShort"]})", unknown,
         L"Received unknown value 'tooShort' for tag 'weaknesses'."},
        // Weakness names are read as texts: null is "", false is "false".
        {R"({"is_password_valid": true, "complexity": "weak", "weaknesses": [null]})", unknown,
         L"Received unknown value '' for tag 'weaknesses'."},
        {R"({"is_password_valid": true, "complexity": "weak", "weaknesses": ["shortPassword", false]})", unknown,
         L"Received unknown value 'false' for tag 'weaknesses'."},
        {"", unexpected, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Made anew for each row, so a row that fails to throw cannot pass on the fields left by
        // the row before it.
        Common::Error error;
        EXPECT_EQ(CodeOf([&] { EnhancedSecurity::ReadValidationReply(200, c.body); }, &error), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(error.GetDescription(), c.text);
        }
        // The body as received, through the same masking as every logged body.
        EXPECT_EQ(std::string(error.GetNarrowField("response")), Common::MaskBodyText(c.body));
    }
}

TEST(EnhancedSecurityRepliesTest, PasswordBodyIsStyledJsonOfTheUtf8Text)
{
    // The key sign U+1F511 lies above U+FFFF, so JSON has to write it as two escapes: 0x1F511 -
    // 0x10000 = 0xF511, whose upper bits give d83d and lower ten bits dd11. The quotes check the
    // escaping of JSON's own delimiter.
    const std::string body = EnhancedSecurity::MakePasswordBody(L"P\u00e4ss \"w\"\U0001F511");
    // The styled writer escapes what is not ASCII.
    EXPECT_EQ(body, "{\n   \"password\" : \"P\\u00e4ss \\\"w\\\"\\ud83d\\udd11\"\n}\n");
    Json::Value parsed;
    // Reading the body back shows that the escapes stand for the same UTF-8 bytes as the password.
    ASSERT_TRUE(Json::Reader().parse(body, parsed));
    EXPECT_EQ(parsed["password"].asString(), "P\xC3\xA4ss \"w\"\xF0\x9F\x94\x91");

    // A lone surrogate has no UTF-8 form: the converter's error, nothing sent.
    std::wstring broken = L"ab";
    broken += static_cast<wchar_t>(0xD800);
    EXPECT_EQ(CodeOf([&] { EnhancedSecurity::MakePasswordBody(broken); }), 0xE60003u);
}

}  // namespace
