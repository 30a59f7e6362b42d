// The device addresses of an import lease (which key names a disk position,
// the server a "*" host stands for) and the guest credentials that wipe
// their password.
#include "vm_import_urls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <string>

#include "vm_network.h"
#include "foundation/strings.h"
#include "vsphere/conversions.h"

#include "soapH.h"

namespace {

using namespace VirtualWareRaw;

TEST(DeviceKeyNamesPosition, MatchesTheWholeNumbersOnly)
{
    struct Case {
        const char* key;
        uint32_t bus;
        uint32_t unit;
        bool names;
    };
    // A digit on either side spoils a match: in "10:1" the text "0:1" follows a 1, in "0:10" a 0
    // follows it, and in "3:15" a 5 follows "3:1". The start and the end of the key count as
    // boundaries, so a bare "0:1" matches. Swapped numbers do not.
    const Case cases[] = {
        {"/vm-42/VirtualLsiLogicController0:1", 0, 1, true},
        {"/vm-42/VirtualLsiLogicController10:1", 0, 1, false},
        {"/vm-42/VirtualLsiLogicController0:10", 0, 1, false},
        {"/vm-42/VirtualLsiLogicController0:10", 0, 10, true},
        {"/vm-42/VirtualLsiLogicController10:1", 10, 1, true},
        {"0:1", 0, 1, true},
        {"/vm-42/VirtualIDEController1:0", 1, 0, true},
        {"/vm-42/VirtualIDEController1:0", 0, 1, false},
        // The first occurrence is part of a longer number, the second is whole.
        {"/vm-10:1/VirtualAHCIController0:1", 0, 1, true},
        {"/vm-42/VirtualLsiLogicController3:15", 3, 1, false},
        {"", 0, 0, false},
        {"/vm-42/disk", 0, 0, false},
    };
    for (const Case& c : cases) {
        // The position belongs in the trace because the same key appears with different positions.
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.bus) + ":" + std::to_string(c.unit));
        EXPECT_EQ(DeviceKeyNamesPosition(c.key, c.bus, c.unit), c.names);
    }
}

TEST(ResolveLeaseUrl, ReplacesOnlyAStarHost)
{
    struct Case {
        const char* url;
        const char* authority;
        const char* resolved;
    };
    // A bare star takes the authority with its port, but "*:902" keeps 902 and drops the
    // authority's 8443. The host ends at "/", "?" or the end of the text, and must be the star
    // alone: "*.example" is a name.
    const Case cases[] = {
        {"https://*/nfc/52a1/disk-0.vmdk", "esx.example:443", "https://esx.example:443/nfc/52a1/disk-0.vmdk"},
        {"https://*/nfc/52a1/disk-0.vmdk", "10.0.0.5", "https://10.0.0.5/nfc/52a1/disk-0.vmdk"},
        {"https://*:902/nfc/x", "esx.example:8443", "https://esx.example:902/nfc/x"},
        {"https://*:902/nfc/x", "[fd00::5]:8443", "https://[fd00::5]:902/nfc/x"},
        {"https://*", "esx.example", "https://esx.example"},
        {"https://*?token=1", "esx.example", "https://esx.example?token=1"},
        // A named host and a star elsewhere stay as they are.
        {"https://host-7.example/nfc/x", "esx.example", "https://host-7.example/nfc/x"},
        {"https://host/nfc/*/x", "esx.example", "https://host/nfc/*/x"},
        {"https://*.example/nfc/x", "esx.example", "https://*.example/nfc/x"},
        {"https://*/nfc/x", "", "https://*/nfc/x"},
        {"no-scheme/*", "esx.example", "no-scheme/*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ResolveLeaseUrl(c.url, c.authority), c.resolved);
    }
}

TEST(AuthorityHost, IsTheHostWithoutItsPort)
{
    struct Case {
        const char* authority;
        const char* host;
    };
    // A text with several colons and no brackets is an IPv6 address without a port; cutting
    // "fd00::5" at its last colon would lose the 5. An opening bracket without its partner leaves
    // the text unchanged.
    const Case cases[] = {
        {"esx.example:8443", "esx.example"},
        {"esx.example", "esx.example"},
        {"127.0.0.1:443", "127.0.0.1"},
        {"[fd00::5]:8443", "[fd00::5]"},
        {"[fd00::5]", "[fd00::5]"},
        {"fd00::5", "[fd00::5]"},
        {"[fd00::5", "[fd00::5"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authority);
        EXPECT_EQ(AuthorityHost(c.authority), c.host);
    }
}

// The authority runs from after "://" to the next slash or the end of the text, and keeps the port
// as written.
TEST(EndpointAuthority, IsTheHostAndPortOfTheEndpoint)
{
    EXPECT_EQ(EndpointAuthority("https://127.0.0.1:8443/sdk"), "127.0.0.1:8443");
    EXPECT_EQ(EndpointAuthority("https://esx.example/sdk"), "esx.example");
    EXPECT_EQ(EndpointAuthority("https://esx.example"), "esx.example");
    EXPECT_EQ(EndpointAuthority("esx.example/sdk"), "");
    EXPECT_EQ(EndpointAuthority(nullptr), "");
}

TEST(GuestCredentials, CarryTheTextsAndWipeThePasswordWithTheirHolder)
{
    const auto credentials = MakeGuestCredentials(L"backup", L"p\u00e4ss");
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(credentials->username, "backup");
    // The character U+00E4 becomes the two bytes C3 A4 in UTF-8.
    EXPECT_EQ(credentials->password, "p\xc3\xa4ss");
    EXPECT_FALSE(credentials->interactiveSession);
    EXPECT_EQ(credentials->soap_type(), SOAP_TYPE_ns1__NamePasswordAuthentication)
        << "sent as NamePasswordAuthentication";

    // A short password lives inside the object itself: once the object is
    // destroyed (its storage not yet released), that storage holds no trace
    // of it.
    const std::string secret = "Sh0rt-Secret";
    // Released from its smart pointer so that the test can run the destructor and free the storage
    // as two separate steps.
    ns1__NamePasswordAuthentication* raw = MakeGuestCredentials(L"u", Core::ConvertFromUtf8(secret)).release();
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    const size_t size = sizeof(ns1__NamePasswordAuthentication);
    // Without this check the later search would prove nothing: a password kept on the heap would
    // never be found in these bytes. Its 12 characters fit the internal buffer of the common
    // string implementations.
    ASSERT_NE(std::search(bytes, bytes + size, secret.begin(), secret.end()), bytes + size)
        << "the password is stored in the object";
    // A plain delete would also give the storage back, and the bytes could then no longer be
    // examined.
    raw->~ns1__NamePasswordAuthentication();
    EXPECT_EQ(std::search(bytes, bytes + size, secret.begin(), secret.end()), bytes + size);
    ::operator delete(raw);
}

TEST(GuestCredentials, RefuseTextsWithoutAUtf8FormAndNameNeither)
{
    // 0xD800 is half of a surrogate pair; on its own it has no UTF-8 form.
    const std::wstring broken(1, static_cast<wchar_t>(0xD800));
    // The broken character stands first in the user name and then in the password, while
    // "Secret-9" is part of the password both times.
    for (const auto& [user, password] : {std::pair{broken, std::wstring(L"Secret-9")},
                                         std::pair{std::wstring(L"backup"), L"Secret-9" + broken}}) {
        try {
            MakeGuestCredentials(user, password);
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), kCredentialNotTextError);
            // Searches the complete formatted error, so the password may not appear in any part of
            // the text that would be shown or logged.
            EXPECT_EQ(Common::Error::FormatText(error).find(L"Secret-9"), std::wstring::npos);
        }
    }
}

}  // namespace
